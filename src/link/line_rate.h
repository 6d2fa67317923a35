// The rates the Route Box runs the serial line at: 19200 bit/s from power-up,
// 38400 or 57600 once the host chose one (PORT_BAUD=set) and the box took its
// rate command (sent as 0x01, command, like its other commands).
#pragma once

#include <cstdint>

namespace morvel::link {

struct LineRate {
    std::int32_t bitsPerSecond;
    std::uint8_t command;
};

// clang-format off
inline constexpr LineRate kLineRates[] = {
    // bit/s  command
    {19200,   0x04},  // the rate at power-up
    {38400,   0x05},
    {57600,   0x06},
};
// clang-format on
inline constexpr std::int32_t kPowerUpRate = kLineRates[0].bitsPerSecond;

constexpr bool IsLineRate(std::int32_t rate) {
    for (const LineRate& r : kLineRates) {
        if (r.bitsPerSecond == rate) { return true; }
    }
    return false;
}

}  // namespace morvel::link
