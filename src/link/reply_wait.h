// Waiting for the answer to the request in flight, and keeping the times the
// vehicle needs between an answer and the next request. The wait reads what
// the serial line brings, asks link/answer.h what it is, and takes its
// network's times from the exchange's WaitPlan (link/waits.h).
#pragma once

#include <cstdint>

#include "link/answer.h"
#include "link/frame_protocol.h"
#include "link/link_state.h"
#include "link/waits.h"

namespace morvel::link {

// Clears the whole receive buffer, waits for the Route Box's answer to the request
// in flight (six polls 50 ms apart at most for it to begin) and drains it into
// the receive buffer. Bytes that do not answer the request (`expect`, link/answer.h) are
// dropped and the wait goes on as if they had not come; a frame or record
// still arriving when the line runs dry is waited for, six polls more at most.
// Returns what it read and how it ended (below).
// `leadMs`: the pause the caller takes between its request and this wait in
// fixed steps; an early wait takes none and waits that much longer instead.
struct Reception {
    // The bytes of the answer in the receive buffer (at most 256, also its length), 0 when
    // no whole answer came, -1 after a port failure (the port is then closed).
    int bytes;
    // Answered with bytes > 0; otherwise what came instead of a whole answer.
    WaitEnd end;
};
[[nodiscard]] Reception ReceiveReply(LinkState& state, const Expectation& expect, const WaitPlan& plan,
                                     std::uint32_t leadMs = 0);

// ISO 9141-2 keeps P3 min between the end of an answer and the next request
// (kWaits.isoRequestGapMs). Waits in fixed steps always leave it; where the
// plug-in keeps it (plan.keepsIsoGap), an early wait holds the next request
// of `requestBytes` bytes back until it has passed, as the K-line sees it.
void KeepIsoRequestGap(LinkState& state, const WaitPlan& plan, int requestBytes);
// Whether the ISO 9141-2 session of the plan has heard nothing from the
// vehicle for longer than `ms` (no answer since the initialisation counts
// from it), counted from when its last message left the K-line, not from when
// it reached the PC.
bool IsoSessionIdleFor(const LinkState& state, const WaitPlan& plan, std::uint32_t ms);
// How long that session has been idle so far, as the K-line saw it; false
// when the plan has no session or nothing was heard yet.
bool IsoSessionIdle(const LinkState& state, const WaitPlan& plan, std::uint32_t& idleMs);
// The modules heard answering since the login: the source (header byte 3)
// of every whole, checked frame the frame adapter passed on, stale ones
// included. A reading of live data ends at its first answer; when more than
// one module answers, the others' frames are still on their way, and as the
// frame adapter does not echo the request nothing would order them before
// the next request's answer. So with several modules heard, a request waits
// until the last answer's response window has passed (the purge before it
// then drops what came); with one, it goes out at once. On J1850 only a
// request of the same service and PID (`hasPid`: the request carries one)
// as one whose window is open waits, as only its answer could be mistaken;
// on ISO 9141-2 (plan.everyRequestWaits) every request waits, as the K-line
// is not free before.
void ForgetModules(LinkState& state);
void HoldForResponseWindow(LinkState& state, const WaitPlan& plan, std::uint8_t service, std::uint8_t pid, bool hasPid);

// Sends the transmit buffer's bytes 0 to `last` once the vehicle can take it: with several
// modules heard, after the last answer's response window; on ISO 9141-2, P3
// after the last answer. 0, 5 or 8 as SendFrame.
[[nodiscard]] inline MorvelStatus SendFrameRequest(LinkState& state, const WaitPlan& plan, int last) {
    // Header (1 to 3), service (4), then the PID (5) when the check byte comes later.
    HoldForResponseWindow(state, plan, state.buffers.tx[4], state.buffers.tx[5], last > 5);
    KeepIsoRequestGap(state, plan, last + 1);
    return SendFrame(state, last);
}

}  // namespace morvel::link
