#include "link/login.h"

#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"

namespace morvel::link {
namespace {

constexpr std::uint8_t kHeaderPwm[3] = {0x61, 0x6A, 0xF1};
constexpr std::uint8_t kHeaderVpwIso[3] = {0x68, 0x6A, 0xF1};
constexpr std::uint8_t kServiceCurrentData = 0x01;
constexpr std::uint8_t kPositiveCurrentData = 0x41;
constexpr std::uint8_t kPidSupported = 0x00;
constexpr std::uint8_t kIsoInitTarget = 0x0A;
constexpr std::uint8_t kIsoInitAddress = 0x33;
// The Route Box answers an initialisation with an entry of at least three bytes.
constexpr std::uint8_t kIsoInitialisedLength = 3;

void WriteLoginRequest(std::int32_t network) {
    const std::uint8_t* header = network == kNetworkPwm ? kHeaderPwm : kHeaderVpwIso;
    TxFrame[1] = header[0];
    TxFrame[2] = header[1];
    TxFrame[3] = header[2];
    TxFrame[4] = kServiceCurrentData;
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
    if (SendFrame(5) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
    platform::Sleep(kIsoInitPauseMs);
    const int m = ReceiveReply();
    if (SimulationMode()) RxBuffer[0] = kIsoInitialisedLength;
    else if (m < 0) return MORVEL_STATUS_PORT_RECV;  // what came before the failure is no answer
    if (RxBuffer[0] >= kIsoInitialisedLength) return MORVEL_STATUS_OK;
    if (m > 0) return MORVEL_STATUS_NETWORK_INVALID;
    return MORVEL_STATUS_NO_NETWORK_ANSWER;
}

}  // namespace

MorvelStatus LoginFrame(std::int32_t network) {
    MorvelStatus r = EnsurePortOpen();
    if (r != MORVEL_STATUS_OK) return r;
    r = RouteBoxCommand(RouteBoxNetworkCode(network));
    if (r != MORVEL_STATUS_OK) return r;
    NetworkKind = network;

    if (network == kNetworkIsoFrame) {
        r = InitialiseIso();
        if (r != MORVEL_STATUS_OK) return r;
    }

    TxFrame[0] = network == kNetworkIsoFrame ? kControlIsoMode01 : kControlJ1850Mode01;
    WriteLoginRequest(network);
    SetFrameCheckByte(6);

    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        if (SendFrame(6) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
        platform::Sleep(kLoginReplyPauseMs);
        const int m = ReceiveReply();
        if (SimulationMode()) RxBuffer[4] = kPositiveCurrentData;
        else if (m < 0) return MORVEL_STATUS_PORT_RECV;
        if (RxBuffer[4] == kPositiveCurrentData) return MORVEL_STATUS_OK;
        if (m > 0) return MORVEL_STATUS_NETWORK_INVALID;
    }
    return MORVEL_STATUS_NO_NETWORK_ANSWER;
}

MorvelStatus LoginPacket(std::int32_t network) {
    const MorvelStatus r = EnsurePortOpen();
    if (r != MORVEL_STATUS_OK) return r;
    NetworkKind = network;
    const bool iso = network == kNetworkIsoPacket;
    NetworkCode = network == kNetworkPwm ? kCodePwm : network == kNetworkVpw ? kCodeVpw : kCodeIsoUninitialised;
    WriteLoginRequest(network);

    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        if (SendPacket(5) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
        if (iso) platform::Sleep(kPacketIsoInitPauseMs);
        if (ReceiveReply() < 0) return MORVEL_STATUS_PORT_RECV;
        bool positive = false;
        WalkRecords([&](const std::uint8_t* record, int) {
            positive = record[4] == kPositiveCurrentData;
            return !positive;
        });
        if (positive) {
            if (iso) NetworkCode = kCodeIsoInitialised;
            return MORVEL_STATUS_OK;
        }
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

