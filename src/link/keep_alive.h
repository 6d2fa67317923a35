// Keeping a K-line session while the host's streams wait. The modules leave an
// ISO 9141-2 (or ISO 14230-4) session when the K-line carries no message for
// longer than P3 max; a stream slower than that would pay a new 5-baud
// initialisation at nearly every reading. While the plug-in sleeps until its
// next reading inside a call, it sends the request the login proves the link
// with (mode 01 PID 0x00) in time instead. Outside a call it runs nothing.
#pragma once

#include <cstdint>

#include "link/link_state.h"

namespace morvel::link {

// Whether a wait of `waitMs` from now, with no message on the K-line, would
// leave the session idle past P3 max before the request that ends it goes
// out. Then `inMs` says how soon the keep-alive is due (0: now). False on
// J1850, without a session in force, with canned answers, and where the
// session may already have ended: the next request initialises it again.
[[nodiscard]] bool KeepAliveWanted(const LinkState& state, std::uint32_t waitMs, std::uint32_t& inMs);

// Sends mode 01 PID 0x00 once, with the functional header of the network in
// force, and waits for its answer; the request in the transmit buffer is kept. True when
// the car answered. A port failure closes the port as any exchange does, and
// the next request meets it.
[[nodiscard]] bool KeepSessionAlive(LinkState& state);

}  // namespace morvel::link
