// watch: live parameters read at an interval, shown as a table that updates in
// place on a terminal and as timestamped lines otherwise, optionally logged to
// a CSV file and drawn as an SVG chart at the end.
//
// The host keeps the time itself: every interval it asks for one reading of
// each parameter and waits on its own in between, so a Ctrl-C or the end of
// the duration is honoured at once, however long the interval. The duration
// counts from the first reading, not from the start of the login. On the
// K-line the host keeps the car's session between rounds further apart than
// it lasts (kline_keep_alive.h).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "commands.h"
#include "csv_log.h"
#include "interrupt.h"
#include "kline_keep_alive.h"
#include "live_view.h"
#include "output_file.h"
#include "reply_items.h"
#include "supported_parameters.h"
#include "svg_chart.h"
#include "unused_values.h"

namespace morvel::host {
namespace {

using Clock = std::chrono::steady_clock;

// How often a table's clock line moves while the host waits for the next round.
constexpr auto kClockRedraw = std::chrono::milliseconds(250);

// Rounds that take this much longer than the interval on average are said to:
// the interval the title names is then not the pace of the readings. The note
// changes when the pace moves by more than the same share.
constexpr double kLateShare = 1.1;
// The rounds measured before the pace is judged; the first can carry a late start.
constexpr unsigned kRoundsBeforeJudging = 2;

// PID 0x00 is the list of what the vehicle reports; it is always there.

struct Watched {
    const LiveParameter* parameter;
    std::size_t firstRow;
    std::size_t rowCount;
    std::string failure;  // of its latest reading, empty after a good one
    double failingSince = 0;
};

struct WatchState {
    WatchPlan& plan;
    std::vector<Watched> watched;
    std::vector<WatchRow> rows;
    std::vector<ChartSeries> series;  // one per row, with --svg
    std::string where;
    std::optional<Clock::time_point> firstReading;
    std::time_t firstReadingWallClock = 0;
    unsigned rounds = 0;  // of readings, and how long they took together
    Clock::duration roundsTook{};
    double notedRoundMs = 0;  // the pace the note gives, 0 before it
    bool csvFailed = false;
    bool csvWritten = false;
    std::string failedKey;

    explicit WatchState(WatchPlan& p) : plan(p) {}
    [[nodiscard]] double Elapsed() const {
        return firstReading ? std::chrono::duration<double>(Clock::now() - *firstReading).count() : 0.0;
    }
    [[nodiscard]] bool TimeIsUp() const { return plan.options.durationS && Elapsed() >= *plan.options.durationS; }
};

// One reading of each parameter (shared with serve).
std::string RequestLine(const std::vector<const LiveParameter*>& parameters) { return OneReadingOfEach(parameters); }

std::string ParameterList() {
    std::string list;
    for (const LiveParameter& parameter : kLiveParameters) {
        char row[128];
        std::snprintf(row, sizeof row, "\n  %-14s %s", parameter.word, parameter.quantity);
        list += row;
    }
    return list;
}

void WatchParameters(WatchState& state, const std::vector<const LiveParameter*>& parameters) {
    for (const LiveParameter* parameter : parameters) {
        const std::vector<ValueField> fields = FieldsOf(*parameter);
        state.watched.push_back({parameter, state.rows.size(), fields.size(), {}, 0});
        for (const ValueField& field : fields) {
            WatchRow row;
            row.label = field.label;
            row.unit = field.unit;
            row.firstOfParameter = &field == &fields.front();
            state.rows.push_back(row);
            if (state.plan.svg.open()) { state.series.emplace_back(field.label, field.unit); }
        }
    }
}

std::string Title(const WatchState& state, const Session& session) {
    std::string title = "Watching";
    for (const LiveParameter* parameter : state.plan.parameters) { title += std::string(" ") + parameter->word; }
    const int interval = state.plan.options.intervalMs;
    title += " on " + session.Where() +
             (interval == 0 ? ", as fast as it answers" : ", every " + std::to_string(interval) + " ms");
    if (state.plan.options.durationS) {
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, " for %g s", *state.plan.options.durationS);
        title += seconds;
    }
    return title + (session.earlyReplies() ? ", early replies" : "");
}

// Asks the vehicle which parameters it reports (PIDs 0x00, 0x20, 0x40, then
// once each parameter no listing names) and keeps only those: a parameter it
// does not report would cost a whole round of unanswered attempts every interval. False when nothing is left to read
// or the port failed.
bool KeepSupported(Session& session, const Settings& settings, std::vector<const LiveParameter*>& parameters) {
    std::uint8_t lastPid = 0;
    for (const LiveParameter* parameter : parameters) { lastPid = std::max(lastPid, parameter->pid); }
    SupportedParameters supported;
    MorvelStatus status = ReadSupportedParameters(session, lastPid, supported);
    if (status == MORVEL_STATUS_OK) { status = AskForTheOthers(session, parameters, supported); }
    if (status != MORVEL_STATUS_OK) {
        ReportError("asking the vehicle for its parameters failed: " + ExplainLinkFailure(status, settings.port));
        return false;
    }
    if (supported.unknownFrom) {
        ReportError("the vehicle did not say which parameters it reports (" + supported.failure + "); reading " +
                    (*supported.unknownFrom == 0 ? "all of them" : "the later ones all the same"));
    }
    std::string missing;
    std::vector<const LiveParameter*> kept;
    for (const LiveParameter* parameter : parameters) {
        if (supported.Reports(*parameter)) {
            kept.push_back(parameter);
        } else {
            missing += std::string(missing.empty() ? "" : ", ") + parameter->word;
        }
    }
    if (!missing.empty()) {
        ReportError("the vehicle does not report " + missing + (kept.empty() ? "" : "; reading the others"));
    }
    parameters = kept;
    return !kept.empty();
}

void LogToCsv(WatchState& state, const Watched& watched, MorvelStatus status, double elapsed) {
    for (std::size_t i = 0; i < watched.rowCount; ++i) {
        const WatchRow& row = state.rows[watched.firstRow + i];
        const CsvRow csv{elapsed,
                         row.label,
                         row.failed ? "" : row.value,
                         row.failed ? "" : UnitOfValue(row.value, row.unit),
                         status,
                         row.failed ? row.value : ""};
        // The log takes its name, and an older one with --force goes, only
        // now that it holds a reading.
        std::string error;
        if (!state.csvFailed && !state.plan.csv.named() && !state.plan.csv.Name(error)) {
            ReportError(error);
            state.csvFailed = true;
        }
        if (state.csvFailed || !WriteCsvRow(state.plan.csv.file(), csv)) { state.csvFailed = true; }
        state.csvWritten = true;
    }
}

// One reading that the plug-in handed to the callback.
void TakeReading(WatchState& state, LiveView& view, const ReplyItem& item, MorvelStatus status) {
    const auto found = std::find_if(state.watched.begin(), state.watched.end(),
                                    [&](const Watched& w) { return item.key == w.parameter->replyKey; });
    if (found == state.watched.end()) { return; }
    if (!state.firstReading) {
        state.firstReading = Clock::now();
        state.firstReadingWallClock = std::time(nullptr);
    }
    const double elapsed = state.Elapsed();
    Watched& watched = *found;
    FieldReading reading = ReadFields(*watched.parameter, item.value);
    MarkNotUsed(*watched.parameter, reading);
    const bool failed = status != MORVEL_STATUS_OK || !item.complete || !reading.failure.empty();
    const std::string failure =
        status != MORVEL_STATUS_OK || !item.complete ? "failed: " + DescribeStatus(status) : reading.failure;
    if (failed && watched.failure.empty()) { watched.failingSince = elapsed; }
    watched.failure = failed ? failure : "";
    if (status != MORVEL_STATUS_OK) { state.failedKey = item.key; }
    for (std::size_t i = 0; i < watched.rowCount; ++i) {
        WatchRow& row = state.rows[watched.firstRow + i];
        row.failed = failed;
        row.value = failed ? failure : reading.values[i];
        if (!failed) { TakeValue(row, row.value, elapsed); }
        if (!state.series.empty()) {
            state.series[watched.firstRow + i].Add(AsLogged(elapsed), failed ? "" : row.value);
        }
    }
    // Logged before it is shown: a reading on the screen is already in the file.
    if (state.plan.csv.open()) { LogToCsv(state, watched, status, elapsed); }
    view.Reading(watched.firstRow, watched.rowCount, elapsed);
}

// Waits for the next round on the host's side; false when the watch is over
// (Ctrl-C, or the duration ran out first). On the K-line a wait longer than
// the car keeps its session sends the keep-alive in time; one that meets a
// failed port goes on to the round at once, which reports it.
bool WaitForRound(const WatchState& state, LiveView& view, KLineKeepAlive& keepAlive, Clock::time_point round) {
    std::optional<Clock::time_point> end;
    if (state.firstReading && state.plan.options.durationS) {
        end = *state.firstReading +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*state.plan.options.durationS));
    }
    for (;;) {
        const auto now = Clock::now();
        if (end && now >= *end) { return false; }
        if (now >= round) { return true; }
        auto wake = std::min(round, end.value_or(round));
        if (const auto due = keepAlive.Due(wake)) {
            if (now >= *due) {
                if (!keepAlive.Send()) { return true; }
                continue;
            }
            wake = std::min(wake, *due);
        }
        if (view.onTerminal()) { wake = std::min(wake, now + kClockRedraw); }
        if (!SleepUnlessInterrupted(wake)) { return false; }
        view.Tick(state.Elapsed());
    }
}

// "a round of 5 readings takes 500 ms, not the 250 ms asked: ..." when the
// rounds take longer than the interval; else an empty text.
std::string PaceNote(WatchState& state, bool earlyReplies) {
    const int interval = state.plan.options.intervalMs;
    if (interval == 0 || state.rounds < kRoundsBeforeJudging) { return ""; }
    double roundMs = std::chrono::duration<double, std::milli>(state.roundsTook).count() / state.rounds;
    if (roundMs <= kLateShare * interval) {
        state.notedRoundMs = 0;
        return "";
    }
    if (state.notedRoundMs > 0 && roundMs <= kLateShare * state.notedRoundMs &&
        state.notedRoundMs <= kLateShare * roundMs) {
        roundMs = state.notedRoundMs;  // the pace has not moved
    }
    state.notedRoundMs = roundMs;
    const std::size_t readings = state.plan.parameters.size();
    // To 10 ms: the note changes when the pace does, not with every round.
    const long aboutMs = std::lround(roundMs / 10) * 10;
    char note[200];
    std::snprintf(note, sizeof note, "a round of %zu reading%s takes about %ld ms, not %d ms%s", readings,
                  readings == 1 ? "" : "s", aboutMs, interval,
                  earlyReplies ? ": the vehicle answers no faster" : "; --reply-wait early could meet it");
    return note;
}

// The rounds of readings until the duration is over, Ctrl-C, or the port
// fails; the status of the request that failed, else 0.
MorvelStatus ReadRounds(Session& session, WatchState& state, LiveView& view) {
    const std::string line = RequestLine(state.plan.parameters);
    const auto interval = std::chrono::milliseconds(state.plan.options.intervalMs);
    bool over = false;
    const ReplyListener listener = [&](char* reply, MorvelStatus status) {
        // A reading after the end is not shown; "Break" leaves the rest of
        // the round to the logout.
        if (InterruptRequested() || state.TimeIsUp()) {
            over = true;
            if (reply[0] != '\0') { std::strcpy(reply, "Break"); }
            return;
        }
        for (const ReplyItem& item : SplitItems(reply)) { TakeReading(state, view, item, status); }
    };
    KLineKeepAlive keepAlive(session);
    auto round = Clock::now();
    while (!over && !InterruptRequested() && WaitForRound(state, view, keepAlive, round)) {
        const auto started = Clock::now();
        const MorvelStatus status = session.Run(line, listener);
        if (status != MORVEL_STATUS_OK) { return status; }
        // A round cut short by the end says nothing about the pace.
        if (!over) {
            ++state.rounds;
            state.roundsTook += Clock::now() - started;
            view.PaceNote(PaceNote(state, session.earlyReplies()));
        }
        // A round that took longer than the interval is followed at once.
        round = std::max(round + interval, Clock::now());
    }
    return MORVEL_STATUS_OK;
}

// The parameters whose latest reading failed: the vehicle went silent.
std::string Silent(const WatchState& state) {
    std::string silent;
    for (const Watched& watched : state.watched) {
        if (!watched.failure.empty()) {
            char since[48];
            std::snprintf(since, sizeof since, " since %.1f s", watched.failingSince);
            silent += std::string(silent.empty() ? "" : ", ") + watched.parameter->word + " (" + watched.failure +
                      since + ")";
        }
    }
    return silent;
}

// Ends the CSV log; a log without a single reading is not left behind.
bool CloseCsv(WatchState& state) {
    if (!state.plan.csv.open()) { return !state.csvFailed; }
    if (!state.csvWritten) {
        state.plan.csv.Discard();  // an older log stays as it was
        return true;
    }
    std::string error;
    const bool closed = state.plan.csv.Commit(error);
    if (state.csvFailed || !closed) {
        ReportError("writing " + state.plan.options.csvPath + " failed: the log is incomplete");
        return false;
    }
    return true;
}

// Draws the chart of what was read; a chart without a single reading is not
// left behind.
bool CloseChart(WatchState& state) {
    if (!state.plan.svg.open()) { return true; }
    if (!state.firstReading) {
        state.plan.svg.Discard();
        return true;
    }
    char started[32];
    std::tm local{};
    localtime_r(&state.firstReadingWallClock, &local);
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local);
    std::string title;
    for (const LiveParameter* parameter : state.plan.parameters) {
        title += std::string(title.empty() ? "" : " ") + parameter->word;
    }
    std::string error;
    if (!state.plan.svg.Write(SvgChart(title + " on " + state.where + ", " + started, state.series)) ||
        !state.plan.svg.Commit(error)) {
        ReportError(error.empty() ? "writing " + state.plan.options.svgPath + " failed" : error);
        state.plan.svg.Discard();
        return false;
    }
    return true;
}

int Finish(WatchState& state, Session& session, LiveView& view, MorvelStatus status) {
    const double elapsed = state.Elapsed();
    const std::string silent = Silent(state);
    view.Finish(elapsed, status != MORVEL_STATUS_OK ? "failed"
                         : !silent.empty()          ? "the vehicle stopped answering"
                         : InterruptRequested()     ? "stopped"
                                                    : "done");
    if (!view.onTerminal() && InterruptRequested()) { ReportStopping(); }
    int exitStatus = kExitOk;
    if (status != MORVEL_STATUS_OK) {
        ReportError("reading " + (state.failedKey.empty() ? std::string("the parameters") : state.failedKey) +
                    " failed: " + ExplainLinkFailure(status, session.port()));
        exitStatus = kExitFailure;
    } else if (!silent.empty()) {
        ReportError("the vehicle stopped answering: " + silent);
        exitStatus = kExitFailure;
    }
    if (!session.Logout()) { exitStatus = kExitFailure; }
    if (!CloseCsv(state)) { exitStatus = kExitFailure; }
    if (!CloseChart(state)) { exitStatus = kExitFailure; }
    return exitStatus;
}

}  // namespace

bool PrepareWatch(const WatchOptions& options, WatchPlan& plan) {
    plan.options = options;
    for (const std::string& word : options.words) {
        const LiveParameter* parameter = FindLiveParameter(word);
        if (parameter == nullptr) {
            ReportError("unknown parameter " + word + "; the parameters are:" + ParameterList());
            return false;
        }
        if (std::find(plan.parameters.begin(), plan.parameters.end(), parameter) == plan.parameters.end()) {
            plan.parameters.push_back(parameter);
        }
    }
    if (plan.parameters.empty()) {
        ReportError("watch needs at least one parameter, for example: watch RPM MPH ECT");
        return false;
    }
    const std::string line = RequestLine(plan.parameters);
    if (line.size() > MORVEL_REQUEST_MAX_LENGTH) {
        ReportError("too many parameters for one request line (" + std::to_string(line.size()) +
                    " characters, the plug-in reads " + std::to_string(MORVEL_REQUEST_MAX_LENGTH) + ")");
        return false;
    }
    if (!options.svgPath.empty() && options.svgPath == options.csvPath) {
        ReportError("--csv and --svg name the same file, " + options.csvPath);
        return false;
    }
    std::string error;
    if (!options.svgPath.empty()) {
        if (!plan.svg.Create(options.svgPath, options.overwrite, error)) {
            ReportError(error);
            return false;
        }
    }
    if (!options.csvPath.empty()) {
        if (!plan.csv.Create(options.csvPath, options.overwrite, error) ||
            !plan.csv.Write(std::string(kCsvHeader) + "\n")) {
            error = error.empty() ? "cannot write " + options.csvPath : error;
            ReportError(error);
            WatchState state(plan);
            (void)CloseChart(state);
            return false;
        }
    }
    return true;
}

int RunWatch(const PluginLibrary& plugin, const Settings& settings, WatchPlan& plan) {
    WatchState state(plan);
    Session session(plugin, settings);
    LiveView view(state.rows, plan.options.durationS);
    view.Title(Title(state, session));
    state.where = session.Where();
    if (!session.Configure()) {
        (void)CloseCsv(state);
        (void)CloseChart(state);
        return kExitFailure;
    }
    // A login takes up to several seconds (ISO 9141-2's slow initialisation).
    std::fprintf(stderr, "morvel-host: connecting to %s\n", session.Where().c_str());
    if (!session.Login()) {
        (void)CloseCsv(state);
        (void)CloseChart(state);
        return kExitFailure;
    }
    if (!KeepSupported(session, settings, plan.parameters)) {
        (void)session.Logout();
        (void)CloseCsv(state);
        (void)CloseChart(state);
        return kExitFailure;
    }
    WatchParameters(state, plan.parameters);
    view.Start();
    const MorvelStatus status = ReadRounds(session, state, view);
    return Finish(state, session, view, status);
}

}  // namespace morvel::host
