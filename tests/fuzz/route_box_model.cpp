#include "tests/fuzz/route_box_model.h"

#include <algorithm>
#include <cstdio>

#include "link/frame_protocol.h"
#include "tests/support/library_state.h"

namespace morvel::fuzzing {

using testing::Bytes;

namespace {

constexpr std::uint8_t kCommandStart = 0x01;
constexpr std::uint8_t kPacketStart = 0x70;
constexpr std::uint8_t kIsoInit = 0x25;
constexpr std::uint8_t kNegative = 0x7F;
constexpr std::uint8_t kNotSupported = 0x12;     // refusal reason: sub-function not supported
constexpr std::uint8_t kResponsePending = 0x78;  // the module needs more time
constexpr std::uint8_t kBoxError = 0x80;
constexpr std::uint8_t kKwpKeyByte = 0x8F;
constexpr int kRecordSize = 14;
constexpr int kRecordSlots = 5;
constexpr int kPacketReplySize = 1 + kRecordSlots * kRecordSize;
constexpr std::size_t kEarlierKept = 8;

std::size_t MessageLength(std::uint8_t first) {
    if (first == kCommandStart) { return 2; }
    if (first == kPacketStart) { return 15; }
    return 1 + (first & 0x0F);
}

// A byte the model makes up (data, codes, unsolicited bytes) is never a frame
// length nor a service byte: only real frames and records carry those.
bool Meaningful(std::uint8_t b) {
    switch (b) {
        case 0x41:
        case 0x42:
        case 0x43:
        case 0x44:
        case 0x45:
        case 0x46:
        case 0x47:
        case 0x49:
        case 0x54:
        case 0x59:
        case 0x7F: return true;
        default: return b >= 5 && b <= 12;
    }
}

std::uint8_t Harmless(std::uint8_t b) {
    while (Meaningful(b)) { b = static_cast<std::uint8_t>(b + 0x1D); }
    return b;
}

std::uint8_t J1850Check(const Bytes& bytes) {
    std::uint8_t reg = 0xFF;
    for (std::uint8_t b : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (reg & 0x80) != 0;
            reg = static_cast<std::uint8_t>(reg << 1);
            if (top != (((b >> bit) & 1) != 0)) { reg ^= 0x1D; }
        }
    }
    return static_cast<std::uint8_t>(~reg);
}

std::uint8_t IsoCheck(const Bytes& bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) { sum += b; }
    return static_cast<std::uint8_t>(sum);
}

std::uint32_t Mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

std::string CodesText(const std::uint8_t* pairs, bool stopAtZero) {
    std::string text;
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t hi = pairs[2 * i];
        const std::uint8_t lo = pairs[2 * i + 1];
        if (stopAtZero && hi == 0 && lo == 0) { break; }
        text += meaning::CodeText(hi, lo) + ",";
    }
    return text;
}

}  // namespace

namespace {

bool ListsNext(std::uint8_t pid) { return pid == 0x00 || pid == 0x20 || pid == 0x40; }
bool Combined(int reading) { return reading == 0x00 || reading == 0x01 || reading == 0x20 || reading == 0x40; }

// The list of PIDs pid + 1 to pid + 0x20, the first in the top bit.
void ListBytes(const std::bitset<meaning::kLastPid + 1>& pids, std::uint8_t pid, std::uint8_t data[4]) {
    for (int i = 0; i < 4; ++i) { data[i] = 0; }
    for (int n = 1; n <= 0x20; ++n) {
        const int listed = pid + n;
        if (listed <= meaning::kLastPid && pids[static_cast<std::size_t>(listed)]) {
            data[(n - 1) / 8] = static_cast<std::uint8_t>(data[(n - 1) / 8] | 0x80 >> ((n - 1) % 8));
        }
    }
}

// The vehicle's monitor status or list of several modules' (SAE J1979): the
// lamp on if any, codes added (127 at most), a monitor supported where any
// has it and incomplete where any that has it is; a PID listed where any
// module lists it.
std::string CombinedText(int pid, const std::vector<const std::uint8_t*>& modules) {
    std::uint8_t v[4];
    std::copy(modules.front(), modules.front() + 4, v);
    for (std::size_t i = 1; i < modules.size(); ++i) {
        const std::uint8_t* d = modules[i];
        if (pid != 0x01) {
            for (int b = 0; b < 4; ++b) { v[b] = static_cast<std::uint8_t>(v[b] | d[b]); }
            continue;
        }
        const int codes = std::min((v[0] & 0x7F) + (d[0] & 0x7F), 0x7F);
        v[0] = static_cast<std::uint8_t>(((v[0] | d[0]) & 0x80) | codes);
        const int open = ((v[1] >> 4) & v[1] & 7) | ((d[1] >> 4) & d[1] & 7);
        v[1] = static_cast<std::uint8_t>((v[1] & 0x88) | ((v[1] | d[1]) & 7) | open << 4);
        v[3] = static_cast<std::uint8_t>((v[2] & v[3]) | (d[2] & d[3]));
        v[2] = static_cast<std::uint8_t>(v[2] | d[2]);
    }
    return meaning::ValueText(static_cast<std::uint8_t>(pid), v);
}

std::string CombinedText(const std::vector<const RouteBoxModel::Part*>& parts) {
    std::vector<const std::uint8_t*> modules;
    for (const RouteBoxModel::Part* p : parts) { modules.push_back(p->data); }
    return CombinedText(parts.front()->reading, modules);
}

}  // namespace

OnBoardTests TestsOfSeed(std::uint8_t seed) {
    OnBoardTests t;
    t.engine06 = (seed & 0x10) == 0;
    t.transmission06 = (seed & 0x20) != 0;
    t.engine05 = (seed & 0x30) != 0x10;
    // Values and limits of the seed's own, so that tests pass and fail; a
    // component's limit is a minimum when bit 7 of its ID is set.
    const auto word = [&](unsigned salt) {
        const std::uint32_t h = Mix(seed * 0x9E3779B1u ^ salt);
        return static_cast<unsigned>(Harmless(static_cast<std::uint8_t>(h >> 8 & 0x07)) << 8 |
                                     Harmless(static_cast<std::uint8_t>(h)));
    };
    const auto count = [&](unsigned salt) {
        return Harmless(static_cast<std::uint8_t>(Mix(seed ^ salt * 0x85EBCA6Bu)));
    };
    // Tests 0x01 and 0x03 are listed by test ID 0x00, test 0x21 by 0x20.
    if (t.engine06) {
        t.monitor.push_back({0x10, 0x01, 0x11, word(1), word(2)});
        t.monitor.push_back({0x10, 0x01, 0x91, word(3), word(4)});
        t.monitor.push_back({0x10, 0x03, 0x81, word(5), word(6)});
    }
    if (t.transmission06) { t.monitor.push_back({0x18, 0x03, 0x02, word(7), word(8)}); }
    if (t.engine06) { t.monitor.push_back({0x10, 0x21, 0x11, word(9), word(10)}); }
    if (t.engine05) {
        for (std::uint8_t sensor = 1; sensor <= 2; ++sensor) {
            // A switch threshold without limits, a switch time, a period, a test of the maker's own.
            const unsigned k = 16u * sensor;
            t.sensor.push_back({0x01, sensor, count(k + 1), 0, 0});
            const std::uint8_t lo = count(k + 2);
            const std::uint8_t hi = count(k + 3);
            t.sensor.push_back({0x05, sensor, count(k + 4), std::min(lo, hi), std::max(lo, hi)});
            t.sensor.push_back({0x0A, sensor, count(k + 5), count(k + 6), count(k + 7)});
            t.sensor.push_back({0x31, sensor, count(k + 8), std::min(lo, hi), std::max(lo, hi)});
        }
    }
    for (const CalibrationId& id : kCalibrationIds) {
        std::uint32_t cvn = 0;
        for (int i = 0; i < 4; ++i) { cvn = cvn << 8 | count(0x100u + id.module * 4u + static_cast<unsigned>(i)); }
        t.cvns.push_back({id.module, cvn});
    }
    const int counters = (seed & 0x40) ? 20 : 16;  // ten messages, or eight
    for (int i = 0; i < counters; ++i) { t.counters.push_back(word(0x200u + static_cast<unsigned>(i))); }
    return t;
}

RouteBoxModel::RouteBoxModel(InputStream& decisions, Adapter adapter, std::uint8_t seed, bool kwp, AnswerLog& log,
                             bool trace)
    : decisions_(decisions),
      adapter_(adapter),
      seed_(seed),
      log_(log),
      trace_(trace),
      kwp_(kwp && adapter != Adapter::Packet),
      tests_(TestsOfSeed(seed)) {
    // The engine answers every PID a host can ask for, the transmission a few;
    // every code is the car's only one of its kind.
    // The engine has every later PID too, and a freeze frame of each; the
    // transmission a few, and a freeze frame of its code, coolant and speed.
    using Pids = std::bitset<meaning::kLastPid + 1>;
    Pids engine(0x7FF7FFFBu);
    for (int pid = 0x20; pid <= meaning::kLastPid; ++pid) { engine.set(static_cast<std::size_t>(pid)); }
    Pids engineFrozen = engine;
    engineFrozen.set(0x02);
    Pids transmission;
    for (int pid : {0x00, 0x01, 0x05, 0x0D, 0x20, 0x40, 0x46, 0x5C}) {
        transmission.set(static_cast<std::size_t>(pid));
    }
    Pids transmissionFrozen;
    for (int pid : {0x02, 0x05, 0x0D}) { transmissionFrozen.set(static_cast<std::size_t>(pid)); }
    // clang-format off
    ecus_ = {
        {0x10, engine, engineFrozen, {{0x03, 0x00}, {0x01, 0x71}, {0x04, 0x20}, {0x12, 0x34}}, {{0x01, 0x33}, {0x04, 0x01}}},
        {0x18, transmission, transmissionFrozen, {{0x18, 0x70}}, {}},
    };
    // clang-format on
    modules_ = {
        {0x10, {{0x03, 0x56, 0x90}, {0x01, 0x02, 0x08}, {0x01, 0x22, 0x10}}},
        {0x18, {{0x07, 0x51, 0x90}, {0x07, 0x53, 0x10}}},
        {0x28, {{0x40, 0x35, 0x10}, {0x40, 0x40, 0x12}}},
        {0x40, {{0x90, 0x01, 0x80}}},
        {0x99, {{0x81, 0x00, 0x32}, {0x81, 0x02, 0x88}}},
    };
}

// --- The line ------------------------------------------------------------------------

void RouteBoxModel::OnWrite(std::uint8_t byte, std::uint32_t nowMs) {
    current_.push_back(byte);
    if (current_.size() < MessageLength(current_[0])) { return; }
    const Bytes message = current_;
    current_.clear();
    OnMessage(message, nowMs);
}

std::size_t RouteBoxModel::Available(std::uint32_t nowMs) {
    std::size_t n = 0;
    for (const Pending& p : queue_) {
        if (static_cast<std::int32_t>(nowMs - p.at) < 0) { break; }
        ++n;
    }
    return n;
}

std::uint32_t RouteBoxModel::NextArrivalMs(std::uint32_t nowMs, std::uint32_t) {
    // The queue is in order of arrival.
    for (const Pending& p : queue_) {
        if (static_cast<std::int32_t>(p.at - nowMs) > 0) { return p.at; }
    }
    return UINT32_MAX;
}

std::size_t RouteBoxModel::Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) {
    std::size_t n = 0;
    while (n < max && !queue_.empty() && static_cast<std::int32_t>(nowMs - queue_.front().at) >= 0) {
        out[n++] = queue_.front().byte;
        queue_.pop_front();
    }
    return n;
}

void RouteBoxModel::OnPurge(std::uint32_t nowMs) {
    // A message the PC broke off (a write failed) is given up by the box's
    // own inter-byte timeout before the next one starts.
    current_.clear();
    // An answer cut short never runs into the next exchange: its missing bytes
    // would be made up by whatever comes next, which no check byte catches in
    // a packet record (and a CRC-8 only by chance).
    std::deque<Pending> kept;
    for (const Pending& p : queue_) {
        if (!p.cut && static_cast<std::int32_t>(nowMs - p.at) < 0) { kept.push_back(p); }
    }
    queue_.swap(kept);
}

bool RouteBoxModel::Quiet(std::uint32_t) const { return queue_.empty() && late_.empty(); }

void RouteBoxModel::Schedule(const Bytes& bytes, std::uint32_t at, bool cut) {
    // One line: an answer starts only after everything sent before it.
    if (static_cast<std::int32_t>(at - lastAt_) < 0) { at = lastAt_; }
    for (std::uint8_t b : bytes) { queue_.push_back({at, b, cut}); }
    lastAt_ = at;
}

void RouteBoxModel::Trace(const char* what, const Bytes& bytes) const {
    if (!trace_) { return; }
    std::fprintf(stderr, "    box %s:", what);
    for (std::uint8_t b : bytes) { std::fprintf(stderr, " %02X", b); }
    std::fprintf(stderr, "\n");
}

void RouteBoxModel::Log(const Answer& a, int upTo, int flipped) {
    // The frame adapter reports a monitor status and a PID list of the
    // modules whose answers came whole, combined.
    std::vector<const Part*> combined;
    for (const Part& p : a.parts) {
        if (p.offset + p.length > upTo || (flipped >= p.offset && flipped < p.offset + p.length)) { continue; }
        if (p.kind == Part::Kind::Value && Combined(p.reading)) {
            combined.push_back(&p);
            if (adapter_ != Adapter::Packet) { NoteCombinedPart(p); }
        }
        switch (p.kind) {
            case Part::Kind::Value:
                log_.values[p.reading].insert(p.text);
                log_.moduleValues[{p.reading, p.source}].insert(p.text);
                if (p.reading == 0) { log_.loginNetworks.insert(p.network); }
                break;
            case Part::Kind::Numbered: log_.numbered[{p.key, p.mask}].insert(p.number); break;
            case Part::Kind::Test: log_.testEntries[p.key].insert({p.mask, p.text}); break;
            case Part::Kind::Codes:
                log_.codes[p.key].insert(p.text);
                log_.moduleCodes[{p.key, p.source}].insert(p.text);
                break;
            case Part::Kind::Clear: ++log_.clears; break;
            case Part::Kind::GmRecord: {
                std::vector<meaning::GmCode>& sent = log_.gm[{p.key, p.mask}];
                const auto same = [&](const meaning::GmCode& c) {
                    return c.high == p.code.high && c.low == p.code.low && c.status == p.code.status;
                };
                if (std::none_of(sent.begin(), sent.end(), same)) { sent.push_back(p.code); }
                break;
            }
            case Part::Kind::GmClear: log_.gmClears.insert(p.key); break;
            case Part::Kind::Other: break;
        }
    }
    if (adapter_ != Adapter::Packet && combined.size() > 1) {
        log_.values[combined.front()->reading].insert(CombinedText(combined));
    }
}

void RouteBoxModel::NoteCombinedPart(const Part& part) {
    // With another module's whole answer of an earlier asking, in either order.
    std::map<std::uint8_t, std::set<std::array<std::uint8_t, 4>>>& byModule = combinedParts_[part.reading];
    for (const auto& [source, answers] : byModule) {
        if (source == part.source) { continue; }
        for (const std::array<std::uint8_t, 4>& other : answers) {
            log_.combinedAcrossAskings[part.reading].insert(CombinedText(part.reading, {part.data, other.data()}));
            log_.combinedAcrossAskings[part.reading].insert(CombinedText(part.reading, {other.data(), part.data}));
        }
    }
    byModule[part.source].insert({part.data[0], part.data[1], part.data[2], part.data[3]});
}

void RouteBoxModel::NoteLatest(const Answer& right) {
    if (right.parts.empty()) { return; }
    const Part& first = right.parts.front();
    std::string joined;
    for (const Part& p : right.parts) { joined += (joined.empty() ? "" : ",") + p.text; }
    switch (first.kind) {
        case Part::Kind::Value: {
            // The frame adapter reads the first module's answer (a monitor status
            // and a PID list: every module's, combined), the packet adapter every module's.
            std::vector<const Part*> all;
            for (const Part& p : right.parts) { all.push_back(&p); }
            std::map<std::uint8_t, std::string>& byModule = log_.latestModuleReading[first.reading];
            byModule.clear();
            for (const Part& p : right.parts) {
                byModule.emplace(p.source, p.text);  // a module's first answer
            }
            log_.latestReading[first.reading] = adapter_ == Adapter::Packet ? joined
                                                : Combined(first.reading)   ? CombinedText(all)
                                                                            : first.text;
            break;
        }
        case Part::Kind::Codes: {
            std::string codes = ",";
            for (const Part& p : right.parts) { codes += p.text; }
            log_.latestCodes[first.key] = codes;
            std::map<std::uint8_t, std::string>& byModule = log_.latestModuleCodes[first.key];
            byModule.clear();
            for (const Part& p : right.parts) {
                std::string& own = byModule[p.source];
                if (own.empty()) { own = ","; }
                own += p.text;
            }
            break;
        }
        case Part::Kind::GmRecord: {
            std::vector<meaning::GmCode> codes;
            for (const Part& p : right.parts) { codes.push_back(p.code); }
            log_.latestGmRead = meaning::GmReadValue(codes);
            break;
        }
        default: break;
    }
}

// --- How each message is answered ------------------------------------------------------

void RouteBoxModel::OnMessage(const Bytes& m, std::uint32_t nowMs) {
    Trace("got", m);
    // Answers held back from earlier exchanges arrive first, after the purge
    // that opened this one: past every wait of the request they answered.
    for (const Answer& a : late_) {
        Trace("late", a.bytes);
        Schedule(a.bytes, nowMs + 1);
    }
    late_.clear();

    Answer right = Right(m, true);
    NoteLatest(right);
    const std::uint8_t action = decisions_.Byte() & 0x0F;
    const std::uint8_t p1 = decisions_.Byte();
    const std::uint8_t p2 = decisions_.Byte();
    // The numbered messages of a mode 09 answer, answered right: in order,
    // in reverse, with one of them twice (none of which changes the answer),
    // or with one missing (which does).
    const bool numbered =
        right.parts.size() > 1 && std::all_of(right.parts.begin(), right.parts.end(),
                                              [](const Part& p) { return p.kind == Part::Kind::Numbered; });
    bool dropped = false;
    if (numbered && action >= 2 && action <= 4) {
        std::vector<int> order;
        for (int i = 0; i < static_cast<int>(right.parts.size()); ++i) { order.push_back(i); }
        const int which = p1 % static_cast<int>(order.size());
        if (action == 2) { std::reverse(order.begin(), order.end()); }
        if (action == 3) {
            order.erase(order.begin() + which);
            dropped = true;
        }
        if (action == 4 && (adapter_ != Adapter::Packet || order.size() < kRecordSlots)) { order.push_back(which); }
        right = Reordered(right, order);
        Trace(dropped ? "drops a message" : "reorders", right.bytes);
    }
    const int size = static_cast<int>(right.bytes.size());
    const std::uint32_t base = m[0] == kIsoInit && adapter_ != Adapter::Packet ? 300 : m[0] == kCommandStart ? 2 : 10;
    const auto deliver = [&](const Answer& a, std::uint32_t at) {
        Trace("sends", a.bytes);
        Schedule(a.bytes, at);
        Log(a, static_cast<int>(a.bytes.size()), -1);
    };
    const auto remember = [&] {
        if (right.bytes.empty()) { return; }
        earlier_.push_back(right);
        if (earlier_.size() > kEarlierKept) { earlier_.erase(earlier_.begin()); }
    };
    if (action > 4 || dropped) {
        ++faults_;  // 1 is slow and untidy, but as the standard allows
    }

    switch (action) {
        default:  // 0 and 2 to 4: the right answer, promptly
            deliver(right, nowMs + base + p1 % 40);
            remember();
            return;
        case 1: {  // the right answer as slowly and untidily as the standard allows
            const bool frames =
                adapter_ != Adapter::Packet && !right.parts.empty() && m[0] != kCommandStart && m[0] != kIsoInit;
            if (!frames) {
                // The packet adapter collects the modules for the whole window before it replies.
                deliver(right, nowMs + base + (adapter_ == Adapter::Packet ? 100 + p1 % 60 : p1 % 40));
                remember();
                return;
            }
            const bool iso = network_ == Network::Iso;
            std::uint32_t at = nowMs + base;
            if ((p2 & 3) == 2 && m.size() >= 6) {
                // Response pending: the module asks for more time, once or twice, then answers.
                Answer wait;
                Part none;
                AddFrame(wait, 0x10, {kNegative, m[4], kResponsePending}, none);
                for (int i = 0; i <= (p1 & 1); ++i) {
                    Trace("response pending", wait.bytes);
                    Schedule(wait.bytes, at);
                    at += 200 + 16u * (p1 >> 1);
                }
            }
            // Each module's frame up to P2 max after the frame before it (J1850:
            // after the request or the frame before; ISO 9141-2 after the frame
            // before), with a noise byte between two frames now and then.
            Log(right, static_cast<int>(right.bytes.size()), -1);
            Trace("sends slowly", right.bytes);
            for (std::size_t i = 0; i < right.parts.size(); ++i) {
                const Part& part = right.parts[i];
                const int end =
                    i + 1 < right.parts.size() ? right.parts[i + 1].offset : static_cast<int>(right.bytes.size());
                const int from = i == 0 ? 0 : part.offset;
                if (i > 0) {
                    // A reading ends at its first answer: another module's that
                    // came later would be the next reading's (see docs/security.md).
                    const bool gathered = part.kind != Part::Kind::Value && part.kind != Part::Kind::Other;
                    const std::uint32_t k = static_cast<std::uint32_t>(i);
                    at += !gathered ? 1 : iso ? 25 + (p1 + 7 * k) % 25 : (p1 + 31 * k) % 90;
                    if ((p2 & 3) == 3) { Schedule({Harmless(static_cast<std::uint8_t>(p1 + i))}, at - 1); }
                }
                Schedule(Bytes(right.bytes.begin() + from, right.bytes.begin() + end), at);
            }
            remember();
            return;
        }
        case 5:  // the right answer, slowly: within the waits or past them
            deliver(right, nowMs + base + 2u * p1);
            remember();
            return;
        case 6: {  // another request's answer, whole and checked, instead
            // It is the car's answer to that other request: should it reach an
            // exchange of that request (an early-ended wait leaves it on the
            // line), nothing could tell it from a late one.
            const Answer other = Another(m, p1);
            Trace("another", other.bytes);
            Schedule(other.bytes, nowMs + base);
            Log(other, static_cast<int>(other.bytes.size()), -1);
            return;
        }
        case 7:  // an earlier answer again, ahead of the right one or instead of it
            if (!earlier_.empty()) {
                const Answer& again = earlier_[p1 % earlier_.size()];
                Trace("again", again.bytes);
                Schedule(again.bytes, nowMs + base);
            }
            if ((p2 & 1) == 0) {
                deliver(right, nowMs + base + (p2 >> 1) % 40);
                remember();
            }
            return;
        case 8:  // late: it lands in the next exchange
            Log(right, size, -1);
            late_.push_back(right);
            remember();
            return;
        case 9: {  // cut at a byte; the rest never comes
            if (size < 2) { return; }
            const int cut = 1 + p1 % (size - 1);
            Trace("cut", Bytes(right.bytes.begin(), right.bytes.begin() + cut));
            Schedule(Bytes(right.bytes.begin(), right.bytes.begin() + cut), nowMs + base, true);
            Log(right, cut, -1);
            return;
        }
        case 10: {  // exactly one bit flipped
            if (size == 0) { return; }
            // While the Route Box and the plug-in disagree on the network (its
            // command went through, its acknowledgement did not) every check
            // byte is wrong for the plug-in already, and one flipped bit could
            // make it fit by chance: the frames go as they are.
            if (adapter_ != Adapter::Packet && !right.parts.empty() &&
                (network_ == Network::Iso) != link::IsoNetwork(testing::Link())) {
                deliver(right, nowMs + base);
                remember();
                return;
            }
            int at = p2 % size;
            if (adapter_ == Adapter::Packet && !right.parts.empty()) {
                // Only the ReplyStatus or the empty slots: a record has no check byte.
                const int firstFree = right.parts.back().offset + kRecordSize;
                const int choices = 1 + (kPacketReplySize - firstFree);
                const int pick = p2 % choices;
                at = pick == 0 ? 0 : firstFree + pick - 1;
            } else if (!right.parts.empty()) {
                // Inside a frame, never its length byte (nor an ISO 14230-4
                // format byte, which counts the frame's bytes too).
                const Part& frame = right.parts[(p1 & 0x1F) % right.parts.size()];
                const int skip = frame.network == Network::Kwp ? 2 : 1;
                at = frame.offset + skip + p2 % (frame.length - skip);
            }
            Answer bent = right;
            bent.bytes[static_cast<std::size_t>(at)] ^= static_cast<std::uint8_t>(1u << ((p1 >> 5) & 7));
            Trace("flipped", bent.bytes);
            Schedule(bent.bytes, nowMs + base);
            Log(right, size, adapter_ == Adapter::Packet ? -1 : at);
            return;
        }
        case 11: {  // in pieces with gaps, as USB serial adapters pass bytes on
            if (size < 2) {
                deliver(right, nowMs + base);
                return;
            }
            std::vector<int> cuts;
            const int pieces = 2 + p1 % 3;
            for (int i = 1; i < pieces; ++i) { cuts.push_back(1 + (p1 * i + p2 * i * i) % (size - 1)); }
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            cuts.push_back(size);
            std::uint32_t at = nowMs + base;
            int from = 0;
            for (std::size_t i = 0; i < cuts.size(); ++i) {
                const Bytes piece(right.bytes.begin() + from, right.bytes.begin() + cuts[i]);
                Trace("piece", piece);
                Schedule(piece, at);
                at += 1 + (p2 + 13 * static_cast<std::uint32_t>(i)) % 40;
                from = cuts[i];
            }
            Log(right, size, -1);
            remember();
            return;
        }
        case 12: {  // unsolicited bytes ahead of or behind the right answer
            const int count = p1 >= 0xF0 ? 240 + (p1 & 0x0F) * 8 : 1 + p1 % 48;
            Bytes junk;
            std::uint32_t x = 0x9E3779B9u ^ (static_cast<std::uint32_t>(p2) << 8) ^ static_cast<std::uint32_t>(count);
            for (int i = 0; i < count; ++i) {
                junk.push_back(Harmless(static_cast<std::uint8_t>((x = Mix(x + 1)) >> 24)));
            }
            Trace("junk", junk);
            if (p2 & 1) {
                Schedule(junk, nowMs + base);
                deliver(right, nowMs + base + (p2 & 2 ? 5 : 0));
            } else {
                deliver(right, nowMs + base);
                Schedule(junk, nowMs + base + (p2 & 2 ? 5 : 0));
            }
            remember();
            return;
        }
        case 13:  // silence
            return;
        case 14: {  // the port fails at the next write, poll, read or purge
            static constexpr testing::Call kCalls[] = {testing::Call::Write, testing::Call::QueuedInput,
                                                       testing::Call::Read, testing::Call::Purge};
            testing::Fake().FailOn(kCalls[p1 % 4], 1 + p2 % 3);
            portFailing_ = true;
            if (trace_) { std::fprintf(stderr, "    box: port call %d fails in %d\n", p1 % 4, 1 + p2 % 3); }
            deliver(right, nowMs + base);
            remember();
            return;
        }
        case 15: {  // a refusal, or the packet adapter's own failure
            Answer no;
            if (adapter_ == Adapter::Packet && (p1 & 1)) {
                no.bytes.assign(kPacketReplySize, 0);
                no.bytes[0] = kBoxError;
            } else {
                no = Refusal(m);
            }
            Trace("refuses", no.bytes);
            Schedule(no.bytes, nowMs + base);
            return;
        }
    }
}

// --- The car's answers -------------------------------------------------------------------

RouteBoxModel::Answer RouteBoxModel::Right(const Bytes& m, bool effects) {
    const bool packetBox = adapter_ == Adapter::Packet;
    if (m[0] == kCommandStart) {
        if (packetBox) {
            return {};  // the packet adapter has no commands
        }
        if (effects && m[1] == 0x01) { network_ = Network::Pwm; }
        if (effects && m[1] == 0x02) { network_ = Network::Vpw; }
        if (effects && m[1] == 0x0A) { network_ = Network::Iso; }
        return {{kCommandStart, static_cast<std::uint8_t>(m[1] - 0x10)}, {}};
    }
    if (m[0] == kPacketStart) { return packetBox ? PacketAnswer(m, effects) : Answer{}; }
    if (packetBox) { return {}; }
    // The sync byte and the key bytes.
    if (m[0] == kIsoInit) {
        return {{0x03, 0x55, static_cast<std::uint8_t>(kwp_ ? 0xE9 : 0x08),
                 static_cast<std::uint8_t>(kwp_ ? kKwpKeyByte : 0x08)},
                {}};
    }
    if (m.size() < 6) {
        return {};  // no request the car knows
    }
    // On the K-line the car answers requests of its own protocol alone: an
    // ISO 14230-4 request's format byte counts its length, its target is 0x33.
    if (network_ == Network::Iso && ((m[1] & 0xC0) == 0xC0 && m[2] == 0x33) != kwp_) { return {}; }
    // A freeze-frame request carries the frame number after the PID, an oxygen sensor test the sensor.
    const bool third = m[4] == kServiceFrozen || m[4] == kServiceSensorTests;
    return FrameAnswer(m[4], m[5], third && m.size() > 7 ? m[6] : 0, effects);
}

void RouteBoxModel::ValueBytes(std::uint8_t pid, std::uint8_t ecu, std::uint8_t data[4]) {
    const std::uint32_t h =
        Mix(seed_ * 0x01000193u ^ (pid << 8) ^ (ecu << 16) ^ (static_cast<std::uint32_t>(readings_) << 20));
    const int n = meaning::DataLength(pid);
    for (int i = 0; i < 4; ++i) { data[i] = i < n ? Harmless(static_cast<std::uint8_t>(h >> (8 * i))) : 0; }
    while (!meaning::Unambiguous(pid, data)) { data[0] = Harmless(static_cast<std::uint8_t>(data[0] + 1)); }
    if (pid == 0x13 || pid == 0x1D) {
        data[0] = 0x03;  // the oxygen sensors: bank 1, sensors 1 and 2
    }
}

void RouteBoxModel::FrozenBytes(std::uint8_t pid, std::uint8_t frame, std::uint8_t ecu, std::uint8_t data[4]) {
    // The values of the moment the frame was stored: they stay as they are.
    const std::uint32_t h = Mix(seed_ * 0x01000193u ^ 0xF0000000u ^ (pid << 8) ^ (ecu << 16) ^ (frame << 24));
    const int n = meaning::DataLength(pid);
    for (int i = 0; i < 4; ++i) { data[i] = i < n ? Harmless(static_cast<std::uint8_t>(h >> (8 * i))) : 0; }
    while (!meaning::Unambiguous(pid, data)) { data[0] = Harmless(static_cast<std::uint8_t>(data[0] + 1)); }
}

RouteBoxModel::Answer RouteBoxModel::Reordered(const Answer& a, const std::vector<int>& order) const {
    Answer out;
    const bool packet = adapter_ == Adapter::Packet;
    if (packet) { out.bytes.push_back(static_cast<std::uint8_t>(order.size())); }
    for (int i : order) {
        Part p = a.parts[static_cast<std::size_t>(i)];
        const auto from = a.bytes.begin() + p.offset;
        p.offset = static_cast<int>(out.bytes.size());
        out.bytes.insert(out.bytes.end(), from, from + p.length);
        out.parts.push_back(std::move(p));
    }
    if (packet) {
        if (out.parts.empty()) {
            out.bytes.clear();
        } else {
            out.bytes.resize(kPacketReplySize, 0);
        }
    }
    return out;
}

void RouteBoxModel::AddFrame(Answer& a, std::uint8_t source, const Bytes& body, Part part) {
    const bool kwp = network_ == Network::Iso && kwp_;
    // ISO 14230-4: the format byte 0x80 plus the count of service and data bytes, to the tester.
    Bytes message = {static_cast<std::uint8_t>(kwp                        ? 0x80 + body.size()
                                               : network_ == Network::Pwm ? 0x41
                                                                          : 0x48),
                     static_cast<std::uint8_t>(kwp ? 0xF1 : 0x6B), source};
    message.insert(message.end(), body.begin(), body.end());
    const std::uint8_t check = network_ == Network::Iso ? IsoCheck(message) : J1850Check(message);
    part.offset = static_cast<int>(a.bytes.size());
    part.length = static_cast<int>(message.size()) + 2;
    part.network = kwp ? Network::Kwp : network_;
    part.source = source;
    a.bytes.push_back(static_cast<std::uint8_t>(message.size() + 1));
    a.bytes.insert(a.bytes.end(), message.begin(), message.end());
    a.bytes.push_back(check);
    a.parts.push_back(std::move(part));
}

RouteBoxModel::Answer RouteBoxModel::FrameAnswer(std::uint8_t service, std::uint8_t pid, std::uint8_t frame,
                                                 bool effects) {
    Answer a;
    Part part;
    if (service == 0x01 || service == kServiceFrozen) {
        const bool frozen = service == kServiceFrozen;
        for (const Ecu& ecu : ecus_) {
            if (pid > meaning::kLastPid || !(frozen ? ecu.frozen : ecu.pids)[pid]) { continue; }
            std::uint8_t data[4];
            if (frozen) {
                FrozenBytes(pid, frame, ecu.address, data);
            } else if (ListsNext(pid)) {
                ListBytes(ecu.pids, pid, data);  // each module lists the PIDs it answers
            } else {
                ValueBytes(pid, ecu.address, data);
            }
            std::copy(data, data + 4, part.data);
            Bytes body = {static_cast<std::uint8_t>(service + 0x40), pid};
            if (frozen) { body.push_back(frame); }
            body.insert(body.end(), data, data + meaning::DataLength(pid));
            part.kind = Part::Kind::Value;
            part.reading = !frozen ? pid : (frame == 0 ? meaning::kFreezeFrame : meaning::kOtherFrame) + pid;
            part.text = meaning::ValueText(pid, data);
            AddFrame(a, ecu.address, body, part);
        }
        if (effects && !frozen) { ++readings_; }
        return a;
    }
    if (service == kServiceMonitorTests || service == kServiceSensorTests) {
        TestAnswer(a, service, pid, frame);
        return a;
    }
    if (service == kServiceInformation && (pid == kPidCvn || pid == kPidCounters)) {
        // One message a CVN (each module), two counters a message (the engine alone).
        for (const Ecu& ecu : ecus_) {
            std::vector<std::uint8_t> bytes;
            if (pid == kPidCvn) {
                for (const auto& [module, cvn] : tests_.cvns) {
                    if (module != ecu.address) { continue; }
                    for (int i = 3; i >= 0; --i) { bytes.push_back(static_cast<std::uint8_t>(cvn >> (8 * i))); }
                }
            } else if (ecu.address == 0x10) {
                for (unsigned c : tests_.counters) {
                    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
                    bytes.push_back(static_cast<std::uint8_t>(c));
                }
            }
            for (std::size_t n = 0; 4 * n < bytes.size(); ++n) {
                Bytes body = {static_cast<std::uint8_t>(service + 0x40), pid, static_cast<std::uint8_t>(n + 1)};
                body.insert(body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(4 * n),
                            bytes.begin() + static_cast<std::ptrdiff_t>(4 * n + 4));
                part.kind = Part::Kind::Numbered;
                part.key = pid;
                part.mask = ecu.address;
                part.number = static_cast<int>(n + 1);
                AddFrame(a, ecu.address, body, part);
            }
        }
        return a;
    }
    if (service == kServiceInformation && (pid == kPidVin || pid == kPidCalibration)) {
        for (const Ecu& ecu : ecus_) {
            std::string item;
            if (pid == kPidVin && ecu.address == 0x10) { item = std::string(3, '\0') + kCarVin; }
            for (const CalibrationId& id : kCalibrationIds) {
                if (pid == kPidCalibration && id.module == ecu.address) {
                    item = std::string(static_cast<std::size_t>(id.leadingFill), '\0') + id.text;
                    item.resize(16, '\0');
                }
            }
            for (std::size_t n = 0; 4 * n < item.size(); ++n) {
                Bytes body = {static_cast<std::uint8_t>(service + 0x40), pid, static_cast<std::uint8_t>(n + 1)};
                for (std::size_t i = 0; i < 4; ++i) { body.push_back(static_cast<std::uint8_t>(item[4 * n + i])); }
                part.kind = Part::Kind::Numbered;
                part.key = pid;
                part.mask = ecu.address;
                part.number = static_cast<int>(n + 1);
                AddFrame(a, ecu.address, body, part);
            }
        }
        return a;
    }
    if (service == kServiceStored || service == kServicePending) {
        for (const Ecu& ecu : ecus_) {
            const auto& list = service == kServiceStored ? ecu.stored : ecu.pending;
            // Three codes to a frame, unused pairs zero; a module without codes answers with zeros.
            for (std::size_t first = 0; first == 0 || first < list.size(); first += 3) {
                std::uint8_t pairs[6] = {};
                for (std::size_t i = 0; i < 3 && first + i < list.size(); ++i) {
                    pairs[2 * i] = list[first + i].first;
                    pairs[2 * i + 1] = list[first + i].second;
                }
                Bytes body = {static_cast<std::uint8_t>(service + 0x40)};
                body.insert(body.end(), pairs, pairs + 6);
                part.kind = Part::Kind::Codes;
                part.key = service;
                part.text = CodesText(pairs, true);
                AddFrame(a, ecu.address, body, part);
            }
        }
        return a;
    }
    if (service == 0x04) {
        for (Ecu& ecu : ecus_) {
            part.kind = Part::Kind::Clear;
            AddFrame(a, ecu.address, {0x44}, part);
            if (effects) {
                ecu.stored.clear();
                ecu.pending.clear();
            }
        }
        return a;
    }
    return a;
}

void RouteBoxModel::TestAnswer(Answer& a, std::uint8_t service, std::uint8_t tid, std::uint8_t sensor) {
    // Test ID 0x00 (and 0x20, ...) lists the tests as a PID list does:
    // 46 TID 00 A B C D, 45 TID O2S A B C D; each test's answer is
    // 46 TID CID VALUE LIMIT, 45 TID O2S VALUE MIN MAX; a module without tests refuses.
    const bool monitor = service == kServiceMonitorTests;
    for (const Ecu& ecu : ecus_) {
        const bool has = monitor ? (ecu.address == 0x10 ? tests_.engine06 : tests_.transmission06)
                                 : ecu.address == 0x10 && tests_.engine05;
        if (!has) {
            if (tid == 0x00) { AddFrame(a, ecu.address, {kNegative, service, kNotSupported}, Part{}); }
            continue;
        }
        const std::uint8_t answer = static_cast<std::uint8_t>(service + 0x40);
        if (tid % 0x20 == 0) {
            std::uint8_t list[4] = {};
            const auto lists = [&](int id) {
                if (id <= tid || id > tid + 0x20) { return; }
                const int n = id - tid - 1;
                list[n / 8] = static_cast<std::uint8_t>(list[n / 8] | 0x80 >> (n % 8));
            };
            std::vector<int> ids;
            for (const MonitorTest& t : tests_.monitor) {
                if (monitor && t.module == ecu.address) { ids.push_back(t.tid); }
            }
            for (const SensorTest& t : tests_.sensor) {
                if (!monitor && t.sensor == sensor) { ids.push_back(t.tid); }
            }
            for (int id : ids) {
                lists(id);
                if (id > tid + 0x20) {
                    lists(tid + 0x20);  // a list names the next one where a later test is listed
                }
            }
            if (ids.empty()) { continue; }
            AddFrame(a, ecu.address,
                     {answer, tid, monitor ? std::uint8_t{0} : sensor, list[0], list[1], list[2], list[3]}, Part{});
            continue;
        }
        Part part;
        part.kind = Part::Kind::Test;
        part.key = service;
        part.mask = ecu.address;
        for (const MonitorTest& t : tests_.monitor) {
            if (!monitor || t.module != ecu.address || t.tid != tid) { continue; }
            part.text = meaning::MonitorEntry(t.tid, t.cid, t.value, t.limit);
            AddFrame(a, ecu.address,
                     {answer, tid, t.cid, static_cast<std::uint8_t>(t.value >> 8), static_cast<std::uint8_t>(t.value),
                      static_cast<std::uint8_t>(t.limit >> 8), static_cast<std::uint8_t>(t.limit)},
                     part);
        }
        for (const SensorTest& t : tests_.sensor) {
            if (monitor || t.sensor != sensor || t.tid != tid) { continue; }
            part.text = meaning::SensorEntry(t.tid, t.sensor, t.value, t.min, t.max);
            AddFrame(a, ecu.address, {answer, tid, sensor, t.value, t.min, t.max}, part);
        }
    }
}

void RouteBoxModel::AddRecord(Answer& a, const std::uint8_t header[3], const Bytes& body, Part part) {
    if (a.bytes.empty()) { a.bytes.push_back(0); }
    if (a.parts.size() == kRecordSlots) {
        return;  // the box has five slots
    }
    part.offset = static_cast<int>(a.bytes.size());
    part.length = kRecordSize;
    part.source = header[2];
    Bytes record(kRecordSize, 0);
    record[0] = static_cast<std::uint8_t>(3 + body.size());
    std::copy(header, header + 3, record.begin() + 1);
    std::copy(body.begin(), body.end(), record.begin() + 4);
    a.bytes.insert(a.bytes.end(), record.begin(), record.end());
    a.parts.push_back(std::move(part));
}

void RouteBoxModel::FinishPacket(Answer& a) {
    if (a.parts.empty()) {
        a.bytes.clear();  // nothing answered: the box sends nothing
        return;
    }
    a.bytes[0] = static_cast<std::uint8_t>(a.parts.size());
    a.bytes.resize(kPacketReplySize, 0);
}

RouteBoxModel::Answer RouteBoxModel::PacketAnswer(const Bytes& m, bool effects) {
    const std::uint8_t code = m[1];
    network_ = code == 0x80 ? Network::Pwm : code == 0x02 ? Network::Vpw : Network::Iso;
    const std::uint8_t* message = &m[3];  // header, service, data
    const std::uint8_t service = message[3];
    const std::uint8_t functional[3] = {static_cast<std::uint8_t>(network_ == Network::Pwm ? 0x41 : 0x48), 0x6B, 0};
    Answer a;
    Part part;
    if (service == 0x01 || service == kServiceStored || service == kServicePending || service == 0x04 ||
        service == kServiceFrozen || service == kServiceInformation || service == kServiceMonitorTests ||
        service == kServiceSensorTests) {
        // The frame answers, each as one record. The box passes on five
        // records at most: of a long mode 09 answer, the five after those it
        // passed on last time.
        const Network keep = network_;
        const bool third = service == kServiceFrozen || service == kServiceSensorTests;
        const Answer frames = FrameAnswer(service, message[4], third ? message[5] : 0, effects);
        network_ = keep;
        std::vector<const Part*> order;
        for (const Part& frame : frames.parts) { order.push_back(&frame); }
        if (service == kServiceInformation && !order.empty()) {
            std::rotate(order.begin(), order.begin() + (kRecordSlots * informationAskings_) % order.size(),
                        order.end());
            if (effects) { ++informationAskings_; }
        }
        for (const Part* framePart : order) {
            const Part& frame = *framePart;
            std::uint8_t header[3] = {functional[0], functional[1], frames.bytes[frame.offset + 3]};
            const Bytes body(frames.bytes.begin() + frame.offset + 4,
                             frames.bytes.begin() + frame.offset + frame.length - 1);
            Part p = frame;
            // A record carries every code pair, also a zero one.
            if (p.kind == Part::Kind::Codes) { p.text = CodesText(&body[1], false); }
            AddRecord(a, header, body, p);
        }
    } else if (service == 0x19 || service == 0x14) {
        const std::uint8_t address = message[1];
        const auto module =
            std::find_if(modules_.begin(), modules_.end(), [&](const Module& x) { return x.address == address; });
        if (module == modules_.end()) { return a; }
        const std::uint8_t header[3] = {0x6C, 0xF1, address};
        if (service == 0x19) {
            const std::uint8_t mask = message[4];
            std::vector<meaning::GmCode> codes;
            for (const meaning::GmCode& c : module->codes) {
                if (c.status & mask) { codes.push_back(c); }
            }
            codes.push_back({0, 0, 0});  // no more codes
            for (const meaning::GmCode& c : codes) {
                part.kind = Part::Kind::GmRecord;
                part.key = address;
                part.mask = mask;
                part.code = c;
                AddRecord(a, header, {0x59, c.high, c.low, c.status}, part);
            }
        } else {
            part.kind = Part::Kind::GmClear;
            part.key = address;
            AddRecord(a, header, {0x54}, part);
            if (effects) { module->codes.clear(); }
        }
    }
    FinishPacket(a);
    return a;
}

RouteBoxModel::Answer RouteBoxModel::Another(const Bytes& m, std::uint8_t choice) {
    if (m[0] == kCommandStart) {
        const std::uint8_t code = static_cast<std::uint8_t>(m[1] ^ (1 + choice % 7));
        return {{kCommandStart, static_cast<std::uint8_t>(code - 0x10)}, {}};
    }
    if (m[0] == kIsoInit) { return {{kCommandStart, 0xF4}, {}}; }
    const bool packet = m[0] == kPacketStart;
    if (!packet && m.size() < 6) { return {}; }
    Bytes other = m;
    std::uint8_t& service = packet ? other[6] : other[4];
    std::uint8_t& detail = packet ? other[7] : other[5];  // the PID, or the status mask of a GM read
    if (packet && (service == 0x19 || service == 0x14)) {
        // Another module's answer, or (reads) the same module's for another status mask.
        if (service == 0x19 && (choice & 1)) {
            detail = detail == 0x80 ? 0x10 : 0x80;
        } else {
            const std::uint8_t own = other[4];
            std::vector<std::uint8_t> others;
            for (const Module& x : modules_) {
                if (x.address != own) { others.push_back(x.address); }
            }
            other[4] = others[(choice >> 1) % others.size()];
        }
        return Right(other, false);
    }
    if (service == kServiceFrozen && choice % 3 != 0) {
        // The same PID's live value, or its value in another frame.
        if (choice % 3 == 1) {
            service = 0x01;
        } else {
            (packet ? other[8] : other[6]) = 1;
        }
        return Right(other, false);
    }
    if (service == kServiceInformation) {
        // The other mode 09 item, or a reading.
        if (choice & 1) {
            detail = detail == kPidVin ? kPidCalibration : kPidVin;
        } else {
            service = 0x01;
            detail = 0x0C;
        }
        return Right(other, false);
    }
    if (service == 0x01 || service == kServiceFrozen) {
        for (int step = 1; step <= meaning::kLastPid; ++step) {
            const std::uint8_t pid = detail;
            detail = static_cast<std::uint8_t>((pid + 1 + (choice + step) % 32) % (meaning::kLastPid + 1));
            if (detail == pid) { continue; }
            Answer a = Right(other, false);
            if (!a.bytes.empty()) { return a; }
            detail = pid;
        }
        return {};
    }
    // A code read or clear: another of them, or a mode 01 answer.
    static constexpr std::uint8_t kServices[] = {0x01, kServiceStored, 0x04, kServicePending};
    std::uint8_t pick = kServices[choice % 4];
    if (pick == service) { pick = kServices[(choice + 1) % 4]; }
    service = pick;
    if (pick == 0x01) { detail = 0x0C; }
    return Right(other, false);
}

RouteBoxModel::Answer RouteBoxModel::Refusal(const Bytes& m) {
    Answer a;
    if (m[0] == kCommandStart || m[0] == kIsoInit) { return a; }
    Part part;
    if (m[0] == kPacketStart) {
        if (adapter_ != Adapter::Packet) { return a; }
        const std::uint8_t service = m[6];
        const std::uint8_t header[3] = {0x48, 0x6B, 0x10};
        AddRecord(a, header, {kNegative, service, kNotSupported}, part);
        FinishPacket(a);
        return a;
    }
    if (adapter_ == Adapter::Packet || m.size() < 6) { return a; }
    AddFrame(a, 0x10, {kNegative, m[4], kNotSupported}, part);
    return a;
}

}  // namespace morvel::fuzzing
