// info: the screen a mechanic reads first, drawn from the reply items of the
// reads: the network, the VIN and calibrations, the warning lamp and the
// readiness monitors, the stored and pending codes with their texts, and the
// freeze frame. Every part says why when its read failed.
#pragma once

#include <string>
#include <vector>

#include "reply_items.h"

namespace morvel::host {

// The width the screen keeps to.
inline constexpr size_t kInfoWidth = 80;

struct InfoReadings {
    std::string where;    // "J1850 VPW on COM1"
    std::string network;  // "J1850 VPW (found by LOGIN_AUTO)"
    // The items the reads answered (STAT, VIN, CALID, DTC03, DTC07, FF-DTC,
    // FF-<key>...). A request that failed in the port, the Route Box or by a
    // refusal leaves its key incomplete, with the status as its value; a key
    // that is missing was not read.
    std::vector<ReplyItem> items;
};

[[nodiscard]] std::string RenderInfo(const InfoReadings& readings);

}  // namespace morvel::host
