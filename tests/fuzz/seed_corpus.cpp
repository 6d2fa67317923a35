// Writes the seed corpora of the fuzz targets: the worked exchanges of the
// adapter protocols, in the input layout of each target, one file per seed.
// Usage: morvel_fuzz_seeds <directory>; creates <directory>/<target>/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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
        for (std::size_t i = r.size(); i < 14; ++i) hex += " 00";
        bytes += 14;
    }
    for (; bytes < 71; ++bytes) hex += " 00";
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
    for (const std::string& a : seed.answers) answers.push_back({a.c_str()});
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
    for (int i = 0; i < 600; ++i) flood += " 55";
    // Enough items to fill the reply: the about item many times, then readings
    // answered by five modules each.
    std::string full;
    for (int i = 0; i < 12; ++i) full += "ABOUT=get|";
    full += "SUP-0101-0120=get|STAT=get|LOAD=get|ECT=get|RPM=get|MPH=get|TPS=get|O2S11-SFT11=get";
    const char* fives = "0B 48 6B 10 41 00 FF FF FF FF";
    const std::string fiveModules = PacketReply("05", {fives, fives, fives, fives, fives});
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
            if (group != morvel::plugin::Group::Second) return;
            if (std::string(k) == s->keyword) s->found = s->position;
            ++s->position;
        },
        &search);
    return morvel::live::kParameterCount + search.found;
}

std::vector<WalkerSeed> WalkerSeeds() {
    const std::string allSupported = "0B 48 6B 10 41 00 FF FF FF FF";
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
}

Bytes Encode(const WalkerSeed& seed) {
    const std::size_t selector = seed.keyword == nullptr ? static_cast<std::size_t>(seed.index) : SelectorOf(seed.keyword);
    Bytes out = {seed.configuration, seed.network, static_cast<std::uint8_t>(selector >> 8),
                 static_cast<std::uint8_t>(selector & 0xFF)};
    std::vector<Answer> answers;
    for (const std::string& a : seed.answers) answers.push_back({a.c_str()});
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
    seeds.push_back({15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0C, 0x01, 0, 0});
    return seeds;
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
    for (const auto& dir : {request, walkers, decode}) std::filesystem::create_directories(dir);

    for (const RequestSeed& seed : RequestSeeds()) Write(request, seed.name, Encode(seed));
    for (const WalkerSeed& seed : WalkerSeeds()) Write(walkers, seed.name, Encode(seed));
    int n = 0;
    for (const Bytes& seed : DecodeSeeds()) Write(decode, "answer-" + std::to_string(n++), seed);

    // The words of the request language, so that mutations build whole keywords.
    std::ofstream dictionary(root / "request.dict");
    morvel::plugin::ForEachKeyword(
        [](const char* keyword, morvel::plugin::Group, void* out) {
            *static_cast<std::ofstream*>(out) << '"' << keyword << "\"\n";
        },
        &dictionary);
    for (const char* word : {"|", " ", "|1000", "|0", "|-1", "|2147483648", "Stop", "Break"}) {
        dictionary << '"' << word << "\"\n";
    }
    return 0;
}
