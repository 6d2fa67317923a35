#include "link/serial_port.h"

#include <cstdio>
#include <cstring>

#include "link/config.h"

namespace morvel::link {

platform::Handle PortHandle = platform::kInvalidHandle;
std::int32_t PortNumber = 1;
std::int32_t PortBaud = 19200;
std::uint8_t RxBuffer[kRxBufferSize] = {};

namespace {

// Reads return at once with whatever is queued and writes never time out:
// all waiting for replies is done with explicit sleeps.
constexpr platform::CommTimeouts kTimeouts = {0xFFFFFFFFu, 0, 0, 0, 0};
constexpr std::uint32_t kInQueueSize = 256;
constexpr std::uint32_t kOutQueueSize = 16;

MorvelStatus CloseWith(MorvelStatus status) {
    ClosePort();
    return status;
}

}  // namespace

bool PortIsOpen() { return PortHandle != platform::kInvalidHandle; }

bool ClosePort() {
    if (!PortIsOpen()) return true;
    const bool closed = platform::Close(PortHandle);
    PortHandle = platform::kInvalidHandle;
    return closed;
}

MorvelStatus OpenPort(std::int32_t portNumber) {
    char name[24];
    std::snprintf(name, sizeof name, "COM%d:", static_cast<int>(portNumber));
    PortHandle = platform::OpenDevice(name);
    if (!PortIsOpen()) {
        return platform::LastError() == platform::kErrorDevNotExist ? MORVEL_STATUS_PORT_ALREADY_OPEN
                                                                    : MORVEL_STATUS_PORT_OPEN;
    }
    if (!platform::SetTimeouts(PortHandle, kTimeouts)) return CloseWith(MORVEL_STATUS_PORT_TIMEOUTS);
    if (!platform::SetQueueSizes(PortHandle, kInQueueSize, kOutQueueSize)) return CloseWith(MORVEL_STATUS_PORT_BUFFERS);
    if (!platform::Purge(PortHandle, kPurgeAll)) return CloseWith(MORVEL_STATUS_PORT_PURGE);
    return MORVEL_STATUS_OK;
}

MorvelStatus SetLineSettings(std::int32_t baud) {
    platform::LineState state{};
    if (!platform::GetLineState(PortHandle, state)) return CloseWith(MORVEL_STATUS_PORT_STATE);
    state.baudRate = static_cast<std::uint32_t>(baud);
    state.byteSize = 8;
    state.parity = platform::kNoParity;
    state.stopBits = platform::kOneStopBit;
    state.parityCheck = false;
    state.ctsFlow = false;
    state.dsrFlow = false;
    state.dtrControl = platform::kDtrControlEnable;
    state.dsrSensitivity = false;
    state.outX = false;
    state.inX = false;
    state.nullStrip = false;
    state.rtsControl = platform::kRtsControlDisable;
    if (!platform::SetLineState(PortHandle, state)) return CloseWith(MORVEL_STATUS_PORT_STATE);
    return MORVEL_STATUS_OK;
}

bool WriteByte(std::uint8_t byte) {
    std::uint32_t written = 0;
    if (platform::Write(PortHandle, &byte, 1, written) && written == 1) return true;
    ClosePort();
    return false;
}

bool PurgePort() {
    if (platform::Purge(PortHandle, kPurgeAll)) return true;
    ClosePort();
    return false;
}

int ReceiveReply() {
    // The whole buffer is cleared, not only its first bytes: the readers find
    // the end of a reply by length bytes and empty slots, so stale bytes of an
    // earlier, longer reply would otherwise be reported again.
    std::memset(RxBuffer, 0, sizeof RxBuffer);

    std::uint32_t queued = 0;
    for (int poll = 0; poll < kMaxPolls; ++poll) {
        if (!platform::QueuedInput(PortHandle, queued)) {
            ClosePort();
            return -1;
        }
        platform::Sleep(kPollIntervalMs);
        if (queued > 0) break;
    }
    if (queued == 0) return 0;

    // Drain while bytes keep coming. Bytes beyond the buffer stay queued; the
    // purge of the next send discards them.
    int stored = 0;
    while (queued > 0 && stored < static_cast<int>(kRxBufferSize)) {
        std::uint32_t got = 0;
        if (!platform::Read(PortHandle, &RxBuffer[stored], 1, got)) {
            ClosePort();
            return -1;
        }
        // A driver that reports queued bytes but yields none would keep this
        // loop going for ever; what was read so far is the reply.
        if (got != 1) break;
        ++stored;
        if (!platform::QueuedInput(PortHandle, queued)) {
            ClosePort();
            return -1;
        }
    }
    return stored;
}

MorvelStatus RouteBoxCommand(std::uint8_t code) {
    const std::uint8_t ack = static_cast<std::uint8_t>(code - 0x10);
    RxBuffer[0] = 0;
    RxBuffer[1] = 0;
    if (!WriteByte(0x01)) return MORVEL_STATUS_PORT_SEND;
    if (!WriteByte(code)) return MORVEL_STATUS_PORT_SEND;
    platform::Sleep(kRouteBoxCommandPauseMs);
    const int n = ReceiveReply();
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
    r = SetLineSettings(19200);
    if (r != MORVEL_STATUS_OK) return r;
    if (UsesPackets()) return MORVEL_STATUS_OK;

    // Line-rate handshake: 19200 is always announced first; only the result
    // of the last command sent counts.
    r = RouteBoxCommand(kRate19200);
    if (PortBaud == 38400) r = RouteBoxCommand(kRate38400);
    if (PortBaud == 57600) r = RouteBoxCommand(kRate57600);
    if (!SimulationMode() && r != MORVEL_STATUS_OK) return r;
    return SetLineSettings(PortBaud);
}

}  // namespace morvel::link
