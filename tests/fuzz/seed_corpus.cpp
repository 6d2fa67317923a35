// Writes the seed corpora of the fuzz targets: the worked exchanges of the
// adapter protocols, in the input layout of each target, one file per seed.
// Usage: morvel_fuzz_seeds <directory>; creates <directory>/<target>/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "live/parameter_catalogue.h"
#include "plugin/command_table.h"
#include "tests/support/library_state.h"

namespace {

using morvel::testing::Bytes;
using morvel::testing::Hex;

// One answer of the fuzzed Route Box: timing byte, length, bytes.
struct Answer {
    const char* hex;
    std::uint32_t delayMs = 0;
};

void AppendAnswers(Bytes& out, const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
        const Bytes bytes = Hex(a.hex);
        out.push_back(static_cast<std::uint8_t>((bytes.size() >> 8) << 6 | (a.delayMs / 10 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(bytes.size() & 0xFF));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
}

// A packet reply: ReplyStatus, then the records, zero-filled to five slots.
std::string PacketReply(const char* status, const std::vector<const char*>& records) {
    std::string hex = status;
    std::size_t bytes = 1;
    for (const char* record : records) {
        const Bytes r = Hex(record);
        hex += std::string(" ") + record;
        for (std::size_t i = r.size(); i < 14; ++i) { hex += " 00"; }
        bytes += 14;
    }
    for (; bytes < 71; ++bytes) { hex += " 00"; }
    return hex;
}

// --- Request lines -----------------------------------------------------------------

enum : std::uint8_t { kFrame = 0, kPacket = 1, kSimulated = 2 };
enum : std::uint8_t { kNoCallback = 0, kNothing = 1, kStop = 2, kBreak = 3, kJunk = 4, kUnterminated = 5, kMixed = 6 };
enum : std::uint8_t { kLogIn = 0x08, kPwm = 0x00, kVpw = 0x10, kIso = 0x20, kSecondLine = 0x40, kFast = 0x80 };

struct RequestSeed {
    const char* name;
    std::uint8_t configuration;
    std::uint8_t flags;
    std::uint8_t allowedCalls;
    std::vector<std::string> lines;
    std::vector<std::string> answers;  // hex, as they come
};

Bytes Encode(const RequestSeed& seed) {
    const std::uint8_t flags = seed.lines.size() > 1 ? seed.flags | kSecondLine : seed.flags;
    Bytes out = {seed.configuration, flags, static_cast<std::uint8_t>(seed.allowedCalls - 1), 0x5A};
    for (const std::string& line : seed.lines) {
        out.push_back(static_cast<std::uint8_t>(line.size() & 0xFF));
        out.push_back(static_cast<std::uint8_t>(line.size() >> 8));
        out.insert(out.end(), line.begin(), line.end());
    }
    std::vector<Answer> answers;
    for (const std::string& a : seed.answers) { answers.push_back({a.c_str()}); }
    AppendAnswers(out, answers);
    return out;
}

// Answers that recur: acknowledgements, the VPW engine's answers.
const char* kAck19200 = "01 F4";
const char* kAckPwm = "01 F1";
const char* kAckVpw = "01 F2";
const char* kAckIso = "01 FA";
const char* kSupported = "0A 48 6B 10 41 00 BE 1F A8 13 C5";
const char* kRpmFrame = "08 48 6B 10 41 0C 0C 01 00";
const char* kCodesFrame = "0B 48 6B 10 43 01 43 01 96 02 34 00";

std::vector<RequestSeed> RequestSeeds() {
    const std::string loginRecord = PacketReply("01", {"0B 48 6B 10 41 00 BE 1F A8 13"});
    std::string flood = kRpmFrame;
    for (int i = 0; i < 600; ++i) { flood += " 55"; }
    // Enough items to fill the reply: the about item many times, then readings
    // answered by five modules each.
    std::string full;
    for (int i = 0; i < 12; ++i) { full += "ABOUT=get|"; }
    full += "SUP-0101-0120=get|STAT=get|LOAD=get|ECT=get|RPM=get|MPH=get|TPS=get|O2S11-SFT11=get";
    const char* fives = "0B 48 6B 10 41 00 FF FF FF FF";
    const std::string fiveModules = PacketReply("05", {fives, fives, fives, fives, fives});
    // clang-format off
    return {
        {"reply-full", kPacket, kLogIn | kPwm, 1, {full},
         {loginRecord, fiveModules, fiveModules, fiveModules, fiveModules, fiveModules, fiveModules, fiveModules,
          fiveModules}},
        {"frame-vpw-rpm-stream", kFrame, kLogIn | kVpw | kStop, 4, {"RPM=stream|1000"},
         {kAck19200, kAckVpw, kSupported, kRpmFrame, kRpmFrame, kRpmFrame}},
        {"settings", kFrame, kNoCallback, 1, {"PORT_NUM=set|3|PORT_BAUD=set|38400"}, {}},
        {"once-then-codes", kFrame, kLogIn | kVpw | kNothing, 4, {"RPM=get DTC03=get", "RPM=get"},
         {kAck19200, kAckVpw, kSupported, kCodesFrame, kRpmFrame}},
        {"frame-pwm-codes", kFrame, kLogIn | kPwm | kFast, 2, {"DTC07=get"},
         {kAck19200, "01 F6", kAckPwm, "0A 41 6B 10 41 00 BE 1F A8 13 00",
          "0B 41 6B 10 47 01 43 00 00 00 00 00 0B 41 6B 18 47 02 34 01 96 00 00 00"}},
        {"frame-iso-clear", kFrame, kLogIn | kIso | kNothing, 2, {"CLEAR04=get"},
         {kAck19200, kAckIso, "03 55 08 08", "0A 48 6B 10 41 00 BE 1F A8 13 00", "05 48 6B 10 44 00"}},
        {"frame-negative", kFrame, kLogIn | kVpw, 1, {"RPM=get"},
         {kAck19200, kAckVpw, kSupported, "06 48 6B 10 7F 01 12 00"}},
        {"packet-pwm-codes", kPacket, kLogIn | kPwm | kNothing, 2, {"DTC03=get"},
         {loginRecord,
          PacketReply("02", {"0B 48 6B 10 43 01 43 01 96 02 34", "0B 48 6B 18 43 00 00 00 00 00 00"})}},
        {"packet-rpm-two-modules", kPacket, kLogIn | kVpw | kStop, 3, {"RPM=stream|250 ECT=get"},
         {loginRecord, PacketReply("02", {"0B 48 6B 10 41 0C 0C 01", "0B 48 6B 18 41 0C 0C 01"}),
          PacketReply("01", {"0B 48 6B 10 41 05 7B"}), PacketReply("80", {})}},
        {"packet-gm-read", kPacket, kLogIn | kVpw | kNothing, 2, {"DTCGM_ENGINE_MIL=get"},
         {loginRecord, PacketReply("03", {"0B 6C F1 10 59 01 43 80", "0B 6C F1 10 59 01 96 80",
                                          "0B 6C F1 10 59 02 34 10"})}},
        {"packet-gm-clear", kPacket, kLogIn | kIso, 1, {"CLEARGM_DRIVEDOOR=get"},
         {loginRecord, PacketReply("01", {"0B 6C F1 A0 54"})}},
        {"packet-iso-login", kPacket, kNoCallback, 1, {"LOGIN_91412=get"}, {"", PacketReply("80", {}), loginRecord}},
        {"simulated-streams-break", kSimulated, kLogIn | kIso | kBreak, 3,
         {"SUP-0101-0120=get STAT=get ECT=stream|500 STAT=set|200", "AUXIN=get"}, {}},
        {"simulated-gm", kSimulated, kLogIn | kVpw | kMixed, 8, {"CLEARGM_ENGINE=get", "DTCGM_BODY_HISTORY=get"}, {}},
        {"junk-streams", kFrame, kLogIn | kVpw | kJunk, 8, {"RPM=stream|1|MPH=stream|1", "LOGOUT=set"},
         {kAck19200, kAckVpw, kSupported, kRpmFrame, "05 48 6B 10 41 0D 40", kRpmFrame, kAck19200}},
        {"unterminated-junk", kPacket, kLogIn | kPwm | kUnterminated, 5, {"TPS=stream|100|MAP=get"},
         {loginRecord, PacketReply("01", {"0B 48 6B 10 41 11 80"}), PacketReply("01", {"0B 48 6B 10 41 0B 64"})}},
        {"logout-about", kFrame, kNothing, 1, {"LOGOUT=set ABOUT=get PORT_NUM=get"}, {}},
        {"long-line", kFrame, kNothing, 1, {std::string(256, 'A')}, {}},
        {"flood", kFrame, kLogIn | kVpw, 1, {"RPM=get"}, {kAck19200, kAckVpw, kSupported, flood}},
    };
    // clang-format on
}

// --- Reply walkers -------------------------------------------------------------------

struct WalkerSeed {
    const char* name;
    std::uint8_t configuration;
    std::uint8_t network;  // 0 PWM, 1 VPW, 2 ISO
    const char* keyword;   // null: a parameter read
    int index;
    std::vector<std::string> answers;
};

std::size_t SelectorOf(const char* keyword) {
    struct Search {
        const char* keyword;
        std::size_t position = 0;
        std::size_t found = 0;
    } search{keyword};
    morvel::plugin::ForEachKeyword(
        [](const char* k, morvel::plugin::Group group, void* context) {
            auto* s = static_cast<Search*>(context);
            if (group != morvel::plugin::Group::Second) { return; }
            if (std::string(k) == s->keyword) { s->found = s->position; }
            ++s->position;
        },
        &search);
    return morvel::live::kParameterCount + search.found;
}

std::vector<WalkerSeed> WalkerSeeds() {
    const std::string allSupported = "0B 48 6B 10 41 00 FF FF FF FF";
    // clang-format off
    return {
        {"frame-rpm", kFrame, 1, nullptr, 12, {kRpmFrame}},
        {"frame-timeout", kFrame, 0, nullptr, 13, {"", "", ""}},
        {"frame-iso-o2", kFrame, 2, nullptr, 0x14, {"", "0A 48 6B 10 41 14 80 80 00 00 00"}},
        {"packet-supported-five", kPacket, 1, nullptr, 0,
         {PacketReply("05", {allSupported.c_str(), allSupported.c_str(), allSupported.c_str(), allSupported.c_str(),
                             allSupported.c_str()})}},
        {"packet-monitor", kPacket, 0, nullptr, 1, {PacketReply("02", {"0B 41 6B 10 7F 01 12", "0B 41 6B 18 41 01 83 07 65 04"})}},
        {"simulated-fuel-system", kSimulated, 1, nullptr, 3, {}},
        {"frame-dtc03-six", kFrame, 1, "DTC03=get", 0,
         {"0B 48 6B 10 43 01 43 01 96 02 34 00 0B 48 6B 10 43 01 00 00 00 05 00 00 "
          "0B 48 6B 18 43 C1 00 90 00 42 34 00 0B 48 6B 18 47 01 43 00 00 00 00 00 "
          "0B 48 6B 1A 43 FF FF 00 01 0A BC 00 0B 48 6B 1A 43 12 34 00 00 00 00 00 "
          "0B 48 6B 1A 43 99 99 00 00 00 00 00"}},
        {"frame-dtc07-iso", kFrame, 2, "DTC07=get", 0, {"0B 48 6B 10 47 01 43 00 00 00 00 00"}},
        {"frame-clear", kFrame, 0, "CLEAR04=get", 0, {"", "05 41 6B 10 44 00"}},
        {"packet-dtc03", kPacket, 1, "DTC03=get", 0,
         {PacketReply("02", {"0B 48 6B 10 43 01 43 00 00 00 00", "0B 48 6B 18 43 02 34 01 96 C1 00"})}},
        {"packet-clear-retry", kPacket, 1, "CLEAR04=get", 0, {PacketReply("01", {"0B 48 6B 10 7F 04 22"}), "",
                                                              PacketReply("01", {"0B 48 6B 10 44"})}},
        {"packet-gm-statuses", kPacket, 1, "DTCGM_ABS28_HISTORY=get", 0,
         {PacketReply("05", {"0B 6C F1 28 59 40 35 10", "0B 6C F1 28 59 40 40 12", "0B 6C F1 28 59 40 41 12",
                             "0B 6C F1 28 59 01 00 32", "0B 6C F1 28 59 00 00 00"})}},
        {"packet-gm-clear", kPacket, 0, "CLEARGM_TRANS=get", 0, {"", PacketReply("01", {"0B 6C F1 18 54"})}},
        {"simulated-gm", kSimulated, 1, "DTCGM_TRANS_PENDING=get", 0, {PacketReply("01", {"0B 6C F1 18 59 02 34 02"})}},
        {"simulated-clear", kSimulated, 1, "CLEARGM_BODY=get", 0, {}},
    };
    // clang-format on
}

Bytes Encode(const WalkerSeed& seed) {
    const std::size_t selector =
        seed.keyword == nullptr ? static_cast<std::size_t>(seed.index) : SelectorOf(seed.keyword);
    Bytes out = {seed.configuration, seed.network, static_cast<std::uint8_t>(selector >> 8),
                 static_cast<std::uint8_t>(selector & 0xFF)};
    std::vector<Answer> answers;
    for (const std::string& a : seed.answers) { answers.push_back({a.c_str()}); }
    AppendAnswers(out, answers);
    return out;
}

// --- Decoding --------------------------------------------------------------------------

std::vector<Bytes> DecodeSeeds() {
    std::vector<Bytes> seeds;
    // Every PID, with the boundary data bytes 0x00 and 0xFF and a middle value.
    for (int pid = 0; pid <= 0x21; ++pid) {
        for (std::uint8_t data : {0x00, 0x80, 0xFF}) {
            seeds.push_back({0, 0x0A, 0x48, 0x6B, 0x10, 0x41, static_cast<std::uint8_t>(pid), data, data, data, data});
        }
    }
    // The engine speed of the worked exchange, at a record's place in a packet reply.
    seeds.push_back(
        {15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0C, 0x01, 0, 0});
    return seeds;
}

// --- Sessions ----------------------------------------------------------------------------

// A request line of the session target: kind, callback, what the host answers, parameters.
enum : std::uint8_t { kLogin, kOnce, kStream, kCodes, kClear, kGmRead, kGmClear, kLogout, kReplyWait, kResume };
constexpr std::uint8_t kModule = 14;  // MODULE=set: p1 the module (0 every, 1 engine, 2 transmission, 3 absent)
enum : std::uint8_t {
    kHostNothing = 0,
    kHostStopEach = 2,
    kHostStopFirst = 3,
    kHostBreakFirst = 4,
    kHostBreakSecond = 5
};
constexpr std::uint8_t kNone = 32;  // a slot no keyword reaches
// Slots of the later readings (session_fuzzer.cpp takes a parameter byte as a slot).
constexpr std::uint8_t kLater = 33;        // PID 0x20 and on: kLater + PID - 0x20
constexpr std::uint8_t kFreezeFrame = 98;  // frame 0 of each PID: kFreezeFrame + PID
constexpr std::uint8_t kVin = 195;
constexpr std::uint8_t kCalid = 196;
constexpr std::uint8_t kMonitorTests = 197;
constexpr std::uint8_t kSensorTests = 198;
constexpr std::uint8_t kCvn = 199;
constexpr std::uint8_t kCounters = 200;
constexpr std::uint8_t kMonitorTestsStream = 0xFF;  // a stream's parameter
constexpr std::uint8_t kIsoLogin = 2;               // the login's network parameter
constexpr std::uint8_t kAutoLogin = 3;
constexpr std::uint8_t kKwpLogin = 0xF0;
// The configuration byte's top bit: the car on the K-line speaks ISO 14230-4.
constexpr std::uint8_t kKwpCar = 0x80;
// The car's seed (route_box_model.cpp): bit 4 set, the engine has no monitor
// tests; bit 5 set, the transmission has them; the engine has oxygen sensor
// tests unless bit 4 alone is set; bit 6, ten messages of in-use counters.
constexpr std::uint8_t kBothModulesTest = 0x2A;
constexpr std::uint8_t kEngineTests = 0x0A;
constexpr std::uint8_t kNoTests = 0x1A;
constexpr std::uint8_t kTransmissionTests = 0x7A;

struct SessionStep {
    std::uint8_t kind;
    bool callback;
    std::uint8_t host;
    std::uint8_t p1, p2, p3;
};
// How the Route Box answers one message: right, or a fault (route_box_model.cpp).
struct Decision {
    std::uint8_t action, p1, p2;
};
constexpr Decision kRight = {0, 0, 0};

struct SessionSeed {
    const char* name;
    std::uint8_t configuration;
    std::vector<SessionStep> steps;
    std::vector<Decision> decisions;  // for the first messages; right from there on
    std::uint8_t car = kBothModulesTest;
};

Bytes Encode(const SessionSeed& seed) {
    Bytes out = {seed.configuration, seed.car, static_cast<std::uint8_t>(seed.steps.size() - 1)};
    for (const SessionStep& st : seed.steps) {
        out.push_back(static_cast<std::uint8_t>(st.kind | (st.callback ? 0x10 : 0) | st.host << 5));
        out.insert(out.end(), {st.p1, st.p2, st.p3});
    }
    for (const Decision& d : seed.decisions) { out.insert(out.end(), {d.action, d.p1, d.p2}); }
    return out;
}

std::vector<Decision> RightFor(int messages) {
    return std::vector<Decision>(static_cast<std::size_t>(messages), kRight);
}

std::vector<Decision> Then(std::vector<Decision> first, std::initializer_list<Decision> more) {
    first.insert(first.end(), more);
    return first;
}

std::vector<SessionSeed> SessionSeeds() {
    // A day with the car: log in, a few readings, a stream the host stops,
    // the codes, a clear, the codes again, a GM module, log out.
    const auto day = [](std::uint8_t network, std::uint8_t baud) {
        return std::vector<SessionStep>{
            {kLogin, false, 0, network, baud, 0},
            {kOnce, false, 0, 12, 5, 4},                 // RPM, ECT, LOAD
            {kStream, true, kHostStopFirst, 12, 13, 2},  // RPM and VS every 100 ms
            {kCodes, false, 0, 0, kNone, 0},             // stored codes
            {kClear, true, kHostNothing, 0, 0, 0},
            {kCodes, false, 0, 0, kNone, 0},
            {kCodes, true, kHostNothing, 1, kNone, 0},             // pending codes
            {kGmRead, false, 0, 0x10, 0x80, 0},                    // engine, MIL
            {kGmClear, false, 0, 0x40, 0, 0},                      // body
            {kGmRead, false, 0, 0x99, 0x10, 0},                    // climate, history
            {kOnce, false, 0, kVin, kCalid, kFreezeFrame + 0x0D},  // VIN, CALID, FF-VS
            {kOnce, true, kHostNothing, kFreezeFrame + 0x02, kLater + 0x2F - 0x20,
             kLater},  // FF-DTC, FLI, SUP-0121-0140
            {kStream, true, kHostStopFirst, kLater + 0x42 - 0x20, kLater + 0x40 - 0x20, 2},  // VPWR, SUP-0141-0160
            {kLogout, false, 0, 0, 0, 0},
        };
    };
    // One module chosen after another: readings, codes and mode 09 of its own.
    const auto modules = [](std::uint8_t network) {
        return std::vector<SessionStep>{
            {kLogin, false, 0, network, 0, 0},
            {kModule, false, 0, 2, 12, 0},                 // transmission: RPM (it has none)
            {kModule, false, 0, 2, 13, 0},                 // transmission: VS
            {kModule, false, 0, 0x42, 0, 1},               // transmission, "18": stored codes
            {kModule, true, kHostNothing, 1, 1, 0},        // engine: STAT, its own
            {kModule, false, 0, 1, 0, 3},                  // engine: pending codes
            {kOnce, false, 0, kVin, kCalid, kCvn},         // the engine's alone
            {kModule, false, 0, 0x80, 0, 0},               // MODULE=get
            {kModule, false, 0, 3, 12, 0},                 // absent: RPM
            {kLogout, false, 0, 0, 0, 0},                  // kept by a logout
            {kLogin, false, 0, network, 0, 0},             // and a login
            {kOnce, false, 0, kCounters, kCalid, kLater},  // the absent module's: none
            {kModule, false, 0, 0, 1, 0},                  // every module again: STAT combined
        };
    };
    // The on-board tests and the verification information, once and as a stream.
    const auto tests = [](std::uint8_t network) {
        return std::vector<SessionStep>{
            {kLogin, false, 0, network, 0, 0},
            {kOnce, false, 0, kMonitorTests, kSensorTests, kCvn},
            {kOnce, true, kHostNothing, kCounters, kCalid, kMonitorTests},
            {kStream, true, kHostBreakSecond, kMonitorTestsStream, 12, 3},
            {kResume, true, kHostStopEach, 0, 0, 0},
        };
    };
    // Frame VPW login at 19200: rate and network commands, then the request.
    constexpr int kFrameLogin = 3;
    // clang-format off
    return {
        {"frame-vpw-day", 0, day(1, 0), {}},
        {"frame-pwm-day-57600", 0, day(0, 2), {}},
        {"frame-iso-day", 0, day(2, 0), {}},
        {"frame-kwp-day", kKwpCar, day(kKwpLogin, 0), {}},
        {"simulated-kwp-day", 2 | kKwpCar, day(kKwpLogin, 1), {}},
        {"packet-kwp-login", 1 | kKwpCar, day(kKwpLogin, 0), {}},
        // The K-line car's protocol told by its key bytes: the other login
        // fails, the automatic one finds it.
        {"frame-kwp-wrong-login", kKwpCar,
         {{kLogin, false, 0, kIsoLogin, 0, 0}, {kOnce, false, 0, 12, kVin, kNone}, {kLogin, false, 0, kAutoLogin, 0, 0}},
         Then(RightFor(kFrameLogin), {{13, 0, 0}, {13, 0, 0}, {13, 0, 0}, {13, 0, 0}, {13, 0, 0}, {13, 0, 0}})},
        // The automatic login with both J1850 networks silent: the K-line's
        // key bytes E9 8F, and ISO 14230-4 in the session they opened.
        {"frame-kwp-auto-login", kKwpCar,
         {{kLogin, false, 0, kAutoLogin, 0, 0}, {kOnce, false, 0, 12, kCalid, kMonitorTests}},
         {kRight, kRight, {13, 0, 0}, {13, 0, 0}, {13, 0, 0}, kRight, {13, 0, 0}, {13, 0, 0}, {13, 0, 0}}},
        {"frame-iso-kwp-login", 0, {{kLogin, false, 0, kKwpLogin, 0, 0}, {kOnce, false, 0, 12, kNone, kNone}}, {}},
        {"frame-kwp-faults", kKwpCar, day(kKwpLogin, 0),
         Then(RightFor(kFrameLogin), {{1, 3, 2}, {10, 0x40, 1}, {9, 6, 0}, {6, 1, 0}, {8, 0, 0}, {11, 2, 7}})},
        {"frame-vpw-tests", 0, tests(1), {}},
        {"frame-vpw-modules", 0, modules(1), {}},
        {"frame-kwp-modules", kKwpCar, modules(kKwpLogin), {}},
        {"packet-iso-modules", 1, modules(kIsoLogin), {}},
        {"frame-kwp-tests", kKwpCar, tests(kKwpLogin), {}, kEngineTests},
        {"frame-iso-tests-none", 0, tests(kIsoLogin), {}, kNoTests},
        {"packet-pwm-tests", 1, tests(0), {}, kTransmissionTests},
        {"simulated-tests", 2, tests(1), {}},
        {"frame-tests-faults", 0, tests(1),
         Then(RightFor(kFrameLogin), {{1, 2, 3}, {15, 0, 0}, {10, 0x21, 4}, {9, 7, 0}, {6, 2, 0}, {8, 0, 0}, {3, 1, 0}})},
        {"packet-vpw-day", 1, day(1, 0), {}},
        {"packet-pwm-day", 1, day(0, 0), {}},
        {"packet-iso-day", 1, day(2, 0), {}},
        {"simulated-day", 2, day(1, 1), {}},
        // One fault each, on the first reading after the login.
        {"frame-late-reading", 0, day(1, 0), Then(RightFor(kFrameLogin), {{8, 0, 0}})},
        {"frame-cut-reading", 0, day(1, 0), Then(RightFor(kFrameLogin), {{9, 5, 0}})},
        {"frame-flipped-reading", 0, day(1, 0), Then(RightFor(kFrameLogin), {{10, 0x40, 3}})},
        {"frame-pieces", 0, day(1, 0), Then(RightFor(kFrameLogin), {{11, 2, 7}, {11, 1, 30}})},
        {"frame-junk-ahead", 0, day(1, 0), Then(RightFor(kFrameLogin), {{12, 20, 1}})},
        {"frame-another-pid", 0, day(1, 0), Then(RightFor(kFrameLogin), {{6, 3, 0}})},
        {"frame-earlier-again", 0, day(1, 0), Then(RightFor(kFrameLogin + 1), {{7, 0, 0}})},
        {"frame-refused", 0, day(1, 0), Then(RightFor(kFrameLogin), {{15, 0, 0}})},
        {"frame-port-fails", 0, day(1, 0), Then(RightFor(kFrameLogin), {{14, 2, 0}})},
        {"packet-late-codes", 1, day(1, 0), Then(RightFor(1 + 3 + 4), {{8, 0, 0}})},
        {"packet-cut-reading", 1, day(1, 0), Then(RightFor(1), {{9, 20, 0}})},
        {"packet-box-error", 1, day(1, 0), Then(RightFor(1), {{15, 1, 0}, {15, 1, 0}})},
        {"packet-gm-another-module", 1, day(1, 0), Then(RightFor(1 + 3 + 4 + 1 + 1 + 1), {{6, 2, 0}})},
        {"simulated-faults", 2, day(1, 1), Then(RightFor(4), {{13, 0, 0}, {12, 40, 0}, {9, 3, 0}})},
        // The automatic login and the mode 09 answers: with J1850 PWM silent
        // the login goes on to VPW; the VIN with a message missing, then in
        // reverse order; the calibration identifiers with a message twice.
        {"frame-auto-login-vin", 0,
         {{kLogin, false, 0, kAutoLogin, 0, 0}, {kOnce, false, 0, kVin, kCalid, kNone}, {kOnce, false, 0, kVin, kNone, kNone}},
         Then(RightFor(2), {{13, 0, 0}, {13, 0, 0}, {13, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 2, 0}, {2, 0, 0}, {4, 1, 0},
                            {2, 0, 0}})},
        {"packet-auto-login-vin", 1,
         {{kLogin, false, 0, kAutoLogin, 0, 0}, {kOnce, false, 0, kVin, kCalid, kFreezeFrame + 0x0C},
          {kOnce, false, 0, kFreezeFrame + 0x02, kLater + 0x3C - 0x20, kLater + 0x24 - 0x20}},
         {{13, 0, 0}, {13, 0, 0}, {13, 0, 0}, {0, 0, 0}, {4, 1, 0}, {3, 1, 0}, {2, 0, 0}, {6, 1, 0}}},
        {"simulated-auto-login-vin", 2,
         {{kLogin, false, 0, kAutoLogin, 0, 0}, {kOnce, true, kHostNothing, kVin, kCalid, kFreezeFrame + 0x02},
          {kStream, false, 0, kLater + 0x21 - 0x20, kLater + 0x44 - 0x20, 0}},
         {}},
        // Streams broken off and taken up again by the next line, the
        // early-end setting both ways, a line that leaves a reading pending.
        {"frame-break-and-resume", 0,
         {{kLogin, false, 0, 1, 0, 0}, {kStream, true, kHostBreakSecond, 12, 5, 3}, {kResume, true, kHostStopEach, 0, 0, 0},
          {kReplyWait, false, 0, 1, 13, 0}, {kOnce, true, kHostNothing, 0, 1, 3}, {kReplyWait, true, 0, 0, 12, 0},
          {kCodes, false, 0, 0, 17, 0}, {kResume, false, 0, 0, 0, 0}},
         {}},
        {"packet-break-and-resume", 1,
         {{kLogin, false, 0, 0, 0, 0}, {kStream, true, kHostBreakFirst, 0, 20, 4}, {kResume, true, kHostStopEach, 0, 0, 0},
          {kReplyWait, true, 0, 1, 14, 0}, {kLogout, false, 0, 0, 0, 0}, {kOnce, false, 0, 12, 0, 0}},
         {}},
    };
    // clang-format on
}

void WriteSessionDictionary(const std::filesystem::path& file) {
    std::ofstream out(file);
    const auto entry = [&out](const char* name, const Bytes& bytes) {
        out << name << "=\"";
        for (std::uint8_t b : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out << hex;
        }
        out << "\"\n";
    };
    // The protocol's bytes, where a line or an answer takes them as parameters.
    for (const auto& [name, pid] : std::vector<std::pair<const char*, std::uint8_t>>{{"pid_supported", 0x00},
                                                                                     {"pid_status", 0x01},
                                                                                     {"pid_fuel_system", 0x03},
                                                                                     {"pid_load", 0x04},
                                                                                     {"pid_coolant", 0x05},
                                                                                     {"pid_trim", 0x06},
                                                                                     {"pid_rpm", 0x0C},
                                                                                     {"pid_speed", 0x0D},
                                                                                     {"pid_spark", 0x0E},
                                                                                     {"pid_air_flow", 0x10},
                                                                                     {"pid_oxygen", 0x14},
                                                                                     {"pid_obd", 0x1C},
                                                                                     {"pid_aux", 0x1E}}) {
        entry(name, {pid});
    }
    // The slots of the later readings, as a line's parameter bytes.
    for (const auto& [name, slot] :
         std::vector<std::pair<const char*, std::uint8_t>>{{"slot_sup_0121", kLater},
                                                           {"slot_distance", kLater + 0x21 - 0x20},
                                                           {"slot_wide_range_volts", kLater + 0x24 - 0x20},
                                                           {"slot_fuel_level", kLater + 0x2F - 0x20},
                                                           {"slot_vapour", kLater + 0x32 - 0x20},
                                                           {"slot_wide_range_current", kLater + 0x34 - 0x20},
                                                           {"slot_catalyst", kLater + 0x3C - 0x20},
                                                           {"slot_sup_0141", kLater + 0x40 - 0x20},
                                                           {"slot_this_cycle", kLater + 0x41 - 0x20},
                                                           {"slot_voltage", kLater + 0x42 - 0x20},
                                                           {"slot_ratio", kLater + 0x44 - 0x20},
                                                           {"slot_minutes", kLater + 0x4D - 0x20},
                                                           {"slot_rail_absolute", kLater + 0x59 - 0x20},
                                                           {"slot_ff_dtc", kFreezeFrame + 0x02},
                                                           {"slot_ff_rpm", kFreezeFrame + 0x0C},
                                                           {"slot_ff_speed", kFreezeFrame + 0x0D},
                                                           {"slot_ff_oxygen", kFreezeFrame + 0x14},
                                                           {"slot_ff_catalyst", kFreezeFrame + 0x3C},
                                                           {"slot_vin", kVin},
                                                           {"slot_calid", kCalid},
                                                           {"slot_monitor_tests", kMonitorTests},
                                                           {"slot_sensor_tests", kSensorTests},
                                                           {"slot_cvn", kCvn},
                                                           {"slot_counters", kCounters}}) {
        entry(name, {slot});
    }
    for (const auto& [name, address] : std::vector<std::pair<const char*, std::uint8_t>>{{"module_engine", 0x10},
                                                                                         {"module_trans", 0x18},
                                                                                         {"module_abs", 0x28},
                                                                                         {"module_body", 0x40},
                                                                                         {"module_climate", 0x99},
                                                                                         {"module_absent", 0xC1}}) {
        entry(name, {address});
    }
    entry("mask_mil", {0x80});
    entry("mask_pending", {0x08});
    entry("mask_history", {0x10});
    entry("code_frame_length", {0x0B});
    entry("record_size", {0x0E});
    // Whole request lines and whole answers.
    entry("line_login_vpw", {kLogin, 1, 0, 0});
    entry("line_login_iso_38400", {kLogin, 2, 1, 0});
    entry("line_login_auto", {kLogin, kAutoLogin, 0, 0});
    entry("line_vin_calid", {kOnce, kVin, kCalid, kFreezeFrame + 0x02});
    entry("line_login_kwp", {kLogin, kKwpLogin, 0, 0});
    entry("line_module_transmission", {kModule, 2, 12, 0});
    entry("line_module_codes", {kModule, 1, 0, 1});
    entry("line_tests", {kOnce, kMonitorTests, kSensorTests, kCvn});
    entry("line_counters", {kOnce, kCounters, kMonitorTests, kCvn});
    entry("line_tests_stream", {kStream | 0x10 | kHostStopFirst << 5, kMonitorTestsStream, 12, 2});
    entry("line_later_stream", {kStream | 0x10 | kHostStopFirst << 5, kLater + 0x42 - 0x20, kLater, 2});
    entry("answer_numbered_reversed", {2, 0, 0});
    entry("answer_numbered_dropped", {3, 1, 0});
    entry("answer_numbered_twice", {4, 2, 0});
    entry("line_stream_callback", {kStream | 0x10 | kHostStopFirst << 5, 12, 5, 2});
    entry("line_codes", {kCodes, 0, kNone, 0});
    entry("line_clear", {kClear, 0, 0, 0});
    entry("line_gm_read", {kGmRead, 0x10, 0x80, 0});
    entry("line_gm_clear", {kGmClear, 0x18, 0, 0});
    entry("line_logout", {kLogout, 0, 0, 0});
    entry("line_reply_wait_early", {kReplyWait, 1, 12, 0});
    entry("line_resume", {kResume | 0x10, 0, 0, 0});
    entry("answer_right", {0, 0, 0});
    entry("answer_another", {6, 1, 0});
    entry("answer_again", {7, 0, 0});
    entry("answer_late", {8, 0, 0});
    entry("answer_cut", {9, 4, 0});
    entry("answer_flipped", {10, 0x20, 5});
    entry("answer_pieces", {11, 3, 9});
    entry("answer_junk", {12, 16, 1});
    entry("answer_silence", {13, 0, 0});
    entry("answer_port_fails", {14, 1, 0});
    entry("answer_refused", {15, 0, 0});
}

void Write(const std::filesystem::path& directory, const std::string& name, const Bytes& bytes) {
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path request = root / "request";
    const std::filesystem::path walkers = root / "reply_walkers";
    const std::filesystem::path decode = root / "decode";
    const std::filesystem::path session = root / "session";
    for (const auto& dir : {request, walkers, decode, session}) { std::filesystem::create_directories(dir); }

    for (const RequestSeed& seed : RequestSeeds()) { Write(request, seed.name, Encode(seed)); }
    for (const WalkerSeed& seed : WalkerSeeds()) { Write(walkers, seed.name, Encode(seed)); }
    int n = 0;
    for (const Bytes& seed : DecodeSeeds()) { Write(decode, "answer-" + std::to_string(n++), seed); }
    for (const SessionSeed& seed : SessionSeeds()) { Write(session, seed.name, Encode(seed)); }
    WriteSessionDictionary(root / "session.dict");

    // The words of the request language, so that mutations build whole keywords.
    std::ofstream dictionary(root / "request.dict");
    morvel::plugin::ForEachKeyword([](const char* keyword, morvel::plugin::Group,
                                      void* out) { *static_cast<std::ofstream*>(out) << '"' << keyword << "\"\n"; },
                                   &dictionary);
    for (const char* word : {"|", " ", "|1000", "|0", "|-1", "|2147483648", "Stop", "Break"}) {
        dictionary << '"' << word << "\"\n";
    }
    return 0;
}
