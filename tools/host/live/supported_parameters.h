// Which parameters a vehicle reports: the listings of PIDs 0x00, 0x20 and
// 0x40, each naming the next 32 PIDs the engine module answers. A parameter
// it does not report costs a whole round of unanswered attempts.
//
// Through the frame adapter a listing holds the first module's answer only,
// and on a car with several modules that may be the transmission's or another
// module's short list. A parameter the listings leave out is therefore asked
// for once before it is given up (AskForTheOthers).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "parameters.h"
#include "session.h"

namespace morvel::host {

struct SupportedParameters {
    std::set<std::string> keys;  // every reply key a listing named
    // The first listing PID the vehicle side did not answer (0x00, 0x20 or
    // 0x40), with its failure text; the parameters from there on are unknown.
    std::optional<std::uint8_t> unknownFrom;
    std::string failure;
    std::set<std::string> answeredWhenAsked;  // reply keys no listing named that answered all the same

    // Whether the vehicle reports the parameter, or may (its listing was not read).
    [[nodiscard]] bool Reports(const LiveParameter& parameter) const;
};

// Reads the listings as far as `lastPid` reaches: PID 0x00's, then 0x20's and
// 0x40's when the listing before names them. The status of a request that
// failed in the port or the Route Box, else 0.
[[nodiscard]] MorvelStatus ReadSupportedParameters(Session& session, std::uint8_t lastPid,
                                                   SupportedParameters& supported);

// Reads once each of `parameters` that the listings do not name; one that
// answers with a value counts as reported from then on. The status of a
// request that failed in the port or the Route Box, else 0.
[[nodiscard]] MorvelStatus AskForTheOthers(Session& session, const std::vector<const LiveParameter*>& parameters,
                                           SupportedParameters& supported);

}  // namespace morvel::host
