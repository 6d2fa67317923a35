// One request line: length checks, tokens, the command table, the end-of-line step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "morvel/morvel.h"

namespace morvel::plugin {

inline constexpr std::size_t kMinRequestLength = 5;
inline constexpr std::size_t kMaxRequestLength = MORVEL_REQUEST_MAX_LENGTH;

// The link state every request of the host runs on (plugin/entry.cpp holds
// it); the tests that drive the plug-in through OMGetData look at it here.
link::LinkState& PluginState();

// What OMGetData does with a request line, on `state`: the trace around it,
// then ExecuteRequest. OMGetData hands it the plug-in's state; a test may
// hand it a state of its own.
[[nodiscard]] MorvelStatus AnswerRequest(link::LinkState& state, const char* request, char* reply,
                                         MorvelHostCallback callback);

[[nodiscard]] MorvelStatus ExecuteRequest(link::LinkState& state, const char* request, char* reply,
                                          MorvelHostCallback callback);

// The value of an ArgumentToken: leading white space skipped, optional sign,
// decimal digits up to the first non-digit, 0 without digits, clamped to the
// 32-bit range.
std::int32_t ParseDecimal(const char* text);

// The fixed capability string.
inline constexpr std::size_t kCapabilityLength = 244;
extern const char kCapabilityString[kCapabilityLength + 1];

}  // namespace morvel::plugin
