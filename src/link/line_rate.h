// The rates the Route Box runs the serial line at: 19200 bit/s from power-up,
// 38400 or 57600 once the host chose one (PORT_BAUD=set) and the box took its
// rate command.
#pragma once

#include <cstdint>

namespace morvel::link {

inline constexpr std::int32_t kLineRates[] = {19200, 38400, 57600};

constexpr bool IsLineRate(std::int32_t rate) {
    for (const std::int32_t r : kLineRates) {
        if (r == rate) return true;
    }
    return false;
}

}  // namespace morvel::link
