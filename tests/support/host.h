// A host as the tests play it: sends a request line through OMGetData,
// records every callback call with the virtual time it came at, and may leave
// a word ("Stop", "Break", ...) in the reply after a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "morvel/morvel.h"

namespace morvel::testing {

struct HostCall {
    std::string text;
    int status;
    std::uint32_t atMs;
};

struct Host {
    std::vector<HostCall> calls;
    // What to leave in the reply after the n-th call (1-based); null leaves it.
    std::function<const char*(const HostCall& call, std::size_t n)> answer;
};

struct Result {
    int status;
    std::string text;  // the reply when OMGetData returned
};

// The callback that records into `host`, for calling the plug-in's internals.
MorvelHostCallback CallbackFor(Host& host);

// With a host, its callback is passed and every call recorded; without, none.
Result Send(const std::string& line, Host* host = nullptr);

// One request and everything the host saw of it.
struct Exchange {
    int status;
    std::string text;
    std::vector<HostCall> calls;  // empty without a callback
};
Exchange Request(const std::string& line, bool withCallback = true);

}  // namespace morvel::testing
