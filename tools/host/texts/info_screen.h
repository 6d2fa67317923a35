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
inline constexpr std::size_t kInfoWidth = 80;

struct InfoReadings {
    std::string where;    // "J1850 VPW on COM1"
    std::string network;  // "J1850 VPW (found by LOGIN_AUTO)"
    // The items the reads answered (STAT, VIN, CALID, DTC03, DTC07, MODULES,
    // FF-DTC, FF-<key>...). A request that failed in the port, the Route Box
    // or by a refusal leaves its key incomplete, with the status as its value;
    // a key that is missing was not read. On a car of several modules each
    // module's codes stand under ModuleKey("DTC03", "18"), and the module
    // that stored the freeze frame under kFrameModuleKey.
    std::vector<ReplyItem> items;
};

// The modules a MODULES item lists ("10", "18"), ascending as the plug-in gives them.
[[nodiscard]] std::vector<std::string> ModulesOf(const InfoReadings& readings);
// "DTC03@18": the key of one module's item.
[[nodiscard]] std::string ModuleKey(const std::string& key, const std::string& module);
inline constexpr const char* kFrameModuleKey = "FF-MODULE";
// "10 engine", "18 transmission"; the address alone where it has no conventional name.
[[nodiscard]] std::string DescribeModule(const std::string& address);

[[nodiscard]] std::string RenderInfo(const InfoReadings& readings);

}  // namespace morvel::host
