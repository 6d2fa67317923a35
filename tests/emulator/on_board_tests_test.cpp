// The virtual vehicle's on-board test results (modes 05 and 06), CVNs and in-use performance
// counters (mode 09), and how scenario files give them.

#include "on_board_tests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"
#include "vehicle.h"

namespace morvel::emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts requests straight to a Vehicle, with no adapter or serial line between, and compares the
// bus messages it returns byte for byte. Ask puts the request header before the data, and From
// builds the expected answer of one module the same way; neither adds a checksum. One test works
// on the built-in "tests" car, whose engine is 0x10 and transmission 0x18. The other reads the
// same kinds of data from JSON and checks both the parsed fields and the error texts for bad
// input.
std::vector<BusMessage> Ask(Vehicle& v, const Bytes& data) {
    Bytes message{0x68, 0x6A, 0xF1};
    message.insert(message.end(), data.begin(), data.end());
    return v.Answer(message.data(), message.size(), 5000, false);
}

Bytes From(std::uint8_t module, const Bytes& data) {
    Bytes m{0x48, 0x6B, module};
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

// A list answer is a bitmap, highest bit first: 0xC8 is 1100 1000, so tests 01, 02 and 05, and the
// 0x01 in the fourth byte stands for 0x20, the next list. In the same way 0x83 gives 01, 07 and
// 08. The transmission's 0x3C lists InfoTypes 03 to 06, so it answers the CVN requests but stays
// silent on 07.
TEST(OnBoardTests, TheTestsCarAnswersAsTheModulesWould) {
    Vehicle car(ScenarioByName("tests", nullptr));
    struct Case {
        const char* what;
        Bytes request;
        std::vector<Bytes> answers;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"mode 06 list: 01, 02, 05 and the next list; the transmission refuses",
         {0x06, 0x00}, {From(0x10, {0x46, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x01}), From(0x18, {0x7F, 0x06, 0x11})}},
        {"the next list", {0x06, 0x20}, {From(0x10, {0x46, 0x20, 0x00, 0x80, 0x00, 0x00, 0x00}),
                                         From(0x18, {0x7F, 0x06, 0x11})}},
        {"every component of a test",
         {0x06, 0x02}, {From(0x10, {0x46, 0x02, 0x01, 0x00, 0x03, 0x00, 0x28}),
                        From(0x10, {0x46, 0x02, 0x02, 0x00, 0x00, 0x00, 0x28}),
                        From(0x10, {0x46, 0x02, 0x03, 0x00, 0x29, 0x00, 0x28}), From(0x18, {0x7F, 0x06, 0x11})}},
        {"a test the engine does not have", {0x06, 0x03}, {From(0x18, {0x7F, 0x06, 0x11})}},
        {"mode 05 list of sensor 2", {0x05, 0x00, 0x02},
         {From(0x10, {0x45, 0x00, 0x02, 0x83, 0x00, 0x00, 0x00}), From(0x18, {0x7F, 0x05, 0x11})}},
        {"mode 05 list of a sensor without tests", {0x05, 0x00, 0x05},
         {From(0x10, {0x45, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}), From(0x18, {0x7F, 0x05, 0x11})}},
        {"a sensor's test", {0x05, 0x08, 0x02},
         {From(0x10, {0x45, 0x08, 0x02, 0x50, 0x63, 0xBD}), From(0x18, {0x7F, 0x05, 0x11})}},
        {"InfoType 00 lists the CVNs and the counters",
         {0x09, 0x00}, {From(0x10, {0x49, 0x00, 0xFF, 0x00, 0x00, 0x00}), From(0x18, {0x49, 0x00, 0x3C, 0x00, 0x00, 0x00})}},
        {"the CVN count", {0x09, 0x05}, {From(0x10, {0x49, 0x05, 0x01}), From(0x18, {0x49, 0x05, 0x01})}},
        {"the CVNs", {0x09, 0x06}, {From(0x10, {0x49, 0x06, 0x01, 0x1A, 0x2B, 0x3C, 0x4D}),
                                    From(0x18, {0x49, 0x06, 0x01, 0x00, 0xC0, 0xFF, 0xEE})}},
        {"the counters' message count", {0x09, 0x07}, {From(0x10, {0x49, 0x07, 0x08})}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole lists are compared, so a missing or extra answer fails, and so does the
        // transmission answering before the engine.
        EXPECT_EQ(Ask(car, c.request), c.answers);
    }
    const std::vector<BusMessage> counters = Ask(car, {0x09, 0x08});
    // Eight messages of two 16-bit counts carry 16 counts. The byte after 08 numbers the message
    // from 1; 04 B0 is 1200 and 00 9C is 156.
    ASSERT_EQ(counters.size(), 8u);
    EXPECT_EQ(counters[0], From(0x10, {0x49, 0x08, 0x01, 0x04, 0xB0, 0x0D, 0x48}));
    EXPECT_EQ(counters[7], From(0x10, {0x49, 0x08, 0x08, 0x00, 0x9C, 0x04, 0x1A}));
}

TEST(OnBoardTests, ScenarioFiles) {
    Scenario s;
    std::string error;
    // IDs may be given as numbers or as hexadecimal strings, here "0x81" and "0x30" beside plain
    // 1. The limit 65535 is the largest accepted; the cases below refuse 65536.
    ASSERT_TRUE(ParseScenario(R"({"ecus": [{"address": 16,
        "monitor_tests": [{"tid": 1, "cid": "0x81", "value": 80, "limit": 65535}],
        "sensor_tests": [{"tid": "0x30", "sensor": 8, "value": 1, "min": 0, "max": 255}],
        "cvns": ["0000ABCD"], "ipt": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]}]})",
                              s, error))
        << error;
    ASSERT_EQ(s.ecus[0].monitorTests.size(), 1u);
    EXPECT_EQ(s.ecus[0].monitorTests[0].cid, 0x81);
    EXPECT_EQ(s.ecus[0].monitorTests[0].limit, 65535);
    EXPECT_EQ(s.ecus[0].sensorTests[0].tid, 0x30);
    // A CVN is written with all 8 digits, and its leading zeros vanish in the number.
    EXPECT_EQ(s.ecus[0].cvns, std::vector<std::uint32_t>{0xABCD});
    EXPECT_EQ(s.ecus[0].ipt.size(), 20u);

    // Each case breaks one rule, and the error must name the path to the member. The tid 32 is
    // 0x20, which is reserved for a list; "ABCDEFG0" has the right length but a wrong digit,
    // "ABCDEF0" has only seven.
    struct Bad {
        const char* json;
        const char* error;
    };
    // clang-format off
    const Bad bad[] = {
        {R"({"ecus": [{"address": 16, "monitor_tests": [{"tid": 32, "cid": 1, "value": 1, "limit": 1}]}]})",
         "ecus[0].monitor_tests[0].tid: test IDs 0x00, 0x20, ... 0xE0 are the lists of the others"},
        {R"({"ecus": [{"address": 16, "monitor_tests": [{"tid": 1, "cid": 1, "value": 65536, "limit": 1}]}]})",
         "ecus[0].monitor_tests[0].value: must be a whole number from 0 to 65535"},
        {R"({"ecus": [{"address": 16, "monitor_tests": [{"tid": 1, "value": 1, "limit": 1}]}]})",
         "ecus[0].monitor_tests[0]: \"cid\" is missing"},
        {R"({"ecus": [{"address": 16, "monitor_tests": [{"tid": 1, "cid": 1, "value": 1, "limit": 1, "x": 0}]}]})",
         "ecus[0].monitor_tests[0]: unknown member \"x\""},
        {R"({"ecus": [{"address": 16, "sensor_tests": [{"tid": 1, "sensor": 9, "value": 1, "min": 0, "max": 2}]}]})",
         "ecus[0].sensor_tests[0].sensor: must be an oxygen sensor, 1 to 8"},
        {R"({"ecus": [{"address": 16, "cvns": ["ABCDEFG0"]}]})", "ecus[0].cvns[0]: must be 8 hexadecimal digits"},
        {R"({"ecus": [{"address": 16, "cvns": ["ABCDEF0"]}]})", "ecus[0].cvns[0]: must be 8 hexadecimal digits"},
        {R"({"ecus": [{"address": 16, "ipt": [1, 2, 3]}]})", "ecus[0].ipt: must be a list of 16 or 20 counts"},
    };
    // clang-format on
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.json);
        Scenario out;
        EXPECT_FALSE(ParseScenario(b.json, out, error));
        // A search rather than a comparison, so the message may carry more text around the
        // expected part.
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace morvel::emulator
