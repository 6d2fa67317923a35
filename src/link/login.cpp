#include "link/login.h"

#include "link/answer.h"
#include "link/exchange.h"
#include "link/frame_protocol.h"
#include "link/iso_init.h"
#include "link/module_map.h"
#include "link/packet_protocol.h"
#include "link/reply_wait.h"
#include "link/route_box.h"
#include "link/serial_port.h"
#include "link/trace.h"
#include "link/waits.h"

namespace morvel::link {
namespace {

constexpr std::uint8_t kPidSupported = 0x00;
// The answer that proves the link: the supported PIDs, four data bytes.
// Early, its wait goes on for the response window, so that every module
// that answers is heard.
constexpr Expectation kLoginAnswer{
    Expectation::Kind::Frames, kServiceCurrentData, kPidSupported, 0, 4, false, -1, 0, 0, -1, true};
void WriteLoginRequest(LinkState& state, std::int32_t network) {
    SetHeader(state, network == kNetworkPwm        ? kFunctionalHeaderPwm
                     : network == kNetworkKwpFrame ? kFunctionalHeaderKwp
                                                   : kFunctionalHeader);
    state.buffers.tx[kServiceOffset] = kServiceCurrentData;
    state.buffers.tx[5] = kPidSupported;
}

std::uint8_t RouteBoxNetworkCode(std::int32_t network) {
    switch (network) {
        case kNetworkPwm: return kSelectPwm;
        case kNetworkVpw: return kSelectVpw;
        default: return kSelectIso;
    }
}

// An ISO 9141-2 login that met key bytes xx 8F leaves the car's K-line
// session up: an ISO 14230-4 login right after it goes on in that session,
// without a second 5-baud initialisation (nor the network command, which
// would end it), while the session lasts.
bool KwpSessionUp(LinkState& state) {
    std::uint32_t idle = 0;
    return state.session.networkKind == kNetworkIsoFrame && LastKeyBytes(state) == KeyBytesSay::Iso14230 &&
           PortIsOpen(state) && IsoSessionIdle(state, FrameWaitPlan(state), idle) &&
           idle + kWaits.keepAliveMarginMs < kWaits.isoSessionIdleMs;
}

// Whether the key bytes of the initialisation say the car speaks the K-line
// protocol of this login. Canned answers carry no key bytes: any will do.
bool KeyBytesFit(const LinkState& state, std::int32_t network) {
    const bool kwp = LastKeyBytes(state) == KeyBytesSay::Iso14230;
    if (network == kNetworkKwpFrame ? kwp || SimulationMode() : !kwp) { return true; }
    TraceNote(kwp ? "the car speaks ISO 14230-4, not ISO 9141-2: no ISO 9141-2 request sent"
                  : "the car does not speak ISO 14230-4: no ISO 14230-4 request sent");
    return false;
}

}  // namespace

MorvelStatus LoginFrame(LinkState& state, std::int32_t network) {
    const bool goesOn = network == kNetworkKwpFrame && KwpSessionUp(state);
    if (goesOn) {
        TraceNote("ISO 14230-4 in the session the ISO 9141-2 login's initialisation opened");
    } else {
        MorvelStatus r = EnsurePortOpen(state);
        if (r != MORVEL_STATUS_OK) { return r; }
        ForgetKeyBytes(state);
        r = RouteBoxCommand(state, RouteBoxNetworkCode(network));
        if (r != MORVEL_STATUS_OK) { return r; }
    }
    state.session.networkKind = network;
    ForgetModules(state);
    ForgetModuleMap(state);

    if (KLineNetwork(network) && !goesOn) {
        const MorvelStatus r = InitialiseIso(state);
        if (r != MORVEL_STATUS_OK) { return r; }
        // A car whose key bytes name the other K-line protocol would answer
        // none of this login's requests: none is sent.
        if (!KeyBytesFit(state, network)) { return MORVEL_STATUS_NO_NETWORK_ANSWER; }
    }

    state.buffers.tx[0] = KLineNetwork(network) ? kControlIsoMode01 : kControlJ1850Mode01;
    WriteLoginRequest(state, network);
    SetFrameCheckByte(state, 6);

    const FrameExchange exchange{6, kLoginAnswer, kWaits.loginReplyPauseMs, 0, kWaits.loginAttempts};
    const FrameOutcome outcome = ExchangeFrame(state, exchange, [&state] {
        constexpr std::uint8_t kCannedSupport[5] = {kPidSupported, 0xFF, 0xFF, 0xFF, 0xFF};
        WriteCannedFrame(state, kPositiveCurrentData, kCannedSupport, 5);
    });
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    if (outcome.answer != nullptr) { return MORVEL_STATUS_OK; }
    return MORVEL_STATUS_NO_NETWORK_ANSWER;
}

MorvelStatus LoginPacket(LinkState& state, std::int32_t network) {
    // The packet adapter's Route Box builds ISO 9141-2 messages on the K-line
    // itself: it has no ISO 14230-4 to offer, and nothing is sent.
    if (network == kNetworkKwpPacket) { return MORVEL_STATUS_NETWORK_NOT_OFFERED; }
    const MorvelStatus r = EnsurePortOpen(state);
    if (r != MORVEL_STATUS_OK) { return r; }
    state.session.networkKind = network;
    ForgetModuleMap(state);
    const bool iso = network == kNetworkIsoPacket;
    state.session.networkCode = network == kNetworkPwm   ? kCodePwm
                                : network == kNetworkVpw ? kCodeVpw
                                                         : kCodeIsoUninitialised;
    WriteLoginRequest(state, network);

    Expectation answer = kLoginAnswer;
    answer.kind = Expectation::Kind::Records;
    const PacketExchange exchange{5, answer, iso ? kWaits.packetIsoInitPauseMs : 0, AskAgain::WhileNoPositive,
                                  kWaits.loginAttempts};
    const PacketOutcome outcome = ExchangePacket(state, exchange, NoCannedAnswer);
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    if (outcome.done) {
        if (iso) { state.session.networkCode = kCodeIsoInitialised; }
        return MORVEL_STATUS_OK;
    }
    switch (ReplyStatus(state)) {
        case kReplyNothing: return MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE;
        case kReplyBoxError: return MORVEL_STATUS_ROUTE_BOX_INVALID;
        default: return MORVEL_STATUS_NO_NETWORK_ANSWER;
    }
}

MorvelStatus Logout(LinkState& state) {
    (void)RouteBoxCommand(state, kRate19200);  // the box may already be gone; nothing depends on its answer
    if (!PortIsOpen(state)) { return MORVEL_STATUS_OK; }
    return ClosePort(state) ? MORVEL_STATUS_OK : MORVEL_STATUS_PORT_CLOSE;
}

}  // namespace morvel::link
