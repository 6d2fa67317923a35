#include "route_box.h"

#include <algorithm>
#include <iterator>
#include <limits>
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

// Frame adapter exchange kinds (ControlByte high nibble).
constexpr std::uint8_t kKindIso = 0x0;
constexpr std::uint8_t kKindJ1850Single = 0x1;
constexpr std::uint8_t kKindIsoInit = 0x2;
constexpr std::uint8_t kKindJ1850Multi = 0xF;
constexpr std::uint8_t kIsoInitControl = 0x25;
constexpr std::uint8_t kIsoInitAddress = 0x33;

// The ISO 9141-2 5-baud initialisation's answer: a length, the sync byte 0x55, the key bytes.
constexpr std::uint8_t kIsoInitLength = 0x03;
constexpr std::uint8_t kIsoSync = 0x55;
// GM services, whose answers come from the GM modules.
constexpr std::uint8_t kPhysicalHeader = 0x6C;
constexpr std::uint8_t kGmReadByStatus = 0x19;
constexpr std::uint8_t kGmClear = 0x14;

// Packet adapter NetworkCodes and its failure ReplyStatus.
constexpr std::uint8_t kCodePwm = 0x80;
constexpr std::uint8_t kCodeVpw = 0x02;
constexpr std::uint8_t kCodeIsoInit = 0x01;
constexpr std::uint8_t kCodeIso = 0x10;
constexpr std::uint8_t kBoxFailure = 0x80;
constexpr std::size_t kPacketMessageMax = 11;

// ISO 14230-4 on the K-line: the format byte carries the addressing in its top bits (0xC0
// functional, 0x80 physical) and the count of service and data bytes in the others; functional
// requests go to 0x33. The ECUs of such a car read them as the ISO 9141-2 requests of the vehicle
// model (68 6A <tester>, physical 6C <ecu> <tester>) and frame their answers back.
constexpr std::uint8_t kKwpAddressing = 0xC0;
constexpr std::uint8_t kKwpFunctional = 0xC0;
constexpr std::uint8_t kKwpPhysical = 0x80;
constexpr std::uint8_t kKwpLength = 0x3F;
constexpr std::uint8_t kKwpFunctionalTarget = 0x33;
constexpr std::uint8_t kIsoFunctionalHeader[2] = {0x68, 0x6A};

// Whether the car's ECUs take `request` (header, service, data; no check byte), and if so, puts
// it in the form the vehicle model reads. An ISO 9141-2 header never has bit 7 of its first byte
// set; an ISO 14230-4 one always has.
bool CarTakes(bool kwp, BusMessage& request) {
    if (request.size() < 4) { return false; }
    const bool kwpForm = (request[0] & kKwpPhysical) != 0;
    if (!kwp) { return !kwpForm; }
    if (!kwpForm || (request[0] & kKwpLength) != request.size() - 3) { return false; }
    const std::uint8_t addressing = request[0] & kKwpAddressing;
    if (addressing == kKwpFunctional) {
        if (request[1] != kKwpFunctionalTarget) { return false; }
        request[0] = kIsoFunctionalHeader[0];
        request[1] = kIsoFunctionalHeader[1];
        return true;
    }
    request[0] = kPhysicalHeader;  // the ECU's address stays in byte 1
    return true;
}

// An ECU's answer in ISO 14230-4 form: the format byte, the tester, the ECU.
void KwpAnswer(std::uint8_t tester, BusMessage& answer) {
    answer[0] = static_cast<std::uint8_t>(kKwpPhysical | ((answer.size() - 3) & kKwpLength));
    answer[1] = tester;
}

constexpr std::uint8_t kFloodFiller = 0x55;

constexpr std::uint64_t kUsPerMs = 1000;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// Millisecond ticks map onto microseconds with 2^32 ms to spare, so a tick a little before the
// first one seen still has a place.
constexpr std::uint64_t kTickHeadroomMs = std::uint64_t{1} << 32;

std::uint64_t Ms(std::uint32_t ms) { return std::uint64_t{ms} * kUsPerMs; }

std::uint32_t TickOf(std::uint64_t us) { return static_cast<std::uint32_t>(us / kUsPerMs); }

std::size_t Index(Fault fault) { return static_cast<std::size_t>(fault); }

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

}  // namespace

RouteBox::RouteBox(Scenario scenario)
    : scenario_(std::move(scenario)), vehicle_(scenario_), adapter_(scenario_.adapter), jitter_(scenario_.seed) {
    ClearFaults();
    for (const FaultSetting& setting : scenario_.faults) { SetFault(setting); }
}

void RouteBox::SetFault(Fault fault, unsigned fromMessage) { SetFault(FaultSetting{fault, fromMessage, 0, 0}); }

void RouteBox::SetFault(const FaultSetting& setting) {
    if (Index(setting.fault) >= faults_.size()) { return; }
    FaultSetting& s = faults_[Index(setting.fault)];
    s = setting;
    if (s.fromMessage == 0) { s.fromMessage = 1; }
}

void RouteBox::ClearFaults() {
    for (FaultSetting& s : faults_) { s.fromMessage = 0; }
}

const FaultSetting& RouteBox::Setting(Fault fault) const { return faults_[Index(fault)]; }

bool RouteBox::FaultActive(Fault fault, std::size_t message) const {
    if (Index(fault) >= faults_.size()) { return false; }
    const unsigned from = Setting(fault).fromMessage;
    if (from == 0) { return false; }
    return fault == Fault::Burst ? message == from : message >= from;  // a burst happens once
}

bool RouteBox::Disconnected() const { return disconnected_; }

const std::vector<std::vector<std::uint8_t>>& RouteBox::Messages() const { return messages_; }

std::uint32_t RouteBox::LineRate() const { return adapter_ == Adapter::Packet ? kLineRate19200 : lineRate_; }

void RouteBox::Reconnect() {
    disconnected_ = false;
    faults_[Index(Fault::Disconnect)].fromMessage = 0;
    partial_.clear();
    waiting_.clear();
    arrivals_.clear();
    selected_ = false;
    isoInitialised_ = false;
    lineRate_ = kLineRate19200;
}

std::uint64_t RouteBox::ToUs(std::uint32_t nowMs) {
    if (!tickKnown_) {
        tickKnown_ = true;
        lastTickUs_ = (std::uint64_t{nowMs} + kTickHeadroomMs) * kUsPerMs;
    } else {
        const auto delta = static_cast<std::int32_t>(nowMs - lastTick_);
        lastTickUs_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(lastTickUs_) +
                                                 std::int64_t{delta} * static_cast<std::int64_t>(kUsPerMs));
    }
    lastTick_ = nowMs;
    return lastTickUs_;
}

void RouteBox::Receive(std::uint8_t byte, std::uint32_t nowMs) { ReceiveUs(byte, ToUs(nowMs)); }
std::size_t RouteBox::Available(std::uint32_t nowMs) { return AvailableUs(ToUs(nowMs)); }
std::size_t RouteBox::Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) {
    return TakeUs(out, max, ToUs(nowMs));
}
void RouteBox::Purge(std::uint32_t nowMs) { PurgeUs(ToUs(nowMs)); }

std::uint32_t RouteBox::NextEventMs() {
    const std::uint64_t next = NextEventUs();
    if (next == kNever) { return UINT32_MAX; }
    const std::uint32_t tick = TickOf(next + kUsPerMs - 1);  // the first tick at which it is there
    return tick == UINT32_MAX ? 0 : tick;                    // UINT32_MAX means "nothing on its way"
}

std::size_t RouteBox::ExpectedLength(std::uint8_t first) const {
    switch (adapter_) {
        case Adapter::Packet: return first == kPacketStart ? kPacketBytes : 0;  // skips to the next 'p'
        case Adapter::Frame: return first == kCommandStart ? 2 : 1 + std::size_t{first & 0x0Fu};
        case Adapter::Auto: break;
    }
    if (first == kCommandStart) { return 2; }
    if (first == kPacketStart) { return kPacketBytes; }
    return 1 + std::size_t{first & 0x0Fu};
}

void RouteBox::ReceiveUs(std::uint8_t byte, std::uint64_t nowUs) {
    if (disconnected_) { return; }
    // The byte reaches the box once the ones before it and its own 10 bits have crossed the line.
    if (nowUs >= fromPcFreeUs_) {
        fromPcStartUs_ = nowUs;
        fromPcBytes_ = 0;
    }
    const std::uint64_t arrived = fromPcStartUs_ + SerialUs(scenario_.timing, ++fromPcBytes_, LineRate());
    fromPcFreeUs_ = arrived;
    vehicle_.Start(TickOf(arrived));
    if (!partial_.empty() && arrived - lastByteUs_ > Ms(kInterByteTimeoutMs)) { partial_.clear(); }
    lastByteUs_ = arrived;
    if (partial_.empty()) {
        expected_ = ExpectedLength(byte);
        if (expected_ == 0) { return; }
    }
    partial_.push_back(byte);
    if (partial_.size() < expected_) { return; }
    messages_.push_back(std::move(partial_));
    partial_.clear();
    const std::vector<std::uint8_t> message = messages_.back();
    Handle(message, arrived);
}

void RouteBox::Handle(const std::vector<std::uint8_t>& m, std::uint64_t atUs) {
    const Timing& timing = scenario_.timing;
    const std::size_t index = messages_.size();
    if (FaultActive(Fault::Disconnect, index)) {
        disconnected_ = true;
        waiting_.clear();
        arrivals_.clear();
        partial_.clear();
        return;
    }
    if (FaultActive(Fault::Silence, index)) {
        return;  // a dead line: nothing hears the message either
    }

    Answer a;
    bool request = false;  // a request for the vehicle, which the stale fault answers with the last answer
    if (m[0] == kCommandStart && m.size() == 2) {
        a = Command(m, atUs, FaultActive(Fault::WrongAck, index));
    } else if (m[0] == kPacketStart && m.size() == kPacketBytes && adapter_ != Adapter::Frame) {
        a = Packet(m, atUs, index);
        request = true;
    } else {
        a = Frame(m, atUs, index);
        request = (m[0] >> 4) != kKindIsoInit;
    }

    std::vector<Piece> ahead;  // what the line brings before the answer
    if (FaultActive(Fault::Burst, index)) { ahead.push_back(Piece{atUs, Noise(index, Setting(Fault::Burst).value)}); }
    if (request && FaultActive(Fault::Stale, index) && !lastAnswer_.empty()) {
        ahead.push_back(Piece{atUs, lastAnswer_});
    }
    if (a.kind == Kind::Entries || a.kind == Kind::PacketReply) {
        lastAnswer_.clear();
        for (const Piece& p : a.pieces) { lastAnswer_.insert(lastAnswer_.end(), p.bytes.begin(), p.bytes.end()); }
        if (FaultActive(Fault::Corrupt, index)) { Corrupt(a, Setting(Fault::Corrupt).value); }
        if (FaultActive(Fault::Torn, index)) { Tear(a, Setting(Fault::Torn).value, Ms(Setting(Fault::Torn).gapMs)); }
        if (FaultActive(Fault::Noise, index)) {
            // Noise on the line ahead of each entry or reply: between the modules' frames too.
            std::vector<Piece> noisy;
            for (Piece& p : a.pieces) {
                noisy.push_back(Piece{p.readyUs, Noise(index + noisy.size(), Setting(Fault::Noise).value)});
                noisy.push_back(std::move(p));
            }
            a.pieces = std::move(noisy);
        }
    }
    if (FaultActive(Fault::Cut, index)) { Cut(a, Setting(Fault::Cut).value); }

    const std::uint64_t boxAnswerUs = atUs + Ms(timing.commandMs);
    if (FaultActive(Fault::Garbage, index)) {
        const std::uint64_t ready = a.pieces.empty() ? boxAnswerUs : a.pieces.front().readyUs;
        a.pieces.assign(1, Piece{ready, Noise(index, 0)});
    }
    if (FaultActive(Fault::Flood, index)) {
        std::size_t total = 0;
        for (const Piece& p : a.pieces) { total += p.bytes.size(); }
        const std::uint64_t ready = a.pieces.empty() ? boxAnswerUs : a.pieces.back().readyUs;
        if (total < kFloodBytes) {
            a.pieces.push_back(Piece{ready, std::vector<std::uint8_t>(kFloodBytes - total, kFloodFiller)});
        }
    }
    if (FaultActive(Fault::Slow, index)) {
        for (Piece& p : a.pieces) { p.readyUs += Ms(timing.slowMs); }
    }
    for (Piece& p : ahead) { Schedule(std::move(p), index); }
    for (Piece& p : a.pieces) { Schedule(std::move(p), index); }
    // A new line rate holds once the acknowledgement, sent at the old one, is out.
    if (a.newRate != 0) { lineRate_ = a.newRate; }
}

RouteBox::Answer RouteBox::Command(const std::vector<std::uint8_t>& m, std::uint64_t atUs, bool wrongAck) {
    const std::uint8_t code = m[1];
    std::uint32_t rate = 0;
    switch (code) {
        case kSelectPwm: selectedNetwork_ = Network::Pwm; break;
        case kSelectVpw: selectedNetwork_ = Network::Vpw; break;
        case kSelectIso: selectedNetwork_ = Network::Iso; break;
        default:
            rate = LineRateOfCommand(code);
            if (rate == 0) {
                return {};  // unknown commands are ignored
            }
            break;
    }
    if (rate == 0) {
        selected_ = true;
        isoInitialised_ = false;  // a new network selection drops the K-line session
    }
    // The acknowledgement is the code minus 0x10; a confused box echoes the code instead.
    const std::uint8_t ack = wrongAck ? code : static_cast<std::uint8_t>(code - 0x10);
    Answer a{Kind::BoxAnswer, {Piece{atUs + Ms(scenario_.timing.commandMs), {kCommandStart, ack}}}, rate};
    return a;
}

bool RouteBox::IsoReady(std::uint64_t us) const { return isoInitialised_ && us >= isoReadyUs_; }

std::uint64_t RouteBox::DrawResponseUs(Network network, std::uint8_t node, bool gm) {
    MsRange own;  // the fast timing keeps its fixed delays
    if (gm && scenario_.timing.paced) {
        for (const GmModule& module : vehicle_.modules()) {
            if (module.address == node) { own = module.responseMs; }
        }
    } else if (scenario_.timing.paced) {
        for (const Ecu& ecu : vehicle_.ecus()) {
            if (ecu.address == node) { own = ecu.responseMs; }
        }
    }
    MsRange range = ResponseRange(scenario_.timing, network, own);
    if (range.max < range.min) { std::swap(range.min, range.max); }
    const std::uint64_t span = Ms(range.max) - Ms(range.min);
    return Ms(range.min) + (span == 0 ? 0 : SplitMix(jitter_) % (span + 1));
}

bool RouteBox::AskVehicle(Network network, const std::uint8_t* body, std::size_t length, std::uint64_t startUs,
                          std::size_t index, std::vector<BusMessage>& answers, std::vector<BusFrame>& frames,
                          std::uint64_t& requestEndUs) {
    const Timing& timing = scenario_.timing;
    const bool kLine = network == Network::Iso;
    const auto withCheck = [kLine](const std::uint8_t* bytes, std::size_t n) {
        BusBytes frame(bytes, bytes + n);
        frame.push_back(kLine ? IsoChecksum(bytes, n) : J1850Check(bytes, n));
        return frame;
    };
    const std::uint64_t start = std::max(startUs, busFreeUs_);
    requestEndUs = start + BusFrameUs(timing, network, withCheck(body, length), true);
    busFreeUs_ = requestEndUs;
    // ISO 9141-2 P3: the ECUs do not hear a request that starts too soon after the last answer.
    if (kLine && timing.paced && answeredYet_ && start < lastAnswerEndUs_ + Ms(timing.isoP3Ms)) { return false; }
    // A message in the other K-line protocol's form is not for this car: it answers nothing and
    // keeps no session.
    const bool kwp = kLine && SpeaksKwp(scenario_);
    BusMessage request(body, body + length);
    if (kLine && !CarTakes(kwp, request)) {
        answers.clear();
        frames.clear();
        return true;
    }
    if (kLine) { klineActiveUs_ = std::max(klineActiveUs_, requestEndUs); }
    AnswerFaults faults;
    faults.negative = FaultActive(Fault::Negative, index);
    if (FaultActive(Fault::Pending, index)) {
        faults.hold.pending = Setting(Fault::Pending).value;
        faults.hold.pendingMs = Setting(Fault::Pending).gapMs;
    }
    if (FaultActive(Fault::Busy, index)) { faults.hold.busy = Setting(Fault::Busy).value; }
    std::vector<std::uint32_t> holdMs;
    answers = vehicle_.Answer(request.data(), request.size(), TickOf(requestEndUs), faults, holdMs);
    if (kwp) {
        for (BusMessage& answer : answers) { KwpAnswer(body[2], answer); }
    }
    const bool gm = request[0] == kPhysicalHeader && (request[3] == kGmReadByStatus || request[3] == kGmClear);
    const std::uint64_t lateUs = FaultActive(Fault::Late, index) ? Ms(Setting(Fault::Late).value) : 0;
    frames.clear();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // A node is known by the third header byte: the ECU's address, or the GM module's.
        BusFrame f;
        f.bytes = withCheck(answers[i].data(), answers[i].size());
        f.firstOfNode = i == 0 || answers[i][2] != answers[i - 1][2];
        f.responseUs = f.firstOfNode ? DrawResponseUs(network, answers[i][2], gm) + lateUs : frames.back().responseUs;
        f.holdUs = Ms(holdMs[i]);
        frames.push_back(std::move(f));
    }
    PlaceAnswers(timing, network, requestEndUs, frames);
    // The answers in the order they went on the bus.
    std::vector<BusMessage> ordered;
    ordered.reserve(answers.size());
    for (const BusFrame& f : frames) { ordered.push_back(std::move(answers[f.source])); }
    answers = std::move(ordered);
    if (!frames.empty()) {
        // A late answer does not keep the bus from the next request; it only ends where it ends.
        if (lateUs == 0) { busFreeUs_ = std::max(busFreeUs_, frames.back().endUs); }
        lastAnswerEndUs_ = std::max(lastAnswerEndUs_, frames.back().endUs);
        if (kLine) { klineActiveUs_ = std::max(klineActiveUs_, frames.back().endUs); }
        answeredYet_ = true;
    }
    return true;
}

bool RouteBox::IsoSession(std::uint64_t atUs) {
    // Past P3 max without a message on the K-line the ECUs have left the session.
    const std::uint32_t idleMs = scenario_.timing.isoP3MaxMs;
    if (isoInitialised_ && idleMs != 0 && scenario_.timing.paced && atUs >= isoReadyUs_ &&
        std::max(atUs, busFreeUs_) > std::max(klineActiveUs_, isoReadyUs_) + Ms(idleMs)) {
        isoInitialised_ = false;
    }
    return IsoReady(atUs);
}

RouteBox::Answer RouteBox::Frame(const std::vector<std::uint8_t>& m, std::uint64_t atUs, std::size_t index) {
    const Timing& timing = scenario_.timing;
    const std::uint8_t control = m[0];
    const std::uint8_t kind = control >> 4;
    const std::size_t n = control & 0x0Fu;  // bytes after the ControlByte; m holds 1 + n
    const bool iso = kind == kKindIso;

    if (kind == kKindIsoInit) {
        // Bytes 1, 4 and 5 are whatever the PC's buffer held; only the address matters.
        if (control != kIsoInitControl || m[2] != 0x0A || m[3] != kIsoInitAddress) { return {}; }
        if (!selected_ || selectedNetwork_ != Network::Iso) { return {}; }
        isoInitialised_ = false;
        if (FaultActive(Fault::IsoInitFail, index) || vehicle_.network() != Network::Iso) { return {}; }
        // The 5-baud address, the sync byte and the key bytes: the K-line is busy until the end.
        const std::uint64_t end = std::max(atUs, busFreeUs_) + Ms(timing.isoInitFrameMs);
        isoInitialised_ = true;
        isoReadyUs_ = end;
        busFreeUs_ = end;
        lastAnswerEndUs_ = std::max(lastAnswerEndUs_, end);
        answeredYet_ = true;
        return Answer{
            Kind::BoxAnswer, {Piece{end, {kIsoInitLength, kIsoSync, scenario_.keyBytes[0], scenario_.keyBytes[1]}}}, 0};
    }
    if (kind != kKindIso && kind != kKindJ1850Single && kind != kKindJ1850Multi) { return {}; }
    if (n < 5 || m.size() != 1 + n) {
        return {};  // header, service, check byte at the least
    }

    const std::uint8_t* body = m.data() + 1;
    const std::size_t bodyLength = n - 1;
    const std::uint8_t check = iso ? IsoChecksum(body, bodyLength) : J1850Check(body, bodyLength);
    if (check != m[n]) {
        return {};  // a corrupted frame never reaches the bus
    }
    if (!selected_ || (selectedNetwork_ == Network::Iso) != iso) { return {}; }
    if (iso && !IsoSession(atUs)) { return {}; }
    if (vehicle_.network() != selectedNetwork_) { return {}; }

    std::vector<BusMessage> answers;
    std::vector<BusFrame> frames;
    std::uint64_t requestEnd = 0;
    if (!AskVehicle(selectedNetwork_, body, bodyLength, atUs, index, answers, frames, requestEnd)) { return {}; }
    if (answers.empty()) { return {}; }
    // Each ECU frame goes to the PC as its entry once it is whole on the bus: length, frame, check byte.
    Answer a{Kind::Entries, {}, 0};
    for (const BusFrame& frame : frames) {
        Piece entry{frame.endUs, {static_cast<std::uint8_t>(frame.bytes.size())}};
        entry.bytes.insert(entry.bytes.end(), frame.bytes.begin(), frame.bytes.end());
        a.pieces.push_back(std::move(entry));
    }
    return a;
}

RouteBox::Answer RouteBox::Packet(const std::vector<std::uint8_t>& m, std::uint64_t atUs, std::size_t index) {
    const Timing& timing = scenario_.timing;
    const std::uint8_t code = m[1];
    const std::size_t n = m[2];
    if (n > kPacketMessageMax) {
        return {};  // cannot be a packet: its checksum would be inside it
    }
    if (PacketChecksum(code, m.data() + 3, n) != m[kPacketBytes - 1]) { return {}; }

    Answer failure{
        Kind::BoxAnswer, {Piece{atUs + Ms(timing.commandMs), std::vector<std::uint8_t>(kPacketReplyBytes, 0)}}, 0};
    failure.pieces[0].bytes[0] = kBoxFailure;
    if (FaultActive(Fault::BoxError, index)) { return failure; }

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
    if (n < 4) {
        return failure;  // no service to send
    }

    std::uint64_t start = atUs;
    if (initialise) {
        isoInitialised_ = false;
        if (FaultActive(Fault::IsoInitFail, index) || vehicle_.network() != Network::Iso) { return {}; }
        // The 5-baud wake-up first; the message follows P3 after the ECU's last key byte.
        const std::uint64_t end = std::max(atUs, busFreeUs_) + Ms(timing.isoInitPacketMs);
        isoInitialised_ = true;
        isoReadyUs_ = end;
        busFreeUs_ = end;
        lastAnswerEndUs_ = std::max(lastAnswerEndUs_, end);
        answeredYet_ = true;
        start = end + Ms(timing.isoP3Ms);
    } else if (network == Network::Iso && !IsoSession(atUs)) {
        return {};
    }
    if (vehicle_.network() != network) { return {}; }

    // The box adds the network's check byte: n message bytes and one more on the bus.
    std::vector<BusMessage> answers;
    std::vector<BusFrame> frames;
    std::uint64_t requestEnd = 0;
    if (!AskVehicle(network, m.data() + 3, n, start, index, answers, frames, requestEnd)) { return {}; }
    // One reply for what the ECUs said within the box's collecting time; a late ECU gets a reply of its own.
    Answer a{Kind::PacketReply, {}, 0};
    for (const PacketReply& r : PacketReplies(timing, network, requestEnd, frames)) {
        Piece piece{r.readyUs, std::vector<std::uint8_t>(kPacketReplyBytes, 0)};
        const std::size_t count = std::min(r.frames.size(), kRecordSlots);  // the box has five slots
        piece.bytes[0] = static_cast<std::uint8_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            const BusMessage& message = answers[r.frames[i]];
            std::uint8_t* record = piece.bytes.data() + 1 + i * kRecordBytes;
            const std::size_t length = std::min(message.size(), kRecordBytes - 1);
            record[0] = static_cast<std::uint8_t>(length);
            std::copy_n(message.begin(), length, record + 1);
        }
        a.pieces.push_back(std::move(piece));
    }
    if (a.pieces.empty()) { return {}; }
    return a;
}

std::vector<std::uint8_t> RouteBox::Noise(std::size_t message, std::size_t count) const {
    // Bytes that could pass for an acknowledgement, a positive answer, a negative answer or a
    // mode 03 frame length are flipped, so noise never reads as protocol.
    static constexpr std::uint8_t kProtocolBytes[] = {0x0B, 0x41, 0x43, 0x44, 0x47, 0x54, 0x59,
                                                      0x7F, 0xF1, 0xF2, 0xF4, 0xF5, 0xF6, 0xFA};
    std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(message * 2654435761u);
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::vector<std::uint8_t> bytes(count != 0 ? count : 9 + next() % 24);  // garbage: 9 to 32 bytes
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(next() >> 24);
        if (std::find(std::begin(kProtocolBytes), std::end(kProtocolBytes), b) != std::end(kProtocolBytes)) {
            b ^= 0x80;
        }
    }
    return bytes;
}

void RouteBox::Corrupt(Answer& a, std::uint32_t which) const {
    if (a.pieces.empty()) { return; }
    std::vector<std::uint8_t>& bytes = a.pieces.front().bytes;
    std::size_t at = 0;
    if (a.kind == Kind::Entries) {
        // The first entry: length byte, frame, check byte. The data byte is the last before the check byte.
        const std::size_t length = bytes[0];
        if (length < 2 || bytes.size() < 1 + length) { return; }
        at = which == kCorruptCheck ? length : length - 1;
    } else {
        // The first record carries no check byte: its last message byte.
        const std::size_t length = bytes[1];
        if (length == 0) { return; }
        at = 1 + length;
    }
    bytes[at] ^= 0x01;
}

void RouteBox::Tear(Answer& a, std::size_t keep, std::uint64_t gapUs) {
    // The first piece comes torn, then whole a gap later; the pieces behind it wait for it.
    if (a.pieces.empty()) { return; }
    Piece torn = a.pieces.front();
    if (torn.bytes.size() > keep) { torn.bytes.resize(keep); }
    const std::uint64_t whole = torn.readyUs + gapUs;
    for (Piece& p : a.pieces) { p.readyUs = std::max(p.readyUs, whole); }
    a.pieces.insert(a.pieces.begin(), std::move(torn));
}

void RouteBox::Cut(Answer& a, std::size_t keep) {
    std::size_t kept = 0;
    std::size_t pieces = 0;
    for (Piece& p : a.pieces) {
        if (kept >= keep) { break; }
        if (p.bytes.size() > keep - kept) { p.bytes.resize(keep - kept); }
        kept += p.bytes.size();
        ++pieces;
    }
    a.pieces.resize(pieces);
}

void RouteBox::Schedule(Piece piece, std::size_t index) {
    if (piece.bytes.empty()) { return; }
    Outgoing out{piece.readyUs, order_++, std::move(piece.bytes), LineRate(), 0, 0};
    if (FaultActive(Fault::Chunked, index)) {
        out.chunk = std::max<std::uint32_t>(1, Setting(Fault::Chunked).value);
        out.chunkGapMs = Setting(Fault::Chunked).gapMs;
    }
    auto at = waiting_.end();
    while (at != waiting_.begin() && std::prev(at)->readyUs > out.readyUs) { --at; }
    waiting_.insert(at, std::move(out));
}

void RouteBox::Materialise(std::uint64_t nowUs) {
    // The box's line to the PC sends one piece after the other, in the order they became ready.
    const Timing& timing = scenario_.timing;
    while (!waiting_.empty() && waiting_.front().readyUs <= nowUs) {
        Outgoing out = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        const std::uint64_t start = std::max(out.readyUs, toPcFreeUs_);
        const std::size_t n = out.bytes.size();
        toPcFreeUs_ = start + SerialUs(timing, n, out.rate);
        std::uint64_t handedOver = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t at = start + SerialUs(timing, i + 1, out.rate);
            if (out.chunk != 0) {
                // A USB serial adapter hands over a piece once it holds `chunk` bytes (or the
                // answer's last), and not sooner than its gap after the piece before.
                const std::size_t pieceEnd = std::min(n, (i / out.chunk + 1) * out.chunk);
                at = start + SerialUs(timing, pieceEnd, out.rate);
                if (i >= out.chunk) { at = std::max(at, handedOver + (i % out.chunk == 0 ? Ms(out.chunkGapMs) : 0)); }
                handedOver = at;
            }
            at = std::max(at, lastArrivalUs_);
            lastArrivalUs_ = at;
            arrivals_.push_back(Arrival{at, out.bytes[i]});
        }
    }
}

std::size_t RouteBox::AvailableUs(std::uint64_t nowUs) {
    Materialise(nowUs);
    std::size_t count = 0;
    for (const Arrival& a : arrivals_) {
        if (a.atUs > nowUs) { break; }
        ++count;
    }
    return count;
}

std::size_t RouteBox::TakeUs(std::uint8_t* out, std::size_t max, std::uint64_t nowUs) {
    Materialise(nowUs);
    std::size_t count = 0;
    while (count < max && !arrivals_.empty() && arrivals_.front().atUs <= nowUs) {
        out[count++] = arrivals_.front().byte;
        arrivals_.pop_front();
    }
    return count;
}

void RouteBox::PurgeUs(std::uint64_t nowUs) {
    // Only what already reached the PC's queue is thrown away; bytes still on their way arrive.
    Materialise(nowUs);
    while (!arrivals_.empty() && arrivals_.front().atUs <= nowUs) { arrivals_.pop_front(); }
}

std::uint64_t RouteBox::NextEventUs() {
    std::uint64_t next = arrivals_.empty() ? kNever : arrivals_.front().atUs;
    if (!waiting_.empty()) {
        const Outgoing& out = waiting_.front();
        next = std::min(next, std::max(out.readyUs, toPcFreeUs_) + SerialUs(scenario_.timing, 1, out.rate));
    }
    return next;
}

ExchangeTimes RouteBox::TimeRequest(const Scenario& scenario, const std::vector<std::uint8_t>& request,
                                    std::uint32_t responseMs, std::uint32_t lineRate) {
    Scenario s = scenario;
    s.faults.clear();
    for (Ecu& ecu : s.ecus) { ecu.responseMs = {responseMs, responseMs}; }
    s.timing.j1850ResponseMs = s.timing.isoResponseMs = {responseMs, responseMs};
    const bool packet = !request.empty() && request[0] == kPacketStart;
    s.adapter = packet ? Adapter::Packet : Adapter::Frame;
    RouteBox box(std::move(s));

    std::uint64_t now = 1000000;
    const auto write = [&box, &now](const std::vector<std::uint8_t>& bytes) {
        for (const std::uint8_t b : bytes) { box.ReceiveUs(b, now); }
    };
    // Takes everything the box sends; the times of the first and the last byte.
    BusBytes received;
    const auto drain = [&box, &now, &received](std::uint64_t* first, std::uint64_t* last) {
        std::uint8_t sink[256];
        for (std::uint64_t at = box.NextEventUs(); at != kNever; at = box.NextEventUs()) {
            now = std::max(now, at);
            const std::size_t n = box.TakeUs(sink, sizeof sink, now);
            if (n == 0) { continue; }
            if (first != nullptr && *first == 0) { *first = now; }
            if (last != nullptr) { *last = now; }
            received.insert(received.end(), sink, sink + n);
        }
    };
    const Network network = scenario.network;
    if (packet) {
        if (network == Network::Iso) {
            const std::uint8_t message[] = {0x68, 0x6A, 0xF1, 0x01, 0x00};
            std::vector<std::uint8_t> wake{kPacketStart, kCodeIsoInit, sizeof message};
            wake.insert(wake.end(), std::begin(message), std::end(message));
            wake.resize(kPacketBytes - 1, 0x00);
            wake.push_back(PacketChecksum(kCodeIsoInit, message, sizeof message));
            write(wake);
        }
    } else {
        const std::uint8_t select = network == Network::Pwm   ? kSelectPwm
                                    : network == Network::Vpw ? kSelectVpw
                                                              : kSelectIso;
        write({kCommandStart, select});
        drain(nullptr, nullptr);
        if (lineRate == kLineRate38400) { write({kCommandStart, 0x05}); }
        if (lineRate == kLineRate57600) { write({kCommandStart, 0x06}); }
        drain(nullptr, nullptr);
        if (network == Network::Iso) { write({kIsoInitControl, 0x00, 0x0A, kIsoInitAddress, 0x00, 0x00}); }
    }
    drain(nullptr, nullptr);
    now += 1000000;  // well past P3

    const std::uint64_t written = now;
    const std::uint64_t answeredBefore = box.lastAnswerEndUs_;
    received.clear();
    write(request);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    drain(&first, &last);
    ExchangeTimes times;
    if (first == 0 || box.lastAnswerEndUs_ == answeredBefore) { return times; }
    times.answered = true;
    times.received = std::move(received);
    times.firstByteUs = first - written;
    times.lastByteUs = last - written;
    times.busEndUs = box.lastAnswerEndUs_ - written;
    times.nextRequestUs = times.lastByteUs;
    if (network == Network::Iso && box.scenario_.timing.paced) {
        const std::uint64_t p3 = times.busEndUs + Ms(box.scenario_.timing.isoP3Ms);
        const std::uint64_t line = SerialUs(box.scenario_.timing, request.size(), box.LineRate());
        if (p3 > line) { times.nextRequestUs = std::max(times.nextRequestUs, p3 - line); }
    }
    return times;
}

}  // namespace morvel::emulator
