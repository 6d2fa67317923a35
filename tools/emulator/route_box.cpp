/*
 * Plays the box at the far end of the serial line, with the caller supplying the time in
 * milliseconds. Receive gathers bytes into messages, and Handle passes a complete one to Command,
 * Packet or Frame, which may ask the vehicle for answers. The result goes into a queue ordered by
 * due time, from which Take or TakeReply collects it once due. Faults are switched on by message
 * number and change or suppress the outcome in Handle and the methods below it. Network selection
 * and the K-line session persist between messages.
 */
#include "route_box.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "wire.h"

namespace morvel::emulator {

namespace {

constexpr std::uint8_t kCommandStart = 0x01;
constexpr std::uint8_t kPacketStart = 0x70;  // 'p'

// Route Box command codes.
constexpr std::uint8_t kSelectPwm = 0x01;
constexpr std::uint8_t kSelectVpw = 0x02;
constexpr std::uint8_t kSelectIso = 0x0A;
constexpr std::uint8_t kRate19200 = 0x04;
constexpr std::uint8_t kRate57600 = 0x06;

// Frame adapter exchange kinds (ControlByte high nibble).
constexpr std::uint8_t kKindIso = 0x0;
constexpr std::uint8_t kKindJ1850Single = 0x1;
constexpr std::uint8_t kKindIsoInit = 0x2;
constexpr std::uint8_t kKindJ1850Multi = 0xF;
constexpr std::uint8_t kIsoInitControl = 0x25;
constexpr std::uint8_t kIsoInitAddress = 0x33;

// The ISO 9141-2 5-baud initialisation: sync byte 0x55, key bytes 08 08.
constexpr std::uint8_t kIsoInitAnswer[] = {0x03, 0x55, 0x08, 0x08};

// Packet adapter NetworkCodes and its failure ReplyStatus.
constexpr std::uint8_t kCodePwm = 0x80;
constexpr std::uint8_t kCodeVpw = 0x02;
constexpr std::uint8_t kCodeIsoInit = 0x01;
constexpr std::uint8_t kCodeIso = 0x10;
constexpr std::uint8_t kBoxFailure = 0x80;
constexpr std::size_t kPacketMessageMax = 11;

constexpr std::uint8_t kFloodFiller = 0x55;

// The signed difference keeps the comparison right when the millisecond counter wraps: now 5 and
// due 0xFFFFFFFB differ by 10, so the time is reached. It holds for gaps below 2^31 ms, about 24
// days.
bool Reached(std::uint32_t nowMs, std::uint32_t dueMs) { return static_cast<std::int32_t>(nowMs - dueMs) >= 0; }

std::size_t Index(Fault fault) { return static_cast<std::size_t>(fault); }

}  // namespace

// vehicle_ and adapter_ read the member scenario_, since the parameter has been moved from.
// Members are initialised in declaration order, so scenario_ must be declared before both.
RouteBox::RouteBox(Scenario scenario)
    : scenario_(std::move(scenario)), vehicle_(scenario_), adapter_(scenario_.adapter) {
    for (const FaultSetting& setting : scenario_.faults) SetFault(setting.fault, setting.fromMessage);
}

void RouteBox::SetFault(Fault fault, unsigned fromMessage) {
    // Zero in faultFrom_ means the fault is off, so a request for message 0 is stored as 1, the
    // first message.
    if (Index(fault) < faultFrom_.size()) faultFrom_[Index(fault)] = fromMessage == 0 ? 1 : fromMessage;
}

void RouteBox::ClearFaults() { faultFrom_.fill(0); }

// Messages are numbered from 1. A fault set from message 3 spares the first two and stays active
// from the third on.
bool RouteBox::FaultActive(Fault fault, std::size_t message) const {
    const unsigned from = Index(fault) < faultFrom_.size() ? faultFrom_[Index(fault)] : 0;
    return from != 0 && message >= from;
}

bool RouteBox::Disconnected() const { return disconnected_; }

const std::vector<std::vector<std::uint8_t>>& RouteBox::Messages() const { return messages_; }

// Clears the Disconnect fault too, or the next message would cut the line again. messages_ is
// kept, so the numbering that the other faults depend on carries on.
void RouteBox::Reconnect() {
    disconnected_ = false;
    faultFrom_[Index(Fault::Disconnect)] = 0;
    partial_.clear();
    replies_.clear();
    selected_ = false;
    isoInitialised_ = false;
    lineRateCode_ = kRate19200;
}

// Gives the length of the whole message, first byte included, or 0 for a byte to be skipped. A
// ControlByte of 0x25 has 5 in its low nibble, so the message has 6 bytes.
std::size_t RouteBox::ExpectedLength(std::uint8_t first) const {
    switch (adapter_) {
        case Adapter::Packet: return first == kPacketStart ? kPacketBytes : 0;  // skips to the next 'p'
        case Adapter::Frame: return first == kCommandStart ? 2 : 1 + std::size_t{first & 0x0Fu};
        case Adapter::Auto: break;
    }
    // The first byte is enough to tell the forms apart: read as a ControlByte, 0x01 would announce
    // a frame too short to be accepted, and 0x70 has a high nibble that is no exchange kind.
    if (first == kCommandStart) return 2;
    if (first == kPacketStart) return kPacketBytes;
    return 1 + std::size_t{first & 0x0Fu};
}

void RouteBox::Receive(std::uint8_t byte, std::uint32_t nowMs) {
    if (disconnected_) return;
    vehicle_.Start(nowMs);
    // A long pause abandons the unfinished message, so a lost byte cannot shift the start of the
    // ones that follow. Unsigned subtraction keeps the gap right across a counter wrap.
    if (!partial_.empty() && nowMs - lastByteMs_ > kInterByteTimeoutMs) partial_.clear();
    lastByteMs_ = nowMs;
    if (partial_.empty()) {
        expected_ = ExpectedLength(byte);
        if (expected_ == 0) return;
    }
    partial_.push_back(byte);
    // Tested straight after the push, so a message of one byte, such as 0x10, is complete at once.
    if (partial_.size() < expected_) return;
    messages_.push_back(std::move(partial_));
    // A moved-from vector has no guaranteed content; clear() makes it empty for the next message.
    partial_.clear();
    const std::vector<std::uint8_t> message = messages_.back();
    Handle(message, nowMs);
}

void RouteBox::Handle(const std::vector<std::uint8_t>& m, std::uint32_t nowMs) {
    // The message is already stored, so the size is its number, counted from 1.
    const std::size_t index = messages_.size();
    // Tested first, so it overrides the other faults. Replies already queued are lost as well.
    if (FaultActive(Fault::Disconnect, index)) {
        disconnected_ = true;
        replies_.clear();
        partial_.clear();
        return;
    }
    // Returning before the dispatch means a network selection in this message has no effect.
    // Replies queued earlier still arrive.
    if (FaultActive(Fault::Silence, index)) return;  // a dead line: nothing hears the message either
    const bool negative = FaultActive(Fault::Negative, index);
    const bool initFail = FaultActive(Fault::IsoInitFail, index);
    Answer a;
    if (m[0] == kCommandStart && m.size() == 2) {
        a = Command(m, FaultActive(Fault::WrongAck, index));
    } else if (m[0] == kPacketStart && m.size() == kPacketBytes && adapter_ != Adapter::Frame) {
        a = Packet(m, nowMs, negative, initFail, FaultActive(Fault::BoxError, index));
    } else {
        a = Frame(m, nowMs, negative, initFail);
    }

    const std::uint32_t lineMs = scenario_.timing.commandMs;
    // Replaces the answer, or makes one where the box would have stayed silent. Whatever the
    // message changed, such as the selected network, stays changed.
    if (FaultActive(Fault::Garbage, index)) {
        if (!a.any) a.latencyMs = lineMs;
        a.any = true;
        a.bytes = Garbage(index);
    }
    if (FaultActive(Fault::Flood, index)) {
        if (!a.any) a.latencyMs = lineMs;
        a.any = true;
        // The real answer, or the garbage, stays in front and filler follows it; max() keeps a
        // longer answer from being cut.
        a.bytes.resize(std::max(a.bytes.size(), kFloodBytes), kFloodFiller);
    }
    if (!a.any) return;
    if (FaultActive(Fault::Slow, index)) a.latencyMs += scenario_.timing.slowMs;
    Schedule(std::move(a.bytes), nowMs + a.latencyMs);
}

RouteBox::Answer RouteBox::Command(const std::vector<std::uint8_t>& m, bool wrongAck) {
    const std::uint8_t code = m[1];
    switch (code) {
        case kSelectPwm: selectedNetwork_ = Network::Pwm; break;
        case kSelectVpw: selectedNetwork_ = Network::Vpw; break;
        case kSelectIso: selectedNetwork_ = Network::Iso; break;
        default:
            // Every code from kRate19200 to kRate57600 is accepted, so 0x05 is too.
            if (code < kRate19200 || code > kRate57600) return {};  // unknown commands are ignored
            lineRateCode_ = code;
            break;
    }
    if (code == kSelectPwm || code == kSelectVpw || code == kSelectIso) {
        selected_ = true;
        isoInitialised_ = false;  // a new network selection drops the K-line session
    }
    // The acknowledgement is the code minus 0x10; a confused box echoes the code instead.
    const std::uint8_t ack = wrongAck ? code : static_cast<std::uint8_t>(code - 0x10);
    return Answer{true, {kCommandStart, ack}, scenario_.timing.commandMs};
}

// The session is usable only after the initialisation time has passed, so a request sent too early
// goes unanswered.
bool RouteBox::IsoReady(std::uint32_t nowMs) const { return isoInitialised_ && Reached(nowMs, isoReadyMs_); }

// Whatever is wrong with a frame, the result is an empty Answer, which Handle treats as silence.
// The network must have been selected by an earlier command.
RouteBox::Answer RouteBox::Frame(const std::vector<std::uint8_t>& m, std::uint32_t nowMs, bool negative,
                                 bool initFail) {
    const Timing& timing = scenario_.timing;
    const std::uint8_t control = m[0];
    const std::uint8_t kind = control >> 4;
    const std::size_t n = control & 0x0Fu;  // bytes after the ControlByte; m holds 1 + n
    const bool iso = kind == kKindIso;

    if (kind == kKindIsoInit) {
        // Bytes 1, 4 and 5 are whatever the PC's buffer held; only the address matters.
        if (control != kIsoInitControl || m[2] != 0x0A || m[3] != kIsoInitAddress) return {};
        if (!selected_ || selectedNetwork_ != Network::Iso) return {};
        // Dropped before the vehicle is checked, so a failed attempt also ends an earlier session.
        isoInitialised_ = false;
        if (initFail || vehicle_.network() != Network::Iso) return {};
        isoInitialised_ = true;
        isoReadyMs_ = nowMs + timing.isoInitFrameMs;
        return Answer{true, {std::begin(kIsoInitAnswer), std::end(kIsoInitAnswer)}, timing.isoInitFrameMs};
    }
    if (kind != kKindIso && kind != kKindJ1850Single && kind != kKindJ1850Multi) return {};
    if (n < 5 || m.size() != 1 + n) return {};  // header, service, check byte at the least

    const std::uint8_t* body = m.data() + 1;
    // The last of the n bytes is the check byte. For control 0x16, n is 6: five body bytes, then
    // the check in m[6].
    const std::size_t bodyLength = n - 1;
    const std::uint8_t check = iso ? IsoChecksum(body, bodyLength) : J1850Check(body, bodyLength);
    if (check != m[n]) return {};  // a corrupted frame never reaches the bus
    // The exchange kind separates ISO from J1850 but not PWM from VPW; the comparison with the
    // vehicle's network below settles that.
    if (!selected_ || (selectedNetwork_ == Network::Iso) != iso) return {};
    if (iso && !IsoReady(nowMs)) return {};
    if (vehicle_.network() != selectedNetwork_) return {};

    const std::vector<BusMessage> answers = vehicle_.Answer(body, bodyLength, nowMs, negative);
    if (answers.empty()) return {};
    Answer a{true, {}, iso ? timing.isoMs : timing.j1850Ms};
    for (const BusMessage& frame : answers) {
        // The length byte counts the check byte but not itself: a 7-byte message goes out as 8,
        // the 7 bytes and the check, 9 bytes in all.
        a.bytes.push_back(static_cast<std::uint8_t>(frame.size() + 1));
        a.bytes.insert(a.bytes.end(), frame.begin(), frame.end());
        a.bytes.push_back(iso ? IsoChecksum(frame.data(), frame.size()) : J1850Check(frame.data(), frame.size()));
    }
    return a;
}

// A malformed packet, or a vehicle that does not answer, gives silence; a well-formed packet the
// box cannot carry out gets the failure reply. The network comes from the packet's own code, so no
// earlier selection is needed.
RouteBox::Answer RouteBox::Packet(const std::vector<std::uint8_t>& m, std::uint32_t nowMs, bool negative, bool initFail,
                                  bool boxError) {
    const Timing& timing = scenario_.timing;
    const std::uint8_t code = m[1];
    const std::size_t n = m[2];
    if (n > kPacketMessageMax) return {};  // cannot be a packet: its checksum would be inside it
    if (PacketChecksum(code, m.data() + 3, n) != m[kPacketBytes - 1]) return {};

    Answer failure{true, std::vector<std::uint8_t>(kPacketReplyBytes, 0), timing.packetCollectMs};
    // In a good reply this byte holds the number of records, which the slot limit keeps well below
    // 0x80.
    failure.bytes[0] = kBoxFailure;
    if (boxError) return failure;

    Network network = Network::Vpw;
    bool initialise = false;
    switch (code) {
        case kCodePwm: network = Network::Pwm; break;
        case kCodeVpw: network = Network::Vpw; break;
        case kCodeIsoInit:
            network = Network::Iso;
            initialise = true;
            break;
        case kCodeIso: network = Network::Iso; break;
        default: return failure;  // a network the box does not know
    }
    if (n < 4) return failure;  // no service to send

    std::uint32_t latency = (network == Network::Iso ? timing.isoMs : timing.j1850Ms) + timing.packetCollectMs;
    // Initialisation and request share one packet, so IsoReady is not asked here; the
    // initialisation time is added to the latency instead. Later kCodeIso packets rely on the
    // session opened here.
    if (initialise) {
        isoInitialised_ = false;
        if (initFail || vehicle_.network() != Network::Iso) return {};
        isoInitialised_ = true;
        isoReadyMs_ = nowMs + timing.isoInitPacketMs;
        latency += timing.isoInitPacketMs;
    } else if (network == Network::Iso && !IsoReady(nowMs)) {
        return {};
    }
    if (vehicle_.network() != network) return {};

    const std::vector<BusMessage> answers = vehicle_.Answer(m.data() + 3, n, nowMs, negative);
    if (answers.empty()) return {};
    Answer a{true, std::vector<std::uint8_t>(kPacketReplyBytes, 0), latency};
    // Answers beyond the last slot are dropped, and unused slots stay zero.
    const std::size_t records = std::min(answers.size(), kRecordSlots);  // the box has five slots
    a.bytes[0] = static_cast<std::uint8_t>(records);
    for (std::size_t i = 0; i < records; ++i) {
        // Slots have a fixed size and follow the count byte: slot 0 starts at offset 1, slot 1 at
        // 1 + kRecordBytes. The first byte of a slot is its length.
        std::uint8_t* record = a.bytes.data() + 1 + i * kRecordBytes;
        const std::size_t length = std::min(answers[i].size(), kRecordBytes - 1);
        record[0] = static_cast<std::uint8_t>(length);
        std::copy_n(answers[i].begin(), length, record + 1);
    }
    return a;
}

// The bytes depend on nothing but the message number, so a run can be repeated exactly.
std::vector<std::uint8_t> RouteBox::Garbage(std::size_t message) const {
    // Bytes that could pass for an acknowledgement, a positive answer, a negative answer or a
    // mode 03 frame length are flipped, so garbage never reads as protocol.
    static constexpr std::uint8_t kProtocolBytes[] = {0x0B, 0x41, 0x43, 0x44, 0x47, 0x54, 0x59,
                                                      0x7F, 0xF1, 0xF2, 0xF4, 0xF5, 0xF6, 0xFA};
    std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(message * 2654435761u);
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // The remainder is 0 to 23, giving 9 to 32 bytes.
    std::vector<std::uint8_t> bytes(9 + next() % 24);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(next() >> 24);
        // One flip is enough, as no listed value turns into another: 0x41 becomes 0xC1 and 0xF1
        // becomes 0x71.
        if (std::find(std::begin(kProtocolBytes), std::end(kProtocolBytes), b) != std::end(kProtocolBytes)) b ^= 0x80;
    }
    return bytes;
}

// Keeps replies_ sorted by due time, which the readers below depend on. The search runs from the
// back and stops at an equal time, so replies due together keep their order. With 100 and 300
// queued, 200 goes between them.
void RouteBox::Schedule(std::vector<std::uint8_t> bytes, std::uint32_t dueMs) {
    if (dueMs == UINT32_MAX) dueMs = 0;  // UINT32_MAX means "nothing scheduled"
    auto at = replies_.end();
    while (at != replies_.begin() && !Reached(dueMs, std::prev(at)->dueMs)) --at;
    replies_.insert(at, Reply{dueMs, std::move(bytes), 0});
}

std::size_t RouteBox::Available(std::uint32_t nowMs) const {
    std::size_t count = 0;
    for (const Reply& r : replies_) {
        // The queue is sorted, so nothing after the first reply that is not yet due can be due.
        if (!Reached(nowMs, r.dueMs)) break;
        count += r.bytes.size() - r.taken;
    }
    return count;
}

// Reads across reply boundaries like a byte stream. With replies of 2 and 12 bytes due and max 10,
// it takes 2 and then 8, and leaves `taken` at 8 for the next call.
std::size_t RouteBox::Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) {
    std::size_t count = 0;
    while (count < max && !replies_.empty() && Reached(nowMs, replies_.front().dueMs)) {
        Reply& r = replies_.front();
        const std::size_t n = std::min(max - count, r.bytes.size() - r.taken);
        std::copy_n(r.bytes.begin() + static_cast<std::ptrdiff_t>(r.taken), n, out + count);
        count += n;
        r.taken += n;
        if (r.taken == r.bytes.size()) replies_.pop_front();
    }
    return count;
}

// Hands over one reply at a time, less any bytes Take has already removed. `out` is left untouched
// when nothing is due.
bool RouteBox::TakeReply(std::uint32_t nowMs, std::vector<std::uint8_t>& out) {
    if (replies_.empty() || !Reached(nowMs, replies_.front().dueMs)) return false;
    Reply& r = replies_.front();
    out.assign(r.bytes.begin() + static_cast<std::ptrdiff_t>(r.taken), r.bytes.end());
    replies_.pop_front();
    return true;
}

void RouteBox::Purge(std::uint32_t nowMs) {
    // Only what already reached the PC's queue is thrown away; answers still on their way arrive.
    while (!replies_.empty() && Reached(nowMs, replies_.front().dueMs)) replies_.pop_front();
}

// The time may already be past if a due reply has not been collected.
std::uint32_t RouteBox::NextEventMs() const { return replies_.empty() ? UINT32_MAX : replies_.front().dueMs; }

}  // namespace morvel::emulator
