// The one exchange loop of each adapter: send the request, wait for its
// answer, and ask again only as the transaction's rules say. Every
// transaction (login, parameter read, code read and clear, GM requests) runs
// through one of them with its own expectation, waits and canned answer.
#pragma once

#include <cstdint>

#include "link/answer.h"
#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/iso_init.h"
#include "link/packet_protocol.h"
#include "link/reply_wait.h"
#include "link/serial_port.h"
#include "link/trace.h"
#include "link/waits.h"
#include "morvel/morvel.h"
#include "platform/platform.h"

namespace morvel::link {

struct FrameExchange {
    int last;  // the index of the last byte of the transmit buffer sent
    Expectation expect;
    std::uint32_t settleMs;        // pause between the request and reading its answer
    std::uint32_t silencePauseMs;  // pause after an attempt that got no answer, the last one included
    int attempts;
};

// How a frame exchange ended: status 0 and `answer` the first positive answer
// frame (entry from its length byte); status 0 and no answer: nothing
// answered in any attempt (`incomplete` when the last attempt brought a
// module's answer, but not whole); 8 or 9 from the port; 17 when the vehicle
// refused the request, or the last attempt brought bytes that answer nothing
// of it (a refusal does not improve by asking again).
struct FrameOutcome {
    MorvelStatus status;
    const std::uint8_t* answer;
    bool incomplete = false;
};

// With canned answers, `canned()` writes the answer over whatever came.
// A module that is busy and asks for the request again is asked again within
// the attempts. ISO 9141-2 modules leave the session when the K-line stays
// idle longer than P3 max: a request on such a session that gets no answer
// initialises the network again and is asked once more.
template <typename Canned>
[[nodiscard]] FrameOutcome ExchangeFrame(LinkState& state, const FrameExchange& exchange, Canned&& canned) {
    bool reinitialised = false;
    for (int attempt = 1;; ++attempt) {
        const WaitPlan plan = FrameWaitPlan(state);
        const bool sessionMayHaveEnded = IsoSessionIdleFor(state, plan, kWaits.isoSessionIdleMs);
        if (SendFrameRequest(state, plan, exchange.last) != MORVEL_STATUS_OK) {
            return {MORVEL_STATUS_PORT_SEND, nullptr};
        }
        NoteRequestSent(state.session, exchange.expect);
        PauseBeforeReply(state, exchange.settleMs);
        const Reception reception = ReceiveReply(state, exchange.expect, plan, exchange.settleMs);
        const int received = reception.bytes;
        // An answer cut short by a port failure is no answer, whatever its
        // first bytes say; canned answers stand whatever the line did.
        if (SimulationMode()) {
            canned();
        } else if (received < 0) {
            return {MORVEL_STATUS_PORT_RECV, nullptr};
        }
        const bool busy = !SimulationMode() && received > 0 &&
                          BusyWithoutAnswer(state, exchange.expect, state.buffers.rxLength) &&
                          (exchange.expect.everyFrame || FirstAnswerFrame(state, exchange.expect) == nullptr);
        if (!busy) {
            if (const std::uint8_t* answer = FirstAnswerFrame(state, exchange.expect)) {
                return {MORVEL_STATUS_OK, answer};
            }
            // The vehicle answered, but not the module chosen: it has no answer.
            if (OtherModuleAnswered(state, exchange.expect, state.buffers.rxLength)) {
                return {MORVEL_STATUS_OK, nullptr, reception.end == WaitEnd::Incomplete};
            }
            // Refused, or asked for time and gave no answer within it.
            if (received > 0 || reception.end == WaitEnd::PendingExpired) {
                return {MORVEL_STATUS_NETWORK_INVALID, nullptr};
            }
        }
        // Silence, bytes that answer nothing, an answer not whole, a busy
        // module: asked again. The last attempt's bytes decide the end.
        const WaitEnd end = !busy                                                 ? reception.end
                            : FirstAnswerFrame(state, exchange.expect) != nullptr ? WaitEnd::Incomplete
                                                                                  : WaitEnd::Stale;
        if (end == WaitEnd::Silent && sessionMayHaveEnded && !reinitialised && !SimulationMode()) {
            reinitialised = true;
            TraceNote("no answer after %u ms idle: the session may have ended; initialising again",
                      static_cast<unsigned>(kWaits.isoSessionIdleMs));
            const MorvelStatus initialised = ReinitialiseIso(state);
            if (initialised == MORVEL_STATUS_PORT_SEND || initialised == MORVEL_STATUS_PORT_RECV) {
                return {initialised, nullptr};
            }
            if (initialised == MORVEL_STATUS_OK) {
                --attempt;  // asked once more, whatever attempts are left
                continue;
            }
        }
        if (received == 0 && exchange.silencePauseMs > 0) {
            TracePause(exchange.silencePauseMs);
            platform::Sleep(exchange.silencePauseMs);
        }
        if (attempt >= exchange.attempts) {
            if (end == WaitEnd::Stale) { return {MORVEL_STATUS_NETWORK_INVALID, nullptr}; }
            return {MORVEL_STATUS_OK, nullptr, end == WaitEnd::Incomplete};
        }
    }
}

// When a packet exchange is done asking.
enum class AskAgain : std::uint8_t {
    WhileNoReply,     // only while the Route Box returned nothing or failed
    WhileNoPositive,  // while no record is a positive answer
};

struct PacketExchange {
    int length;  // the message length, the transmit buffer's bytes 1 to length
    Expectation expect;
    std::uint32_t settleMs;  // pause between the request and reading its answer
    AskAgain askAgain;
    int attempts;
};

// Status 8 or 9 from the port, or 0 with `done` telling whether the last
// attempt's reply ended the asking (the receive buffer holds the last reply either way);
// 17 when asked while no reply came and the last attempt brought bytes of
// which none answer the request (bytes that are no reply, a reply cut short,
// records of another request): as with the frame adapter, they are no
// silence. Asked while no positive record came (a clear), the failure stays
// the caller's text.
struct PacketOutcome {
    MorvelStatus status;
    bool done;
};

// Asks until `done()`, called after each attempt's reply, says the asking
// is over; `exchange.askAgain` is not looked at.
// A request on an ISO 9141-2 session idle past P3 max that gets no reply is
// sent once more under the NetworkCode that has the Route Box initialise the
// network first, waited for as long as the login's; the network is then
// taken as initialised again either way, so that a later request that goes
// unanswered tries once more.
template <typename Canned, typename Done>
[[nodiscard]] PacketOutcome ExchangePacketUntil(LinkState& state, const PacketExchange& exchange, Canned&& canned,
                                                Done&& done) {
    bool reinitialised = false;
    bool stale = false;  // the last attempt's bytes held no reply
    for (int attempt = 1; attempt <= exchange.attempts; ++attempt) {
        const bool sessionMayHaveEnded =
            !reinitialised && IsoSessionIdleFor(state, PacketWaitPlan(state), kWaits.isoSessionIdleMs);
        const bool initialising = reinitialised && state.session.networkCode == kCodeIsoUninitialised;
        const std::uint32_t settleMs = initialising ? kWaits.packetIsoInitPauseMs : exchange.settleMs;
        if (SendPacket(state, exchange.length) != MORVEL_STATUS_OK) { return {MORVEL_STATUS_PORT_SEND, false}; }
        NoteRequestSent(state.session, exchange.expect);
        PauseBeforeReply(state, settleMs);
        const Reception reception = ReceiveReply(state, exchange.expect, PacketWaitPlan(state), settleMs);
        const int received = reception.bytes;
        if (initialising) {
            state.session.networkCode = kCodeIsoInitialised;
            TraceNote("initialisation again: %s", ReplyCame(state) ? "answered" : "no answer");
        }
        if (received < 0) { return {MORVEL_STATUS_PORT_RECV, false}; }
        // A box whose network left the session says so with a failure, or nothing.
        const bool noSession = (received == 0 && reception.end == WaitEnd::Silent) ||
                               (received > 0 && ReplyStatus(state) == kReplyBoxError);
        if (sessionMayHaveEnded && !SimulationMode() && noSession) {
            reinitialised = true;
            TraceNote("no answer after %u ms idle: the session may have ended; initialising again",
                      static_cast<unsigned>(kWaits.isoSessionIdleMs));
            state.session.networkCode = kCodeIsoUninitialised;
            --attempt;  // asked once more, whatever attempts are left
            continue;
        }
        stale = !SimulationMode() && exchange.askAgain == AskAgain::WhileNoReply && received == 0 &&
                reception.end == WaitEnd::Stale;
        if (SimulationMode()) { canned(); }
        // A module that is busy and asks for the request again is asked again
        // within the attempts; still busy after the last, the reply is not whole.
        if (!SimulationMode() && BusyWithoutAnswer(state, exchange.expect, state.buffers.rxLength)) {
            if (attempt < exchange.attempts) { continue; }
            return {MORVEL_STATUS_OK, false};
        }
        if (done()) { return {MORVEL_STATUS_OK, true}; }
        // A module that asked for time and did not answer within it is not asked again.
        if (reception.end == WaitEnd::PendingExpired) { return {MORVEL_STATUS_OK, false}; }
    }
    return {stale ? MORVEL_STATUS_NETWORK_INVALID : MORVEL_STATUS_OK, false};
}

template <typename Canned>
[[nodiscard]] PacketOutcome ExchangePacket(LinkState& state, const PacketExchange& exchange, Canned&& canned) {
    return ExchangePacketUntil(state, exchange, canned, [&state, &exchange] {
        return exchange.askAgain == AskAgain::WhileNoReply ? ReplyCame(state)
                                                           : HasPositiveRecord(state, exchange.expect);
    });
}

inline void NoCannedAnswer() {}

}  // namespace morvel::link
