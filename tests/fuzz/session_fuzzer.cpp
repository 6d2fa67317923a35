// Whole sessions through OMGetData, as a host runs them, against a Route Box
// and a car whose every value and code the fuzzer knows (route_box_model.h),
// in each of the three configurations. The oracle is what the values mean:
//
//   - every reading reported with status 0 is a value of that item's own
//     request, decoded (meaning.h) from an answer the Route Box really sent
//     whole and unaltered for a request of that PID (mode 01 PIDs 0x00 to
//     0x60, and the freeze frame's values, frame 0 only); with the packet
//     adapter every module's value is one, joined as the host is shown them;
//     a monitor status or PID list the frame adapter combines may join one
//     module's whole frame with the other's of an earlier asking (which
//     nothing on the wire tells from this asking's, as for one module);
//   - a VIN is exactly the car's 17 characters, and every one of its five
//     numbered messages came whole; a CALID lists each module's identifier
//     once, each of messages its module sent whole;
//   - every test result entry (TESTS06, TESTS05) is one a module sent whole
//     for its own test, its value, limit and verdict, or scaled value and
//     limits, the car's own numbers; each entry names its module exactly
//     when several modules have tests; a clean line reads every entry in
//     the order of the tests, or Not Supported where every module refuses;
//     the CVNs and the in-use counters are the car's own, of messages sent
//     whole, module by module;
//   - on the K-line the car speaks ISO 9141-2 or ISO 14230-4, as its key
//     bytes say: a clean login in the other protocol fails, LOGIN_14230
//     succeeds only on a whole ISO 14230-4 answer, and through the packet
//     adapter it is not offered (status 19); every reading in an ISO 14230-4
//     session is held to the same rules as in an ISO 9141-2 one;
//   - every code list is made of the codes of whole answers to its own
//     request: frames or records, each whole, none cut or bent; a GM read
//     only of records its own module sent for its own status mask;
//   - a clear or a login is reported as done only when a whole positive
//     answer to it came; an automatic login names a network on which one came;
//   - no reading appears that no request asked for (the PollTable as a host
//     sees it, with "Stop", "Break" and LOGOUT);
//   - statuses stay within the documented set, the last callback call
//     carries the result, and the reply buffer's guard bytes hold.
//
// With canned answers the values are the canned ones, and codes behind the
// canned frame must still come from whole answers.
//
// Input:
//   byte 0    configuration (bits 0-6): frame adapter, packet adapter, frame with
//             canned answers; bit 7: the K-line car speaks ISO 14230-4
//             (frame adapter), not ISO 9141-2
//   byte 1    the car's seed: the values it reports, which modules have on-board tests
//   byte 2    the number of request lines (1 to 16)
//   then      each line: 4 bytes (its kind in the low nibble, bit 4 a callback,
//             bits 5-7 what the host answers; 3 parameters: for a reading,
//             the slot, meaning.h's numbering, bytes past the last the VIN
//             and CALID; a stream's 0xFF is TESTS06; a login's network 0xF0 and
//             above ISO 14230-4)
//   then      for every message the plug-in sends, 3 bytes: how the Route Box
//             answers (route_box_model.cpp); past the input's end, right and prompt
//
// MORVEL_FUZZ_TRACE=1 shows each line, every message and answer, and each reply.
//
// What the plug-in cannot tell apart is waived by a weaker check
// (MORVEL_FUZZ_STRICT=1 checks it as strictly as the rest):
//   gm-other-mask  A GM read record names its module but not the status mask
//                  it answers, so a late answer of the same module to a read
//                  with another mask is taken for this one. Waived: the
//                  records must be whole ones this module sent.
//   login-other-network  The login answers of J1850 VPW and ISO 9141-2 carry
//                  the same header, and a packet record no check byte; J1850
//                  PWM's differ from them in the header's first byte alone,
//                  which the plug-in does not look at. An earlier login
//                  answer the Route Box sends again while the automatic login
//                  tries another network counts for that network. Waived:
//                  a whole login answer came, on some network.
//   counters-eight-of-ten  An engine sends the in-use counters in eight
//                  messages or in ten, both whole by SAE J1979, and nothing
//                  says how many are coming: an answer of ten cut right after
//                  its eighth message (a packet reply of three records, the
//                  frames of the last two lost) reads as eight whole ones.
//                  Waived on a line with faults: the first eight messages,
//                  each sent whole.
// Faults it found and that are mended keep their reproducers in
// known_findings/, run strictly by the test command.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/config.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/meaning.h"
#include "tests/fuzz/route_box_model.h"
#include "tests/support/library_state.h"

namespace morvel::fuzzing {
namespace {

bool Tracing() {
    static const bool tracing = std::getenv("MORVEL_FUZZ_TRACE") != nullptr;
    return tracing;
}

// --- Reply items ---------------------------------------------------------------------

struct Item {
    std::string key;
    std::string value;
    bool closed;  // ends with "|"
};

std::vector<Item> ParseItems(const char* text) {
    std::vector<Item> items;
    while (*text != '\0') {
        const char* end = std::strchr(text, '|');
        const std::string item = end != nullptr ? std::string(text, end) : std::string(text);
        const std::size_t equals = item.find('=');
        items.push_back(
            {item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1), end != nullptr});
        if (end == nullptr) { break; }
        text = end + 1;
    }
    return items;
}

// Whether `text` is one or more of `pieces` one after another.
bool Concatenation(const std::string& text, const std::set<std::string>& pieces) {
    if (text.empty()) { return false; }
    std::vector<bool> reach(text.size() + 1, false);
    reach[0] = true;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!reach[at]) { continue; }
        for (const std::string& p : pieces) {
            if (!p.empty() && text.compare(at, p.size(), p) == 0) { reach[at + p.size()] = true; }
        }
    }
    return reach[text.size()];
}

bool Waived(const char* fault) {
    static const bool strict = std::getenv("MORVEL_FUZZ_STRICT") != nullptr;
    (void)fault;
    return !strict;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// --- Request lines -------------------------------------------------------------------

enum class Kind : std::uint8_t {
    Login,
    Once,
    Stream,
    Codes,
    Clear,
    GmRead,
    GmClear,
    Logout,
    ReplyWait,
    Resume,
    Module
};
// The low nibble: 0 to 9 the kinds above, 14 Module, the others as 10 less.
constexpr int kKinds = 10;
constexpr int kModuleNibble = 14;
// The modules MODULE=set chooses: every one, the engine, the transmission, one the car lacks.
constexpr std::uint8_t kChosenModules[4] = {0x00, 0x10, 0x18, 0x28};

enum class HostMode : std::uint8_t {
    Nothing,
    Nothing2,
    StopEach,
    StopFirst,
    BreakFirst,
    BreakSecond,
    BreakFourth,
    StopEverySecond,
};
// A host that lets a stream run stops it after this many readings.
constexpr int kMostReadings = 12;

struct Line {
    std::string text;
    bool callback = false;
    HostMode host = HostMode::Nothing;
    std::vector<std::pair<int, std::uint32_t>> placed;  // slots asked for, with their intervals
    bool logout = false;
    std::set<std::string> commandKeys;  // the items other than readings the line may bring
    std::string baud;                   // PORT_BAUD's value, if set
    std::uint8_t gmModule = 0;
    std::uint8_t gmMask = 0;
    bool setsModule = false;
    std::uint8_t module = 0;  // what MODULE=set chooses
};

constexpr const char* kLogins[5] = {"LOGIN_PWM=get", "LOGIN_VPW=get", "LOGIN_91412=get", "LOGIN_AUTO=get",
                                    "LOGIN_14230=get"};
constexpr const char* kBauds[3] = {"19200", "38400", "57600"};
constexpr std::uint32_t kIntervals[5] = {0, 1, 100, 250, 1000};

const meaning::GmModuleRow& ModuleOf(std::uint8_t p) {
    const meaning::GmModuleRow* row = meaning::GmModuleAt(p);
    return row != nullptr ? *row : meaning::GmModule(p % meaning::kGmModuleCount);
}

const meaning::GmMaskRow& MaskOf(std::uint8_t p) {
    for (int i = 0; i < meaning::kGmMaskCount; ++i) {
        if (meaning::GmMask(i).mask == p) { return meaning::GmMask(i); }
    }
    return meaning::GmMask(p % meaning::kGmMaskCount);
}

// A parameter byte names a slot; those past the last slot name the VIN and
// the calibration identifiers, which have a single slot each.
int SlotOfByte(std::uint8_t p) {
    if (p < meaning::kSlotCount) { return p; }
    return (p & 1) ? meaning::kCalidSlot : meaning::kVinSlot;
}

void AddOnce(Line& line, std::uint8_t p, const char* separator) {
    const int slot = SlotOfByte(p);
    const std::string keyword = meaning::OnceKeyword(slot);
    if (keyword.empty()) { return; }
    line.text += keyword + separator;
    line.placed.push_back({slot, 0});
}

Line BuildLine(const std::uint8_t step[4], Adapter adapter) {
    Line line;
    const Kind kind = (step[0] & 0x0F) == kModuleNibble ? Kind::Module : static_cast<Kind>((step[0] & 0x0F) % kKinds);
    line.callback = (step[0] & 0x10) != 0;
    line.host = static_cast<HostMode>(step[0] >> 5);
    const std::uint8_t* p = step + 1;
    switch (kind) {
        case Kind::Login: {
            // 0xF0 and above ISO 14230-4, which came last: below it the
            // networks as they always were.
            const int network = p[0] >= 0xF0 ? 4 : p[0] % 4;
            if (p[1] % 3 != 0) {
                line.baud = kBauds[p[1] % 3];
                line.text = "PORT_BAUD=set|" + line.baud + "|";
                line.commandKeys.insert("PORT_BAUD");
            }
            line.text += kLogins[network];
            line.commandKeys.insert(std::string(kLogins[network]).substr(0, std::strlen(kLogins[network]) - 4));
            break;
        }
        case Kind::Once:
            for (int i = 0; i < 3; ++i) { AddOnce(line, p[i], " "); }
            if (line.placed.empty()) { AddOnce(line, 12, " "); }
            break;
        case Kind::Stream: {
            const std::string interval = std::to_string(kIntervals[p[2] % 5]);
            for (int i = 0; i < 2; ++i) {
                const int slot = p[i] == 0xFF ? meaning::kMonitorTestsSlot : p[i] % meaning::kFirstFreezeFrameSlot;
                const std::string keyword = meaning::RepeatedKeyword(slot);
                if (keyword.empty()) { continue; }
                line.text += keyword + "|" + interval + "|";
                line.placed.push_back({slot, kIntervals[p[2] % 5]});
            }
            if (line.placed.empty()) {
                line.text = "RPM=stream|" + interval;
                line.placed.push_back({12, kIntervals[p[2] % 5]});
            }
            break;
        }
        case Kind::Codes:
            AddOnce(line, p[1], " ");
            line.text += (p[0] & 1) ? "DTC07=get" : "DTC03=get";
            line.commandKeys.insert((p[0] & 1) ? "DTC07" : "DTC03");
            break;
        case Kind::Clear:
            line.text = "CLEAR04=get";
            line.commandKeys.insert("CLEAR04");
            break;
        case Kind::GmRead: {
            const meaning::GmModuleRow& module = ModuleOf(p[0]);
            const meaning::GmMaskRow& mask = MaskOf(p[1]);
            line.text = std::string("DTCGM_") + module.readName + mask.keywordSuffix;
            line.gmModule = module.address;
            line.gmMask = mask.mask;
            const std::string suffix = mask.keySuffix;
            const bool gmForm = adapter != Adapter::Frame;
            line.commandKeys.insert(gmForm ? "DTCGM" + std::string(module.tag) + suffix.substr(0, suffix.size() - 1)
                                           : "DTC03");
            break;
        }
        case Kind::GmClear: {
            const meaning::GmModuleRow& module = ModuleOf(p[0]);
            line.text = std::string("CLEARGM_") + module.clearName + "=get";
            line.gmModule = module.address;
            // With canned answers only the engine, transmission, transfer case
            // and first ABS module have a GM clear of their own.
            const bool ownClear = adapter == Adapter::Packet ||
                                  (adapter == Adapter::Simulated && (module.address == 0x10 || module.address == 0x18 ||
                                                                     module.address == 0x1A || module.address == 0x28));
            line.commandKeys.insert(ownClear ? "CLEARGM" + std::string(module.tag) : "CLEAR04");
            break;
        }
        case Kind::Logout:
            line.text = "LOGOUT=set";
            line.logout = true;
            line.commandKeys.insert("LOGOUT");
            break;
        case Kind::ReplyWait:
            // REPLY_WAIT: both settings of the early end of the waits are
            // chosen here; its item is accepted whatever it says.
            line.text = (p[0] & 1) ? "REPLY_WAIT=set|early|" : "REPLY_WAIT=set|fixed|";
            line.commandKeys.insert("REPLY_WAIT");
            AddOnce(line, p[1], "");
            break;
        case Kind::Resume:
            // Nothing but a setting: the line serves what earlier lines left pending.
            line.text = "PORT_NUM=get";
            line.commandKeys.insert("PORT_NUM");
            break;
        case Kind::Module: {
            // One module chosen (in either case of hex digits), or every one
            // again; then a reading or a code list, or MODULE=get alone.
            line.commandKeys.insert("MODULE");
            if (p[0] & 0x80) {
                line.text = "MODULE=get";
                break;
            }
            line.setsModule = true;
            line.module = kChosenModules[p[0] % 4];
            char hex[4];
            std::snprintf(hex, sizeof hex, (p[0] & 0x40) ? "%x" : "%02X", static_cast<unsigned>(line.module));
            line.text = std::string("MODULE=set|") + hex + "|";
            if (p[2] & 1) {
                line.text += (p[2] & 2) ? "DTC07=get" : "DTC03=get";
                line.commandKeys.insert((p[2] & 2) ? "DTC07" : "DTC03");
            } else {
                AddOnce(line, p[1], "");
            }
            break;
        }
    }
    return line;
}

// --- The session ---------------------------------------------------------------------

class Session {
public:
    Session(Adapter adapter, bool kwp, std::uint8_t seed, AnswerLog& log, RouteBoxModel& box)
        : adapter_(adapter), kwp_(kwp && adapter != Adapter::Packet), tests_(TestsOfSeed(seed)), log_(log), box_(box) {}

    void Run(const Line& line);
    // Called by the host's callback.
    void OnCallback(char* reply, MorvelStatus status);

private:
    struct Slot {
        bool active = false;
        std::uint32_t interval = 0;
    };

    void CheckItems(const std::vector<Item>& items, MorvelStatus status, bool inCallback);
    void CheckReading(int pid, const Item& item, MorvelStatus status);
    void CheckInformation(std::uint8_t pid, const std::string& v);
    void CheckTests(std::uint8_t service, const std::string& v);
    void CheckVerification(std::uint8_t pid, const std::string& v);
    void CheckCodes(std::uint8_t service, const Item& item);
    void CheckModuleReading(int pid, const std::string& v);
    void CheckGmRead(const Item& item);
    void CheckCommand(const Item& item, MorvelStatus status);

    Adapter adapter_;
    bool kwp_;                 // the car on the K-line speaks ISO 14230-4
    std::uint8_t module_ = 0;  // the module chosen, 0 for every one (kept by a logout and a login)
    OnBoardTests tests_;
    AnswerLog& log_;
    RouteBoxModel& box_;
    Slot slots_[meaning::kSlotCount];

    // A line that ran from a quiet line with every message answered right and
    // promptly, after a login that went so too, gets the car's answers: no
    // failure text where the car answers.
    bool Clean() const { return quietStart_ && box_.Faults() == faultsAtStart_ && !box_.PortFailing(); }
    bool AnswersExpected() const { return connected_ && Clean(); }
    bool connected_ = false;
    bool quietStart_ = false;
    int faultsAtStart_ = 0;

    // The line in progress.
    const Line* line_ = nullptr;
    GuardedBuffer* reply_ = nullptr;
    std::set<std::string> seen_;
    int calls_ = 0;
    int readings_ = 0;
    MorvelStatus lastStatus_ = -1;
    int lastSlot_ = -1;
};

// The GM modules the model's car has (route_box_model.cpp).
bool ModulePresent(std::uint8_t address) {
    return address == 0x10 || address == 0x18 || address == 0x28 || address == 0x40 || address == 0x99;
}

Session* g_session = nullptr;

int32_t MORVEL_CALL HostCallback(char* reply, int32_t status) {
    g_session->OnCallback(reply, status);
    return 0;
}

void Session::Run(const Line& line) {
    line_ = &line;
    seen_.clear();
    calls_ = 0;
    readings_ = 0;
    lastStatus_ = -1;
    // What the line asks for is in the PollTable before anything is read.
    for (const auto& [slot, interval] : line.placed) { slots_[slot] = {true, interval}; }
    if (line.logout) {
        for (Slot& s : slots_) { s.active = false; }
    }

    if (line.setsModule) { module_ = line.module; }
    quietStart_ = box_.Quiet(testing::Fake().Now());
    faultsAtStart_ = box_.Faults();
    if (line.logout) { connected_ = false; }

    GuardedBuffer reply(MORVEL_REPLY_CAPACITY);
    reply_ = &reply;
    if (Tracing()) { std::fprintf(stderr, "%s%s\n", line.text.c_str(), line.callback ? "  (callback)" : ""); }
    const MorvelStatus status = OMGetData(line.text.c_str(), reply.data(), line.callback ? HostCallback : nullptr);
    if (Tracing()) { std::fprintf(stderr, "  -> %d: %.300s\n", static_cast<int>(status), reply.data()); }

    Check(reply.GuardsIntact(), "nothing written outside the reply buffer");
    Check(DocumentedStatus(status), "a documented status");
    if (line.callback) {
        Check(calls_ >= 1 && lastStatus_ == status, "the last callback call carries the result");
    } else {
        Check(PrintableText(reply.data(), MORVEL_REPLY_CAPACITY), "the reply is terminated text");
        CheckItems(ParseItems(reply.data()), status, false);
    }
    if (!Clean() || status != MORVEL_STATUS_OK) { connected_ = false; }
    reply_ = nullptr;
    line_ = nullptr;
}

void Session::OnCallback(char* reply, MorvelStatus status) {
    Check(reply == reply_->data(), "the callback gets the host's own buffer");
    Check(reply_->GuardsIntact(), "nothing written outside the reply buffer before a callback");
    Check(PrintableText(reply, MORVEL_REPLY_CAPACITY), "the reply handed to the callback is terminated text");
    Check(DocumentedStatus(status), "the callback gets a documented status");
    if (Tracing()) {
        std::fprintf(stderr, "  callback %d, status %d: %.300s\n", calls_ + 1, static_cast<int>(status), reply);
    }
    ++calls_;
    lastStatus_ = status;
    lastSlot_ = -1;
    CheckItems(ParseItems(reply), status, true);
    if (lastSlot_ < 0) {
        return;  // no reading in this call: nothing for the host to answer
    }

    ++readings_;
    bool stop = false;
    bool brk = readings_ >= kMostReadings;
    switch (line_->host) {
        case HostMode::StopEach: stop = true; break;
        case HostMode::StopFirst: stop = readings_ == 1; break;
        case HostMode::BreakFirst: brk = true; break;
        case HostMode::BreakSecond: brk = brk || readings_ == 2; break;
        case HostMode::BreakFourth: brk = brk || readings_ == 4; break;
        case HostMode::StopEverySecond: stop = readings_ % 2 == 0; break;
        default: break;
    }
    if (brk) {
        std::strcpy(reply, "Break");
    } else if (stop) {
        std::strcpy(reply, "Stop");
        slots_[lastSlot_].active = false;
    }
}

void Session::CheckItems(const std::vector<Item>& items, MorvelStatus status, bool inCallback) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const bool last = i + 1 == items.size();
        // An item without its closing "|" is the failure that ended the call.
        if (!item.closed) { Check(last && status > MORVEL_STATUS_OK, "only the failing item goes without \"|\""); }
        const int slot = meaning::SlotOfKey(item.key);
        if (slot >= 0) {
            // Without a callback the readings that stand before the last one succeeded.
            CheckReading(slot, item, item.closed && !inCallback ? MORVEL_STATUS_OK : status);
        } else {
            CheckCommand(item, status);
        }
    }
}

void Session::CheckReading(int index, const Item& item, MorvelStatus status) {
    Slot& slot = slots_[index];
    Check(slot.active, "no reading appears that no request asked for");
    if (line_->callback) { lastSlot_ = index; }
    if (!line_->callback || slot.interval == 0) { slot.active = false; }
    if (!item.closed) {
        Check(item.value.empty(), "a failed reading carries its key alone");
        return;
    }
    Check(status == MORVEL_STATUS_OK, "a reading ends in \"|\" exactly when its status is 0");
    const std::string& v = item.value;
    if (index == meaning::kVinSlot || index == meaning::kCalidSlot) {
        CheckInformation(index == meaning::kVinSlot ? kPidVin : kPidCalibration, v);
        return;
    }
    if (index == meaning::kMonitorTestsSlot || index == meaning::kSensorTestsSlot) {
        CheckTests(index == meaning::kMonitorTestsSlot ? kServiceMonitorTests : kServiceSensorTests, v);
        return;
    }
    if (index == meaning::kCvnSlot || index == meaning::kIptSlot) {
        CheckVerification(index == meaning::kCvnSlot ? kPidCvn : kPidCounters, v);
        return;
    }
    const int pid = meaning::ReadingOfSlot(index);
    const std::set<std::string>& sent = log_.values[pid];
    if (adapter_ == Adapter::Simulated) {
        // With a module chosen the canned answer stands in for some module's:
        // the module reads it, its own answer, or nothing.
        if (module_ != 0 && (v == "TIMEOUT" || log_.moduleValues[{pid, module_}].count(v) == 1)) { return; }
        static const std::uint8_t kCanned[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        Check(v == meaning::ValueText(static_cast<std::uint8_t>(pid & 0xFF), kCanned),
              "with canned answers a reading is the canned value");
        return;
    }
    if (module_ != 0) {
        CheckModuleReading(pid, v);
        return;
    }
    if (AnswersExpected()) { Check(v == log_.latestReading[pid], "a clean line reads the car's latest answer whole"); }
    if (adapter_ == Adapter::Frame) {
        if (v == "TIMEOUT") {
            Check(!AnswersExpected(), "a clean line gets the car's reading, not TIMEOUT");
            return;
        }
        // A monitor status or list may be made of one module's frame of this
        // asking and the other's of an earlier one that came late.
        Check(sent.count(v) == 1 || log_.combinedAcrossAskings[pid].count(v) == 1,
              "a reading is a value the car sent whole for this PID");
        return;
    }
    if (v == "No Client Response" || v == "No Server Response") {
        Check(!AnswersExpected(), "a clean line gets the car's reading, not a failure text");
        return;
    }
    // One value per module that answered, joined by commas in record order.
    std::set<std::string> joined;
    for (const std::string& value : sent) { joined.insert("," + value); }
    Check(Concatenation(v, joined) || Concatenation("," + v, joined),
          "every module's value is one the car sent whole for this PID");
}

// A reading with a module chosen: that module's own answer (never the
// vehicle's combined status or list), or the silence text where it did not
// answer.
void Session::CheckModuleReading(int pid, const std::string& v) {
    const std::map<std::uint8_t, std::string>& latest = log_.latestModuleReading[pid];
    const auto own = latest.find(module_);
    const bool failure =
        adapter_ == Adapter::Frame ? v == "TIMEOUT" : v == "No Client Response" || v == "No Server Response";
    if (failure) {
        Check(!AnswersExpected() || own == latest.end(), "a clean line gets the chosen module's reading");
        return;
    }
    // The packet adapter lists the record's value as it lists every module's (after a comma where
    // the value does not bring its own).
    const bool same =
        own != latest.end() && (v == own->second || (adapter_ == Adapter::Packet && v == "," + own->second));
    Check(!AnswersExpected() || same, "a clean line reads the chosen module's latest answer");
    const std::set<std::string>& sent = log_.moduleValues[{pid, module_}];
    if (adapter_ == Adapter::Frame) {
        Check(sent.count(v) == 1, "with a module chosen a reading is a value that module sent whole for this PID");
        return;
    }
    std::set<std::string> joined;
    for (const std::string& value : sent) { joined.insert("," + value); }
    Check(Concatenation(v, joined) || Concatenation("," + v, joined),
          "with a module chosen every value is one that module sent whole for this PID");
}

// A VIN or the calibration identifiers: whole, of messages the car sent
// whole, or a failure text.
void Session::CheckInformation(std::uint8_t pid, const std::string& v) {
    const bool vin = pid == kPidVin;
    const bool canned = adapter_ == Adapter::Simulated;
    for (const char* failure :
         {"TIMEOUT", "No Client Response", "No Server Response", "Incomplete Response", "Invalid Response"}) {
        if (v == failure) {
            // Canned messages in place of real ones may clash with those
            // that came behind them: a failure text is the plug-in's right.
            // A module chosen that has no such item answers nothing.
            const bool lacks = module_ != 0 && (vin ? module_ != 0x10 : module_ != 0x10 && module_ != 0x18);
            Check(canned || lacks || !AnswersExpected(),
                  "a clean line gets the car's VIN and CALID, not a failure text");
            return;
        }
    }
    // The canned answer takes the place of the first module's messages;
    // those of the others that came stay beside it, the modules listed in
    // the order of their addresses.
    if (canned && module_ != 0) {
        return;  // the canned answer stands in for some module's: nothing to hold it to
    }
    const char* cannedId = vin ? "SIMULATED00000001" : "SIMULATEDCAL0001";
    if (canned && (vin || v == cannedId)) {
        Check(v == cannedId, "with canned answers the canned VIN or CALID");
        return;
    }
    std::string rest = v;
    if (canned) {
        const std::string listed = "," + v + ",";
        const std::string own = "," + std::string(cannedId) + ",";
        const std::size_t at = listed.find(own);
        Check(at != std::string::npos, "with canned answers the canned CALID is among them");
        rest = listed.substr(1, at) + listed.substr(at + own.size());
        rest = rest.substr(0, rest.size() - 1);
        if (!rest.empty() && rest.back() == ',') { rest.pop_back(); }
    }
    // Every message of a module's item, numbered 1 to `count`, came whole.
    const auto wholeFrom = [&](std::uint8_t module, int count) {
        const auto found = log_.numbered.find({pid, module});
        if (found == log_.numbered.end()) { return false; }
        for (int n = 1; n <= count; ++n) {
            if (found->second.count(n) == 0) { return false; }
        }
        return true;
    };
    if (vin) {
        Check(canned || module_ == 0 || module_ == 0x10, "a VIN comes only from the module chosen");
        Check(v == kCarVin, "a VIN is exactly the car's 17 characters");
        Check(wholeFrom(0x10, 5), "a VIN is read from messages the car sent whole");
        return;
    }
    // Module by module, each module's identifier once.
    std::set<std::uint8_t> modules;
    std::size_t at = 0;
    while (at <= rest.size()) {
        std::size_t end = rest.find(',', at);
        if (end == std::string::npos) { end = rest.size(); }
        const std::string id = rest.substr(at, end - at);
        const auto same = [&](const CalibrationId& c) { return id == c.text; };
        const auto found = std::find_if(std::begin(kCalibrationIds), std::end(kCalibrationIds), same);
        Check(found != std::end(kCalibrationIds), "a CALID is one a module of the car reports");
        Check(modules.insert(found->module).second, "each module's CALID is listed once");
        Check(*modules.rbegin() == found->module, "the modules are listed in the order of their addresses");
        Check(wholeFrom(found->module, 4), "a CALID is read from messages its module sent whole");
        Check(module_ == 0 || found->module == module_, "with a module chosen a CALID is that module's alone");
        at = end + 1;
    }
    if (AnswersExpected() && !canned) {
        Check(modules.size() == (module_ == 0 ? std::size(kCalibrationIds) : 1),
              "a clean line reads every module's CALID, or the chosen one's");
    }
}

// The test results: each entry one that a module sent whole for its own
// test, with its module's address where several modules have tests; on a
// clean line every entry of the car, in the order of the tests.
void Session::CheckTests(std::uint8_t service, const std::string& v) {
    if (adapter_ == Adapter::Simulated) {
        return;  // canned answers beside the car's: nothing to hold them to
    }
    const bool monitor = service == kServiceMonitorTests;
    std::set<std::uint8_t> modulesWithTests;
    std::vector<std::pair<std::uint8_t, std::string>> entries;
    for (const MonitorTest& t : tests_.monitor) {
        if (monitor) { entries.push_back({t.module, meaning::MonitorEntry(t.tid, t.cid, t.value, t.limit)}); }
    }
    for (const SensorTest& t : tests_.sensor) {
        if (!monitor) { entries.push_back({0x10, meaning::SensorEntry(t.tid, t.sensor, t.value, t.min, t.max)}); }
    }
    for (const auto& e : entries) { modulesWithTests.insert(e.first); }
    const bool prefixed = modulesWithTests.size() > 1;
    const auto prefix = [](std::uint8_t module) {
        static const char kHex[] = "0123456789ABCDEF";
        return std::string{kHex[module >> 4], kHex[module & 15], ':'};
    };
    if (AnswersExpected()) {
        std::string expected = entries.empty() ? "Not Supported" : ",";
        for (const auto& [module, text] : entries) { expected += (prefixed ? prefix(module) : "") + text + ","; }
        Check(v == expected, "a clean line reads every test result of the car");
        return;
    }
    for (const char* failure : {"Not Supported", "TIMEOUT", "No Client Response", "No Server Response",
                                "Incomplete Response", "Too Many Results"}) {
        if (v == failure) {
            return;  // the line had faults: any failure text
        }
    }
    Check(StartsWith(v, ",") && v.size() > 1 && v.back() == ',', "test results open and end with a comma");
    const std::set<std::pair<std::uint8_t, std::string>>& sent = log_.testEntries[service];
    int named = 0;
    int entryCount = 0;
    std::size_t at = 1;
    while (at < v.size()) {
        const std::size_t end = v.find(',', at);
        std::string entry = v.substr(at, end - at);
        at = end + 1;
        ++entryCount;
        std::uint8_t module = 0;
        if (entry.size() > 3 && entry[2] == ':') {
            ++named;
            Check(prefixed, "a test result names its module only where several modules have tests");
            module = static_cast<std::uint8_t>(std::strtoul(entry.substr(0, 2).c_str(), nullptr, 16));
            Check(entry.substr(0, 3) == prefix(module), "a module's address is two capital hex digits");
            entry = entry.substr(3);
        }
        const bool whole = std::any_of(sent.begin(), sent.end(), [&](const auto& e) {
            return e.second == entry && (module == 0 || e.first == module);
        });
        Check(whole, "a test result is one its module sent whole for its own test");
    }
    Check(named == 0 || named == entryCount, "either every test result names its module or none does");
}

// The verification numbers and the in-use counters: the car's own, of
// messages its modules sent whole, or a failure text.
void Session::CheckVerification(std::uint8_t pid, const std::string& v) {
    if (adapter_ == Adapter::Simulated) { return; }
    const bool cvn = pid == kPidCvn;
    const auto wholeFrom = [&](std::uint8_t module, std::size_t count) {
        const auto found = log_.numbered.find({pid, module});
        if (found == log_.numbered.end()) { return false; }
        for (std::size_t n = 1; n <= count; ++n) {
            if (found->second.count(static_cast<int>(n)) == 0) { return false; }
        }
        return true;
    };
    for (const char* failure :
         {"TIMEOUT", "No Client Response", "No Server Response", "Incomplete Response", "Invalid Response"}) {
        if (v == failure) {
            // The packet adapter's five records never carry the eight messages of the counters.
            const bool packetCounters = !cvn && adapter_ == Adapter::Packet && v == std::string("Incomplete Response");
            const bool lacks = module_ != 0 && (cvn ? module_ != 0x10 && module_ != 0x18 : module_ != 0x10);
            Check(packetCounters || lacks || !AnswersExpected(),
                  "a clean line gets the car's CVN and IPT, not a failure text");
            return;
        }
    }
    if (!cvn) {
        static constexpr const char* kNames[] = {"OBDCOND",  "IGNCNTR",   "CATCOMP1",  "CATCOND1",  "CATCOMP2",
                                                 "CATCOND2", "O2SCOMP1",  "O2SCOND1",  "O2SCOMP2",  "O2SCOND2",
                                                 "EGRCOMP",  "EGRCOND",   "AIRCOMP",   "AIRCOND",   "EVAPCOMP",
                                                 "EVAPCOND", "SO2SCOMP1", "SO2SCOND1", "SO2SCOMP2", "SO2SCOND2"};
        // The text of the first `messages` messages.
        const auto counters = [&](std::size_t messages) {
            std::string text;
            for (std::size_t i = 0; i < 2 * messages && i < tests_.counters.size(); ++i) {
                text += (i > 0 ? "," : "") + std::string(kNames[i]) + " " + std::to_string(tests_.counters[i]);
            }
            return text;
        };
        Check(module_ == 0 || module_ == 0x10, "the in-use counters come only from the module chosen");
        const std::size_t all = tests_.counters.size() / 2;
        const bool eightOfTen = all == 10 && v == counters(8) && !AnswersExpected() && Waived("counters-eight-of-ten");
        const std::size_t messages = eightOfTen ? 8 : all;
        Check(v == counters(messages), "the in-use counters are the engine's own, every one, named in their order");
        Check(wholeFrom(0x10, messages), "the in-use counters are read from messages sent whole");
        return;
    }
    std::set<std::uint8_t> modules;
    std::size_t at = 0;
    while (at <= v.size()) {
        std::size_t end = v.find(',', at);
        if (end == std::string::npos) { end = v.size(); }
        const std::string number = v.substr(at, end - at);
        at = end + 1;
        const auto found = std::find_if(tests_.cvns.begin(), tests_.cvns.end(), [&](const auto& c) {
            char text[9];
            std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(c.second));
            return number == text;
        });
        Check(found != tests_.cvns.end(), "a CVN is one a module of the car reports, in eight capital hex digits");
        Check(modules.insert(found->first).second, "each module's CVN is listed once");
        Check(*modules.rbegin() == found->first, "the CVNs are listed in the order of their modules' addresses");
        Check(wholeFrom(found->first, 1), "a CVN is read from a message its module sent whole");
        Check(module_ == 0 || found->first == module_, "with a module chosen a CVN is that module's alone");
    }
    if (AnswersExpected()) {
        Check(modules.size() == (module_ == 0 ? tests_.cvns.size() : 1),
              "a clean line reads every module's CVN, or the chosen one's");
    }
}

void Session::CheckCodes(std::uint8_t service, const Item& item) {
    const std::string& v = item.value;
    if (module_ != 0 && adapter_ != Adapter::Simulated) {
        // That module's codes alone, or the silence text where it did not answer.
        const std::map<std::uint8_t, std::string>& latest = log_.latestModuleCodes[service];
        const auto own = latest.find(module_);
        if (v == ",No Codes," || v == ",Incomplete Response" || v == "No Client Response" ||
            v == "No Server Response") {
            Check(!AnswersExpected() || own == latest.end(), "a clean line gets the chosen module's codes");
            return;
        }
        if (AnswersExpected()) {
            Check(own != latest.end() && v == own->second, "a clean line reads every code of the chosen module");
        }
        Check(StartsWith(v, ",") && (v == "," || Concatenation(v.substr(1), log_.moduleCodes[{service, module_}])),
              "with a module chosen a code list holds that module's codes of whole answers to this request");
        return;
    }
    if (AnswersExpected() && adapter_ != Adapter::Simulated) {
        Check(v == log_.latestCodes[service], "a clean line reads every code of the car's latest answer");
    }
    if (adapter_ == Adapter::Packet) {
        if (v == "No Client Response" || v == "No Server Response") {
            Check(!AnswersExpected(), "a clean line gets the car's codes, not a failure text");
            return;
        }
        Check(StartsWith(v, ",") && Concatenation(v.substr(1), log_.codes[service]),
              "a code list holds the codes of whole records answering this request");
        return;
    }
    if (adapter_ == Adapter::Simulated && module_ != 0) {
        Check(StartsWith(v, ","), "a code list opens with a comma");
        return;  // the canned codes stand in for some module's: nothing to hold them to
    }
    if (v == ",No Codes,") {
        Check(!AnswersExpected(), "a clean line gets the car's codes, not No Codes");
        return;
    }
    // A list that cannot be told whole is said to be so, never cut short.
    if (v == ",Incomplete Response") {
        Check(!AnswersExpected(), "a clean line gets the car's whole list, not Incomplete Response");
        return;
    }
    std::string rest = v;
    if (adapter_ == Adapter::Simulated) {
        Check(StartsWith(v, ",P0143,P0196,P0234,"), "with canned answers the canned codes come first");
        rest = v.substr(std::strlen(",P0143,P0196,P0234"));
        if (rest == ",") { return; }
    }
    Check(StartsWith(rest, ",") && (rest == "," || Concatenation(rest.substr(1), log_.codes[service])),
          "a code list holds the codes of whole frames answering this request");
}

void Session::CheckGmRead(const Item& item) {
    const std::string& v = item.value;
    if (adapter_ == Adapter::Simulated) {
        Check(v == meaning::GmReadValue({{0x01, 0x43, line_->gmMask}}),
              "with canned answers a GM read is the canned code");
        return;
    }
    if (v == "No Client Response" || v == "No Server Response") {
        Check(!AnswersExpected() || !ModulePresent(line_->gmModule), "a clean line gets a present module's codes");
        return;
    }
    if (AnswersExpected() && ModulePresent(line_->gmModule)) {
        Check(v == log_.latestGmRead, "a clean line reads every code of the module's latest answer");
    }
    // Take the codes back out of the item: five characters and a comma each,
    // status readings (which open with a space) between them.
    Check(StartsWith(v, ","), "a GM code list opens with a comma");
    std::vector<meaning::GmCode> sent = log_.gm[{line_->gmModule, line_->gmMask}];
    if (Waived("gm-other-mask")) {
        for (const auto& [request, records] : log_.gm) {
            if (request.first == line_->gmModule) { sent.insert(sent.end(), records.begin(), records.end()); }
        }
    }
    std::vector<meaning::GmCode> records;
    std::size_t at = 1;
    while (at < v.size()) {
        if (v[at] == ' ') {
            // A status reading: its last phrase is about the warning light.
            std::size_t end = std::string::npos;
            for (const char* phrase : {"warning light on, ", "warning lamp, "}) {
                const std::size_t found = v.find(phrase, at);
                if (found != std::string::npos && found + std::strlen(phrase) < end) {
                    end = found + std::strlen(phrase);
                }
            }
            Check(end != std::string::npos, "a status reading ends with the warning light's phrase");
            at = end;
            continue;
        }
        const std::string code = v.substr(at, 5);
        Check(at + 5 < v.size() && v[at + 5] == ',', "a code is five characters and a comma");
        const auto same = [&](const meaning::GmCode& c) { return meaning::CodeText(c.high, c.low) == code; };
        const auto found = std::find_if(sent.begin(), sent.end(), same);
        Check(found != sent.end(), "a GM code is one its own module sent whole for this status mask");
        records.push_back(*found);
        at += 6;
    }
    Check(v == meaning::GmReadValue(records), "a GM read reads the status of each of its own codes");
}

void Session::CheckCommand(const Item& item, MorvelStatus status) {
    Check(line_->commandKeys.count(item.key) == 1, "no item appears that the line did not ask for");
    Check(seen_.insert(item.key).second, "each command answers once");
    const std::string& v = item.value;
    const bool ok = item.closed && status == MORVEL_STATUS_OK;
    if (item.key == "LOGIN_AUTO") {
        // The first network whose login answer came whole; on a clean line
        // the first one tried, J1850 PWM.
        static constexpr std::pair<const char*, Network> kNetworks[] = {
            {"PWM", Network::Pwm}, {"VPW", Network::Vpw}, {"91412", Network::Iso}, {"14230", Network::Kwp}};
        const auto named =
            std::find_if(std::begin(kNetworks), std::end(kNetworks), [&](const auto& n) { return v == n.first; });
        Check(named != std::end(kNetworks) || v == "False", "an automatic login reads its network or False");
        if (named != std::end(kNetworks)) {
            Check(ok, "an automatic login finds a network only with status 0");
            const bool anyNetwork = Waived("login-other-network") && !log_.loginNetworks.empty();
            Check(adapter_ == Adapter::Simulated || log_.loginNetworks.count(named->second) == 1 || anyNetwork,
                  "an automatic login reports only a network whose login answer came whole");
        }
        Check(!Clean() || v == "PWM", "an automatic login on a clean line finds PWM");
        connected_ = v != "False" && Clean();
        return;
    }
    if (StartsWith(item.key, "LOGIN_")) {
        Check(v == "True" || v == "False", "a login reads True or False");
        const bool kwpLogin = item.key == "LOGIN_14230";
        if (kwpLogin && adapter_ == Adapter::Packet) {
            // The packet adapter's Route Box builds the K-line messages itself, in ISO 9141-2's form.
            Check(v == "False" && status == MORVEL_STATUS_NETWORK_NOT_OFFERED,
                  "an ISO 14230-4 login through the packet adapter is not offered");
            connected_ = false;
            return;
        }
        if (v == "True") {
            Check(ok, "a login reads True only with status 0");
            Check(adapter_ == Adapter::Simulated || !log_.values[0].empty(),
                  "a login succeeds only on a whole answer to its request");
            Check(adapter_ == Adapter::Simulated || !kwpLogin || log_.loginNetworks.count(Network::Kwp) == 1,
                  "an ISO 14230-4 login succeeds only on a whole ISO 14230-4 answer");
        }
        // On the K-line the car answers in its own protocol alone (the canned
        // answers of a simulated car stand in for either).
        const bool kLine = item.key == "LOGIN_91412" || kwpLogin;
        const bool speaks = !kLine || adapter_ == Adapter::Simulated || kwpLogin == kwp_;
        Check(v == (speaks ? "True" : "False") || !Clean(), "a login on a clean line succeeds where the car speaks");
        connected_ = v == "True" && Clean();
        return;
    }
    if (item.key == "PORT_BAUD") {
        Check(v == line_->baud, "the rate set is the rate asked for");
        return;
    }
    if (item.key == "PORT_NUM") {
        Check(v == "1", "the port number is the one set");
        return;
    }
    if (item.key == "LOGOUT") {
        Check(v == (status == MORVEL_STATUS_PORT_CLOSE ? "false" : "true"),
              "a logout reads true unless the close failed");
        return;
    }
    if (item.key == "REPLY_WAIT") { return; }
    if (item.key == "MODULE") {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(module_));
        Check(item.closed && v == hex, "MODULE reads the module chosen");
        return;
    }
    if (!item.closed) {
        return;  // a failed transaction: its key alone, checked by its status
    }
    Check(status == MORVEL_STATUS_OK, "a code item ends in \"|\" exactly when its status is 0");
    if (item.key == "DTC03" || item.key == "DTC07") {
        CheckCodes(item.key == "DTC03" ? kServiceStored : kServicePending, item);
    } else if (item.key == "CLEAR04") {
        if (v == "True") {
            Check(adapter_ == Adapter::Simulated || log_.clears > 0, "a clear is done only on a whole answer to it");
        } else {
            Check(v == (adapter_ == Adapter::Packet ? "No Server Response" : "False"),
                  "a clear reads True or its failure");
            Check(!AnswersExpected(), "a clean line clears the codes");
        }
    } else if (StartsWith(item.key, "DTCGM_")) {
        CheckGmRead(item);
    } else if (StartsWith(item.key, "CLEARGM_")) {
        if (v == "True") {
            Check(adapter_ == Adapter::Simulated || log_.gmClears.count(line_->gmModule) == 1,
                  "a module's clear is done only on its own module's answer");
        } else {
            Check(v == "No Client Response", "a module's clear reads True or No Client Response");
            Check(!AnswersExpected() || !ModulePresent(line_->gmModule), "a clean line clears a present module");
        }
    }
}

}  // namespace
}  // namespace morvel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvel;
    using namespace morvel::fuzzing;
    InputStream in(data, size);
    const std::uint8_t configuration = in.Byte();
    const Adapter adapter = static_cast<Adapter>((configuration & 0x7F) % 3);
    const bool kwp = (configuration & 0x80) != 0;
    const std::uint8_t seed = in.Byte();
    const int lineCount = 1 + in.Byte() % 16;
    std::vector<Line> lines;
    for (int i = 0; i < lineCount; ++i) {
        std::uint8_t step[4];
        for (std::uint8_t& b : step) { b = in.Byte(); }
        lines.push_back(BuildLine(step, adapter));
    }
    const std::size_t used = std::min<std::size_t>(size, 3 + 4 * static_cast<std::size_t>(lineCount));
    InputStream decisions(data + used, size - used);

    testing::ResetLibrary(
        adapter == Adapter::Packet ? link::AdapterVariant::PacketProtocol : link::AdapterVariant::FrameProtocol,
        adapter == Adapter::Simulated);
    AnswerLog log;
    auto box = std::make_shared<RouteBoxModel>(decisions, adapter, seed, kwp, log, Tracing());
    testing::Fake().Attach(box);
    Session session(adapter, kwp, seed, log, *box);
    g_session = &session;
    for (const Line& line : lines) { session.Run(line); }
    g_session = nullptr;
    testing::Fake().Attach(nullptr);
    return 0;
}
