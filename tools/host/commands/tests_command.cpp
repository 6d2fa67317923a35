// tests: the on-board test results of the monitors (mode 06) and the oxygen
// sensors (mode 05) as one table, the failing ones first and marked.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "interrupt.h"
#include "reply_items.h"
#include "test_results.h"
#include "text_columns.h"

namespace morvel::host {
namespace {

// Logs in once, runs the two reads of kReads in order, and gathers their results in one vector of
// rows, with a note for a read that yields none. A Ctrl-C or a failed link ends the run without a
// table. Otherwise the rows are reordered and printed, with the count and the notes below. The
// session is logged out before the table is printed.
constexpr const char* kTestsNotice =
    "\nmorvel-host: stopping after the read in progress (Ctrl-C again quits at once)\n";

// Run sends the keyword, FindItem looks up the key in the reply, and the mode tells
// ReadTestResults how to take the value. The name appears only in notes.
struct Read {
    const char* keyword;
    const char* key;
    int mode;
    const char* name;
};
// clang-format off
constexpr Read kReads[] = {
//   keyword               key                mode  name
    {kMonitorTestsKeyword, kMonitorTestsKey,  6,    "Monitor tests (mode 06)"},
    {kSensorTestsKeyword,  kSensorTestsKey,   5,    "Oxygen sensor tests (mode 05)"},
};
// clang-format on

void PrintTable(const std::vector<TestResult>& rows) {
    // The cell is a plain function pointer, so its lambda cannot capture anything.
    struct Column {
        const char* title;
        std::string (*cell)(const TestResult&);
    };
    const Column columns[] = {
        {"Module", [](const TestResult& r) { return r.module.empty() ? std::string("-") : r.module; }},
        {"Mode", [](const TestResult& r) { return std::string(r.mode == 6 ? "06" : "05"); }},
        {"Test", [](const TestResult& r) { return r.test; }},
        {"Tests for", [](const TestResult& r) { return DescribeTest(r); }},
        {"Value", [](const TestResult& r) { return r.value; }},
        {"Limit", [](const TestResult& r) { return r.limit; }},
        {"Result", [](const TestResult& r) { return std::string(r.pass ? "pass" : "FAIL"); }},
    };
    // A first pass measures what the second prints, so a cell function must give the same text for
    // a row both times. The title sets the least width: "Mode" over "06" makes 4, padded to 6.
    std::vector<std::size_t> widths;
    for (const Column& column : columns) {
        std::size_t width = DisplayWidth(column.title);
        for (const TestResult& row : rows) { width = std::max(width, DisplayWidth(column.cell(row))); }
        widths.push_back(width);
    }
    const auto line = [&](const std::string& mark, const std::vector<std::string>& cells) {
        std::string text = mark;
        for (std::size_t i = 0; i < cells.size(); ++i) { text += Pad(cells[i], widths[i] + 2); }
        // Drops the padding after the last cell. For a line of blanks only, npos + 1 wraps to 0
        // and an empty line is printed.
        std::printf("%s\n", text.substr(0, text.find_last_not_of(' ') + 1).c_str());
    };
    std::vector<std::string> titles;
    for (const Column& column : columns) { titles.push_back(column.title); }
    line("  ", titles);
    for (const TestResult& row : rows) {
        std::vector<std::string> cells;
        for (const Column& column : columns) { cells.push_back(column.cell(row)); }
        line(row.pass ? "  " : "! ", cells);
    }
}

}  // namespace

int RunTests(const PluginLibrary& plugin, const Settings& settings) {
    Session session(plugin, settings);
    if (!session.Configure()) { return kExitFailure; }
    std::fprintf(stderr, "morvel-host: connecting to %s\n", session.Where().c_str());
    if (!session.Login()) { return kExitFailure; }
    SetInterruptNotice(kTestsNotice);
    std::vector<TestResult> rows;
    std::vector<std::string> notes;
    MorvelStatus linkStatus = MORVEL_STATUS_OK;
    for (const Read& read : kReads) {
        if (InterruptRequested()) { break; }
        const MorvelStatus status = session.Run(read.keyword);
        const auto items = SplitItems(session.reply());
        const ReplyItem* item = FindItem(items, read.key);
        // The null test must come before the look at complete. A good status without a complete
        // item is noted as "no answer".
        if (status != MORVEL_STATUS_OK || item == nullptr || !item->complete) {
            notes.push_back(std::string(read.name) + ": not read (" +
                            (status != MORVEL_STATUS_OK ? DescribeStatus(status) : "no answer") + ")");
        } else if (!ReadTestResults(item->value, read.mode, rows)) {
            notes.push_back(std::string(read.name) + ": " +
                            (item->value == "Not Supported" ? "not supported by the vehicle" : item->value));
        }
        // The next read would use the same link, so the loop ends here.
        if (!VehicleSideOnly(status)) {
            linkStatus = status;
            break;
        }
    }
    SetInterruptNotice(nullptr);
    // Tested before linkStatus, so a Ctrl-C decides the exit status even when the link failed too.
    if (InterruptRequested()) {
        std::fprintf(stderr, "%s\n", kStoppingMessage);
        (void)session.Logout();
        return kExitInterrupted;
    }
    // A failed logout does not hold back the table; it only turns the exit status into a failure
    // at the end.
    const bool loggedOut = session.Logout();
    if (linkStatus != MORVEL_STATUS_OK) {
        ReportError("reading the test results failed: " + ExplainLinkFailure(linkStatus, settings.port));
        return kExitFailure;
    }
    FailingFirst(rows);
    const auto failing =
        static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const TestResult& r) { return !r.pass; }));
    std::printf("On-board test results on %s\n\n", session.Where().c_str());
    if (rows.empty()) {
        std::printf("No test results.\n");
    } else {
        PrintTable(rows);
    }
    std::printf("\n%zu results, %s.\n", rows.size(),
                failing == 0 ? "all pass" : (std::to_string(failing) + " failing (marked !)").c_str());
    for (const std::string& note : notes) { std::printf("Note: %s.\n", note.c_str()); }
    return loggedOut ? kExitOk : kExitFailure;
}

}  // namespace morvel::host
