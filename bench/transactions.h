// The transactions the end-to-end benchmark times, one row each: which build
// of the plug-in, which vehicle, the requests that lead up to it and the one
// request that is timed. The same rows drive the floor computation on the
// virtual clock and the timed runs against the emulator, so both take the
// same path.
#pragma once

#include <cstddef>

namespace morvel_bench {

enum class Build { Frame, Packet };

struct TransactionKind {
    const char* name;
    Build build;
    const char* scenario;  // the emulator's vehicle
    const char* fault;     // an emulator fault switch ("silence@4"), or null
    const char* setup;     // run once after the port is selected, or null
    const char* before;    // run untimed before every timed request, or null
    const char* timed;     // the request that is timed
    const char* expect;    // the reply starts with this ...
    const char* reject;    // ... and does not contain this (null: no check)
};

extern const TransactionKind kTransactionKinds[];
extern const std::size_t kTransactionKindCount;

const char* BuildName(Build build);

// Whether a reply shows that the request took the path the row is about.
bool ReplyIsExpected(const TransactionKind& kind, const char* reply);

}  // namespace morvel_bench
