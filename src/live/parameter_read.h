// Reading one mode 01 parameter from the vehicle into its reply item.
#pragma once

#include <cstdint>

#include "link/text_buffer.h"
#include "morvel/morvel.h"

namespace morvel::live {

inline constexpr std::uint32_t kNoAnswerPauseMs = 50;
inline constexpr int kReadAttempts = 3;

// Writes "<key>=" and the value(s) or a failure text, and "|" on status 0, into
// tb from its first byte. The form follows the adapter; simulation is handled
// inside the frame form. 0, 8, 9 or 17.
[[nodiscard]] MorvelStatus ReadParameter(int index, TransactionBuffer& tb);
[[nodiscard]] MorvelStatus ReadParameterFrame(int index, TransactionBuffer& tb);
[[nodiscard]] MorvelStatus ReadParameterPacket(int index, TransactionBuffer& tb);

}  // namespace morvel::live
