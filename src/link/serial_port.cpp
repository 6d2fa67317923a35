#include "link/serial_port.h"

#include <cstdio>
#include <cstring>

#include "link/answer.h"
#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/trace.h"
#include "link/waits.h"

namespace morvel::link {

namespace {

constexpr Session& Heard = State.session;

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

// The response window after a module's frame (link/waits.h): the packet
// adapter collects the modules for the window itself and replies once; only
// the rest of a short reply is waited for.
// The packet adapter keeps the ISO 9141-2 times itself: its reply leaves only
// after the bus has been quiet for longer than P3. The frame adapter passes
// each frame on as soon as it is whole, so the plug-in keeps P3 itself.
bool IsoFrameNetworkInUse() { return !UsesPackets() && NetworkKind == kNetworkIsoFrame; }

std::uint32_t ResponseWindowMs() {
    if (UsesPackets()) return kWaits.quietGapPacketMs;
    if (NetworkKind == kNetworkIsoFrame)
        return kWaits.p2MaxIsoMs + kWaits.frameBusIsoMs + kWaits.frameSerialMs + kWaits.windowMarginMs;
    const std::uint32_t bus = NetworkKind == kNetworkPwm ? kWaits.frameBusPwmMs : kWaits.frameBusVpwMs;
    return kWaits.p2MaxJ1850Ms + bus + kWaits.frameSerialMs + kWaits.windowMarginMs;
}

bool Reached(std::uint32_t nowMs, std::uint32_t dueMs) { return static_cast<std::int32_t>(nowMs - dueMs) >= 0; }
std::uint32_t Later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0 ? a : b; }
std::uint32_t Sooner(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0 ? a : b; }

// Whole milliseconds `bytes` take on the serial line (ten bits a byte).
std::uint32_t ArrivalMs(int bytes) {
    const std::uint32_t rate = UsesPackets() || PortBaud <= 0 ? 19200u : static_cast<std::uint32_t>(PortBaud);
    return static_cast<std::uint32_t>(bytes) * 10u * 1000u / rate;
}

// Bytes still to come of a frame or packet reply that has begun.
int MissingBytes(const Expectation& expect, int stored) {
    // The Route Box sends its five record slots whole: what is missing of
    // them is on its way (a box that sends fewer costs at most their time).
    if (expect.kind == Expectation::Kind::Records) return stored < kPacketReplyLength ? kPacketReplyLength - stored : 0;
    if (expect.kind != Expectation::Kind::Frames) return 0;
    const FrameScan scan = ScanFrame(0, stored, true);
    if (scan.found != FrameScan::Found::Partial) return 0;
    const int missing = scan.at + 1 + RxBuffer[scan.at] - stored;
    return missing > 0 ? missing : 0;
}

void ClearReception() {
    // The whole buffer, not only its first bytes: the readers find the end of
    // a reply by length bytes and empty slots, so stale bytes of an earlier,
    // longer reply would otherwise be reported again.
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    RxLength = 0;
}

// A whole packet reply that answers nothing of this request (its records are
// other services' or other modules'): if no better one comes in the same
// wait, it is the reply that came.
constexpr std::uint8_t (&StaleReply)[kPacketReplySize] = State.buffers.staleReply;
constexpr bool& StaleReplyKept = State.buffers.staleReplyKept;

// What came answers nothing (stale) or is damaged: the wait goes on as if it
// had not come, keeping only the start of a packet reply behind a stale one,
// and judging that at once. Returns the bytes kept.
int Restart(const Expectation& expect, Verdict& verdict, int stored) {
    if (verdict == Verdict::Nothing && expect.kind == Expectation::Kind::Records && stored >= kPacketReplyLength) {
        std::memcpy(StaleReply, RxBuffer, sizeof StaleReply);
        StaleReplyKept = true;
    }
    int kept = verdict == Verdict::Nothing ? DropStale(expect, stored) : 0;
    if (kept == 0) {
        ClearReception();
        verdict = Verdict::Nothing;
        return 0;
    }
    kept = AlignPacketReply(kept);
    verdict = Judge(expect, kept);
    DescribeAnswer(expect, kept);
    if (verdict == Verdict::Nothing || verdict == Verdict::Corrupt) return Restart(expect, verdict, kept);
    return kept;
}

// One wait for input until `untilMs`: early, woken by the port as soon as a
// byte comes; in fixed steps, one poll of the driver and a 50 ms sleep, then
// whatever is queued. Returns the bytes added at `stored`, -1 after a port
// failure (port then closed).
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

// The bytes of the last entry that came: the frame whose end closed the wait.
int LastEntryLength(int stored) {
    int last = 0;
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(at, stored, true);
        if (scan.found != FrameScan::Found::Frame) return last;
        last = 1 + scan.length;
        at = scan.at + last;
    }
}

// Notes the source of every whole, checked frame among the first `stored`
// bytes of RxBuffer.
void NoteModules(int stored) {
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(at, stored, true);
        if (scan.found != FrameScan::Found::Frame) return;
        const std::uint8_t source = RxBuffer[scan.at + kSourceOffset];
        if (!Heard.moduleHeard) {
            Heard.moduleHeard = true;
            Heard.firstModule = source;
        } else if (source != Heard.firstModule) {
            Heard.otherModuleHeard = true;
        }
        at = scan.at + 1 + scan.length;
    }
}

bool RouteBoxReply(const Expectation& expect) {
    return expect.kind == Expectation::Kind::Acknowledgement || expect.kind == Expectation::Kind::IsoInit;
}

// The one wait of both modes. Every deadline counts from the same moments:
// the request (the caller's pause and six polls for an answer to begin), the
// last bytes that came (six polls for a frame or record that began to end;
// the response window for further modules), and each response pending.
int Receive(const Expectation& expect, std::uint32_t leadMs) {
    ClearReception();
    StaleReplyKept = false;
    LastWaitEnd = WaitEnd::Silent;
    const std::uint32_t start = platform::TickCount();
    const std::uint32_t beginBy = start + (EarlyReplies() ? leadMs : 0) + kWaits.answerPolls * kWaits.pollIntervalMs;
    std::uint32_t now = start;
    std::uint32_t lastBytesAt = start;
    std::uint32_t pendingUntil = start;
    int pendingSeen = 0;
    bool heard = false;
    bool overrun = false;       // a packet reply's worth of bytes or more came: is the line quiet?
    bool quietChecked = false;  // early: the line stayed quiet behind the reply's bytes
    int stored = 0;
    Verdict verdict = Verdict::Nothing;
    const bool everyModule = expect.kind == Expectation::Kind::Frames && expect.everyFrame;
    // A module that asked for time is waited for: among every module's
    // frames, and in a packet reply, whose other records it would otherwise
    // be missing from.
    const bool waitsForPending = everyModule || expect.kind == Expectation::Kind::Records;
    for (;;) {
        // The bound on a multi-module answer counts from when its modules
        // could begin: the request, or the last response pending.
        const std::uint32_t windowBoundBy = Later(beginBy, pendingUntil) + kWaits.windowBoundMs;
        std::uint32_t until = beginBy;
        switch (verdict) {
            case Verdict::Nothing: break;
            case Verdict::Partial:
                until = Sooner(lastBytesAt + kWaits.completionPolls * kWaits.pollIntervalMs, windowBoundBy);
                break;
            case Verdict::Pending: until = Later(beginBy, pendingUntil); break;
            case Verdict::Corrupt:
            case Verdict::Answered:
                // A packet reply that stopped at a record's end may go on; so
                // may the frames of further modules.
                until = Sooner(lastBytesAt + ResponseWindowMs(), windowBoundBy);
                break;
        }
        // Every module's answer is wanted: one that asked for time is waited for.
        if (waitsForPending && pendingSeen > 0 && PendingOutstanding(expect, stored))
            until = Later(until, pendingUntil);
        // More than a packet reply's bytes came in one go: once the line is
        // quiet, the whole reply among them is read (one cut short ahead of
        // it, or the start of another behind it, is not joined with it).
        if (overrun) until = Sooner(lastBytesAt + kWaits.quietAfterReplyMs, windowBoundBy);
        int got = 0;
        if (!(overrun && Reached(now, until))) {
            if (Reached(now, until) || stored == static_cast<int>(kRxBufferSize)) break;
            got = WaitForInput(until, stored);
            if (got < 0) return -1;
            now = platform::TickCount();
        }
        if (got == 0) {
            if (!overrun) continue;
            overrun = false;
            quietChecked = true;
            if (stored > kPacketReplyLength) {
                stored = TakeWholeReply(expect, stored);
                TraceNote("more than one reply's bytes: the whole reply among them is read");
            }
        } else {
            lastBytesAt = now;
            stored += got;
        }
        if (expect.kind == Expectation::Kind::Records) stored = AlignPacketReply(stored);
        if (expect.kind == Expectation::Kind::Records && stored > kPacketReplyLength &&
            PendingOutstanding(expect, kPacketReplyLength)) {
            // A reply that asked for time, and the next one behind it: read
            // together, once the next one is whole.
            if (stored < 2 * kPacketReplyLength) {
                verdict = Verdict::Partial;
                continue;
            }
            bool askedAgain = false;
            stored = MergePendingReply(expect, stored, askedAgain);
            if (askedAgain) pendingSeen = 0;  // each request for time extends the wait
        }
        // Early, a reply's worth of bytes is read as soon as it is in: the
        // line must then stay quiet a moment for it to be the whole reply.
        if (stored < kPacketReplyLength) quietChecked = false;
        const bool overReply = stored > kPacketReplyLength && stored < 2 * kPacketReplyLength;
        if (expect.kind == Expectation::Kind::Records &&
            (overReply || (EarlyReplies() && stored == kPacketReplyLength && !quietChecked))) {
            verdict = Verdict::Partial;
            overrun = true;
            continue;
        }
        verdict = Judge(expect, stored);
        DescribeAnswer(expect, stored);
        if (expect.kind == Expectation::Kind::Frames) NoteModules(stored);
        const int pending = PendingCount(expect, stored);
        if (pending > pendingSeen) {
            pendingUntil = Sooner(now + kWaits.pendingExtensionMs, start + kWaits.pendingBoundMs);
            TraceNote("response pending: waiting up to %u ms more", static_cast<unsigned>(pendingUntil - now));
        }
        pendingSeen = pending;
        if (verdict == Verdict::Nothing || (verdict == Verdict::Corrupt && !everyModule)) {
            heard = true;
            pendingSeen = 0;
            stored = Restart(expect, verdict, stored);
            if (stored > 0) pendingSeen = PendingCount(expect, stored);
        }
        // Early: the rest of a frame or packet reply that has begun comes at
        // the line's pace, and is read in one go once it should be in.
        const bool arriving =
            verdict == Verdict::Partial ||
            (verdict == Verdict::Answered && expect.kind == Expectation::Kind::Records && stored == kFirstRecord);
        if (EarlyReplies() && arriving) {
            const std::uint32_t restMs = ArrivalMs(MissingBytes(expect, stored));
            if (restMs > 0 && !Reached(now + restMs, lastBytesAt + kWaits.completionPolls * kWaits.pollIntervalMs)) {
                platform::Sleep(restMs);
                // The deadlines count from when the rest should have come.
                now = platform::TickCount();
                lastBytesAt = now;
            }
        }
        const bool hearsModules = expect.hearModules && expect.kind == Expectation::Kind::Frames && EarlyReplies();
        if (verdict != Verdict::Answered || everyModule || hearsModules) continue;
        if (expect.kind == Expectation::Kind::Records && stored < kPacketReplyLength) continue;
        if (waitsForPending && PendingOutstanding(expect, stored)) continue;
        break;
    }
    if ((stored > 0 || heard) && expect.kind != Expectation::Kind::Acknowledgement) {
        LastAnswerMs = lastBytesAt;
        AnswerSeen = true;
        LastEntryBytes = stored > 0 ? LastEntryLength(stored) : 0;
    }
    if ((stored > 0 || heard) && expect.kind == Expectation::Kind::Frames) {
        Heard.windowOpen = true;
        Heard.windowEndMs = lastBytesAt + ResponseWindowMs();
    }
    const bool stillPending = waitsForPending && pendingSeen > 0 && PendingOutstanding(expect, stored);
    const bool whole = verdict == Verdict::Answered && !stillPending;
    if (whole || (verdict == Verdict::Partial && RouteBoxReply(expect))) {
        LastWaitEnd = WaitEnd::Answered;
        RxLength = stored;
        return stored;
    }
    if (verdict == Verdict::Answered || verdict == Verdict::Corrupt || verdict == Verdict::Partial) {
        // A module's answer came, but not the whole of what was asked; or
        // bytes came of which none answers.
        RxLength = stored;
        const bool began = expect.kind == Expectation::Kind::Frames && FirstAnswerFrame(expect) != nullptr;
        LastWaitEnd = began ? WaitEnd::Incomplete : WaitEnd::Stale;
        // A packet reply whose module asked for time and did not answer within it.
        if (expect.kind == Expectation::Kind::Records && stillPending) LastWaitEnd = WaitEnd::PendingExpired;
    } else if (verdict == Verdict::Pending) {
        LastWaitEnd = WaitEnd::PendingExpired;
    } else if (heard) {
        LastWaitEnd = WaitEnd::Stale;
    }
    ClearReception();
    if (StaleReplyKept) {
        // The only reply that came is taken as it is: its records answer nothing of this request.
        std::memcpy(RxBuffer, StaleReply, sizeof StaleReply);
        RxLength = kPacketReplyLength;
        LastWaitEnd = WaitEnd::Answered;
        return kPacketReplyLength;
    }
    return 0;
}
}  // namespace

void PauseBeforeReply(std::uint32_t ms) {
    if (EarlyReplies() || ms == 0) return;
    TracePause(ms);
    platform::Sleep(ms);
}

void KeepIsoRequestGap(int requestBytes) {
    if (!EarlyReplies() || !AnswerSeen || !IsoFrameNetworkInUse()) return;
    // P3 as the K-line sees it: the answer left the bus before its entry
    // crossed the serial line, and this request reaches the bus only after
    // its own bytes have crossed it. Both are counted in microseconds and the
    // wait rounded up to whole milliseconds, so the gap on the bus is never
    // shorter than P3 min.
    const std::uint32_t rate = PortBaud > 0 ? static_cast<std::uint32_t>(PortBaud) : 19200u;
    const std::uint64_t creditUs = static_cast<std::uint64_t>(LastEntryBytes + requestBytes) * 10u * 1000000u / rate;
    const std::uint64_t gapUs = std::uint64_t{kWaits.isoRequestGapMs} * 1000u;
    if (creditUs >= gapUs) return;
    const std::uint32_t gap = static_cast<std::uint32_t>((gapUs - creditUs + 999u) / 1000u);
    const std::uint32_t since = platform::TickCount() - LastAnswerMs;
    if (since >= gap) return;
    TracePause(gap - since);
    platform::Sleep(gap - since);
}

void ForgetModules() {
    Heard.moduleHeard = false;
    Heard.otherModuleHeard = false;
    Heard.windowOpen = false;
}

void HoldForResponseWindow() {
    if (!Heard.windowOpen || UsesPackets()) return;
    Heard.windowOpen = false;
    if (!Heard.otherModuleHeard) return;
    const std::uint32_t now = platform::TickCount();
    if (Reached(now, Heard.windowEndMs)) return;
    TraceNote("more than one module answers: the last answer's response window closes first");
    TracePause(Heard.windowEndMs - now);
    platform::Sleep(Heard.windowEndMs - now);
}

namespace {

// How long before the vehicle's last bytes reached the PC the K-line carried
// its last message: the frame adapter passes a frame on once it is whole, so
// its entry's time on the serial line; the packet adapter collects until the
// bus has been quiet for P2 max, then sends its whole reply. Fixed steps read
// the bytes up to a poll after they came.
std::uint32_t BusLeadMs() {
    std::uint32_t lead =
        UsesPackets() ? kWaits.p2MaxIsoMs + ArrivalMs(kPacketReplyLength) + 1 : ArrivalMs(LastEntryBytes) + 1;
    if (!EarlyReplies()) lead += kWaits.pollIntervalMs;
    return lead;
}

}  // namespace

bool IsoSessionIdleFor(std::uint32_t ms) {
    const bool session = IsoFrameNetworkInUse() ||
                         (UsesPackets() && NetworkKind == kNetworkIsoPacket && NetworkCode == kCodeIsoInitialised);
    // Counted as the K-line saw it, from its last message.
    return session && AnswerSeen && platform::TickCount() - LastAnswerMs + BusLeadMs() > ms;
}

int ReceiveReply(const Expectation& expect, std::uint32_t leadMs) {
    const std::uint32_t start = platform::TickCount();
    const int n = Receive(expect, leadMs);
    if (Tracing()) {
        TraceWaitEnd(platform::TickCount() - start, n < 0 ? "port failure" : n == 0 ? "no answer" : "answer", n);
        TraceFlush();
    }
    return n;
}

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
    const int n = ReceiveReply(Expectation{Expectation::Kind::Acknowledgement}, kWaits.routeBoxCommandPauseMs);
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
