#include "link/keep_alive.h"

#include <cstring>

#include "link/answer.h"
#include "link/config.h"
#include "link/exchange.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/reply_wait.h"
#include "link/trace.h"
#include "link/waits.h"

namespace morvel::link {
namespace {

constexpr std::uint8_t kPidSupported = 0x00;
// One attempt, no pause before the answer or after silence: the keep-alive
// has the time before the next reading, not the attempts of one.
constexpr Expectation kKeepAliveAnswer{Expectation::Kind::Frames, kServiceCurrentData, kPidSupported, 0, 4};

WaitPlan SessionPlan(const LinkState& state) { return UsesPackets() ? PacketWaitPlan(state) : FrameWaitPlan(state); }

bool Frame(LinkState& state) {
    state.buffers.tx[0] = kControlIsoMode01;
    SetHeader(state, KwpNetwork(state) ? kFunctionalHeaderKwp : kFunctionalHeader);
    state.buffers.tx[kServiceOffset] = kServiceCurrentData;
    state.buffers.tx[kPidOffset] = kPidSupported;
    SetFrameCheckByte(state, 6);
    const FrameExchange exchange{6, kKeepAliveAnswer, 0, 0, 1};
    const FrameOutcome outcome = ExchangeFrame(state, exchange, [] {});
    return outcome.status == MORVEL_STATUS_OK && outcome.answer != nullptr;
}

bool Packet(LinkState& state) {
    SetHeader(state, kFunctionalHeader);
    state.buffers.tx[kServiceOffset] = kServiceCurrentData;
    state.buffers.tx[kPidOffset] = kPidSupported;
    Expectation answer = kKeepAliveAnswer;
    answer.kind = Expectation::Kind::Records;
    const PacketExchange exchange{5, answer, 0, AskAgain::WhileNoReply, 1};
    const PacketOutcome outcome = ExchangePacket(state, exchange, NoCannedAnswer);
    return outcome.status == MORVEL_STATUS_OK && HasPositiveRecord(state, answer);
}

}  // namespace

bool KeepAliveWanted(const LinkState& state, std::uint32_t waitMs, std::uint32_t& inMs) {
    std::uint32_t idle = 0;
    if (SimulationMode() || !PortIsOpen(state) || !IsoSessionIdle(state, SessionPlan(state), idle)) { return false; }
    const std::uint32_t lastSafe = kWaits.isoSessionIdleMs - kWaits.keepAliveMarginMs;
    // Already past it, the session may be gone: the next request finds out.
    if (idle >= lastSafe || idle + waitMs < lastSafe) { return false; }
    inMs = idle >= kWaits.keepAliveIdleMs ? 0 : kWaits.keepAliveIdleMs - idle;
    return true;
}

bool KeepSessionAlive(LinkState& state) {
    std::uint32_t idle = 0;
    (void)IsoSessionIdle(state, SessionPlan(state), idle);
    TraceNote("keep-alive: the K-line idle %u ms, the next reading later than the session lasts",
              static_cast<unsigned>(idle));
    // The request in the transmit buffer stays as the last transaction left it: later
    // requests send its header as they always have.
    std::uint8_t request[kTxFrameSize];
    std::memcpy(request, state.buffers.tx, sizeof request);
    const bool answered = UsesPackets() ? Packet(state) : Frame(state);
    std::memcpy(state.buffers.tx, request, sizeof request);
    return answered;
}

}  // namespace morvel::link
