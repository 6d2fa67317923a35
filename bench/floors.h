// The floors of a transaction, found by running the very same requests on the
// plug-in's test platform, whose clock only moves when the plug-in pauses,
// with the emulator's model of the Route Box and the vehicle at the far end of
// the line.
//
// The floor of the fixed steps is the sum of the pauses the path takes: every
// pause the plug-in takes there (its fixed sleeps and the 50 ms steps of its
// reply polling, which end when the model's answer is due) is what the same
// transaction must wait on a real line; everything above it is the cost of the
// plug-in and the operating system.
//
// The floor on the bus is what no reader of the same car can beat, however it
// waits: from the request to the end of the last answer frame on the bus (the
// request's and the frames' bytes at their line rates and the modules' answer
// times); then, for the reads that must wait for it, the response window the
// car is allowed after it (a further module may begin up to P2 max later:
// 100 ms on J1850, 50 ms on ISO 9141-2), and with the packet adapter, which
// collects the modules for that window itself, its 71-byte reply on the serial
// line. An early read of numbered messages (VIN, CALID) through the frame
// adapter waits for no window: it ends with its last frame's entry on the
// serial line, which carries every entry one after another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transactions.h"

namespace morvel_bench {

struct Floors {
    std::vector<std::uint32_t> stepsMs;  // the pauses of each timed request
    std::vector<double> busMs;           // its bus time and the response window
};

// The floors of `repetitions` consecutive timed requests of `kind` with the
// plug-in waiting as `wait` says, run exactly as the timed runs are (setup once,
// then the untimed request and the timed one, again and again). False, with
// `error`, when a reply is not the one the row expects.
[[nodiscard]] bool ComputeFloors(const TransactionKind& kind, Wait wait, int repetitions, Floors& floors,
                                 std::string& error);

}  // namespace morvel_bench
