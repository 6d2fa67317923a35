// A session traced against the emulator and served back by `morvel-emulator
// --replay`: the host gets the same replies from the replay as from the
// vehicle, faults and all, and a trace that ended at its size cap replays what
// it holds and then stays silent.
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

constexpr auto kReadyTimeout = std::chrono::milliseconds(5000);

// Everything the host saw of one request, as one string to compare.
std::string seen(const std::string& line, const Outcome& outcome) {
    std::string text = line + " -> " + std::to_string(outcome.status) + " \"" + outcome.reply + "\"";
    for (const CallbackCall& call : outcome.calls) {
        text += " / " + std::to_string(call.status) + " \"" + call.reply + "\"";
    }
    return text;
}

std::string ReadTrace(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Replay : public EndToEnd {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "morvel-replay-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        trace_ = directory_ + "/session.trace";
    }
    void TearDown() override {
        EndToEnd::TearDown();
        std::remove(trace_.c_str());
        rmdir(directory_.c_str());
    }

    // The requests run against the vehicle with the trace on; what the host saw of each.
    std::vector<std::string> record(const std::string& scenario, const std::vector<std::string>& switches,
                                    const std::vector<std::string>& lines) {
        StartVehicle(scenario, switches);
        EXPECT_EQ(RequestWithoutCallback("TRACE=set|" + trace_).status, MORVEL_STATUS_OK);
        std::vector<std::string> replies = run(lines);
        EXPECT_EQ(RequestWithoutCallback("TRACE=set|").status, MORVEL_STATUS_OK);
        return replies;
    }

    // The same requests against `morvel-emulator --replay` serving `file`.
    std::vector<std::string> replay(const std::string& file, const std::vector<std::string>& lines) {
        (void)RequestWithoutCallback("LOGOUT=set");
        emulator().Stop();
        std::string error;
        if (!emulator().Start(MORVEL_E2E_EMULATOR, {"--replay", file}, kReadyTimeout, error)) {
            ADD_FAILURE() << error;
            return {};
        }
        const std::string variable = "MORVEL_COM" + std::to_string(port());
        EXPECT_EQ(setenv(variable.c_str(), emulator().device().c_str(), 1), 0);
        const std::string selected = "PORT_NUM=set|" + std::to_string(port());
        EXPECT_EQ(RequestWithoutCallback(selected).status, MORVEL_STATUS_OK);
        return run(lines);
    }

    std::vector<std::string> run(const std::vector<std::string>& lines) {
        std::vector<std::string> replies;
        for (const std::string& line : lines) { replies.push_back(seen(line, Request(line, StopEveryReading))); }
        return replies;
    }

    std::string directory_;
    std::string trace_;
};

TEST_F(Replay, GivesTheHostTheRepliesOfTheRecordedSession) {
    // Login, readings, codes, a clear, codes again, a stream, logout; from the second reading on
    // a stale frame comes ahead of each answer, and soon after the answers' check bytes go wrong.
    const std::vector<std::string> session{
        "LOGIN_VPW=get", "MPH=get|RPM=get|ECT=get", "RPM=get",   "ECT=get", "DTC03=get", "CLEAR04=get",
        "DTC03=get",     "RPM=stream|100",          "LOGOUT=set"};
    const std::vector<std::string> switches{"--fault", "stale@" + std::to_string(kMessagesOfLogin + 2), "--fault",
                                            "corrupt=check@" + std::to_string(kMessagesOfLogin + 4)};
    const std::vector<std::string> recorded = record("codes", switches, session);
    const std::string trace = ReadTrace(trace_);
    if (!kSimulation) {
        EXPECT_NE(trace.find(": stale"), std::string::npos) << trace;
        if (!kPacketAdapter) { EXPECT_NE(trace.find("check byte wrong"), std::string::npos) << trace; }
    }
    EXPECT_EQ(replay(trace_, session), recorded) << trace;
}

TEST_F(Replay, ShowsACorruptedAnswerAsCorruptedAndFailsTheSameWay) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers never read the line"; }
    if (kPacketAdapter) { GTEST_SKIP() << "a packet's records carry no check byte to find wrong"; }
    const std::vector<std::string> session{"LOGIN_VPW=get", "RPM=get"};
    const std::vector<std::string> recorded =
        record("vpw", {"--fault", "corrupt=check@" + std::to_string(kMessagesOfLogin + 1)}, session);
    const std::string trace = ReadTrace(trace_);
    EXPECT_NE(trace.find("check byte wrong"), std::string::npos) << trace;
    EXPECT_NE(trace.find(": corrupt"), std::string::npos) << trace;
    // Bytes came, and none of them answered: the reading is refused, its key alone.
    EXPECT_NE(recorded.back().find("17 \"RPM=\""), std::string::npos) << recorded.back();
    EXPECT_EQ(replay(trace_, session), recorded) << trace;
}

TEST_F(Replay, ATraceEndedAtItsCapReplaysWhatItHoldsThenIsSilent) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers never read the line"; }
    const std::vector<std::string> recorded = record("vpw", {}, {"LOGIN_VPW=get", "RPM=get", "ECT=get"});
    // The trace as the cap would have left it: nothing after the reading of RPM.
    const std::string trace = ReadTrace(trace_);
    const std::size_t ect = trace.find("request ECT=get");
    ASSERT_NE(ect, std::string::npos) << trace;
    const std::string capped = directory_ + "/capped.trace";
    std::ofstream(capped) << trace.substr(0, trace.rfind('\n', ect) + 1) << "    9999 trace ends: size cap reached\n";

    const std::vector<std::string> replayed = replay(capped, {"LOGIN_VPW=get", "RPM=get", "ECT=get"});
    std::remove(capped.c_str());
    ASSERT_EQ(replayed.size(), 3u);
    EXPECT_EQ(replayed[0], recorded[0]);
    EXPECT_EQ(replayed[1], recorded[1]);
    const std::string silent = ByConfiguration<std::string>("ECT=TIMEOUT|", "ECT=No Client Response|", "");
    EXPECT_NE(replayed[2].find("\"" + silent + "\""), std::string::npos) << replayed[2];
}

}  // namespace
}  // namespace morvel::e2e
