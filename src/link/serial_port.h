// The serial line to the Route Box: opening and configuring the port, single
// byte writes, collecting a reply into RxBuffer, the Route Box's own two-byte
// commands, and bringing the link up on demand with the line-rate handshake.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/waits.h"
#include "morvel/morvel.h"
#include "platform/platform.h"

namespace morvel::link {

// Route Box command codes (sent as 0x01, code; acknowledged with code - 0x10).
inline constexpr std::uint8_t kRouteBoxCommandStart = 0x01;
inline constexpr std::uint8_t kSelectPwm = 0x01;
inline constexpr std::uint8_t kSelectVpw = 0x02;
inline constexpr std::uint8_t kSelectIso = 0x0A;
inline constexpr std::uint8_t kRate19200 = 0x04;
inline constexpr std::uint8_t kRate38400 = 0x05;
inline constexpr std::uint8_t kRate57600 = 0x06;

inline constexpr std::uint32_t kPurgeAll =
    platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear | platform::kPurgeRxClear;

bool PortIsOpen();
// Closes the handle, then marks the port closed. Returns whether the close
// itself succeeded; the port is marked closed either way.
bool ClosePort();

[[nodiscard]] MorvelStatus OpenPort(std::int32_t portNumber);
[[nodiscard]] MorvelStatus SetLineSettings(std::int32_t baud);
// One synchronous single-byte write; on failure the port is closed.
[[nodiscard]] bool WriteByte(std::uint8_t byte);
// Purges both driver queues; on failure the port is closed.
[[nodiscard]] bool PurgePort();
struct Expectation;

// Clears the whole RxBuffer, waits for the Route Box's answer to the request
// in flight (six polls 50 ms apart at most for it to begin) and drains it into
// RxBuffer. Bytes that do not answer the request (`expect`, link/answer.h) are
// dropped and the wait goes on as if they had not come; a frame or record
// still arriving when the line runs dry is waited for, six polls more at most.
// Returns the bytes of the answer in RxBuffer (at most 256, also RxLength), 0
// when no whole answer came, -1 after a port failure (port then closed).
// `leadMs`: the pause the caller takes between its request and this wait in
// fixed steps; an early wait takes none and waits that much longer instead.
[[nodiscard]] int ReceiveReply(const Expectation& expect, std::uint32_t leadMs = 0);

// How the last ReceiveReply ended (LastWaitEnd, link/link_state.h).

// The caller's pause before reading an answer: slept in fixed steps; an
// early wait takes it into ReceiveReply instead.
void PauseBeforeReply(std::uint32_t ms);

// ISO 9141-2 keeps P3 min between the end of an answer and the next request
// (kWaits.isoRequestGapMs). Waits in fixed steps always leave it; an early
// wait holds the next request back until it has passed.
// Before a request of `requestBytes` bytes on ISO 9141-2, early waits: waits
// out the rest of that gap, as the K-line sees it.
void KeepIsoRequestGap(int requestBytes);
// Whether the ISO 9141-2 session (frame adapter, or packet adapter once
// initialised) has heard nothing from the vehicle for longer than `ms` (no
// answer since the initialisation counts from it), counted from when its
// last message left the K-line, not from when it reached the PC.
bool IsoSessionIdleFor(std::uint32_t ms);
// The modules heard answering since the login: the source (header byte 3)
// of every whole, checked frame the frame adapter passed on, stale ones
// included. A reading of live data ends at its first answer; when more than
// one module answers, the others' frames are still on their way, and as the
// frame adapter does not echo the request nothing would order them before
// the next request's answer. So with several modules heard, a request waits
// until the last answer's response window has passed (the purge before it
// then drops what came); with one, it goes out at once.
void ForgetModules();
void HoldForResponseWindow();
[[nodiscard]] MorvelStatus RouteBoxCommand(std::uint8_t code);
[[nodiscard]] MorvelStatus EnsurePortOpen();

}  // namespace morvel::link
