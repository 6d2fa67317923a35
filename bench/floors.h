// The floor of a transaction: the sum of the pauses its path takes. It is
// found by running the very same requests on the plug-in's test platform,
// whose clock only moves when the plug-in pauses, with the emulator's model of
// the Route Box and the vehicle at the far end of the line. Every pause the
// plug-in takes there (its fixed sleeps and the 50 ms steps of its reply
// polling, which end when the model's answer is due) is what the same
// transaction must wait on a real line; everything above it is the cost of
// the plug-in and the operating system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transactions.h"

namespace morvel_bench {

// The floors in milliseconds of `repetitions` consecutive timed requests of
// `kind`, run exactly as the timed runs are (setup once, then the untimed
// request and the timed one, again and again). False, with `error`, when a
// reply is not the one the row expects.
[[nodiscard]] bool ComputeFloors(const TransactionKind& kind, int repetitions, std::vector<std::uint32_t>& floors,
                                 std::string& error);

}  // namespace morvel_bench
