#include "link/packet_protocol.h"

#include <cstring>

#include "link/frame_protocol.h"
#include "link/serial_port.h"

namespace morvel::link {

WaitPlan PacketWaitPlan() {
    WaitPlan plan;
    plan.windowMs = kWaits.quietGapPacketMs;
    plan.isoSession = NetworkKind == kNetworkIsoPacket && NetworkCode == kCodeIsoInitialised;
    plan.collectsReply = true;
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
