// The Route Box's own two-byte commands (sent as 0x01, code; acknowledged
// with code - 0x10), and bringing the link up on demand with the line-rate
// handshake.
#pragma once

#include <cstdint>

#include "link/line_rate.h"
#include "link/link_state.h"
#include "morvel/morvel.h"

namespace morvel::link {

inline constexpr std::uint8_t kRouteBoxCommandStart = 0x01;
inline constexpr std::uint8_t kSelectPwm = 0x01;
inline constexpr std::uint8_t kSelectVpw = 0x02;
inline constexpr std::uint8_t kSelectIso = 0x0A;
inline constexpr std::uint8_t kRate19200 = kLineRates[0].command;
inline constexpr std::uint8_t kRate38400 = kLineRates[1].command;
inline constexpr std::uint8_t kRate57600 = kLineRates[2].command;

[[nodiscard]] MorvelStatus RouteBoxCommand(LinkState& state, std::uint8_t code);
[[nodiscard]] MorvelStatus EnsurePortOpen(LinkState& state);

}  // namespace morvel::link
