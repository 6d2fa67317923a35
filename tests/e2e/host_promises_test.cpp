// What the host promises a person who tries it for the first time: the pace
// it names, the summary of a whole watch, columns that line up, warnings
// before a request line is sent as it is, scenario files and faults checked
// before the emulator starts, output files that are never written through a
// link, and a host that cleans up when its output pipe closes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "host_run.h"
#include "live_view.h"
#include "output_file.h"
#include "parameters.h"
#include "request_keywords.h"
#include "scenarios.h"
#include "svg_chart.h"
#include "text_columns.h"
#include "unused_values.h"

namespace morvel::host {
namespace {

// The build sets this to choose the canned answers over the emulated car. Tests that depend on
// time, the port or the emulator skip or return early under it, and one passes a single check by
// it.
constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;

// Uses lstat, which looks at the path itself; stat would follow the link and report its target. A
// missing path also gives false, so the tests read the file as well to show that a replacement is
// there.
bool IsLink(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// --- watch: the pace it names and the summary of the whole watch -------------

TEST(MorvelHostPromises, WatchSaysWhenItsRoundsTakeLongerThanTheInterval) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers take no time on the wire"; }
    // Five readings in fixed 50 ms steps cannot come every 20 ms.
    const HostRun run =
        RunHost({"--emulate", "watch", "RPM", "MPH", "ECT", "LOAD", "TPS", "--interval", "20", "--duration", "2"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string note =
        "a round of 5 readings takes about [0-9]+0 ms, not 20 ms; --reply-wait early could meet it";
    EXPECT_GE(CountLines(run.out, "^# " + note + "$"), 1u) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^Pace: " + note + "$")) << run.out;

    // Rounds that keep the interval say nothing.
    const HostRun kept = RunHost({"--emulate", "watch", "RPM", "--interval", "1000", "--duration", "2"});
    EXPECT_EQ(kept.exitStatus, 0) << kept.err;
    EXPECT_FALSE(HasLine(kept.out, "a round of")) << kept.out;
}

// One watch to replay into a row, with what the row must then say. Trend and recent are held apart
// because a long fall and a short rise at the end must both be told.
struct WholeWatch {
    const char* name;
    std::vector<std::pair<double, const char*>> readings;  // at seconds, the value
    double endS;
    std::string trend;   // over the whole watch
    std::string recent;  // of the latest kTrendLength readings
    // Counts the steps between readings, not the readings: three readings at 0, 1 and 2 s with the
    // end at 2 s give 2 / 2 = 1.0 per second.
    double perSecond;    // from the first reading to the end of the watch
};

TEST(WatchRow, TheSummaryTellsTheWholeWatch) {
    std::vector<std::pair<double, const char*>> fellThenRose;
    // Falls from 1111 to 1040 over the first readings, then rises a little to 1062.
    for (int i = 0; i < 20; ++i) { fellThenRose.emplace_back(i * 0.5, i < 10 ? (i == 0 ? "1111" : "1050") : "1040"); }
    for (int i = 0; i < 16; ++i) { fellThenRose.emplace_back(10 + i * 0.5, i < 8 ? "1040" : "1062"); }
    // clang-format off
    const WholeWatch cases[] = {
        {"FellOverAllRoseAtTheEnd", fellThenRose, 20.0, "falling", "rising", 35 / 20.0},
        // Three readings in a quick burst, then a silence until the end.
        {"SilentAfterAFewReadings", {{0.0, "10"}, {0.1, "11"}, {0.2, "12"}}, 4.3, "rising", "rising", 2 / 4.3},
        {"Steady",                  {{0.0, "5"}, {1.0, "5"}, {2.0, "5"}}, 2.0, "steady", "steady", 1.0},
    };
    // clang-format on
    for (const WholeWatch& test : cases) {
        WatchRow row;
        for (const auto& [at, value] : test.readings) { TakeValue(row, value, at); }
        EXPECT_EQ(WatchTrendWords(row), test.trend) << test.name;
        EXPECT_EQ(TrendWords(row.recent), test.recent) << test.name;
        ASSERT_TRUE(ReadingsPerSecondOver(row, test.endS).has_value()) << test.name;
        EXPECT_NEAR(*ReadingsPerSecondOver(row, test.endS), test.perSecond, 1e-9) << test.name;
    }
    WatchRow one;
    TakeValue(one, "1", 0);
    EXPECT_EQ(WatchTrendWords(one), "");
    EXPECT_FALSE(ReadingsPerSecondOver(one, 5).has_value());
}

// --- columns a terminal shows ---------------------------------------------------

TEST(MorvelHostPromises, ParametersLineUpByTheColumnsATerminalShows) {
    const HostRun run = RunHost({"parameters"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // "°F" and "°" take one column each: the quantity starts at the same column on every row.
    std::optional<std::size_t> column;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const LiveParameter* parameter =
            line.empty() || line[0] == ' ' ? nullptr : FindLiveParameter(line.substr(0, space));
        if (parameter == nullptr || line.rfind(parameter->word, 0) != 0) { continue; }
        const auto at = line.rfind(parameter->quantity);
        ASSERT_NE(at, std::string::npos) << line;
        const std::size_t shown = DisplayWidth(line.substr(0, at));
        EXPECT_EQ(shown, column.value_or(shown)) << line;
        column = shown;
    }
    EXPECT_TRUE(column.has_value()) << run.out;
}

// What a terminal shows of a line: what follows its last carriage return,
// without escape sequences.
std::string Shown(const std::string& line) {
    // The search begins one character before the end, so a carriage return that closes the line
    // does not count as the last one. In "old\rnew\r" it finds the one at index 3 and leaves
    // "new\r"; a search from the very end would leave nothing.
    const auto back = line.find_last_of('\r', line.size() >= 2 ? line.size() - 2 : 0);
    const std::string last = back == std::string::npos ? line : line.substr(back + 1);
    // Takes out the closing carriage return and the escape sequences that move the cursor or set
    // colours, since they would otherwise count towards the width.
    return std::regex_replace(last, std::regex("\r|\x1b\\[[0-9;]*[A-Za-z]"), "");
}

TEST(MorvelHostPromises, CodesWrapToTheTerminalAndKeepALineEachInAPipe) {
    HostOptions terminal;
    terminal.onTerminal = true;  // 120 columns
    const HostRun wrapped = RunHost({"--scenario", "codes", "codes"}, terminal);
    ASSERT_EQ(wrapped.exitStatus, 0) << wrapped.out;
    std::istringstream lines(wrapped.out);
    std::size_t continued = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LT(DisplayWidth(Shown(line)), 120u) << line;
        continued += Shown(line).rfind("                ", 0) == 0;
    }
    EXPECT_GT(continued, 0u) << "a long description goes on below itself\n" << wrapped.out;

    const HostRun piped = RunHost({"--scenario", "codes", "codes"});
    EXPECT_TRUE(HasLine(piped.out,
                        "^P0442 +10 engine +pending +Evaporative Emission Control System Leak Detected "
                        "\\(small leak\\) +-$") ||
                kSimulation)
        << piped.out;
}

TEST(WrapLines, BreakAtBlanksWithinTheWidth) {
    // "numbers: STAT12," is exactly 16 columns and still fits, so the width is inclusive. The
    // blank at a break is dropped and does not open the next line.
    EXPECT_EQ(WrapLines("not drawn, not numbers: STAT12, AIR", 16),
              (std::vector<std::string>{"not drawn, not", "numbers: STAT12,", "AIR"}));
    // An empty text gives one empty line, not an empty list.
    EXPECT_EQ(WrapLines("", 10), (std::vector<std::string>{""}));
    // "°F °F" takes 5 columns but 7 bytes; counting bytes would break it after the first word.
    EXPECT_EQ(WrapLines("°F °F °F", 5), (std::vector<std::string>{"°F °F", "°F"}));
}

TEST(SvgChart, ItsNoteOfWhatWasNotDrawnWrapsToTheChartsWidth) {
    std::vector<ChartSeries> series;
    for (int i = 0; i < 14; ++i) {
        series.emplace_back("oxygen sensor heater complete " + std::to_string(i), "");
        series.back().Add(0, "Yes");
    }
    const std::string svg = SvgChart("monitors", series);
    std::istringstream lines(svg);
    std::size_t noteLines = 0;
    std::string note;
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('>');
        const auto close = line.rfind("</text>");
        if (line.rfind("<text", 0) == 0 && close != std::string::npos) {
            const std::string text = line.substr(open + 1, close - open - 1);
            EXPECT_LE(DisplayWidth(text), 120u) << line;
            if (text.find("complete") != std::string::npos) {
                ++noteLines;
                note += (note.empty() ? "" : " ") + text;
            }
        }
    }
    EXPECT_GT(noteLines, 1u) << svg;
    EXPECT_NE(note.find("oxygen sensor heater complete 0, "), std::string::npos) << note;
    EXPECT_NE(note.find("oxygen sensor heater complete 13"), std::string::npos) << note;
}

// --- send: warnings before a line goes as it is ---------------------------------

struct LineWarnings {
    const char* line;
    std::vector<std::string> warnings;  // regular expressions, in order
};

TEST(RequestLineWarnings, NameWhatThePluginWouldSkipOrReadOtherwise) {
    // clang-format off
    const LineWarnings cases[] = {
        {"LOGIN_VPW=get|RPM=stream|1000|VIN=get|FF-O2S11-SFT11=get", {}},
        {"PORT_NUM=set|2|PORT_BAUD=set|38400|TRACE=set|/tmp/a b.trace|REPLY_WAIT=set|early", {}},
        {"RPMX=get",              {"^\"RPMX=get\" is no keyword of the plug-in: it skips it"}},
        {"rpm=get",               {"^\"rpm=get\" is no keyword"}},  // letter case counts
        {"NOSUCH=stream|100",     {"^\"NOSUCH=stream\" is no keyword"}},
        {"RPM=stream|abc",        {"^the interval \"abc\" of RPM=stream is no whole number of milliseconds \\(0 to 2147483647\\): the plug-in reads it as 0, one reading$"}},
        {"RPM=stream|250ms",      {"reads it as 250 ms$"}},
        {"RPM=stream|-5",         {"reads it as -5, one reading$"}},
        {"RPM=stream|99999999999", {"reads it as 2147483647 ms$"}},
        {"RPM=stream",            {"^RPM=stream has no interval: the plug-in reads it once$"}},
        {"STAT=set|x DTC03=get",  {"the interval \"x DTC03=get\" of STAT=set"}},  // a value runs to the next bar
        {"MPH=stream 500",        {}},                                             // a blank ends a keyword
        {"RPMX=get|LOAD=get|FOO", {"\"RPMX=get\"", "\"FOO\""}},
    };
    // clang-format on
    for (const LineWarnings& test : cases) {
        const std::vector<std::string> warnings = RequestLineWarnings(test.line);
        ASSERT_EQ(warnings.size(), test.warnings.size()) << test.line << (warnings.empty() ? "" : ": " + warnings[0]);
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_TRUE(std::regex_search(warnings[i], std::regex(test.warnings[i])))
                << test.line << ": " << warnings[i];
        }
    }
}

TEST(MorvelHostPromises, SendWarnsAndStillSendsTheLinesAsGiven) {
    const HostRun run = RunHost({"--emulate", "send", "LOGIN_VPW=get", "RPMX=get", "RPM=stream|abc"});
    // Warnings alone do not change the exit status.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.err, "^morvel-host: warning: \"RPMX=get\" is no keyword of the plug-in")) << run.err;
    EXPECT_TRUE(HasLine(run.err, "^morvel-host: warning: the interval \"abc\" of RPM=stream")) << run.err;
    // Searched for as plain text, because it spans several lines. The skipped keyword gives no
    // item of its own, just the empty callback that ends the call, and the result is still status
    // 0.
    EXPECT_NE(run.out.find("> RPMX=get\n  callback: status 0 (No Errors): \"\" (the end of the call, no further "
                           "items)\n  result: status 0 (No Errors)\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(HasLine(run.out, "^> RPM=stream\\|abc$")) << run.out;
    // The interval "abc" is read as 0, so a single reading comes back and the command ends by
    // itself.
    EXPECT_TRUE(HasLine(run.out, "^  callback: status 0 \\(No Errors\\): \"RPM=")) << run.out;
}

TEST(MorvelHostPromises, SendSaysWhenARequestCameBeforeAnyLogin) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers need no port"; }
    const HostRun run = RunHost({"--emulate", "send", "DTC03=get", "LOGIN_VPW=get", "DTC03=get"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_TRUE(HasLine(run.err, "^morvel-host: request \"DTC03=get\" ended with status 8 \\(Comm Port send\\)$"))
        << run.err;
    EXPECT_TRUE(HasLine(run.err, "no login came before it, so the port is closed: send a login first")) << run.err;
    // The logins it names are keywords the plug-in knows.
    EXPECT_TRUE(
        HasLine(run.err, "\\(LOGIN_VPW=get, LOGIN_PWM=get, LOGIN_91412=get, LOGIN_14230=get or LOGIN_AUTO=get\\)"))
        << run.err;
    EXPECT_EQ(run.err.find("check the cable"), std::string::npos) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^  result: status 0 \\(No Errors\\)$")) << run.out;
}

// --- the emulator the host starts -------------------------------------------------

struct ScenarioMistake {
    const char* name;
    const char* contents;
    // A regular expression, joined to the fixed opening of the message and the path of the file.
    const char* reason;  // after "the scenario file FILE cannot be played: "
};

TEST(MorvelHostPromises, ScenarioFilesAreCheckedBeforeTheEmulatorStarts) {
    // clang-format off
    const ScenarioMistake cases[] = {
        {"UnknownMember", R"({"network": "pwm", "wheels": 4})",          "scenario: unknown member \"wheels\""},
        {"MemberTwice",   R"({"network": "pwm", "network": "vpw"})",     "not valid JSON: line 1, column [0-9]+: member \"network\" appears twice"},
        {"NetworkNumber", R"({"network": 5})",                           "network: must be \"pwm\", \"vpw\" or \"iso\""},
        {"BadPidKey",     R"({"ecus": [{"address": "0x10", "pids": ["RPMX"]}]})", "ecus\\[0\\]"},
        {"NotJson",       "{\"network\": \"pwm\",,}",                    "not valid JSON: line 1, column 19: syntax error"},
    };
    // clang-format on
    for (const ScenarioMistake& test : cases) {
        // A new folder for each case, so no case finds the file of the one before.
        Scratch scratch;
        const std::string contents = test.contents;
        const std::string path = scratch.File("car.json", &contents);
        const HostRun run = RunHost({"--scenario", path, "watch", "RPM"});
        // Status 2 stands for a command that could not begin, as against 1 for a request that
        // failed. In the NotJson case the reported column 19 is the second comma: the brace is
        // column 1, "pwm" ends at 17 and the first comma is 18.
        EXPECT_EQ(run.exitStatus, 2) << test.name << "\n" << run.err;
        EXPECT_TRUE(std::regex_search(
            run.err, std::regex("^morvel-host: the scenario file " + path + " cannot be played: " + test.reason)))
            << test.name << "\n"
            << run.err;
        EXPECT_EQ(run.err.find("json.exception"), std::string::npos) << run.err;
        // The host prints these words when it starts an emulated car, as the fault test below
        // expects, so their absence shows that the check came first.
        EXPECT_EQ(run.err.find("virtual vehicle"), std::string::npos) << "the emulator started\n" << run.err;
    }
}

TEST(ScenarioFiles, TheParsersPrefixSaysNothingToAPerson) {
    // The bracketed tag goes together with the blank after it, also when other text stands before
    // it. A message without a tag, or with a tag whose bracket never closes, comes back unchanged.
    EXPECT_EQ(WithoutParserPrefix("[json.exception.parse_error.101] parse error at line 1, column 2: x"),
              "parse error at line 1, column 2: x");
    EXPECT_EQ(WithoutParserPrefix("car.json: [json.exception.type_error.302] type must be string"),
              "car.json: type must be string");
    EXPECT_EQ(WithoutParserPrefix("line 1, column 19: syntax error"), "line 1, column 19: syntax error");
    EXPECT_EQ(WithoutParserPrefix("[json.exception.parse_error.101"), "[json.exception.parse_error.101");
}

TEST(MorvelHostPromises, FaultSwitchesReachTheEmulatedCar) {
    const HostRun run = RunHost({"--emulate", "--fault", "silence", "send", "LOGIN_VPW=get"});
    // Checked in both builds, since the emulator is started and announced even when the answers
    // are canned.
    EXPECT_TRUE(HasLine(run.err, "virtual vehicle \"vpw\" with --fault silence on ")) << run.err;
    if (kSimulation) {
        return;  // the canned answers do not go through the emulator
    }
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // A silent car makes the login itself fail: the callback brings a failing status along with
    // the value False, and the command ends with status 1.
    EXPECT_TRUE(HasLine(run.out, "^  callback: status [0-9]+ .*\"LOGIN_VPW=False\\|\"$")) << run.out;
}

// --- output files -------------------------------------------------------------------

TEST(OutputFiles, AreNeverWrittenThroughALink) {
    Scratch scratch;
    const std::string kept = "a person's notes\n";
    const std::string target = scratch.File("notes.txt", &kept);
    // Called without contents, File only names a path and creates nothing; otherwise the symlink
    // call below would fail.
    const std::string link = scratch.File("log.csv");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    std::string error;
    // The second argument is the answer to --force. Without it any existing entry is refused, a
    // link included, and the caller gets null and a reason.
    EXPECT_EQ(CreateOutputFile(link, false, error), nullptr);
    EXPECT_NE(error.find("exists; choose another file or give --force"), std::string::npos) << error;
    std::FILE* file = CreateOutputFile(link, true, error);
    ASSERT_NE(file, nullptr) << error;
    std::fputs("new\n", file);
    std::fclose(file);
    // The link's name now belongs to a new ordinary file, and the old target has kept its text.
    EXPECT_FALSE(IsLink(link));
    EXPECT_EQ(ReadFile(link), "new\n");
    EXPECT_EQ(ReadFile(target), kept);

    // A link made between the check and the write is not followed either.
    const std::string chart = scratch.File("chart.svg");
    // Works in the order Create, Write, then Commit or Discard. The one object serves all three
    // charts below, each begun with a new Create.
    PendingFile pending;
    ASSERT_TRUE(pending.Create(chart, false, error)) << error;
    EXPECT_TRUE(pending.Write("<svg/>\n"));
    // That this succeeds also shows that Create and Write put nothing at the final name yet.
    ASSERT_EQ(symlink(target.c_str(), chart.c_str()), 0);
    // Commit looks at the final name again, as Create did, and without force leaves whatever has
    // appeared there.
    EXPECT_FALSE(pending.Commit(error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_TRUE(IsLink(chart));
    EXPECT_EQ(ReadFile(target), kept);

    // With --force the link itself is replaced, at the end and in one step.
    ASSERT_TRUE(pending.Create(chart, true, error)) << error;
    // The object is used again straight after the refused Commit, with no Discard between them.
    EXPECT_TRUE(pending.Write("<svg/>\n"));
    EXPECT_TRUE(IsLink(chart)) << "nothing replaced before the chart is whole";
    ASSERT_TRUE(pending.Commit(error)) << error;
    EXPECT_FALSE(IsLink(chart));
    EXPECT_EQ(ReadFile(chart), "<svg/>\n");
    EXPECT_EQ(ReadFile(target), kept);

    // A chart given up leaves nothing behind.
    const std::string dropped = scratch.File("dropped.svg");
    ASSERT_TRUE(pending.Create(dropped, false, error)) << error;
    pending.Discard();
    // Nothing may stand at the final name, although Create had accepted it.
    EXPECT_NE(access(dropped.c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(target), kept);
}

// The names in a folder that start with a dot: the temporary files.
std::vector<std::string> HiddenFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (name.size() > 2 && name[0] == '.') { names.push_back(name); }
        }
        closedir(directory);
    }
    return names;
}

// An older log or chart that --force is to replace stays as it was until the
// new one holds a reading: a run that never reads one leaves it alone.
TEST(OutputFiles, AnOldFileStaysUntilTheNewOneHoldsAReading) {
    Scratch scratch;
    const std::string old = "time,elapsed_s,parameter,value,unit,status,note\nyesterday's drive\n";
    const std::string csv = scratch.File("drive.csv", &old);
    const std::string svg = scratch.File("drive.svg", &old);
    const std::string folder = csv.substr(0, csv.rfind('/'));

    // The file on its own: named at the first row, the old one there until then.
    std::string error;
    PendingFile log;
    ASSERT_TRUE(log.Create(csv, true, error)) << error;
    ASSERT_TRUE(log.Write("header\n"));
    EXPECT_EQ(ReadFile(csv), old);
    ASSERT_TRUE(log.Name(error)) << error;
    EXPECT_TRUE(log.named());
    std::fputs("row\n", log.file());
    ASSERT_TRUE(log.Commit(error)) << error;
    EXPECT_EQ(ReadFile(csv), "header\nrow\n");
    std::ofstream(csv) << old;
    // Given up before the first row: the old file as it was, nothing beside it.
    ASSERT_TRUE(log.Create(csv, true, error)) << error;
    ASSERT_TRUE(log.Write("header\n"));
    log.Discard();
    EXPECT_EQ(ReadFile(csv), old);
    EXPECT_TRUE(HiddenFiles(folder).empty());

    if (kSimulation) {
        return;  // the canned answers log in on any line
    }
    // watch on a Route Box that never answers: the login fails.
    struct Case {
        const char* what;
        std::vector<std::string> output;
    };
    const Case cases[] = {
        {"the log", {"--csv", csv}},
        {"the chart", {"--svg", svg}},
        {"both", {"--csv", csv, "--svg", svg}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--scenario", "vpw", "--fault",    "silence",
                                           "watch",      "RPM", "--duration", "1"};
        arguments.insert(arguments.end(), c.output.begin(), c.output.end());
        arguments.push_back("--force");
        const HostRun run = RunHost(arguments);
        EXPECT_EQ(run.exitStatus, 1) << c.what << run.err;
        EXPECT_EQ(ReadFile(csv), old) << c.what;
        EXPECT_EQ(ReadFile(svg), old) << c.what;
        EXPECT_TRUE(HiddenFiles(folder).empty()) << c.what << ": " << testing::PrintToString(HiddenFiles(folder));
    }
}

// A run killed in the middle leaves its temporary file; the next run of that
// name removes it and says so, but never one a live run holds.
TEST(OutputFiles, TemporaryFilesOfAKilledRunAreRemovedNextTime) {
    Scratch scratch;
    const std::string svg = scratch.File("rpm.svg");
    const std::string folder = svg.substr(0, svg.rfind('/'));
    const std::string left = scratch.File(".rpm.svg.AbC123", &svg);
    const std::string held = scratch.File(".rpm.svg.XyZ789", &svg);
    const std::string other = scratch.File(".other.svg.AbC123", &svg);
    const timeval past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    for (const std::string& path : {left, held, other}) { ASSERT_EQ(utimes(path.c_str(), past), 0); }
    const int live = open(held.c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);  // as a live run holds its own

    std::string error;
    PendingFile chart;
    ASSERT_TRUE(chart.Create(svg, false, error)) << error;
    EXPECT_NE(access(left.c_str(), F_OK), 0) << "the killed run's temporary file is still there";
    EXPECT_EQ(access(held.c_str(), F_OK), 0) << "a live run's temporary file was removed";
    EXPECT_EQ(access(other.c_str(), F_OK), 0) << "another name's temporary file was removed";
    chart.Discard();
    close(live);

    // The host says what it removed.
    ASSERT_EQ(utimes(held.c_str(), past), 0);
    const HostRun run = RunHost({"--emulate", "watch", "RPM", "--duration", "1", "--svg", svg});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.err, "removed .*/\\.rpm\\.svg\\.XyZ789, a temporary file an earlier run left")) << run.err;
}

// Takes the rules of the test above through the command line. Both links lead to the same notes,
// so a write through either would show in them.
TEST(MorvelHostPromises, WatchWithForceReplacesLinksAndLeavesTheirTargets) {
    Scratch scratch;
    const std::string kept = "a person's notes\n";
    const std::string target = scratch.File("notes.txt", &kept);
    const std::string csv = scratch.File("rpm.csv");
    const std::string svg = scratch.File("rpm.svg");
    ASSERT_EQ(symlink(target.c_str(), csv.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), svg.c_str()), 0);
    const HostRun run =
        RunHost({"--emulate", "watch", "RPM", "--duration", "1", "--csv", csv, "--svg", svg, "--force"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(ReadFile(target), kept);
    EXPECT_FALSE(IsLink(csv));
    EXPECT_FALSE(IsLink(svg));
    // The header and the closing tag below show that each output landed in the new file, and that
    // the chart was written to its end.
    EXPECT_TRUE(HasLine(ReadFile(csv), "^time,elapsed_s,")) << ReadFile(csv);
    EXPECT_NE(ReadFile(svg).find("</svg>"), std::string::npos);
}

// --- a closed output pipe -------------------------------------------------------------

TEST(MorvelHostPromises, APipeThatClosesEndsTheHostAndItsTemporaryFolder) {
    Scratch scratch;
    const std::string err = scratch.File("err.txt");
    // head takes three lines and goes; the watch would otherwise run for ever.
    const std::string command = std::string("timeout 20 sh -c '\"") + MORVEL_E2E_HOST +
                                "\" --emulate watch RPM --interval 100 2>\"" + err + "\" | head -n 3 >/dev/null'";
    // The status of a pipeline is that of head, so the host's own status plays no part. If the
    // host ran on after head had gone, the shell would wait for it until timeout stopped both
    // after 20 s with a status other than 0.
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(err);
    std::smatch found;
    // Kept in a variable because the match holds iterators into this text and is still read below.
    const std::string said = ReadFile(err);
    ASSERT_TRUE(std::regex_search(said, found, std::regex("virtual vehicle \"vpw\" on (/tmp/morvel-host\\.[^/]+)/")))
        << said;
    // The captured part ends before the next slash, so it is the temporary folder itself and not
    // the port inside it.
    EXPECT_NE(access(found[1].str().c_str(), F_OK), 0) << found[1].str() << " is left behind";
}

// --- readings the vehicle marks as not used -----------------------------------------

TEST(NotUsedValues, AnOxygenSensorTrimOfFFIsNotUsedForEachModule) {
    const LiveParameter* sensor = FindLiveParameter("O2S12-SFT12");
    ASSERT_NE(sensor, nullptr);
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {",0.450, 99.22,",                "not used"},
        {",0.450, 98.44,",                "98.44"},
        {",0.450, 99.22,,0.460, -3.13,", "not used, -3.13"},
        {",0.450, -3.13,,0.460, 99.22,", "-3.13, not used"},
    };
    // clang-format on
    for (const auto& [value, trim] : cases) {
        FieldReading reading = ReadFields(*sensor, value);
        // Works on values already split, so ReadFields must come first. The trim is (byte - 128) *
        // 100 / 128: FF gives 99.22 and FE gives 98.44, a real reading. With two modules each
        // value in the joined text is judged by itself.
        MarkNotUsed(*sensor, reading);
        EXPECT_EQ(reading.values[1], trim) << value;
    }
    // Another parameter's 99.22 is a number.
    const LiveParameter* trim = FindLiveParameter("SFT1");
    FieldReading reading = ReadFields(*trim, " 99.22");
    MarkNotUsed(*trim, reading);
    EXPECT_EQ(reading.values[0], "99.22");
    // A marked value loses its unit, so that no percent sign follows the words.
    EXPECT_EQ(UnitOfValue(kNotUsed, "%"), "");
    EXPECT_EQ(UnitOfValue("98.44", "%"), "%");
}

TEST(MorvelHostPromises, InfoShowsAFrozenTrimOfFFAsNotUsed) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers hold no such freeze frame"; }
    Scratch scratch;
    const std::string car = R"({"network": "vpw", "ecus": [{"address": "0x10", "pids": "engine", "stored": ["P0171"],
        "freeze_frame": {"code": "P0171", "values": {"0x14": [90, 255], "0x15": [90, 130]}}}]})";
    const std::string path = scratch.File("car.json", &car);
    const HostRun run = RunHost({"--scenario", path, "info"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^ +SFT11 +not used$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^ +SFT12 +1\\.56 %$")) << run.out;
}

// Through the frame adapter the listing of PID 0x00 is the first module's
// answer; on this car the auxiliary module, listing two PIDs, always answers
// before the engine. The engine's parameters are read all the same.
TEST(MorvelHostPromises, AModuleWithAShortListAnsweringFirstHidesNoParameter) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers report every parameter"; }
    Scratch scratch;
    const std::string car = R"({"network": "vpw", "ecus": [
        {"address": "0x10", "pids": "engine", "response_ms": [40, 45]},
        {"address": "0x1A", "pids": [1, "0x1C"], "response_ms": [4, 5]}]})";
    const std::string path = scratch.File("car.json", &car);
    const HostRun run = RunHost({"--scenario", path, "watch", "RPM", "ECT", "O2S13", "--duration", "1"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^ +[0-9.]+  RPM +[0-9.]+ rpm$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^ +[0-9.]+  ECT +-?[0-9]+ °F$")) << run.out;
    // What no module answers is still left out, with its word.
    EXPECT_TRUE(HasLine(run.err, "the vehicle does not report O2S13-SFT13; reading the others")) << run.err;
}

}  // namespace
}  // namespace morvel::host
