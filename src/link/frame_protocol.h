// The frame adapter: the PC builds the whole network frame (header, service,
// data and the network's check byte) behind one ControlByte for the Route Box.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/waits.h"
#include "morvel/morvel.h"

namespace morvel::link {

// The transmit buffer (link/link_state.h, Buffers::tx) carries every request.

// The functional request header of SAE J1979 (priority, target, the tester as
// source): J1850 PWM has its own first byte; J1850 VPW and ISO 9141-2 share one.
// ISO 14230-4's first byte, its format byte, counts the service and data
// bytes of each request (SetFrameCheckByte writes it).
inline constexpr std::uint8_t kFunctionalHeaderPwm[3] = {0x61, 0x6A, 0xF1};
inline constexpr std::uint8_t kFunctionalHeader[3] = {0x68, 0x6A, 0xF1};
inline constexpr std::uint8_t kFunctionalHeaderKwp[3] = {0xC0, 0x33, 0xF1};
// Sets the transmit buffer's bytes 1 to 3.
void SetHeader(LinkState& state, const std::uint8_t (&header)[3]);

// The network chosen by the last login (Session::networkKind), as the logins number it.
inline constexpr std::int32_t kNetworkPwm = 1;
inline constexpr std::int32_t kNetworkVpw = 2;
inline constexpr std::int32_t kNetworkIsoPacket = 3;
inline constexpr std::int32_t kNetworkIsoFrame = 10;
// ISO 14230-4 on the K-line, after the same 5-baud initialisation: the frame
// adapter's own number for it (the Route Box names the K-line as for ISO
// 9141-2); the packet adapter's Route Box builds only ISO 9141-2 messages.
inline constexpr std::int32_t kNetworkKwpFrame = 14;
inline constexpr std::int32_t kNetworkKwpPacket = 15;

// ControlByte: high nibble the exchange kind, low nibble the index of the last byte sent.
inline constexpr std::uint8_t kControlJ1850Mode01 = 0x16;
inline constexpr std::uint8_t kControlIsoMode01 = 0x06;
inline constexpr std::uint8_t kControlJ1850CodeRead = 0xF5;
inline constexpr std::uint8_t kControlJ1850Clear = 0x15;
inline constexpr std::uint8_t kControlIsoCodes = 0x05;
inline constexpr std::uint8_t kControlIsoInit = 0x25;
// A freeze-frame request (mode 02) carries the frame number after its PID.
inline constexpr std::uint8_t kControlJ1850Mode02 = 0x17;
inline constexpr std::uint8_t kControlIsoMode02 = 0x07;
// A vehicle-information request (mode 09) is answered by several frames.
inline constexpr std::uint8_t kControlJ1850Mode09 = 0xF6;
inline constexpr std::uint8_t kControlIsoMode09 = 0x06;
// On-board test results: a module may answer one request with several frames
// (mode 06: one per component); a mode 05 request carries the oxygen sensor
// after its test ID.
inline constexpr std::uint8_t kControlJ1850Mode06 = 0xF6;
inline constexpr std::uint8_t kControlIsoMode06 = 0x06;
inline constexpr std::uint8_t kControlJ1850Mode05 = 0xF7;
inline constexpr std::uint8_t kControlIsoMode05 = 0x07;

// True when the last frame login chose the K-line, ISO 9141-2 or ISO
// 14230-4: checksum instead of CRC, exchange kind 0. Any other value, also 0
// before a login, means J1850.
inline bool KLineNetwork(std::int32_t network) { return network == kNetworkIsoFrame || network == kNetworkKwpFrame; }
inline bool IsoNetwork(const Session& session) { return KLineNetwork(session.networkKind); }
inline bool IsoNetwork(const LinkState& state) { return IsoNetwork(state.session); }
// True when it chose ISO 14230-4: the format byte leads each message.
inline bool KwpNetwork(const LinkState& state) { return state.session.networkKind == kNetworkKwpFrame; }

// SAE J1850 CRC-8 register (poly 0x1D, init 0xFF) after `count` bytes; the
// J1850 check byte is its complement.
std::uint8_t J1850Crc(const std::uint8_t* bytes, int count);

// The check byte a frame of `network` ends with, over its header, service and
// data (`count` bytes from `bytes`): on the K-line the sum of the bytes, on
// J1850 (any other value, 0 before a login included) the complement of their
// CRC. The sender, the reader of answers and the canned answers all use it.
std::uint8_t FrameCheckByte(std::int32_t network, const std::uint8_t* bytes, int count);

// Stores the check byte of the network in use at byte n of the transmit buffer, over bytes 1 to
// n-1; on ISO 14230-4 first the format byte, for the service and data bytes
// 4 to n-1.
void SetFrameCheckByte(LinkState& state, int n);

// The waits of the frame adapter on the network of the last login: each
// frame is passed on as soon as it is whole, at the host's line rate.
WaitPlan FrameWaitPlan(const LinkState& state);

// Purges the port and writes the transmit buffer's bytes 0 to n, one byte per write.
// 0, 5 (purge failed) or 8 (a write failed); the port is closed on failure.
[[nodiscard]] MorvelStatus SendFrame(LinkState& state, int n);

}  // namespace morvel::link
