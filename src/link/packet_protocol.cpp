#include "link/packet_protocol.h"

#include <cstring>

#include "link/answer.h"
#include "link/frame_protocol.h"
#include "link/module_map.h"
#include "link/serial_port.h"

namespace morvel::link {

WaitPlan PacketWaitPlan(const LinkState& state) {
    WaitPlan plan;
    plan.windowMs = kWaits.quietGapPacketMs;
    plan.isoSession =
        state.session.networkKind == kNetworkIsoPacket && state.session.networkCode == kCodeIsoInitialised;
    plan.collectsReply = true;
    // The modules the login heard (a reply holds five at most); before any
    // is known, and with one, the six polls cover the reply.
    const int modules = KnownModuleCount(state) < kMaxRecords ? KnownModuleCount(state) : kMaxRecords;
    if (modules < 2) { return plan; }
    const bool iso = state.session.networkKind == kNetworkIsoPacket;
    const std::uint32_t p2 = iso ? kWaits.p2MaxIsoMs : kWaits.p2MaxJ1850Ms;
    const std::uint32_t bus = iso                                        ? kWaits.frameBusIsoMs
                              : state.session.networkKind == kNetworkPwm ? kWaits.frameBusPwmMs
                                                                         : kWaits.frameBusVpwMs;
    const std::uint32_t serial = kPacketReplyLength * 10u * 1000u / plan.lineRate + 1;
    plan.collectMs = static_cast<std::uint32_t>(modules) * (p2 + bus) + p2 + serial + kWaits.windowMarginMs;
    return plan;
}

MorvelStatus SendPacket(LinkState& state, int n) {
    std::memset(state.buffers.rx, 0, 32);
    state.buffers.tx[0] = static_cast<std::uint8_t>(n);
    unsigned sum = state.session.networkCode;
    for (int i = 0; i <= n; ++i) { sum += state.buffers.tx[i]; }

    if (!PurgePort(state)) { return MORVEL_STATUS_PORT_PURGE; }
    if (!WriteByte(state, kPacketStart) || !WriteByte(state, state.session.networkCode)) {
        return MORVEL_STATUS_PORT_SEND;
    }
    for (int i = 0; i <= n; ++i) {
        if (!WriteByte(state, state.buffers.tx[i])) { return MORVEL_STATUS_PORT_SEND; }
    }
    for (int i = n; i < kPacketMessageMax; ++i) {
        if (!WriteByte(state, 0x00)) { return MORVEL_STATUS_PORT_SEND; }
    }
    if (!WriteByte(state, static_cast<std::uint8_t>(sum))) { return MORVEL_STATUS_PORT_SEND; }
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::link
