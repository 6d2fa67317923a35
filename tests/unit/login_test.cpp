// Logging in on each network in both adapters: the bytes on the wire, the
// attempts and pauses, every verdict, and the state each login leaves behind.
#include "link/login.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"
#include "morvel/morvel.h"
#include "plugin/poll_scheduler.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Call;
using testing::Fake;
using testing::Hex;
using testing::kAck19200;
using testing::kAckIso;
using testing::kAckPwm;
using testing::kAckVpw;
using testing::kIsoInitialised;
using testing::kSupported;
using testing::kSupportedIso;
using testing::ScriptedDevice;

// A negative response: 7F, then the service it refuses (01), where a positive answer would carry
// 41.
const Bytes kNegative = testing::J1850Entry("48 6B 10 7F 01 12");

std::vector<Bytes> Messages(const ScriptedDevice& box) { return box.Messages(); }

using testing::Exchange;

Exchange Send(const char* line) { return testing::Request(line); }

// SetUp starts with the frame adapter on a real, not simulated, link. Tests that need the packet
// adapter, canned answers or a second fresh start call Use again in the middle of the test.
class LoginTest : public ::testing::Test {
protected:
    // Replaces box_ with a new device, so replies must be queued after this call, and message
    // counts begin again from zero.
    void Use(AdapterVariant adapter, bool simulation = false) {
        testing::ResetLibrary(adapter, simulation);
        box_ = Fake().Attach<ScriptedDevice>();
    }
    void SetUp() override { Use(AdapterVariant::FrameProtocol); }
    std::shared_ptr<ScriptedDevice> box_;
};

TEST_F(LoginTest, FrameVpwFromAClosedPortSendsTheWorkedExchange) {
    // One scripted reply for each message the login sends, in order: the handshake 01 04, the
    // network command 01 02, then the request for PID 0x00.
    box_->Then(kAck19200).Then(kAckVpw).Then(kSupported);
    const Exchange r = Send("LOGIN_VPW=get");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "LOGIN_VPW=True|");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].status, 0);
    EXPECT_EQ(Messages(*box_), (std::vector<Bytes>{Hex("01 04"), Hex("01 02"), Hex("16 68 6A F1 01 00 17")}));
    EXPECT_EQ(testing::Link().session.networkKind, link::kNetworkVpw);
    // The request stays in the transmit buffer after the login. That matters beyond this test,
    // because a later ISO initialisation sends some of these leftover bytes.
    EXPECT_EQ(Bytes(testing::Link().buffers.tx, testing::Link().buffers.tx + 7), Hex("16 68 6A F1 01 00 17"));
    // 20 ms + reply wait for each Route Box command, 200 ms + reply wait for the request.
    const link::Waits& w = link::kWaits;
    // A single poll interval follows each pause because the scripted answer is found at the first
    // look. A slower answer would add more intervals to the list.
    const std::vector<std::uint32_t> expected = {w.routeBoxCommandPauseMs, w.pollIntervalMs,
                                                 w.routeBoxCommandPauseMs, w.pollIntervalMs,
                                                 w.loginReplyPauseMs,      w.pollIntervalMs};
    EXPECT_EQ(Fake().Sleeps(), expected);
}

struct FrameNetworkCase {
    const char* keyword;
    const char* trueItem;
    Bytes ack;
    const char* request;
    std::int32_t kind;
};

// The low digit of the request's first byte counts the bytes after it: 16 and 06 are both followed
// by six. The last byte is the check. On ISO it is the low byte of the sum, 68 + 6A + F1 + 01 + 00
// = 1C4, hence C4; the J1850 networks use a CRC instead.
TEST_F(LoginTest, FrameRequestOnEachNetwork) {
    // clang-format off
    const FrameNetworkCase cases[] = {
        {"LOGIN_PWM=get", "LOGIN_PWM=True|", kAckPwm, "16 61 6A F1 01 00 0A", link::kNetworkPwm},
        {"LOGIN_VPW=get", "LOGIN_VPW=True|", kAckVpw, "16 68 6A F1 01 00 17", link::kNetworkVpw},
        {"LOGIN_91412=get", "LOGIN_91412=True|", kAckIso, "06 68 6A F1 01 00 C4", link::kNetworkIsoFrame},
    };
    // clang-format on
    for (const FrameNetworkCase& c : cases) {
        SCOPED_TRACE(c.keyword);
        Use(AdapterVariant::FrameProtocol);
        box_->Then(kAck19200).Then(c.ack);
        // ISO has one more exchange than the others, the initialisation between network command
        // and request. Without its reply in the script, the answer to PID 0x00 would be taken for
        // the initialisation's.
        if (c.kind == link::kNetworkIsoFrame) { box_->Then(kIsoInitialised, 400); }
        box_->Then(c.kind == link::kNetworkIsoFrame ? kSupportedIso : kSupported);
        const Exchange r = Send(c.keyword);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, c.trueItem);
        EXPECT_EQ(Messages(*box_).back(), Hex(c.request));
        EXPECT_EQ(testing::Link().session.networkKind, c.kind);
    }
}

// The initialisation sets bytes 0, 2 and 3 of the transmit buffer (25, 0A, 33) and sends bytes 1,
// 4 and 5 as they stand. After the PWM request 16 61 6A F1 01 00 0A these are 61, 01 and 00.
TEST_F(LoginTest, IsoInitialisationInheritsTheBytesAnEarlierLoginLeft) {
    box_->Then(kAck19200).Then(kAckPwm).Then(kSupported);
    ASSERT_EQ(Send("LOGIN_PWM=get").status, 0);
    // No handshake acknowledgement is queued here: the port is still open from the first login, so
    // an extra reply would shift every later one by one message.
    box_->Then(kAckIso).Then(kIsoInitialised).Then(kSupportedIso);
    // Clears the recorded sleeps, so that the list below covers the second login alone. The box
    // keeps its messages, which is why six are expected: three from each login.
    Fake().ClearLog();
    const Exchange r = Send("LOGIN_91412=get");
    EXPECT_EQ(r.text, "LOGIN_91412=True|");
    const std::vector<Bytes>& m = box_->Messages();
    ASSERT_EQ(m.size(), 6u);
    // A second login on the open port repeats the network command, not the handshake.
    EXPECT_EQ(m[3], Hex("01 0A"));
    EXPECT_EQ(m[4], Hex("25 61 0A 33 01 00"));
    EXPECT_EQ(m[5], Hex("06 68 6A F1 01 00 C4"));
    const link::Waits& w = link::kWaits;
    // Three pairs of pause and poll: network command, initialisation, request. The handshake's
    // pair is absent, and the initialisation has a pause of its own.
    const std::vector<std::uint32_t> expected = {w.routeBoxCommandPauseMs, w.pollIntervalMs,    w.isoInitPauseMs,
                                                 w.pollIntervalMs,         w.loginReplyPauseMs, w.pollIntervalMs};
    EXPECT_EQ(Fake().Sleeps(), expected);
}

TEST_F(LoginTest, IsoInitialisationOnAFreshLibrarySendsZeros) {
    box_->Then(kAck19200).Then(kAckIso).Then(kIsoInitialised).Then(kSupported);
    ASSERT_EQ(Send("LOGIN_91412=get").status, 0);
    // Message 2 is the initialisation. With nothing sent before it, the inherited bytes 1, 4 and 5
    // are still zero.
    EXPECT_EQ(box_->Messages()[2], Hex("25 00 0A 33 00 00"));
}

// Inverting every bit guarantees that the last byte differs, whatever it was. The entry is taken
// by value, so the shared constant stays intact; it must not be empty.
Bytes WrongCheck(Bytes entry) {
    entry.back() ^= 0xFF;
    return entry;
}

struct FrameVerdict {
    const char* name;
    std::vector<Bytes> afterNetworkCommand;  // replies to the messages that follow
    // 255 stands for a login that got no answer. It is not a status the host sees, so the test
    // translates it before comparing.
    int result;
    const char* item;
    int requestsSent;
    bool openAfter;
};

// A negative answer ends the login at once, while silence and unusable bytes lead to another
// attempt, up to three requests. The last attempt settles the verdict: a wrong check byte three
// times gives 17, but one followed by two silences gives 255.
TEST_F(LoginTest, FrameVerdicts) {
    // clang-format off
    const FrameVerdict cases[] = {
        {"positive at the third attempt", {{}, {}, kSupported}, 0, "LOGIN_VPW=True|", 3, true},
        {"negative answer at once", {kNegative}, 17, "LOGIN_VPW=False|", 1, true},
        {"silence three times", {{}, {}, {}}, 255, "LOGIN_VPW=False|", 3, true},
        // What is not a whole, checked answer to PID 0x00 is asked again; when
        // the last attempt brought only such bytes, the network answered wrongly.
        {"check byte wrong every time", {WrongCheck(kSupported), WrongCheck(kSupported), WrongCheck(kSupported)},
         17, "LOGIN_VPW=False|", 3, true},
        {"check byte wrong, then silence", {WrongCheck(kSupported), {}, {}}, 255, "LOGIN_VPW=False|", 3, true},
        {"cut short, then whole", {Bytes(kSupported.begin(), kSupported.end() - 1), kSupported}, 0,
         "LOGIN_VPW=True|", 2, true},
        {"another PID's answer, then the right one", {testing::J1850Entry("48 6B 10 41 0D 00"), kSupported}, 0,
         "LOGIN_VPW=True|", 2, true},
    };
    // clang-format on
    for (const FrameVerdict& c : cases) {
        SCOPED_TRACE(c.name);
        Use(AdapterVariant::FrameProtocol);
        box_->Then(kAck19200).Then(kAckVpw);
        // An empty entry stands for silence, and still uses up the reply slot of one request.
        for (const Bytes& b : c.afterNetworkCommand) { box_->Then(b); }
        const Exchange r = Send("LOGIN_VPW=get");
        // 255 lets the request go on, with the False item, to its end: 0.
        const int host = c.result == 255 ? 0 : c.result;
        EXPECT_EQ(r.status, host);
        EXPECT_EQ(r.text, c.item);
        // The two messages taken off are the handshake and the network command. In the case "cut
        // short, then whole" four messages are sent, so two requests.
        EXPECT_EQ(static_cast<int>(box_->Messages().size()) - 2, c.requestsSent);
        EXPECT_EQ(link::PortIsOpen(testing::Link()), c.openAfter);
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].status, host);
    }
}

// However many stale bytes wait on the line, a login starts from an empty one.
TEST_F(LoginTest, StaleBytesOnTheLineAreAllPurged) {
    Bytes flood = kSupported;
    // The first login reads the answer at the front and leaves the 4096 bytes behind it queued. If
    // the next login did not purge them, it would read 5A where it expects the acknowledgement of
    // its network command.
    flood.resize(flood.size() + 4096, 0x5A);  // unsolicited bytes behind the answer, left queued
    box_->Then(kAck19200).Then(kAckVpw).Then(flood);
    EXPECT_EQ(Send("LOGIN_VPW=get").text, "LOGIN_VPW=True|");
    for (int i = 0; i < 3; ++i) {
        // The port stays open between these logins, so each needs replies for the network command
        // and the request, but none for a handshake.
        box_->Then(kAckVpw).Then(kSupported);
        const Exchange r = Send("LOGIN_VPW=get");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, "LOGIN_VPW=True|");
    }
}

TEST_F(LoginTest, FrameRouteBoxFailuresEndTheLogin) {
    // No box at all.
    const Exchange silent = Send("LOGIN_PWM=get");
    EXPECT_EQ(silent.status, MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE);
    EXPECT_EQ(silent.text, "LOGIN_PWM=False|");
    EXPECT_FALSE(link::PortIsOpen(testing::Link()));

    // Wrong acknowledgement of the network command: 16, nothing else sent.
    Use(AdapterVariant::FrameProtocol);
    // The box acknowledges VPW although PWM was asked for, so the acknowledgement has to match the
    // network requested and not merely arrive.
    box_->Then(kAck19200).Then(kAckVpw);
    EXPECT_EQ(Send("LOGIN_PWM=get").status, MORVEL_STATUS_ROUTE_BOX_INVALID);
    EXPECT_EQ(box_->Messages().size(), 2u);
    // The network kind is recorded after the right acknowledgement: it stays 0 here, but is
    // already set when an ISO initialisation fails later on.
    EXPECT_EQ(testing::Link().session.networkKind, 0);

    // Port missing.
    Use(AdapterVariant::FrameProtocol);
    Fake().FailAlways(Call::Open);
    EXPECT_EQ(Send("LOGIN_VPW=get").status, MORVEL_STATUS_PORT_OPEN);
}

// A usable answer needs at least three bytes after its length byte: 55 and the two key bytes. A
// shorter one gives 17, and none at all gives 255, which the host sees as 0.
TEST_F(LoginTest, FrameIsoInitialisationVerdicts) {
    struct Case {
        const char* name;
        Bytes initReply;
        int result;
    };
    // clang-format off
    const Case cases[] = {
        {"length byte 2", Hex("02 55 08"), 17},
        {"length byte 1", Hex("01 55"), 17},
        {"no answer", {}, 255},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use(AdapterVariant::FrameProtocol);
        // The fallback reply would answer a request sent by mistake, so such a request would show
        // up both in the verdict and in the message count.
        box_->Then(kAck19200).Then(kAckIso).Then(c.initReply).Otherwise(kSupported);
        EXPECT_EQ(Send("LOGIN_91412=get").status, c.result == 255 ? 0 : c.result);
        // The request is never sent after a failed initialisation.
        EXPECT_EQ(box_->Messages().size(), 3u);
        EXPECT_EQ(testing::Link().session.networkKind, link::kNetworkIsoFrame);
        // 0x25 is the first byte of the initialisation. Had a request been built after it, the
        // buffer would begin with 06.
        EXPECT_EQ(testing::Link().buffers.tx[0], 0x25);
    }
}

// The key bytes after the 5-baud initialisation say which protocol the car
// speaks on the K-line. xx 8F is ISO 14230-4: an ISO 9141-2 login there is no
// login (nothing of ISO 9141-2 would be answered), and no ISO 9141-2 request
// is sent. 08 08, 94 94 and any other pair go on as ISO 9141-2; the trace
// names each.
TEST_F(LoginTest, TheKeyBytesOfTheInitialisationAreRead) {
    // clang-format off
    struct Case { const char* initReply; const char* reply; std::size_t messages; const char* traced; };
    // Four messages are handshake, network command, initialisation and request; three mean that
    // the request was withheld. The rows ending in 8F differ in their first key byte, which
    // therefore does not matter. The last row carries one byte more, F7, the complement of the
    // second key byte 08, and is read like the first.
    const Case cases[] = {
        // the initialisation's answer   reply                 sent  the trace says
        {"03 55 08 08",                   "LOGIN_91412=True|",  4,    "key bytes 08 08: ISO 9141-2"},
        {"03 55 94 94",                   "LOGIN_91412=True|",  4,    "key bytes 94 94: ISO 9141-2, P2 min 0"},
        {"03 55 E9 8F",                   "LOGIN_91412=False|", 3,    "key bytes E9 8F: ISO 14230-4"},
        {"03 55 6B 8F",                   "LOGIN_91412=False|", 3,    "key bytes 6B 8F: ISO 14230-4"},
        {"03 55 EF 8F",                   "LOGIN_91412=False|", 3,    "key bytes EF 8F: ISO 14230-4"},
        {"03 55 01 8A",                   "LOGIN_91412=True|",  4,    "key bytes 01 8A: no protocol known by them; taken as ISO 9141-2"},
        {"04 55 08 08 F7",                "LOGIN_91412=True|",  4,    "key bytes 08 08: ISO 9141-2"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initReply);
        Use(AdapterVariant::FrameProtocol);
        // Tracing has to be switched on after Use, which resets the library, and before the login
        // whose key bytes it is to record.
        ASSERT_EQ(Send("TRACE=set|login.trace").text, "TRACE=login.trace|");
        box_->Then(kAck19200).Then(kAckIso).Then(Hex(c.initReply)).Otherwise(kSupportedIso);
        const Exchange r = Send("LOGIN_91412=get");
        EXPECT_EQ(r.text, c.reply);
        // A refused protocol gives status 0 with a False item, so the status alone cannot tell it
        // from a successful login; the item and the message count do.
        EXPECT_EQ(r.status, 0) << "a car that does not speak ISO 9141-2 fails the login as a silent one does";
        EXPECT_EQ(box_->Messages().size(), c.messages);
        const std::string trace = Fake().FileText("login.trace");
        EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
    }
    // With canned answers there are no key bytes to read: the login goes on as before.
    Use(AdapterVariant::FrameProtocol, true);
    // E9 8F would be refused on a real link. Here the login must succeed, which shows that the key
    // bytes are not looked at in simulation.
    box_->Then(kAck19200).Then(kAckIso).Then(Hex("03 55 E9 8F")).Otherwise(kSupportedIso);
    EXPECT_EQ(Send("LOGIN_91412=get").text, "LOGIN_91412=True|");
}

TEST_F(LoginTest, FrameSendAndReceiveFailures) {
    // A write failing on any byte of the request: 8, port closed.
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        Use(AdapterVariant::FrameProtocol);
        box_->Then(kAck19200).Then(kAckVpw).Then(kSupported);
        // Each byte is a write of its own. The handshake and the network command take two bytes
        // each, so writes 5 to 11 are the seven bytes of the request.
        Fake().FailOn(Call::Write, 4 + n);
        EXPECT_EQ(Send("LOGIN_VPW=get").status, MORVEL_STATUS_PORT_SEND);
        EXPECT_FALSE(link::PortIsOpen(testing::Link()));
    }
    // A poll failing while the request's answer is awaited: 9.
    Use(AdapterVariant::FrameProtocol);
    box_->Then(kAck19200).Then(kAckVpw).Then(kSupported);
    // The number counts looks at the input queue from the start of the login, so it depends on how
    // often the two earlier exchanges look. If their polling changes, it must be adjusted to keep
    // the failure in the request's wait.
    Fake().FailOn(Call::QueuedInput, 5);
    EXPECT_EQ(Send("LOGIN_VPW=get").status, MORVEL_STATUS_PORT_RECV);
    EXPECT_FALSE(link::PortIsOpen(testing::Link()));
}

TEST_F(LoginTest, SimulatedLoginSucceedsWithASilentDeviceAndStillSendsEverything) {
    for (const char* keyword : {"LOGIN_PWM=get", "LOGIN_VPW=get", "LOGIN_91412=get"}) {
        SCOPED_TRACE(keyword);
        Use(AdapterVariant::FrameProtocol, true);
        const Exchange r = Send(keyword);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text.find("=True|") != std::string::npos, true);
        // The messages are the same as on a real link: three, or four on ISO with its
        // initialisation. strcmp is needed because == would compare the addresses of the two
        // strings.
        EXPECT_EQ(box_->Messages().size(), std::strcmp(keyword, "LOGIN_91412=get") == 0 ? 4u : 3u);
    }
    Use(AdapterVariant::FrameProtocol, true);
    // Simulation replaces the answers but not the port, so a port that cannot be opened still
    // fails the login.
    Fake().FailAlways(Call::Open);
    EXPECT_EQ(Send("LOGIN_VPW=get").status, MORVEL_STATUS_PORT_OPEN);
}

// --- Packet adapter ----------------------------------------------------------

Bytes PacketReply(std::uint8_t status, std::vector<Bytes> records) {
    Bytes reply(71, 0);
    reply[0] = status;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::copy(records[i].begin(), records[i].end(), reply.begin() + 1 + 14 * static_cast<long>(i));
    }
    return reply;
}
// The message begins after the first byte: three header bytes, 41 00 for a positive answer to PID
// 0x00, then its four data bytes. The other record carries 7F in place of 41, a refusal.
const Bytes kRecordSupported = Hex("0B 48 6B 10 41 00 BE 1F A8 13");
const Bytes kRecordOther = Hex("0B 48 6B 18 7F 01 12");

struct PacketNetworkCase {
    const char* keyword;
    const char* packet;
    // The network code the session holds after a successful login. For PWM and VPW it equals the
    // second byte of the packet. ISO sends 01 and holds 0x10 once initialised.
    std::uint8_t codeAfter;
    std::uint32_t pause;
};

// With this adapter a single packet does the whole login, with the network code inside it and no
// handshake or network command before it. Its last byte is the low byte of the sum of everything
// after 70: for PWM 80 + 05 + 61 + 6A + F1 + 01 = 242, hence 42.
TEST_F(LoginTest, PacketLoginOnEachNetwork) {
    // clang-format off
    const PacketNetworkCase cases[] = {
        {"LOGIN_PWM=get", "70 80 05 61 6A F1 01 00 00 00 00 00 00 00 42", 0x80, 0},
        {"LOGIN_VPW=get", "70 02 05 68 6A F1 01 00 00 00 00 00 00 00 CB", 0x02, 0},
        {"LOGIN_91412=get", "70 01 05 68 6A F1 01 00 00 00 00 00 00 00 CA", 0x10, link::kWaits.packetIsoInitPauseMs},
    };
    // clang-format on
    for (const PacketNetworkCase& c : cases) {
        SCOPED_TRACE(c.keyword);
        Use(AdapterVariant::PacketProtocol);
        box_->Then(PacketReply(0x01, {kRecordSupported}), c.pause / 2);
        // Starts from a different speed, so that the 19200 checked below must have been set by the
        // login.
        testing::Link().port.baud = 57600;
        const Exchange r = Send(c.keyword);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Fake().WrittenBytes(), Hex(c.packet));
        EXPECT_EQ(testing::Link().session.networkCode, c.codeAfter);
        EXPECT_EQ(Fake().Line().baudRate, 19200u);
        std::vector<std::uint32_t> expected;
        if (c.pause != 0) { expected.push_back(c.pause); }
        expected.push_back(link::kWaits.pollIntervalMs);
        EXPECT_EQ(Fake().Sleeps(), expected);
    }
}

struct PacketVerdict {
    const char* name;
    std::vector<Bytes> replies;
    int result;
    int packetsSent;
};

// The last attempt decides here too, but silence gives 15 instead of the frame adapter's 255. A
// reply with status 0x80 counts as a box error even when it holds a positive record. Replies that
// arrive without a positive record give 255, so the host sees status 0 with a False item.
TEST_F(LoginTest, PacketVerdicts) {
    // clang-format off
    const PacketVerdict cases[] = {
        {"positive in the third record", {PacketReply(0x03, {kRecordOther, kRecordOther, kRecordSupported})}, 0, 1},
        {"positive at the third attempt", {{}, PacketReply(0x80, {}), PacketReply(0x01, {kRecordSupported})}, 0, 3},
        {"silence", {{}, {}, {}}, 15, 3},
        {"box error every time", {PacketReply(0x80, {kRecordSupported}), PacketReply(0x80, {}), PacketReply(0x80, {})}, 16, 3},
        {"box error last", {{}, {}, PacketReply(0x80, {})}, 16, 3},
        {"records without 0x41", {PacketReply(0x01, {kRecordOther}), PacketReply(0x01, {}), PacketReply(0x01, {kRecordOther})}, 255, 3},
    };
    // clang-format on
    for (const PacketVerdict& c : cases) {
        SCOPED_TRACE(c.name);
        Use(AdapterVariant::PacketProtocol);
        for (const Bytes& b : c.replies) { box_->Then(b); }
        const Exchange r = Send("LOGIN_VPW=get");
        EXPECT_EQ(r.status, c.result == 255 ? 0 : c.result);
        EXPECT_EQ(r.text, c.result == 0 ? "LOGIN_VPW=True|" : "LOGIN_VPW=False|");
        EXPECT_EQ(static_cast<int>(box_->Messages().size()), c.packetsSent);
        // The port stays open after every one of these verdicts, 15 and 16 included.
        EXPECT_TRUE(link::PortIsOpen(testing::Link()));
    }
}

TEST_F(LoginTest, PacketIsoFailureLeavesTheLinkUninitialised) {
    Use(AdapterVariant::PacketProtocol);
    EXPECT_EQ(Send("LOGIN_91412=get").status, MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE);
    // The code remains at the 0x01 that was sent, since 0x10 is taken on success. The network
    // kind, in contrast, is set even though the login failed.
    EXPECT_EQ(testing::Link().session.networkCode, 0x01);
    EXPECT_EQ(testing::Link().session.networkKind, link::kNetworkIsoPacket);
    const link::Waits& w = link::kWaits;
    // Every attempt repeats the long initialisation pause and then uses up all its polls, so the
    // total is the full price of a silent ISO login.
    EXPECT_EQ(Fake().SleptMs(), w.loginAttempts * (w.packetIsoInitPauseMs + w.answerPolls * w.pollIntervalMs));
}

TEST_F(LoginTest, PacketSendFailureOnEveryByte) {
    // The packet has 15 bytes, each written separately, so n covers a failure at every position.
    for (int n = 1; n <= 15; ++n) {
        SCOPED_TRACE(n);
        Use(AdapterVariant::PacketProtocol);
        box_->Otherwise(PacketReply(0x01, {kRecordSupported}));
        Fake().FailOn(Call::Write, n);
        EXPECT_EQ(Send("LOGIN_PWM=get").status, MORVEL_STATUS_PORT_SEND);
        EXPECT_FALSE(link::PortIsOpen(testing::Link()));
        // The next login opens the port afresh and works.
        EXPECT_EQ(Send("LOGIN_PWM=get").status, 0);
    }
}

// The login is handled first although RPM stands before it in the line, and its success ends the
// request. The three messages are those of the login, so RPM is neither sent nor reported.
TEST_F(LoginTest, APositiveLoginEndsTheRequestBeforeTheParameterRequests) {
    box_->Then(kAck19200).Then(kAckVpw).Then(kSupported);
    const Exchange r = Send("RPM=get LOGIN_VPW=get");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "LOGIN_VPW=True|");
    EXPECT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(box_->Messages().size(), 3u);
}

// --- Logout ------------------------------------------------------------------

TEST_F(LoginTest, LogoutWithThePortOpenClosedOrFailingToClose) {
    // The fourth reply acknowledges the 01 04 that the logout sends before closing the port, the
    // same command that opens a login.
    box_->Then(kAck19200).Then(kAckVpw).Then(kSupported).Then(kAck19200);
    ASSERT_EQ(Send("LOGIN_VPW=get").status, 0);
    plugin::PlaceRepeated(12, 1000);
    Exchange r = Send("LOGOUT=set");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "LOGOUT=true|");
    EXPECT_EQ(box_->Messages().back(), Hex("01 04"));
    EXPECT_FALSE(link::PortIsOpen(testing::Link()));
    EXPECT_FALSE(Fake().DeviceOpen());
    // Logout stops the repeated reading but leaves its interval in the table, so the two fields
    // have to be checked separately.
    EXPECT_EQ(plugin::PollTable.active[12], 0u);
    EXPECT_EQ(plugin::PollTable.interval[12], 1000u);

    // Never opened: the Route Box command fails on the closed port, ignored.
    r = Send("LOGOUT=set ABOUT=get");
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 tests for a prefix, leaving the rest of the ABOUT text open. That
    // ABOUT follows at all shows that the request went on after the logout.
    EXPECT_EQ(r.text.rfind("LOGOUT=true|ABOUT= Rev3 11-15-04, ", 0), 0u);

    // The close fails: the port is given up all the same, and the request ends with 7.
    Use(AdapterVariant::FrameProtocol);
    box_->Then(kAck19200).Then(kAckVpw).Then(kSupported).Then(kAck19200);
    ASSERT_EQ(Send("LOGIN_VPW=get").status, 0);
    Fake().FailOn(Call::Close, 1);
    r = Send("LOGOUT=set ABOUT=get");
    EXPECT_EQ(r.status, MORVEL_STATUS_PORT_CLOSE);
    // The failed close ends the request at LOGOUT, so ABOUT gets no item and the host is called
    // once, with the failure status.
    EXPECT_EQ(r.text, "LOGOUT=false|");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].status, 7);
    EXPECT_FALSE(link::PortIsOpen(testing::Link()));
}

}  // namespace
}  // namespace morvel
