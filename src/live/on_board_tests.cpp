#include "live/on_board_tests.h"

#include <cstdio>

#include "link/answer.h"
#include "link/exchange.h"
#include "link/failure_text.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/waits.h"
#include "live/adapter_backend.h"

namespace morvel::live {
namespace {

using link::Expectation;
using link::kDataOffset;
using link::kPidOffset;
using link::kPositiveResponse;
using link::kServiceOffset;
using link::kSourceOffset;

constexpr std::uint8_t kServiceOxygenSensorTests = 0x05;
constexpr std::uint8_t kServiceMonitorTests = 0x06;
constexpr std::uint8_t kPidOxygenSensors = 0x13;           // two banks of four sensors
constexpr std::uint8_t kPidOxygenSensorsFourBanks = 0x1D;  // four banks of two sensors

// Test ID 0x00 lists the tests 0x01 to 0x20 as a mode 01 PID list does, and
// 0x20 (when it is listed) the next 32, and so on up to 0xE0.
constexpr int kListSpan = 0x20;
constexpr int kLastList = 0xE0;
constexpr int kIds = 0x100;
constexpr bool IsList(int id) { return id % kListSpan == 0; }

// Refusals that say the module does not offer the request at all: service
// not supported, sub-function (here: test ID) not supported.
constexpr std::uint8_t kReasonNotSupported = 0x11;
constexpr std::uint8_t kReasonSubFunctionNotSupported = 0x12;

// The answers, from the byte after the test ID:
//   mode 06   46 TID CID VALUEhi VALUElo LIMIThi LIMITlo; a list: 46 TID CID A B C D
//   mode 05   45 TID O2S VALUE MIN MAX;                    a list: 45 TID O2S A B C D
// CID bit 7 set: the limit is a minimum, else a maximum.
constexpr int kComponentOffset = kDataOffset;
constexpr int kListBitsOffset = kDataOffset + 1;
constexpr std::uint8_t kMinimumLimit = 0x80;
constexpr std::uint8_t kListData = 5;     // the CID or sensor and four list bytes
constexpr std::uint8_t kMonitorData = 5;  // CID, value, limit
constexpr std::uint8_t kSensorData = 3;   // after the sensor: value, minimum, maximum
constexpr std::uint8_t kSensorListData = 4;

// A vehicle has at most eight oxygen sensors (PID 0x13 or 0x1D, a bit each);
// mode 05 numbers them 1 to 8 in the order of those bits.
constexpr int kMaxSensors = 8;
constexpr int kMaxModules = 8;

// --- Asking -------------------------------------------------------------------------

Expectation AnswerOf(const TestRequest& r, Expectation::Kind kind) {
    // Every module that has the test answers it, some with several frames:
    // all of them are wanted.
    Expectation expect{kind, r.service, r.id, 0, r.minData, kind == Expectation::Kind::Frames};
    expect.frame = r.sensor;
    return expect;
}

void PrepareRequest(link::LinkState& state, const TestRequest& r) {
    state.buffers.tx[kServiceOffset] = r.service;
    state.buffers.tx[kPidOffset] = r.id;
    if (r.sensor >= 0) { state.buffers.tx[kDataOffset] = static_cast<std::uint8_t>(r.sensor); }
}

bool RefusesAsUnoffered(const TestRequest& r, const std::uint8_t* message) {
    return message[kServiceOffset] == link::kNegativeResponse && message[kServiceOffset + 1] == r.service &&
           (message[kServiceOffset + 2] == kReasonNotSupported ||
            message[kServiceOffset + 2] == kReasonSubFunctionNotSupported);
}

}  // namespace

TestAsk AskTestsFrame(link::LinkState& state, const TestRequest& r, TestVisit visit, void* context) {
    // Every request of these reads may be answered by several modules, and
    // a module may answer with several frames: the multi-frame exchange,
    // whose ControlByte counts the sensor byte when there is one (a mode 01
    // request for the sensors reads as mode 06's).
    const bool sensor = r.sensor >= 0;
    const int checkIndex = sensor ? kDataOffset + 1 : kDataOffset;
    if (link::IsoNetwork(state)) {
        state.buffers.tx[0] = sensor ? link::kControlIsoMode05 : link::kControlIsoMode06;
    } else {
        state.buffers.tx[0] = sensor ? link::kControlJ1850Mode05 : link::kControlJ1850Mode06;
    }
    PrepareRequest(state, r);
    link::SetFrameCheckByte(state, checkIndex);

    const Expectation expect = AnswerOf(r, Expectation::Kind::Frames);
    const link::FrameExchange exchange{checkIndex, expect, 0, link::kWaits.silencePauseMs, link::kWaits.readAttempts};
    const link::FrameOutcome outcome = link::ExchangeFrame(state, exchange, [&state, &r] {
        link::WriteCannedFrame(state, static_cast<std::uint8_t>(r.service + kPositiveResponse), r.canned,
                               r.cannedLength);
    });
    if (outcome.status == MORVEL_STATUS_NETWORK_INVALID) {
        bool refused = false;
        link::WalkFrames(state, [&](const std::uint8_t* entry, int) {
            refused = refused || RefusesAsUnoffered(r, entry);
            return !refused;
        });
        if (refused) { return {MORVEL_STATUS_OK, false, nullptr}; }
    }
    if (outcome.status != MORVEL_STATUS_OK) { return {outcome.status, false, nullptr}; }
    if (outcome.answer == nullptr) {
        return {MORVEL_STATUS_OK, false, outcome.incomplete ? link::kIncompleteResponse : link::kTimeout};
    }
    link::WalkFrames(state, [&](const std::uint8_t* entry, int length) {
        if (link::IsPositive(expect, entry, length)) { visit(entry, context); }
        return true;
    });
    return {MORVEL_STATUS_OK, true, nullptr};
}

// The Route Box passes on five records at most: a test with more components
// than that among all modules reports the first five.
TestAsk AskTestsPacket(link::LinkState& state, const TestRequest& r, TestVisit visit, void* context) {
    PrepareRequest(state, r);
    const Expectation expect = AnswerOf(r, Expectation::Kind::Records);
    const link::PacketExchange exchange{r.sensor >= 0 ? 6 : 5, expect, 0, link::AskAgain::WhileNoReply,
                                        link::kWaits.readAttempts};
    const link::PacketOutcome outcome = link::ExchangePacket(state, exchange, link::NoCannedAnswer);
    if (outcome.status != MORVEL_STATUS_OK) { return {outcome.status, false, nullptr}; }
    if (!outcome.done) { return {MORVEL_STATUS_OK, false, link::kNoClientResponse}; }
    bool answered = false;
    bool refused = false;
    link::WalkRecords(state, [&](const std::uint8_t* record, int) {
        if (link::IsPositive(expect, record, 0)) {
            answered = true;
            visit(record, context);
        }
        refused = refused || RefusesAsUnoffered(r, record);
        return true;
    });
    if (answered) { return {MORVEL_STATUS_OK, true, nullptr}; }
    return {MORVEL_STATUS_OK, false, refused ? nullptr : link::kNoServerResponse};
}

namespace {

// --- What a simulated vehicle reports -----------------------------------------------

// One test of each kind: mode 06 test 0x01, component 0x11, 291 against a
// maximum of 1024; mode 05 test 0x01 (the rich-to-lean threshold, 0.450 V)
// of the one oxygen sensor, bank 1 sensor 1.
struct Canned {
    std::uint8_t data[7];
    int length;
};

Canned CannedAnswer(std::uint8_t service, std::uint8_t id, std::int16_t sensor) {
    const auto s = static_cast<std::uint8_t>(sensor < 0 ? 0 : sensor);
    if (service == link::kServiceCurrentData) { return {{id, 0x01}, 2}; }
    if (service == kServiceMonitorTests) {
        if (IsList(id)) { return {{id, 0x00, id == 0 ? std::uint8_t{0x80} : std::uint8_t{0}, 0, 0, 0}, 6}; }
        return {{id, 0x11, 0x01, 0x23, 0x04, 0x00}, 6};
    }
    if (IsList(id)) { return {{id, s, id == 0 ? std::uint8_t{0x80} : std::uint8_t{0}, 0, 0, 0}, 6}; }
    return {{id, s, 0x5A, 0x00, 0x00}, 5};
}

TestAsk Ask(link::LinkState& state, std::uint8_t service, std::uint8_t id, std::int16_t sensor, std::uint8_t minData,
            TestVisit visit, void* context) {
    const Canned canned = CannedAnswer(service, id, sensor);
    const TestRequest r{service, id, sensor, minData, canned.data, canned.length};
    return Backend().askTests(state, r, visit, context);
}

// --- Supported tests ----------------------------------------------------------------

struct Supported {
    std::uint8_t bits[kIds / 8] = {};
    std::uint8_t modules[kMaxModules] = {};  // the modules that list any test
    int moduleCount = 0;

    bool Has(int id) const { return (bits[id / 8] & (0x80u >> (id % 8))) != 0; }
    void Set(int id) { bits[id / 8] = static_cast<std::uint8_t>(bits[id / 8] | (0x80u >> (id % 8))); }
    bool Any() const {
        for (int id = 1; id < kIds; ++id) {
            if (!IsList(id) && Has(id)) { return true; }
        }
        return false;
    }
    void Heard(std::uint8_t module) {
        for (int m = 0; m < moduleCount; ++m) {
            if (modules[m] == module) { return; }
        }
        if (moduleCount < kMaxModules) { modules[moduleCount++] = module; }
    }
};

struct ListVisit {
    Supported* supported;
    int list;
};

void AddList(const std::uint8_t* message, void* context) {
    auto& v = *static_cast<ListVisit*>(context);
    bool any = false;
    for (int i = 0; i < 32; ++i) {
        if ((message[kListBitsOffset + i / 8] & (0x80u >> (i % 8))) == 0) { continue; }
        const int id = v.list + 1 + i;
        if (id < kIds) { v.supported->Set(id); }
        any = any || !IsList(id);
    }
    if (any) { v.supported->Heard(message[kSourceOffset]); }
}

// How a step of a read ended when it did not simply go on.
struct Step {
    MorvelStatus status = MORVEL_STATUS_OK;
    const char* failure = nullptr;  // the item's failure text; null: none
    bool refused = false;           // the vehicle does not offer the request
};

// The lists from 0x00 on, while a list names the next one. A refused first
// list is a vehicle without the tests; a refused later one ends the lists.
Step ReadLists(link::LinkState& state, std::uint8_t service, std::int16_t sensor, std::uint8_t minData,
               Supported& supported) {
    for (int list = 0; list <= kLastList; list += kListSpan) {
        ListVisit v{&supported, list};
        const TestAsk ask = Ask(state, service, static_cast<std::uint8_t>(list), sensor, minData, AddList, &v);
        if (ask.status != MORVEL_STATUS_OK) { return {ask.status, nullptr, false}; }
        if (!ask.answered) {
            if (ask.failure != nullptr) { return {MORVEL_STATUS_OK, ask.failure, false}; }
            return {MORVEL_STATUS_OK, nullptr, list == 0};
        }
        if (list + kListSpan >= kIds || !supported.Has(list + kListSpan)) { break; }
    }
    return {};
}

// --- Entries ------------------------------------------------------------------------

// Entries are written as they come; one that would not leave room for the
// item's end ends the read with kTooManyResults.
struct EntryVisit {
    TransactionBuffer* replyItem;
    bool namesModule;  // several modules have tests: each entry begins with its module
    bool full = false;
    int entries = 0;
};

void AppendEntry(EntryVisit& v, const std::uint8_t* message, const char* text) {
    char entry[96];
    int n = 0;
    if (v.namesModule) {
        n = std::snprintf(entry, sizeof entry, "%02X:", static_cast<unsigned>(message[kSourceOffset]));
    }
    const int rest = std::snprintf(entry + n, sizeof entry - static_cast<std::size_t>(n), "%s", text);
    n += rest;
    // The entry, its comma, the item's "|" and the terminator.
    if (v.full || v.replyItem->length + static_cast<std::size_t>(n) + 3 > TransactionBuffer::kCapacity) {
        v.full = true;
        return;
    }
    v.replyItem->Append(entry, static_cast<std::size_t>(n));
    v.replyItem->Append(',');
    ++v.entries;
}

unsigned Word(const std::uint8_t* at) { return (static_cast<unsigned>(at[0]) << 8) | at[1]; }

void AddMonitorEntry(const std::uint8_t* message, void* context) {
    const std::uint8_t component = message[kComponentOffset];
    const unsigned value = Word(&message[kComponentOffset + 1]);
    const unsigned limit = Word(&message[kComponentOffset + 3]);
    const bool minimum = (component & kMinimumLimit) != 0;
    const bool pass = minimum ? value >= limit : value <= limit;
    char text[40];
    std::snprintf(text, sizeof text, "%02X-%02X %u %s %u %s", static_cast<unsigned>(message[kPidOffset]),
                  static_cast<unsigned>(component), value, minimum ? "min" : "max", limit, pass ? "pass" : "fail");
    AppendEntry(*static_cast<EntryVisit*>(context), message, text);
}

// The standard tests of mode 05 and their scaling; the others read as counts.
struct SensorScale {
    std::uint8_t first;
    std::uint8_t last;
    double perCount;
    const char* format;
    const char* unit;
};
// clang-format off
constexpr SensorScale kSensorScales[] = {
//   tests        per count  format   unit
    {0x01, 0x04,  0.005,     "%.3f",  "V"},   // switch thresholds
    {0x05, 0x06,  0.004,     "%.3f",  "s"},   // switch times
    {0x07, 0x08,  0.005,     "%.3f",  "V"},   // lowest and highest voltage of the test
    {0x09, 0x0A,  0.04,      "%.2f",  "s"},   // time between transitions, period
};
// clang-format on

const SensorScale* ScaleOf(std::uint8_t id) {
    for (const SensorScale& s : kSensorScales) {
        if (id >= s.first && id <= s.last) { return &s; }
    }
    return nullptr;
}

int FormatSensorValue(char* out, std::size_t size, const SensorScale* scale, std::uint8_t count) {
    if (scale == nullptr) { return std::snprintf(out, size, "%u", static_cast<unsigned>(count)); }
    return std::snprintf(out, size, scale->format, count * scale->perCount);
}

void AddSensorEntry(const std::uint8_t* message, void* context) {
    const std::uint8_t id = message[kPidOffset];
    const std::uint8_t value = message[kDataOffset + 1];
    const std::uint8_t min = message[kDataOffset + 2];
    const std::uint8_t max = message[kDataOffset + 3];
    // A test without limits (both 0x00, as a fixed threshold reports them) passes.
    const bool pass = (min == 0 && max == 0) || (value >= min && value <= max);
    const SensorScale* scale = ScaleOf(id);
    char v[16];
    char lo[16];
    char hi[16];
    FormatSensorValue(v, sizeof v, scale, value);
    FormatSensorValue(lo, sizeof lo, scale, min);
    FormatSensorValue(hi, sizeof hi, scale, max);
    char text[80];
    std::snprintf(text, sizeof text, "%02X-%02X %s %s %s %s %s", static_cast<unsigned>(id),
                  static_cast<unsigned>(message[kDataOffset]), v, lo, hi, scale != nullptr ? scale->unit : "counts",
                  pass ? "pass" : "fail");
    AppendEntry(*static_cast<EntryVisit*>(context), message, text);
}

// --- The item -----------------------------------------------------------------------

void StartItem(const char* key, TransactionBuffer& replyItem) {
    replyItem.Start(key);
    replyItem.Append('=');
}

MorvelStatus End(const char* key, const Step& step, TransactionBuffer& replyItem) {
    StartItem(key, replyItem);
    if (step.status != MORVEL_STATUS_OK) { return step.status; }
    replyItem.Append(step.refused ? link::kNotSupported : step.failure);
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

// Asks each listed test (with `sensor`, for mode 05) and writes its entries.
// A listed test that a module refuses has no entries; silence or an answer
// that cannot be told whole ends the read.
Step ReadTests(link::LinkState& state, std::uint8_t service, std::int16_t sensor, std::uint8_t minData,
               const Supported& supported, TestVisit add, EntryVisit& entries) {
    for (int id = 1; id < kIds; ++id) {
        if (IsList(id) || !supported.Has(id)) { continue; }
        const TestAsk ask = Ask(state, service, static_cast<std::uint8_t>(id), sensor, minData, add, &entries);
        if (ask.status != MORVEL_STATUS_OK) { return {ask.status, nullptr, false}; }
        if (!ask.answered && ask.failure != nullptr) { return {MORVEL_STATUS_OK, ask.failure, false}; }
        if (entries.full) { return {MORVEL_STATUS_OK, link::kTooManyResults, false}; }
    }
    return {};
}

MorvelStatus Finish(const char* key, const EntryVisit& entries, TransactionBuffer& replyItem) {
    if (entries.entries == 0) { return End(key, {MORVEL_STATUS_OK, nullptr, true}, replyItem); }
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

// --- Oxygen sensors -----------------------------------------------------------------

struct SensorVisit {
    std::uint8_t bits = 0;
};

void AddSensors(const std::uint8_t* message, void* context) {
    static_cast<SensorVisit*>(context)->bits |= message[kDataOffset];
}

// The sensors every module reports, from PID 0x13, else PID 0x1D: bit n is
// sensor n + 1. No sensor reported (neither PID answered, or no bit set):
// zero bits, and the failure of the last PID asked.
Step ReadSensors(link::LinkState& state, std::uint8_t& bits) {
    Step last;
    constexpr std::uint8_t kPids[] = {kPidOxygenSensors, kPidOxygenSensorsFourBanks};
    for (const std::uint8_t pid : kPids) {
        SensorVisit v;
        const TestAsk ask = Ask(state, link::kServiceCurrentData, pid, -1, 1, AddSensors, &v);
        if (ask.status != MORVEL_STATUS_OK) { return {ask.status, nullptr, false}; }
        bits = v.bits;
        if (bits != 0) { return {}; }
        last = {MORVEL_STATUS_OK, ask.failure, ask.failure == nullptr};
    }
    return last;
}

}  // namespace

MorvelStatus ReadMonitorTests(link::LinkState& state, TransactionBuffer& replyItem) {
    Supported supported;
    const Step lists = ReadLists(state, kServiceMonitorTests, -1, kListData, supported);
    if (lists.status != MORVEL_STATUS_OK || lists.failure != nullptr || lists.refused) {
        return End(kMonitorTestsKey, lists, replyItem);
    }
    StartItem(kMonitorTestsKey, replyItem);
    replyItem.Append(',');
    EntryVisit entries{&replyItem, supported.moduleCount > 1};
    const Step tests = ReadTests(state, kServiceMonitorTests, -1, kMonitorData, supported, AddMonitorEntry, entries);
    if (tests.status != MORVEL_STATUS_OK || tests.failure != nullptr) {
        return End(kMonitorTestsKey, tests, replyItem);
    }
    return Finish(kMonitorTestsKey, entries, replyItem);
}

MorvelStatus ReadOxygenSensorTests(link::LinkState& state, TransactionBuffer& replyItem) {
    std::uint8_t sensors = 0;
    const Step found = ReadSensors(state, sensors);
    if (found.status != MORVEL_STATUS_OK || sensors == 0) { return End(kOxygenSensorTestsKey, found, replyItem); }

    // Each sensor's own list first, so that the entries know whether they
    // come from more than one module. A sensor whose list is refused or not
    // answered has no tests; when none has any, the first failure stands.
    Supported lists[kMaxSensors];
    Supported modules;
    Step first{MORVEL_STATUS_OK, nullptr, true};
    bool anyList = false;
    for (int s = 0; s < kMaxSensors; ++s) {
        if ((sensors & (1u << s)) == 0) { continue; }
        const Step step =
            ReadLists(state, kServiceOxygenSensorTests, static_cast<std::int16_t>(s + 1), kSensorListData, lists[s]);
        if (step.status != MORVEL_STATUS_OK) { return End(kOxygenSensorTestsKey, step, replyItem); }
        if (step.failure != nullptr || step.refused) {
            if (first.refused && step.failure != nullptr) { first = step; }
            lists[s] = Supported{};
            continue;
        }
        anyList = anyList || lists[s].Any();
        for (int m = 0; m < lists[s].moduleCount; ++m) { modules.Heard(lists[s].modules[m]); }
    }
    if (!anyList) { return End(kOxygenSensorTestsKey, first, replyItem); }

    StartItem(kOxygenSensorTestsKey, replyItem);
    replyItem.Append(',');
    EntryVisit entries{&replyItem, modules.moduleCount > 1};
    for (int s = 0; s < kMaxSensors; ++s) {
        const Step tests = ReadTests(state, kServiceOxygenSensorTests, static_cast<std::int16_t>(s + 1), kSensorData,
                                     lists[s], AddSensorEntry, entries);
        if (tests.status != MORVEL_STATUS_OK || tests.failure != nullptr) {
            return End(kOxygenSensorTestsKey, tests, replyItem);
        }
    }
    return Finish(kOxygenSensorTestsKey, entries, replyItem);
}

}  // namespace morvel::live
