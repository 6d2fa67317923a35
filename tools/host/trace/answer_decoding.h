// What one network message from the vehicle says, for a person reading a
// trace: the host decodes the common mode 01 answers itself (the reply text
// is not in the trace), lists the codes of a code answer, and shows anything
// else as its service and data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvel::host {

// Where the parts of a network message sit: three header bytes, the service,
// then for mode 01 the PID and its data bytes A to D.
inline constexpr std::size_t kMessageServiceOffset = 3;
inline constexpr std::size_t kMessagePidOffset = 4;
inline constexpr std::size_t kMessageDataOffset = 5;

// A positive answer carries the service plus 0x40; a refusal 0x7F, the
// service refused and a reason.
inline constexpr std::uint8_t kAnswerCurrentData = 0x41;
inline constexpr std::uint8_t kAnswerStoredCodes = 0x43;
inline constexpr std::uint8_t kAnswerClearCodes = 0x44;
inline constexpr std::uint8_t kAnswerPendingCodes = 0x47;
inline constexpr std::uint8_t kRefusal = 0x7F;

// Whether a service byte is one of the answers above.
[[nodiscard]] bool IsServiceAnswer(std::uint8_t service);

// "RPM 1103.3 rpm", "O2S11 0.450 V, SFT11 -1.56 %", "stored codes P0420, P0442",
// "refused service 01, reason 12", "service 59: 01 33 DA". `message` holds
// `count` bytes from the first header byte on, without the check byte.
[[nodiscard]] std::string DescribeMessage(const std::uint8_t* message, std::size_t count);

// The five-character text of a trouble code from its two bytes: "P0143".
[[nodiscard]] std::string TroubleCodeText(std::uint8_t first, std::uint8_t second);

// "0C 11 3D".
[[nodiscard]] std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace morvel::host
