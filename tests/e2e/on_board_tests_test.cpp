// The on-board test results and the rest of mode 09 read from the emulated
// car as a host reads them: the car with tests in both wait modes, a car of
// two modules that both have tests, and modules that refuse them.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

std::string ScenarioFile(const std::string& name, const std::string& json) {
    const std::string path = ::testing::TempDir() + "morvel_tests_" + name + "." + std::to_string(getpid()) + ".json";
    std::ofstream(path) << json;
    return path;
}

constexpr char kMonitorItem[] =
    "TESTS06=,01-11 291 max 1024 pass,02-01 3 max 40 pass,02-02 0 max 40 pass,02-03 41 max 40 fail,"
    "05-81 80 min 120 fail,21-01 500 max 650 pass,|";
constexpr char kSensorItem[] =
    "TESTS05=,01-01 0.450 0.000 0.000 V pass,02-01 0.450 0.000 0.000 V pass,05-01 0.100 0.000 0.200 s pass,"
    "09-01 0.40 0.20 1.20 s pass,01-02 0.450 0.000 0.000 V pass,07-02 0.100 0.000 0.395 V pass,"
    "08-02 0.400 0.495 0.945 V fail,|";
constexpr char kCounters[] =
    "IPT=OBDCOND 1200,IGNCNTR 3400,CATCOMP1 310,CATCOND1 1050,CATCOMP2 0,CATCOND2 0,O2SCOMP1 338,O2SCOND1 1050,"
    "O2SCOMP2 0,O2SCOND2 0,EGRCOMP 0,EGRCOND 0,AIRCOMP 0,AIRCOND 0,EVAPCOMP 156,EVAPCOND 1050|";

class OnBoardTests : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Waits, OnBoardTests, ::testing::Values("fixed", "early"),
                         [](const auto& test) { return std::string(test.param); });

// The engine has the tests, a failing one among each kind; the transmission
// refuses both modes and reports a CVN beside its calibration identifier.
TEST_P(OnBoardTests, TheTestsCar) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers stand for the vehicle"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("tests"));
    ASSERT_EQ(RequestWithoutCallback(std::string("REPLY_WAIT=set|") + GetParam()).status, MORVEL_STATUS_OK);
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome read = Request("TESTS06=get TESTS05=get CALID=get CVN=get IPT=get");
    EXPECT_EQ(read.status, MORVEL_STATUS_OK);
    ASSERT_EQ(read.calls.size(), 6u);
    // In slot order; each module's CVN where its calibration identifier stands.
    // Eight messages of identifiers: more than the packet adapter's five records.
    EXPECT_EQ(read.calls[0].reply, kPacketAdapter ? "CALID=Incomplete Response|" : "CALID=TST5518302A,TRN0062107C|");
    EXPECT_EQ(read.calls[1].reply, kMonitorItem);
    EXPECT_EQ(read.calls[2].reply, kSensorItem);
    EXPECT_EQ(read.calls[3].reply, "CVN=1A2B3C4D,00C0FFEE|");
    // Eight messages of counters; the Route Box passes on five records.
    EXPECT_EQ(read.calls[4].reply, kPacketAdapter ? "IPT=Incomplete Response|" : kCounters);
}

// With one module chosen the verification numbers are that module's alone,
// as its calibration identifiers are; the test results stay every module's.
TEST_P(OnBoardTests, OneModuleChosen) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers stand for the vehicle"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("tests"));
    ASSERT_EQ(RequestWithoutCallback(std::string("REPLY_WAIT=set|") + GetParam()).status, MORVEL_STATUS_OK);
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_EQ(RequestWithoutCallback("MODULE=set|18").reply, "MODULE=18|");
    const Outcome transmission = Request("CVN=get TESTS06=get");
    EXPECT_EQ(transmission.status, MORVEL_STATUS_OK);
    ASSERT_EQ(transmission.calls.size(), 3u);
    // In slot order: the monitor tests, then the verification numbers.
    EXPECT_EQ(transmission.calls[0].reply, kMonitorItem);
    EXPECT_EQ(transmission.calls[1].reply, "CVN=00C0FFEE|");
    ASSERT_EQ(RequestWithoutCallback("MODULE=set|10").reply, "MODULE=10|");
    EXPECT_EQ(RequestWithoutCallback("CVN=get").reply, "CVN=1A2B3C4D|");
}

// A stream of the monitors' results reads them again and again until the host stops it.
TEST_P(OnBoardTests, AStreamOfTheMonitorTests) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers stand for the vehicle"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("tests", {"--timing", "fast"}));
    ASSERT_EQ(RequestWithoutCallback(std::string("REPLY_WAIT=set|") + GetParam()).status, MORVEL_STATUS_OK);
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome read = Request("TESTS06=stream|100", [](char* reply, MorvelStatus, std::size_t index) {
        if (index == 1) { std::snprintf(reply, MORVEL_REPLY_CAPACITY, "Stop"); }
    });
    EXPECT_EQ(read.status, MORVEL_STATUS_OK);
    ASSERT_GE(read.calls.size(), 2u);
    EXPECT_EQ(read.calls[0].reply, kMonitorItem);
    EXPECT_EQ(read.calls[1].reply, kMonitorItem);
}

struct Car {
    const char* name;
    const char* json;
    const char* frame;
    const char* packet;
};

void PrintTo(const Car& car, std::ostream* out) { *out << car.name; }

class OnBoardTestCars : public EndToEnd, public ::testing::WithParamInterface<Car> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cars, OnBoardTestCars, ::testing::Values(
    Car{"TwoModulesWithTests",
        R"({"network": "vpw", "ecus": [
              {"address": 16, "monitor_tests": [{"tid": 1, "cid": 1, "value": 10, "limit": 20}]},
              {"address": 24, "pids": "transmission", "calids": ["TRN1"],
               "monitor_tests": [{"tid": 1, "cid": 2, "value": 30, "limit": 20}, {"tid": 3, "cid": 129, "value": 5, "limit": 4}]}]})",
        "TESTS06=,10:01-01 10 max 20 pass,18:01-02 30 max 20 fail,18:03-81 5 min 4 pass,|",
        "TESTS06=,10:01-01 10 max 20 pass,18:01-02 30 max 20 fail,18:03-81 5 min 4 pass,|"},
    Car{"EveryModuleRefuses",
        R"({"network": "vpw", "ecus": [{"address": 16}, {"address": 24, "pids": "transmission", "calids": ["TRN1"]}]})",
        "TESTS06=Not Supported|", "TESTS06=Not Supported|"},
    Car{"OnTheKLine",
        R"({"network": "iso", "ecus": [{"address": 16, "monitor_tests": [{"tid": 2, "cid": 17, "value": 0, "limit": 0}]}]})",
        "TESTS06=,02-11 0 max 0 pass,|", "TESTS06=,02-11 0 max 0 pass,|"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST_P(OnBoardTestCars, ReportEachModulesResults) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers stand for the vehicle"; }
    const Car& car = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartVehicle(ScenarioFile(car.name, car.json), {"--timing", "fast"}));
    const bool iso = std::string(car.json).find("\"iso\"") != std::string::npos;
    ASSERT_NO_FATAL_FAILURE(LogIn(iso ? "LOGIN_91412=get" : "LOGIN_VPW=get"));
    const Outcome read = RequestWithoutCallback("TESTS06=get");
    EXPECT_EQ(read.status, MORVEL_STATUS_OK);
    EXPECT_EQ(read.reply, kPacketAdapter ? car.packet : car.frame);
}

// With canned answers every module reads as one test of each kind.
TEST_F(EndToEnd, OnBoardTestsWithCannedAnswers) {
    if (!kSimulation) { GTEST_SKIP() << "only the simulation answers with canned bytes"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("vpw"));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome read = RequestWithoutCallback("TESTS06=get|TESTS05=get|CVN=get");
    EXPECT_EQ(read.reply, "TESTS06=,01-11 291 max 1024 pass,|TESTS05=,01-01 0.450 0.000 0.000 V pass,|CVN=12345678|");
}

}  // namespace
}  // namespace morvel::e2e
