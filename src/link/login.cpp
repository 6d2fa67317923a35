#include "link/login.h"

#include <cstring>

#include "link/answer.h"
#include "link/config.h"
#include "link/exchange.h"
#include "link/frame_protocol.h"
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
constexpr std::uint8_t kIsoInitTarget = 0x0A;
constexpr std::uint8_t kIsoInitAddress = 0x33;
// The Route Box answers an initialisation with an entry of at least three bytes.
constexpr std::uint8_t kIsoInitialisedLength = 3;

void WriteLoginRequest(std::int32_t network) {
    SetHeader(network == kNetworkPwm ? kFunctionalHeaderPwm : kFunctionalHeader);
    TxFrame[kServiceOffset] = kServiceCurrentData;
    TxFrame[5] = kPidSupported;
}

std::uint8_t RouteBoxNetworkCode(std::int32_t network) {
    switch (network) {
        case kNetworkPwm: return kSelectPwm;
        case kNetworkVpw: return kSelectVpw;
        default: return kSelectIso;
    }
}

// ISO 9141-2 initialisation: only bytes 0, 2 and 3 are written; bytes 1, 4
// and 5 go out as an earlier request left them.
MorvelStatus InitialiseIso() {
    TxFrame[0] = kControlIsoInit;
    TxFrame[2] = kIsoInitTarget;
    TxFrame[3] = kIsoInitAddress;
    const WaitPlan plan = FrameWaitPlan();
    if (SendFrameRequest(plan, 5) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
    PauseBeforeReply(kWaits.isoInitPauseMs);
    const int m = ReceiveReply(Expectation{Expectation::Kind::IsoInit}, plan, kWaits.isoInitPauseMs);
    if (SimulationMode())
        RxBuffer[0] = kIsoInitialisedLength;
    else if (m < 0)
        return MORVEL_STATUS_PORT_RECV;  // what came before the failure is no answer
    // Initialised once the whole answer came: its length byte and that many bytes.
    if (RxBuffer[0] >= kIsoInitialisedLength && (SimulationMode() || m >= 1 + RxBuffer[0])) return MORVEL_STATUS_OK;
    if (m > 0) return MORVEL_STATUS_NETWORK_INVALID;
    return MORVEL_STATUS_NO_NETWORK_ANSWER;
}

}  // namespace

MorvelStatus ReinitialiseIso() {
    std::uint8_t request[kTxFrameSize];
    std::memcpy(request, TxFrame, sizeof request);
    const MorvelStatus r = InitialiseIso();
    std::memcpy(TxFrame, request, sizeof request);
    TraceNote("initialisation again: %s", r == MORVEL_STATUS_OK ? "answered" : "no answer");
    return r;
}

MorvelStatus LoginFrame(std::int32_t network) {
    MorvelStatus r = EnsurePortOpen();
    if (r != MORVEL_STATUS_OK) return r;
    r = RouteBoxCommand(RouteBoxNetworkCode(network));
    if (r != MORVEL_STATUS_OK) return r;
    NetworkKind = network;
    ForgetModules();

    if (network == kNetworkIsoFrame) {
        r = InitialiseIso();
        if (r != MORVEL_STATUS_OK) return r;
    }

    TxFrame[0] = network == kNetworkIsoFrame ? kControlIsoMode01 : kControlJ1850Mode01;
    WriteLoginRequest(network);
    SetFrameCheckByte(6);

    const FrameExchange exchange{6, kLoginAnswer, kWaits.loginReplyPauseMs, 0, kWaits.loginAttempts};
    const FrameOutcome outcome = ExchangeFrame(exchange, [] {
        constexpr std::uint8_t kCannedSupport[5] = {kPidSupported, 0xFF, 0xFF, 0xFF, 0xFF};
        WriteCannedFrame(kPositiveCurrentData, kCannedSupport, 5);
    });
    if (outcome.status != MORVEL_STATUS_OK) return outcome.status;
    if (outcome.answer != nullptr) return MORVEL_STATUS_OK;
    return MORVEL_STATUS_NO_NETWORK_ANSWER;
}

MorvelStatus LoginPacket(std::int32_t network) {
    const MorvelStatus r = EnsurePortOpen();
    if (r != MORVEL_STATUS_OK) return r;
    NetworkKind = network;
    const bool iso = network == kNetworkIsoPacket;
    NetworkCode = network == kNetworkPwm ? kCodePwm : network == kNetworkVpw ? kCodeVpw : kCodeIsoUninitialised;
    WriteLoginRequest(network);

    Expectation answer = kLoginAnswer;
    answer.kind = Expectation::Kind::Records;
    const PacketExchange exchange{5, answer, iso ? kWaits.packetIsoInitPauseMs : 0, AskAgain::WhileNoPositive,
                                  kWaits.loginAttempts};
    const PacketOutcome outcome = ExchangePacket(exchange, NoCannedAnswer);
    if (outcome.status != MORVEL_STATUS_OK) return outcome.status;
    if (outcome.done) {
        if (iso) NetworkCode = kCodeIsoInitialised;
        return MORVEL_STATUS_OK;
    }
    switch (ReplyStatus()) {
        case kReplyNothing: return MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE;
        case kReplyBoxError: return MORVEL_STATUS_ROUTE_BOX_INVALID;
        default: return MORVEL_STATUS_NO_NETWORK_ANSWER;
    }
}

MorvelStatus Logout() {
    (void)RouteBoxCommand(kRate19200);  // the box may already be gone; nothing depends on its answer
    if (!PortIsOpen()) return MORVEL_STATUS_OK;
    return ClosePort() ? MORVEL_STATUS_OK : MORVEL_STATUS_PORT_CLOSE;
}

}  // namespace morvel::link
