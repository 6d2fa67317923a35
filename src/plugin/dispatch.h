// One request line: length checks, tokens, the command table, the end-of-line step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvel/morvel.h"

namespace morvel::plugin {

inline constexpr std::size_t kMinRequestLength = 5;
inline constexpr std::size_t kMaxRequestLength = MORVEL_REQUEST_MAX_LENGTH;

[[nodiscard]] MorvelStatus ExecuteRequest(const char* request, char* reply, MorvelHostCallback callback);

// The value of an ArgumentToken: leading white space skipped, optional sign,
// decimal digits up to the first non-digit, 0 without digits, clamped to the
// 32-bit range.
std::int32_t ParseDecimal(const char* text);

// The fixed capability string.
inline constexpr std::size_t kCapabilityLength = 244;
extern const char kCapabilityString[kCapabilityLength + 1];

}  // namespace morvel::plugin
