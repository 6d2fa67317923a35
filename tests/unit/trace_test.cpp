// The trace of the wire: what it records of a session, how it shows a bad
// answer, and that a full or failing trace file never breaks a reading.
#include "link/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "morvel/morvel.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::kSupported;
using testing::ScriptedDevice;

const Bytes kRpm = testing::J1850Entry("48 6B 10 41 0C 0C 01");

std::string Reply(const std::string& line) {
    char reply[MORVEL_REPLY_CAPACITY];
    (void)OMGetData(line.c_str(), reply, nullptr);
    return reply;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) { ++n; }
    return n;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ResetLibrary();
        box_ = Fake().Attach<ScriptedDevice>();
        box_->Then(Hex("01 F4")).Then(Hex("01 F2")).Then(kSupported);
    }
    std::shared_ptr<ScriptedDevice> box_;
};

TEST_F(TraceTest, ASessionAsTheWireSawIt) {
    EXPECT_EQ(Reply("TRACE=get"), "TRACE=off|");
    EXPECT_EQ(Reply("TRACE=set| /logs/car.trace "), "TRACE=/logs/car.trace|");
    EXPECT_EQ(Reply("LOGIN_VPW=get"), "LOGIN_VPW=True|");
    Bytes corrupt = kRpm;
    corrupt.back() ^= 0x01;
    box_->Then(corrupt).Then(kRpm);
    EXPECT_EQ(Reply("RPM=get"), "RPM= 768.3|");
    EXPECT_EQ(Reply("TRACE=set|"), "TRACE=off|");
    EXPECT_EQ(Reply("RPM=get"), "RPM=TIMEOUT|");  // not traced

    const std::string trace = Fake().FileText("/logs/car.trace");
    for (const char* line : {
             "trace begins",
             "request LOGIN_VPW=get",
             "open COM1: status 0",
             "tx 01 04\n",
             "rx 01 F4\n",
             "tx 16 68 6A F1 01 00 17\n",
             "pause 200 ms",
             "frame at byte 0: length 10, check byte right, service 41, pid 00: answer",
             "request RPM=get",
             "tx 16 68 6A F1 01 0C 8B\n",
             "frame at byte 0: length 8, check byte wrong, service 41, pid 0C: corrupt",
             // Passed over whole: no byte inside it is taken for a frame still arriving.
             "wait 300 ms: no answer, 0 bytes",
             "pause 50 ms",
             "frame at byte 0: length 8, check byte right, service 41, pid 0C: answer",
             "status 0 No Errors",
             "request TRACE=set|",
             "trace ends\n",
         }) {
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    }
    EXPECT_EQ(Count(trace, "request RPM=get"), 1);
    EXPECT_EQ(trace.find(" cut: "), std::string::npos) << trace;
    // Every line: the milliseconds since the trace began, then the event.
    std::size_t start = 0;
    while (start < trace.size()) {
        const std::size_t end = trace.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = trace.substr(start, end - start);
        EXPECT_GE(line.size(), 10u) << line;
        EXPECT_EQ(line.find_first_not_of(" 0123456789"), 9u) << line;
        start = end + 1;
    }
}

TEST_F(TraceTest, StaleAndCutAnswersAreNamed) {
    ASSERT_EQ(Reply("TRACE=set|t"), "TRACE=t|");
    ASSERT_EQ(Reply("LOGIN_VPW=get"), "LOGIN_VPW=True|");
    const Bytes speed = testing::J1850Entry("48 6B 10 41 0D 40");
    Bytes both = speed;
    both.insert(both.end(), kRpm.begin(), kRpm.begin() + 4);
    box_->Then(both).Then(kRpm);
    EXPECT_EQ(Reply("RPM=get"), "RPM= 768.3|");
    const std::string trace = Fake().FileText("t");
    EXPECT_NE(trace.find("service 41, pid 0D: stale"), std::string::npos) << trace;
    EXPECT_NE(trace.find("frame at byte 8 cut: 3 of 8 bytes"), std::string::npos) << trace;
}

TEST_F(TraceTest, AtItsCapTheTraceEndsWithAClosingLine) {
    link::SetTraceCap(1500);
    ASSERT_EQ(Reply("TRACE=set|capped"), "TRACE=capped|");
    ASSERT_EQ(Reply("LOGIN_VPW=get"), "LOGIN_VPW=True|");
    box_->Otherwise(kRpm);
    for (int i = 0; i < 20; ++i) { ASSERT_EQ(Reply("RPM=get"), "RPM= 768.3|"); }
    EXPECT_EQ(Reply("TRACE=get"), "TRACE=full|");
    const std::string trace = Fake().FileText("capped");
    EXPECT_LE(trace.size(), 1500u);
    const std::string closing = "trace ends: size cap reached\n";
    ASSERT_GE(trace.size(), closing.size());
    EXPECT_EQ(trace.substr(trace.size() - closing.size()), closing);
    EXPECT_EQ(Count(trace, "size cap"), 1);
}

TEST_F(TraceTest, AFileThatCannotBeWrittenTurnsTheTraceOffAndReadingsGoOn) {
    Fake().RefusePath("/dev/ttyS0");
    EXPECT_EQ(Reply("TRACE=set|/dev/ttyS0"), "TRACE=failed|");
    EXPECT_EQ(Reply("TRACE=set|bad\x01name"), "TRACE=failed|");  // the reply never echoes such bytes
    ASSERT_EQ(Reply("TRACE=set|full-disk"), "TRACE=full-disk|");
    Fake().FailFileWritesFrom(1);
    EXPECT_EQ(Reply("LOGIN_VPW=get"), "LOGIN_VPW=True|");
    box_->Then(kRpm);
    EXPECT_EQ(Reply("RPM=get"), "RPM= 768.3|");
    EXPECT_EQ(Reply("TRACE=get"), "TRACE=failed|");
}

TEST_F(TraceTest, TheEnvironmentStartsATraceWhenThePortOpens) {
    Fake().SetEnvironment("MORVEL_TRACE", "from-env.trace");
    EXPECT_EQ(Reply("TRACE=get"), "TRACE=off|");
    EXPECT_EQ(Reply("LOGIN_VPW=get"), "LOGIN_VPW=True|");
    EXPECT_EQ(Reply("TRACE=get"), "TRACE=from-env.trace|");
    EXPECT_NE(Fake().FileText("from-env.trace").find("open COM1: status 0"), std::string::npos);
    // Its first line after the header is the login that opened the port.
    const std::string text = Fake().FileText("from-env.trace");
    const std::size_t begins = text.find("trace begins");
    ASSERT_NE(begins, std::string::npos) << text;
    EXPECT_NE(text.find(" request LOGIN_VPW=get\n", begins), std::string::npos) << text;
    EXPECT_LT(text.find(" request LOGIN_VPW=get\n", begins), text.find("open COM1")) << text;
}

}  // namespace
}  // namespace morvel
