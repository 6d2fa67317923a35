// morvel-host as a person uses it: against the emulator, and with the
// mistakes people make.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <regex>

#include "host_run.h"
#include "parameters.h"
#include "scenarios.h"

namespace morvel::host {
namespace {

constexpr bool kPacketAdapter = MORVEL_E2E_PACKET != 0;
constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;
// Messages of a J1850 login: the frame adapter's line-rate and network
// commands and the login frame; the packet adapter's login packet.
constexpr unsigned kMessagesOfLogin = kPacketAdapter ? 1 : 3;

const std::string kRpm = kSimulation ? "16383\\.8" : "[0-9]+\\.[0-9]";
// Readings every 500 ms: two a second, a little less when a round comes late.
// The packet adapter waits out the bus's response window (about 200 ms a
// reading), so its rounds of three readings take about 600 ms.
const std::string kHalfSecondPace = kPacketAdapter ? "(1\\.[0-9]|2\\.0)" : "(1\\.[5-9]|2\\.0)";

TEST(MorvelHost, WatchPrintsTimestampedValuesAndLogsThemToCsv) {
    Scratch scratch;
    const std::string csvPath = scratch.File("watch.csv");
    const HostRun run = RunHost({"--emulate", "watch", "RPM", "MPH", "ECT", "--duration", "2", "--csv", csvPath});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^Watching RPM MPH ECT on J1850 VPW on COM1, every 500 ms for 2 s$")) << run.out;
    // The duration counts from the first reading.
    EXPECT_TRUE(HasLine(run.out, "^   0\\.000  ")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^ +[0-9]+\\.[0-9]{3}  RPM +" + kRpm + " rpm$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^ +[0-9]+\\.[0-9]{3}  MPH +[0-9]+ mph$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^ +[0-9]+\\.[0-9]{3}  ECT +-?[0-9]+ °F$")) << run.out;
    EXPECT_FALSE(HasLine(run.out, "^ +([3-9]|2\\.(00[1-9]|0[1-9][0-9]|[1-9][0-9]{2}))  "))
        << "a reading after the duration\n"
        << run.out;
    // At the end, each field's readings, their pace and their range.
    EXPECT_TRUE(HasLine(run.out, "^Summary: 2\\.[0-9] s, done, [0-9]+\\.[0-9] readings a second$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^RPM: [3-5] readings, " + kHalfSecondPace + " a second, " + kRpm + "( to " + kRpm +
                                     ")? rpm, (steady|rising|falling)$"))
        << run.out;
    EXPECT_TRUE(
        HasLine(run.out, "^ECT: [3-5] readings, " + kHalfSecondPace + " a second, -?[0-9]+( to -?[0-9]+)? °F, "))
        << run.out;

    const std::string rows = ReadFile(csvPath);
    EXPECT_TRUE(HasLine(rows, "^time,elapsed_s,parameter,value,unit,status,note$")) << rows;
    EXPECT_TRUE(HasLine(rows, "^[0-9-]+T[0-9:.]+,0\\.000,")) << rows;
    EXPECT_TRUE(HasLine(rows, "^[0-9-]+T[0-9:.]+,[0-9]+\\.[0-9]{3},RPM," + kRpm + ",rpm,0,$")) << rows;
    EXPECT_TRUE(HasLine(rows, ",MPH,[0-9]+,mph,0,$")) << rows;
}

TEST(MorvelHost, WatchOnATerminalRedrawsItsTableInPlace) {
    HostOptions options;
    options.onTerminal = true;
    const HostRun run = RunHost({"--emulate", "watch", "RPM", "--duration", "2"}, options);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find("connecting to J1850 VPW on COM1"), std::string::npos) << run.out;
    EXPECT_TRUE(HasLine(run.out, "Parameter +Value +Unit +Readings +Per s +Min +Max +Trend")) << run.out;
    // Cursor up over the row and the clock line, then the rows again.
    EXPECT_NE(run.out.find("\x1b[2A"), std::string::npos) << run.out;
    // Its readings a second, its range so far and a sparkline of its latest readings.
    EXPECT_TRUE(HasLine(run.out, "RPM +" + kRpm + " +rpm +[3-5] +" + kHalfSecondPace + " +" + kRpm + " +" + kRpm +
                                     " +(▁|▂|▃|▄|▅|▆|▇|█){3,5}\r?$"))
        << run.out;
    EXPECT_TRUE(HasLine(run.out, "[0-9.]+ s of 2 s, " + kHalfSecondPace + " readings a second, Ctrl-C stops"))
        << run.out;
    EXPECT_TRUE(HasLine(run.out, "[0-9.]+ s, done, " + kHalfSecondPace + " readings a second")) << run.out;
}

// The readings the car does not send: each field with its own label and
// unit, and a parameter the car does not report left out with a word.
TEST(MorvelHost, WatchShowsEachFieldAndSkipsWhatTheCarDoesNotReport) {
    const HostRun run = RunHost({"--emulate", "watch", "O2S11", "STAT", "O2S13", "--duration", "1"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "  O2S11 +[0-9]\\.[0-9]{3} V$")) << run.out;
    // The canned answers' bytes are all FF: a trim of FF is a sensor not used in the trim.
    EXPECT_TRUE(HasLine(run.out, kSimulation ? "  SFT11 +not used$" : "  SFT11 +-?[0-9]+\\.[0-9]{2} %$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "  warning light on +(True|False)$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "  stored codes +[0-9]+$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "  EGR system complete +(Yes|No|N/A)$")) << run.out;
    if (kSimulation) {
        return;  // the canned answers report every parameter
    }
    // The engine has no third oxygen sensor on bank 1.
    EXPECT_TRUE(HasLine(run.err, "the vehicle does not report O2S13-SFT13; reading the others")) << run.err;
    EXPECT_FALSE(HasLine(run.out, "^ +[0-9.]+  O2S13")) << run.out;
}

TEST(MorvelHost, WatchCountsTheDurationFromTheFirstReadingAfterASlowLogin) {
    const HostRun run = RunHost({"--scenario", "iso", "watch", "RPM", "--duration", "1.5"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.err, "connecting to ISO 9141-2 on COM1$")) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^   0\\.000  RPM ")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^   1\\.[0-4][0-9]{2}  RPM ")) << run.out;
}

// A watch slower than a K-line session lasts (the car's modules leave it after
// 5 s without a message) keeps one session: the host reads PID 0x00's list
// once the line has been idle 3 s, so no reading waits for a new
// initialisation. J1850 has no session to keep.
struct SlowWatch {
    const char* name;
    const char* scenario;
    const char* intervalMs;
    const char* durationS;
    const char* lateReading;  // the second reading, on time (a reading's own time may come a little sooner)
    std::size_t keepAlives;
};

void PrintTo(const SlowWatch& value, std::ostream* out) { *out << value.name; }

class SlowWatches : public ::testing::TestWithParam<SlowWatch> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Networks, SlowWatches, ::testing::Values(
    SlowWatch{"Iso9141Every7s",  "iso", "7000",  "8",  "^ +(6\\.9|7\\.[0-4])[0-9]{2}  RPM ",   1},
    SlowWatch{"Iso14230Every12s", "kwp", "12000", "13", "^ +(11\\.9|12\\.[0-4])[0-9]{2}  RPM ", 3},  // one every 3 s
    SlowWatch{"VpwEvery7s",      "vpw", "7000",  "8",  "^ +(6\\.9|7\\.[0-4])[0-9]{2}  RPM ",   0}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(SlowWatches, KeepOneSession) {
    if (kSimulation) { GTEST_SKIP() << "canned answers have no session to keep"; }
    if (kPacketAdapter && std::string(GetParam().scenario) == "kwp") {
        GTEST_SKIP() << "ISO 14230-4 through the frame adapter to a real K-line only";
    }
    Scratch scratch;
    const std::string tracePath = scratch.File("slow.trace");
    HostOptions options;
    options.timeLimitS = 40;
    const HostRun run = RunHost({"--scenario", GetParam().scenario, "--trace", tracePath, "watch", "RPM", "--interval",
                                 GetParam().intervalMs, "--duration", GetParam().durationS},
                                options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^   0\\.000  RPM ")) << run.out;
    EXPECT_TRUE(HasLine(run.out, GetParam().lateReading)) << run.out;
    const std::string trace = ReadFile(tracePath);
    EXPECT_EQ(CountLines(trace, "initialising again"), 0u) << trace;
    EXPECT_EQ(CountLines(trace, "request RPM=get\\|$"), 2u) << trace;
    // The list is read once to choose the parameters; the rest are keep-alives.
    EXPECT_EQ(CountLines(trace, "request SUP-0101-0120=get$"), 1 + GetParam().keepAlives) << trace;
}

struct Pace {
    const char* name;
    std::vector<std::string> arguments;
    std::size_t fewestReadings;
};

void PrintTo(const Pace& value, std::ostream* out) { *out << value.name; }

class WatchPace : public ::testing::TestWithParam<Pace> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Intervals, WatchPace, ::testing::Values(
    // The duration ends the watch, however long the interval.
    Pace{"LongInterval",     {"--interval", "10000", "--duration", "2"},     1},
    Pace{"HugeInterval",     {"--interval", "100000000", "--duration", "2"}, 1},
    // 0 reads as fast as the car answers.
    Pace{"AsFastAsItAnswers", {"--interval", "0", "--duration", "1"},        5}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(WatchPace, EndsWhenTheDurationIsOver) {
    std::vector<std::string> arguments{"--emulate", "watch", "RPM"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    HostOptions options;
    options.timeLimitS = 8;  // well before the next reading of the long intervals
    const HostRun run = RunHost(arguments, options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_GE(CountLines(run.out, "^ +[0-9.]+  RPM +" + kRpm + " rpm$"), GetParam().fewestReadings) << run.out;
}

struct Interruption {
    const char* name;
    std::vector<std::string> arguments;
    std::string when;  // Ctrl-C once the output shows this
    int presses;
    int apartMs;
    int exitStatus;
    std::string out;  // what stdout shows by the end
    std::string err;
};

void PrintTo(const Interruption& value, std::ostream* out) { *out << value.name; }

class CtrlC : public ::testing::TestWithParam<Interruption> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(People, CtrlC, ::testing::Values(
    // The host waits on its own between readings: Ctrl-C ends the watch at once.
    Interruption{"WatchBetweenReadings", {"--emulate", "watch", "RPM", "--interval", "100000000"}, "  RPM ", 1, 0,
                 0, "^   0\\.000  RPM ", "stopping"},
    // A stream stops at its next reading and the host logs out.
    Interruption{"SendWithAStream", {"--emulate", "send", "LOGIN_VPW=get", "RPM=stream|300"}, "\"RPM=", 1, 0,
                 130, "the host answers Break \\(Ctrl-C\\)\n(.|\n)*> LOGOUT=set\n  callback: status 0 \\(No Errors\\): \"LOGOUT=true\\|\"\n  result: status 0", "stopping"},
    // While the plug-in waits a whole interval, a second Ctrl-C quits at once.
    Interruption{"SendWithASlowStream", {"--emulate", "send", "LOGIN_VPW=get", "RPM=stream|100000000"}, "> RPM=", 2, 500,
                 130, "^> RPM=stream\\|100000000$", "interrupted; the plug-in was busy"},
    // Pressed twice in quick succession while a stream reads: the second quits,
    // whether the plug-in is reading or between the stream and the logout.
    Interruption{"SendPressedTwice", {"--emulate", "send", "LOGIN_VPW=get", "RPM=stream|500"}, "\"RPM=", 2, 50,
                 130, "^> RPM=stream\\|500$", "interrupted; (logged out|the plug-in was busy)"}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(CtrlC, EndsTheCommandWithoutHanging) {
    HostOptions options;
    options.signalWhen = GetParam().when;
    options.signals = GetParam().presses;
    options.betweenSignals = std::chrono::milliseconds(GetParam().apartMs);
    options.timeLimitS = 15;
    const HostRun run = RunHost(GetParam().arguments, options);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.err;
    EXPECT_GE(run.secondsAfterSignal, 0) << run.err;
    EXPECT_LT(run.secondsAfterSignal, 3.0) << run.err;
    EXPECT_TRUE(HasLine(run.out, GetParam().out)) << run.out;
    EXPECT_TRUE(HasLine(run.err, GetParam().err)) << run.err;
}

TEST(MorvelHost, WatchFailsWhenTheVehicleGoesSilentAndKeepsTheUnitsOffTheFailure) {
    Scratch scratch;
    // A PWM pickup that stops answering after three readings; the file names the network.
    const std::string scenario =
        "{\"network\": \"pwm\", \"faults\": [\"silence@" + std::to_string(kMessagesOfLogin + 1 + 3 + 1) + "\"]}";
    const std::string path = scratch.File("silent.json", &scenario);
    const HostRun run = RunHost({"--scenario", path, "watch", "RPM", "--interval", "200", "--duration", "4"});
    EXPECT_TRUE(HasLine(run.out, "^Watching RPM on J1850 PWM on COM1")) << run.out;
    if (kSimulation) {
        EXPECT_EQ(run.exitStatus, 0) << run.err;  // the canned answers never go silent
        return;
    }
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(CountLines(run.out, "  RPM +" + kRpm + " rpm$"), 3u) << run.out;
    const std::string failure = kPacketAdapter ? "No Client Response" : "TIMEOUT";
    EXPECT_TRUE(HasLine(run.out, "  RPM +" + failure + "$")) << run.out;
    EXPECT_TRUE(HasLine(run.err, "the vehicle stopped answering: RPM \\(" + failure + " since [0-9.]+ s\\)"))
        << run.err;
}

TEST(MorvelHost, CsvIsWrittenAsTheReadingsComeAndNeverOverwrittenUnasked) {
    Scratch scratch;
    const std::string kept = "a person's notes\n";
    const std::string existing = scratch.File("existing.csv", &kept);
    const HostRun refused = RunHost({"--emulate", "watch", "RPM", "--duration", "1", "--csv", existing});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_TRUE(HasLine(refused.err, "exists; choose another file or give --force")) << refused.err;
    EXPECT_EQ(ReadFile(existing), kept);

    const HostRun forced = RunHost({"--emulate", "watch", "RPM", "--duration", "1", "--csv", existing, "--force"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_TRUE(HasLine(ReadFile(existing), "^time,elapsed_s,")) << ReadFile(existing);

    // Killed outright after its third reading: every reading before is in the file.
    const std::string cut = scratch.File("cut.csv");
    HostOptions options;
    options.signalWhen = "  RPM ";
    options.signal = SIGKILL;
    const HostRun killed = RunHost({"--emulate", "watch", "RPM", "--interval", "300", "--csv", cut}, options);
    EXPECT_EQ(killed.exitStatus, -1);
    EXPECT_EQ(CountLines(ReadFile(cut), ",RPM,"), CountLines(killed.out, "  RPM ")) << ReadFile(cut) << killed.out;
    EXPECT_GE(CountLines(ReadFile(cut), ",RPM,"), 1u) << ReadFile(cut);
}

TEST(MorvelHost, CodesListsTheCarsTroubleCodesAsATable) {
    // The car's GM modules, one without codes and one that is not fitted: a
    // module that is not there costs three unanswered attempts per read.
    const HostRun run = RunHost({"--scenario", "codes", "codes", "--modules", "ENGINE,TRANS,ABS28,BODY,HVAC,RADIO"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^Code +Module +Kind +Description +Status$")) << run.out;
    if (kSimulation) {
        EXPECT_TRUE(
            HasLine(run.out, "^P0196 +10 engine +stored +Engine Oil Temperature Sensor Range/Performance Problem +-$"))
            << run.out;
        EXPECT_TRUE(
            HasLine(run.out,
                    "^P0143 +ENGINE +MIL, pending, history +O2 Sensor Circuit Low Voltage \\(Bank 1 Sensor 3\\) "
                    "+passed last test, "))
            << run.out;
        EXPECT_TRUE(HasLine(run.out, "^GM modules: 6 of 6 reported codes\\.$")) << run.out;
        return;
    }
    // The module that reports each emission code, by its address and conventional name.
    EXPECT_TRUE(
        HasLine(run.out, "^P0420 +10 engine +stored +Catalyst System Efficiency Below Threshold \\(Bank 1\\) +-$"))
        << run.out;
    EXPECT_TRUE(HasLine(
        run.out, "^P0442 +10 engine +pending +Evaporative Emission Control System Leak Detected \\(small leak\\) +-$"))
        << run.out;
    if (kPacketAdapter) {
        // A GM code reported under several statuses stands once, with its kinds together.
        EXPECT_TRUE(HasLine(
            run.out,
            "^P0143 +ENGINE +MIL, pending, history +O2 Sensor Circuit Low Voltage \\(Bank 1 Sensor 3\\) +failed "
            "last test, .*warning light on$"))
            << run.out;
        EXPECT_FALSE(HasLine(run.out, "^P0143 +ENGINE +pending")) << run.out;
        EXPECT_TRUE(
            HasLine(run.out,
                    "^P0171 +ENGINE +pending, history +System too Lean \\(Bank 1\\) +passed last test, .*warning "
                    "lamp$"))
            << run.out;
        EXPECT_TRUE(HasLine(run.out, "^C0035 +ABS28 +history +- +")) << run.out;
        EXPECT_TRUE(HasLine(run.out, "^GM modules: 4 of 6 reported codes, 1 did not answer\\.$")) << run.out;
    } else {
        EXPECT_TRUE(HasLine(run.out, "^GM modules: not read")) << run.out;
    }
}

struct Mistake {
    const char* name;
    std::vector<std::string> arguments;  // "@FILE" stands for a regular file of the test's own
    std::vector<std::pair<std::string, std::string>> environment;
    int exitStatus;
    const char* message;  // on stderr
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Mistake& value, std::ostream* out) { *out << value.name; }

class MorvelHostMistakes : public ::testing::TestWithParam<Mistake> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(People, MorvelHostMistakes, ::testing::Values(
    // Mistakes in the arguments: status 2, before any emulator starts.
    Mistake{"UnknownCommand",    {"drive"}, {}, 2, "unknown command drive"},
    Mistake{"UnknownOption",     {"--emulate", "watch", "RPM", "--speed", "2"}, {}, 2, "--speed"},
    Mistake{"UnknownParameter",  {"--emulate", "watch", "RPMS"}, {}, 2, "unknown parameter RPMS; the parameters are:\n  SUP-0101-0120"},
    Mistake{"PortOutOfRange",    {"--emulate", "--port=9", "codes"}, {}, 2, "--port: 9 is out of range; the Route Box is on COM1 to COM8"},
    Mistake{"PortFarOutOfRange", {"--port", "99999999999", "caps"}, {}, 2, "99999999999 is out of range"},
    Mistake{"PortInOctal",       {"--port", "010", "caps"}, {}, 2, "out of range"},
    Mistake{"LineRate",          {"--baud", "9600", "caps"}, {}, 2, "use 19200, 38400 or 57600"},
    Mistake{"ModuleNotHex",      {"--emulate", "watch", "RPM", "--module", "1G"}, {}, 2, "a module is its address in hexadecimal, 01 to FF"},
    Mistake{"ModuleZero",        {"--emulate", "info", "--module", "00"}, {}, 2, "a module is its address in hexadecimal"},
    Mistake{"DurationExponent",  {"--emulate", "watch", "RPM", "--duration", "1e9"}, {}, 2, "\"1e9\" is not a duration"},
    Mistake{"IntervalNegative",  {"--emulate", "watch", "RPM", "--interval", "-5"}, {}, 2, "--interval: -5 is out of range; --interval takes milliseconds from 0 \\(as fast as the vehicle answers\\) to 2147483647"},
    Mistake{"IntervalNoNumber",  {"--emulate", "watch", "RPM", "--interval", "5x"}, {}, 2, "--interval: \"5x\" is not a whole number; --interval takes milliseconds from 0"},
    Mistake{"ExcludedInOrder",   {"--device", "/dev/null", "--scenario", "iso", "caps"}, {}, 2, "^morvel-host: --device excludes --scenario\n"},
    Mistake{"FaultWithoutCar",   {"--fault", "silence", "send", "ABOUT=get"}, {}, 2, "--fault switches a fault of the emulated vehicle on; give --emulate or --scenario"},
    Mistake{"FaultOfNoWire",     {"--emulate", "--fault", "silence", "parameters"}, {}, 2, "parameters uses no vehicle"},
    Mistake{"UnknownFault",      {"--emulate", "--fault", "nosuch", "send", "ABOUT=get"}, {}, 2, "--fault: unknown fault \"nosuch\""},
    Mistake{"EmulateWithValue",  {"--emulate=codes", "codes"}, {}, 2, "--emulate takes no value; name the virtual vehicle with --scenario"},
    Mistake{"UnknownScenario",   {"--scenario", "nonesuch", "watch", "RPM"}, {}, 2, "unknown scenario \"nonesuch\"; the scenarios are pwm, vpw"},
    Mistake{"BrokenScenario",    {"--scenario", "@FILE.json", "watch", "RPM"}, {}, 2, "^morvel-host: the scenario file @FILE.json cannot be played: not valid JSON: line 1, column 19: syntax error"},
    Mistake{"NoModules",         {"--emulate", "codes", "--modules", ",,,"}, {}, 2, "--modules \",,,\" has an empty module name"},
    Mistake{"UnknownModule",     {"--emulate", "codes", "--modules", "ENGINE,WIPER"}, {}, 2, "unknown GM module WIPER"},
    Mistake{"DeviceIsAFile",     {"--device", "@FILE", "watch", "RPM"}, {}, 2, "@FILE is a regular file, not a serial device"},
    Mistake{"ReplyWait",         {"--emulate", "--reply-wait", "soon", "watch", "RPM"}, {}, 2, "--reply-wait: soon not in \\{fixed,early\\}"},
    Mistake{"TraceExists",       {"--emulate", "--trace", "@FILE", "watch", "RPM"}, {}, 2, "@FILE exists; choose another file or give --force"},
    Mistake{"TraceIsAFolder",    {"--emulate", "--trace", "/tmp", "--force", "codes"}, {}, 2, "/tmp is not a regular file"},
    Mistake{"TraceWithABar",     {"--emulate", "--trace", "/tmp/a|b", "codes"}, {}, 2, "has a \"\\|\" in its name"},
    Mistake{"TraceOfNoWire",     {"--trace", "/tmp/never.trace", "parameters"}, {}, 2, "--trace records the wire of send, info, watch and codes"},
    Mistake{"SvgExists",         {"--emulate", "watch", "RPM", "--svg", "@FILE"}, {}, 2, "@FILE exists; choose another file or give --force"},
    Mistake{"SvgIsTheCsv",       {"--emulate", "watch", "RPM", "--svg", "/tmp/same", "--csv", "/tmp/same"}, {}, 2, "--csv and --svg name the same file"},
    Mistake{"PlotWithoutLog",    {"plot", "/nonexistent.csv", "--svg", "/tmp/x.svg"}, {}, 2, "/nonexistent.csv"},
    Mistake{"PlotOverItsLog",    {"plot", "@FILE", "--svg", "@FILE", "--force"}, {}, 2, "the chart would replace its own log"},
    Mistake{"TraceWithoutFile",  {"trace", "/nonexistent.trace"}, {}, 2, "/nonexistent.trace"},
    Mistake{"PlotOfNoLog",       {"plot", "@FILE", "--svg", "/tmp/morvel-never.svg"}, {}, 2, "@FILE is not a log of morvel-host watch --csv: its first line is not the header"},
    Mistake{"TraceOfNoTrace",    {"trace", "@FILE"}, {}, 2, "@FILE holds no trace of the wire"},
    Mistake{"TraceOfADevice",    {"trace", "/dev/zero"}, {}, 2, "/dev/zero is not a regular file; a trace is read from a file"},
    Mistake{"PlotOfADevice",     {"plot", "/dev/zero", "--svg", "/tmp/morvel-never.svg"}, {}, 2, "/dev/zero is not a regular file; a log is read from a file"},
    Mistake{"PlotOfAFolder",     {"plot", "/tmp", "--svg", "/tmp/morvel-never.svg"}, {}, 2, "/tmp is not a regular file"},
    Mistake{"EmptyScenario",     {"--scenario", "", "info"}, {}, 2, "--scenario: an empty name"},
    Mistake{"EmptyCsv",          {"--emulate", "watch", "RPM", "--csv", ""}, {}, 2, "--csv: an empty name"},
    Mistake{"EmptySvg",          {"--emulate", "watch", "RPM", "--svg", ""}, {}, 2, "--svg: an empty name"},
    Mistake{"EmptyTrace",        {"--emulate", "--trace", "", "info"}, {}, 2, "--trace: an empty name"},
    Mistake{"EmptyDevice",       {"--device", "", "info"}, {}, 2, "--device: an empty name"},
    Mistake{"ScenarioOverflow",  {"--scenario", "@FILE.overflow.json", "watch", "RPM"}, {}, 2, "cannot be played: not valid JSON: line 1, column 15: the number '1e400' is out of range"},
    // Mistakes the host finds out about on the way: status 1.
    Mistake{"MissingLibrary",    {"--library", "/nonexistent/libmorvel.so", "caps"}, {}, 1, "cannot load the plug-in: /nonexistent/libmorvel.so"},
    Mistake{"MissingPort",       {"watch", "RPM", "--duration", "1"}, {{"MORVEL_COM1", "/nonexistent/route-box"}},
            1, "status 2 \\(Comm Port open I/O\\)(.|\n)*COM1 is /nonexistent/route-box \\(from MORVEL_COM1\\), which does not exist"},
    Mistake{"PortIsAFile",       {"watch", "RPM", "--duration", "1"}, {{"MORVEL_COM1", "@FILE"}},
            1, "COM1 is @FILE \\(from MORVEL_COM1\\), which is a regular file, not a serial device"},
    Mistake{"MissingPortInSend", {"send", "LOGIN_VPW=get", "RPM=get"}, {{"MORVEL_COM1", "/nonexistent/route-box"}},
            1, "request \"RPM=get\" ended with status 8 \\(Comm Port send\\)\n  COM1 is /nonexistent/route-box \\(from MORVEL_COM1\\), which does not exist; give the Route Box's serial device with --device"},
    Mistake{"EmptyPortVariable", {"--port", "8", "watch", "RPM", "--duration", "1"}, {{"MORVEL_COM8", ""}},
            1, "/dev/ttyS7 \\(MORVEL_COM8 is empty\\)"}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

std::string WithFile(std::string text, const std::string& file) {
    for (auto at = text.find("@FILE"); at != std::string::npos; at = text.find("@FILE", at + file.size())) {
        text.replace(at, 5, file);
    }
    return text;
}

TEST_P(MorvelHostMistakes, GetAMessageAndAFailingExit) {
    Scratch scratch;
    const std::string broken = "{\"network\": \"pwm\",,}";
    const std::string file = scratch.File("file", &broken);
    (void)scratch.File("file.json", &broken);
    const std::string overflow = "{\"seed\": 1e400}";
    (void)scratch.File("file.overflow.json", &overflow);
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) { arguments.push_back(WithFile(argument, file)); }
    HostOptions options;
    for (const auto& [name, value] : GetParam().environment) {
        options.environment.emplace_back(name, WithFile(value, file));
    }
    const HostRun run = RunHost(arguments, options);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(WithFile(GetParam().message, file)))) << run.err;
    if (GetParam().exitStatus == 2) {
        EXPECT_EQ(run.err.find("virtual vehicle \""), std::string::npos) << "the emulator started\n" << run.err;
        EXPECT_EQ(run.out, "") << "a mistake in the arguments prints nothing else";
    }
}

struct Answer {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
};

void PrintTo(const Answer& value, std::ostream* out) { *out << value.name; }

class MorvelHostAnswers : public ::testing::TestWithParam<Answer> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(People, MorvelHostAnswers, ::testing::Values(
    Answer{"Version",        {"--version"}, "^morvel-host [0-9]+\\.[0-9]+\\.[0-9]+$"},
    Answer{"Help",           {"--help"}, "^  --scenario TEXT(.|\n)*the emulated vehicle \\(implies --emulate\\)"},
    Answer{"CommandHelp",    {"watch", "--help"}, "^  --duration"},
    Answer{"Caps",           {"caps"}, "^ABOUT=get\nPORT_NUM=,get,set,\n(.|\n)*^CLEARGM_server=GET$"},
    Answer{"Parameters",     {"parameters"}, "^O2S11-SFT11 +O2S11-SFT11 +stream +O2S11 \\(V\\), SFT11 \\(%\\) "},
    // Options in either form, before or after the command.
    Answer{"PortWithEquals", {"--port=3", "send", "PORT_NUM=get", "--emulate"}, "callback: status 0 \\(No Errors\\): \"PORT_NUM=3\\|\""}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(MorvelHostAnswers, PrintWhatWasAskedFor) {
    const HostRun run = RunHost(GetParam().arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, GetParam().out)) << run.out;
}

TEST(MorvelHost, ParametersListsEveryParameterWatchKnows) {
    const HostRun run = RunHost({"parameters"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (const LiveParameter& parameter : kLiveParameters) {
        EXPECT_TRUE(HasLine(run.out, std::string("^") + parameter.word + " ")) << parameter.word;
    }
}

// The host's list of the emulator's scenarios is the emulator's own.
TEST(MorvelHost, EveryNamedScenarioStartsTheEmulator) {
    for (const NamedScenario& scenario : kNamedScenarios) {
        const HostRun run = RunHost({"--scenario", scenario.name, "send", "ABOUT=get"});
        EXPECT_EQ(run.exitStatus, 0) << scenario.name << "\n" << run.err;
        EXPECT_NE(run.err.find(std::string("virtual vehicle \"") + scenario.name + "\""), std::string::npos) << run.err;
    }
}

TEST(MorvelHost, SendShowsEveryCallbackAndTheResult) {
    const HostRun run = RunHost({"--emulate", "send", "LOGIN_VPW=get", "PORT_NUM=set|0"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find("> LOGIN_VPW=get\n  callback: status 0 (No Errors): \"LOGIN_VPW=True|\"\n"
                           "  result: status 0 (No Errors)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("> PORT_NUM=set|0\n  callback: status 10 (Comm Port number): \"\" (the end of the call, "
                           "no further items)\n  result: status 10 (Comm Port number)\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(HasLine(run.err, "request \"PORT_NUM=set\\|0\" ended with status 10")) << run.err;
}

}  // namespace
}  // namespace morvel::host
