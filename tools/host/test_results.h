// The on-board test results as the plug-in reports them (TESTS06, TESTS05):
// one row per test entry, what a standard test checks, and the part of the
// info screen that shows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reply_items.h"

namespace morvel::host {

inline constexpr const char* kMonitorTestsKeyword = "TESTS06=get";
inline constexpr const char* kMonitorTestsKey = "TESTS06";
inline constexpr const char* kSensorTestsKeyword = "TESTS05=get";
inline constexpr const char* kSensorTestsKey = "TESTS05";

struct TestResult {
    std::string module;  // "10" when the vehicle named it (several modules have tests); else empty
    int mode = 6;        // 6: a monitor's test; 5: an oxygen sensor's
    std::string test;    // "05-81": the test ID and the component (mode 06) or the sensor (mode 05)
    int testId = 0;
    int second = 0;     // the component or the sensor
    std::string value;  // "80", "0.450 V"
    std::string limit;  // "min 120", "max 1024", "0.495 to 0.945 V"
    bool pass = true;
};

// The entries of a TESTS06 or TESTS05 value (",01-11 291 max 1024 pass,|" without
// its key and "|"), in order. False when the value holds no entries (a failure
// text such as "Not Supported") or an entry is not one; `rows` is then left as it was.
[[nodiscard]] bool ReadTestResults(std::string_view value, int mode, std::vector<TestResult>& rows);

// What a standard test checks ("rich to lean sensor threshold voltage" for mode
// 05 test 0x01, of "oxygen sensor 2"); on J1850 and ISO 9141-2 the maker defines
// mode 06's tests, which read "defined by the maker".
[[nodiscard]] std::string DescribeTest(const TestResult& result);

// The rows failing first, each group in the order the vehicle sent them.
void FailingFirst(std::vector<TestResult>& rows);

// The info screen's part: a line per mode with its count of tests and of
// failing ones, and a line per failing test. Empty when neither was read.
[[nodiscard]] std::string RenderTestSummary(const std::vector<ReplyItem>& items);

}  // namespace morvel::host
