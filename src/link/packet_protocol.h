// The packet adapter: the PC sends the network message without its check byte
// in a fixed 15-byte packet naming the network; the Route Box answers with a
// ReplyStatus byte and up to five 14-byte ResponseRecords, one per ECU.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/waits.h"
#include "morvel/morvel.h"

namespace morvel::link {

// The network byte of every packet (NetworkCode, Session::networkCode); set only by the packet login.
inline constexpr std::uint8_t kCodePwm = 0x80;
inline constexpr std::uint8_t kCodeVpw = 0x02;
inline constexpr std::uint8_t kCodeIsoUninitialised = 0x01;
inline constexpr std::uint8_t kCodeIsoInitialised = 0x10;

inline constexpr std::uint8_t kPacketStart = 0x70;
inline constexpr int kPacketSize = 15;
inline constexpr int kPacketMessageMax = 11;

// ReplyStatus values that mean no records: nothing came, or the box failed.
inline constexpr std::uint8_t kReplyNothing = 0x00;
inline constexpr std::uint8_t kReplyBoxError = 0x80;

inline constexpr int kRecordSize = 14;
inline constexpr int kMaxRecords = 5;
inline constexpr int kFirstRecord = 1;

// The waits of the packet adapter: it collects the modules for the response
// window itself and replies once, always at 19200 bit/s, and keeps the ISO
// 9141-2 times itself; its ISO 9141-2 session is in force once initialised.
WaitPlan PacketWaitPlan(const LinkState& state);

// Stores n in byte 0 of the transmit buffer and writes the packet for the transmit buffer's bytes 1 to n.
// 0, 5 (purge failed) or 8 (a write failed); the port is closed on failure.
[[nodiscard]] MorvelStatus SendPacket(LinkState& state, int n);

inline std::uint8_t ReplyStatus(const LinkState& state) { return state.buffers.rx[0]; }
inline bool ReplyCame(const LinkState& state) {
    return ReplyStatus(state) != kReplyNothing && ReplyStatus(state) != kReplyBoxError;
}

}  // namespace morvel::link
