// The baseline for the streaming cost: the poll scheduler's loop without its
// sleep. While no slot is due it keeps scanning the table and reading the
// tick count; the readings themselves go through the plug-in's own parameter
// read. It exists only in the benchmark, to show what the plug-in's sleeping
// loop saves.
#pragma once

#include <cstdint>

#include "live/parameter_catalogue.h"
#include "morvel/morvel.h"

namespace morvel_bench {

struct SpinningTable {
    std::uint32_t active[morvel::live::kParameterCount] = {};
    std::uint32_t interval[morvel::live::kParameterCount] = {};
    std::uint32_t lastRun[morvel::live::kParameterCount] = {};
};

// `reply` holds MORVEL_REPLY_CAPACITY bytes; the callback is required and may
// answer "Stop" or "Break" as a host does.
[[nodiscard]] MorvelStatus SpinningServiceLoop(SpinningTable& table, char* reply, MorvelHostCallback callback);

}  // namespace morvel_bench
