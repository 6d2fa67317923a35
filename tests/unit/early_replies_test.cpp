// The early end of every wait: the setting, each exchange ending once its
// answer is whole, and nothing given up sooner or sent otherwise than with
// the fixed steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/frame_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"
#include "morvel/morvel.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::kAck19200;
using testing::kAckIso;
using testing::kAckVpw;
using testing::kSupported;
using testing::kSupportedIso;
using testing::PacketRecord;
using testing::PacketReply;
using testing::ScriptedDevice;

// The fixed steps of a login: each Route Box command's pause and poll, then the request's.
constexpr std::uint32_t kCommandPause = link::kWaits.routeBoxCommandPauseMs;
constexpr std::uint32_t kLoginPause = link::kWaits.loginReplyPauseMs;
constexpr std::uint32_t kPoll = link::kWaits.pollIntervalMs;
// The response windows of J1850 VPW and ISO 9141-2 (130 and 107 ms): P2 max, a
// frame's time on the bus and on the serial line, and the margin.
constexpr std::uint32_t kWindowVpw =
    link::kWaits.p2MaxJ1850Ms + link::kWaits.frameBusVpwMs + link::kWaits.frameSerialMs + link::kWaits.windowMarginMs;
constexpr std::uint32_t kWindowIso =
    link::kWaits.p2MaxIsoMs + link::kWaits.frameBusIsoMs + link::kWaits.frameSerialMs + link::kWaits.windowMarginMs;

const Bytes kRpm = testing::J1850Entry("48 6B 10 41 0C 0C 01");
const Bytes kRpmIso = testing::IsoEntry("48 6B 10 41 0C 0C 01");

std::string Reply(const char* line) {
    char reply[MORVEL_REPLY_CAPACITY];
    (void)OMGetData(line, reply, nullptr);
    return reply;
}

class EarlyRepliesTest : public ::testing::Test {
protected:
    void Use(AdapterVariant adapter) {
        testing::ResetLibrary(adapter);
        box_ = Fake().Attach<ScriptedDevice>();
    }
    void SetUp() override { Use(AdapterVariant::FrameProtocol); }
    // Milliseconds of virtual time one request line takes.
    std::uint32_t Timed(const char* line, std::string* reply = nullptr) {
        const std::uint32_t start = Fake().Now();
        const std::string r = Reply(line);
        if (reply != nullptr) { *reply = r; }
        return Fake().Now() - start;
    }

    std::shared_ptr<ScriptedDevice> box_;
};

TEST_F(EarlyRepliesTest, TheSettingStartsFixedAndOutlivesALogout) {
    EXPECT_EQ(Reply("REPLY_WAIT=get"), "REPLY_WAIT=fixed|");
    EXPECT_EQ(Reply("REPLY_WAIT=set|early"), "REPLY_WAIT=early|");
    EXPECT_EQ(Reply("LOGOUT=set|REPLY_WAIT=get"), "LOGOUT=true|REPLY_WAIT=early|");
    EXPECT_EQ(Reply("REPLY_WAIT=set|sooner"), "REPLY_WAIT=early|");  // an unknown word changes nothing
    EXPECT_EQ(Reply("REPLY_WAIT=set"), "REPLY_WAIT=early|");
    EXPECT_EQ(Reply("REPLY_WAIT=set| fixed|PORT_NUM=get"), "REPLY_WAIT=fixed|PORT_NUM=1|");
    char caps[MORVEL_CAPS_CAPACITY];
    OMGetCaps(caps);
    EXPECT_EQ(std::string(caps).find("REPLY_WAIT"), std::string::npos);
}

// Each wait ends when its answer is whole: the time a request takes is the
// time its answers take to come (and, for a packet reply, the moment of quiet
// that shows it whole), not the fixed steps'.
TEST_F(EarlyRepliesTest, EachWaitEndsWithItsAnswer) {
    struct Case {
        const char* name;
        AdapterVariant adapter;
        std::vector<std::pair<Bytes, std::uint32_t>> replies;  // answer and its delay, per message
        const char* line;
        const char* item;
        std::uint32_t fixedMs;
        std::uint32_t earlyMs;
    };
    const Bytes rpmPacket = PacketReply({PacketRecord("48 6B 10 41 0C 0C 01")});
    const Bytes codes = [] {
        Bytes b = testing::J1850Entry("48 6B 10 43 01 43 01 96 00 00");
        const Bytes second = testing::J1850Entry("48 6B 18 43 02 34 00 00 00 00");
        b.insert(b.end(), second.begin(), second.end());
        return b;
    }();
    // clang-format off
    const Case cases[] = {
        // Two commands (20 ms and a 50 ms poll each), then the request (200 ms and a poll).
        // Early, the login's answer is followed by the response window (130 ms on VPW,
        // 107 ms on ISO 9141-2), so that every module that answers is heard.
        {"frame login", AdapterVariant::FrameProtocol, {{kAck19200, 3}, {kAckVpw, 3}, {kSupported, 12}},
         "LOGIN_VPW=get", "LOGIN_VPW=True|", 2 * (kCommandPause + kPoll) + kLoginPause + kPoll, 3 + 3 + 12 + kWindowVpw},
        {"ISO 9141-2 login", AdapterVariant::FrameProtocol,
         {{kAck19200, 3}, {kAckIso, 3}, {Hex("03 55 08 08"), 400}, {kSupportedIso, 40}}, "LOGIN_91412=get",
         "LOGIN_91412=True|", 2 * (kCommandPause + kPoll) + link::kWaits.isoInitPauseMs + kPoll + kLoginPause + kPoll,
         // P3 on the K-line: the request's own 7 bytes on the serial line (3 ms) count towards it,
         // and one millisecond more keeps it whatever the tick.
         3 + 3 + 400 + link::kWaits.isoRequestGapMs - 3 + 1 + 40 + kWindowIso},
        {"packet login", AdapterVariant::PacketProtocol,
         {{PacketReply({PacketRecord("48 6B 10 41 00 BE 1F A8 13")}), 35}}, "LOGIN_VPW=get", "LOGIN_VPW=True|",
         100, 35 + link::kWaits.quietAfterReplyMs},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", early" : ", fixed"));
            Use(c.adapter);
            if (early) { testing::Link().port.replyWait = link::ReplyWait::Early; }
            for (const auto& [bytes, delay] : c.replies) { box_->Then(bytes, delay); }
            std::string reply;
            const std::uint32_t ms = Timed(c.line, &reply);
            EXPECT_EQ(reply, c.item);
            EXPECT_EQ(ms, early ? c.earlyMs : c.fixedMs);
        }
    }

    // After a login: a reading, a packet reading, the codes of two modules
    // and a clear (every module may still answer until the line has been
    // quiet for the response window after the last frame: 130 ms on VPW).
    // With fixed steps each answer is seen at the poll after it came, and
    // read one sleep later: 100 ms; the window then takes three more polls,
    // and a packet reply that stopped at a record's end one more.
    struct Reading {
        const char* name;
        AdapterVariant adapter;
        Bytes answer;
        std::uint32_t delayMs;
        const char* line;
        const char* item;
        std::uint32_t fixedMs;
        std::uint32_t earlyMs;
    };
    // clang-format off
    const Reading readings[] = {
        {"reading", AdapterVariant::FrameProtocol, kRpm, 12, "RPM=get", "RPM= 768.3|", 100, 12},
        {"packet reading", AdapterVariant::PacketProtocol, rpmPacket, 35, "RPM=get", "RPM= 768.3|", 100, 35 + link::kWaits.quietAfterReplyMs},
        {"packet reading, short reply", AdapterVariant::PacketProtocol,
         PacketReply({PacketRecord("48 6B 10 41 0C 0C 01")}, 0x01, 1), 35, "RPM=get", "RPM= 768.3|", 150, 35 + 25},
        {"codes of two modules", AdapterVariant::FrameProtocol, codes, 12, "DTC03=get", "DTC03=,P0143,P0196,P0234,|",
         100 + 150, 12 + kWindowVpw},
        {"clear", AdapterVariant::FrameProtocol, testing::J1850Entry("48 6B 10 44"), 12, "CLEAR04=get",
         "CLEAR04=True|", 100 + 150, 12 + kWindowVpw},
    };
    // clang-format on
    for (const Reading& c : readings) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", early" : ", fixed"));
            Use(c.adapter);
            if (c.adapter == AdapterVariant::FrameProtocol) {
                box_->Then(kAck19200).Then(kAckVpw).Then(kSupported);
            } else {
                box_->Then(PacketReply({PacketRecord("48 6B 10 41 00 BE 1F A8 13")}));
            }
            ASSERT_EQ(Reply("LOGIN_VPW=get"), "LOGIN_VPW=True|");
            if (early) { testing::Link().port.replyWait = link::ReplyWait::Early; }
            box_->Then(c.answer, c.delayMs);
            std::string reply;
            const std::uint32_t ms = Timed(c.line, &reply);
            EXPECT_EQ(reply, c.item);
            EXPECT_EQ(ms, early ? c.earlyMs : c.fixedMs);
        }
    }
}

// What the line carries and what the host is told are the same in both
// modes, for answers and for silence; silence is given up no sooner.
TEST_F(EarlyRepliesTest, SameBytesSameRepliesAndNoAnswerGivenUpSooner) {
    struct Run {
        std::vector<std::string> replies;
        std::vector<std::uint8_t> written;
        std::uint32_t ms;
    };
    const char* lines[] = {"LOGIN_VPW=get", "RPM=get", "LOAD=get", "DTC03=get", "CLEAR04=get", "LOGOUT=set"};
    auto session = [&](bool early, bool silentCar) {
        Use(AdapterVariant::FrameProtocol);
        if (early) { testing::Link().port.replyWait = link::ReplyWait::Early; }
        box_->Then(kAck19200, 2).Then(kAckVpw, 2);
        if (!silentCar) {
            box_->Then(kSupported, 8).Then(kRpm, 8).Then(testing::J1850Entry("48 6B 10 41 04 40"), 8);
            box_->Then(testing::J1850Entry("48 6B 10 43 01 43 00 00 00 00"), 8)
                .Then(testing::J1850Entry("48 6B 10 44"), 8);
            box_->Then(kAck19200, 2);  // the logout's command
        }
        Run run;
        const std::uint32_t start = Fake().Now();
        for (const char* line : lines) {
            // A silent car: the requests after the failed login still go out.
            if (silentCar && std::string(line) == "RPM=get") { box_->Then(kAck19200, 2); }
            run.replies.push_back(Reply(line));
        }
        run.written = Fake().WrittenBytes();
        run.ms = Fake().Now() - start;
        return run;
    };
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent car" : "answering car");
        const Run fixed = session(false, silent);
        const Run early = session(true, silent);
        EXPECT_EQ(early.replies, fixed.replies);
        EXPECT_EQ(early.written, fixed.written);
        if (silent) {
            EXPECT_GE(early.ms, fixed.ms - 200);  // the fixed steps' last poll sees nothing its sleep brought
        } else {
            EXPECT_LT(early.ms, fixed.ms);
        }
    }
}

// ISO 9141-2: the next request reaches the K-line 55 ms after the last
// answer left it. The answer's entry (9 bytes) reached the PC after its end
// on the bus; the request (7 bytes) reaches the bus after it has crossed the
// serial line: 16 bytes, 8.3 ms at 19200 bit/s, and the rest rounded up,
// with one millisecond for the tick count, which moves in whole ones: the
// gap on the K-line is never under 55 ms, whichever moment the tick turns.
TEST_F(EarlyRepliesTest, IsoRequestsKeepTheirGap) {
    box_->Then(kAck19200, 2).Then(kAckIso, 2).Then(Hex("03 55 08 08"), 300).Then(kSupportedIso, 30);
    ASSERT_EQ(Reply("LOGIN_91412=get"), "LOGIN_91412=True|");
    testing::Link().port.replyWait = link::ReplyWait::Early;
    box_->Then(kRpmIso, 30).Then(kRpmIso, 30);
    Fake().ClearLog();
    ASSERT_EQ(Reply("RPM=get"), "RPM= 768.3|");
    const std::uint32_t answered = Fake().Now();
    ASSERT_EQ(Reply("RPM=get"), "RPM= 768.3|");
    const std::uint32_t secondRequest = Fake().Writes().at(7).atMs;
    EXPECT_EQ(secondRequest - answered, 48u);
}

}  // namespace
}  // namespace morvel
