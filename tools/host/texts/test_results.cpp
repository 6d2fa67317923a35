#include "test_results.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "info_screen.h"
#include "text_columns.h"

namespace morvel::host {
namespace {

// SAE J1979's standard tests of mode 05, by test ID.
// clang-format off
constexpr const char* kSensorTests[] = {
    nullptr,
    "rich to lean sensor threshold voltage",             // 0x01
    "lean to rich sensor threshold voltage",             // 0x02
    "low sensor voltage for the switch time",            // 0x03
    "high sensor voltage for the switch time",           // 0x04
    "rich to lean sensor switch time",                   // 0x05
    "lean to rich sensor switch time",                   // 0x06
    "lowest sensor voltage of the test",                 // 0x07
    "highest sensor voltage of the test",                // 0x08
    "time between sensor transitions",                   // 0x09
    "sensor period",                                     // 0x0A
};
// clang-format on
constexpr int kStandardSensorTests = sizeof kSensorTests / sizeof kSensorTests[0];

bool HexByte(std::string_view text, int& out) {
    if (text.size() != 2) { return false; }
    out = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') { digit = c - '0'; }
        if (c >= 'A' && c <= 'F') { digit = c - 'A' + 10; }
        if (digit < 0) { return false; }
        out = out * 16 + digit;
    }
    return true;
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) { words.push_back(word); }
    return words;
}

bool ReadEntry(std::string_view entry, int mode, TestResult& row) {
    std::vector<std::string> words = Words(entry);
    if (words.empty()) { return false; }
    row = TestResult{};
    row.mode = mode;
    std::string& head = words[0];
    if (const std::size_t colon = head.find(':'); colon != std::string::npos) {
        int module = 0;
        if (!HexByte(std::string_view(head).substr(0, colon), module)) { return false; }
        row.module = head.substr(0, colon);
        head = head.substr(colon + 1);
    }
    if (head.size() != 5 || head[2] != '-' || !HexByte(std::string_view(head).substr(0, 2), row.testId) ||
        !HexByte(std::string_view(head).substr(3, 2), row.second)) {
        return false;
    }
    row.test = head;
    const std::string& verdict = words.back();
    if (verdict != "pass" && verdict != "fail") { return false; }
    row.pass = verdict == "pass";
    if (mode == 6) {
        if (words.size() != 5 || (words[2] != "max" && words[2] != "min")) { return false; }
        row.value = words[1];
        row.limit = words[2] + " " + words[3];
        return true;
    }
    if (words.size() != 6) { return false; }
    const std::string unit = words[4] == "counts" ? "" : " " + words[4];
    row.value = words[1] + unit;
    // Both limits 0: a test without limits, such as a fixed threshold.
    const bool none = std::strtod(words[2].c_str(), nullptr) == 0 && std::strtod(words[3].c_str(), nullptr) == 0;
    row.limit = none ? "none" : words[2] + " to " + words[3] + unit;
    return true;
}

}  // namespace

bool ReadTestResults(std::string_view value, int mode, std::vector<TestResult>& rows) {
    // A list opens with a comma and ends with one; anything else is a failure text.
    if (value.size() < 2 || value.front() != ',' || value.back() != ',') { return false; }
    std::vector<TestResult> read;
    std::size_t start = 1;
    while (start < value.size()) {
        const std::size_t comma = value.find(',', start);
        TestResult row;
        if (!ReadEntry(value.substr(start, comma - start), mode, row)) { return false; }
        read.push_back(row);
        start = comma + 1;
    }
    rows.insert(rows.end(), read.begin(), read.end());
    return true;
}

std::string DescribeTest(const TestResult& result) {
    if (result.mode == 6) { return "defined by the maker"; }
    const std::string sensor = "oxygen sensor " + std::to_string(result.second);
    if (result.testId > 0 && result.testId < kStandardSensorTests) {
        return std::string(kSensorTests[result.testId]) + ", " + sensor;
    }
    return "defined by the maker, " + sensor;
}

void FailingFirst(std::vector<TestResult>& rows) {
    std::stable_partition(rows.begin(), rows.end(), [](const TestResult& r) { return !r.pass; });
}

std::string RenderTestSummary(const std::vector<ReplyItem>& items) {
    struct Part {
        const char* key;
        int mode;
        const char* title;
    };
    constexpr Part kParts[] = {{kMonitorTestsKey, 6, "Monitor tests (mode 06)"},
                               {kSensorTestsKey, 5, "Oxygen sensor tests (mode 05)"}};
    std::string screen;
    for (const Part& part : kParts) {
        const ReplyItem* item = FindItem(items, part.key);
        if (item == nullptr) { continue; }
        std::vector<TestResult> rows;
        if (!item->complete || !ReadTestResults(item->value, part.mode, rows)) {
            const std::string why = item->complete ? item->value : "not read (" + item->value + ")";
            screen += std::string(part.title) + ": " + (why == "Not Supported" ? "not supported" : why) + "\n";
            continue;
        }
        FailingFirst(rows);
        const auto failing = static_cast<std::size_t>(
            std::count_if(rows.begin(), rows.end(), [](const TestResult& r) { return !r.pass; }));
        screen += std::string(part.title) + ": " + std::to_string(rows.size()) + " results, " +
                  (failing == 0 ? "all pass" : std::to_string(failing) + " failing") + "\n";
        for (const TestResult& row : rows) {
            if (row.pass) { break; }
            const std::string where = row.module.empty() ? "" : " (module " + row.module + ")";
            const std::string column = "  FAIL ";
            const std::string text =
                row.test + where + ": " + row.value + ", limit " + row.limit + ", " + DescribeTest(row);
            screen += column + Wrap(text, kInfoWidth - column.size(), column.size()) + "\n";
        }
    }
    return screen;
}

}  // namespace morvel::host
