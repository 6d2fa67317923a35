// Two code bytes to the five-character trouble-code text (P0143, U3FFF, ...).
#pragma once

#include <cstdint>

namespace morvel::codes {

inline constexpr int kTroubleCodeTextSize = 6;  // five characters and the terminator

// "00000" for two zero bytes; otherwise letter, digit and three upper-case
// hexadecimal digits. Replaces whatever `out` held.
void FormatTroubleCode(std::uint8_t first, std::uint8_t second, char (&out)[kTroubleCodeTextSize]);

}  // namespace morvel::codes
