#include "link/serial_port.h"

#include <cstdio>
#include <cstring>

#include "link/link_state.h"
#include "link/trace.h"
#include "link/waits.h"

namespace morvel::link {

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
    TraceFromEnvironment();
    PortHandle = platform::OpenDevice(name);
    if (!PortIsOpen()) {
        const MorvelStatus status = platform::LastError() == platform::kErrorDevNotExist ? MORVEL_STATUS_PORT_VANISHED
                                                                                         : MORVEL_STATUS_PORT_OPEN;
        TraceOpen(name, status);
        return status;
    }
    TraceOpen(name, MORVEL_STATUS_OK);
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
    if (platform::Write(PortHandle, &byte, 1, written) && written == 1) {
        TraceWritten(byte);
        return true;
    }
    ClosePort();
    return false;
}

bool PurgePort() {
    TracePurge();
    if (platform::Purge(PortHandle, kPurgeAll)) return true;
    ClosePort();
    return false;
}

namespace {

// Reads what is queued into RxBuffer from `stored` on, while bytes keep
// coming. Bytes beyond the buffer stay queued; the purge of the next send
// discards them. False after a port failure (port then closed).
bool Drain(std::uint32_t queued, int& stored) {
    const int first = stored;
    struct Traced {
        const int& from;
        const int& to;
        ~Traced() { TraceRead(&RxBuffer[from], to - from); }
    } traced{first, stored};
    while (queued > 0 && stored < static_cast<int>(kRxBufferSize)) {
        std::uint32_t got = 0;
        if (!platform::Read(PortHandle, &RxBuffer[stored], 1, got)) {
            ClosePort();
            return false;
        }
        // A driver that reports queued bytes but yields none would keep this
        // loop going for ever; what was read so far is the reply.
        if (got != 1) break;
        ++stored;
        if (!platform::QueuedInput(PortHandle, queued)) {
            ClosePort();
            return false;
        }
    }
    return true;
}

}  // namespace

int WaitForInput(std::uint32_t untilMs, int stored) {
    if (EarlyReplies()) {
        std::uint32_t got = 0;
        const std::uint32_t now = platform::TickCount();
        if (!platform::ReadWithin(PortHandle, &RxBuffer[stored], static_cast<std::uint32_t>(kRxBufferSize) - stored,
                                  untilMs - now, got)) {
            ClosePort();
            return -1;
        }
        if (got > 0) TraceRead(&RxBuffer[stored], static_cast<int>(got));
        return static_cast<int>(got);
    }
    std::uint32_t queued = 0;
    if (!platform::QueuedInput(PortHandle, queued)) {
        ClosePort();
        return -1;
    }
    platform::Sleep(kWaits.pollIntervalMs);
    if (queued == 0) return 0;
    int end = stored;
    if (!Drain(queued, end)) return -1;
    return end - stored;
}

void PauseBeforeReply(std::uint32_t ms) {
    if (EarlyReplies() || ms == 0) return;
    TracePause(ms);
    platform::Sleep(ms);
}

}  // namespace morvel::link
