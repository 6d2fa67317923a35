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

MorvelStatus CloseWith(LinkState& state, MorvelStatus status) {
    ClosePort(state);
    return status;
}

}  // namespace

bool PortIsOpen(const LinkState& state) { return state.session.handle != platform::kInvalidHandle; }

bool ClosePort(LinkState& state) {
    if (!PortIsOpen(state)) { return true; }
    const bool closed = platform::Close(state.session.handle);
    state.session.handle = platform::kInvalidHandle;
    return closed;
}

MorvelStatus OpenPort(LinkState& state, std::int32_t portNumber) {
    char name[24];
    std::snprintf(name, sizeof name, "COM%d:", static_cast<int>(portNumber));
    TraceFromEnvironment();
    state.session.handle = platform::OpenDevice(name);
    if (!PortIsOpen(state)) {
        const MorvelStatus status = platform::LastError() == platform::kErrorDevNotExist ? MORVEL_STATUS_PORT_VANISHED
                                                                                         : MORVEL_STATUS_PORT_OPEN;
        TraceOpen(name, status);
        return status;
    }
    TraceOpen(name, MORVEL_STATUS_OK);
    if (!platform::SetTimeouts(state.session.handle, kTimeouts)) {
        return CloseWith(state, MORVEL_STATUS_PORT_TIMEOUTS);
    }
    if (!platform::SetQueueSizes(state.session.handle, kInQueueSize, kOutQueueSize)) {
        return CloseWith(state, MORVEL_STATUS_PORT_BUFFERS);
    }
    if (!platform::Purge(state.session.handle, kPurgeAll)) { return CloseWith(state, MORVEL_STATUS_PORT_PURGE); }
    return MORVEL_STATUS_OK;
}

MorvelStatus SetLineSettings(LinkState& state, std::int32_t baud) {
    platform::LineState line{};
    if (!platform::GetLineState(state.session.handle, line)) { return CloseWith(state, MORVEL_STATUS_PORT_STATE); }
    line.baudRate = static_cast<std::uint32_t>(baud);
    line.byteSize = 8;
    line.parity = platform::kNoParity;
    line.stopBits = platform::kOneStopBit;
    line.parityCheck = false;
    line.ctsFlow = false;
    line.dsrFlow = false;
    line.dtrControl = platform::kDtrControlEnable;
    line.dsrSensitivity = false;
    line.outX = false;
    line.inX = false;
    line.nullStrip = false;
    line.rtsControl = platform::kRtsControlDisable;
    if (!platform::SetLineState(state.session.handle, line)) { return CloseWith(state, MORVEL_STATUS_PORT_STATE); }
    return MORVEL_STATUS_OK;
}

bool WriteByte(LinkState& state, std::uint8_t byte) {
    std::uint32_t written = 0;
    if (platform::Write(state.session.handle, &byte, 1, written) && written == 1) {
        TraceWritten(byte);
        return true;
    }
    ClosePort(state);
    return false;
}

bool PurgePort(LinkState& state) {
    TracePurge();
    if (platform::Purge(state.session.handle, kPurgeAll)) { return true; }
    ClosePort(state);
    return false;
}

namespace {

// Reads what is queued into the receive buffer from `stored` on, while bytes keep
// coming. Bytes beyond the buffer stay queued; the purge of the next send
// discards them. False after a port failure (port then closed).
bool Drain(LinkState& state, std::uint32_t queued, int& stored) {
    const int first = stored;
    struct Traced {
        const LinkState& state;
        const int& from;
        const int& to;
        ~Traced() { TraceRead(&state.buffers.rx[from], to - from); }
    } traced{state, first, stored};
    while (queued > 0 && stored < static_cast<int>(kRxBufferSize)) {
        std::uint32_t got = 0;
        if (!platform::Read(state.session.handle, &state.buffers.rx[stored], 1, got)) {
            ClosePort(state);
            return false;
        }
        // A driver that reports queued bytes but yields none would keep this
        // loop going for ever; what was read so far is the reply.
        if (got != 1) { break; }
        ++stored;
        if (!platform::QueuedInput(state.session.handle, queued)) {
            ClosePort(state);
            return false;
        }
    }
    return true;
}

}  // namespace

int WaitForInput(LinkState& state, std::uint32_t untilMs, int stored) {
    if (EarlyReplies(state)) {
        std::uint32_t got = 0;
        const std::uint32_t now = platform::TickCount();
        if (!platform::ReadWithin(state.session.handle, &state.buffers.rx[stored],
                                  static_cast<std::uint32_t>(kRxBufferSize) - stored, untilMs - now, got)) {
            ClosePort(state);
            return -1;
        }
        if (got > 0) { TraceRead(&state.buffers.rx[stored], static_cast<int>(got)); }
        return static_cast<int>(got);
    }
    std::uint32_t queued = 0;
    if (!platform::QueuedInput(state.session.handle, queued)) {
        ClosePort(state);
        return -1;
    }
    platform::Sleep(kWaits.pollIntervalMs);
    if (queued == 0) { return 0; }
    int end = stored;
    if (!Drain(state, queued, end)) { return -1; }
    return end - stored;
}

void PauseBeforeReply(LinkState& state, std::uint32_t ms) {
    if (EarlyReplies(state) || ms == 0) { return; }
    TracePause(ms);
    platform::Sleep(ms);
}

}  // namespace morvel::link
