#include "link/frame_protocol.h"

#include "link/serial_port.h"

namespace morvel::link {

std::uint8_t TxFrame[kTxFrameSize] = {};
std::int32_t NetworkKind = 0;

std::uint8_t J1850Crc(const std::uint8_t* buffer, int last) {
    std::uint8_t reg = 0xFF;
    for (int i = 1; i <= last; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (reg & 0x80) != 0;
            const bool data = ((buffer[i] >> bit) & 1) != 0;
            reg = static_cast<std::uint8_t>(reg << 1);
            if (top != data) reg ^= 0x1D;
        }
    }
    return reg;
}

void SetHeader(const std::uint8_t (&header)[3]) {
    for (int i = 0; i < 3; ++i) TxFrame[1 + i] = header[i];
}

void SetFrameCheckByte(int n) {
    if (IsoNetwork()) {
        unsigned sum = 0;
        for (int i = 1; i < n; ++i) sum += TxFrame[i];
        TxFrame[n] = static_cast<std::uint8_t>(sum);
    } else {
        TxFrame[n] = static_cast<std::uint8_t>(~J1850Crc(TxFrame, n - 1));
    }
}

MorvelStatus SendFrame(int n) {
    HoldForResponseWindow();
    KeepIsoRequestGap(n + 1);
    if (!PurgePort()) return MORVEL_STATUS_PORT_PURGE;
    for (int i = 0; i <= n; ++i) {
        if (!WriteByte(TxFrame[i])) return MORVEL_STATUS_PORT_SEND;
    }
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::link
