// What an answer to the request in flight is. Every reader of the receive buffer asks
// here: a frame counts only when every byte its length byte announces has come
// and its check byte is right, a ResponseRecord only when its 14 bytes have
// come, and either one only when it answers this request: the service, and for
// mode 01 the PID. Anything else on the line (a late answer to an earlier
// request, a frame cut short or corrupted, bytes that are no frame at all) is
// stale and is passed over as if it had not come.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/packet_protocol.h"

namespace morvel::link {

// A frame entry (its length byte first) and a ResponseRecord (its slot flag
// first) both carry the network message from their byte 1 on.
inline constexpr int kHeaderOffset = 1;
inline constexpr int kSourceOffset = 3;  // the header's last byte: who sent the message
inline constexpr int kServiceOffset = 4;
inline constexpr int kPidOffset = 5;
inline constexpr int kDataOffset = 6;

// A positive answer carries the request's service plus 0x40; a refusal 0x7F,
// the service asked for, and a reason.
inline constexpr std::uint8_t kPositiveResponse = 0x40;
inline constexpr std::uint8_t kNegativeResponse = 0x7F;
inline constexpr std::uint8_t kServiceCurrentData = 0x01;
inline constexpr std::uint8_t kPositiveCurrentData = kServiceCurrentData + kPositiveResponse;
// Mode 02: the PID and, in the byte after it, the number of the freeze frame.
inline constexpr std::uint8_t kServiceFreezeFrameData = 0x02;

// Network frames as the frame adapter passes them on: three header bytes, the
// service, at most seven data bytes and the check byte.
inline constexpr int kMinFrameLength = 5;
inline constexpr int kMaxFrameLength = 12;
// A packet reply: the ReplyStatus byte and five record slots.
inline constexpr int kPacketReplyLength = kFirstRecord + kMaxRecords * kRecordSize;
static_assert(kPacketReplyLength == kPacketReplySize);

inline constexpr int kResponders = 8;

// What the exchange in flight waits for.
struct Expectation {
    enum class Kind : std::uint8_t {
        Acknowledgement,  // a Route Box command: two bytes
        IsoInit,          // the ISO 9141-2 initialisation: one entry, no check byte
        Frames,           // network frames behind their length bytes
        Records,          // a packet reply
    };
    Kind kind = Kind::Frames;
    std::uint8_t service = 0;  // the service of the request
    std::int16_t pid = -1;     // mode 01: the PID the answer must carry; -1: any
    std::uint8_t length = 0;   // frames: the one length a positive answer has; 0: any
    std::uint8_t minData = 0;  // frames: data bytes a positive answer carries at least, after the PID if any
    bool everyFrame = false;   // frames: the answer of every module is wanted, not only the first
    std::int16_t frame = -1;   // mode 02: the freeze frame the answer must name, in the byte after the PID; -1: none
    std::uint8_t group = 0;    // numbered messages (below): how many make one item; 0: not a numbered answer
    std::uint8_t groups = 0;   // numbered messages: the most items one module sends; 0: any number
    std::int16_t source = -1;  // a physically addressed request: the module whose answer it must be
                               // (header byte 3, the source); -1: any
    bool hearModules = false;  // frames, early: the wait goes on for the response window after the
                               // first answer, so that every module that answers is heard (the login)
    // Frames: the modules that will answer (their PID lists, or their counts
    // of stored codes, say so: link/module_map.h) and the positive frames each
    // sends (0: one answer). A reading waits until each has answered (or
    // refused), rather than ending at the first answer; a list of every
    // module's answers ends, early, once each has sent all it will. None:
    // not known, the wait ends as the rest of the expectation says.
    // `source` is the module the host chose (MODULE): the request went to
    // every module, and the others' answers tell that the vehicle answered.
    bool sourceChosen = false;
    std::uint8_t responderCount = 0;
    std::uint8_t responders[kResponders] = {};
    std::uint8_t framesEach[kResponders] = {};
};

enum class Verdict : std::uint8_t {
    Nothing,   // nothing that answers this request: nothing at all, or only stale answers
    Corrupt,   // a frame with a wrong check byte, or bytes that are no frame, and no answer before it
               // (or, when every module's answer is wanted, any of them: the answer is not whole)
    Partial,   // a frame or record is still arriving
    Pending,   // a module asked for more time (response pending) and nothing final came yet
    Answered,  // at least one whole, checked answer to this request
};

// The verdict on the first `count` bytes of the receive buffer.
Verdict Judge(const LinkState& state, const Expectation& expect, int count);

// What one look over the first `count` bytes of the receive buffer finds: the verdict
// and what the wait needs besides to know whether it is over. The look writes
// to the trace what the bytes hold (DescribeAnswer); the rest is read off the
// same bytes.
struct Arrival {
    Verdict verdict = Verdict::Nothing;
    // A frame or packet reply still arriving (Partial, or a packet reply of
    // its status byte alone): the bytes still to come of it.
    int missing = 0;
    // The messages that ask for more time, and whether a module that did is
    // still to answer.
    int pending = 0;
    bool pendingOutstanding = false;
    // Answered: every module the expectation names has answered, with every
    // frame it will send (RespondersDone); the chosen module's answers alone
    // are wanted and another module's stands but none of its (OtherModuleAnswered).
    bool respondersDone = false;
    bool otherModuleAnswered = false;
    // Frames: the first whole, checked positive answer among them, or null.
    const std::uint8_t* firstAnswer = nullptr;
};
Arrival Look(const LinkState& state, const Expectation& expect, int count);

// After a verdict of Nothing: drops the stale answer at the start of the receive buffer
// and keeps what came behind it (the start of the next packet reply), moved
// to the front. Returns the bytes kept.
int DropStale(LinkState& state, const Expectation& expect, int count);

// Packet replies: the first reply had a module ask for more time, and the
// later reply behind it (all 71 bytes of it) came. Merges both into one reply
// at the start of the receive buffer: the first reply's records, then the later one's,
// each request for time dropped once its module answered or asked again; what
// came behind the later reply is kept behind the merged one. Returns the
// bytes kept; `askedForTime` tells whether the later reply asks for time.
int MergePendingReply(LinkState& state, const Expectation& expect, int count, bool& askedForTime);

// Whether one whole message (entry or record, from its byte 0) is a positive
// answer, or a refusal, of the request. A message "7F <service> <reason>"
// refuses this request unless it names another service the plug-in sends (it
// is then another request's late refusal) or asks for time or a repeat
// (below).
bool IsPositive(const Expectation& expect, const std::uint8_t* message, int frameLength);
// Notes that the request of `expect` went out. A message (entry or record,
// from its byte 0) answers an earlier request when its service is the
// positive answer or the refusal of a service sent since the load, and for
// modes 01 and 02 of a PID (and freeze frame) sent.
void NoteRequestSent(Session& session, const Expectation& expect);
bool AnswersEarlierRequest(const Session& session, const std::uint8_t* message);
bool IsRefusal(const Expectation& expect, const std::uint8_t* message);
// "7F <service> 78": the module needs more time and will answer later.
bool IsPending(const Expectation& expect, const std::uint8_t* message);
// "7F <service> 21": the module is busy and wants the request again.
bool IsBusy(const Expectation& expect, const std::uint8_t* message);
inline constexpr std::uint8_t kReasonBusyRepeat = 0x21;
inline constexpr std::uint8_t kReasonPending = 0x78;

// One step of the walk over the frame entries in the receive buffer.
struct FrameScan {
    enum class Found : std::uint8_t { Frame, Partial, End };
    Found found = Found::End;
    int at = 0;            // Frame: the entry (its length byte); Partial: where the frame still arriving starts
    int length = 0;        // Frame: its length byte
    bool damaged = false;  // a frame with a wrong check byte was passed over
};

// The next whole frame entry with a right check byte at or after `at` in the
// first `count` bytes. Bytes that are no frame are passed over byte by byte
// and a frame with a wrong check byte whole, so that an answer behind noise is
// still found.
FrameScan ScanFrame(const LinkState& state, int at, int count);

// Where every module's answer is wanted, the gaps the walk passed over are
// judged: a gap that could have held a frame (room for one, and a byte that
// could be its length byte: a damaged frame) means the answer is not whole;
// any other is noise on the line.
inline constexpr int kLostFrameGap = 1 + kMinFrameLength;

// Calls `visit(entry, length)` for every whole frame entry with a right check
// byte, in order, until it returns false. `entry` points at the length byte,
// `length` is its value.
template <typename Visit>
void WalkFrames(const LinkState& state, Visit&& visit) {
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(state, at, state.buffers.rxLength);
        if (scan.found != FrameScan::Found::Frame) { return; }
        if (!visit(&state.buffers.rx[scan.at], scan.length)) { return; }
        at = scan.at + 1 + scan.length;
    }
}

// Writes to the trace what the first `count` bytes of the receive buffer hold: each
// frame or record, its check byte, service and PID, and whether it answers.
void DescribeAnswer(const LinkState& state, const Expectation& expect, int count);

// Whether every module the expectation names has answered (or refused)
// among the first `count` bytes of the receive buffer, with every frame it will send;
// false when it names none. Any module's answer counts, the chosen one's or not.
bool RespondersDone(const LinkState& state, const Expectation& expect, int count);

// The chosen module's answers alone are wanted (`sourceChosen`), and among
// the first `count` bytes of the receive buffer another module's answer stands but
// none of that module's.
bool OtherModuleAnswered(const LinkState& state, const Expectation& expect, int count);

// The first whole, checked positive answer among the frames, or null.
const std::uint8_t* FirstAnswerFrame(const LinkState& state, const Expectation& expect);
// Among the first `count` bytes of the receive buffer (frames or a packet reply): how
// many messages ask for more time, whether a module that did is still to
// answer, and whether a module asked for the request again without answering.
int PendingCount(const LinkState& state, const Expectation& expect, int count);
bool PendingOutstanding(const LinkState& state, const Expectation& expect, int count);
bool BusyWithoutAnswer(const LinkState& state, const Expectation& expect, int count);
// Packet replies: more than one reply's bytes and fewer than two came, and
// the line went quiet. Keeps the whole reply among them at the start of
// the receive buffer: the one that ends with the last byte (what stood ahead of it was
// cut short, or stray), unless only the first one answers this request (the
// start of a further reply stood behind it). Returns the bytes kept.
int TakeWholeReply(LinkState& state, const Expectation& expect, int count);
// Packet replies: when what came does not start with a plausible reply (a
// stray byte ahead of it, a reply cut short with the next behind it), drops
// bytes from the front until it does or none are left. Returns the bytes kept.
int AlignPacketReply(LinkState& state, int count);

// The one walk every reader of ResponseRecords uses: records at offsets 1, 15,
// 29, 43 and 57 while their byte 0 is non-zero and all their bytes came, none
// at all when the ReplyStatus says nothing came. `visit(record, slot)` gets a
// pointer to the record's byte 0 (14 readable bytes) and returns false to stop
// the walk.
template <typename Visit>
void WalkRecords(const LinkState& state, Visit&& visit) {
    if (!ReplyCame(state)) { return; }
    for (int slot = 0; slot < kMaxRecords; ++slot) {
        const int at = kFirstRecord + slot * kRecordSize;
        if (at + kRecordSize > state.buffers.rxLength) { return; }
        const std::uint8_t* record = &state.buffers.rx[at];
        if (record[0] == 0) { return; }
        if (!visit(record, slot)) { return; }
    }
}

// Whether a whole record is a positive answer of the request.
bool HasPositiveRecord(const LinkState& state, const Expectation& expect);

// --- Numbered messages --------------------------------------------------------
//
// On J1850 and ISO 9141-2 a mode 09 answer too long for one frame comes as
// numbered messages, "49 <pid> <n> d1 d2 d3 d4": every module that answers
// numbers its own from 1, and `group` of them make one item (a VIN is five,
// a calibration identifier four). Such an answer is whole when every module's
// messages run from 1 to a whole number of items without a gap; it is
// inconsistent when a number is 0 or beyond what the module may send, or comes
// twice with other data. Messages may come in any order.
inline constexpr int kNumberOffset = kDataOffset;
inline constexpr int kNumberedDataOffset = kDataOffset + 1;
inline constexpr int kNumberedDataBytes = 4;
// More than the 23 frames the receive buffer can hold, and than the modules of one
// network that answer an OBD request.
inline constexpr int kMaxNumbered = 24;
inline constexpr int kMaxNumberedModules = 8;

class NumberedMessages {
public:
    enum class State : std::uint8_t { Empty, Incomplete, Whole, Inconsistent };

    // Adds one positive answer (entry or record, from its byte 0) of `expect`.
    void Add(const Expectation& expect, const std::uint8_t* message);
    State Judge(const Expectation& expect) const;

    // The modules that answered, in the order of their addresses.
    int Modules() const { return modules_; }
    bool HasModule(std::uint8_t source) const;
    std::uint8_t Source(int m) const { return module_[m].source; }
    // The messages of module m: numbered 1 to Count(m), all present once whole.
    int Count(int m) const;
    // The four data bytes of message `number` (from 1) of module m; the
    // messages of a module are held one after another.
    const std::uint8_t* Data(int m, int number) const { return &module_[m].data[(number - 1) * kNumberedDataBytes]; }

private:
    struct Module {
        std::uint8_t source;    // the answering module's address, header byte 3
        std::uint32_t present;  // bit n - 1 for message n
        std::uint8_t data[kMaxNumbered * kNumberedDataBytes];
    };
    Module module_[kMaxNumberedModules];
    int modules_ = 0;
    bool inconsistent_ = false;
};

// Canned answers, written over the first frame or record of what came; the
// readers then read them as they read a real answer.
// A whole frame entry of the network in use: the header as received,
// `service`, then `count` data bytes, and its check byte.
void WriteCannedFrame(LinkState& state, std::uint8_t service, const std::uint8_t* data, int count);
// A canned frame entry at offset `at` of the receive buffer, with the header of the
// first entry; returns the offset behind it. Several make a canned
// multi-frame answer.
int WriteCannedFrameAt(LinkState& state, int at, std::uint8_t service, const std::uint8_t* data, int count);
// A packet reply with one record of `service`; returns the record for its
// data bytes.
std::uint8_t* WriteCannedRecord(LinkState& state, std::uint8_t service);

}  // namespace morvel::link
