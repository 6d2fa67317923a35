// info: one screen of what a mechanic asks a vehicle first. Every item is a
// request of its own, so that a VIN the vehicle refuses or a freeze frame it
// does not hold leaves the rest of the screen as it is.
#include <cstdio>
#include <deque>
#include <functional>
#include <utility>

#include "commands.h"
#include "info_screen.h"
#include "interrupt.h"
#include "reply_items.h"
#include "supported_parameters.h"
#include "test_results.h"

namespace morvel::host {
namespace {

constexpr const char* kInfoNotice = "\nmorvel-host: stopping after the read in progress (Ctrl-C again quits at once)\n";

// The items before the freeze frame, in the order of the screen.
struct InfoRead {
    const char* keyword;
    const char* key;
};

// clang-format off
constexpr InfoRead kInfoReads[] = {
//   keyword        reply key
    {"STAT=get",    "STAT"},
    {"VIN=get",     "VIN"},
    {"CALID=get",   "CALID"},
    {"DTC03=get",   "DTC03"},
    {"DTC07=get",   "DTC07"},
};
// clang-format on

constexpr const char* kFrameCodeKeyword = "FF-DTC=get";
constexpr const char* kFrameCodeKey = "FF-DTC";
constexpr const char* kFramePrefix = "FF-";

struct InfoRun {
    Session& session;
    InfoReadings readings;
    MorvelStatus linkStatus = MORVEL_STATUS_OK;  // the first failure of the port or the Route Box
};

// One item, kept under `storedKey` (its own key when empty); false when the
// link failed and nothing more can be read.
bool Read(InfoRun& run, const std::string& keyword, const std::string& key, const std::string& storedKey = "") {
    if (run.linkStatus != MORVEL_STATUS_OK || InterruptRequested()) { return false; }
    const MorvelStatus status = run.session.Run(keyword);
    const auto items = SplitItems(run.session.reply());
    const ReplyItem* item = FindItem(items, key);
    const std::string stored = storedKey.empty() ? key : storedKey;
    if (status != MORVEL_STATUS_OK || item == nullptr || !item->complete) {
        run.readings.items.push_back(
            {stored, status != MORVEL_STATUS_OK ? DescribeStatus(status) : "no answer", false});
    } else {
        run.readings.items.push_back({stored, item->value, true});
    }
    if (!VehicleSideOnly(status)) {
        run.linkStatus = status;
        return false;
    }
    return true;
}

bool StoredCode(const ReplyItem& code) {
    const std::vector<std::string> fields = ValueFields(code.value);
    return code.complete && fields.size() == 1 && fields[0].size() == 5 && fields[0] != "00000";
}

// Chooses the module whose answers the reads take ("0": every module).
bool Choose(InfoRun& run, const std::string& module) {
    if (run.linkStatus != MORVEL_STATUS_OK) { return false; }
    const MorvelStatus status = run.session.Run("MODULE=set|" + module);
    if (status != MORVEL_STATUS_OK) {
        run.linkStatus = status;
        return false;
    }
    return true;
}

}  // namespace

// The reads still to come, in order. A piece that learns what follows (the
// modules, the freeze frame's module and values) puts those pieces first.
struct InfoReader::Pieces {
    using Piece = std::function<void()>;

    InfoRun run;
    std::deque<Piece> left;

    void Then(std::vector<Piece> next) { left.insert(left.begin(), next.begin(), next.end()); }
    void ReadModules();
    void ReadFreezeFrame();
    Piece FrameOfModule(std::vector<std::string> modules, std::size_t index);
    void ReadFrameValues();
};

// The modules the plug-in knows; on a car of several, each one's codes,
// read with that module chosen. Only when the host chose no module itself.
void InfoReader::Pieces::ReadModules() {
    if (!Read(run, "MODULES=get", "MODULES")) { return; }
    const std::vector<std::string> modules = ModulesOf(run.readings);
    if (modules.size() < 2 || !run.session.module().empty()) { return; }
    std::vector<Piece> next;
    for (const std::string& module : modules) {
        next.push_back([this, module] {
            if (Choose(run, module)) { (void)Read(run, "DTC03=get", "DTC03", ModuleKey("DTC03", module)); }
        });
        next.push_back([this, module] { (void)Read(run, "DTC07=get", "DTC07", ModuleKey("DTC07", module)); });
    }
    next.push_back([this] { (void)Choose(run, "0"); });
    Then(std::move(next));
}

// The freeze frame holds the values of mode 01 parameters; only those the
// vehicle reports live are asked for, each costing unanswered attempts
// otherwise. On a car of several modules the values are read from the module
// that stored it.
void InfoReader::Pieces::ReadFreezeFrame() {
    const std::vector<std::string> modules = ModulesOf(run.readings);
    if (modules.size() < 2 || !run.session.module().empty()) {
        if (Read(run, kFrameCodeKeyword, kFrameCodeKey) && StoredCode(run.readings.items.back())) { ReadFrameValues(); }
        return;
    }
    FrameOfModule(modules, 0)();
}

InfoReader::Pieces::Piece InfoReader::Pieces::FrameOfModule(std::vector<std::string> modules, std::size_t index) {
    return [this, modules = std::move(modules), index] {
        const std::string& module = modules[index];
        if (!Choose(run, module) || !Read(run, kFrameCodeKeyword, kFrameCodeKey, "FF-DTC@" + module)) { return; }
        ReplyItem code = run.readings.items.back();
        if (!StoredCode(code) && index + 1 < modules.size()) {
            Then({FrameOfModule(modules, index + 1)});
            return;
        }
        // The module that stored it, or none did: the last module's answer says so.
        code.key = kFrameCodeKey;
        run.readings.items.push_back(code);
        Then({[this] { (void)Choose(run, "0"); }});
        if (StoredCode(code)) {
            run.readings.items.push_back({kFrameModuleKey, module, true});
            ReadFrameValues();
        }
    };
}

// Puts the reads of the frame's values first: the vehicle's lists now, each
// value it reports a piece of its own.
void InfoReader::Pieces::ReadFrameValues() {
    SupportedParameters supported;
    const MorvelStatus status =
        ReadSupportedParameters(run.session, kLiveParameters[kLiveParameterCount - 1].pid, supported);
    if (!VehicleSideOnly(status)) {
        run.linkStatus = status;
        return;
    }
    std::vector<Piece> next;
    for (const LiveParameter& parameter : kLiveParameters) {
        if (HeldInFreezeFrame(parameter) && supported.Reports(parameter)) {
            const std::string key = kFramePrefix + std::string(parameter.replyKey);
            next.push_back([this, key] { (void)Read(run, key + "=get", key); });
        }
    }
    Then(std::move(next));
}

InfoReader::InfoReader(Session& session, InfoReadings readings)
    : pieces_(std::make_unique<Pieces>(Pieces{{session, std::move(readings)}, {}})) {
    Pieces& p = *pieces_;
    for (const InfoRead& item : kInfoReads) {
        p.left.push_back([&p, item] { (void)Read(p.run, item.keyword, item.key); });
    }
    p.left.push_back([&p] { p.ReadModules(); });
    p.left.push_back([&p] { p.ReadFreezeFrame(); });
    // The on-board test results, shown below the freeze frame.
    for (const auto& [keyword, key] :
         {std::pair{kMonitorTestsKeyword, kMonitorTestsKey}, std::pair{kSensorTestsKeyword, kSensorTestsKey}}) {
        p.left.push_back([&p, keyword, key] { (void)Read(p.run, keyword, key); });
    }
}

InfoReader::~InfoReader() = default;

bool InfoReader::Step() {
    if (done()) {
        pieces_->left.clear();
        return false;
    }
    const Pieces::Piece piece = std::move(pieces_->left.front());
    pieces_->left.pop_front();
    piece();
    return true;
}

// Nothing more is read once a read failed in the port or the Route Box, or after Ctrl-C.
bool InfoReader::done() const {
    return pieces_->left.empty() || pieces_->run.linkStatus != MORVEL_STATUS_OK || InterruptRequested();
}
const InfoReadings& InfoReader::readings() const { return pieces_->run.readings; }
InfoReadings& InfoReader::readings() { return pieces_->run.readings; }
MorvelStatus InfoReader::linkStatus() const { return pieces_->run.linkStatus; }

MorvelStatus ReadInfo(Session& session, InfoReadings& readings) {
    InfoReader reader(session, std::move(readings));
    while (reader.Step()) {}
    readings = std::move(reader.readings());
    return reader.linkStatus();
}

int RunInfo(const PluginLibrary& plugin, const Settings& settings) {
    Session session(plugin, settings);
    if (!session.Configure()) { return kExitFailure; }
    // A login takes up to several seconds; finding the network up to 7.5 s.
    std::fprintf(stderr, "morvel-host: connecting to %s\n", session.Where().c_str());
    if (settings.network != nullptr ? !session.Login() : !session.LoginAuto()) { return kExitFailure; }
    SetInterruptNotice(kInfoNotice);
    InfoReadings readings{session.Where(), "", {}};
    readings.network = std::string(session.network()->name) +
                       (settings.network != nullptr ? " (--network " + std::string(settings.network->option) + ")"
                                                    : " (found by " + std::string(kAutoLoginKey) + ")");
    const MorvelStatus linkStatus = ReadInfo(session, readings);
    SetInterruptNotice(nullptr);
    if (InterruptRequested()) {
        ReportStopping();
        (void)session.Logout();
        return kExitInterrupted;
    }
    const bool loggedOut = session.Logout();
    std::fputs(RenderInfo(readings).c_str(), stdout);
    if (linkStatus != MORVEL_STATUS_OK) {
        ReportError("reading the vehicle failed: " + ExplainLinkFailure(linkStatus, settings.port));
        return kExitFailure;
    }
    return loggedOut ? kExitOk : kExitFailure;
}

}  // namespace morvel::host
