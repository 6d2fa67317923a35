#include "link/frame_protocol.h"

#include "link/answer.h"
#include "link/kwp_message.h"
#include "link/serial_port.h"

namespace morvel::link {

std::uint8_t J1850Crc(const std::uint8_t* bytes, int count) {
    std::uint8_t reg = 0xFF;
    for (int i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (reg & 0x80) != 0;
            const bool data = ((bytes[i] >> bit) & 1) != 0;
            reg = static_cast<std::uint8_t>(reg << 1);
            if (top != data) { reg ^= 0x1D; }
        }
    }
    return reg;
}

void SetHeader(LinkState& state, const std::uint8_t (&header)[3]) {
    for (int i = 0; i < 3; ++i) { state.buffers.tx[1 + i] = header[i]; }
}

std::uint8_t FrameCheckByte(std::int32_t network, const std::uint8_t* bytes, int count) {
    if (KLineNetwork(network)) { return KLineSum(bytes, count); }
    return static_cast<std::uint8_t>(~J1850Crc(bytes, count));
}

void SetFrameCheckByte(LinkState& state, int n) {
    if (KwpNetwork(state)) { state.buffers.tx[1] = KwpRequestFormat(n - kServiceOffset); }
    state.buffers.tx[n] = FrameCheckByte(state.session.networkKind, &state.buffers.tx[1], n - 1);
}

WaitPlan FrameWaitPlan(const LinkState& state) {
    const bool iso = IsoNetwork(state);
    const std::uint32_t bus = iso                                        ? kWaits.frameBusIsoMs
                              : state.session.networkKind == kNetworkPwm ? kWaits.frameBusPwmMs
                                                                         : kWaits.frameBusVpwMs;
    WaitPlan plan;
    plan.windowMs =
        (iso ? kWaits.p2MaxIsoMs : kWaits.p2MaxJ1850Ms) + bus + kWaits.frameSerialMs + kWaits.windowMarginMs;
    if (state.port.baud > 0) { plan.lineRate = static_cast<std::uint32_t>(state.port.baud); }
    plan.keepsIsoGap = iso;
    plan.holdsWindow = true;
    plan.everyRequestWaits = iso;
    plan.isoSession = iso;
    return plan;
}

MorvelStatus SendFrame(LinkState& state, int n) {
    if (!PurgePort(state)) { return MORVEL_STATUS_PORT_PURGE; }
    for (int i = 0; i <= n; ++i) {
        if (!WriteByte(state, state.buffers.tx[i])) { return MORVEL_STATUS_PORT_SEND; }
    }
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::link
