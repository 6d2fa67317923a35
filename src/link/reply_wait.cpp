#include "link/reply_wait.h"

#include <cstring>

#include "link/module_map.h"
#include "link/serial_port.h"
#include "link/trace.h"

namespace morvel::link {
namespace {

bool Reached(std::uint32_t nowMs, std::uint32_t dueMs) { return static_cast<std::int32_t>(nowMs - dueMs) >= 0; }
std::uint32_t LaterTick(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0 ? a : b; }
std::uint32_t SoonerTick(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0 ? a : b; }

// Whole milliseconds `bytes` take on the serial line (ten bits a byte).
std::uint32_t ArrivalMs(const WaitPlan& plan, int bytes) {
    return static_cast<std::uint32_t>(bytes) * 10u * 1000u / plan.lineRate;
}

void ClearReception(LinkState& state) {
    // The whole buffer, not only its first bytes: the readers find the end of
    // a reply by length bytes and empty slots, so stale bytes of an earlier,
    // longer reply would otherwise be reported again.
    std::memset(state.buffers.rx, 0, sizeof state.buffers.rx);
    state.buffers.rxLength = 0;
}

// What came answers nothing (stale) or is damaged: the wait goes on as if it
// had not come, keeping only the start of a packet reply behind a stale one,
// and looking at that at once. `stored` becomes the bytes kept; returns the
// look at them.
Arrival Restart(LinkState& state, const Expectation& expect, const Arrival& seen, int& stored) {
    const int kept = seen.verdict == Verdict::Nothing ? DropStale(state, expect, stored) : 0;
    if (kept == 0) {
        ClearReception(state);
        stored = 0;
        return Arrival{};
    }
    stored = AlignPacketReply(state, kept);
    const Arrival again = Look(state, expect, stored);
    if (again.verdict == Verdict::Nothing || again.verdict == Verdict::Corrupt) {
        return Restart(state, expect, again, stored);
    }
    return again;
}

// The bytes of the last entry that came: the frame whose end closed the wait.
int LastEntryLength(const LinkState& state, int stored) {
    int last = 0;
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(state, at, stored);
        if (scan.found != FrameScan::Found::Frame) { return last; }
        last = 1 + scan.length;
        at = scan.at + last;
    }
}

// Notes in the session the source of every whole, checked frame among the
// first `stored` bytes of the receive buffer.
void NoteModules(LinkState& state, int stored) {
    Session& session = state.session;
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(state, at, stored);
        if (scan.found != FrameScan::Found::Frame) { return; }
        const std::uint8_t source = state.buffers.rx[scan.at + kSourceOffset];
        NoteModuleHeard(state, source);
        if (!session.moduleHeard) {
            session.moduleHeard = true;
            session.firstModule = source;
        } else if (source != session.firstModule) {
            session.otherModuleHeard = true;
        }
        at = scan.at + 1 + scan.length;
    }
}

// Opens (or moves on) the response window of the request `expect` answers.
void NoteWindow(Session& session, const Expectation& expect, std::uint32_t endMs, std::uint32_t nowMs) {
    int kept = 0;
    for (int i = 0; i < session.openWindowCount; ++i) {
        if (!Reached(nowMs, session.openWindows[i].endMs)) { session.openWindows[kept++] = session.openWindows[i]; }
    }
    session.openWindowCount = kept;
    if (!session.anyWindowOpen || Reached(nowMs, session.lastWindowEndMs)) { session.windowsOverflowed = false; }
    session.lastWindowEndMs = session.anyWindowOpen && !Reached(nowMs, session.lastWindowEndMs)
                                  ? LaterTick(session.lastWindowEndMs, endMs)
                                  : endMs;
    session.anyWindowOpen = true;
    for (int i = 0; i < session.openWindowCount; ++i) {
        OpenWindow& w = session.openWindows[i];
        if (w.service == expect.service && w.pid == expect.pid) {
            w.endMs = LaterTick(w.endMs, endMs);
            return;
        }
    }
    if (session.openWindowCount == kOpenWindows) {
        session.windowsOverflowed = true;
        return;
    }
    session.openWindows[session.openWindowCount++] = {expect.service, expect.pid, endMs};
}

bool RouteBoxReply(const Expectation& expect) {
    return expect.kind == Expectation::Kind::Acknowledgement || expect.kind == Expectation::Kind::IsoInit;
}

// Where the wait stands, from what it last saw: the deadline it waits to
// follows from it.
enum class WaitPhase : std::uint8_t {
    Beginning,  // nothing that answers yet: waiting for an answer to begin
    Arriving,   // a frame or record has begun: waiting for its end
    TimeAsked,  // a module asked for more time: waiting out the time it asked for
    Settling,   // an answer (or damaged frames) came: waiting for further modules' or records
    Quieting,   // more than a packet reply's bytes came: waiting for the line to go quiet
};

WaitPhase PhaseOf(Verdict verdict, bool overrun) {
    if (overrun) { return WaitPhase::Quieting; }
    switch (verdict) {
        case Verdict::Nothing: return WaitPhase::Beginning;
        case Verdict::Partial: return WaitPhase::Arriving;
        case Verdict::Pending: return WaitPhase::TimeAsked;
        case Verdict::Corrupt:
        case Verdict::Answered: return WaitPhase::Settling;
    }
    return WaitPhase::Beginning;
}

// The moments every deadline of a wait counts from: the request (the
// caller's pause and six polls for an answer to begin), the last bytes that
// came, and the end of the time the last response pending asked for.
struct WaitClock {
    std::uint32_t beginBy;
    std::uint32_t lastBytesAt;
    std::uint32_t pendingUntil;
};

// When the wait of this phase ends unless bytes come. `awaitingModule`: a
// module that asked for time, and whose answer is wanted, is still to answer.
std::uint32_t Deadline(WaitPhase phase, const WaitClock& clock, const WaitPlan& plan, bool awaitingModule) {
    // The bound on a multi-module answer counts from when its modules
    // could begin: the request, or the last response pending.
    const std::uint32_t windowBoundBy = LaterTick(clock.beginBy, clock.pendingUntil) + kWaits.windowBoundMs;
    // More than a packet reply's bytes came in one go: once the line is
    // quiet, the whole reply among them is read (one cut short ahead of
    // it, or the start of another behind it, is not joined with it).
    if (phase == WaitPhase::Quieting) {
        return SoonerTick(clock.lastBytesAt + kWaits.quietAfterReplyMs, windowBoundBy);
    }
    std::uint32_t until = clock.beginBy;
    switch (phase) {
        case WaitPhase::Beginning:
        case WaitPhase::Quieting: break;
        case WaitPhase::Arriving:
            until = SoonerTick(clock.lastBytesAt + kWaits.completionPolls * kWaits.pollIntervalMs, windowBoundBy);
            break;
        case WaitPhase::TimeAsked: until = LaterTick(clock.beginBy, clock.pendingUntil); break;
        case WaitPhase::Settling:
            // A packet reply that stopped at a record's end may go on; so
            // may the frames of further modules.
            until = SoonerTick(clock.lastBytesAt + plan.windowMs, windowBoundBy);
            break;
    }
    // Every module's answer is wanted: one that asked for time is waited for.
    return awaitingModule ? LaterTick(until, clock.pendingUntil) : until;
}

// The one wait of both modes. Every deadline counts from the same moments:
// the request (the caller's pause and six polls for an answer to begin), the
// last bytes that came (six polls for a frame or record that began to end;
// the response window for further modules), and each response pending.
Reception Receive(LinkState& state, const Expectation& expect, const WaitPlan& plan, std::uint32_t leadMs) {
    ClearReception(state);
    const std::uint32_t start = platform::TickCount();
    const std::uint32_t lead = EarlyReplies(state) ? leadMs : 0;
    // A packet adapter that collects the modules for the whole bus time
    // after the last one may begin its reply later than the six polls.
    const std::uint32_t beginBy = start + lead +
                                  LaterTick(kWaits.answerPolls * kWaits.pollIntervalMs,
                                            expect.kind == Expectation::Kind::Records ? plan.collectMs : 0);
    std::uint32_t now = start;
    std::uint32_t lastBytesAt = start;
    std::uint32_t pendingUntil = start;
    int pendingSeen = 0;
    bool heard = false;
    bool overrun = false;        // a packet reply's worth of bytes or more came: is the line quiet?
    bool quietChecked = false;   // early: the line stayed quiet behind the reply's bytes
    bool answeredByAll = false;  // every module that will answer has, with all it sends
    int stored = 0;
    // The last look at what came, and the verdict of the wait so far: the
    // look's, or Partial while a packet reply is read whole before it is looked at.
    Arrival seen;
    Verdict verdict = Verdict::Nothing;
    const bool everyModule = expect.kind == Expectation::Kind::Frames && expect.everyFrame;
    // A module that asked for time is waited for: among every module's
    // frames, and in a packet reply, whose other records it would otherwise
    // be missing from.
    const bool waitsForPending = everyModule || expect.kind == Expectation::Kind::Records;
    for (;;) {
        const WaitPhase phase = PhaseOf(verdict, overrun);
        const bool awaitingModule = phase != WaitPhase::Quieting && waitsForPending && pendingSeen > 0 &&
                                    PendingOutstanding(state, expect, stored);
        const std::uint32_t until = Deadline(phase, {beginBy, lastBytesAt, pendingUntil}, plan, awaitingModule);
        int got = 0;
        if (!(overrun && Reached(now, until))) {
            if (Reached(now, until) || stored == static_cast<int>(kRxBufferSize)) { break; }
            got = WaitForInput(state, until, stored);
            if (got < 0) { return {-1, WaitEnd::Silent}; }
            now = platform::TickCount();
        }
        if (got == 0) {
            if (!overrun) { continue; }
            overrun = false;
            quietChecked = true;
            if (stored > kPacketReplyLength) {
                stored = TakeWholeReply(state, expect, stored);
                TraceNote("more than one reply's bytes: the whole reply among them is read");
            }
        } else {
            lastBytesAt = now;
            stored += got;
        }
        if (expect.kind == Expectation::Kind::Records) { stored = AlignPacketReply(state, stored); }
        if (expect.kind == Expectation::Kind::Records && stored > kPacketReplyLength &&
            PendingOutstanding(state, expect, kPacketReplyLength)) {
            // A reply that asked for time, and the next one behind it: read
            // together, once the next one is whole.
            if (stored < 2 * kPacketReplyLength) {
                verdict = Verdict::Partial;
                continue;
            }
            bool askedAgain = false;
            stored = MergePendingReply(state, expect, stored, askedAgain);
            if (askedAgain) {
                pendingSeen = 0;  // each request for time extends the wait
            }
        }
        // Early, a reply's worth of bytes is read as soon as it is in: the
        // line must then stay quiet a moment for it to be the whole reply.
        if (stored < kPacketReplyLength) { quietChecked = false; }
        const bool overReply = stored > kPacketReplyLength && stored < 2 * kPacketReplyLength;
        if (expect.kind == Expectation::Kind::Records &&
            (overReply || (EarlyReplies(state) && stored == kPacketReplyLength && !quietChecked))) {
            verdict = Verdict::Partial;
            overrun = true;
            continue;
        }
        seen = Look(state, expect, stored);
        verdict = seen.verdict;
        NoteModuleAnswers(state, expect, stored);
        if (expect.kind == Expectation::Kind::Frames) { NoteModules(state, stored); }
        const int pending = seen.pending;
        if (pending > pendingSeen) {
            pendingUntil = SoonerTick(now + kWaits.pendingExtensionMs, start + kWaits.pendingBoundMs);
            TraceNote("response pending: waiting up to %u ms more", static_cast<unsigned>(pendingUntil - now));
        }
        pendingSeen = pending;
        if (verdict == Verdict::Nothing || (verdict == Verdict::Corrupt && !everyModule)) {
            heard = true;
            seen = Restart(state, expect, seen, stored);
            verdict = seen.verdict;
            pendingSeen = seen.pending;
        }
        // Early: the rest of a frame or packet reply that has begun comes at
        // the line's pace, and is read in one go once it should be in.
        const bool arriving =
            verdict == Verdict::Partial ||
            (verdict == Verdict::Answered && expect.kind == Expectation::Kind::Records && stored == kFirstRecord);
        if (EarlyReplies(state) && arriving) {
            const std::uint32_t restMs = ArrivalMs(plan, seen.missing);
            if (restMs > 0 && !Reached(now + restMs, lastBytesAt + kWaits.completionPolls * kWaits.pollIntervalMs)) {
                platform::Sleep(restMs);
                // The deadlines count from when the rest should have come.
                now = platform::TickCount();
                lastBytesAt = now;
            }
        }
        const bool hearsModules = expect.hearModules && expect.kind == Expectation::Kind::Frames && EarlyReplies(state);
        // The modules that will answer are known: the wait ends once each
        // has (a list of every module's answers, early only: fixed steps
        // keep their window), and not before.
        if (verdict == Verdict::Answered && expect.responderCount > 0) {
            answeredByAll = seen.respondersDone && !(waitsForPending && seen.pendingOutstanding);
            if (answeredByAll && (!everyModule || EarlyReplies(state))) { break; }
            continue;
        }
        // A module's answers alone are wanted: another's does not end the wait.
        if (verdict == Verdict::Answered && expect.kind == Expectation::Kind::Frames && !everyModule &&
            seen.otherModuleAnswered) {
            continue;
        }
        if (verdict != Verdict::Answered || everyModule || hearsModules) { continue; }
        if (expect.kind == Expectation::Kind::Records && stored < kPacketReplyLength) { continue; }
        if (waitsForPending && seen.pendingOutstanding) { continue; }
        break;
    }
    if ((stored > 0 || heard) && expect.kind != Expectation::Kind::Acknowledgement) {
        state.session.lastAnswerMs = lastBytesAt;
        state.session.answerSeen = true;
        state.session.lastEntryBytes = stored > 0 ? LastEntryLength(state, stored) : 0;
    }
    // Once every module that will answer has, no late frame can follow.
    if ((stored > 0 || heard) && expect.kind == Expectation::Kind::Frames && !answeredByAll) {
        NoteWindow(state.session, expect, lastBytesAt + plan.windowMs, now);
    }
    const bool stillPending = waitsForPending && pendingSeen > 0 && PendingOutstanding(state, expect, stored);
    const bool whole = verdict == Verdict::Answered && !stillPending;
    if (whole || (verdict == Verdict::Partial && RouteBoxReply(expect))) {
        state.buffers.rxLength = stored;
        return {stored, WaitEnd::Answered};
    }
    WaitEnd end = WaitEnd::Silent;
    if (verdict == Verdict::Answered || verdict == Verdict::Corrupt || verdict == Verdict::Partial) {
        // A module's answer came, but not the whole of what was asked; or
        // bytes came of which none answers.
        state.buffers.rxLength = stored;
        const bool began = expect.kind == Expectation::Kind::Frames && seen.firstAnswer != nullptr;
        end = began ? WaitEnd::Incomplete : WaitEnd::Stale;
        // A packet reply whose module asked for time and did not answer within it.
        if (expect.kind == Expectation::Kind::Records && stillPending) { end = WaitEnd::PendingExpired; }
    } else if (verdict == Verdict::Pending) {
        end = WaitEnd::PendingExpired;
    } else if (heard) {
        end = WaitEnd::Stale;
    }
    ClearReception(state);
    return {0, end};
}
}  // namespace

void KeepIsoRequestGap(LinkState& state, const WaitPlan& plan, int requestBytes) {
    if (!EarlyReplies(state) || !state.session.answerSeen || !plan.keepsIsoGap) { return; }
    // P3 as the K-line sees it: the answer left the bus before its entry
    // crossed the serial line, and this request reaches the bus only after
    // its own bytes have crossed it. Both are counted in microseconds and the
    // wait rounded up to whole milliseconds, so the gap on the bus is never
    // shorter than P3 min.
    const std::uint64_t creditUs =
        static_cast<std::uint64_t>(state.session.lastEntryBytes + requestBytes) * 10u * 1000000u / plan.lineRate;
    const std::uint64_t gapUs = std::uint64_t{kWaits.isoRequestGapMs} * 1000u;
    if (creditUs >= gapUs) { return; }
    // The tick count moves in whole milliseconds: the answer may have come
    // up to one before the tick it was read at, and the request leaves up
    // to one after the tick the wait ends at. One millisecond more keeps
    // the gap whatever the tick.
    const std::uint32_t gap = static_cast<std::uint32_t>((gapUs - creditUs + 999u) / 1000u) + 1;
    const std::uint32_t since = platform::TickCount() - state.session.lastAnswerMs;
    if (since >= gap) { return; }
    TracePause(gap - since);
    platform::Sleep(gap - since);
}

void ForgetModules(LinkState& state) {
    Session& session = state.session;
    session.moduleHeard = false;
    session.otherModuleHeard = false;
    session.openWindowCount = 0;
    session.windowsOverflowed = false;
    session.anyWindowOpen = false;
}

void HoldForResponseWindow(LinkState& state, const WaitPlan& plan, std::uint8_t service, std::uint8_t pid,
                           bool hasPid) {
    Session& session = state.session;
    if (!session.anyWindowOpen || !plan.holdsWindow) { return; }
    const std::uint32_t now = platform::TickCount();
    if (!session.otherModuleHeard || Reached(now, session.lastWindowEndMs)) {
        session.openWindowCount = 0;
        session.windowsOverflowed = false;
        session.anyWindowOpen = false;
        return;
    }
    bool wait = plan.everyRequestWaits || session.windowsOverflowed;
    std::uint32_t due = session.lastWindowEndMs;
    if (!wait) {
        for (int i = 0; i < session.openWindowCount; ++i) {
            const OpenWindow& w = session.openWindows[i];
            if (w.service != service || (hasPid && w.pid >= 0 && w.pid != pid) || Reached(now, w.endMs)) { continue; }
            due = wait ? LaterTick(due, w.endMs) : w.endMs;
            wait = true;
        }
    }
    if (!wait) { return; }
    TraceNote("more than one module answers: the last answer's response window closes first");
    TracePause(due - now);
    platform::Sleep(due - now);
}

namespace {

// How long before the vehicle's last bytes reached the PC the K-line carried
// its last message: the frame adapter passes a frame on once it is whole, so
// its entry's time on the serial line; the packet adapter collects until the
// bus has been quiet for P2 max, then sends its whole reply. Fixed steps read
// the bytes up to a poll after they came.
std::uint32_t BusLeadMs(const LinkState& state, const WaitPlan& plan) {
    std::uint32_t lead = plan.collectsReply ? kWaits.p2MaxIsoMs + ArrivalMs(plan, kPacketReplyLength) + 1
                                            : ArrivalMs(plan, state.session.lastEntryBytes) + 1;
    if (!EarlyReplies(state)) { lead += kWaits.pollIntervalMs; }
    return lead;
}

}  // namespace

bool IsoSessionIdle(const LinkState& state, const WaitPlan& plan, std::uint32_t& idleMs) {
    if (!plan.isoSession || !state.session.answerSeen) { return false; }
    idleMs = platform::TickCount() - state.session.lastAnswerMs + BusLeadMs(state, plan);
    return true;
}

bool IsoSessionIdleFor(const LinkState& state, const WaitPlan& plan, std::uint32_t ms) {
    // Counted as the K-line saw it, from its last message.
    return plan.isoSession && state.session.answerSeen &&
           platform::TickCount() - state.session.lastAnswerMs + BusLeadMs(state, plan) > ms;
}

Reception ReceiveReply(LinkState& state, const Expectation& expect, const WaitPlan& plan, std::uint32_t leadMs) {
    const std::uint32_t start = platform::TickCount();
    const Reception got = Receive(state, expect, plan, leadMs);
    if (Tracing()) {
        const int n = got.bytes;
        TraceWaitEnd(platform::TickCount() - start, n < 0 ? "port failure" : n == 0 ? "no answer" : "answer", n);
        TraceFlush();
    }
    return got;
}

}  // namespace morvel::link
