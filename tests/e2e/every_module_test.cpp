// Cars with more than one module, and modules as slow and awkward as real ones may be: a module
// that answers late inside the response window, noise between the modules' frames, a reply
// torn and then sent whole, a stray byte ahead of each reply, "response pending" on a clear and
// on a read, "busy, repeat request", an ISO 9141-2 session that expires, key bytes 94 94. In
// both wait modes: every list read with status 0 is the car's whole list, and nothing of one
// request lands in the next.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

struct Expected {
    MorvelStatus status;
    std::string reply;         // "RPM": any engine speed reading
    std::string failure = "";  // a failure text that may stand instead: never a shorter list
};

struct Step {
    const char* request;
    Expected frame;
    Expected packet;
    unsigned pauseMs = 0;  // before the request
};

enum class Net { Pwm, Vpw, Iso };

struct Car {
    const char* name;
    Net network;
    std::string scenario;             // the scenario file's members after "network"
    std::vector<std::string> faults;  // each switched on from the first request after the login
    std::vector<Step> steps;
    std::vector<const char*> keys = {};  // key bytes other than 08 08
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Car& value, std::ostream* out) { *out << value.name; }

const char* NetworkName(Net n) { return n == Net::Pwm ? "pwm" : n == Net::Vpw ? "vpw" : "iso"; }
const char* LoginOf(Net n) {
    return n == Net::Pwm ? "LOGIN_PWM=get" : n == Net::Vpw ? "LOGIN_VPW=get" : "LOGIN_91412=get";
}
// Messages the emulator counts up to the login's last: the frame adapter's rate and network
// commands, the ISO 9141-2 initialisation and the login frame; the packet adapter's one packet.
unsigned MessagesOfLogin(Net n) { return kPacketAdapter ? 1 : n == Net::Iso ? 4 : 3; }

// The engine (P0143 P0300 stored, P0128 pending) and the transmission (P0741 stored, nothing
// pending), the transmission answering `ms` after the request.
std::string TwoModules(unsigned ms, const std::string& engineExtra = "") {
    return R"("ecus": [{"address": "0x10", "stored": ["P0143", "P0300"], "pending": ["P0128"])" + engineExtra +
           R"(}, {"address": "0x18", "pids": "transmission", "stored": ["P0741"], "response_ms": )" +
           std::to_string(ms) + "}]";
}

// What the two modules' lists read: the frame adapter's codes until each frame's zero pair, the
// packet adapter's three pairs a record.
const Step kStored{"DTC03=get",
                   {MORVEL_STATUS_OK, "DTC03=,P0143,P0300,P0741,|"},
                   {MORVEL_STATUS_OK, "DTC03=,P0143,P0300,00000,P0741,00000,00000,|"}};
const Step kPending{"DTC07=get",
                    {MORVEL_STATUS_OK, "DTC07=,P0128,|"},
                    {MORVEL_STATUS_OK, "DTC07=,P0128,00000,00000,00000,00000,00000,|"}};
const Step kCleared{"CLEAR04=get", {MORVEL_STATUS_OK, "CLEAR04=True|"}, {MORVEL_STATUS_OK, "CLEAR04=True|"}};
const Step kNoneStored{
    "DTC03=get", {MORVEL_STATUS_OK, "DTC03=,|"}, {MORVEL_STATUS_OK, "DTC03=,00000,00000,00000,00000,00000,00000,|"}};
const Step kRpm{"RPM=get", {MORVEL_STATUS_OK, "RPM"}, {MORVEL_STATUS_OK, "RPM"}};
// The engine's codes after its "response pending": the transmission's come first.
const Step kStoredAfterPending{"DTC03=get",
                               {MORVEL_STATUS_OK, "DTC03=,P0741,P0143,P0300,|"},
                               {MORVEL_STATUS_OK, "DTC03=,P0741,00000,00000,P0143,P0300,00000,|"}};

// The monitor status both modules answer, each with its own count of codes: the frame adapter
// reports the car's, both combined (the lamp on, the codes added, each monitor as every module
// that has it says); the packet adapter both, in record order. Read again at once, the
// transmission's late answer to the one before must not stand in for it.
const Step kEngineStatus{"STAT=get",
                         {MORVEL_STATUS_OK, "STAT=True,3,Yes,Yes,Yes,N/A,Yes,N/A,Yes,Yes,N/A,Yes,Yes,N/A,|"},
                         {MORVEL_STATUS_OK,
                          "STAT=True,2,Yes,Yes,Yes,N/A,Yes,N/A,Yes,Yes,N/A,Yes,Yes,N/A,,True,1,N/A,N/A,Yes,N/A,N/A,N/A,"
                          "N/A,N/A,N/A,N/A,N/A,N/A,|"}};

// The transmission's frame cut short for good: never the engine's codes alone. The packet
// adapter's reply cut inside a record is no reply: bytes came, none answered.
const Step kStoredCut{
    "DTC03=get", {MORVEL_STATUS_OK, "DTC03=,Incomplete Response|"}, {MORVEL_STATUS_NETWORK_INVALID, "DTC03="}};

// A frame torn off and sent again whole: the frame adapter's walk may not be able to tell it.
Step OrIncomplete(Step step) {
    const std::string key = std::string(step.request, std::string(step.request).find('=') + 1);
    step.frame.failure = key + ",Incomplete Response|";
    return step;
}

Step After(Step step, unsigned pauseMs) {
    step.pauseMs = pauseMs;
    return step;
}

// clang-format off
const Car kCars[] = {
    // A late module at several delays inside J1850's 100 ms and ISO 9141-2's 50 ms.
    {"PwmLate30",  Net::Pwm, TwoModules(30), {}, {kStored, kPending, kRpm}},
    {"PwmLate95",  Net::Pwm, TwoModules(95), {}, {kStored, kPending, kRpm}},
    {"VpwLate60",  Net::Vpw, TwoModules(60), {}, {kStored, kPending, kRpm}},
    {"VpwLate95",  Net::Vpw, TwoModules(95), {}, {kStored, kPending, kRpm}},
    {"IsoLate50",  Net::Iso, TwoModules(50), {}, {kStored, kPending, kRpm}},
    // A reading both modules answer, read again at once.
    {"PwmLateReading", Net::Pwm, TwoModules(95), {}, {kEngineStatus, kEngineStatus, kEngineStatus}},
    {"VpwLateReading", Net::Vpw, TwoModules(95), {}, {kEngineStatus, kEngineStatus, kEngineStatus}},
    {"IsoLateReading", Net::Iso, TwoModules(50), {}, {kEngineStatus, kEngineStatus, kEngineStatus}},
    // Line trouble between the modules' frames and around the replies.
    {"VpwNoiseBetweenFrames", Net::Vpw, TwoModules(60), {"noise=1"}, {kStored, kPending}},
    {"IsoNoiseBetweenFrames", Net::Iso, TwoModules(40), {"noise=1"}, {kStored, kPending}},
    {"PwmTornThenWhole",      Net::Pwm, TwoModules(20), {"torn=6/20"}, {kRpm, OrIncomplete(kStored), OrIncomplete(kPending)}},
    {"VpwStrayByteAhead",     Net::Vpw, TwoModules(20), {"noise=1"}, {kRpm, kRpm}},
    // Every answer cut to 18 bytes: the engine's frame whole, the transmission's never.
    {"VpwSecondModuleCut",    Net::Vpw, TwoModules(60), {"cut=18"}, {kStoredCut}},
    // Modules that need more time, or are busy.
    {"VpwPendingOnAClear", Net::Vpw,
     TwoModules(60, R"(, "services": [{"service": 4, "pending": 2, "pending_ms": 1500}])"), {},
     {kCleared, kNoneStored, kRpm}},
    {"PwmPendingOnARead",  Net::Pwm,
     TwoModules(30, R"(, "services": [{"service": 3, "pending": 1, "pending_ms": 2000}])"), {},
     {kStoredAfterPending, kPending}},
    {"IsoPendingOnAClear", Net::Iso,
     TwoModules(40, R"(, "services": [{"service": 4, "pending": 1, "pending_ms": 1000}])"), {},
     {kCleared, kNoneStored}},
    {"VpwBusyOnARead",     Net::Vpw,
     TwoModules(30, R"(, "services": [{"service": 3, "busy": 1}])"), {}, {kStored, kPending}},
    // ISO 9141-2: a session left idle past 5 s, and the key bytes of a module with P2 min 0.
    {"IsoSessionExpires", Net::Iso, TwoModules(40), {}, {kRpm, After(kStored, 5500), kPending}},
    {"IsoKeyBytes9494",   Net::Iso, TwoModules(40), {}, {kRpm, kStored}, {"0x94", "0x94"}},
};
// clang-format on

class EveryModule : public EndToEnd, public ::testing::WithParamInterface<std::tuple<Car, std::string>> {
protected:
    // The scenario as a file of this test's own.
    std::string ScenarioFile(const Car& car) {
        const std::string path =
            ::testing::TempDir() + "every-module-" + std::to_string(getpid()) + "-" + car.name + ".json";
        std::ofstream file(path);
        file << R"({"network": ")" << NetworkName(car.network) << R"(", )" << car.scenario;
        if (!car.keys.empty()) { file << R"(, "key_bytes": [")" << car.keys[0] << R"(", ")" << car.keys[1] << R"("])"; }
        file << "}\n";
        return path;
    }
};

TEST_P(EveryModule, ReadsTheCarsWholeListsAndNothingOfOneRequestLandsInTheNext) {
    const auto& [car, wait] = GetParam();
    if (kSimulation) { GTEST_SKIP() << "the simulation answers with its canned frames"; }
    const std::string path = ScenarioFile(car);
    std::vector<std::string> switches;
    for (const std::string& fault : car.faults) {
        switches.push_back("--fault");
        switches.push_back(fault + "@" + std::to_string(MessagesOfLogin(car.network) + 1));
    }
    ASSERT_NO_FATAL_FAILURE(StartVehicle(path, switches));
    ASSERT_EQ(RequestWithoutCallback("REPLY_WAIT=set|" + wait).reply, "REPLY_WAIT=" + wait + "|");
    ASSERT_NO_FATAL_FAILURE(LogIn(LoginOf(car.network)));
    for (const Step& step : car.steps) {
        SCOPED_TRACE(step.request);
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        const Expected& expected = kPacketAdapter ? step.packet : step.frame;
        const Outcome outcome = RequestWithoutCallback(step.request);
        EXPECT_EQ(outcome.status, expected.status) << outcome.reply;
        if (expected.reply == "RPM") {
            EXPECT_TRUE(IsReading(outcome.reply, "RPM")) << outcome.reply;
            EXPECT_EQ(ItemsOf(outcome.reply).size(), 1u) << "one module answers engine speed: " << outcome.reply;
        } else if (!expected.failure.empty() && outcome.reply == expected.failure) {
            SUCCEED() << "told as a failure: " << outcome.reply;
        } else {
            EXPECT_EQ(outcome.reply, expected.reply);
        }
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cars, EveryModule,
                         ::testing::Combine(::testing::ValuesIn(kCars),
                                            ::testing::Values(std::string("fixed"), std::string("early"))),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
                         });

}  // namespace
}  // namespace morvel::e2e
