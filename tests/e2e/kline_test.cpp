// K-line cars as they come, through the real tty driver in real time, in both
// wait modes: the key bytes of the 5-baud initialisation read (xx 8F: a car
// that speaks ISO 14230-4; 94 94: ISO 9141-2 whose modules may answer at
// once), and a stream slower than the session lasts against a car whose
// modules leave it after 5 s without a message; a car that speaks ISO
// 14230-4, alone and of two modules, found by LOGIN_AUTO.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

class KLineCars : public EndToEnd, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { wait_ = GetParam(); }
    void ReplyWait() {
        ASSERT_EQ(RequestWithoutCallback("REPLY_WAIT=set|" + wait_).reply, "REPLY_WAIT=" + wait_ + "|");
    }
    std::string File(const std::string& name) {
        return ::testing::TempDir() + "kline-" + std::to_string(getpid()) + "-" + wait_ + "-" + name;
    }
    void StreamKeepsOneSession(const std::string& scenario, const std::string& login);
    std::string wait_;
};

INSTANTIATE_TEST_SUITE_P(Waits, KLineCars, ::testing::Values("fixed", "early"),
                         [](const auto& test) { return test.param; });

std::string Contents(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Key bytes E9 8F: the car speaks ISO 14230-4 and answers no ISO 9141-2
// message, so an ISO 9141-2 login reports no vehicle rather than True
// followed by TIMEOUT on every reading.
TEST_P(KLineCars, AnIso9141LoginOnACarThatSpeaksIso14230FindsNoVehicle) {
    if (kSimulation) { GTEST_SKIP() << "the simulation answers every login"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("kwp"));
    ASSERT_NO_FATAL_FAILURE(ReplyWait());
    const Outcome login = RequestWithoutCallback("LOGIN_91412=get|ABOUT=get");
    if (kPacketAdapter) {
        // The Route Box sends ISO 9141-2 messages itself, which this car never answers.
        EXPECT_EQ(login.status, MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE);
        EXPECT_EQ(login.reply, "LOGIN_91412=False|");
    } else {
        EXPECT_EQ(login.status, MORVEL_STATUS_OK);
        EXPECT_EQ(login.reply.rfind("LOGIN_91412=False|ABOUT=", 0), 0u) << "the request goes on: " << login.reply;
    }
}

// A car of two modules that speaks ISO 14230-4: everything ISO 9141-2 offers,
// through the frame adapter; the packet adapter's Route Box offers no ISO
// 14230-4, and says so at once.
TEST_P(KLineCars, ASessionOnACarOfTwoModulesThatSpeakIso14230) {
    const std::string path = File("kwp.json");
    std::ofstream(path) << R"({"network": "iso", "key_bytes": ["0xE9", "0x8F"], "ecus": [
        {"address": 16, "stored": ["P0300", "P0171"], "pending": ["P0420"], "vin": "SMVDA14K35A608217",
         "calids": ["KWP7730A15"]},
        {"address": 24, "pids": "transmission", "stored": ["P0741"], "calids": ["TRN0062107C"]}]})";
    ASSERT_NO_FATAL_FAILURE(StartVehicle(path));
    ASSERT_NO_FATAL_FAILURE(ReplyWait());
    if (kPacketAdapter) {
        const Outcome login = Request("LOGIN_14230=get|ABOUT=get");
        EXPECT_EQ(login.status, MORVEL_STATUS_NETWORK_NOT_OFFERED);
        EXPECT_EQ(login.reply, "LOGIN_14230=False|");
        return;
    }
    ASSERT_NO_FATAL_FAILURE(LogIn("LOGIN_14230=get"));
    for (const char* line : {"RPM=get", "MPH=get", "ECT=get", "RPM=get"}) {
        const Outcome reading = RequestWithoutCallback(line);
        EXPECT_EQ(reading.status, MORVEL_STATUS_OK) << line;
        EXPECT_EQ(reading.reply.find("TIMEOUT"), std::string::npos) << line << ": " << reading.reply;
    }
    if (kSimulation) {
        return;  // canned answers from here on
    }
    // clang-format off
    const std::pair<const char*, const char*> steps[] = {
        {"VIN=get",     "VIN=SMVDA14K35A608217|"},
        {"CALID=get",   "CALID=KWP7730A15,TRN0062107C|"},
        {"DTC03=get",   "DTC03=,P0300,P0171,P0741,|"},
        {"DTC07=get",   "DTC07=,P0420,|"},
        {"FF-DTC=get",  "FF-DTC=P0300|"},
        {"MODULES=get", "MODULES=,10,18,|"},
        {"CLEAR04=get", "CLEAR04=True|"},
        {"DTC03=get",   "DTC03=,|"},
    };
    // clang-format on
    for (const auto& [line, reply] : steps) {
        const Outcome outcome = RequestWithoutCallback(line);
        EXPECT_EQ(outcome.status, MORVEL_STATUS_OK) << line;
        EXPECT_EQ(outcome.reply, reply) << line;
    }
}

// LOGIN_AUTO tries ISO 14230-4 where the ISO 9141-2 initialisation answered
// xx 8F, in the session that initialisation opened.
TEST_P(KLineCars, TheAutomaticLoginFindsACarThatSpeaksIso14230) {
    if (kPacketAdapter || kSimulation) { GTEST_SKIP() << "through the frame adapter to a real K-line only"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("kwp"));
    ASSERT_NO_FATAL_FAILURE(ReplyWait());
    const auto start = std::chrono::steady_clock::now();
    const Outcome login = Request("LOGIN_AUTO=get");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(login.status, MORVEL_STATUS_OK);
    EXPECT_EQ(login.reply, "LOGIN_AUTO=14230|");
    EXPECT_LT(took.count(), 9000) << "one 5-baud initialisation, not two";
    const Outcome reading = RequestWithoutCallback("RPM=get");
    EXPECT_TRUE(IsReading(reading.reply, "RPM")) << reading.reply;
}

// Key bytes 94 94 stay ISO 9141-2, with modules that answer as soon as P2 min 0 lets them.
TEST_P(KLineCars, KeyBytes9494AreIso9141WithModulesThatAnswerAtOnce) {
    const std::string path = File("9494.json");
    std::ofstream(path) << R"({"network": "iso", "key_bytes": ["0x94", "0x94"], "timing": {"iso_ms": [0, 4]},
                               "ecus": [{"address": 16, "stored": ["P0300"]}]})";
    ASSERT_NO_FATAL_FAILURE(StartVehicle(path));
    ASSERT_NO_FATAL_FAILURE(ReplyWait());
    ASSERT_NO_FATAL_FAILURE(LogIn("LOGIN_91412=get"));
    for (int i = 0; i < 3; ++i) {
        const Outcome reading = RequestWithoutCallback("RPM=get");
        EXPECT_EQ(reading.status, MORVEL_STATUS_OK);
        EXPECT_TRUE(IsReading(reading.reply, "RPM")) << reading.reply;
    }
    if (!kSimulation) {
        // The packet adapter lists each record's codes, zeros included.
        EXPECT_EQ(RequestWithoutCallback("DTC03=get").reply,
                  kPacketAdapter ? "DTC03=,P0300,00000,00000,|" : "DTC03=,P0300,|");
    }
}

// A stream every 7 s against a car whose modules leave the session after 5 s:
// one session carries it (no second initialisation), each reading on time.
void KLineCars::StreamKeepsOneSession(const std::string& scenario, const std::string& login) {
    ASSERT_NO_FATAL_FAILURE(StartVehicle(scenario));
    ASSERT_NO_FATAL_FAILURE(ReplyWait());
    const std::string trace = File(scenario + "-stream.trace");
    ASSERT_EQ(RequestWithoutCallback("TRACE=set|" + trace).reply, "TRACE=" + trace + "|");
    ASSERT_NO_FATAL_FAILURE(LogIn(login));

    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kReadings = 3;
    std::vector<Clock::time_point> at;
    const Outcome stream = Request("RPM=stream|7000", [&at](char* reply, MorvelStatus, std::size_t index) {
        if (reply[0] == '\0') { return; }
        at.push_back(Clock::now());
        if (index + 1 == kReadings) { std::strcpy(reply, "Stop"); }
    });
    EXPECT_EQ(stream.status, MORVEL_STATUS_OK);
    ASSERT_EQ(stream.calls.size(), kReadings + 1);
    for (std::size_t i = 0; i < kReadings; ++i) {
        EXPECT_EQ(stream.calls[i].status, MORVEL_STATUS_OK);
        EXPECT_TRUE(IsReading(stream.calls[i].reply, "RPM")) << stream.calls[i].reply;
    }
    for (std::size_t i = 1; i < at.size(); ++i) {
        const auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
        EXPECT_GE(apart, 6950) << "reading " << i;
        EXPECT_LE(apart, 7600) << "reading " << i << " waited for a new initialisation";
    }
    ASSERT_EQ(RequestWithoutCallback("TRACE=set|").reply, "TRACE=off|");
    const std::string text = Contents(trace);
    EXPECT_EQ(text.find("initialising again"), std::string::npos) << text;
    EXPECT_NE(text.find("keep-alive"), std::string::npos) << text;
}

TEST_P(KLineCars, AStreamEverySevenSecondsKeepsOneIso9141Session) {
    if (kSimulation) { GTEST_SKIP() << "canned answers have no session to keep"; }
    StreamKeepsOneSession("iso", "LOGIN_91412=get");
}

TEST_P(KLineCars, AStreamEverySevenSecondsKeepsOneIso14230Session) {
    if (kSimulation || kPacketAdapter) {
        GTEST_SKIP() << "ISO 14230-4 through the frame adapter to a real K-line only";
    }
    StreamKeepsOneSession("kwp", "LOGIN_14230=get");
}

}  // namespace
}  // namespace morvel::e2e
