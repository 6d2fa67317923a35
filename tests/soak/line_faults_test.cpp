// A misbehaving line, for real: the emulator's fault switches on a
// pseudo-terminal, the plug-in as a host loads it. The device vanishing in the
// middle of a stream, a flood, garbage and answers that come too late.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/soak/soak_harness.h"

namespace morvel::soak {
namespace {

class LineFaults : public ::testing::Test {
protected:
    // A VPW car behind the emulator, the fault switched on from the message
    // after the login, and a logged-in plug-in.
    void StartLoggedIn(const char* scenario, const std::string& fault, const std::vector<std::string>& more = {}) {
        std::vector<std::string> switches{"--scenario", scenario, "--fault", fault};
        switches.insert(switches.end(), more.begin(), more.end());
        std::string error;
        ASSERT_TRUE(emulator_.Start(switches, error)) << error;
        Plugin::Get().UsePort(emulator_.Link());
        LogIn();
    }
    void LogIn() {
        Outcome login;
        Plugin::Get().Request("LOGIN_VPW=get", login);
        ASSERT_EQ(login.status, MORVEL_STATUS_OK);
        ASSERT_STREQ(login.reply, "LOGIN_VPW=True|");
    }
    static std::string AfterLogin(const char* fault) {
        return std::string(fault) + "@" + std::to_string(kMessagesOfLogin + 1);
    }
    void TearDown() override {
        Outcome out;
        Plugin::Get().Request("LOGOUT=set", out);
        emulator_.Stop();
    }
    Emulator emulator_;
};

TEST_F(LineFaults, TheDeviceVanishesMidStreamAndALoginFindsTheNewOne) {
    // Two readings come, the device goes with the request for the third.
    ASSERT_NO_FATAL_FAILURE(
        StartLoggedIn("vpw", "disconnect@" + std::to_string(kMessagesOfLogin + 3), {"--reconnect-ms", "300"}));
    Outcome stream;
    Plugin::Get().Stream("RPM=stream|100", "RPM", 0, stream);
    // The failed reading reaches the host with its status and ends the call.
    // With canned answers the third reading stands, and the fourth meets the
    // port that the lost device closed.
    EXPECT_EQ(stream.status,
              ByConfiguration(MORVEL_STATUS_PORT_RECV, MORVEL_STATUS_PORT_RECV, MORVEL_STATUS_PORT_SEND));
    EXPECT_EQ(stream.lastCallStatus, stream.status);
    EXPECT_EQ(stream.readings, ByConfiguration(3, 3, 4));
    EXPECT_EQ(stream.calls, stream.readings);

    // The emulator brings a new device up behind the same link.
    std::string error;
    ASSERT_TRUE(emulator_.WaitReady(5000, error)) << error;
    ASSERT_NO_FATAL_FAILURE(LogIn());
    Outcome reading;
    Plugin::Get().Request("RPM=get", reading);
    EXPECT_EQ(reading.status, MORVEL_STATUS_OK);
    EXPECT_TRUE(IsReading(reading.reply, "RPM")) << reading.reply;
}

TEST_F(LineFaults, AFloodIsReadUpToTheBufferAndTheRestIsDropped) {
    // Every answer is followed by filler up to 600 bytes, more than the receive buffer holds.
    // At 19200 bit/s the 600 bytes take 312 ms on the line: the rest of each flood
    // has landed in the PC's queue by the time of the next request.
    constexpr auto kFloodOnTheLine = std::chrono::milliseconds(400);
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn("codes", AfterLogin("flood")));
    for (int i = 0; i < 2; ++i) {
        Outcome reading;
        Plugin::Get().Request("RPM=get", reading);
        EXPECT_EQ(reading.status, MORVEL_STATUS_OK);
        EXPECT_TRUE(IsReading(reading.reply, "RPM")) << reading.reply;
        std::this_thread::sleep_for(kFloodOnTheLine);
        // What was left of the flood is purged before the next request.
        Outcome codes;
        Plugin::Get().Request("DTC03=get", codes);
        EXPECT_EQ(codes.status, MORVEL_STATUS_OK);
        EXPECT_STREQ(codes.reply,
                     ByConfiguration("DTC03=,P0143,P0300,P0171,P0420,|", "DTC03=,P0143,P0300,P0171,P0420,00000,00000,|",
                                     "DTC03=,P0143,P0196,P0234,P0420,|"));
        std::this_thread::sleep_for(kFloodOnTheLine);
    }
}

TEST_F(LineFaults, GarbageIsNeverTakenForAnAnswer) {
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn("codes", AfterLogin("garbage")));
    Outcome reading;
    Plugin::Get().Request("RPM=get", reading);
    Outcome codes;
    Plugin::Get().Request("DTC03=get", codes);
    if (kSimulation) {
        EXPECT_EQ(reading.status, MORVEL_STATUS_OK);
        EXPECT_STREQ(reading.reply, "RPM=16383.8|");
        EXPECT_STREQ(codes.reply, "DTC03=,P0143,P0196,P0234,|");
    } else if (kPacketAdapter) {
        // Bytes that are no whole reply answer nothing: asked again, and when
        // the last attempt brought only such bytes, 17.
        EXPECT_EQ(reading.status, MORVEL_STATUS_NETWORK_INVALID);
        EXPECT_STREQ(reading.reply, "RPM=");
        EXPECT_EQ(codes.status, MORVEL_STATUS_NETWORK_INVALID);
        EXPECT_STREQ(codes.reply, "DTC03=");
    } else {
        // Bytes that are no whole, checked frame answer nothing: asked again,
        // and when the last attempt brought only such bytes, 17.
        EXPECT_EQ(reading.status, MORVEL_STATUS_NETWORK_INVALID);
        EXPECT_STREQ(reading.reply, "RPM=");
        EXPECT_EQ(codes.status, MORVEL_STATUS_NETWORK_INVALID);
        EXPECT_STREQ(codes.reply, "DTC03=,");
    }

    // A login under garbage fails without ending up anywhere undocumented.
    Outcome login;
    Plugin::Get().Request("LOGIN_VPW=get", login);
    if (kSimulation) {
        EXPECT_EQ(login.status, MORVEL_STATUS_OK);
    } else {
        EXPECT_STREQ(login.reply, "LOGIN_VPW=False|");
        const MorvelStatus s = login.status;
        EXPECT_TRUE(kPacketAdapter
                        ? (s == 0 || s == MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE || s == MORVEL_STATUS_ROUTE_BOX_INVALID)
                        : s == MORVEL_STATUS_ROUTE_BOX_INVALID)
            << s;
    }
}

TEST_F(LineFaults, AnAnswerThatComesTooLateIsNotTakenForTheNextOne) {
    // Every answer comes 2 s late, well after the last poll of each attempt.
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn("codes", "slow=2000@" + std::to_string(kMessagesOfLogin + 1)));
    Outcome reading;
    Plugin::Get().Request("RPM=get", reading);
    EXPECT_EQ(reading.status, MORVEL_STATUS_OK);
    EXPECT_STREQ(reading.reply, ByConfiguration("RPM=TIMEOUT|", "RPM=No Client Response|", "RPM=16383.8|"));

    // The late answers to the engine-speed request are queued by now; the
    // purge before the next request throws them away, and that request's own
    // answer is late too.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Outcome codes;
    Plugin::Get().Request("DTC03=get", codes);
    EXPECT_EQ(codes.status, MORVEL_STATUS_OK);
    EXPECT_STREQ(codes.reply,
                 ByConfiguration("DTC03=,No Codes,|", "DTC03=No Client Response|", "DTC03=,P0143,P0196,P0234,|"));
}

}  // namespace
}  // namespace morvel::soak
