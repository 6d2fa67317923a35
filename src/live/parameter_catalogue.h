// The mode 01 parameters: for each ParameterIndex (which is also the PID and
// the PollTable slot) its reply key and the rule that decodes its answer, as
// the PID table (tables/mode01_pids.h) gives them.
#pragma once

#include <cstdint>

#include "mode01_pids.h"

namespace morvel::live {

// The first 33 PIDs, 0x00 to 0x20, are the parameters of the original request
// language.
inline constexpr int kParameterCount = tables::kFirstLaterPid + 1;
inline constexpr int kLongestKey = tables::kLongestKey;

using DecodeRule = tables::Rule;

// The reply key of index 0 to 32; an empty text for any other index.
const char* ReplyKey(int index);
// The rule of a response's PID byte; every PID from 0x1F up is NotDecoded.
DecodeRule RuleForPid(std::uint8_t pid);

// The later PIDs, 0x21 to 0x60, that vehicles report beyond the first 32,
// and PID 0x20, which lists those of them a vehicle supports. The two
// functions below see every PID from 0x00 to 0x60 as one catalogue: the keys
// of 0x00 to 0x20 are those above, and so are the rules of 0x00 to 0x1F; the
// difference from RuleForPid is that PID 0x20 lists its PIDs and the later
// PIDs are decoded. PIDs beyond 0x60 have no key and are NotDecoded.
inline constexpr std::uint8_t kFirstLaterPid = tables::kFirstLaterPid;
inline constexpr std::uint8_t kLastPid = tables::kLastPid;
const char* PidKey(std::uint8_t pid);
DecodeRule PidRule(std::uint8_t pid);

}  // namespace morvel::live
