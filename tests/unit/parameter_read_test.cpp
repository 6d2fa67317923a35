// Reading one parameter in both adapters: the request on the wire, the
// attempts and pauses, every failure text and status, and how the answers of
// several modules are joined.
#include "live/parameter_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "link/answer.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"
#include "morvel/morvel.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Call;
using testing::Fake;
using testing::Hex;
using testing::kSupportedIso;
using testing::ScriptedDevice;

constexpr int kRpm = 12;

struct Reading {
    MorvelStatus status;
    std::string item;
};

Reading Read(int index) {
    TransactionBuffer replyItem;
    replyItem.Start("stale text of an earlier transaction");
    const MorvelStatus status = live::ReadParameter(testing::Link(), index, replyItem);
    return {status, replyItem.c_str()};
}

std::vector<Bytes> MessagesAfter(const ScriptedDevice& box, std::size_t first) {
    const std::vector<Bytes>& all = box.Messages();
    return {all.begin() + static_cast<long>(std::min(first, all.size())), all.end()};
}

bool LoggedIn(const char* keyword) {
    char reply[MORVEL_REPLY_CAPACITY];
    return OMGetData(keyword, reply, nullptr) == MORVEL_STATUS_OK;
}

// --- Frame adapter -------------------------------------------------------------

const Bytes kRpmFrame = testing::J1850Entry("48 6B 10 41 0C 0C 01");
const Bytes kSpeedFrame = testing::J1850Entry("48 6B 10 41 0D 64");
const Bytes kNegativeFrame = testing::J1850Entry("48 6B 10 7F 01 12");
const Bytes kIsoRpmFrame = testing::IsoEntry("48 6B 10 41 0C 0C 01");

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) { all.insert(all.end(), p.begin(), p.end()); }
    return all;
}

Bytes Flipped(Bytes b, std::size_t at) {
    b.at(at) ^= 0x01;
    return b;
}

Bytes Cut(const Bytes& b, std::size_t length) { return Bytes(b.begin(), b.begin() + static_cast<long>(length)); }

class FrameReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        box_ = Fake().Attach<ScriptedDevice>();
        box_->Then(Hex("01 F4")).Then(Hex("01 F2")).Then(testing::J1850Entry("48 6B 10 41 00 BE 1F A8 13"));
        ASSERT_TRUE(LoggedIn("LOGIN_VPW=get"));
        Mark();
    }
    // From here on the test looks only at what the read sends and sleeps.
    void Mark() {
        sent_ = box_->Messages().size();
        Fake().ClearLog();
    }
    std::vector<Bytes> Sent() const { return MessagesAfter(*box_, sent_); }

    std::shared_ptr<ScriptedDevice> box_;
    std::size_t sent_ = 0;
};

TEST_F(FrameReadTest, TheRequestOnEachNetwork) {
    struct Network {
        const char* login;
        std::vector<Bytes> setup;
        const char* request;
    };
    const Network networks[] = {
        {"LOGIN_PWM=get", {Hex("01 F4"), Hex("01 F1"), kRpmFrame}, "16 61 6A F1 01 0C 96"},
        {"LOGIN_VPW=get", {Hex("01 F4"), Hex("01 F2"), kRpmFrame}, "16 68 6A F1 01 0C 8B"},
        {"LOGIN_91412=get", {Hex("01 F4"), Hex("01 FA"), Hex("03 55 08 08"), kSupportedIso}, "06 68 6A F1 01 0C D0"},
    };
    for (const Network& n : networks) {
        SCOPED_TRACE(n.login);
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        box_ = Fake().Attach<ScriptedDevice>();
        for (const Bytes& reply : n.setup) { box_->Then(reply); }
        ASSERT_TRUE(LoggedIn(n.login));
        Mark();
        box_->Then(link::IsoNetwork(testing::Link()) ? kIsoRpmFrame : kRpmFrame);

        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.item, "RPM= 768.3|");
        EXPECT_EQ(Sent(), std::vector<Bytes>{Hex(n.request)});
    }
}

// A reading comes only from a whole frame with a right check byte that
// answers this PID; anything else is asked again, and when the last attempt
// brought only such bytes the request ends with 17 (key and "=" only).
TEST_F(FrameReadTest, OnlyAWholeCheckedAnswerToThisPidIsRead) {
    struct Case {
        const char* name;
        Bytes reply;  // to every attempt
        const char* item;
        std::size_t attempts;
    };
    const Case cases[] = {
        {"another PID's answer ahead of it", Join({kSpeedFrame, kRpmFrame}), "RPM= 768.3|", 1},
        {"another module's answer behind it", Join({kRpmFrame, kSpeedFrame}), "RPM= 768.3|", 1},
        {"only another PID's answer", kSpeedFrame, "RPM=", 3},
        {"cut after the PID byte", Cut(kRpmFrame, 6), "RPM=", 3},
        {"cut one byte short", Cut(kRpmFrame, kRpmFrame.size() - 1), "RPM=", 3},
        {"check byte wrong", Flipped(kRpmFrame, kRpmFrame.size() - 1), "RPM=", 3},
        {"a data byte flipped", Flipped(kRpmFrame, 7), "RPM=", 3},
        {"whole but one data byte short", testing::J1850Entry("48 6B 10 41 0C 0C"), "RPM=", 3},
        // Noise and damaged frames are passed over byte by byte: the answer behind them counts.
        {"noise ahead of the answer", Join({Hex("55 55 07 55"), kRpmFrame}), "RPM= 768.3|", 1},
        {"a corrupt frame ahead of the answer", Join({Flipped(kSpeedFrame, 7), kRpmFrame}), "RPM= 768.3|", 1},
        {"a corrupt answer, then a right one behind it", Join({Flipped(kRpmFrame, 7), kRpmFrame}), "RPM= 768.3|", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        box_->Otherwise(c.reply);
        const Reading r = Read(kRpm);
        const bool whole = c.item[std::string(c.item).size() - 1] == '|';
        EXPECT_EQ(r.status, whole ? MORVEL_STATUS_OK : MORVEL_STATUS_NETWORK_INVALID);
        EXPECT_EQ(r.item, c.item);
        EXPECT_EQ(Sent().size(), c.attempts);
    }
}

// A frame with a wrong check byte is passed over whole: a byte inside it that
// could be a length byte (the PID 0x0C of engine speed) is no frame still
// arriving, and no attempt waits for it. Each attempt ends as after silence:
// six polls, then the pause.
TEST_F(FrameReadTest, AFrameWithAWrongCheckByteIsPassedOverWhole) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        testing::Link().port.replyWait = early ? link::ReplyWait::Early : link::ReplyWait::Fixed;
        Mark();
        const Bytes corrupt = Flipped(kRpmFrame, kRpmFrame.size() - 1);
        box_->Then(corrupt, 10).Then(corrupt, 10).Then(corrupt, 10);
        const std::uint32_t start = Fake().Now();
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_INVALID);
        EXPECT_EQ(Sent().size(), 3u);
        const link::Waits& w = link::kWaits;
        EXPECT_EQ(Fake().Now() - start, 3 * (w.answerPolls * w.pollIntervalMs + w.silencePauseMs));
    }
}

// A frame cut short and sent again whole, coming a byte at a time: while the
// whole one is still arriving, the cut one reads as a frame with a wrong check
// byte, and the whole one's start inside it is a frame still arriving.
TEST_F(FrameReadTest, AFrameCutAndSentAgainWholeIsWaitedFor) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        testing::Link().port.replyWait = early ? link::ReplyWait::Early : link::ReplyWait::Fixed;
        Mark();
        box_->ThenPaced(Join({Cut(kRpmFrame, 6), kRpmFrame}), 10, 2);
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.item, "RPM= 768.3|");
        EXPECT_EQ(Sent().size(), 1u);
    }
}

// A late answer to an earlier request lands in this one's wait: it is passed
// over and the wait goes on for the right answer, within the same six polls.
TEST_F(FrameReadTest, ALateAnswerIsPassedOverAndTheWaitGoesOn) {
    box_->ThenPaced(Join({kSpeedFrame, kRpmFrame}), 20, 10);
    const std::uint32_t start = Fake().Now();
    const Reading r = Read(kRpm);
    EXPECT_EQ(r.item, "RPM= 768.3|");
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_LE(Fake().Now() - start, 300u);
}

// A frame still arriving when the line runs dry is waited for, not cut.
TEST_F(FrameReadTest, AFrameStillArrivingIsReadToItsEnd) {
    box_->ThenPaced(kRpmFrame, 10, 20);  // 9 bytes, one every 20 ms: 170 ms from first to last
    const Reading r = Read(kRpm);
    EXPECT_EQ(r.item, "RPM= 768.3|");
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(FrameReadTest, SilenceThreeTimesIsATimeout) {
    box_->ThenSilence(3);
    const Reading r = Read(kRpm);
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    EXPECT_EQ(r.item, "RPM=TIMEOUT|");
    EXPECT_EQ(Sent(), std::vector<Bytes>(3, Hex("16 68 6A F1 01 0C 8B")));
    // Each attempt: six empty polls of the reply wait, then the 50 ms pause.
    const link::Waits& w = link::kWaits;
    std::vector<std::uint32_t> expected;
    for (int attempt = 0; attempt < w.readAttempts; ++attempt) {
        expected.insert(expected.end(), w.answerPolls, w.pollIntervalMs);
        expected.push_back(w.silencePauseMs);
    }
    EXPECT_EQ(Fake().Sleeps(), expected);
}

TEST_F(FrameReadTest, AnAnswerAtTheThirdAttempt) {
    box_->ThenSilence(2).Then(kRpmFrame);
    const Reading r = Read(kRpm);
    EXPECT_EQ(r.item, "RPM= 768.3|");
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(FrameReadTest, ANegativeAnswerEndsAtOnce) {
    box_->Then(kNegativeFrame).Then(kRpmFrame);
    const Reading r = Read(kRpm);
    EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_INVALID);
    EXPECT_EQ(r.item, "RPM=");
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(FrameReadTest, SendFailuresOnEveryByteAndAttempt) {
    // Seven bytes per attempt, a purge before each; the third attempt's last byte is write 21.
    for (int n = 1; n <= 21; ++n) {
        SCOPED_TRACE(n);
        SetUp();
        box_->ThenSilence(3);
        Fake().FailOn(Call::Write, n);
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);
        EXPECT_EQ(r.item, "RPM=");
        EXPECT_FALSE(link::PortIsOpen(testing::Link()));
    }
    SetUp();
    Fake().FailOn(Call::Purge, 1);
    EXPECT_EQ(Read(kRpm).status, MORVEL_STATUS_PORT_SEND);
}

TEST_F(FrameReadTest, WithoutALoginTheSendFails) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol);
    const Reading r = Read(kRpm);
    EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);
    EXPECT_EQ(r.item, "RPM=");
}

TEST_F(FrameReadTest, ReceiveFailures) {
    struct Failure {
        const char* what;
        Call call;
        int n;
        Bytes reply;
    };
    const Failure failures[] = {
        {"first poll", Call::QueuedInput, 1, {}},
        {"poll of the second attempt", Call::QueuedInput, 7, {}},
        {"reading the first byte of the second attempt's answer", Call::Read, 1, kRpmFrame},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        SetUp();
        box_->ThenSilence().Then(f.reply);
        Fake().FailOn(f.call, f.n);
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_PORT_RECV);
        EXPECT_EQ(r.item, "RPM=");
        EXPECT_FALSE(link::PortIsOpen(testing::Link()));
    }
}

// --- Canned answers --------------------------------------------------------------

TEST(SimulatedRead, EveryValueFromDataBytesFF) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol, true);
    auto box = Fake().Attach<ScriptedDevice>();  // silent: nothing is needed from the line
    ASSERT_TRUE(LoggedIn("LOGIN_VPW=get"));
    const std::size_t before = box->Messages().size();

    const std::string oxygen = ", 1.275, 99.22,";
    struct Simulated {
        int index;
        std::string item;
    };
    const Simulated cases[] = {
        {0x00,
         "SUP-0101-0120=,STAT,DTC,STAT12,LOAD,ECT,SFT1,LFT1,SFT2,LFT2,FUELP,MAP,RPM,VS,SPK,IAT,MAF,TPS,AIR,"
         "O2LOC,O2S11-SFT11,O2S12-SFT12,O2S13-SFT13,O2S14-SFT14,O2S21-SFT21,O2S22-SFT22,O2S23-SFT23,"
         "O2S24-SFT24,OBD,02LOC,AUXIN,Unused,SUP-0121-0140,|"},
        {0x01, "STAT=True,127,No,No,No,No,No,No,No,No,No,No,No,No,|"},
        {0x02, "DTC=U3FFF|"},
        {0x03, "STAT12=OL S|"},
        {0x04, "LOAD= 100.0|"},
        {0x05, "ECT=   419|"},
        {0x06, "SFT1= 99.22|"},
        {0x07, "LFT1= 99.22|"},
        {0x08, "SFT2= 99.22|"},
        {0x09, "LFT2= 99.22|"},
        {0x0A, "FUELP= 111.0|"},
        {0x0B, "MAP=  75.5|"},
        {0x0C, "RPM=16383.8|"},
        {0x0D, "VS=   158|"},
        {0x0E, "SPK=  63.5|"},
        {0x0F, "IAT=   419|"},
        {0x10, "MAF=  86.7|"},
        {0x11, "TPS= 100.0|"},
        {0x12, "AIR=N/A|"},
        {0x13, "O2LOC=N/A|"},
        {0x14, "O2S11-SFT11=" + oxygen + "|"},
        {0x17, "O2S14-SFT14=" + oxygen + "|"},
        {0x1B, "O2S24-SFT24=" + oxygen + "|"},
        {0x1C, "OBD=N/A|"},
        {0x1D, "02LOC=N/A|"},
        {0x1E, "AUXIN=ON|"},
        {0x1F, "Unused=N/A|"},
        {0x20, "SUP-0121-0140=N/A|"},
    };
    for (const Simulated& c : cases) {
        const Reading r = Read(c.index);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.item, c.item);
    }
    // The requests still go out, one per reading.
    EXPECT_EQ(box->Messages().size() - before, std::size(cases));
}

TEST(SimulatedRead, OnlyASendFailureEndsIt) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol, true);
    Fake().Attach<ScriptedDevice>()->Otherwise(kNegativeFrame);
    ASSERT_TRUE(LoggedIn("LOGIN_VPW=get"));
    EXPECT_EQ(Read(kRpm).item, "RPM=16383.8|");  // the canned frame is written over the negative answer
    Fake().FailOn(Call::Write, 1);
    const Reading r = Read(kRpm);
    EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);
    EXPECT_EQ(r.item, "RPM=");
}

// --- Packet adapter ----------------------------------------------------------------

Bytes Record(const char* text) {
    Bytes record = Hex(text);
    record.resize(link::kRecordSize, 0);
    return record;
}
const Bytes kRpmRecord = Record("0B 48 6B 10 41 0C 0C 01");
const Bytes kOtherModuleRpm = Record("0B 48 6B 18 41 0C 0C 03");
const Bytes kNegativeRecord = Record("0B 48 6B 18 7F 01 12");

Bytes PacketReply(std::uint8_t status, const std::vector<Bytes>& records) {
    Bytes reply{status};
    for (const Bytes& r : records) { reply.insert(reply.end(), r.begin(), r.end()); }
    return reply;
}

class PacketReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ResetLibrary(AdapterVariant::PacketProtocol);
        box_ = Fake().Attach<ScriptedDevice>();
        box_->Then(PacketReply(0x01, {Record("0B 48 6B 10 41 00 BE 1F A8 13")}));
        ASSERT_TRUE(LoggedIn("LOGIN_VPW=get"));
        sent_ = box_->Messages().size();
        Fake().ClearLog();
    }
    std::vector<Bytes> Sent() const { return MessagesAfter(*box_, sent_); }

    std::shared_ptr<ScriptedDevice> box_;
    std::size_t sent_ = 0;
};

TEST_F(PacketReadTest, TheRequestOnEachNetwork) {
    struct Network {
        const char* login;
        const char* request;
    };
    const Network networks[] = {
        {"LOGIN_PWM=get", "70 80 05 61 6A F1 01 0C 00 00 00 00 00 00 4E"},
        {"LOGIN_VPW=get", "70 02 05 68 6A F1 01 0C 00 00 00 00 00 00 D7"},
        {"LOGIN_91412=get", "70 10 05 68 6A F1 01 0C 00 00 00 00 00 00 E5"},
    };
    for (const Network& n : networks) {
        SCOPED_TRACE(n.login);
        testing::ResetLibrary(AdapterVariant::PacketProtocol);
        box_ = Fake().Attach<ScriptedDevice>();
        box_->Then(PacketReply(0x01, {Record("0B 48 6B 10 41 00 BE 1F A8 13")}));
        ASSERT_TRUE(LoggedIn(n.login));
        sent_ = box_->Messages().size();
        box_->Then(PacketReply(0x01, {kRpmRecord}));

        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.item, "RPM= 768.3|");
        EXPECT_EQ(Sent(), std::vector<Bytes>{Hex(n.request)});
    }
}

TEST_F(PacketReadTest, TheAnswersOfSeveralModules) {
    struct Answer {
        const char* what;
        Bytes reply;
        const char* item;
    };
    const Answer answers[] = {
        {"two modules", PacketReply(0x02, {kRpmRecord, kOtherModuleRpm}), "RPM= 768.3, 768.8|"},
        {"the first one negative", PacketReply(0x02, {kNegativeRecord, kRpmRecord}), "RPM=, 768.3|"},
        {"a negative one between", PacketReply(0x03, {kRpmRecord, kNegativeRecord, kOtherModuleRpm}),
         "RPM= 768.3, 768.8|"},
        {"another PID's record is passed over", PacketReply(0x02, {kRpmRecord, Record("0B 48 6B 18 41 0D 64")}),
         "RPM= 768.3|"},
        {"a sixth record is never read",
         PacketReply(0x06, {kRpmRecord, kRpmRecord, kRpmRecord, kRpmRecord, kOtherModuleRpm, kOtherModuleRpm}),
         "RPM= 768.3, 768.3, 768.3, 768.3, 768.8|"},
        {"an empty slot ends the walk", PacketReply(0x02, {kRpmRecord, Bytes(14, 0), kRpmRecord}), "RPM= 768.3|"},
        {"no record at all", PacketReply(0x0A, {}), "RPM=No Server Response|"},
        {"only other services", PacketReply(0x01, {kNegativeRecord, kNegativeRecord}), "RPM=No Server Response|"},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.what);
        SetUp();
        box_->Then(a.reply);
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.item, a.item);
        EXPECT_EQ(Sent().size(), 1u);  // any reply ends the attempts
    }
}

TEST_F(PacketReadTest, TextsWithCommasOfTheirOwnKeepThem) {
    box_->Then(PacketReply(0x02, {kNegativeRecord, Record("0B 48 6B 18 41 14 5A 80")}));
    EXPECT_EQ(Read(0x14).item, "O2S11-SFT11=,, 0.450,  0.00,|");
}

// A reply whose records all answer another request the plug-in sent earlier
// is a late one: it counts as no reply, and a reply cut inside a record is
// none either.
TEST_F(PacketReadTest, LateAndCutRepliesAreNoReply) {
    struct Case {
        const char* name;
        Bytes reply;
    };
    const Bytes whole = PacketReply(0x01, {kRpmRecord});
    const Case cases[] = {
        {"another PID's answer", PacketReply(0x01, {Record("0B 48 6B 10 41 0D 64")})},
        {"another service's answer", PacketReply(0x01, {Record("0B 48 6B 10 43 01 43 00 00 00 00")})},
        {"cut inside the record", Bytes(whole.begin(), whole.begin() + 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Vehicle speed and the stored codes were asked for before.
        link::NoteRequestSent(testing::Link().session, {link::Expectation::Kind::Records, 0x01, 0x0D});
        link::NoteRequestSent(testing::Link().session, {link::Expectation::Kind::Records, 0x03});
        box_->Otherwise(c.reply);
        const Reading r = Read(kRpm);
        // Asked again; bytes came, none answered: as a refusal.
        EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_INVALID);
        EXPECT_EQ(r.item, "RPM=");
        EXPECT_EQ(Sent().size(), 3u);
    }
    SetUp();
    link::NoteRequestSent(testing::Link().session, {link::Expectation::Kind::Records, 0x01, 0x0D});
    box_->Then(PacketReply(0x01, {Record("0B 48 6B 10 41 0D 64")})).Then(whole);
    EXPECT_EQ(Read(kRpm).item, "RPM= 768.3|");
}

// Records that answer no request the plug-in sent (a PID or a service it
// never asked for) are no late reply: the reply is this request's, without
// its answer, after one packet.
TEST_F(PacketReadTest, RecordsOfNoRequestSentAreThisReply) {
    const Bytes cases[] = {
        PacketReply(0x01, {Record("0B 48 6B 10 41 0D 64")}),
        PacketReply(0x01, {Record("0B 48 6B 10 62 F1 90 31")}),
        PacketReply(0x01, {Record("0B 48 6B 10 43 01 43 00 00 00 00"), Record("0B 48 6B 18 7F 22 11")}),
    };
    for (const Bytes& reply : cases) {
        SetUp();
        box_->Otherwise(reply);
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.item, "RPM=No Server Response|");
        EXPECT_EQ(Sent().size(), 1u);
    }
}

TEST_F(PacketReadTest, AShortReplyBringsBackNothingOfALongerOne) {
    box_->Then(PacketReply(0x05, {kRpmRecord, kRpmRecord, kRpmRecord, kRpmRecord, kOtherModuleRpm}))
        .Then(PacketReply(0x01, {kRpmRecord}));
    EXPECT_EQ(Read(kRpm).item, "RPM= 768.3, 768.3, 768.3, 768.3, 768.8|");
    EXPECT_EQ(Read(kRpm).item, "RPM= 768.3|");
}

TEST_F(PacketReadTest, NoClientResponseAfterThreeEmptyReplies) {
    const Bytes request = Hex("70 02 05 68 6A F1 01 0C 00 00 00 00 00 00 D7");
    const std::vector<Bytes> scripts[] = {
        {PacketReply(0x80, {kRpmRecord}), PacketReply(0x80, {}), PacketReply(0x80, {kRpmRecord})},
        {{}, {}, {}},
        {{}, PacketReply(0x80, {}), {}},
    };
    for (const std::vector<Bytes>& script : scripts) {
        SetUp();
        for (const Bytes& reply : script) { box_->Then(reply); }
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.item, "RPM=No Client Response|");
        EXPECT_EQ(Sent(), std::vector<Bytes>(3, request));
        // No pauses of its own: only the polls of the reply waits.
        for (std::uint32_t pause : Fake().Sleeps()) { EXPECT_EQ(pause, link::kWaits.pollIntervalMs); }
    }
}

TEST_F(PacketReadTest, AReplyAtTheThirdAttempt) {
    box_->ThenSilence().Then(PacketReply(0x80, {})).Then(PacketReply(0x01, {kRpmRecord}));
    EXPECT_EQ(Read(kRpm).item, "RPM= 768.3|");
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(PacketReadTest, SendFailuresOnEveryByteAndAttempt) {
    for (int n = 1; n <= 45; ++n) {
        SCOPED_TRACE(n);
        SetUp();
        box_->ThenSilence(3);
        Fake().FailOn(Call::Write, n);
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);
        EXPECT_EQ(r.item, "RPM=");
    }
    SetUp();
    Fake().FailOn(Call::Purge, 1);
    EXPECT_EQ(Read(kRpm).status, MORVEL_STATUS_PORT_SEND);
}

TEST_F(PacketReadTest, ReceiveFailureInAnyAttempt) {
    for (int n : {1, 7, 13}) {  // the first poll of each attempt's wait
        SCOPED_TRACE(n);
        SetUp();
        box_->ThenSilence(3);
        Fake().FailOn(Call::QueuedInput, n);
        const Reading r = Read(kRpm);
        EXPECT_EQ(r.status, MORVEL_STATUS_PORT_RECV);
        EXPECT_EQ(r.item, "RPM=");
        EXPECT_EQ(Sent().size(), static_cast<std::size_t>(n / 6 + 1));
    }
}

}  // namespace
}  // namespace morvel
