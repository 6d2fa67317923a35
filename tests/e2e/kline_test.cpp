// K-line cars as they come, through the real tty driver in real time, in both
// wait modes: the key bytes of the 5-baud initialisation read (xx 8F: a car
// that speaks ISO 14230-4; 94 94: ISO 9141-2 whose modules may answer at
// once), and a stream slower than the session lasts against a car whose
// modules leave it after 5 s without a message.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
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
    if (kSimulation) GTEST_SKIP() << "the simulation answers every login";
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
TEST_P(KLineCars, AStreamEverySevenSecondsKeepsOneSession) {
    if (kSimulation) GTEST_SKIP() << "canned answers have no session to keep";
    ASSERT_NO_FATAL_FAILURE(StartVehicle("iso"));
    ASSERT_NO_FATAL_FAILURE(ReplyWait());
    const std::string trace = File("stream.trace");
    ASSERT_EQ(RequestWithoutCallback("TRACE=set|" + trace).reply, "TRACE=" + trace + "|");
    ASSERT_NO_FATAL_FAILURE(LogIn("LOGIN_91412=get"));

    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kReadings = 3;
    std::vector<Clock::time_point> at;
    const Outcome stream = Request("RPM=stream|7000", [&at](char* reply, MorvelStatus, size_t index) {
        if (reply[0] == '\0') return;
        at.push_back(Clock::now());
        if (index + 1 == kReadings) std::strcpy(reply, "Stop");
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

}  // namespace
}  // namespace morvel::e2e
