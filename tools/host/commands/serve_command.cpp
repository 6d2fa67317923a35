// serve: the dashboard. This thread is the only one that calls the plug-in:
// it logs in, then reads a round of the parameters at every interval and
// hands each reading to the hub, which the web server's threads stream to the
// browsers. Between rounds it reads the info screen in pieces (from the first
// round on, until it is whole), takes the browsers' requests (a clear, a new
// read of the codes) and, on the K-line, keeps the car's session when the
// rounds are further apart than it lasts. A port or
// Route Box that fails ends the session and the host logs in again every few
// seconds; a vehicle that stops answering is shown and read on.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "code_descriptions.h"
#include "commands.h"
#include "csv_log.h"
#include "info_screen.h"
#include "interrupt.h"
#include "kline_keep_alive.h"
#include "reply_items.h"
#include "serve_hub.h"
#include "serve_server.h"
#include "supported_parameters.h"
#include "test_results.h"

namespace morvel::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kServeNotice =
    "\nmorvel-host: stopping: the round in progress ends, then the host logs out "
    "(Ctrl-C again quits at once)\n";

// What the page shows without parameters named: the engine at a glance.
constexpr const char* kDefaultWords[] = {"RPM", "MPH", "ECT", "LOAD", "TPS", "IAT"};

// How long the host waits before it logs in again after a failure.
constexpr auto kRetryWait = std::chrono::milliseconds(3000);
// How often a wait between rounds looks for a browser's request.
constexpr auto kRequestCheck = std::chrono::milliseconds(50);
// The reads of the info screen between two rounds start within this long
// (the whole screen takes seconds: the freeze frame is a request a value).
constexpr auto kInfoPiece = std::chrono::milliseconds(1000);

struct ServeRun {
    const Settings& settings;
    const ServePlan& plan;
    Session& session;
    DashboardHub& hub;
    std::vector<const LiveParameter*> parameters;  // those the vehicle reports
    std::optional<Clock::time_point> firstReading;
    bool loggedIn = false;
    bool publishedParameters = false;
    bool infoWanted = false;  // the info screen is still to be read
    // The info screen read in pieces between the rounds, while it is read.
    std::unique_ptr<InfoReader> infoReader = nullptr;
    // Whether the other networks were tried (once, before the first login
    // that succeeds), and the one that answered.
    bool probed = false;
    const Network* otherNetwork = nullptr;
};

nlohmann::json DescribeParameters(const std::vector<const LiveParameter*>& parameters) {
    nlohmann::json list = nlohmann::json::array();
    for (const LiveParameter* parameter : parameters) {
        nlohmann::json fields = nlohmann::json::array();
        for (const ValueField& field : FieldsOf(*parameter)) {
            fields.push_back({{"label", field.label}, {"unit", field.unit}});
        }
        list.push_back({{"word", parameter->word},
                        {"key", parameter->replyKey},
                        {"quantity", parameter->quantity},
                        {"fields", fields}});
    }
    return list;
}

// The info screen as the page shows it: the whole screen's text, and the
// codes with their descriptions as a table.
nlohmann::json DescribeInfo(const InfoReadings& readings, MorvelStatus linkStatus, int port) {
    nlohmann::json codes = nlohmann::json::array();
    constexpr std::pair<const char*, const char*> kCodeReads[] = {{"DTC03", "stored"}, {"DTC07", "pending"}};
    // Each module's codes where they were read module by module; otherwise the car's.
    std::vector<std::string> modules = ModulesOf(readings);
    const bool byModule = modules.size() > 1 && FindItem(readings.items, ModuleKey("DTC03", modules[0])) != nullptr;
    if (!byModule) { modules = {modules.size() == 1 ? modules[0] : ""}; }
    for (const std::string& module : modules) {
        for (const auto& [key, kind] : kCodeReads) {
            const ReplyItem* item = FindItem(readings.items, byModule ? ModuleKey(key, module) : std::string(key));
            if (item == nullptr || !item->complete) { continue; }
            for (const TroubleCode& code : ReadGenericCodes(item->value).codes) {
                const std::string_view text = DescribeTroubleCode(code.code);
                codes.push_back({{"code", code.code},
                                 {"module", module.empty() ? "" : DescribeModule(module)},
                                 {"kind", kind},
                                 {"description", std::string(text)}});
            }
        }
    }
    // The on-board test results, failing first.
    std::vector<TestResult> results;
    for (const auto& [key, mode] : {std::pair{kMonitorTestsKey, 6}, std::pair{kSensorTestsKey, 5}}) {
        const ReplyItem* item = FindItem(readings.items, key);
        if (item != nullptr && item->complete) { (void)ReadTestResults(item->value, mode, results); }
    }
    FailingFirst(results);
    nlohmann::json tests = nlohmann::json::array();
    for (const TestResult& r : results) {
        tests.push_back({{"module", r.module},
                         {"mode", r.mode == 6 ? "06" : "05"},
                         {"test", r.test},
                         {"what", DescribeTest(r)},
                         {"value", r.value},
                         {"limit", r.limit},
                         {"pass", r.pass}});
    }
    const ReplyItem* vin = FindItem(readings.items, "VIN");
    std::string vinText;
    if (vin != nullptr && vin->complete) {
        for (const std::string& field : ValueFields(vin->value)) { vinText += (vinText.empty() ? "" : ", ") + field; }
    }
    return {{"where", readings.where},
            {"network", readings.network},
            {"vin", vinText},
            {"codes", codes},
            {"tests", tests},
            {"text", RenderInfo(readings)},
            {"failure", linkStatus == MORVEL_STATUS_OK ? "" : ExplainLinkFailure(linkStatus, port)}};
}

// A failure's explanation on one line, as the page shows it.
std::string OneLine(std::string text) {
    for (std::size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at)) {
        text.replace(at, 3, ": ");
    }
    return text;
}

void LostTheLink(ServeRun& run, MorvelStatus status) {
    const std::string why = ExplainLinkFailure(status, run.settings.port);
    ReportError("the link failed: " + why + "; logging in again in a few seconds");
    run.hub.SetState("adapter-gone", OneLine(why));
    // The logout closes the port, so the next login opens it afresh.
    (void)run.session.Run("LOGOUT=set");
    run.loggedIn = false;
    run.infoReader.reset();
}

// Hands the info screen to the page; false when the link failed.
bool ShowInfoScreen(ServeRun& run, const InfoReadings& readings, MorvelStatus status) {
    run.hub.SetInfo(DescribeInfo(readings, status, run.settings.port));
    if (!VehicleSideOnly(status)) {
        LostTheLink(run, status);
        return false;
    }
    return true;
}

// Reads the info screen whole and hands it to the page (a read in pieces in
// progress gives way to it); false when the link failed.
bool ReadInfoScreen(ServeRun& run) {
    run.infoReader.reset();
    InfoReadings readings{run.session.Where(), run.session.network()->name, {}};
    const MorvelStatus status = ReadInfo(run.session, readings);
    return ShowInfoScreen(run, readings, status);
}

// The next read of the info screen between the rounds, and the screen on the
// page once it is whole; false when the link failed.
bool ReadInfoPiece(ServeRun& run) {
    InfoReader& reader = *run.infoReader;
    (void)reader.Step();
    if (!reader.done()) { return true; }
    const std::unique_ptr<InfoReader> read = std::move(run.infoReader);
    return ShowInfoScreen(run, read->readings(), read->linkStatus());
}

// Why the login failed, in the words that fit: the port or the Route Box
// (by the request's status), the vehicle answering on another network than
// the one asked for, or the vehicle silent while the Route Box answers. The
// packet adapter's Route Box says nothing at all to a login on a network
// where no vehicle answers, so after that status too the other networks are
// tried: once, and only before the first login that succeeds (with a Route
// Box that is gone that try takes seconds; the page says what is known
// meanwhile).
void ShowLoginFailure(ServeRun& run, MorvelStatus status) {
    const Network& asked = *run.session.network();
    const bool boxAnswered = VehicleSideOnly(status) || status == MORVEL_STATUS_NO_NETWORK_ANSWER;
    if (!boxAnswered) {
        const std::string why = ExplainLinkFailure(status, run.settings.port);
        ReportError("login to " + run.session.Where() + " failed: " + why);
        run.hub.SetState("adapter-gone", OneLine(why));
    }
    if ((boxAnswered || status == MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE) && !run.probed) {
        run.probed = true;
        (void)run.session.Run("LOGOUT=set");
        const MorvelStatus found = run.session.Run(kAutoLoginKeyword);
        const auto items = SplitItems(run.session.reply());
        const ReplyItem* item = FindItem(items, kAutoLoginKey);
        for (const Network& network : kNetworks) {
            if (found == MORVEL_STATUS_OK && item != nullptr && item->value == network.autoAnswer &&
                &network != &asked) {
                run.otherNetwork = &network;
            }
        }
    }
    if (run.otherNetwork != nullptr) {
        const std::string why = std::string("the vehicle answers on ") + run.otherNetwork->name + ", not on " +
                                asked.name + ": start serve again with --network " + run.otherNetwork->option;
        ReportError("login to " + run.session.Where() + " failed: " + why);
        run.hub.SetState("wrong-network", why);
        return;
    }
    if (boxAnswered) {
        const std::string why = "the Route Box answers, the vehicle does not (" +
                                StatusText(MORVEL_STATUS_NO_NETWORK_ANSWER) + "): is the ignition on?";
        ReportError("login to " + run.session.Where() + " failed: " + why);
        run.hub.SetState("silent", why);
    }
}

// Logs in and finds which parameters the vehicle reports; false, with the
// state on the page, when that failed. The info screen is read after the
// first round, so that the live values come first.
bool Connect(ServeRun& run) {
    run.hub.SetState("connecting", "logging in to " + run.session.Where());
    const MorvelStatus login = run.session.Run(run.session.network()->loginKeyword);
    bool answered = false;
    for (const ReplyItem& item : SplitItems(run.session.reply())) { answered = answered || item.value == "True"; }
    if (login != MORVEL_STATUS_OK || !answered) {
        ShowLoginFailure(run, login);
        (void)run.session.Run("LOGOUT=set");
        return false;
    }
    run.loggedIn = true;
    run.probed = true;  // the network is the vehicle's: no need to look for another
    run.otherNetwork = nullptr;
    std::uint8_t lastPid = 0;
    for (const LiveParameter* parameter : run.plan.parameters) { lastPid = std::max(lastPid, parameter->pid); }
    SupportedParameters supported;
    MorvelStatus status = ReadSupportedParameters(run.session, lastPid, supported);
    if (status == MORVEL_STATUS_OK) { status = AskForTheOthers(run.session, run.plan.parameters, supported); }
    if (status != MORVEL_STATUS_OK) {
        LostTheLink(run, status);
        return false;
    }
    run.parameters.clear();
    std::string missing;
    for (const LiveParameter* parameter : run.plan.parameters) {
        if (supported.Reports(*parameter)) {
            run.parameters.push_back(parameter);
        } else {
            missing += std::string(missing.empty() ? "" : ", ") + parameter->word;
        }
    }
    if (!missing.empty() && run.plan.named && !run.publishedParameters) {
        ReportError("the vehicle does not report " + missing + (run.parameters.empty() ? "" : "; reading the others"));
    }
    run.hub.SetParameters(DescribeParameters(run.parameters), run.plan.options.intervalMs, run.session.Where());
    run.publishedParameters = true;
    run.hub.SetInfo({{"reading", true}});
    run.infoWanted = true;
    run.hub.SetState(run.parameters.empty() ? "silent" : "connected",
                     run.parameters.empty() ? "the vehicle reports none of the parameters asked for"
                                            : "reading " + run.session.Where());
    return true;
}

void AnswerRequest(ServeRun& run, std::uint64_t ticket, PageRequest request) {
    if (!run.loggedIn) {
        run.hub.Answer(ticket, {{"done", false}, {"error", "the host is not connected to the vehicle"}});
        return;
    }
    nlohmann::json answer = {{"done", true}};
    if (request == PageRequest::Clear) {
        std::fprintf(stderr, "morvel-host: the page asked to clear the trouble codes\n");
        const MorvelStatus status = run.session.Run("CLEAR04=get");
        if (status != MORVEL_STATUS_OK) {
            run.hub.Answer(ticket, {{"done", false}, {"error", ExplainLinkFailure(status, run.settings.port)}});
            if (!VehicleSideOnly(status)) { LostTheLink(run, status); }
            return;
        }
        const auto items = SplitItems(run.session.reply());
        const ReplyItem* item = FindItem(items, "CLEAR04");
        answer["cleared"] = item != nullptr && item->value == "True";
        answer["answer"] = item != nullptr ? item->value : "no answer";
    }
    const bool read = ReadInfoScreen(run);
    answer["done"] = read;
    run.hub.Answer(ticket, answer);
}

void AnswerRequests(ServeRun& run) {
    while (const auto request = run.hub.TakeRequest()) { AnswerRequest(run, request->first, request->second); }
}

// Waits until `until`, answering the browsers' requests on the way; false at
// Ctrl-C. Between rounds it reads the info screen while it is wanted, a
// piece of it (its reads of about kInfoPiece) and more while the next round
// is not due, so that no round waits longer than one piece; on the K-line it
// keeps the car's session (a keep-alive that meets a failed port ends the
// wait: the round reports it).
bool Wait(ServeRun& run, Clock::time_point until, KLineKeepAlive* keepAlive = nullptr) {
    const auto pieceEnds = Clock::now() + kInfoPiece;
    for (;;) {
        AnswerRequests(run);
        const auto before = Clock::now();
        if (run.infoReader != nullptr && (before < until || before < pieceEnds) && !InterruptRequested()) {
            if (!ReadInfoPiece(run)) {
                return !InterruptRequested();  // the round loop sees the session gone
            }
            continue;
        }
        const auto now = Clock::now();
        if (now >= until) { return !InterruptRequested(); }
        auto wake = std::min(until, now + kRequestCheck);
        if (const auto due = keepAlive != nullptr ? keepAlive->Due(until) : std::nullopt) {
            if (now >= *due) {
                if (!keepAlive->Send()) { return !InterruptRequested(); }
                continue;
            }
            wake = std::min(wake, *due);
        }
        if (!SleepUnlessInterrupted(wake)) { return false; }
    }
}

void TakeReading(ServeRun& run, const ReplyItem& item, MorvelStatus status, bool& anyGood, std::string& failures) {
    const auto found = std::find_if(run.parameters.begin(), run.parameters.end(),
                                    [&](const LiveParameter* p) { return item.key == p->replyKey; });
    if (found == run.parameters.end()) { return; }
    const LiveParameter& parameter = **found;
    if (!run.firstReading) { run.firstReading = Clock::now(); }
    const double elapsed = AsLogged(std::chrono::duration<double>(Clock::now() - *run.firstReading).count());
    const FieldReading reading = ReadFields(parameter, item.value);
    const bool failed = status != MORVEL_STATUS_OK || !item.complete || !reading.failure.empty();
    const std::string note =
        status != MORVEL_STATUS_OK || !item.complete ? "failed: " + DescribeStatus(status) : reading.failure;
    const std::vector<ValueField> fields = FieldsOf(parameter);
    nlohmann::json values = nlohmann::json::array();
    std::vector<CsvRow> rows;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string value = failed || i >= reading.values.size() ? "" : reading.values[i];
        values.push_back(value);
        rows.push_back({elapsed, fields[i].label, value, failed ? "" : fields[i].unit, status, failed ? note : ""});
    }
    run.hub.AddReading({{"t", elapsed}, {"p", parameter.word}, {"v", values}, {"ok", !failed}, {"note", note}}, rows);
    anyGood = anyGood || !failed;
    if (failed) { failures += std::string(failures.empty() ? "" : ", ") + parameter.word + " " + note; }
}

// One round of readings; the status of the request.
MorvelStatus Round(ServeRun& run, const std::string& line) {
    bool anyGood = false;
    std::string failures;
    const ReplyListener listener = [&](char* reply, MorvelStatus status) {
        if (InterruptRequested()) {
            if (reply[0] != '\0') { std::strcpy(reply, "Break"); }
            return;
        }
        for (const ReplyItem& item : SplitItems(reply)) { TakeReading(run, item, status, anyGood, failures); }
    };
    const MorvelStatus status = run.session.Run(line, listener);
    if (status == MORVEL_STATUS_OK && !InterruptRequested()) {
        run.hub.SetState(anyGood ? "connected" : "silent",
                         anyGood ? "reading " + run.session.Where() : "the vehicle does not answer: " + failures);
    }
    return status;
}

void ServeUntilInterrupted(ServeRun& run) {
    const auto interval = std::chrono::milliseconds(run.plan.options.intervalMs);
    while (!InterruptRequested()) {
        if (!run.loggedIn && !Connect(run)) {
            (void)Wait(run, Clock::now() + kRetryWait);
            continue;
        }
        if (run.parameters.empty()) {
            if (run.infoWanted) {
                run.infoWanted = false;
                (void)ReadInfoScreen(run);
            }
            if (!Wait(run, Clock::now() + kRetryWait)) { break; }
            continue;
        }
        const std::string line = OneReadingOfEach(run.parameters);
        KLineKeepAlive keepAlive(run.session);
        auto round = Clock::now();
        while (run.loggedIn && !InterruptRequested()) {
            const MorvelStatus status = Round(run, line);
            if (!VehicleSideOnly(status)) {
                LostTheLink(run, status);
                break;
            }
            // From the first round on, in pieces between the rounds: the values are shown by now.
            if (run.infoWanted) {
                run.infoWanted = false;
                run.infoReader = std::make_unique<InfoReader>(
                    run.session, InfoReadings{run.session.Where(), run.session.network()->name, {}});
            }
            // A round that took longer than the interval is followed at once.
            round = std::max(round + interval, Clock::now());
            if (!Wait(run, round, &keepAlive)) { break; }
        }
        if (!run.loggedIn && !InterruptRequested()) { (void)Wait(run, Clock::now() + kRetryWait); }
    }
}

}  // namespace

bool PrepareServe(const ServeOptions& options, ServePlan& plan) {
    plan.options = options;
    plan.named = !options.words.empty();
    std::vector<std::string> words = options.words;
    if (words.empty()) { words.assign(std::begin(kDefaultWords), std::end(kDefaultWords)); }
    for (const std::string& word : words) {
        const LiveParameter* parameter = FindLiveParameter(word);
        if (parameter == nullptr) {
            ReportError("unknown parameter " + word + "; `morvel-host parameters` lists them");
            return false;
        }
        if (std::find(plan.parameters.begin(), plan.parameters.end(), parameter) == plan.parameters.end()) {
            plan.parameters.push_back(parameter);
        }
    }
    const std::string line = OneReadingOfEach(plan.parameters);
    if (line.size() > MORVEL_REQUEST_MAX_LENGTH) {
        ReportError("too many parameters for one request line (" + std::to_string(line.size()) +
                    " characters, the plug-in reads " + std::to_string(MORVEL_REQUEST_MAX_LENGTH) + ")");
        return false;
    }
    ListenAddress listen;
    std::string error;
    if (!ParseListenAddress(options.listen, listen, error)) {
        ReportError(error);
        return false;
    }
    plan.listenHost = listen.host;
    plan.listenPort = listen.port;
    return true;
}

int RunServe(const PluginLibrary& plugin, const Settings& settings, const ServePlan& plan) {
    Session session(plugin, settings);
    if (!session.Configure()) { return kExitFailure; }
    DashboardHub hub;
    DashboardServer server(hub);
    const ListenAddress listen{plan.listenHost, plan.listenPort};
    // Beyond this machine anyone who reaches the port could read the car and
    // clear its codes: only a browser given the token gets in.
    const std::string token = IsLoopback(listen) ? "" : NewAccessToken();
    if (!IsLoopback(listen) && token.empty()) {
        ReportError("no random source for the access token (/dev/urandom); listen on 127.0.0.1 instead");
        return kExitFailure;
    }
    std::string error;
    if (!server.Start(listen, token, error)) {
        ReportError(error);
        return kExitFailure;
    }
    if (!token.empty()) {
        std::fprintf(stderr,
                     "morvel-host: warning: the dashboard listens on %s, beyond this machine: whoever has the "
                     "address below, token included, can read the vehicle and clear its codes, and the network "
                     "carries it unencrypted; keep it to networks you trust\n",
                     plan.listenHost.c_str());
    }
    std::fprintf(stderr, "morvel-host: connecting to %s\n", session.Where().c_str());
    std::printf("open http://%s:%d/%s\n", plan.listenHost.c_str(), server.port(),
                token.empty() ? "" : ("?token=" + token).c_str());
    std::fflush(stdout);
    SetInterruptNotice(kServeNotice);
    ServeRun run{settings, plan, session, hub, {}, {}};
    ServeUntilInterrupted(run);
    SetInterruptNotice(nullptr);
    ReportStopping();
    hub.SetState("stopped", "morvel-host has stopped");
    const bool loggedOut = !run.loggedIn || session.Logout();
    server.Stop();
    return loggedOut ? kExitOk : kExitFailure;
}

}  // namespace morvel::host
