// Live parameters: once requests, streams stopped with "Stop", "Break" and
// resuming in the next call.
#include <cstring>
#include <ostream>
#include <set>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

std::string KeyOf(const std::string& item) { return item.substr(0, item.find('=')); }

TEST_F(EndToEnd, StreamIsPolledUntilTheHostAnswersStop) {
    ASSERT_NO_FATAL_FAILURE(StartVehicle("vpw"));
    ASSERT_NO_FATAL_FAILURE(LogIn());

    constexpr std::size_t kReadings = 3;
    const Outcome stream = Request("RPM=stream|100", [](char* reply, MorvelStatus, std::size_t index) {
        if (index + 1 == kReadings) { std::strcpy(reply, "Stop"); }
    });
    EXPECT_EQ(stream.status, MORVEL_STATUS_OK);
    ASSERT_EQ(stream.calls.size(), kReadings + 1);
    for (std::size_t i = 0; i < kReadings; ++i) {
        EXPECT_EQ(stream.calls[i].status, MORVEL_STATUS_OK);
        EXPECT_TRUE(IsReading(stream.calls[i].reply, "RPM")) << stream.calls[i].reply;
        if (kSimulation) { EXPECT_EQ(stream.calls[i].reply, "RPM=16383.8|"); }
    }
    // The last call tells the host that polling is over.
    EXPECT_EQ(stream.calls.back().reply, "");
    EXPECT_EQ(stream.calls.back().status, MORVEL_STATUS_OK);

    // Nothing is left pending: a line without parameters only gets its final call.
    const Outcome after = Request("ABOUT=get");
    ASSERT_EQ(after.calls.size(), 1u);
    EXPECT_EQ(after.calls[0].reply.rfind("ABOUT= Rev3 11-15-04, ", 0), 0u);
}

TEST_F(EndToEnd, BreakReturnsAtOnceAndTheNextCallResumesEveryStream) {
    ASSERT_NO_FATAL_FAILURE(StartVehicle("vpw"));
    ASSERT_NO_FATAL_FAILURE(LogIn());

    const Outcome interrupted = Request("ECT=stream|100|RPM=stream|100",
                                        [](char* reply, MorvelStatus, std::size_t) { std::strcpy(reply, "Break"); });
    EXPECT_EQ(interrupted.status, MORVEL_STATUS_OK);
    EXPECT_EQ(interrupted.reply, "Break");
    ASSERT_EQ(interrupted.calls.size(), 1u);  // no final call after "Break"
    EXPECT_TRUE(IsReading(interrupted.calls[0].reply, "ECT")) << interrupted.calls[0].reply;

    // A line that only holds delimiters and unknown words reaches the polling
    // again, and both streams are still there until each is stopped.
    const Outcome resumed = Request("| | nothing |", StopEveryReading);
    EXPECT_EQ(resumed.status, MORVEL_STATUS_OK);
    ASSERT_GE(resumed.calls.size(), 3u);
    std::set<std::string> keys;
    for (std::size_t i = 0; i + 1 < resumed.calls.size(); ++i) {
        keys.insert(KeyOf(resumed.calls[i].reply));
        EXPECT_TRUE(IsReading(resumed.calls[i].reply, KeyOf(resumed.calls[i].reply))) << resumed.calls[i].reply;
    }
    EXPECT_EQ(keys, (std::set<std::string>{"ECT", "RPM"}));
    EXPECT_EQ(resumed.calls.back().reply, "");
}

TEST_F(EndToEnd, OnceRequestsWithoutCallbackAreReadInOnePassInPidOrder) {
    ASSERT_NO_FATAL_FAILURE(StartVehicle("vpw"));
    ASSERT_NO_FATAL_FAILURE(LogIn());

    // Speed is requested as MPH and reported as VS; coolant (PID 5) comes
    // before engine speed (PID 12) and speed (PID 13) whatever the line's order.
    const Outcome once = RequestWithoutCallback("MPH=get|RPM=get|ECT=get");
    EXPECT_EQ(once.status, MORVEL_STATUS_OK);
    const auto items = ItemsOf(once.reply);
    ASSERT_EQ(items.size(), 3u) << once.reply;
    EXPECT_TRUE(IsReading(items[0], "ECT")) << items[0];
    EXPECT_TRUE(IsReading(items[1], "RPM")) << items[1];
    EXPECT_TRUE(IsReading(items[2], "VS")) << items[2];
}

// Every data byte of the canned answer is 0xFF.
struct SimulatedValue {
    const char* request;
    const char* item;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SimulatedValue& value, std::ostream* out) { *out << value.request; }

class SimulatedValues : public EndToEnd, public ::testing::WithParamInterface<SimulatedValue> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(AllBytesFF, SimulatedValues, ::testing::Values(
    //             request        item
    SimulatedValue{"RPM=get",     "RPM=16383.8|"},
    SimulatedValue{"MPH=get",     "VS=   158|"},
    SimulatedValue{"ECT=get",     "ECT=   419|"},
    SimulatedValue{"SFT1=get",    "SFT1= 99.22|"},
    SimulatedValue{"SPK=get",     "SPK=  63.5|"},
    SimulatedValue{"MAF=get",     "MAF=  86.7|"},
    SimulatedValue{"STAT=set|0",  "STAT12=OL S|"},
    SimulatedValue{"AIR=get",     "AIR=N/A|"},
    SimulatedValue{"AUXIN=get",   "AUXIN=ON|"},
    SimulatedValue{"O2S11-SFT11=get", "O2S11-SFT11=, 1.275, 99.22,|"}),
    [](const auto &test) { return std::string(test.param.item).substr(0, std::string(test.param.item).find_first_of("=-")); });
// clang-format on

TEST_P(SimulatedValues, AreDecodedFromTheCannedAnswer) {
    if (!kSimulation) { GTEST_SKIP() << "the plug-in was built without the simulation"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("vpw"));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome once = RequestWithoutCallback(GetParam().request);
    EXPECT_EQ(once.status, MORVEL_STATUS_OK);
    EXPECT_EQ(once.reply, GetParam().item);
}

}  // namespace
}  // namespace morvel::e2e
