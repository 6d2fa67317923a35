// The Route Box model on a virtual clock: what the plug-in sends, what comes back, and when.

#include "route_box.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "box_fixture.h"
#include "wire.h"

namespace morvel::emulator {
namespace {

TEST(Wire, CheckBytesOfTheWorkedFrames) {
    const Bytes pwm{0x61, 0x6A, 0xF1, 0x01, 0x00};
    EXPECT_EQ(J1850Crc(pwm.data(), pwm.size()), 0xF5);
    EXPECT_EQ(J1850Check(pwm.data(), pwm.size()), 0x0A);
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(J1850Check(digits.data(), digits.size()), 0x4B);  // the CRC-8 SAE J1850 check value
    EXPECT_EQ(kPacketVpwLogin, (Bytes{0x70, 0x02, 0x05, 0x68, 0x6A, 0xF1, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0xCB}));
    EXPECT_EQ(J1850Frame(0xF5, {0x68, 0x6A, 0xF1, 0x03}).back(), 0xCD);
    EXPECT_EQ(IsoFrame(0x05, {0x68, 0x6A, 0xF1, 0x03}).back(), 0xC6);
}

// --- The worked requests the plug-in sends --------------------------------------------------

struct WorkedCase {
    const char* name;
    const char* scenario;
    std::vector<Bytes> before;  // sent first, answers discarded
    Bytes request;
    std::uint32_t waitMs;
    std::size_t length;                                       // of the whole answer
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // offset, value
    enum { None, J1850, Iso } check;
};

// clang-format off
const WorkedCase kWorked[] = {
  // name             scenario  before                                request                              wait  len  key bytes                                                         check
  { "rate 19200",     "vpw",    {},                                   {0x01, 0x04},                         50,  2,  {{0, 0x01}, {1, 0xF4}},                                           WorkedCase::None },
  { "rate 38400",     "vpw",    {},                                   {0x01, 0x05},                         50,  2,  {{1, 0xF5}},                                                      WorkedCase::None },
  { "rate 57600",     "vpw",    {},                                   {0x01, 0x06},                         50,  2,  {{1, 0xF6}},                                                      WorkedCase::None },
  { "select pwm",     "pwm",    {},                                   {0x01, 0x01},                         50,  2,  {{1, 0xF1}},                                                      WorkedCase::None },
  { "select vpw",     "vpw",    {},                                   {0x01, 0x02},                         50,  2,  {{1, 0xF2}},                                                      WorkedCase::None },
  { "select iso",     "iso",    {},                                   {0x01, 0x0A},                         50,  2,  {{1, 0xFA}},                                                      WorkedCase::None },
  { "pwm login",      "pwm",    {kSelectPwm},                         {0x16, 0x61, 0x6A, 0xF1, 0x01, 0x00, 0x0A}, 250, 11, {{0, 10}, {1, 0x41}, {2, 0x6B}, {3, 0x10}, {4, 0x41}, {5, 0x00}}, WorkedCase::J1850 },
  { "vpw login",      "vpw",    {kSelectVpw},                         kVpwLogin,                           250, 11, {{0, 10}, {1, 0x48}, {2, 0x6B}, {3, 0x10}, {4, 0x41}, {5, 0x00}}, WorkedCase::J1850 },
  { "iso init",       "iso",    {kSelectIso},                         kIsoInit,                           3500,  4,  {{0, 0x03}, {1, 0x55}, {2, 0x08}, {3, 0x08}},                     WorkedCase::None },
  { "iso init, pwm leftovers", "iso", {kSelectIso},                   {0x25, 0x61, 0x0A, 0x33, 0x01, 0x00}, 3500, 4, {{0, 0x03}},                                                     WorkedCase::None },
  { "iso login",      "iso",    {kSelectIso, kIsoInit},               kIsoLogin,                           250, 11, {{1, 0x48}, {2, 0x6B}, {3, 0x10}, {4, 0x41}, {5, 0x00}},           WorkedCase::Iso },
  { "vpw rpm",        "vpw",    {kSelectVpw},                         kVpwRpm,                              50,  9,  {{0, 8}, {4, 0x41}, {5, 0x0C}},                                    WorkedCase::J1850 },
  { "vpw mode 03",    "codes",  {kSelectVpw},                         {0xF5, 0x68, 0x6A, 0xF1, 0x03, 0xCD},  50, 24, {{0, 0x0B}, {4, 0x43}, {5, 0x01}, {6, 0x43}, {7, 0x03}, {8, 0x00}, {12, 0x0B}, {16, 0x43}, {17, 0x04}, {18, 0x20}, {19, 0x00}}, WorkedCase::J1850 },
  { "vpw mode 07",    "codes",  {kSelectVpw},                         J1850Frame(0xF5, {0x68, 0x6A, 0xF1, 0x07}), 50, 12, {{0, 0x0B}, {4, 0x47}, {5, 0x01}, {6, 0x28}, {7, 0x04}, {8, 0x42}, {9, 0x00}}, WorkedCase::J1850 },
  { "iso mode 03",    "iso",    {kSelectIso, kIsoInit},               {0x05, 0x68, 0x6A, 0xF1, 0x03, 0xC6}, 150, 12, {{0, 0x0B}, {4, 0x43}, {5, 0x00}, {6, 0x00}, {10, 0x00}},           WorkedCase::Iso },
  { "vpw mode 04",    "codes",  {kSelectVpw},                         {0x15, 0x68, 0x6A, 0xF1, 0x04, 0x9E},  50,  6,  {{0, 5}, {4, 0x44}},                                              WorkedCase::J1850 },
  { "packet pwm login", "pwm",  {},                                   Packet(0x80, {0x61, 0x6A, 0xF1, 0x01, 0x00}), 300, 71, {{0, 1}, {1, 9}, {2, 0x41}, {3, 0x6B}, {4, 0x10}, {5, 0x41}, {6, 0x00}, {15, 0}}, WorkedCase::None },
  { "packet vpw login", "vpw",  {},                                   kPacketVpwLogin,                     300, 71, {{0, 1}, {2, 0x48}, {5, 0x41}, {6, 0x00}, {15, 0}},                 WorkedCase::None },
  { "packet iso login", "iso",  {},                                   kPacketIsoLogin,                    3000, 71, {{0, 1}, {2, 0x48}, {5, 0x41}, {6, 0x00}},                          WorkedCase::None },
  { "packet mode 03", "codes",  {},                                   Packet(0x02, {0x68, 0x6A, 0xF1, 0x03}), 300, 71, {{0, 2}, {5, 0x43}, {6, 0x01}, {7, 0x43}, {19, 0x43}, {20, 0x04}, {21, 0x20}, {22, 0x00}, {29, 0}}, WorkedCase::None },
  { "packet iso rpm", "iso",    {kPacketIsoLogin},                    Packet(0x10, {0x68, 0x6A, 0xF1, 0x01, 0x0C}), 300, 71, {{0, 1}, {5, 0x41}, {6, 0x0C}},               WorkedCase::None },
};
// clang-format on

TEST(RouteBoxWorked, AnswersWhatThePlugInSends) {
    for (const WorkedCase& c : kWorked) {
        SCOPED_TRACE(c.name);
        Pc pc(c.scenario);
        for (const Bytes& m : c.before) { pc.Exchange(m, 3500); }
        const Bytes answer = pc.Exchange(c.request, c.waitMs);
        ASSERT_EQ(answer.size(), c.length) << Hex(answer.data(), answer.size());
        for (const auto& [offset, value] : c.bytes) { EXPECT_EQ(answer[offset], value) << "offset " << offset; }
        if (c.check != WorkedCase::None) { ExpectEntriesChecked(answer, c.check == WorkedCase::Iso); }
        EXPECT_EQ(pc.box.Messages().back(), c.request);
    }
}

TEST(RouteBoxWorked, PacketChecksumsOfThePlugInsPacketsAreAccepted) {
    // The literal packets, not rebuilt by the test's own checksum.
    const Bytes pwm{0x70, 0x80, 0x05, 0x61, 0x6A, 0xF1, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x42};
    const Bytes iso{0x70, 0x01, 0x05, 0x68, 0x6A, 0xF1, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0xCA};
    const Bytes codes{0x70, 0x02, 0x04, 0x68, 0x6A, 0xF1, 0x03, 0, 0, 0, 0, 0, 0, 0, 0xCC};
    const Bytes isoRpm{0x70, 0x10, 0x05, 0x68, 0x6A, 0xF1, 0x01, 0x0C, 0, 0, 0, 0, 0, 0, 0xE5};
    EXPECT_EQ(Pc("pwm").Exchange(pwm).size(), kPacketReplyBytes);
    EXPECT_EQ(Pc("codes").Exchange(codes).size(), kPacketReplyBytes);
    Pc isoPc("iso");
    EXPECT_EQ(isoPc.Exchange(iso, 3000).size(), kPacketReplyBytes);
    EXPECT_EQ(isoPc.Exchange(isoRpm).size(), kPacketReplyBytes);
}

// --- What gets no answer ----------------------------------------------------------------------

TEST(RouteBoxSilent, CorruptedMessagesAreNotAnswered) {
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<Bytes> before;
        Bytes request;
    };
    const std::vector<Case> cases = {
        {"vpw frame", "vpw", {kSelectVpw}, kVpwRpm},
        {"iso frame", "iso", {kSelectIso, kIsoInit}, kIsoLogin},
        {"packet", "vpw", {}, kPacketVpwLogin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pc pc(c.scenario);
        for (const Bytes& m : c.before) { pc.Exchange(m, 3500); }
        Bytes bad = c.request;
        bad.back() = static_cast<std::uint8_t>(bad.back() + 1);
        EXPECT_TRUE(pc.Exchange(bad, 1000).empty());
        EXPECT_EQ(pc.box.NextEventMs(), UINT32_MAX);
        EXPECT_EQ(pc.Exchange(c.request).empty(), false) << "the intact message is answered";
    }
}

TEST(RouteBoxSilent, ACarOnAnotherNetworkDoesNotAnswer) {
    Pc pc("vpw");
    EXPECT_EQ(pc.Exchange(kSelectPwm).size(), 2u);  // the box itself still acknowledges
    EXPECT_TRUE(pc.Exchange({0x16, 0x61, 0x6A, 0xF1, 0x01, 0x00, 0x0A}).empty());
    EXPECT_TRUE(pc.Exchange(kVpwLogin).empty()) << "a VPW frame while PWM is selected";
    EXPECT_TRUE(pc.Exchange(Packet(0x80, {0x61, 0x6A, 0xF1, 0x01, 0x00})).empty());
    EXPECT_TRUE(pc.Exchange(kPacketIsoLogin, 3000).empty());
    EXPECT_EQ(pc.Exchange(kSelectIso).size(), 2u);
    EXPECT_TRUE(pc.Exchange(kIsoInit, 3500).empty()) << "no K-line car to wake";

    Pc fresh("vpw");
    EXPECT_TRUE(fresh.Exchange(kVpwLogin).empty()) << "no network selected yet";
}

TEST(RouteBoxSilent, UnsupportedPidsAndUnknownRequestsGetNothing) {
    Pc pc("vpw");
    pc.Exchange(kSelectVpw);
    EXPECT_TRUE(pc.Exchange(J1850Frame(0x16, {0x68, 0x6A, 0xF1, 0x01, 0x16})).empty()) << "bank 1 sensor 3";
    EXPECT_TRUE(pc.Exchange(J1850Frame(0x16, {0x68, 0x6A, 0xF1, 0x09, 0x05})).empty()) << "mode 09 without CVNs";
    EXPECT_TRUE(pc.Exchange(J1850Frame(0x17, {0x68, 0x6A, 0xF1, 0x02, 0x0C, 0x00})).empty()) << "no freeze frame";
    EXPECT_TRUE(pc.Exchange(J1850Frame(0x17, {0x68, 0x6A, 0xF1, 0x02, 0x02, 0x01})).empty()) << "frame 1";
    EXPECT_TRUE(pc.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x16})).empty());
    EXPECT_TRUE(pc.Exchange({0x01, 0x33}).empty()) << "unknown Route Box command";
    EXPECT_TRUE(pc.Exchange(J1850Frame(0x16, {0x68, 0x6B, 0xF1, 0x01, 0x00})).empty()) << "not the OBD target";
}

// --- ISO 9141-2 initialisation --------------------------------------------------------------

TEST(RouteBoxIso, FrameRequestsNeedTheInitialisation) {
    Pc pc("iso");
    pc.Exchange(kSelectIso);
    EXPECT_TRUE(pc.Exchange(kIsoLogin, 1000).empty());
    pc.Write(kIsoInit);
    EXPECT_TRUE(pc.Read(200).empty()) << "the 5-baud wake-up takes a while";
    EXPECT_EQ(pc.Read(3300).size(), 4u) << "and is done within the 3500 ms the plug-in waits";
    EXPECT_EQ(pc.Exchange(kIsoLogin)[4], 0x41);
    pc.Exchange(kSelectIso);
    EXPECT_TRUE(pc.Exchange(kIsoLogin).empty()) << "selecting the network again ends the session";
}

TEST(RouteBoxIso, PacketNetworkCodeOneInitialisesFirst) {
    Pc pc("iso");
    const Bytes rpm = Packet(0x10, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
    EXPECT_TRUE(pc.Exchange(rpm, 1000).empty()) << "not initialised yet";
    pc.Write(kPacketIsoLogin);
    EXPECT_TRUE(pc.Read(1500).empty());
    const Bytes answer = pc.Read(1500);  // 3000 ms after the packet, as the plug-in reads it
    ASSERT_EQ(answer.size(), kPacketReplyBytes);
    EXPECT_EQ(answer[5], 0x41);
    EXPECT_EQ(pc.Exchange(rpm)[6], 0x0C);
}

// --- Packet records ---------------------------------------------------------------------------

TEST(RouteBoxPackets, OneRecordPerAnsweringEcuUpToFive) {
    // ECU k supports PIDs k to 5, so PID k is answered by k ECUs.
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"network": "vpw", "ecus": [
      {"address": "0x10", "pids": [1, 2, 3, 4, 5]}, {"address": "0x18", "pids": [2, 3, 4, 5]},
      {"address": "0x1A", "pids": [3, 4, 5]},       {"address": "0x28", "pids": [4, 5]},
      {"address": "0x29", "pids": [5]}]})",
                              s, error))
        << error;
    Pc pc(s);
    for (std::uint8_t pid = 1; pid <= 5; ++pid) {
        SCOPED_TRACE(static_cast<int>(pid));
        const Bytes a = pc.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, pid}));
        ASSERT_EQ(a.size(), kPacketReplyBytes);
        EXPECT_EQ(a[0], pid) << "ReplyStatus counts the records";
        std::set<std::uint8_t> answered;  // in the order the ECUs won the bus
        std::set<std::uint8_t> asked;
        for (std::size_t r = 0; r < kRecordSlots; ++r) {
            const std::uint8_t* record = a.data() + 1 + r * kRecordBytes;
            if (r < pid) {
                EXPECT_EQ(record[0], 5 + PidDataLength(pid)) << "record " << r;
                answered.insert(record[3]);
                asked.insert(s.ecus[r].address);
                EXPECT_EQ(record[4], 0x41);
                EXPECT_EQ(record[5], pid);
            } else {
                EXPECT_EQ(record[0], 0) << "empty slot " << r;
            }
        }
        EXPECT_EQ(answered, asked);
    }
    EXPECT_EQ(pc.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x00}))[0], 5);
}

TEST(RouteBoxPackets, MalformedPacketsAreABoxFailure) {
    Pc pc("vpw");
    EXPECT_EQ(pc.Exchange(Packet(0x40, {0x68, 0x6A, 0xF1, 0x01, 0x00}))[0], 0x80) << "unknown network";
    EXPECT_EQ(pc.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1}))[0], 0x80) << "no service";
    Bytes tooLong = kPacketVpwLogin;
    tooLong[2] = 12;
    EXPECT_TRUE(pc.Exchange(tooLong).empty());
}

// --- GM modules -------------------------------------------------------------------------------

Bytes GmRead(std::uint8_t module, std::uint8_t mask) {
    return Packet(0x02, {0x6C, module, 0xF1, 0x19, mask, 0xFF, 0x00});
}

// (code high, code low, status) of each record.
std::vector<std::array<std::uint8_t, 3>> GmRecords(const Bytes& a, std::uint8_t module) {
    std::vector<std::array<std::uint8_t, 3>> out;
    for (std::size_t r = 0; r < kRecordSlots && a.size() == kPacketReplyBytes; ++r) {
        const std::uint8_t* record = a.data() + 1 + r * kRecordBytes;
        if (record[0] == 0) { break; }
        EXPECT_EQ(record[1], 0x6C);
        EXPECT_EQ(record[2], 0xF1);
        EXPECT_EQ(record[3], module);
        EXPECT_EQ(record[4], 0x59);
        out.push_back({record[5], record[6], record[7]});
    }
    return out;
}

TEST(RouteBoxGm, ReadByStatusEndsWithTheZeroCode) {
    using R = std::vector<std::array<std::uint8_t, 3>>;
    Pc pc("codes");
    EXPECT_EQ(GmRecords(pc.Exchange(GmRead(0x10, 0x80)), 0x10), (R{{0x01, 0x43, 0xDA}, {0x03, 0x00, 0xDA}, {0, 0, 0}}));
    EXPECT_EQ(GmRecords(pc.Exchange(GmRead(0x10, 0x10)), 0x10),
              (R{{0x01, 0x43, 0xDA}, {0x03, 0x00, 0xDA}, {0x01, 0x71, 0x18}, {0, 0, 0}}));
    EXPECT_EQ(GmRecords(pc.Exchange(GmRead(0x40, 0x08)), 0x40), (R{{0x90, 0x00, 0x4A}, {0, 0, 0}}));
    EXPECT_EQ(GmRecords(pc.Exchange(GmRead(0x40, 0x80)), 0x40), (R{{0, 0, 0}})) << "nothing matches the mask";
    EXPECT_EQ(GmRecords(pc.Exchange(GmRead(0x98, 0x10)), 0x98), (R{{0, 0, 0}})) << "a module without codes";
    EXPECT_TRUE(pc.Exchange(GmRead(0x60, 0x80)).empty()) << "a module the car does not have";
}

TEST(RouteBoxGm, ClearEmptiesOneModule) {
    Pc pc("codes");
    const Bytes a = pc.Exchange(Packet(0x02, {0x6C, 0x10, 0xF1, 0x14}));
    ASSERT_EQ(a.size(), kPacketReplyBytes);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[4], 0x10);
    EXPECT_EQ(a[5], 0x54);
    EXPECT_EQ(GmRecords(pc.Exchange(GmRead(0x10, 0xFF)), 0x10).size(), 1u) << "only the closing code";
    EXPECT_EQ(GmRecords(pc.Exchange(GmRead(0x28, 0x10)), 0x28).size(), 3u) << "other modules keep theirs";
    EXPECT_TRUE(pc.Exchange(Packet(0x02, {0x6C, 0x60, 0xF1, 0x14})).empty());
}

TEST(RouteBoxGm, AtMostFiveRecordsReachThePc) {
    Scenario s = ScenarioByName("vpw", nullptr);
    GmModule body;
    body.address = 0x40;
    for (std::uint8_t i = 1; i <= 6; ++i) { body.codes.push_back(ModuleCode{{0x90, i}, 0x10}); }
    s.modules.push_back(body);
    Pc pc(s);
    const auto records = GmRecords(pc.Exchange(GmRead(0x40, 0x10)), 0x40);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records.back()[1], 5) << "the sixth code and the closing code do not fit";
}

// --- Timing -----------------------------------------------------------------------------------

TEST(RouteBoxTiming, TheFastTimingDeliversEachAnswerWholeAtItsDueTime) {
    Pc pc(Fast("multi"));
    pc.Exchange(kSelectVpw);
    pc.Write(kVpwLogin);
    const std::uint32_t due = pc.box.NextEventMs();
    ASSERT_NE(due, UINT32_MAX);
    EXPECT_EQ(pc.box.Available(due - 1), 0u);
    EXPECT_EQ(pc.box.Available(due), 33u) << "three ECUs, one answer";
    std::uint8_t first[4];
    EXPECT_EQ(pc.box.Take(first, sizeof first, due), 4u);
    EXPECT_EQ(pc.box.Available(due), 29u);
    EXPECT_EQ(pc.box.NextEventMs(), due) << "still waiting to be read";
    pc.box.Purge(due);
    EXPECT_EQ(pc.box.Available(due + 1000), 0u);
    EXPECT_EQ(pc.box.NextEventMs(), UINT32_MAX);
}

TEST(RouteBoxTiming, PurgeKeepsAnswersStillOnTheirWay) {
    Pc pc(Fast("vpw"));
    pc.box.SetFault(Fault::Slow);
    pc.Write(kRate19200);
    pc.box.Purge(pc.now + 10);
    EXPECT_EQ(pc.box.Available(pc.now + 702), 2u);
}

TEST(RouteBoxTiming, TheClockMayWrap) {
    Pc pc(Fast("vpw"), UINT32_MAX - 1);
    pc.Write(kRate19200);
    EXPECT_EQ(pc.box.NextEventMs(), 0u);
    EXPECT_EQ(pc.box.Available(UINT32_MAX), 0u);
    EXPECT_EQ(pc.box.Available(0), 2u);
    std::uint8_t reply[2] = {};
    EXPECT_EQ(pc.box.Take(reply, sizeof reply, 3), 2u);
    EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0x01, 0xF4}));
}

TEST(RouteBoxTiming, AStalledPartialMessageIsDropped) {
    Pc pc("vpw");
    pc.Write({0x16, 0x68, 0x6A});       // the PC gave up in the middle of a frame
    pc.now += kInterByteTimeoutMs + 5;  // the line is idle from the third byte's end
    EXPECT_EQ(pc.Exchange(kRate19200), (Bytes{0x01, 0xF4}));
    EXPECT_EQ(pc.box.Messages().size(), 1u);
}

TEST(RouteBoxAdapter, AForcedAdapterUnderstandsOnlyItsOwnMessages) {
    Pc packet("vpw");
    packet.box.SetAdapter(Adapter::Packet);
    EXPECT_TRUE(packet.Exchange(kRate19200).empty());
    EXPECT_TRUE(packet.box.Messages().empty()) << "bytes before a 'p' are skipped";
    EXPECT_EQ(packet.Exchange(kPacketVpwLogin).size(), kPacketReplyBytes);

    Pc frame("vpw");
    frame.box.SetAdapter(Adapter::Frame);
    EXPECT_TRUE(frame.Exchange(kPacketVpwLogin).empty());
    EXPECT_EQ(frame.Exchange(kRate19200).size(), 2u);
}

// --- Fault switches ---------------------------------------------------------------------------

TEST(RouteBoxFaults, SilenceStopsEverything) {
    Pc pc("codes");
    pc.box.SetFault(Fault::Silence, 2);
    EXPECT_EQ(pc.Exchange(kSelectVpw).size(), 2u);
    EXPECT_TRUE(pc.Exchange(kRate19200).empty());
    EXPECT_TRUE(pc.Exchange(kVpwLogin).empty());
    EXPECT_TRUE(pc.Exchange(kPacketVpwLogin).empty());
    EXPECT_TRUE(pc.Exchange({0x15, 0x68, 0x6A, 0xF1, 0x04, 0x9E}).empty());
    EXPECT_EQ(pc.box.vehicle().ecus()[0].stored.size(), 4u) << "a clear on a dead line clears nothing";
    pc.box.ClearFaults();
    EXPECT_EQ(pc.Exchange(kVpwLogin)[4], 0x41);
}

TEST(RouteBoxFaults, NegativeAnswersFromEveryAddressedEcu) {
    Pc pc("multi");
    pc.box.SetFault(Fault::Negative);
    EXPECT_EQ(pc.Exchange(kSelectVpw), (Bytes{0x01, 0xF2})) << "the box itself is fine";
    const Bytes frames = pc.Exchange(kVpwRpm);
    ASSERT_EQ(frames.size(), 3u * 8);
    std::set<std::uint8_t> refused;
    for (std::size_t e = 0; e < 3; ++e) {
        const std::uint8_t* entry = frames.data() + e * 8;
        EXPECT_EQ(Bytes(entry, entry + 7), (Bytes{7, 0x48, 0x6B, entry[3], 0x7F, 0x01, 0x12}));
        refused.insert(entry[3]);
    }
    EXPECT_EQ(refused, (std::set<std::uint8_t>{0x10, 0x18, 0x1A}));
    EXPECT_EQ(frames[2 * 8 + 3], 0x18) << "the late transmission answers last";
    ExpectEntriesChecked(frames, false);
    const Bytes packet = pc.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x03}));
    ASSERT_EQ(packet.size(), kPacketReplyBytes);
    EXPECT_EQ(packet[0], 3);
    EXPECT_EQ(Bytes(packet.begin() + 5, packet.begin() + 8), (Bytes{0x7F, 0x03, 0x12}));
}

TEST(RouteBoxFaults, WrongAckAndBoxError) {
    Pc pc("vpw");
    pc.box.SetFault(Fault::WrongAck);
    pc.box.SetFault(Fault::BoxError);
    EXPECT_EQ(pc.Exchange({0x01, 0x05}), (Bytes{0x01, 0x05}));
    const Bytes a = pc.Exchange(kPacketVpwLogin);
    ASSERT_EQ(a.size(), kPacketReplyBytes);
    EXPECT_EQ(a[0], 0x80);
    EXPECT_EQ(a[1], 0);
}

TEST(RouteBoxFaults, GarbageNeverReadsAsProtocol) {
    Pc pc("vpw");
    pc.Exchange(kSelectVpw);
    pc.box.SetFault(Fault::Garbage, 2);
    for (int i = 0; i < 20; ++i) {
        const Bytes a = pc.Exchange(i % 2 == 0 ? kRate19200 : kVpwRpm);
        ASSERT_GE(a.size(), 9u);
        EXPECT_NE(a[1], 0xF4);
        EXPECT_NE(a[4], 0x41);
    }
    EXPECT_FALSE(pc.Exchange(J1850Frame(0x16, {0x68, 0x6A, 0xF1, 0x01, 0x16})).empty()) << "even unanswerable ones";
}

TEST(RouteBoxFaults, FloodOverfillsThePcQueue) {
    Pc pc("vpw");
    pc.Exchange(kSelectVpw);
    pc.box.SetFault(Fault::Flood);
    const Bytes a = pc.Exchange(kVpwRpm, 400);  // 600 bytes take 312 ms at 19200 bit/s
    ASSERT_EQ(a.size(), kFloodBytes);
    EXPECT_EQ(a[4], 0x41) << "the real answer comes first";
    EXPECT_EQ(pc.Exchange(kRate19200, 400).size(), kFloodBytes);
}

TEST(RouteBoxFaults, SlowAnswersMissThePlugInsLastPoll) {
    Pc pc(Fast("vpw"));
    pc.box.SetFault(Fault::Slow);
    pc.Write(kRate19200);
    EXPECT_TRUE(pc.Read(350).empty());
    EXPECT_EQ(pc.Read(352).size(), 2u);

    Scenario s = Fast("vpw");
    FaultSetting slow;
    std::string error;
    ASSERT_TRUE(ParseFaultSwitch("slow=1500", slow, &s.timing.slowMs, error)) << error;
    s.faults.push_back(slow);
    Pc slower(s);
    slower.Write(kRate19200);
    EXPECT_TRUE(slower.Read(1000).empty());
    EXPECT_EQ(slower.Read(502).size(), 2u);
}

TEST(RouteBoxFaults, IsoInitFailLeavesTheKLineAsleep) {
    Pc pc("iso");
    pc.box.SetFault(Fault::IsoInitFail);
    EXPECT_EQ(pc.Exchange(kSelectIso).size(), 2u);
    EXPECT_TRUE(pc.Exchange(kIsoInit, 3500).empty());
    EXPECT_TRUE(pc.Exchange(kIsoLogin).empty());
    EXPECT_TRUE(pc.Exchange(kPacketIsoLogin, 3000).empty());
}

TEST(RouteBoxFaults, DisconnectAtTheNthMessage) {
    Pc pc("vpw");
    pc.box.SetFault(Fault::Disconnect, 3);
    EXPECT_EQ(pc.Exchange(kRate19200).size(), 2u);
    pc.Write(kSelectVpw);
    pc.Write(kVpwLogin);  // the third message: the box vanishes before answering
    EXPECT_TRUE(pc.box.Disconnected());
    EXPECT_TRUE(pc.Read(500).empty()) << "the acknowledgement still due is lost too";
    pc.Write(kRate19200);
    EXPECT_EQ(pc.box.Messages().size(), 3u) << "nothing is received while gone";

    pc.box.Reconnect();
    EXPECT_FALSE(pc.box.Disconnected());
    EXPECT_TRUE(pc.Exchange(kVpwLogin).empty()) << "the box forgot its network";
    EXPECT_EQ(pc.Exchange(kSelectVpw).size(), 2u);
    EXPECT_EQ(pc.Exchange(kVpwLogin)[4], 0x41) << "and does not vanish again";
}

TEST(RouteBoxFaults, ScenarioFaultsStartAtTheirMessage) {
    Scenario s = ScenarioByName("vpw", nullptr);
    s.faults.push_back({Fault::Negative, 3});
    Pc pc(s);
    pc.Exchange(kSelectVpw);
    EXPECT_EQ(pc.Exchange(kVpwRpm)[4], 0x41);
    EXPECT_EQ(pc.Exchange(kVpwRpm)[4], 0x7F);
    EXPECT_TRUE(pc.box.FaultActive(Fault::Negative, 3));
    EXPECT_FALSE(pc.box.FaultActive(Fault::Negative, 2));
}

// --- Faults of the answer and of the line, on both adapters --------------------------------

// Engine speed and air flow requests (both answered with two data bytes) as each adapter carries them.
struct AdapterCase {
    const char* name;
    std::vector<Bytes> setup;  // messages before the first request
    Bytes rpm;
    Bytes maf;
    std::size_t answer;  // bytes of one answer
    std::size_t pidAt;   // where the answer's PID is: the first entry's byte 5, the first record's byte 6
};
const AdapterCase kAdapters[] = {
    {"frame", {kSelectVpw}, kVpwRpm, J1850Frame(0x16, {0x68, 0x6A, 0xF1, 0x01, 0x10}), 9, 5},
    {"packet",
     {},
     Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x0C}),
     Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x10}),
     kPacketReplyBytes,
     6},
};

// A VPW car with `fault` switched on as the command line does, from the first request on. Without
// a fault, the same car: both answer alike, byte for byte and time for time.
Scenario WithFault(const AdapterCase& c, const std::string& fault) {
    Scenario s = ScenarioByName("vpw", nullptr);
    if (!fault.empty()) {
        FaultSetting setting;
        std::string error;
        const std::string text = fault + "@" + std::to_string(c.setup.size() + 1);
        EXPECT_TRUE(ParseFaultSwitch(text, setting, &s.timing.slowMs, error)) << error;
        s.faults.push_back(setting);
    }
    return s;
}

Pc Ready(const AdapterCase& c, const std::string& fault) {
    Pc pc(WithFault(c, fault));
    for (const Bytes& m : c.setup) { pc.Exchange(m); }
    return pc;
}

TEST(RouteBoxAnswerFaults, LateAnswersLandInTheNextExchange) {
    for (const AdapterCase& c : kAdapters) {
        SCOPED_TRACE(c.name);
        Pc pc = Ready(c, "late=400");
        EXPECT_TRUE(pc.Exchange(c.rpm).empty()) << "nothing within the plug-in's 300 ms";
        pc.now += 50;  // the plug-in's pause before it asks again
        const Bytes next = pc.Exchange(c.rpm);
        ASSERT_EQ(next.size(), c.answer) << "the first request's answer, in the second's wait";
        EXPECT_EQ(next[c.pidAt], 0x0C);
        EXPECT_EQ(pc.Read(1000).size(), c.answer) << "and the second's own, later still";
    }
}

TEST(RouteBoxAnswerFaults, StaleSendsThePreviousAnswerAheadOfTheRightOne) {
    for (const AdapterCase& c : kAdapters) {
        SCOPED_TRACE(c.name);
        Pc pc = Ready(c, "stale");
        const Bytes first = pc.Exchange(c.rpm);
        ASSERT_EQ(first.size(), c.answer) << "nothing earlier to send again";
        const Bytes both = pc.Exchange(c.maf);
        ASSERT_EQ(both.size(), 2 * c.answer);
        EXPECT_EQ(Bytes(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(c.answer)), first);
        EXPECT_EQ(both[c.answer + c.pidAt], 0x10) << "then the air flow answer";
    }
}

TEST(RouteBoxAnswerFaults, CutKeepsTheFirstBytesOnly) {
    for (const AdapterCase& c : kAdapters) {
        for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, c.pidAt, c.answer - 1}) {
            SCOPED_TRACE(std::string(c.name) + ", cut=" + std::to_string(keep));
            Pc clean = Ready(c, "");
            Pc pc = Ready(c, "cut=" + std::to_string(keep));
            const Bytes whole = clean.Exchange(c.rpm);
            ASSERT_EQ(whole.size(), c.answer);
            EXPECT_EQ(pc.Exchange(c.rpm), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
            EXPECT_TRUE(pc.Read(1000).empty()) << "the rest never comes";
        }
    }
}

TEST(RouteBoxAnswerFaults, CorruptFlipsOneCheckOrDataByte) {
    struct Case {
        const char* fault;
        std::size_t frameAt;   // in the frame adapter's entry: 08 48 6B 10 41 0C A B check
        std::size_t packetAt;  // in the packet adapter's reply, which has no check byte: B of record 0
    };
    const Case cases[] = {{"corrupt=check", 8, 8}, {"corrupt=data", 7, 8}};
    for (const AdapterCase& c : kAdapters) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + k.fault);
            Pc clean = Ready(c, "");
            Pc pc = Ready(c, k.fault);
            const Bytes right = clean.Exchange(c.rpm);
            const Bytes wrong = pc.Exchange(c.rpm);
            ASSERT_EQ(wrong.size(), right.size());
            const std::size_t at = c.answer == kPacketReplyBytes ? k.packetAt : k.frameAt;
            for (std::size_t i = 0; i < right.size(); ++i) {
                EXPECT_EQ(wrong[i], i == at ? right[i] ^ 0x01 : right[i]) << "byte " << i;
            }
            if (c.answer != kPacketReplyBytes) {
                EXPECT_NE(J1850Check(wrong.data() + 1, 7), wrong[8]) << "the check byte no longer fits";
            }
        }
    }
}

TEST(RouteBoxAnswerFaults, ChunkedAnswersArriveInPiecesWithGaps) {
    for (const AdapterCase& c : kAdapters) {
        SCOPED_TRACE(c.name);
        Line clean(WithFault(c, ""));
        Line line(WithFault(c, "chunked=4/16"));
        for (const Bytes& m : c.setup) {
            clean.Exchange(m, 100000);
            line.Exchange(m, 100000);
        }
        const std::vector<Timed> whole = clean.Exchange(c.rpm, 2000000);
        const std::vector<Timed> pieces = line.Exchange(c.rpm, 2000000);
        EXPECT_EQ(BytesOf(pieces), BytesOf(whole));
        // Bytes of one piece arrive together; the pieces at least 16 ms apart.
        std::vector<std::size_t> sizes;
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i != 0 && pieces[i].atUs == last) {
                ++sizes.back();
                continue;
            }
            if (i != 0) { EXPECT_GE(pieces[i].atUs - last, 16000u) << "piece " << sizes.size(); }
            sizes.push_back(1);
            last = pieces[i].atUs;
        }
        ASSERT_EQ(sizes.size(), (c.answer + 3) / 4);
        for (std::size_t p = 0; p + 1 < sizes.size(); ++p) { EXPECT_EQ(sizes[p], 4u); }
        EXPECT_EQ(sizes.back(), c.answer - 4 * (sizes.size() - 1));
    }
}

TEST(RouteBoxAnswerFaults, ABurstOfUnsolicitedBytesComesOnceAheadOfTheAnswer) {
    for (const AdapterCase& c : kAdapters) {
        SCOPED_TRACE(c.name);
        Pc clean = Ready(c, "");
        Pc pc = Ready(c, "burst=100");
        const Bytes answer = clean.Exchange(c.rpm);
        const Bytes got = pc.Exchange(c.rpm);
        ASSERT_EQ(got.size(), 100 + c.answer);
        EXPECT_EQ(Bytes(got.begin() + 100, got.end()), answer) << "the answer follows the burst whole";
        EXPECT_EQ(pc.Exchange(c.rpm).size(), c.answer) << "the burst comes at its message only";
    }
}

}  // namespace
}  // namespace morvel::emulator
