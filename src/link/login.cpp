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
#include "link/waits.h"

namespace morvel::link {
namespace {

constexpr std::uint8_t kPidSupported = 0x00;
// The answer that proves the link: the supported PIDs, four data bytes.
// Early, its wait goes on for the response window, so that every module
// that answers is heard.
constexpr Expectation kLoginAnswer{
    Expectation::Kind::Frames, kServiceCurrentData, kPidSupported, 0, 4, false, -1, 0, 0, -1, true};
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

}  // namespace

MorvelStatus LoginFrame(std::int32_t network) {
    MorvelStatus r = EnsurePortOpen();
    if (r != MORVEL_STATUS_OK) return r;
    r = RouteBoxCommand(RouteBoxNetworkCode(network));
    if (r != MORVEL_STATUS_OK) return r;
    NetworkKind = network;
    ForgetModules();
    ForgetModuleMap();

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
    ForgetModuleMap();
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
