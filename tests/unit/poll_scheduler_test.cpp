// Live readings as the host sees them: once and streamed requests, the
// callback with "Stop" and "Break", failing readings, the tick-count wrap,
// logout, and what happens when a reading does not fit the host's buffer.
// All on the virtual clock: a stream that waits sleeps, so a scheduler that
// spun on the tick count would never see it move and these tests would hang.
#include "plugin/poll_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "live/parameter_catalogue.h"
#include "morvel/morvel.h"
#include "plugin/reply_text.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using plugin::PollTable;
using testing::Bytes;
using testing::Fake;
using testing::Host;
using testing::HostCall;
using testing::Result;
using testing::Send;

// A Route Box on J1850 VPW with a vehicle behind it that answers every mode
// 01 request at once with its PID and the data set for it; PIDs marked
// refused get a negative answer.
class Vehicle : public testing::AnsweringDevice {
public:
    std::uint8_t data[256][2] = {};
    std::set<int> refused;
    std::vector<std::uint32_t> requestTimes[256];

protected:
    void OnMessage(const Bytes& m, std::uint32_t nowMs) override {
        if (m[0] == 0x01) {
            Queue({0x01, static_cast<std::uint8_t>(m[1] - 0x10)});
            return;
        }
        const std::uint8_t pid = m[5];
        requestTimes[pid].push_back(nowMs);
        if (refused.count(pid) != 0) {
            Queue(testing::J1850Entry(Bytes{0x48, 0x6B, 0x10, 0x7F, 0x01, pid, 0x12}));
        } else {
            Queue(testing::J1850Entry(Bytes{0x48, 0x6B, 0x10, 0x41, pid, data[pid][0], data[pid][1], 0x00, 0x00}));
        }
    }
};

// Each reading costs one reply wait: the answer is queued at the first poll.
constexpr std::uint32_t kReadingMs = 50;

// Stop the stream whose item starts with `key` at its n-th reading.
std::function<const char*(const HostCall&, std::size_t)> StopAt(std::vector<std::pair<std::string, int>> plan) {
    auto seen = std::make_shared<std::vector<int>>(plan.size(), 0);
    return [plan, seen](const HostCall& call, std::size_t) -> const char* {
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (call.text.rfind(plan[i].first + "=", 0) == 0 && ++(*seen)[i] == plan[i].second) { return "Stop"; }
        }
        return nullptr;
    };
}

class PollSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void Start(std::uint32_t clockMs = 100000) {
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        Fake().Reset(clockMs);
        vehicle_ = Fake().Attach<Vehicle>();
        vehicle_->data[0x05][0] = 0x7B;  // 181 deg F
        vehicle_->data[0x0C][0] = 0x0C;  // 768.25 rpm
        vehicle_->data[0x0C][1] = 0x01;
        vehicle_->data[0x11][0] = 0x80;  // 50.2 %
        ASSERT_EQ(Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
        Fake().ClearLog();
        t0_ = Fake().Now();
    }
    std::uint32_t Since(std::uint32_t atMs) const { return atMs - t0_; }

    std::shared_ptr<Vehicle> vehicle_;
    std::uint32_t t0_ = 0;
};

const char* const kRpm = "RPM= 768.3|";
const char* const kEct = "ECT=   181|";
const char* const kTps = "TPS=  50.2|";

TEST_F(PollSchedulerTest, OnceRequestsAndSinglePasses) {
    struct Case {
        const char* line;
        bool callback;
        std::vector<std::pair<std::string, int>> calls;
        const char* text;
    };
    const Case cases[] = {
        // Without a callback every request is read once, streams included.
        {"RPM=stream|500", false, {}, kRpm},
        {"TPS=get ECT=get RPM=stream|10", false, {}, "ECT=   181|RPM= 768.3|TPS=  50.2|"},
        {"PORT_NUM=get|RPM=get", false, {}, "PORT_NUM=1|RPM= 768.3|"},
        {"RPM=get", true, {{kRpm, 0}, {"", 0}}, ""},
        // The first callback also carries the items of the request's commands.
        {"PORT_NUM=get|RPM=get", true, {{"PORT_NUM=1|RPM= 768.3|", 0}, {"", 0}}, ""},
        {"PORT_NUM=get|||", true, {{"PORT_NUM=1|", 0}}, "PORT_NUM=1|"},
        // A negative interval, or one without digits, is a once request.
        {"RPM=stream|-1000", true, {{kRpm, 0}, {"", 0}}, ""},
        {"RPM=stream|soon", true, {{kRpm, 0}, {"", 0}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Start();
        Host host;
        const Result r = Send(c.line, c.callback ? &host : nullptr);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.text, c.text);
        std::vector<std::pair<std::string, int>> calls;
        for (const HostCall& call : host.calls) { calls.emplace_back(call.text, call.status); }
        EXPECT_EQ(calls, c.calls);
        for (std::uint32_t active : PollTable.active) { EXPECT_EQ(active, 0u); }
    }
}

TEST_F(PollSchedulerTest, AStreamKeepsItsIntervalUntilStop) {
    Host host;
    host.answer = StopAt({{"RPM", 4}});
    const Result r = Send("RPM=stream|1000", &host);
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    ASSERT_EQ(host.calls.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(host.calls[i].text, kRpm);
        EXPECT_EQ(Since(host.calls[i].atMs), kReadingMs + 1000 * i);
    }
    EXPECT_EQ(host.calls[4].text, "");
    EXPECT_EQ(host.calls[4].status, 0);
    // Between readings the plug-in sleeps out the rest of the interval at once.
    const std::vector<std::uint32_t> sleeps = {50, 950, 50, 950, 50, 950, 50};
    EXPECT_EQ(Fake().Sleeps(), sleeps);
    EXPECT_EQ(PollTable.active[12], 0u);
}

TEST_F(PollSchedulerTest, TwoStreamsInterleaveInSlotOrderAndStopOneByOne) {
    Host host;
    host.answer = StopAt({{"ECT", 2}, {"RPM", 4}});
    const Result r = Send("RPM=stream|400|ECT=stream|1000", &host);
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    for (const HostCall& call : host.calls) { seen.emplace_back(call.text, Since(call.atMs)); }
    // Both due at first: slot 5 before slot 12. Then each at its own interval
    // from the tick before its previous reading.
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {kEct, 50}, {kRpm, 100}, {kRpm, 500}, {kRpm, 900}, {kEct, 1050}, {kRpm, 1300}, {"", 1300},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(PollSchedulerTest, OnlyTheExactWordsCount) {
    Host host;
    const char* words[] = {"stop", "Stop ", "STOP", "Break!", "Stopp", "Stop"};
    host.answer = [&](const HostCall&, std::size_t n) { return n <= 6 ? words[n - 1] : nullptr; };
    const Result r = Send("RPM=stream|1000", &host);
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    ASSERT_EQ(host.calls.size(), 7u);
    EXPECT_EQ(host.calls[5].text, kRpm);  // the reply was emptied after every word
    EXPECT_EQ(host.calls[6].text, "");
}

TEST_F(PollSchedulerTest, BreakReturnsAtOnceAndTheNextCallResumes) {
    Host host;
    host.answer = [](const HostCall&, std::size_t n) { return n == 2 ? "Break" : nullptr; };
    const Result r = Send("ECT=stream|1000|RPM=stream|1000", &host);
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    EXPECT_EQ(r.text, "Break");
    ASSERT_EQ(host.calls.size(), 2u);  // no final call
    EXPECT_EQ(PollTable.active[5], 1u);
    EXPECT_EQ(PollTable.active[12], 1u);

    // A line of delimiters only goes straight to the readings.
    Host next;
    next.answer = StopAt({{"ECT", 1}, {"RPM", 1}});
    EXPECT_EQ(Send("|||||", &next).status, MORVEL_STATUS_OK);
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    for (const HostCall& call : next.calls) { seen.emplace_back(call.text, Since(call.atMs)); }
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {{kEct, 1050}, {kRpm, 1100}, {"", 1100}};
    EXPECT_EQ(seen, expected);
}

TEST_F(PollSchedulerTest, AFailingReadingEndsTheCall) {
    vehicle_->refused.insert(0x0C);

    // With a callback: the failing item goes to the host with its status; the
    // streams stay and are retried when they next fall due.
    Host host;
    Result r = Send("ECT=stream|1000|RPM=stream|1000", &host);
    EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_INVALID);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].text, kEct);
    EXPECT_EQ(host.calls[1].text, "RPM=");
    EXPECT_EQ(host.calls[1].status, MORVEL_STATUS_NETWORK_INVALID);
    EXPECT_EQ(PollTable.active[5], 1u);
    EXPECT_EQ(PollTable.active[12], 1u);

    // "Break" is honoured first, and the status still comes back.
    Start();
    vehicle_->refused.insert(0x0C);
    Host breaking;
    breaking.answer = [](const HostCall& call, std::size_t) { return call.status != 0 ? "Break" : nullptr; };
    r = Send("RPM=stream|1000", &breaking);
    EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_INVALID);
    EXPECT_EQ(r.text, "Break");

    // Without a callback the items read before it stay, and later slots are
    // not read: they wait for the next call.
    Start();
    vehicle_->refused.insert(0x0C);
    r = Send("TPS=get|RPM=get|ECT=get");
    EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_INVALID);
    EXPECT_EQ(r.text, "ECT=   181|RPM=");
    EXPECT_EQ(vehicle_->requestTimes[0x11].size(), 0u);
    EXPECT_EQ(PollTable.active[12], 0u);
    EXPECT_EQ(PollTable.active[17], 1u);
    r = Send("|||||");
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    EXPECT_EQ(r.text, kTps);
}

// A failing reading ends the call, and the slots after it are not read in
// that call and stay pending, once requests included; a line that a command
// ends early takes no readings, and its requests wait for the next call that
// gets to them, whether the command failed or succeeded.
TEST_F(PollSchedulerTest, RequestsAFailingCallDidNotReachStayPending) {
    struct Case {
        const char* name;
        const char* earlier;  // a line before, which succeeds; null for none
        const char* line;     // RPM (slot 12) is refused by the vehicle in this line only
        bool callback;
        bool breaks;     // the host answers a failing reading with "Break"
        bool sendFails;  // the first write to the port in this line fails
        MorvelStatus status;
        std::string next;  // what the next call reads, a second later, without a callback
    };
    const char* const login = "RPM=get|LOGIN_VPW=get";
    const std::string rpmTps = std::string(kRpm) + kTps;
    // clang-format off
    const Case cases[] = {
    //   name                                 earlier  line                                          callback breaks send   status                            next
        {"a failing reading, no callback",    nullptr, "TPS=get|RPM=get|ECT=get",                    false,   false, false, MORVEL_STATUS_NETWORK_INVALID,    kTps},
        {"a failing reading, stream behind",  nullptr, "TPS=stream|1000|RPM=get|ECT=get",            false,   false, false, MORVEL_STATUS_NETWORK_INVALID,    kTps},
        {"a failing reading, callback",       nullptr, "ECT=get|RPM=stream|1000|TPS=get",            true,    false, false, MORVEL_STATUS_NETWORK_INVALID,    rpmTps},
        {"a failing reading, then Break",     nullptr, "RPM=stream|1000|TPS=get",                    true,    true,  false, MORVEL_STATUS_NETWORK_INVALID,    rpmTps},
        {"a failing once request is gone",    nullptr, "RPM=get|TPS=get",                            false,   false, false, MORVEL_STATUS_NETWORK_INVALID,    kTps},
        {"a port number refused",             nullptr, "RPM=get|PORT_NUM=set|9",                     true,    false, false, MORVEL_STATUS_PORT_NUMBER,        kRpm},
        {"a line rate refused, stream kept",  nullptr, "ECT=stream|1000|RPM=get|PORT_BAUD=set|9600", false,   false, false, MORVEL_STATUS_PORT_BAUD,          std::string(kEct) + kRpm},
        {"a code read that cannot send",      nullptr, "RPM=get|DTC03=get",                          true,    false, true,  MORVEL_STATUS_PORT_SEND,          kRpm},
        {"a login that cannot send",          nullptr, login,                                        false,   false, true,  MORVEL_STATUS_PORT_SEND,          kRpm},
        {"left by an earlier line",           login,   "PORT_NUM=set|0",                             false,   false, false, MORVEL_STATUS_PORT_NUMBER,        kRpm},
        {"an early end that succeeds",        nullptr, login,                                        true,    false, false, MORVEL_STATUS_OK,                 kRpm},
        {"a line too short",                  login,   "RPM",                                        true,    false, false, MORVEL_STATUS_REQUEST_TOO_SHORT,  kRpm},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        if (c.earlier != nullptr) { ASSERT_EQ(Send(c.earlier).status, MORVEL_STATUS_OK); }
        vehicle_->refused.insert(0x0C);
        if (c.sendFails) { Fake().FailOn(testing::Call::Write, 1); }
        Host host;
        if (c.breaks) {
            host.answer = [](const HostCall& call, std::size_t) { return call.status != 0 ? "Break" : nullptr; };
        }
        EXPECT_EQ(Send(c.line, c.callback ? &host : nullptr).status, c.status);

        // The next call comes when the streams are due again.
        vehicle_->refused.clear();
        Fake().Advance(1000);
        if (!link::PortIsOpen(testing::Link())) { ASSERT_EQ(Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK); }
        const Result next = Send("|||||");
        EXPECT_EQ(next.status, MORVEL_STATUS_OK);
        EXPECT_EQ(next.text, c.next);
    }
}

TEST_F(PollSchedulerTest, TheTickCountWraps) {
    // The stream starts 120 ms before the tick count wraps to 0.
    Start(0xFFFFFFFFu - 390 - 120 + 1);
    ASSERT_EQ(Fake().Now(), 0xFFFFFFFFu - 120 + 1);
    Host host;
    host.answer = StopAt({{"RPM", 3}});
    EXPECT_EQ(Send("RPM=stream|1000", &host).status, MORVEL_STATUS_OK);
    const std::vector<std::uint32_t>& requests = vehicle_->requestTimes[0x0C];
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1] - requests[0], 1000u);
    EXPECT_EQ(requests[1], 880u);
    EXPECT_EQ(requests[2] - requests[1], 1000u);
}

TEST_F(PollSchedulerTest, ANewStreamWaitsUntilTheTickCountReachesItsInterval) {
    Start(200);  // the login ends at 590 ms after the system started
    Host host;
    host.answer = StopAt({{"RPM", 1}});
    EXPECT_EQ(Send("RPM=stream|1000", &host).status, MORVEL_STATUS_OK);
    ASSERT_EQ(vehicle_->requestTimes[0x0C].size(), 1u);
    EXPECT_EQ(vehicle_->requestTimes[0x0C][0], 1000u);
}

TEST_F(PollSchedulerTest, AKeywordGivenAgainRestartsItsSlot) {
    Host host;
    host.answer = [](const HostCall&, std::size_t) { return "Break"; };
    Send("RPM=stream|1000", &host);  // read at 0, next due at 1000

    // A new interval, due at once: last-run tick 0.
    Host faster;
    faster.answer = StopAt({{"RPM", 3}});
    Send("RPM=stream|200", &faster);
    std::vector<std::uint32_t> requests;
    for (std::uint32_t at : vehicle_->requestTimes[0x0C]) { requests.push_back(Since(at)); }
    EXPECT_EQ(requests, (std::vector<std::uint32_t>{0, 50, 250, 450}));

    // A once keyword replaces the stream: one more reading, then the slot is free.
    Send("RPM=stream|1000", &host);
    Host once;
    EXPECT_EQ(Send("RPM=get", &once).status, MORVEL_STATUS_OK);
    ASSERT_EQ(once.calls.size(), 2u);
    EXPECT_EQ(once.calls[0].text, kRpm);
    EXPECT_EQ(PollTable.active[12], 0u);
    EXPECT_EQ(PollTable.interval[12], 0u);
}

TEST_F(PollSchedulerTest, LogoutClearsEverySlot) {
    Host host;
    host.answer = [](const HostCall&, std::size_t) { return "Break"; };
    Send("ECT=stream|1000|RPM=stream|500", &host);
    const std::size_t requests = vehicle_->requestTimes[0x05].size() + vehicle_->requestTimes[0x0C].size();

    Host logout;
    const Result r = Send("LOGOUT=set", &logout);
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    ASSERT_EQ(logout.calls.size(), 1u);
    EXPECT_EQ(logout.calls[0].text, "LOGOUT=true|");
    EXPECT_EQ(vehicle_->requestTimes[0x05].size() + vehicle_->requestTimes[0x0C].size(), requests);
    for (std::uint32_t active : PollTable.active) { EXPECT_EQ(active, 0u); }
    EXPECT_EQ(PollTable.interval[12], 500u);  // intervals stay as they were
}

TEST_F(PollSchedulerTest, AReadingThatDoesNotFitWaitsForTheNextCall) {
    char buffer[MORVEL_REPLY_CAPACITY];
    TransactionBuffer replyItem;
    const std::string filler(4080, 'f');

    // Without a callback: RPM still fits behind the commands' items, TPS does not.
    plugin::PlaceOnce(12);
    plugin::PlaceOnce(17);
    plugin::ReplyText reply(buffer);
    ASSERT_TRUE(reply.Append(filler.c_str()));
    EXPECT_EQ(plugin::ServiceLoop(testing::Link(), reply, nullptr, replyItem), MORVEL_STATUS_OK);
    EXPECT_EQ(std::string(buffer), filler + kRpm);
    EXPECT_EQ(PollTable.active[12], 0u);
    EXPECT_EQ(PollTable.active[17], 1u);
    EXPECT_EQ(Send("|||||").text, kTps);

    // With a callback: the host gets what is there with status 0; the stream
    // stays due and its next reading comes in the next call.
    plugin::PlaceRepeated(12, 1000);
    reply.Clear();
    ASSERT_TRUE(reply.Append(std::string(4090, 'f').c_str()));
    Host host;
    EXPECT_EQ(plugin::ServiceLoop(testing::Link(), reply, testing::CallbackFor(host), replyItem), MORVEL_STATUS_OK);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].text.size(), 4090u);
    EXPECT_EQ(PollTable.active[12], 1u);
    EXPECT_EQ(PollTable.lastRun[12], 0u);

    Host next;
    next.answer = StopAt({{"RPM", 1}});
    const std::uint32_t before = Fake().Now();
    Send("|||||", &next);
    ASSERT_EQ(next.calls.size(), 2u);
    EXPECT_EQ(next.calls[0].text, kRpm);
    EXPECT_EQ(next.calls[0].atMs - before, kReadingMs);  // read at once, not an interval later
}

// --- The keywords -----------------------------------------------------------------

TEST(ParameterKeywords, EveryKeywordReadsItsSlotUnderItsReplyKey) {
    std::set<std::string> keywords;
    std::set<int> slots;
    for (const plugin::ParameterKeyword& row : plugin::kParameterKeywords) {
        slots.insert(row.slot);
        for (const char* keyword : {row.once, row.repeated}) {
            if (keyword == nullptr) { continue; }
            keywords.insert(keyword);
            SCOPED_TRACE(keyword);
            testing::ResetLibrary(AdapterVariant::FrameProtocol, true);
            Fake().Attach<testing::ScriptedDevice>();
            ASSERT_EQ(Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);

            const std::string line = keyword == row.once ? std::string(keyword) : std::string(keyword) + "|1000";
            const Result r = Send(line.c_str());
            EXPECT_EQ(r.status, MORVEL_STATUS_OK);
            EXPECT_EQ(r.text.rfind(std::string(live::ReplyKey(row.slot)) + "=", 0), 0u) << r.text;
            EXPECT_EQ(r.text.back(), '|');
            EXPECT_EQ(PollTable.interval[row.slot], keyword == row.once ? 0u : 1000u);
        }
    }
    EXPECT_EQ(keywords.size(), 54u);
    EXPECT_EQ(slots.size(), 28u);
    for (int unreachable : {2, 19, 29, 31, 32}) { EXPECT_EQ(slots.count(unreachable), 0u); }

    // The host's own words for three of them.
    testing::ResetLibrary(AdapterVariant::FrameProtocol, true);
    Fake().Attach<testing::ScriptedDevice>();
    ASSERT_EQ(Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
    EXPECT_EQ(Send("STAT=set|1000").text, "STAT12=OL S|");
    EXPECT_EQ(Send("STAT=get").text, "STAT=True,127,No,No,No,No,No,No,No,No,No,No,No,No,|");
    EXPECT_EQ(Send("MPH=get").text, "VS=   158|");
    EXPECT_EQ(Send("STAT=stream|1000 VS=get").text, "");
}

}  // namespace
}  // namespace morvel
