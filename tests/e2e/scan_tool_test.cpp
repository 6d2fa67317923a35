// The scan-tool readings end to end on each network: the VIN and the
// calibration identifiers (numbered messages), the freeze frame, the later
// mode 01 PIDs and the automatic login, and what the wire faults leave of a VIN.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <set>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

// A scenario file in the test's temporary directory. Every process of the
// test program writes it as it starts, while an emulator of another may be
// reading it: written beside and renamed, so a reader sees it whole.
std::string scenario_file(const std::string& name, const std::string& json) {
    const std::string path = ::testing::TempDir() + "morvel_scan_tool_" + name + ".json";
    const std::string written = path + "." + std::to_string(getpid());
    std::ofstream(written) << json;
    std::rename(written.c_str(), path.c_str());
    return path;
}

// The value of a reply item "KEY=value|".
std::string value_of(const std::string& item) {
    const std::size_t eq = item.find('=');
    const std::size_t bar = item.rfind('|');
    if (eq == std::string::npos || bar == std::string::npos || bar < eq) { return item; }
    return item.substr(eq + 1, bar - eq - 1);
}

struct ScanCase {
    const char* network;    // the scenario's network
    const char* auto_item;  // what LOGIN_AUTO finds
    const char* vin;
    const char* calids;  // as the scenario gives them, and as CALID reports them, comma separated
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScanCase& value, std::ostream* out) { *out << value.network; }

std::string scenario_of(const ScanCase& c) {
    std::string calids;
    for (const char* at = c.calids; *at != '\0'; ++at) {
        calids += *at == ',' ? std::string("\", \"") : std::string(1, *at);
    }
    return std::string("{\"network\": \"") + c.network + "\", \"ecus\": [{\"address\": \"0x10\", \"vin\": \"" + c.vin +
           "\", \"calids\": [\"" + calids + "\"], \"stored\": [\"P0301\", \"P0420\"]}]}";
}

class ScanToolOnEachNetwork : public EndToEnd, public ::testing::WithParamInterface<ScanCase> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Networks, ScanToolOnEachNetwork, ::testing::Values(
    //       network  LOGIN_AUTO              VIN                  calibration identifiers
    ScanCase{"pwm",   "LOGIN_AUTO=PWM|",      "1MVPT15N7YK204731", "PWM3820E14A"},
    ScanCase{"vpw",   "LOGIN_AUTO=VPW|",      "1MVCK29UX1R118450", "VPW0914027C"},
    ScanCase{"iso",   "LOGIN_AUTO=91412|",    "3MVNA11S22M055329", "ISO5521K03"}),
    [](const auto &test) { return std::string(test.param.network); });
// clang-format on

// The freeze frame was taken warm and cruising, the same on every network.
constexpr char kFrozen[] = "FF-DTC=P0301|FF-ECT=   194|FF-RPM=2038.5|FF-VS=    55|FF-CLR_DIST=  1448|";
constexpr char kLaterPids[] =
    "SUP-0121-0140=,MIL_DIST,EVAP_PCT,FLI,WARM_UPS,CLR_DIST,EVAP_VP,BARO,CATEMP11,CATEMP21,SUP-0141-0160,|";

struct Range {
    const char* key;
    double low;
    double high;
};

// What a warm engine's later PIDs read during the drive, in the host's units.
// clang-format off
constexpr Range kDriving[] = {
    // key         low     high
    {"MIL_DIST",   53,     60},     // miles with the lamp on: 86 km before the drive
    {"FLI",        50,     65},     // percent of the tank
    {"WARM_UPS",   57,     58},
    {"CLR_DIST",   1502,   1510},   // miles since the codes were cleared
    {"BARO",       29.8,   30.0},   // inHg
    {"CATEMP11",   69,     1300},   // deg F, lighting off
    {"VPWR",       14.0,   14.2},   // V
    {"EQ_RAT",     0.85,   1.3},
};
// After a clear the counters start again.
constexpr Range kCleared[] = {
    {"MIL_DIST",   0,      0},
    {"WARM_UPS",   0,      0},
    {"CLR_DIST",   0,      1},
};
// clang-format on

template <std::size_t N>
std::string request_line(const Range (&ranges)[N]) {
    std::string line;
    for (const Range& r : ranges) { line += std::string(r.key) + "=get|"; }
    return line;
}

template <std::size_t N>
void expect_in_ranges(const std::string& reply, const Range (&ranges)[N]) {
    for (const std::string& item : ItemsOf(reply)) {
        const std::string key = item.substr(0, item.find('='));
        bool known = false;
        for (const Range& r : ranges) {
            if (key != r.key) { continue; }
            known = true;
            ASSERT_TRUE(IsReading(item, key)) << item;
            const double value = std::stod(value_of(item));
            EXPECT_GE(value, r.low) << item;
            EXPECT_LE(value, r.high) << item;
        }
        EXPECT_TRUE(known) << item;
    }
    EXPECT_EQ(ItemsOf(reply).size(), N) << reply;
}

TEST_P(ScanToolOnEachNetwork, ReadsTheVehiclesInformationFreezeFrameAndLaterPids) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers stand for the vehicle"; }
    const ScanCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartVehicle(scenario_file(c.network, scenario_of(c)), {"--timing", "fast"}));
    // One login per case: on ISO 9141-2 it takes seconds.
    const Outcome login = RequestWithoutCallback("LOGIN_AUTO=get");
    ASSERT_EQ(login.status, MORVEL_STATUS_OK);
    ASSERT_EQ(login.reply, c.auto_item);

    const Outcome info = RequestWithoutCallback("VIN=get|CALID=get");
    EXPECT_EQ(info.status, MORVEL_STATUS_OK);
    EXPECT_EQ(info.reply, std::string("VIN=") + c.vin + "|CALID=" + c.calids + "|");

    const Outcome frame = RequestWithoutCallback("FF-DTC=get|FF-RPM=get|FF-ECT=get|FF-VS=get|FF-CLR_DIST=get");
    EXPECT_EQ(frame.status, MORVEL_STATUS_OK);
    EXPECT_EQ(frame.reply, kFrozen);

    const Outcome listed = RequestWithoutCallback("SUP-0121-0140=get");
    EXPECT_EQ(listed.reply, kLaterPids);
    const Outcome driving = RequestWithoutCallback(request_line(kDriving));
    EXPECT_EQ(driving.status, MORVEL_STATUS_OK);
    expect_in_ranges(driving.reply, kDriving);

    // Clearing the codes drops the freeze frame and restarts the counters.
    const Outcome clear = RequestWithoutCallback("CLEAR04=get");
    EXPECT_EQ(clear.status, MORVEL_STATUS_OK);
    EXPECT_EQ(RequestWithoutCallback("FF-DTC=get").reply, "FF-DTC=00000|") << "no code: no freeze frame";
    expect_in_ranges(RequestWithoutCallback(request_line(kCleared)).reply, kCleared);
}

// Vehicles that report less: a car older than mode 09, and three modules each
// with a calibration identifier, twelve messages that the packet adapter's
// five records cannot carry whole.
struct ReportCase {
    const char* name;
    std::string scenario;
    const char* frame;
    const char* packet;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReportCase& value, std::ostream* out) { *out << value.name; }

class VehicleInformation : public EndToEnd, public ::testing::WithParamInterface<ReportCase> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Vehicles, VehicleInformation, ::testing::Values(
    //         name          scenario
    //         frame adapter                                                    packet adapter
    ReportCase{"OldCar",     scenario_file("old", R"({"network": "vpw", "ecus": [{"address": 16, "vin": null, "calids": []}]})"),
               "VIN=TIMEOUT|CALID=TIMEOUT|",                                    "VIN=No Client Response|CALID=No Client Response|"},
    ReportCase{"ThreeEcus",  "multi",
               "VIN=1MVXL42T22A390826|CALID=MLT4408215E,TRN0062107C,AUX1180|",  "VIN=1MVXL42T22A390826|CALID=Incomplete Response|"}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(VehicleInformation, IsReportedWholeOrAsAFailureText) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers stand for the vehicle"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle(GetParam().scenario, {"--timing", "fast"}));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome info = RequestWithoutCallback("VIN=get|CALID=get");
    EXPECT_EQ(info.status, MORVEL_STATUS_OK);
    EXPECT_EQ(info.reply, kPacketAdapter ? GetParam().packet : GetParam().frame);
}

// A fault on the wire leaves the whole VIN or a failure text, never part of
// one. A byte flipped in a packet reply's record (which carries no check byte,
// so either corruption hits a data byte) reads as another VIN of 17 characters.
struct VinFault {
    const char* name;
    const char* fault;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const VinFault& value, std::ostream* out) { *out << value.name; }

class VinUnderFaults : public EndToEnd, public ::testing::WithParamInterface<VinFault> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, VinUnderFaults, ::testing::Values(
    //      name              fault
    VinFault{"CutInFirst",    "cut=6"},
    VinFault{"CutInThird",    "cut=30"},
    VinFault{"CorruptCheck",  "corrupt=check"},
    VinFault{"CorruptData",   "corrupt=data"},
    VinFault{"Late",          "late=120"},
    VinFault{"LateBeyondWait", "late=1500"},
    VinFault{"Chunked",       "chunked=3/20"},
    VinFault{"Stale",         "stale"}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(VinUnderFaults, LeaveTheWholeVinOrAFailureText) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers stand for the vehicle"; }
    constexpr char kVin[] = "1MVCK29UX1R118450";
    const std::string fault = std::string(GetParam().fault) + "@" + std::to_string(kMessagesOfLogin + 1);
    ASSERT_NO_FATAL_FAILURE(StartVehicle("vpw", {"--fault", fault}));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome read = RequestWithoutCallback("VIN=get");
    if (read.status == MORVEL_STATUS_NETWORK_INVALID) {
        // Bytes came and none of them answered: the reading is refused, its key alone.
        EXPECT_EQ(read.reply, "VIN=");
        return;
    }
    EXPECT_EQ(read.status, MORVEL_STATUS_OK);
    const std::string value = value_of(read.reply);
    static const std::set<std::string> kFailures{"TIMEOUT", "No Client Response", "No Server Response",
                                                 "Incomplete Response", "Invalid Response"};
    EXPECT_EQ(read.reply.rfind("VIN=", 0), 0u) << read.reply;
    if (kPacketAdapter && std::string(GetParam().fault).rfind("corrupt", 0) == 0) {
        EXPECT_TRUE(value.size() == sizeof kVin - 1 || kFailures.count(value) == 1) << read.reply;
    } else {
        EXPECT_TRUE(value == kVin || kFailures.count(value) == 1) << read.reply;
    }
}

}  // namespace
}  // namespace morvel::e2e
