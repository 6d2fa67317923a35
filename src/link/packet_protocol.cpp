#include "link/packet_protocol.h"

#include <cstring>

#include "link/answer.h"
#include "link/frame_protocol.h"
#include "link/module_map.h"
#include "link/serial_port.h"

namespace morvel::link {

WaitPlan PacketWaitPlan() {
    WaitPlan plan;
    plan.windowMs = kWaits.quietGapPacketMs;
    plan.isoSession = NetworkKind == kNetworkIsoPacket && NetworkCode == kCodeIsoInitialised;
    plan.collectsReply = true;
    // The modules the login heard (a reply holds five at most); before any
    // is known, and with one, the six polls cover the reply.
    const int modules = KnownModuleCount() < kMaxRecords ? KnownModuleCount() : kMaxRecords;
    if (modules < 2) return plan;
    const bool iso = NetworkKind == kNetworkIsoPacket;
    const std::uint32_t p2 = iso ? kWaits.p2MaxIsoMs : kWaits.p2MaxJ1850Ms;
    const std::uint32_t bus = iso                          ? kWaits.frameBusIsoMs
                              : NetworkKind == kNetworkPwm ? kWaits.frameBusPwmMs
                                                           : kWaits.frameBusVpwMs;
    const std::uint32_t serial = kPacketReplyLength * 10u * 1000u / plan.lineRate + 1;
    plan.collectMs = static_cast<std::uint32_t>(modules) * (p2 + bus) + p2 + serial + kWaits.windowMarginMs;
    return plan;
}

MorvelStatus SendPacket(int n) {
    std::memset(RxBuffer, 0, 32);
    TxFrame[0] = static_cast<std::uint8_t>(n);
    unsigned sum = NetworkCode;
    for (int i = 0; i <= n; ++i) sum += TxFrame[i];

    if (!PurgePort()) return MORVEL_STATUS_PORT_PURGE;
    if (!WriteByte(kPacketStart) || !WriteByte(NetworkCode)) return MORVEL_STATUS_PORT_SEND;
    for (int i = 0; i <= n; ++i) {
        if (!WriteByte(TxFrame[i])) return MORVEL_STATUS_PORT_SEND;
    }
    for (int i = n; i < kPacketMessageMax; ++i) {
        if (!WriteByte(0x00)) return MORVEL_STATUS_PORT_SEND;
    }
    if (!WriteByte(static_cast<std::uint8_t>(sum))) return MORVEL_STATUS_PORT_SEND;
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::link
