#include "link/answer.h"

#include <cstring>

#include "link/frame_protocol.h"
#include "link/kwp_message.h"
#include "link/trace.h"

namespace morvel::link {

namespace {

// The Route Box answers a command with two bytes.
constexpr int kAcknowledgementLength = 2;
// The ISO 9141-2 initialisation answer: a length byte and that many bytes
// (the sync byte and the key bytes); anything longer is not one.
constexpr int kMaxIsoInitLength = 8;

constexpr std::uint8_t kCannedMarker = 0x0B;

bool AnswersRequest(const Expectation& expect, const std::uint8_t* message, int frameLength) {
    return IsPositive(expect, message, frameLength) || IsRefusal(expect, message) || IsBusy(expect, message);
}

// The services the plug-in sends: a refusal that names one of them other than
// the request's own is a late refusal of an earlier request.
constexpr std::uint8_t kServicesSent[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x14, 0x19};

bool ServiceSent(std::uint8_t service) {
    for (const std::uint8_t s : kServicesSent) {
        if (s == service) { return true; }
    }
    return false;
}

bool NegativeOf(const Expectation& expect, const std::uint8_t* message) {
    if (expect.source >= 0 && message[kSourceOffset] != expect.source) { return false; }
    return message[kServiceOffset] == kNegativeResponse && message[kServiceOffset + 1] == expect.service;
}

// A record, walked as WalkRecords walks them, on the first `count` bytes.
template <typename Visit>
void ForEachMessage(const LinkState& state, const Expectation& expect, int count, Visit&& visit) {
    if (expect.kind == Expectation::Kind::Records) {
        if (count < 1 || state.buffers.rx[0] == kReplyNothing || state.buffers.rx[0] == kReplyBoxError) { return; }
        for (int slot = 0; slot < kMaxRecords; ++slot) {
            const int at = kFirstRecord + slot * kRecordSize;
            if (at + kRecordSize > count || state.buffers.rx[at] == 0) { return; }
            visit(&state.buffers.rx[at], 0);
        }
        return;
    }
    if (expect.kind != Expectation::Kind::Frames) { return; }
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(state, at, count);
        if (scan.found != FrameScan::Found::Frame) { return; }
        visit(&state.buffers.rx[scan.at], scan.length);
        at = scan.at + 1 + scan.length;
    }
}

// ISO 14230-4 answers are as long as their format byte counts; the others
// carry at most seven data bytes.
bool PlausibleLength(const LinkState& state, int length) {
    return length >= kMinFrameLength && length <= (KwpNetwork(state) ? kKwpLongestMessage : kMaxFrameLength);
}

// On ISO 14230-4 a frame with its right sum is a module's answer only where
// its format byte counts the entry's length and it is addressed to the tester.
bool FramesItsEntry(const LinkState& state, const std::uint8_t* frame, int length) {
    return !KwpNetwork(state) || KwpAnswerFills(frame, length);
}

// Whether the bytes [from, to) that the walk passed over could have held a
// module's frame: room for one, and a byte where its length byte could stand.
bool CouldHoldFrame(const LinkState& state, int from, int to) {
    if (to - from < kLostFrameGap) { return false; }
    for (int i = from; i < to; ++i) {
        if (PlausibleLength(state, state.buffers.rx[i])) { return true; }
    }
    return false;
}

// A module's answers alone are wanted (a module chosen): the answers of the
// others still tell the request was answered, and are judged as answers.
Expectation AnyModule(const Expectation& expect) {
    Expectation any = expect;
    if (expect.sourceChosen) { any.source = -1; }
    return any;
}

// The source a frame lost in the bytes [from, to) named: the header byte of
// the first place there a length byte could stand; -1 when none has one.
int LostFrameSource(const LinkState& state, int from, int to) {
    for (int i = from; i + kSourceOffset < to; ++i) {
        if (PlausibleLength(state, state.buffers.rx[i])) { return state.buffers.rx[i + kSourceOffset]; }
    }
    return -1;
}

Verdict JudgeFrames(const LinkState& state, const Expectation& expect, int count) {
    const Expectation anyModule = AnyModule(expect);
    bool positive = false;
    bool final = false;  // a refusal, or a request to ask again
    bool pending = false;
    bool damaged = false;
    bool lost = false;  // bytes passed over that could have held a module's frame
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(state, at, count);
        damaged = damaged || scan.damaged;
        if (scan.found == FrameScan::Found::Partial) {
            lost = lost || CouldHoldFrame(state, at, scan.at);
            // A frame still arriving: wait for it unless the one answer wanted is here.
            if (positive && !expect.everyFrame) { return Verdict::Answered; }
            return expect.everyFrame && lost ? Verdict::Corrupt : Verdict::Partial;
        }
        if (scan.found == FrameScan::Found::End) {
            lost = lost || CouldHoldFrame(state, at, count);
            break;
        }
        lost = lost || CouldHoldFrame(state, at, scan.at);
        const std::uint8_t* entry = &state.buffers.rx[scan.at];
        positive = positive || IsPositive(anyModule, entry, scan.length);
        final = final || IsRefusal(expect, entry) || IsBusy(expect, entry);
        pending = pending || IsPending(expect, entry);
        at = scan.at + 1 + scan.length;
    }
    // When every module's answer is wanted, a lost frame spoils the lot: the
    // list would be short of that module's codes.
    if (lost && expect.everyFrame) { return Verdict::Corrupt; }
    if (positive || final) { return Verdict::Answered; }
    if (pending) { return Verdict::Pending; }
    return damaged ? Verdict::Corrupt : Verdict::Nothing;
}

// A numbered answer waits for the rest of its messages: it is whole only when
// every module's are in. Its numbers tell whether it is, so frames behind
// noise or a damaged frame are still read; an inconsistent one will not
// improve by waiting.
Verdict JudgeNumberedFrames(const LinkState& state, const Expectation& expect, int count) {
    const Expectation anyModule = AnyModule(expect);
    NumberedMessages numbered;
    bool refused = false;
    bool pending = false;
    bool arriving = false;
    // Frames damaged or cut among the messages, by the module their header
    // names: a module whose every message was lost would be missing from
    // an answer that looks whole.
    std::uint8_t lost[kMaxNumberedModules];
    int lostCount = 0;
    bool lostUnknown = false;
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(state, at, count);
        const int gapEnd = scan.found == FrameScan::Found::End ? count : scan.at;
        if (CouldHoldFrame(state, at, gapEnd)) {
            const int source = LostFrameSource(state, at, gapEnd);
            if (source < 0 || lostCount == kMaxNumberedModules) {
                lostUnknown = true;
            } else {
                lost[lostCount++] = static_cast<std::uint8_t>(source);
            }
        }
        if (scan.found == FrameScan::Found::Partial) { arriving = true; }
        if (scan.found != FrameScan::Found::Frame) { break; }
        const std::uint8_t* entry = &state.buffers.rx[scan.at];
        if (IsPositive(anyModule, entry, scan.length)) { numbered.Add(expect, entry); }
        refused = refused || IsRefusal(expect, entry) || IsBusy(expect, entry);
        pending = pending || IsPending(expect, entry);
        at = scan.at + 1 + scan.length;
    }
    switch (numbered.Judge(expect)) {
        case NumberedMessages::State::Whole: {
            // Whole, unless a lost frame was of a module that sent no message that stands.
            bool spoilt = lostUnknown;
            for (int i = 0; i < lostCount; ++i) { spoilt = spoilt || !numbered.HasModule(lost[i]); }
            return spoilt ? Verdict::Corrupt : Verdict::Answered;
        }
        case NumberedMessages::State::Inconsistent: return Verdict::Answered;
        case NumberedMessages::State::Incomplete: return Verdict::Partial;
        case NumberedMessages::State::Empty: break;
    }
    if (arriving) { return Verdict::Partial; }
    if (refused) { return Verdict::Answered; }
    return pending ? Verdict::Pending : Verdict::Nothing;
}

Verdict JudgeRecords(const LinkState& state, const Expectation& expect, int count) {
    if (count < kPacketReplyLength && (count - kFirstRecord) % kRecordSize != 0) { return Verdict::Partial; }
    const std::uint8_t status = state.buffers.rx[0];
    if (status == kReplyNothing || status == kReplyBoxError) { return Verdict::Answered; }
    // A reply whose records all answer an earlier request of the plug-in's is
    // a late reply to it; one with a record that answers no request sent
    // (another service altogether), or without records, is this request's.
    bool anyRecord = false;
    bool answered = false;
    bool pending = false;
    bool late = true;
    for (int slot = 0; slot < kMaxRecords; ++slot) {
        const int at = kFirstRecord + slot * kRecordSize;
        if (at + kRecordSize > count || state.buffers.rx[at] == 0) { break; }
        const std::uint8_t* record = &state.buffers.rx[at];
        anyRecord = true;
        answered = answered || AnswersRequest(expect, record, 0) || IsPositive(AnyModule(expect), record, 0);
        pending = pending || IsPending(expect, record);
        late = late && AnswersEarlierRequest(state.session, record);
    }
    if (!anyRecord || answered) { return Verdict::Answered; }
    if (pending) { return Verdict::Pending; }
    return late ? Verdict::Nothing : Verdict::Answered;
}

}  // namespace

namespace {

bool WholeCheckedAt(const LinkState& state, int at, int count) {
    const int length = state.buffers.rx[at];
    return PlausibleLength(state, length) && at + 1 + length <= count &&
           FrameCheckByte(state.session.networkKind, &state.buffers.rx[at + 1], length - 1) ==
               state.buffers.rx[at + length];
}

}  // namespace

FrameScan ScanFrame(const LinkState& state, int at, int count) {
    FrameScan scan;
    int partialAt = -1;
    while (at < count) {
        const int length = state.buffers.rx[at];
        if (!PlausibleLength(state, length)) {
            ++at;
            continue;
        }
        if (at + 1 + length > count) {
            // A frame still arriving, unless a whole frame found further on
            // shows that this one was noise.
            if (partialAt < 0) { partialAt = at; }
            ++at;
            continue;
        }
        if (FrameCheckByte(state.session.networkKind, &state.buffers.rx[at + 1], length - 1) !=
            state.buffers.rx[at + length]) {
            // A frame of a plausible length whose check byte is wrong is
            // passed over whole: a byte inside it that could be a length
            // byte (a PID, a data byte) is no frame still arriving.
            scan.damaged = true;
            // Unless a whole, checked frame starts inside it: then what looked
            // like a length byte was noise ahead of that frame. A frame cut
            // short and sent again whole (its start inside, carrying the same
            // header byte) is still arriving; any other byte inside that could
            // be a length byte is part of the damaged frame.
            const int end = at + 1 + length;
            int inside = at + 1;
            while (inside < end && !WholeCheckedAt(state, inside, count)) { ++inside; }
            if (inside == end && partialAt < 0) {
                for (int p = at + 1; p < end; ++p) {
                    const bool sameHeader = p + 1 >= count || state.buffers.rx[p + 1] == state.buffers.rx[at + 1];
                    if (PlausibleLength(state, state.buffers.rx[p]) && p + 1 + state.buffers.rx[p] > count &&
                        sameHeader) {
                        partialAt = p;
                        break;
                    }
                }
            }
            at = inside;
            continue;
        }
        if (!FramesItsEntry(state, &state.buffers.rx[at + 1], length)) {
            ++at;  // no answer of this protocol: noise, as a length byte out of range
            continue;
        }
        scan.found = FrameScan::Found::Frame;
        scan.at = at;
        scan.length = length;
        return scan;
    }
    if (partialAt >= 0) {
        scan.found = FrameScan::Found::Partial;
        scan.at = partialAt;
    }
    return scan;
}

int DropStale(LinkState& state, const Expectation& expect, int count) {
    if (expect.kind != Expectation::Kind::Records || count <= kPacketReplyLength) { return 0; }
    const int kept = count - kPacketReplyLength;
    std::memmove(state.buffers.rx, state.buffers.rx + kPacketReplyLength, static_cast<std::size_t>(kept));
    std::memset(state.buffers.rx + kept, 0, static_cast<std::size_t>(kPacketReplyLength));
    return kept;
}

int MergePendingReply(LinkState& state, const Expectation& expect, int count, bool& askedForTime) {
    askedForTime = false;
    if (expect.kind != Expectation::Kind::Records || count < 2 * kPacketReplyLength) { return count; }
    // The records of both replies in order: the first reply's, then the later one's.
    const std::uint8_t* records[2 * kMaxRecords];
    int n = 0;
    for (int reply = 0; reply < 2; ++reply) {
        const std::uint8_t* from = &state.buffers.rx[reply * kPacketReplyLength];
        if (from[0] == kReplyNothing || from[0] == kReplyBoxError) { continue; }
        for (int slot = 0; slot < kMaxRecords && from[kFirstRecord + slot * kRecordSize] != 0; ++slot) {
            records[n] = &from[kFirstRecord + slot * kRecordSize];
            askedForTime = askedForTime || (reply == 1 && IsPending(expect, records[n]));
            ++n;
        }
    }
    // A module's request for time is dropped once the same module answered
    // or asked for time again; the rest is kept, five records at most.
    std::uint8_t merged[kPacketReplyLength] = {state.buffers.rx[0]};
    int kept = 0;
    for (int i = 0; i < n && kept < kMaxRecords; ++i) {
        bool superseded = false;
        for (int j = 0; j < n && IsPending(expect, records[i]); ++j) {
            const bool sameModule = j != i && records[j][kSourceOffset] == records[i][kSourceOffset];
            superseded = superseded || (sameModule && (j > i || !IsPending(expect, records[j])) &&
                                        (IsPending(expect, records[j]) || AnswersRequest(expect, records[j], 0)));
        }
        if (superseded) { continue; }
        std::memcpy(&merged[kFirstRecord + kept * kRecordSize], records[i], kRecordSize);
        ++kept;
    }
    const int rest = count - 2 * kPacketReplyLength;
    std::memmove(state.buffers.rx + kPacketReplyLength, state.buffers.rx + 2 * kPacketReplyLength,
                 static_cast<std::size_t>(rest));
    std::memset(state.buffers.rx + kPacketReplyLength + rest, 0, static_cast<std::size_t>(kPacketReplyLength));
    std::memcpy(state.buffers.rx, merged, sizeof merged);
    return kPacketReplyLength + rest;
}

bool IsPositive(const Expectation& expect, const std::uint8_t* message, int frameLength) {
    if (message[kServiceOffset] != static_cast<std::uint8_t>(expect.service + kPositiveResponse)) { return false; }
    if (expect.source >= 0 && message[kSourceOffset] != expect.source) { return false; }
    if (expect.pid >= 0 && message[kPidOffset] != expect.pid) { return false; }
    if (expect.frame >= 0 && message[kDataOffset] != expect.frame) { return false; }
    if (frameLength == 0) {
        return true;  // a record: 13 message bytes, whatever the answer's length
    }
    if (expect.length != 0 && frameLength != expect.length) { return false; }
    // Header, service, the PID and the frame number if there are, and the
    // check byte around the data.
    const int data = frameLength - 5 - (expect.pid >= 0 ? 1 : 0) - (expect.frame >= 0 ? 1 : 0);
    return data >= expect.minData;
}

namespace {

bool Marked(const std::uint32_t (&bits)[8], std::uint8_t n) { return ((bits[n / 32] >> (n % 32)) & 1u) != 0; }
void Mark(std::uint32_t (&bits)[8], std::uint8_t n) { bits[n / 32] |= 1u << (n % 32); }

}  // namespace

void NoteRequestSent(Session& session, const Expectation& expect) {
    if (expect.kind != Expectation::Kind::Frames && expect.kind != Expectation::Kind::Records) { return; }
    Mark(session.servicesSent, expect.service);
    if (expect.pid < 0) { return; }
    const auto pid = static_cast<std::uint8_t>(expect.pid);
    if (expect.service == kServiceCurrentData) { Mark(session.pidsSent, pid); }
    if (expect.service == kServiceFreezeFrameData) {
        Mark(session.freezePidsSent, pid);
        if (expect.frame >= 0) { Mark(session.framesSent, static_cast<std::uint8_t>(expect.frame)); }
    }
}

bool AnswersEarlierRequest(const Session& session, const std::uint8_t* message) {
    const std::uint8_t service = message[kServiceOffset];
    if (service == kNegativeResponse) { return Marked(session.servicesSent, message[kServiceOffset + 1]); }
    if (service < kPositiveResponse) { return false; }
    const auto asked = static_cast<std::uint8_t>(service - kPositiveResponse);
    if (!Marked(session.servicesSent, asked)) { return false; }
    if (asked == kServiceCurrentData) { return Marked(session.pidsSent, message[kPidOffset]); }
    if (asked == kServiceFreezeFrameData) {
        return Marked(session.freezePidsSent, message[kPidOffset]) && Marked(session.framesSent, message[kDataOffset]);
    }
    return true;
}

bool IsRefusal(const Expectation& expect, const std::uint8_t* message) {
    if (message[kServiceOffset] != kNegativeResponse) { return false; }
    if (NegativeOf(expect, message)) {
        const std::uint8_t reason = message[kServiceOffset + 2];
        return reason != kReasonPending && reason != kReasonBusyRepeat;
    }
    if (expect.source >= 0 && message[kSourceOffset] != expect.source) { return false; }
    return !ServiceSent(message[kServiceOffset + 1]);
}

bool IsPending(const Expectation& expect, const std::uint8_t* message) {
    // With a module chosen the request still went to every module: another
    // module that asks for time holds its frames back as the chosen one
    // would, and the wait is the one it would be without a module chosen.
    return NegativeOf(AnyModule(expect), message) && message[kServiceOffset + 2] == kReasonPending;
}

bool IsBusy(const Expectation& expect, const std::uint8_t* message) {
    return NegativeOf(expect, message) && message[kServiceOffset + 2] == kReasonBusyRepeat;
}

int PendingCount(const LinkState& state, const Expectation& expect, int count) {
    int pending = 0;
    ForEachMessage(state, expect, count,
                   [&](const std::uint8_t* message, int) { pending += IsPending(expect, message); });
    return pending;
}

bool PendingOutstanding(const LinkState& state, const Expectation& expect, int count) {
    // The modules (header byte 3) that asked for time, until each answers.
    constexpr int kMost = 8;
    std::uint8_t waiting[kMost];
    int n = 0;
    ForEachMessage(state, expect, count, [&](const std::uint8_t* message, int length) {
        const std::uint8_t source = message[kSourceOffset];
        int i = 0;
        while (i < n && waiting[i] != source) { ++i; }
        if (IsPending(expect, message)) {
            if (i == n && n < kMost) { waiting[n++] = source; }
            return;
        }
        if (i < n && AnswersRequest(AnyModule(expect), message, length)) { waiting[i] = waiting[--n]; }
    });
    return n > 0;
}

bool OtherModuleAnswered(const LinkState& state, const Expectation& expect, int count) {
    if (!expect.sourceChosen) { return false; }
    const Expectation anyModule = AnyModule(expect);
    bool chosen = false;
    bool other = false;
    ForEachMessage(state, expect, count, [&](const std::uint8_t* message, int length) {
        chosen = chosen || IsPositive(expect, message, length);
        other = other || IsPositive(anyModule, message, length);
    });
    return other && !chosen;
}

bool RespondersDone(const LinkState& state, const Expectation& expect, int count) {
    if (expect.responderCount == 0 || expect.kind != Expectation::Kind::Frames) { return false; }
    const Expectation anyModule = AnyModule(expect);
    if (expect.group > 0) {
        // Numbered messages: each module's, numbered from 1 without a gap, as many as it said.
        NumberedMessages numbered;
        ForEachMessage(state, expect, count, [&](const std::uint8_t* message, int length) {
            if (IsPositive(anyModule, message, length)) { numbered.Add(expect, message); }
        });
        for (int i = 0; i < expect.responderCount; ++i) {
            int m = 0;
            while (m < numbered.Modules() && numbered.Source(m) != expect.responders[i]) { ++m; }
            if (m == numbered.Modules() || numbered.Count(m) < expect.framesEach[i]) { return false; }
        }
        return true;
    }
    int answers[kResponders] = {};
    bool refused[kResponders] = {};
    ForEachMessage(state, expect, count, [&](const std::uint8_t* message, int length) {
        int i = 0;
        while (i < expect.responderCount && expect.responders[i] != message[kSourceOffset]) { ++i; }
        if (i == expect.responderCount) { return; }
        if (IsPositive(anyModule, message, length)) { ++answers[i]; }
        if (IsRefusal(anyModule, message)) { refused[i] = true; }
    });
    for (int i = 0; i < expect.responderCount; ++i) {
        const int frames = expect.framesEach[i] > 0 ? expect.framesEach[i] : 1;
        if (!refused[i] && answers[i] < frames) { return false; }
    }
    return true;
}

bool BusyWithoutAnswer(const LinkState& state, const Expectation& expect, int count) {
    bool busy = false;
    ForEachMessage(state, expect, count,
                   [&](const std::uint8_t* message, int) { busy = busy || IsBusy(expect, message); });
    if (!busy) { return false; }
    // A busy module that answered after all (a later message) leaves nothing missing.
    constexpr int kMost = 8;
    std::uint8_t asked[kMost];
    int n = 0;
    ForEachMessage(state, expect, count, [&](const std::uint8_t* message, int length) {
        const std::uint8_t source = message[kSourceOffset];
        int i = 0;
        while (i < n && asked[i] != source) { ++i; }
        if (IsBusy(expect, message)) {
            if (i == n && n < kMost) { asked[n++] = source; }
        } else if (i < n && IsPositive(expect, message, length)) {
            asked[i] = asked[--n];
        }
    });
    return n > 0;
}

namespace {

// A record slot of a reply starting at `from`: empty (byte 0 zero), or a
// message of a header, a service and at most nine data bytes.
constexpr int kMinRecordMessage = 4;
constexpr int kMaxRecordMessage = kRecordSize - 1;

bool PlausibleReplyAt(const LinkState& state, int from, int count) {
    if (from >= count) { return false; }
    const std::uint8_t status = state.buffers.rx[from];
    if (status == kReplyNothing || status == kReplyBoxError) { return true; }
    // The slots up to the first empty one; what stands behind it is not read.
    for (int slot = 0; slot < kMaxRecords; ++slot) {
        const int at = from + kFirstRecord + slot * kRecordSize;
        if (at >= count) {
            return true;  // not yet in: judged when it is
        }
        const int length = state.buffers.rx[at];
        if (length == 0) { return true; }
        if (length < kMinRecordMessage || length > kMaxRecordMessage) { return false; }
    }
    return true;
}

// Where bytes ahead are dropped: a reply the Route Box sent starts here. A
// ReplyStatus of 0x00 is what a buffer that got nothing reads, never a reply.
bool StartsReply(const LinkState& state, int from, int count) {
    return from < count && state.buffers.rx[from] != kReplyNothing && PlausibleReplyAt(state, from, count);
}

// Whether the whole reply at `from` holds a record that answers this request.
bool RepliesTo(const LinkState& state, const Expectation& expect, int from) {
    const std::uint8_t status = state.buffers.rx[from];
    if (status == kReplyNothing || status == kReplyBoxError) { return false; }
    for (int slot = 0; slot < kMaxRecords; ++slot) {
        const std::uint8_t* record = &state.buffers.rx[from + kFirstRecord + slot * kRecordSize];
        if (record[0] == 0) { return false; }
        if (AnswersRequest(expect, record, 0) || IsPending(expect, record)) { return true; }
    }
    return false;
}

}  // namespace

int TakeWholeReply(LinkState& state, const Expectation& expect, int count) {
    if (expect.kind != Expectation::Kind::Records || count <= kPacketReplyLength || count >= 2 * kPacketReplyLength) {
        return count;
    }
    // The reply that ends with the last byte, unless only the one at the
    // start answers this request (the start of a further reply stands behind it).
    const int tail = count - kPacketReplyLength;
    const bool tailReads = StartsReply(state, tail, count);
    const int from = tailReads && (RepliesTo(state, expect, tail) || !RepliesTo(state, expect, 0)) ? tail : 0;
    std::memmove(state.buffers.rx, state.buffers.rx + from, static_cast<std::size_t>(kPacketReplyLength));
    std::memset(state.buffers.rx + kPacketReplyLength, 0, static_cast<std::size_t>(count - kPacketReplyLength));
    return kPacketReplyLength;
}

int AlignPacketReply(LinkState& state, int count) {
    // What came does not read as a reply from its first byte: when there is
    // more than a whole reply, the one that ends with the last byte is the
    // latest, and is taken when it reads as one (what stands ahead of it is a
    // stray byte or a reply cut short); otherwise the first that reads as one.
    if (PlausibleReplyAt(state, 0, count)) { return count; }
    int from = 0;
    if (count > kPacketReplyLength && StartsReply(state, count - kPacketReplyLength, count)) {
        from = count - kPacketReplyLength;
    }
    while (from < count && !StartsReply(state, from, count)) { ++from; }
    // A start found only in the last byte is judged once more bytes came:
    // alone, a ReplyStatus reads as a reply without records.
    if (from == 0 || from == count - 1) { return count; }
    const int kept = count - from;
    std::memmove(state.buffers.rx, state.buffers.rx + from, static_cast<std::size_t>(kept));
    std::memset(state.buffers.rx + kept, 0, static_cast<std::size_t>(from));
    return kept;
}

Verdict Judge(const LinkState& state, const Expectation& expect, int count) {
    if (count <= 0) { return Verdict::Nothing; }
    switch (expect.kind) {
        case Expectation::Kind::Acknowledgement:
            return count < kAcknowledgementLength ? Verdict::Partial : Verdict::Answered;
        case Expectation::Kind::IsoInit: {
            const int length = state.buffers.rx[0];
            const bool arriving = length > 0 && length <= kMaxIsoInitLength && count < 1 + length;
            return arriving ? Verdict::Partial : Verdict::Answered;
        }
        case Expectation::Kind::Frames:
            return expect.group > 0 ? JudgeNumberedFrames(state, expect, count) : JudgeFrames(state, expect, count);
        case Expectation::Kind::Records: return JudgeRecords(state, expect, count);
    }
    return Verdict::Nothing;
}

namespace {

// Bytes still to come of a frame or packet reply that has begun.
int MissingBytes(const LinkState& state, const Expectation& expect, int count) {
    // The Route Box sends its five record slots whole: what is missing of
    // them is on its way (a box that sends fewer costs at most their time).
    if (expect.kind == Expectation::Kind::Records) {
        return count < kPacketReplyLength ? kPacketReplyLength - count : 0;
    }
    if (expect.kind != Expectation::Kind::Frames) { return 0; }
    const FrameScan scan = ScanFrame(state, 0, count);
    if (scan.found != FrameScan::Found::Partial) { return 0; }
    const int missing = scan.at + 1 + state.buffers.rx[scan.at] - count;
    return missing > 0 ? missing : 0;
}

const std::uint8_t* FirstAnswerAmong(const LinkState& state, const Expectation& expect, int count) {
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(state, at, count);
        if (scan.found != FrameScan::Found::Frame) { return nullptr; }
        if (IsPositive(expect, &state.buffers.rx[scan.at], scan.length)) { return &state.buffers.rx[scan.at]; }
        at = scan.at + 1 + scan.length;
    }
}

}  // namespace

Arrival Look(const LinkState& state, const Expectation& expect, int count) {
    Arrival seen;
    seen.verdict = Judge(state, expect, count);
    DescribeAnswer(state, expect, count);
    const bool records = expect.kind == Expectation::Kind::Records;
    const bool arriving =
        seen.verdict == Verdict::Partial || (seen.verdict == Verdict::Answered && records && count == kFirstRecord);
    if (arriving) { seen.missing = MissingBytes(state, expect, count); }
    seen.pending = PendingCount(state, expect, count);
    // A module still to answer after asking for time asked among these bytes.
    if (seen.pending > 0) { seen.pendingOutstanding = PendingOutstanding(state, expect, count); }
    if (seen.verdict == Verdict::Answered) {
        seen.respondersDone = RespondersDone(state, expect, count);
        seen.otherModuleAnswered = OtherModuleAnswered(state, expect, count);
    }
    if (expect.kind == Expectation::Kind::Frames && seen.verdict != Verdict::Nothing) {
        seen.firstAnswer = FirstAnswerAmong(state, expect, count);
    }
    return seen;
}

void DescribeAnswer(const LinkState& state, const Expectation& expect, int count) {
    if (!Tracing() || count <= 0) { return; }
    const auto what = [&expect](const std::uint8_t* message, int frameLength) {
        if (IsPositive(expect, message, frameLength)) { return "answer"; }
        return IsRefusal(expect, message) ? "refusal" : "stale";
    };
    switch (expect.kind) {
        case Expectation::Kind::Acknowledgement: TraceNote("route box acknowledgement, %d bytes", count); return;
        case Expectation::Kind::IsoInit:
            TraceNote("initialisation answer: length byte %u, %d bytes", static_cast<unsigned>(state.buffers.rx[0]),
                      count);
            return;
        case Expectation::Kind::Frames: {
            int at = 0;
            while (at < count) {
                const int length = state.buffers.rx[at];
                if (!PlausibleLength(state, length)) {
                    TraceNote("no frame at byte %d: length byte %02X", at, static_cast<unsigned>(length));
                    const FrameScan next = ScanFrame(state, at, count);
                    if (next.found == FrameScan::Found::End) { return; }
                    at = next.at;
                    continue;
                }
                if (at + 1 + length > count) {
                    TraceNote("frame at byte %d cut: %d of %d bytes", at, count - at - 1, length);
                    return;
                }
                const std::uint8_t* entry = &state.buffers.rx[at];
                const bool checked = FrameCheckByte(state.session.networkKind, entry + 1, length - 1) == entry[length];
                TraceNote("frame at byte %d: length %d, check byte %s, service %02X, pid %02X: %s", at, length,
                          checked ? "right" : "wrong", static_cast<unsigned>(entry[kServiceOffset]),
                          static_cast<unsigned>(entry[kPidOffset]), checked ? what(entry, length) : "corrupt");
                if (checked) {
                    at += 1 + length;
                    continue;
                }
                int inside = at + 1;
                while (inside < at + 1 + length && !WholeCheckedAt(state, inside, count)) { ++inside; }
                const FrameScan next = ScanFrame(state, inside, count);
                if (next.found == FrameScan::Found::End) { return; }
                at = next.at;
            }
            return;
        }
        case Expectation::Kind::Records: {
            const bool cut = count < kPacketReplyLength && (count - kFirstRecord) % kRecordSize != 0;
            TraceNote("packet reply: status %02X, %d bytes%s", static_cast<unsigned>(state.buffers.rx[0]), count,
                      cut ? ", cut inside a record" : "");
            for (int slot = 0; slot < kMaxRecords; ++slot) {
                const int at = kFirstRecord + slot * kRecordSize;
                if (at + kRecordSize > count || state.buffers.rx[at] == 0) { return; }
                const std::uint8_t* record = &state.buffers.rx[at];
                TraceNote("record %d: service %02X, pid %02X: %s", slot, static_cast<unsigned>(record[kServiceOffset]),
                          static_cast<unsigned>(record[kPidOffset]), what(record, 0));
            }
            return;
        }
    }
}

const std::uint8_t* FirstAnswerFrame(const LinkState& state, const Expectation& expect) {
    const std::uint8_t* found = nullptr;
    WalkFrames(state, [&](const std::uint8_t* entry, int length) {
        if (IsPositive(expect, entry, length)) { found = entry; }
        return found == nullptr;
    });
    return found;
}

bool HasPositiveRecord(const LinkState& state, const Expectation& expect) {
    bool found = false;
    WalkRecords(state, [&](const std::uint8_t* record, int) {
        found = IsPositive(expect, record, 0);
        return !found;
    });
    return found;
}

void WriteCannedFrame(LinkState& state, std::uint8_t service, const std::uint8_t* data, int count) {
    // The canned frame takes the place of the first one; the header bytes
    // and whatever came behind it stay as received.
    (void)WriteCannedFrameAt(state, 0, service, data, count);
}

int WriteCannedFrameAt(LinkState& state, int at, std::uint8_t service, const std::uint8_t* data, int count) {
    std::uint8_t* frame = &state.buffers.rx[at + kHeaderOffset];
    if (at > 0) { std::memcpy(frame, &state.buffers.rx[kHeaderOffset], 3); }
    frame[3] = service;
    if (count > 0) { std::memcpy(frame + 4, data, static_cast<std::size_t>(count)); }
    const int body = 4 + count;
    if (KwpNetwork(state)) {
        // An answer to the tester whose format byte counts its service and data.
        frame[0] = static_cast<std::uint8_t>(kKwpPhysical | (1 + count));
        frame[1] = kKwpTester;
    }
    frame[body] = FrameCheckByte(state.session.networkKind, frame, body);
    state.buffers.rx[at] = static_cast<std::uint8_t>(body + 1);
    const int end = at + body + 2;
    if (state.buffers.rxLength < end) { state.buffers.rxLength = end; }
    return end;
}

// --- Numbered messages --------------------------------------------------------

void NumberedMessages::Add(const Expectation& expect, const std::uint8_t* message) {
    const int number = message[kNumberOffset];
    const int most = expect.groups > 0 ? expect.group * expect.groups : kMaxNumbered;
    if (number < 1 || number > most || number > kMaxNumbered) {
        inconsistent_ = true;
        return;
    }
    const std::uint8_t source = message[kHeaderOffset + 2];
    int m = 0;
    while (m < modules_ && module_[m].source != source) { ++m; }
    if (m == modules_) {
        if (modules_ == kMaxNumberedModules) {
            inconsistent_ = true;
            return;
        }
        // The modules are held in the order of their addresses, whichever
        // answered first: every kind of information lists them alike, so
        // that a module's CVNs stand where its calibration identifiers do.
        m = 0;
        while (m < modules_ && module_[m].source < source) { ++m; }
        for (int later = modules_; later > m; --later) { module_[later] = module_[later - 1]; }
        module_[m].source = source;
        module_[m].present = 0;
        ++modules_;
    }
    Module& module = module_[m];
    const std::uint8_t* bytes = &message[kNumberedDataOffset];
    const std::uint32_t bit = 1u << (number - 1);
    std::uint8_t* held = &module.data[(number - 1) * kNumberedDataBytes];
    if ((module.present & bit) != 0) {
        // The same message again is harmless; other data under its number is not.
        if (std::memcmp(held, bytes, kNumberedDataBytes) != 0) { inconsistent_ = true; }
        return;
    }
    std::memcpy(held, bytes, kNumberedDataBytes);
    module.present |= bit;
}

bool NumberedMessages::HasModule(std::uint8_t source) const {
    for (int m = 0; m < modules_; ++m) {
        if (module_[m].source == source) { return true; }
    }
    return false;
}

int NumberedMessages::Count(int m) const {
    int count = 0;
    while (count < kMaxNumbered && (module_[m].present >> count) & 1u) { ++count; }
    return count;
}

NumberedMessages::State NumberedMessages::Judge(const Expectation& expect) const {
    if (inconsistent_) { return State::Inconsistent; }
    if (modules_ == 0) { return State::Empty; }
    for (int m = 0; m < modules_; ++m) {
        const int count = Count(m);
        const bool gapless = module_[m].present == (std::uint32_t{1} << count) - 1;
        if (!gapless || count % expect.group != 0) { return State::Incomplete; }
    }
    return State::Whole;
}

std::uint8_t* WriteCannedRecord(LinkState& state, std::uint8_t service) {
    // The canned record takes the place of the first one; what came in the
    // other slots stays.
    state.buffers.rx[0] = kCannedMarker;
    std::uint8_t* record = &state.buffers.rx[kFirstRecord];
    record[0] = kCannedMarker;
    record[kServiceOffset] = service;
    if (state.buffers.rxLength < kFirstRecord + kRecordSize) { state.buffers.rxLength = kFirstRecord + kRecordSize; }
    return record;
}

}  // namespace morvel::link
