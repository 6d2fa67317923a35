// A trace of the wire read back as exchanges: what the reader makes of the
// plug-in's lines, and `morvel-host trace` on traces the plug-in recorded
// against the emulator, with the faults a car and a cable bring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "host_run.h"
#include "link/trace.h"
#include "morvel/morvel.h"
#include "tests/support/emulator_device.h"
#include "tests/support/library_state.h"
#include "trace_reader.h"

namespace morvel::host {
namespace {

constexpr bool kPacketAdapter = MORVEL_E2E_PACKET != 0;
constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;
constexpr unsigned kMessagesOfLogin = kPacketAdapter ? 1 : 3;

struct Read {
    std::vector<TraceRow> rows;
    TraceSummary summary;
};

Read ReadTrace(const std::string& text) {
    Read read;
    TraceReader reader([&read](const TraceRow& row) { read.rows.push_back(row); });
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) { reader.Line(line); }
    reader.End();
    read.summary = reader.summary();
    return read;
}

struct ExchangeCase {
    const char* name;
    std::string lines;  // of one exchange, under "request RPM=get"
    std::string judged;
    std::string value;
};

void PrintTo(const ExchangeCase& value, std::ostream* out) { *out << value.name; }

class TraceExchanges : public ::testing::TestWithParam<ExchangeCase> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, TraceExchanges, ::testing::Values(
    ExchangeCase{"FrameAnswer",
        "     100 tx 16 68 6A F1 01 0C 8B\n     200 rx 08 48 6B 10 41 0C 0C 01 38\n"
        "     200 frame at byte 0: length 8, check byte right, service 41, pid 0C: answer\n"
        "     200 wait 100 ms: answer, 9 bytes\n",
        "answer", "RPM 768.3 rpm"},
    // An answer in two reads: what was cut the first time is whole the second.
    ExchangeCase{"AnswerInPieces",
        "     100 tx 16 68 6A F1 01 05 7E\n     120 rx 07 48 6B\n     120 frame at byte 0 cut: 2 of 7 bytes\n"
        "     125 rx 10 41 05 3C 46\n     125 frame at byte 0: length 7, check byte right, service 41, pid 05: answer\n"
        "     125 wait 25 ms: answer, 8 bytes\n",
        "answer", "ECT 68 °F"},
    // Noise is thrown away: the answer after it is read from byte 0 again.
    ExchangeCase{"NoiseThenAnswer",
        "     100 tx 16 68 6A F1 01 11 7E\n     120 rx BA E2\n     120 no frame at byte 0: length byte BA\n"
        "     150 rx 07 48 6B 10 41 11 80 46\n     150 frame at byte 0: length 7, check byte right, service 41, pid 11: answer\n"
        "     150 wait 50 ms: answer, 8 bytes\n",
        "noise, answer", "TPS 50.2 %"},
    ExchangeCase{"StaleThenAnswer",
        "     100 tx 16 68 6A F1 01 0C 8B\n     200 rx 07 48 6B 10 41 05 3C 46 08 48 6B 10 41 0C 0C 01 38\n"
        "     200 frame at byte 0: length 7, check byte right, service 41, pid 05: stale\n"
        "     200 frame at byte 8: length 8, check byte right, service 41, pid 0C: answer\n"
        "     200 wait 100 ms: answer, 17 bytes\n",
        "stale, answer", "stale: ECT 68 °F; RPM 768.3 rpm"},
    ExchangeCase{"CorruptIsNoAnswer",
        "     100 tx 16 68 6A F1 01 0C 8B\n     200 rx 08 48 6B 10 41 0C 0C 01 39\n"
        "     200 frame at byte 0: length 8, check byte wrong, service 41, pid 0C: corrupt\n"
        "     400 wait 300 ms: no answer, 0 bytes\n",
        "corrupt", ""},
    ExchangeCase{"Refusal",
        "     100 tx 16 68 6A F1 01 0C 8B\n     200 rx 07 48 6B 10 7F 01 12 AA\n"
        "     200 frame at byte 0: length 7, check byte right, service 7F, pid 01: refusal\n"
        "     200 wait 100 ms: answer, 8 bytes\n",
        "refusal", "refused service 01, reason 12"},
    // Two modules' code frames, the second with fewer codes than it has room for.
    ExchangeCase{"CodesOfTwoModules",
        "     100 tx F5 68 6A F1 03 CD\n     200 rx 0B 48 6B 10 43 04 20 04 42 00 00 11 0B 48 6B 18 43 01 71 00 00 00 00 22\n"
        "     200 frame at byte 0: length 11, check byte right, service 43, pid 04: answer\n"
        "     200 frame at byte 12: length 11, check byte right, service 43, pid 01: answer\n"
        "     200 wait 100 ms: answer, 24 bytes\n",
        "answer ×2", "stored codes P0420, P0442; stored codes P0171"},
    // The packet adapter: a reply cut inside a record is no answer, whole records or not.
    ExchangeCase{"PacketCutShort",
        "     100 tx 70 02 05 68 6A F1 01 05 00 00 00 00 00 00 D0\n"
        "     200 rx 01 06 48 6B 10 41 05 3C 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "     200 packet reply: status 01, 20 bytes, cut inside a record\n"
        "     200 record 0: service 41, pid 05: answer\n     500 wait 400 ms: no answer, 0 bytes\n",
        "cut", ""},
    ExchangeCase{"PacketRecords",
        "     100 tx 70 02 05 68 6A F1 01 14 00 00 00 00 00 00 D0\n"
        "     200 rx 01 07 48 6B 10 41 14 5A 80 00 00 00 00 00 00 07 48 6B 18 41 0C 11 3D 00 00 00 00 00 00\n"
        "     200 packet reply: status 01, 29 bytes\n     200 record 0: service 41, pid 14: answer\n"
        "     200 record 1: service 41, pid 0C: stale\n     200 wait 100 ms: answer, 29 bytes\n",
        "answer, stale", "O2S11 0.450 V, SFT11 0.00 %; stale: RPM 1103.3 rpm"},
    // A flood fills the plug-in's buffer: its bytes go on on the next line.
    ExchangeCase{"Flood",
        "     100 tx 16 68 6A F1 01 0C 8B\n     200 rx 08 48 6B 10 41 0C 0C 01 38 55 55\n     200    ... 55 55 55\n"
        "     200 frame at byte 0: length 8, check byte right, service 41, pid 0C: answer\n"
        "     200 no frame at byte 9: length byte 55\n     200 wait 100 ms: answer, 14 bytes\n",
        "answer, noise", "RPM 768.3 rpm"},
    // The K-line's initialisation: its key bytes, and what they say the car speaks.
    ExchangeCase{"KeyBytesOfTheInitialisation",
        "     100 tx 25 00 0A 33 00 00\n     200 rx 03 55 E9 8F\n"
        "     200 initialisation answer: length byte 3, 4 bytes\n     200 wait 100 ms: answer, 4 bytes\n"
        "     200 key bytes E9 8F: ISO 14230-4\n",
        "answer", "initialisation, key bytes E9 8F: ISO 14230-4"},
    // An ISO 14230-4 answer: its format byte counts its service and data.
    ExchangeCase{"Iso14230Answer",
        "     100 tx 06 C2 33 F1 01 0C F3\n     200 rx 08 84 F1 11 41 0C 1F 40 32\n"
        "     200 frame at byte 0: length 8, check byte right, service 41, pid 0C: answer\n"
        "     200 wait 100 ms: answer, 9 bytes\n",
        "answer", "RPM 2000.0 rpm"},
    // What a file says is not trusted: a frame beyond the bytes that came has no value.
    ExchangeCase{"FrameBeyondTheBytes",
        "     100 tx 16 68 6A F1 01 0C 8B\n     200 rx 08 48\n"
        "     200 frame at byte 200: length 8, check byte right, service 41, pid 0C: answer\n"
        "     200 frame at byte 1: length 255, check byte right, service 41, pid 0C: answer\n"
        "     200 wait 100 ms: answer, 2 bytes\n",
        "answer ×2", ""}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(TraceExchanges, ShowWhatCameAndWhatItSays) {
    const Read read = ReadTrace("       0 trace begins: morvel trace format 1\n      90 request RPM=get\n" +
                                GetParam().lines + "     600 status 0 No Errors\n");
    ASSERT_EQ(read.rows.size(), 1u);
    const TraceRow& row = read.rows[0];
    EXPECT_EQ(row.kind, TraceRow::Kind::Exchange);
    EXPECT_EQ(row.request, "RPM=get");
    EXPECT_EQ(row.judged, GetParam().judged);
    EXPECT_EQ(row.value, GetParam().value);
    EXPECT_EQ(row.atMs, 100u);
    EXPECT_EQ(row.status, "ok");
    EXPECT_EQ(read.summary.unknownLines, 0u);
}

TEST(TraceReader, BracketsTheExchangesOfEachRequestAndEndsAtTheCap) {
    const Read read = ReadTrace(
        "       0 trace begins: morvel trace format 1\n"
        "       0 status 0 No Errors\n"  // of the request that started the trace
        "       0 request REPLY_WAIT=set|early\n       0 status 0 No Errors\n"
        "       5 request LOGIN_VPW=get\n       5 open COM1: status 0\n       5 purge\n       5 tx 01 04\n"
        "      10 rx 01 F4\n      10 route box acknowledgement, 2 bytes\n      10 wait 5 ms: answer, 2 bytes\n"
        "      10 purge\n      10 tx 01 02\n      15 rx 01 F3\n      15 route box acknowledgement, 2 bytes\n"
        "      15 wait 5 ms: answer, 2 bytes\n      15 status 16 Route Box invalid response\n"
        "this is not a line of a trace\n"
        "      20 request RPM=get\n      20 purge\n      20 tx 16 68 6A F1 01 0C 8B\n"
        "      20 trace ends: size cap reached\n");
    ASSERT_EQ(read.rows.size(), 5u);
    EXPECT_EQ(read.rows[0].kind, TraceRow::Kind::Request);
    EXPECT_EQ(read.rows[0].request, "REPLY_WAIT=set|early");
    EXPECT_EQ(read.rows[0].status, "ok");
    EXPECT_EQ(read.rows[1].value, "acknowledged");
    EXPECT_EQ(read.rows[1].status, "");  // the request's status goes on its last exchange
    EXPECT_EQ(read.rows[2].value, "wrong acknowledgement");
    EXPECT_EQ(read.rows[2].status, "16 Route Box invalid response");
    EXPECT_EQ(read.rows[3].request, "RPM=get");
    EXPECT_EQ(read.rows[3].judged, "no wait");
    EXPECT_EQ(read.rows[4].kind, TraceRow::Kind::Note);
    EXPECT_NE(read.rows[4].note.find("size cap reached"), std::string::npos);
    EXPECT_EQ(read.summary.requests, 3u);
    EXPECT_EQ(read.summary.failedRequests, 1u);
    EXPECT_EQ(read.summary.exchanges, 3u);
    EXPECT_EQ(read.summary.unknownLines, 1u);
    EXPECT_TRUE(read.summary.capReached);
}

// A file that stops inside an exchange (a session killed, a trace copied while
// it was written) says so on the exchange it stops in.
TEST(TraceReader, AnExchangeTheFileStopsInsideEndsTheTrace) {
    const std::string start =
        "       0 trace begins: morvel trace format 1\n"
        "      20 request RPM=get\n      20 purge\n      20 tx 16 68 6A F1 01 0C 8B\n";
    const Read cut = ReadTrace(start);
    ASSERT_EQ(cut.rows.size(), 1u);
    EXPECT_EQ(cut.rows[0].judged, "trace ends here");
    EXPECT_EQ(cut.rows[0].status, "");
    EXPECT_EQ(cut.summary.requests, 1u);

    const Read answered = ReadTrace(start + "      40 wait 20 ms: no answer, 0 bytes\n      40 status 0 No Errors\n");
    ASSERT_EQ(answered.rows.size(), 1u);
    EXPECT_EQ(answered.rows[0].judged, "no answer");
}

// A trace file holds what the wire said; a Route Box or a car sends anything.
std::string ScenarioWith(const std::string& fault) {
    return "{\"network\": \"vpw\", \"faults\": [\"" + fault + "@" + std::to_string(kMessagesOfLogin + 1) + "\"]}";
}

struct FaultTrace {
    const char* name;
    std::string fault;                // from the first reading on; empty: none
    std::string frameRow, packetRow;  // the reading's row in the table
    std::string frameSummary, packetSummary;
    int frameExit = 0, packetExit = 0;  // the host's exit status: 1 when the reading ended with a failure
};

void PrintTo(const FaultTrace& value, std::ostream* out) { *out << value.name; }

class TracedFaults : public ::testing::TestWithParam<FaultTrace> {};

const std::string kReading = "^ +[0-9]+\\.[0-9]{3} +[0-9]+  RPM=get +16 68 6A F1 01 0C 8B +08 48 6B 10 41 0C ";
const std::string kPacketReading = "^ +[0-9]+\\.[0-9]{3} +[0-9]+  RPM=get +70 02 05 68 6A F1 01 0C … \\+7 +";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Wire, TracedFaults, ::testing::Values(
    FaultTrace{"Healthy", "",
               kReading + ".. .. .. +answer +RPM [0-9]+\\.[0-9] rpm +ok$",
               kPacketReading + "01 07 48 6B 10 41 0C .. .. 00 … \\+61 answer +RPM [0-9]+\\.[0-9] rpm +ok$",
               "exchanges: [0-9]+ answered$", "exchanges: [0-9]+ answered$"},
    // The frame's check byte no longer fits; the packet adapter carries none,
    // so its corrupted answer is an answer with another value.
    FaultTrace{"CorruptAnswer", "corrupt=check",
               kReading + ".. .. .. +corrupt(, cut)? +17 Network invalid response$",
               kPacketReading + "01 07 48 6B 10 41 0C .. .. 00 … \\+61 answer +RPM [0-9]+\\.[0-9] rpm +ok$",
               "exchanges: [0-9]+ answered, .*[1-3] corrupt", "exchanges: [0-9]+ answered$", 1, 0},
    FaultTrace{"Garbage", "garbage",
               "^ +[0-9.]+ +[0-9]+  RPM=get +16 68 6A F1 01 0C 8B +[0-9A-F ]+(… \\+[0-9]+)? +noise(, cut)? +17 Network invalid response$",
               kPacketReading + "[0-9A-F ]+ … \\+[0-9]+ +cut, stale( +ok)?$",
               "exchanges: [0-9]+ answered, .*[1-3] (noise|cut)", "exchanges: [0-9]+ answered, .*[1-3] cut", 1, 1},
    // The answer to the request before comes ahead of this one's.
    FaultTrace{"StaleAnswer", "stale",
               "^ +[0-9.]+ +[0-9]+  RPM=get +16 68 6A F1 01 0C 8B +0A 48 6B 10 41 00 .* stale, answer +stale: SUP-0101-0120: ",
               kPacketReading + "01 09 48 6B 10 41 00 FF FF .*… \\+[0-9]+ +stale, answer +stale: SUP-0101-0120: ",
               "exchanges: [0-9]+ answered$", "exchanges: [0-9]+ answered$"}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(TracedFaults, ShowInTheTableOfExchanges) {
    Scratch scratch;
    const std::string scenario = GetParam().fault.empty() ? "{\"network\": \"vpw\"}" : ScenarioWith(GetParam().fault);
    const std::string scenarioPath = scratch.File("car.json", &scenario);
    const std::string tracePath = scratch.File("car.trace");
    const HostRun session =
        RunHost({"--scenario", scenarioPath, "--trace", tracePath, "send", "LOGIN_VPW=get", "RPM=get", "LOGOUT=set"});
    // Canned answers stand whatever the wire brought: the reading never fails.
    const int exitStatus = kSimulation ? 0 : kPacketAdapter ? GetParam().packetExit : GetParam().frameExit;
    ASSERT_EQ(session.exitStatus, exitStatus) << session.err;
    EXPECT_TRUE(HasLine(session.err, "the trace of the wire is in " + tracePath)) << session.err;

    const HostRun table = RunHost({"trace", tracePath});
    EXPECT_EQ(table.exitStatus, 0) << table.err;
    EXPECT_TRUE(HasLine(table.out, "^  time/s     ms  request +sent +answer +judged +value +status$")) << table.out;
    std::string row = kPacketAdapter ? GetParam().packetRow : GetParam().frameRow;
    const std::string refused = "17 Network invalid response$";
    if (kSimulation && row.size() > refused.size() &&
        row.compare(row.size() - refused.size(), refused.size(), refused) == 0) {
        row.replace(row.size() - refused.size(), refused.size(), "ok$");
    }
    EXPECT_TRUE(HasLine(table.out, row)) << table.out;
    EXPECT_TRUE(HasLine(table.out, kPacketAdapter ? GetParam().packetSummary : GetParam().frameSummary)) << table.out;
    // The host's own settings, then the login, and the trace stopped at the
    // end; the time of the first depends on the machine's load.
    EXPECT_TRUE(HasLine(table.out, "^ +[0-9]+\\.[0-9]{3} +  PORT_NUM=set\\|1\\|PORT_B… +- +- +nothing sent +ok$"))
        << table.out;
    EXPECT_TRUE(HasLine(table.out, "  LOGIN_VPW=get +(01 04|70 02 05 68 6A F1 01 00) ")) << table.out;
    EXPECT_TRUE(HasLine(table.out, "-- trace ends: the trace was stopped --$")) << table.out;
    EXPECT_FALSE(HasLine(table.out, "were passed over|was passed over")) << table.out;
}

TEST(MorvelHostTrace, RecordsEverythingTheHostSentAndKeepsAnEarlierTrace) {
    Scratch scratch;
    const std::string tracePath = scratch.File("watch.trace");
    const HostRun watch =
        RunHost({"--emulate", "--reply-wait", "early", "--trace", tracePath, "watch", "RPM", "--duration", "1"});
    EXPECT_EQ(watch.exitStatus, 0) << watch.err;
    EXPECT_TRUE(HasLine(watch.out, "^Watching RPM on J1850 VPW on COM1, every 500 ms for 1 s, early replies$"))
        << watch.out;
    const std::string trace = ReadFile(tracePath);
    // Early replies are asked for before the login; the trace is the first
    // thing asked and the last. Its first line is stamped a moment after the
    // trace starts: on a busy machine 1 ms or more, not always 0.
    EXPECT_TRUE(HasLine(trace,
                        "^ +[0-9]+ trace begins: morvel trace format 1\n +[0-9]+ status 0 No Errors\n +[0-9]+ request "
                        "PORT_NUM=set\\|1\\|PORT_BAUD=set\\|19200\n +[0-9]+ status 0 No Errors\n +[0-9]+ request "
                        "REPLY_WAIT=set\\|early\n +[0-9]+ status 0 No Errors\n +[0-9]+ request LOGIN_VPW=get\n"))
        << trace;
    const std::string end = trace.substr(std::min(trace.size(), trace.rfind("request LOGOUT=set")));
    EXPECT_TRUE(HasLine(end,
                        " +[0-9]+ status 0 No Errors\n +[0-9]+ request TRACE=get\n +[0-9]+ status 0 No "
                        "Errors\n +[0-9]+ request TRACE=set\\|\n +[0-9]+ trace ends\n$"))
        << trace;

    // The trace is never added to a file that exists, unless asked.
    const HostRun again = RunHost({"--emulate", "--trace", tracePath, "send", "LOGIN_VPW=get", "DTC03=get"});
    EXPECT_EQ(again.exitStatus, 2);
    EXPECT_EQ(ReadFile(tracePath), trace);
    const HostRun forced =
        RunHost({"--emulate", "--trace", tracePath, "--force", "send", "LOGIN_VPW=get", "DTC03=get"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(CountLines(ReadFile(tracePath), "trace begins"), 1u);
    EXPECT_TRUE(HasLine(ReadFile(tracePath), "request DTC03=get$"));
}

// The constant start of every line the plug-in's sources write with
// TraceNote("..."), up to its first conversion.
std::vector<std::string> NotesInTheSources() {
    std::vector<std::string> notes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(MORVEL_SOURCE_DIR) + "/src")) {
        const std::string text = ReadFile(entry.path().string());
        constexpr std::string_view kCall = "TraceNote(\"";
        for (std::size_t at = text.find(kCall); at != std::string::npos; at = text.find(kCall, at + 1)) {
            const std::size_t start = at + kCall.size();
            const std::string format = text.substr(start, text.find('"', start) - start);
            notes.push_back(format.substr(0, format.find('%')));
        }
    }
    return notes;
}

// Every line the plug-in writes is in the reader's table; every form in it is
// documented, and the reader takes each as a line of a trace; the notes on
// the waits reach the table of exchanges.
TEST(TraceReader, EveryLineThePluginWritesIsDocumentedAndRead) {
    const std::vector<std::string> notes = NotesInTheSources();
    ASSERT_GT(notes.size(), 15u) << "the sources were not found under " << MORVEL_SOURCE_DIR;
    for (const std::string& note : notes) {
        const bool known = std::any_of(std::begin(kTraceLineForms), std::end(kTraceLineForms),
                                       [&](const TraceLineForm& form) { return note.starts_with(form.start); });
        EXPECT_TRUE(known) << "the plug-in writes \"" << note << "...\", which the trace reader does not know";
    }
    const std::string doc = ReadFile(std::string(MORVEL_SOURCE_DIR) + "/docs/trace.md");
    for (const TraceLineForm& form : kTraceLineForms) {
        EXPECT_NE(doc.find("| " + std::string(form.documented) + " |"), std::string::npos)
            << form.documented << " is not in docs/trace.md's table";
        EXPECT_TRUE(std::string_view(form.example).starts_with(form.start)) << form.example;
        // Within an exchange, as the plug-in writes them.
        const Read read = ReadTrace(
            "       0 trace begins: morvel trace format 1\n       1 request RPM=get\n       1 tx 16 68 6A F1 01 0C 8B\n"
            "       2 " +
            std::string(form.example) + "\n      50 wait 50 ms: no answer, 0 bytes\n      51 status 17 x\n");
        EXPECT_EQ(read.summary.unknownLines, 0u) << form.example;
        if (form.shown) {
            const bool shown = std::any_of(read.rows.begin(), read.rows.end(), [&](const TraceRow& row) {
                return std::find(row.notes.begin(), row.notes.end(), form.example) != row.notes.end();
            });
            EXPECT_TRUE(shown) << form.example << " is not shown under its exchange";
        }
    }
    // A note between requests is a row of its own.
    const Read between =
        ReadTrace("       0 trace begins: morvel trace format 1\n       5 initialisation again: answered\n");
    ASSERT_EQ(between.rows.size(), 1u);
    EXPECT_EQ(between.rows[0].note, "initialisation again: answered");
}

// A trace the environment asks for holds the request that started it.
TEST(MorvelHostTrace, TheEnvironmentsTraceHoldsItsFirstRequest) {
    Scratch scratch;
    const std::string path = scratch.File("env.trace");
    HostOptions options;
    options.environment.emplace_back("MORVEL_TRACE", path);
    const HostRun session = RunHost({"--emulate", "send", "LOGIN_VPW=get", "DTC03=get", "LOGOUT=set"}, options);
    EXPECT_EQ(session.exitStatus, 0) << session.err;
    const std::string trace = ReadFile(path);
    EXPECT_TRUE(HasLine(trace, "^ +[0-9]+ trace begins: morvel trace format 1\n +[0-9]+ request LOGIN_VPW=get\n"))
        << trace;
    const HostRun table = RunHost({"trace", path});
    EXPECT_EQ(table.exitStatus, 0) << table.err;
    EXPECT_TRUE(HasLine(table.out, "  LOGIN_VPW=get +(01 04|70 02 05 68 6A F1 01 00) ")) << table.out;
    EXPECT_EQ(table.out.find("(before the trace)"), std::string::npos) << table.out;
}

// A trace too long to read to its end stops at Ctrl-C and at SIGTERM alike,
// in the words of a file reader, with what was read so far.
TEST(MorvelHostTrace, StopsReadingAtEitherSignal) {
    Scratch scratch;
    const std::string recorded = scratch.File("short.trace");
    const HostRun session = RunHost({"--emulate", "--trace", recorded, "send", "LOGIN_VPW=get", "RPM=get", "ECT=get"});
    ASSERT_EQ(session.exitStatus, 0) << session.err;
    // Enough rows to fill the output's buffer, then gigabytes of nothing
    // (a sparse file, no disk).
    std::string rows;
    while (rows.size() < 64 * 1024) { rows += ReadFile(recorded); }
    const std::string path = scratch.File("long.trace", &rows);
    ASSERT_EQ(truncate(path.c_str(), 64LL << 30), 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        HostOptions options;
        options.signalWhen = "RPM=get";
        options.signal = signal;
        const HostRun table = RunHost({"trace", path}, options);
        EXPECT_EQ(table.exitStatus, 130) << table.err;
        EXPECT_TRUE(HasLine(table.err, "^morvel-host: stopping: the file is read no further")) << table.err;
        EXPECT_EQ(CountLines(table.err, "stopping"), 1u) << table.err;
        EXPECT_FALSE(HasLine(table.err, "plug-in")) << table.err;
        EXPECT_TRUE(HasLine(table.out, "^[0-9]+ requests")) << "no summary of what was read";
        EXPECT_LT(table.secondsAfterSignal, 5) << "it read on after the signal";
    }
}

// A trace that reached its cap, recorded by the plug-in against the
// emulator's car on a virtual clock with a cap small enough to reach.
TEST(MorvelHostTrace, ShowsWhereATraceReachedItsCap) {
    testing::ResetLibrary(kPacketAdapter ? link::AdapterVariant::PacketProtocol : link::AdapterVariant::FrameProtocol);
    (void)testing::AttachEmulator("vpw");
    link::SetTraceCap(6000);
    char reply[MORVEL_REPLY_CAPACITY];
    ASSERT_EQ(OMGetData("TRACE=set|capped.trace", reply, nullptr), MORVEL_STATUS_OK);
    ASSERT_EQ(OMGetData("LOGIN_VPW=get", reply, nullptr), MORVEL_STATUS_OK);
    for (int i = 0; i < 40; ++i) { ASSERT_EQ(OMGetData("RPM=get|ECT=get", reply, nullptr), MORVEL_STATUS_OK); }
    ASSERT_EQ(OMGetData("TRACE=get", reply, nullptr), MORVEL_STATUS_OK);
    ASSERT_STREQ(reply, "TRACE=full|");
    const std::string recorded = testing::Fake().FileText("capped.trace");
    testing::ResetLibrary();

    Scratch scratch;
    const std::string path = scratch.File("capped.trace", &recorded);
    const HostRun table = RunHost({"trace", path});
    EXPECT_EQ(table.exitStatus, 0) << table.err;
    EXPECT_TRUE(HasLine(table.out, "  RPM=get\\|ECT=get .* answer +RPM [0-9]+\\.[0-9] rpm")) << table.out;
    EXPECT_TRUE(HasLine(table.out, "  RPM=get\\|ECT=get .* answer +ECT -?[0-9]+ °F")) << table.out;
    EXPECT_TRUE(HasLine(table.out, "-- trace ends: size cap reached; the plug-in recorded nothing after this --\n\n"))
        << table.out;
    EXPECT_TRUE(HasLine(table.out, "^The trace reached its size cap: the plug-in recorded nothing after it\\.$"))
        << table.out;
    EXPECT_FALSE(HasLine(table.out, "were passed over|was passed over")) << table.out;
}

}  // namespace
}  // namespace morvel::host
