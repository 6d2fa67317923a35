// The serial line to the Route Box: opening and configuring the port, single
// byte writes, and reading what comes into the receive buffer. It knows nothing of the
// protocols spoken over it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/waits.h"
#include "morvel/morvel.h"
#include "platform/platform.h"

namespace morvel::link {

inline constexpr std::uint32_t kPurgeAll =
    platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear | platform::kPurgeRxClear;

bool PortIsOpen(const LinkState& state);
// Closes the handle, then marks the port closed. Returns whether the close
// itself succeeded; the port is marked closed either way.
bool ClosePort(LinkState& state);

[[nodiscard]] MorvelStatus OpenPort(LinkState& state, std::int32_t portNumber);
[[nodiscard]] MorvelStatus SetLineSettings(LinkState& state, std::int32_t baud);
// One synchronous single-byte write; on failure the port is closed.
[[nodiscard]] bool WriteByte(LinkState& state, std::uint8_t byte);
// Purges both driver queues; on failure the port is closed.
[[nodiscard]] bool PurgePort(LinkState& state);

// One wait for input until `untilMs`: early, woken by the port as soon as a
// byte comes; in fixed steps, one poll of the driver and a 50 ms sleep, then
// whatever is queued. Returns the bytes added to the receive buffer at `stored`, -1
// after a port failure (port then closed).
[[nodiscard]] int WaitForInput(LinkState& state, std::uint32_t untilMs, int stored);

// The caller's pause before reading an answer: slept in fixed steps; an
// early wait takes it into its wait for the answer instead.
void PauseBeforeReply(LinkState& state, std::uint32_t ms);

}  // namespace morvel::link
