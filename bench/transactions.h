// The transactions the end-to-end benchmark times, one row each: which build
// of the plug-in, which wait mode, which vehicle, the requests that lead up to
// it and the one request that is timed. The same rows drive the floor
// computation on the virtual clock and the timed runs against the emulator, so
// both take the same path.
#pragma once

#include <cstddef>
#include <string>

namespace morvel_bench {

enum class Build { Frame, Packet };

// How the plug-in waits for its replies (REPLY_WAIT): the fixed 50 ms steps,
// or early replies. An early row is held against the bus: the time its
// answer's frames take there and, where the read waits for one, the response
// window after the last of them (floors.h).
enum class Wait { Fixed, Early };

struct TransactionKind {
    const char* name;
    Build build;
    Wait wait;
    const char* scenario;  // the emulator's vehicle: a named scenario or a file in bench/scenarios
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
// "frame", "packet, early": how a row's label names its build and wait mode.
const char* ConfigurationName(const TransactionKind& kind);
const char* ReplyWaitRequest(Wait wait);  // "REPLY_WAIT=set|fixed"
// The scenario as the emulator program takes it: the name, or the file's path.
std::string ScenarioArgument(const TransactionKind& kind);

// Whether a reply shows that the request took the path the row is about.
bool ReplyIsExpected(const TransactionKind& kind, const char* reply);

}  // namespace morvel_bench
