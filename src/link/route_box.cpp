#include "link/route_box.h"

#include "link/config.h"
#include "link/reply_wait.h"
#include "link/serial_port.h"

namespace morvel::link {
namespace {

MorvelStatus CloseWith(MorvelStatus status) {
    ClosePort();
    return status;
}

}  // namespace

MorvelStatus RouteBoxCommand(std::uint8_t code) {
    const std::uint8_t ack = static_cast<std::uint8_t>(code - 0x10);
    RxBuffer[0] = 0;
    RxBuffer[1] = 0;
    // A command starts from an empty line like every other exchange: bytes
    // still queued from earlier would be read as its acknowledgement.
    if (!PurgePort()) return MORVEL_STATUS_PORT_SEND;
    if (!WriteByte(kRouteBoxCommandStart)) return MORVEL_STATUS_PORT_SEND;
    if (!WriteByte(code)) return MORVEL_STATUS_PORT_SEND;
    PauseBeforeReply(kWaits.routeBoxCommandPauseMs);
    // The acknowledgement comes from the box itself, whatever the network.
    const int n =
        ReceiveReply(Expectation{Expectation::Kind::Acknowledgement}, WaitPlan{}, kWaits.routeBoxCommandPauseMs).bytes;
    if (SimulationMode()) {
        RxBuffer[1] = ack;
        return MORVEL_STATUS_OK;
    }
    if (n == 2) return RxBuffer[1] == ack ? MORVEL_STATUS_OK : MORVEL_STATUS_ROUTE_BOX_INVALID;
    if (n == 0) return CloseWith(MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE);
    if (n < 0) return MORVEL_STATUS_PORT_RECV;
    return MORVEL_STATUS_ROUTE_BOX_INVALID;
}

MorvelStatus EnsurePortOpen() {
    if (PortIsOpen()) return MORVEL_STATUS_OK;
    MorvelStatus r = OpenPort(PortNumber);
    if (r != MORVEL_STATUS_OK) return r;
    r = SetLineSettings(kPowerUpRate);
    if (r != MORVEL_STATUS_OK) return r;
    if (UsesPackets()) return MORVEL_STATUS_OK;

    // Line-rate handshake: the power-up rate is always announced first, then
    // the host's if it is another; only the result of the last command sent counts.
    r = RouteBoxCommand(kLineRates[0].command);
    for (const LineRate& rate : kLineRates) {
        if (rate.bitsPerSecond != kPowerUpRate && rate.bitsPerSecond == PortBaud) r = RouteBoxCommand(rate.command);
    }
    if (!SimulationMode() && r != MORVEL_STATUS_OK) return r;
    return SetLineSettings(PortBaud);
}

}  // namespace morvel::link
