// info: one screen of what a mechanic asks a vehicle first. Every item is a
// request of its own, so that a VIN the vehicle refuses or a freeze frame it
// does not hold leaves the rest of the screen as it is.
#include <cstdio>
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
    if (run.linkStatus != MORVEL_STATUS_OK || InterruptRequested()) {
        return false;
    }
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

void ReadFrameValues(InfoRun& run);

// Chooses the module whose answers the reads take ("0": every module).
bool Choose(InfoRun& run, const std::string& module) {
    if (run.linkStatus != MORVEL_STATUS_OK) {
        return false;
    }
    const MorvelStatus status = run.session.Run("MODULE=set|" + module);
    if (status != MORVEL_STATUS_OK) {
        run.linkStatus = status;
        return false;
    }
    return true;
}

// The modules the plug-in knows; on a car of several, each one's codes,
// read with that module chosen. Only when the host chose no module itself.
void ReadModules(InfoRun& run) {
    if (!Read(run, "MODULES=get", "MODULES")) {
        return;
    }
    const std::vector<std::string> modules = ModulesOf(run.readings);
    if (modules.size() < 2 || !run.session.module().empty()) {
        return;
    }
    for (const std::string& module : modules) {
        if (!Choose(run, module)) {
            return;
        }
        for (const char* key : {"DTC03", "DTC07"}) {
            if (!Read(run, std::string(key) + "=get", key, ModuleKey(key, module))) {
                return;
            }
        }
    }
    (void)Choose(run, "0");
}

bool StoredCode(const ReplyItem& code) {
    const std::vector<std::string> fields = ValueFields(code.value);
    return code.complete && fields.size() == 1 && fields[0].size() == 5 && fields[0] != "00000";
}

// The freeze frame holds the values of mode 01 parameters; only those the
// vehicle reports live are asked for, each costing unanswered attempts
// otherwise. On a car of several modules the values are read from the module
// that stored it.
void ReadFreezeFrame(InfoRun& run) {
    const std::vector<std::string> modules = ModulesOf(run.readings);
    if (modules.size() < 2 || !run.session.module().empty()) {
        if (Read(run, kFrameCodeKeyword, kFrameCodeKey) && StoredCode(run.readings.items.back())) {
            ReadFrameValues(run);
        }
        return;
    }
    for (const std::string& module : modules) {
        if (!Choose(run, module) || !Read(run, kFrameCodeKeyword, kFrameCodeKey, "FF-DTC@" + module)) {
            return;
        }
        ReplyItem code = run.readings.items.back();
        if (StoredCode(code) || module == modules.back()) {
            // The module that stored it, or none did: the last module's answer says so.
            code.key = kFrameCodeKey;
            run.readings.items.push_back(code);
            if (!StoredCode(code)) {
                break;
            }
            run.readings.items.push_back({kFrameModuleKey, module, true});
            ReadFrameValues(run);
            break;
        }
    }
    (void)Choose(run, "0");
}

void ReadFrameValues(InfoRun& run) {
    SupportedParameters supported;
    const MorvelStatus status =
        ReadSupportedParameters(run.session, kLiveParameters[kLiveParameterCount - 1].pid, supported);
    if (!VehicleSideOnly(status)) {
        run.linkStatus = status;
        return;
    }
    for (const LiveParameter& parameter : kLiveParameters) {
        if (HeldInFreezeFrame(parameter) && supported.Reports(parameter)) {
            const std::string key = kFramePrefix + std::string(parameter.replyKey);
            if (!Read(run, key + "=get", key)) {
                return;
            }
        }
    }
}

}  // namespace

MorvelStatus ReadInfo(Session& session, InfoReadings& readings) {
    InfoRun run{session, std::move(readings)};
    bool read = true;
    for (const InfoRead& item : kInfoReads) {
        if (!(read = Read(run, item.keyword, item.key))) {
            break;
        }
    }
    if (read) {
        ReadModules(run);
    }
    ReadFreezeFrame(run);
    // The on-board test results, shown below the freeze frame.
    for (const auto& [keyword, key] :
         {std::pair{kMonitorTestsKeyword, kMonitorTestsKey}, std::pair{kSensorTestsKeyword, kSensorTestsKey}}) {
        if (!Read(run, keyword, key)) {
            break;
        }
    }
    readings = std::move(run.readings);
    return run.linkStatus;
}

int RunInfo(const PluginLibrary& plugin, const Settings& settings) {
    Session session(plugin, settings);
    if (!session.Configure()) {
        return kExitFailure;
    }
    // A login takes up to several seconds; finding the network up to 7.5 s.
    std::fprintf(stderr, "morvel-host: connecting to %s\n", session.Where().c_str());
    if (settings.network != nullptr ? !session.Login() : !session.LoginAuto()) {
        return kExitFailure;
    }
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
