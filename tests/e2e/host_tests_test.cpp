// What the host shows of the on-board test results: the entries read from
// the plug-in's items, the failing ones first, the info screen's summary, and
// the tests command against the emulated car.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_run.h"
#include "test_results.h"

namespace morvel::host {
namespace {

// Checks test results at two levels. The first three tests hand item strings straight to the
// reading, describing and summarising functions, so they need no car and give the same result in
// either build. The other three run the host through RunHost with a named scenario and match its
// exit status and printed lines. kSimulation, set by the build, marks canned replies, which do not
// follow the scenario; expectations that depend on the scenario's results are left out there.
constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;

TEST(TestResults, EntriesAreReadWholeOrNotAtAll) {
    struct Case {
        const char* value;
        int mode;
        // An empty list means the value must be refused: the reader returns false and adds no row.
        // The mode picks the accepted form, so the three-number voltage entry that mode 5 reads is
        // refused under mode 6. In mode 5 the unit follows the value and the range but "counts" is
        // dropped, and limits of 0.000 and 0.000 read as "none".
        std::vector<std::string> rows;  // "module|test|value|limit|pass"
    };
    // clang-format off
    const std::vector<Case> cases = {
        {",01-11 291 max 1024 pass,05-81 80 min 120 fail,", 6, {"|01-11|291|max 1024|pass", "|05-81|80|min 120|fail"}},
        {",10:01-01 10 max 20 pass,18:01-02 30 max 20 fail,", 6, {"10|01-01|10|max 20|pass", "18|01-02|30|max 20|fail"}},
        {",08-02 0.400 0.495 0.945 V fail,0B-01 12 0 30 counts pass,01-01 0.450 0.000 0.000 V pass,", 5,
         {"|08-02|0.400 V|0.495 to 0.945 V|fail", "|0B-01|12|0 to 30|pass", "|01-01|0.450 V|none|pass"}},
        {"Not Supported", 6, {}},
        {"TIMEOUT", 5, {}},
        {",|", 6, {}},
        {",01-11 291 max 1024 maybe,", 6, {}},
        {",01-11 291 over 1024 pass,", 6, {}},
        {",1-11 291 max 1024 pass,", 6, {}},
        {",01-11 291 max 1024 pass", 6, {}},
        {",01-11 0.450 0.000 0.000 V pass,", 6, {}},
        {",ZZ:01-11 291 max 1024 pass,", 6, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Needs to be new for each case, because the reader appends to the rows it is given.
        std::vector<TestResult> rows;
        EXPECT_EQ(ReadTestResults(c.value, c.mode, rows), !c.rows.empty());
        std::vector<std::string> shown;
        for (const TestResult& r : rows) {
            shown.push_back(r.module + "|" + r.test + "|" + r.value + "|" + r.limit + "|" + (r.pass ? "pass" : "fail"));
        }
        EXPECT_EQ(shown, c.rows);
    }
}

TEST(TestResults, WhatAStandardTestChecks) {
    std::vector<TestResult> rows;
    ASSERT_TRUE(ReadTestResults(",01-02 0.450 0.000 0.000 V pass,0A-01 1.00 0.04 2.00 s pass,30-01 1 0 2 counts pass,",
                                5, rows));
    // Appends to the three rows above, so this entry becomes rows[3].
    ASSERT_TRUE(ReadTestResults(",01-11 291 max 1024 pass,", 6, rows));
    // In mode 5 the number after the hyphen picks the oxygen sensor: 01-02 is test 01 on sensor 2.
    // Test 30 has no standard meaning but still names its sensor, while the mode 6 entry 01-11
    // gets neither a standard name nor a sensor.
    EXPECT_EQ(DescribeTest(rows[0]), "rich to lean sensor threshold voltage, oxygen sensor 2");
    EXPECT_EQ(DescribeTest(rows[1]), "sensor period, oxygen sensor 1");
    EXPECT_EQ(DescribeTest(rows[2]), "defined by the maker, oxygen sensor 1");
    EXPECT_EQ(DescribeTest(rows[3]), "defined by the maker");
}

TEST(TestResults, TheInfoScreenSummarisesThemFailingFirst) {
    const std::vector<ReplyItem> items = {
        {"TESTS06", ",01-11 291 max 1024 pass,05-81 80 min 120 fail,", true},
        {"TESTS05", "Not Supported", true},
    };
    // Passing results are only counted; 01-11 gets no line of its own.
    EXPECT_EQ(RenderTestSummary(items),
              "Monitor tests (mode 06): 2 results, 1 failing\n"
              "  FAIL 05-81: 80, limit min 120, defined by the maker\n"
              "Oxygen sensor tests (mode 05): not supported\n");
    // With the item's flag false, its value is shown as the reason and not parsed as entries.
    EXPECT_EQ(RenderTestSummary({{"TESTS06", "status 8 (Comm Port send failed)", false}}),
              "Monitor tests (mode 06): not read (status 8 (Comm Port send failed))\n");
    EXPECT_EQ(RenderTestSummary({{"VIN", "1MVCK29UX1R118450", true}}), "");
}

TEST(MorvelHost, TestsListsTheFailingResultsFirst) {
    for (const char* wait : {"fixed", "early"}) {
        SCOPED_TRACE(wait);
        const HostRun run = RunHost({"--scenario", "tests", "--reply-wait", wait, "tests"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(HasLine(run.out, "^On-board test results on J1850 VPW on COM1$")) << run.out;
        EXPECT_TRUE(HasLine(run.out, "^  Module +Mode +Test +Tests for +Value +Limit +Result$")) << run.out;
        if (kSimulation) {
            EXPECT_TRUE(HasLine(run.out, "^2 results, all pass\\.$")) << run.out;
            // Goes on to the next reply wait, so both are run in simulation too.
            continue;
        }
        EXPECT_TRUE(HasLine(run.out, "^13 results, 3 failing \\(marked !\\)\\.$")) << run.out;
        // The failing rows come first, each marked; the first passing one follows them.
        const std::size_t firstPass = run.out.find("\n  -");
        // The leading newline ties the match to the start of a row, so a "!" elsewhere, as in the
        // "marked !" line, is not taken for one.
        const std::size_t lastFail = run.out.rfind("\n! ");
        ASSERT_NE(lastFail, std::string::npos) << run.out;
        EXPECT_LT(lastFail, firstPass) << run.out;
        EXPECT_TRUE(HasLine(run.out,
                            "^! - +05 +08-02 +highest sensor voltage of the test, oxygen sensor 2 +0\\.400 V +"
                            "0\\.495 to 0\\.945 V +FAIL$"))
            << run.out;
        EXPECT_TRUE(HasLine(run.out, "^! - +06 +05-81 +defined by the maker +80 +min 120 +FAIL$")) << run.out;
        EXPECT_EQ(CountLines(run.out, "^! "), 3u) << run.out;
    }
}

TEST(MorvelHost, TestsOnACarWithout) {
    const HostRun run = RunHost({"--scenario", "vpw", "tests"});
    // A car without test results is not an error: the host says so and still exits with 0.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    if (kSimulation) { return; }
    EXPECT_TRUE(HasLine(run.out, "^No test results\\.$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^Note: Monitor tests \\(mode 06\\): not supported by the vehicle\\.$")) << run.out;
}

TEST(MorvelHost, InfoShowsTheFailingTests) {
    if (kSimulation) { GTEST_SKIP() << "the canned answers pass every test"; }
    const HostRun run = RunHost({"--scenario", "tests", "info"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^Monitor tests \\(mode 06\\): 6 results, 2 failing$")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "^  FAIL 02-03: 41, limit max 40, defined by the maker$")) << run.out;
    // The two modes add up to what the tests command reports for this scenario: 6 and 7 make 13
    // results, 2 and 1 make 3 failing.
    EXPECT_TRUE(HasLine(run.out, "^Oxygen sensor tests \\(mode 05\\): 7 results, 1 failing$")) << run.out;
}

}  // namespace
}  // namespace morvel::host
