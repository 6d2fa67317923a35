#include "link/route_box.h"

#include "link/config.h"
#include "link/reply_wait.h"
#include "link/serial_port.h"

namespace morvel::link {
namespace {

MorvelStatus CloseWith(LinkState& state, MorvelStatus status) {
    ClosePort(state);
    return status;
}

}  // namespace

MorvelStatus RouteBoxCommand(LinkState& state, std::uint8_t code) {
    const std::uint8_t ack = static_cast<std::uint8_t>(code - 0x10);
    state.buffers.rx[0] = 0;
    state.buffers.rx[1] = 0;
    // A command starts from an empty line like every other exchange: bytes
    // still queued from earlier would be read as its acknowledgement.
    if (!PurgePort(state)) { return MORVEL_STATUS_PORT_SEND; }
    if (!WriteByte(state, kRouteBoxCommandStart)) { return MORVEL_STATUS_PORT_SEND; }
    if (!WriteByte(state, code)) { return MORVEL_STATUS_PORT_SEND; }
    PauseBeforeReply(state, kWaits.routeBoxCommandPauseMs);
    // The acknowledgement comes from the box itself, whatever the network.
    const int n =
        ReceiveReply(state, Expectation{Expectation::Kind::Acknowledgement}, WaitPlan{}, kWaits.routeBoxCommandPauseMs)
            .bytes;
    if (SimulationMode()) {
        state.buffers.rx[1] = ack;
        return MORVEL_STATUS_OK;
    }
    if (n == 2) { return state.buffers.rx[1] == ack ? MORVEL_STATUS_OK : MORVEL_STATUS_ROUTE_BOX_INVALID; }
    if (n == 0) { return CloseWith(state, MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE); }
    if (n < 0) { return MORVEL_STATUS_PORT_RECV; }
    return MORVEL_STATUS_ROUTE_BOX_INVALID;
}

MorvelStatus EnsurePortOpen(LinkState& state) {
    if (PortIsOpen(state)) { return MORVEL_STATUS_OK; }
    MorvelStatus r = OpenPort(state, state.port.number);
    if (r != MORVEL_STATUS_OK) { return r; }
    r = SetLineSettings(state, kPowerUpRate);
    if (r != MORVEL_STATUS_OK) { return r; }
    if (UsesPackets()) { return MORVEL_STATUS_OK; }

    // Line-rate handshake: the power-up rate is always announced first, then
    // the host's if it is another; only the result of the last command sent counts.
    r = RouteBoxCommand(state, kLineRates[0].command);
    for (const LineRate& rate : kLineRates) {
        if (rate.bitsPerSecond != kPowerUpRate && rate.bitsPerSecond == state.port.baud) {
            r = RouteBoxCommand(state, rate.command);
        }
    }
    if (!SimulationMode() && r != MORVEL_STATUS_OK) { return r; }
    return SetLineSettings(state, state.port.baud);
}

}  // namespace morvel::link
