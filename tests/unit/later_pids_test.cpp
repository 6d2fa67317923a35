// The mode 01 PIDs beyond the first 32 and the freeze frame: every new rule at
// its boundary bytes and at the ends of its SAE J1979 range, the listings of
// PIDs 0x20 and 0x40, the requests on the wire, and freeze-frame values that
// read exactly as the live values of the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_decoding.h"
#include "live/parameter_read.h"
#include "mode01_pids.h"
#include "morvel/morvel.h"
#include "pid_table.h"
#include "plugin/poll_scheduler.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::ScriptedDevice;

std::string Decode(std::uint8_t pid, std::uint8_t a, std::uint8_t b = 0, std::uint8_t c = 0, std::uint8_t d = 0) {
    const std::uint8_t response[10] = {0x08, 0x48, 0x6B, 0x10, 0x41, pid, a, b, c, d};
    live::DecodedText text;
    text.Start("left over");
    live::DecodeParameter(response, 0, live::Rules::EveryPid, text);
    return text.c_str();
}

struct Case {
    std::uint8_t pid, a, b, c, d;
    const char* text;
};

std::string Repeat(const char* field, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) { s += field; }
    return s;
}

// clang-format off
const Case kLaterCases[] = {
//   PID   A     B     C     D     text
    {0x21, 0x00, 0x00, 0,    0,    "     0"},       // distance with the lamp on: 0 to 65535 km
    {0x21, 0x00, 0x64, 0,    0,    "    62"},       // 100 km
    {0x21, 0xFF, 0xFF, 0,    0,    " 40723"},
    {0x31, 0xFF, 0xFF, 0,    0,    " 40723"},       // since codes were cleared
    {0x22, 0x00, 0x00, 0,    0,    "   0.0"},       // rail pressure against vacuum: 0 to 5177 kPa
    {0x22, 0x01, 0x00, 0,    0,    "   2.9"},
    {0x22, 0xFF, 0xFF, 0,    0,    " 750.9"},
    {0x23, 0x00, 0x01, 0,    0,    "     1"},       // direct injection: 10 kPa steps to 655350 kPa
    {0x23, 0xFF, 0xFF, 0,    0,    " 95052"},
    {0x59, 0x01, 0x00, 0,    0,    "   371"},       // absolute rail pressure, the same scaling
    {0x24, 0x00, 0x00, 0x00, 0x00, ", 0.000, 0.000,"},   // wide range: ratio 0 to 2, 0 to 8 V
    {0x24, 0x80, 0x00, 0x80, 0x00, ", 1.000, 4.000,"},
    {0x2B, 0xFF, 0xFF, 0xFF, 0xFF, ", 2.000, 8.000,"},
    {0x34, 0x00, 0x00, 0x00, 0x00, ", 0.000,-128.00,"},  // ratio, -128 to 128 mA
    {0x34, 0x80, 0x00, 0x80, 0x00, ", 1.000,  0.00,"},
    {0x3B, 0xFF, 0xFF, 0xFF, 0xFF, ", 2.000,128.00,"},
    {0x2C, 0x00, 0,    0,    0,    "   0.0"},       // commanded EGR
    {0x2C, 0xFF, 0,    0,    0,    " 100.0"},
    {0x2D, 0x00, 0,    0,    0,    "-100.00"},      // EGR error: -100 to 99.2 %
    {0x2D, 0x80, 0,    0,    0,    "  0.00"},
    {0x2D, 0xFF, 0,    0,    0,    " 99.22"},
    {0x2E, 0x80, 0,    0,    0,    "  50.2"},       // purge
    {0x2F, 0xFF, 0,    0,    0,    " 100.0"},       // fuel level
    {0x30, 0x00, 0,    0,    0,    "     0"},       // warm-ups
    {0x30, 0xFF, 0,    0,    0,    "   255"},
    {0x32, 0x00, 0x00, 0,    0,    "  0.00"},       // vapour pressure: -8192 to 8191.75 Pa, signed
    {0x32, 0x00, 0xF9, 0,    0,    "  0.25"},       // 62.25 Pa
    {0x32, 0x7F, 0xFF, 0,    0,    " 32.89"},
    {0x32, 0x80, 0x00, 0,    0,    "-32.89"},
    {0x32, 0xFF, 0xFF, 0,    0,    " -0.00"},       // -0.25 Pa keeps its sign, as "%6.2f" prints it
    {0x33, 0x00, 0,    0,    0,    "   0.0"},       // barometric pressure
    {0x33, 0x64, 0,    0,    0,    "  29.6"},
    {0x33, 0xFF, 0,    0,    0,    "  75.5"},
    {0x3C, 0x00, 0x00, 0,    0,    "   -40"},       // catalyst: -40 to 6513.5 deg C
    {0x3C, 0x01, 0xA9, 0,    0,    "    37"},       // 36.5: halfway, away from zero
    {0x3D, 0x01, 0x77, 0,    0,    "    28"},       // 27.5
    {0x3E, 0x0F, 0xA0, 0,    0,    "   680"},       // 360 deg C
    {0x3F, 0xFF, 0xFF, 0,    0,    " 11756"},
    {0x42, 0x00, 0x00, 0,    0,    " 0.000"},       // module voltage: 0 to 65.535 V
    {0x42, 0x37, 0xB5, 0,    0,    "14.261"},
    {0x42, 0xFF, 0xFF, 0,    0,    "65.535"},
    {0x43, 0x00, 0x00, 0,    0,    "   0.0"},       // absolute load: 0 to 25700 %
    {0x43, 0x00, 0xFF, 0,    0,    " 100.0"},
    {0x43, 0xFF, 0xFF, 0,    0,    "25700.0"},
    {0x44, 0x00, 0x00, 0,    0,    " 0.000"},       // equivalence ratio: 0 to just under 2
    {0x44, 0x08, 0x00, 0,    0,    " 0.063"},       // 0.0625: halfway, away from zero
    {0x44, 0x80, 0x00, 0,    0,    " 1.000"},
    {0x44, 0xFF, 0xFF, 0,    0,    " 2.000"},
    {0x45, 0xFF, 0,    0,    0,    " 100.0"},       // relative throttle
    {0x46, 0x00, 0,    0,    0,    "   -40"},       // ambient air
    {0x46, 0xFF, 0,    0,    0,    "   419"},
    {0x4C, 0x80, 0,    0,    0,    "  50.2"},       // throttle actuator
    {0x4D, 0x00, 0x00, 0,    0,    "     0"},       // minutes with the lamp on
    {0x4E, 0xFF, 0xFF, 0,    0,    " 65535"},       // minutes since codes were cleared
    {0x5C, 0xFF, 0,    0,    0,    "   419"},       // engine oil
    {0x55, 0x00, 0x80, 0,    0,    ",-100.00,  0.00,"},   // secondary O2 trims, banks 1 and 3: -100 to 99.2 % each
    {0x56, 0x80, 0xFF, 0,    0,    ",  0.00, 99.22,"},    // long term, banks 1 and 3
    {0x57, 0x7F, 0x81, 0,    0,    ", -0.78,  0.78,"},    // short term, banks 2 and 4
    {0x58, 0xFF, 0x00, 0,    0,    ", 99.22,-100.00,"},   // long term, banks 2 and 4
    {0x4F, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},          // listed, not decoded
    {0x5E, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
    {0x60, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},          // PIDs 0x61 on are beyond what is read
    {0x61, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
    {0x41, 0x00, 0x07, 0x65, 0x00, "Yes,Yes,Yes,N/A,Yes,N/A,Yes,N/A,N/A,Yes,Yes,N/A,"},
    {0x41, 0xFF, 0x07, 0x65, 0x01, "Yes,Yes,Yes,N/A,No,N/A,Yes,N/A,N/A,Yes,Yes,N/A,"},  // A is reserved
    {0x20, 0x80, 0x00, 0x00, 0x01, ",MIL_DIST,SUP-0141-0160,"},
    {0x20, 0x00, 0x00, 0x00, 0x00, ","},
    {0x40, 0x60, 0x00, 0x00, 0x01, ",VPWR,LOAD_ABS,SUP-0161-0180,"},
};
// clang-format on

TEST(LaterPids, EveryRuleAtItsBoundaries) {
    for (const Case& c : kLaterCases) {
        EXPECT_EQ(Decode(c.pid, c.a, c.b, c.c, c.d), c.text) << std::hex << "PID " << +c.pid << " A " << +c.a;
    }
    EXPECT_EQ(Decode(0x41, 0, 0, 0, 0), Repeat("N/A,", 12));
    EXPECT_EQ(Decode(0x41, 0xFF, 0xFF, 0xFF, 0xFF), Repeat("No,", 12));
}

// The first 32 PIDs decode as they always have; only PID 0x20 lists its PIDs.
TEST(LaterPids, TheFirstPidsReadAsBeforeAndOnlyPid20Differs) {
    for (int pid = 0x00; pid <= 0x1F; ++pid) {
        for (const std::uint8_t fill : {0x00, 0x5A, 0xFF}) {
            const std::uint8_t response[10] = {0x08, 0x48, 0x6B, 0x10, 0x41, static_cast<std::uint8_t>(pid),
                                               fill, fill, fill, fill};
            live::DecodedText before;
            live::DecodedText now;
            live::DecodeParameter(response, 0, live::Rules::FirstParameters, before);
            live::DecodeParameter(response, 0, live::Rules::EveryPid, now);
            EXPECT_STREQ(before.c_str(), now.c_str()) << pid;
        }
        EXPECT_EQ(live::DataBytesOf(static_cast<std::uint8_t>(pid), live::Rules::EveryPid),
                  live::DataBytesOf(static_cast<std::uint8_t>(pid), live::Rules::FirstParameters));
    }
    EXPECT_STREQ(live::PidKey(0x20), live::ReplyKey(0x20));
    EXPECT_EQ(live::RuleForPid(0x20), live::DecodeRule::NotDecoded);
    EXPECT_EQ(live::PidRule(0x20), live::DecodeRule::SupportedList);
}

// The emulator names its PIDs by the keys the host shows, and answers each with
// at least the bytes the plug-in decodes: its table is held against the catalogue.
TEST(LaterPids, TheEmulatorsPidTableMatchesTheCatalogue) {
    std::size_t count = 0;
    const emulator::PidRow* rows = emulator::PidRows(&count);
    ASSERT_GT(count, 33u);
    for (std::size_t i = 0; i < count; ++i) {
        const emulator::PidRow& row = rows[i];
        SCOPED_TRACE(row.key);
        EXPECT_STREQ(row.key, live::PidKey(row.pid));
        EXPECT_GE(int{row.dataBytes}, live::DataBytesOf(row.pid, live::Rules::EveryPid));
    }
}

TEST(LaterPids, KeysAreDistinctAndTheLongestListingFits) {
    std::set<std::string> keys;
    for (int pid = 0; pid <= live::kLastPid; ++pid) {
        const std::string key = live::PidKey(static_cast<std::uint8_t>(pid));
        EXPECT_FALSE(key.empty()) << pid;
        EXPECT_LE(key.size(), static_cast<std::size_t>(live::kLongestKey)) << key;
        EXPECT_EQ(key.find_first_of("|= "), std::string::npos) << key;
        EXPECT_TRUE(keys.insert(key).second) << "twice: " << key;
    }
    EXPECT_STREQ(live::PidKey(live::kLastPid + 1), "");
    std::size_t longest = 0;
    for (std::uint8_t pid : tables::kListings.pid) {
        longest = std::max(longest, Decode(pid, 0xFF, 0xFF, 0xFF, 0xFF).size());
    }
    EXPECT_EQ(longest, live::kLongestValueText);
    EXPECT_LT(longest, live::kDecodedTextCapacity);
}

// A listing with every bit set names each PID of the table after it, up to
// the next listing or the table's end, and never a PID the table does not
// have: no empty key, whatever listing the table ends with.
TEST(LaterPids, EveryListingNamesOnlyPidsOfTheTable) {
    ASSERT_EQ(tables::kListings.pid[0], 0x00);
    for (const std::uint8_t listing : tables::kListings.pid) {
        SCOPED_TRACE(tables::PidRowOf(listing).key);
        std::string expected = ",";
        for (int pid = listing + 1; pid <= listing + tables::kPidsPerListing && pid <= live::kLastPid; ++pid) {
            expected += std::string(live::PidKey(static_cast<std::uint8_t>(pid))) + ",";
        }
        const std::string all = Decode(listing, 0xFF, 0xFF, 0xFF, 0xFF);
        EXPECT_EQ(all, expected);
        EXPECT_EQ(all.find(",,"), std::string::npos);
    }
}

// --- Readings through the request language ---------------------------------------

// A vehicle on J1850 VPW (frame adapter) or behind the packet adapter that
// answers mode 01 with "41 <pid> <data>" and mode 02 with "42 <pid> 00
// <data>" from the same four data bytes per PID, and records what it was asked.
class Vehicle : public testing::AnsweringDevice {
public:
    explicit Vehicle(bool packets) : packets_(packets) {}
    std::uint8_t data[256][4] = {};
    std::int16_t frameAnswered = 0;  // the frame number a mode 02 answer carries
    std::vector<Bytes> requests;

protected:
    void OnMessage(const Bytes& m, std::uint32_t) override {
        requests.push_back(m);
        if (m[0] == 0x01) {
            Queue({0x01, static_cast<std::uint8_t>(m[1] - 0x10)});
            return;
        }
        const std::uint8_t* request = packets_ ? &m[2] : &m[0];  // service at request[4]
        const std::uint8_t service = request[4];
        const std::uint8_t pid = request[5];
        Bytes answer = Hex("48 6B 10");
        answer.push_back(static_cast<std::uint8_t>(service + 0x40));
        answer.push_back(pid);
        if (service == 0x02) { answer.push_back(static_cast<std::uint8_t>(frameAnswered)); }
        for (std::uint8_t value : data[pid]) { answer.push_back(value); }
        if (!packets_) {
            Queue(testing::J1850Entry(answer));
            return;
        }
        Bytes reply{0x01, 0x0B};
        reply.insert(reply.end(), answer.begin(), answer.end());
        reply.resize(1 + 5 * link::kRecordSize, 0);
        Queue(reply);
    }

private:
    bool packets_;
};

class LaterReadingTest : public ::testing::TestWithParam<AdapterVariant> {
protected:
    void SetUp() override {
        testing::ResetLibrary(GetParam());
        car_ = std::make_shared<Vehicle>(GetParam() == AdapterVariant::PacketProtocol);
        Fake().Attach(car_);
        car_->data[0x00][0] = 0xBE;
        ASSERT_EQ(testing::Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
        car_->requests.clear();
    }
    std::string Item(const std::string& line) { return testing::Send(line).text; }
    std::shared_ptr<Vehicle> car_;
};

TEST_P(LaterReadingTest, ListingsAndValuesOfTheLaterPids) {
    const std::uint8_t supported[4] = {0x80, 0x0F, 0x00, 0x01};  // 0x21, 0x2D to 0x30, 0x40
    std::copy(supported, supported + 4, car_->data[0x20]);
    car_->data[0x40][0] = 0x40;  // 0x42
    car_->data[0x21][1] = 0x64;
    car_->data[0x42][0] = 0x37;
    car_->data[0x42][1] = 0xB5;
    EXPECT_EQ(Item("SUP-0121-0140=get"), "SUP-0121-0140=,MIL_DIST,EGR_ERR,EVAP_PCT,FLI,WARM_UPS,SUP-0141-0160,|");
    EXPECT_EQ(Item("SUP-0141-0160=get"), "SUP-0141-0160=,VPWR,|");
    // One line, slot order: the first 33 slots first, then the later PIDs.
    EXPECT_EQ(Item("VPWR=get MIL_DIST=get SUP-0101-0120=get"),
              "SUP-0101-0120=,STAT,STAT12,LOAD,ECT,SFT1,LFT1,|MIL_DIST=    62|VPWR=14.261|");
    // The undecoded slot of PID 0x20 still has no keyword of its own.
    EXPECT_EQ(plugin::PollTable.active[32], 0u);
}

TEST_P(LaterReadingTest, TheRequestsOnTheWire) {
    (void)Item("BARO=get");
    (void)Item("FF-RPM=get");
    ASSERT_EQ(car_->requests.size(), 2u);
    if (GetParam() == AdapterVariant::PacketProtocol) {
        EXPECT_EQ(car_->requests[0], Hex("70 02 05 68 6A F1 01 33 00 00 00 00 00 00 FE"));
        EXPECT_EQ(car_->requests[1], Hex("70 02 06 68 6A F1 02 0C 00 00 00 00 00 00 D9"));
    } else {
        EXPECT_EQ(car_->requests[0], Hex("16 68 6A F1 01 33 7A"));
        EXPECT_EQ(car_->requests[1], Hex("17 68 6A F1 02 0C 00 5E"));
    }
}

TEST_P(LaterReadingTest, AStreamOfALaterPid) {
    car_->data[0x2F][0] = 0x80;
    testing::Host host;
    host.answer = [](const testing::HostCall&, std::size_t n) -> const char* { return n == 3 ? "Stop" : nullptr; };
    const testing::Result r = testing::Send("FLI=stream|1000", &host);
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    ASSERT_EQ(host.calls.size(), 4u);
    for (int i = 0; i < 3; ++i) { EXPECT_EQ(host.calls[i].text, "FLI=  50.2|"); }
    EXPECT_EQ(host.calls[2].atMs - host.calls[1].atMs, 1000u);
}

// Every freeze-frame key reads the value the live key reads from the same
// bytes; only the prefix of the key differs.
TEST_P(LaterReadingTest, AFreezeFrameValueReadsAsTheLiveValue) {
    int keys = 0;
    for (int slot = live::kFirstFreezeFrameSlot; slot < live::kVinSlot; ++slot) {
        if (live::VerbsOfSlot(slot) != live::SlotVerbs::Get) { continue; }
        ++keys;
        const std::uint8_t pid = static_cast<std::uint8_t>(slot - live::kFirstFreezeFrameSlot);
        const std::uint8_t bytes[4] = {0x0C, 0x01, 0x80, 0x7B};
        std::copy(bytes, bytes + 4, car_->data[pid]);
        const std::string key = live::PidKey(pid);
        SCOPED_TRACE(key);
        const int liveSlot = pid < live::kFirstLaterPid ? pid : live::kFirstLaterSlot + pid - live::kFirstLaterPid;
        TransactionBuffer replyItem;
        ASSERT_EQ(live::ReadParameter(testing::Link(), liveSlot, replyItem), MORVEL_STATUS_OK);
        const std::string liveItem = replyItem.c_str();
        ASSERT_EQ(liveItem.rfind(key + "=", 0), 0u);
        EXPECT_EQ(Item("FF-" + key + "=get"), "FF-" + liveItem);
    }
    // The first PIDs with a value (0x02 to 0x1E but 0x13 and 0x1D) and the decoded later PIDs but the
    // listings and the monitors of this driving cycle.
    EXPECT_EQ(keys, 27 + 53);
    car_->data[0x02][0] = 0x01;
    car_->data[0x02][1] = 0x33;
    EXPECT_EQ(Item("FF-DTC=get"), "FF-DTC=P0133|");
    car_->data[0x0C][0] = 0x0C;
    car_->data[0x0C][1] = 0x01;
    EXPECT_EQ(Item("FF-RPM=get"), "FF-RPM= 768.3|");
}

// An answer naming another frame is not this frame's: the request is asked
// again as for silence.
TEST_P(LaterReadingTest, AnAnswerOfAnotherFrameIsNoAnswer) {
    car_->frameAnswered = 1;
    const bool packets = GetParam() == AdapterVariant::PacketProtocol;
    // The frame adapter's last attempt brought bytes that answer nothing of
    // this request: 17. The packet adapter's reply came, with no record of it.
    EXPECT_EQ(Item("FF-RPM=get"), packets ? "FF-RPM=No Server Response|" : "FF-RPM=");
    EXPECT_EQ(car_->requests.size(), packets ? 1u : 3u);
}

INSTANTIATE_TEST_SUITE_P(BothAdapters, LaterReadingTest,
                         ::testing::Values(AdapterVariant::FrameProtocol, AdapterVariant::PacketProtocol),
                         [](const ::testing::TestParamInfo<AdapterVariant>& adapter) {
                             return adapter.param == AdapterVariant::PacketProtocol ? "Packet" : "Frame";
                         });

TEST(LaterReadingIso, FreezeFrameRequestOnIso) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol);
    auto box = Fake().Attach<ScriptedDevice>();
    box->Then(Hex("01 F4"))
        .Then(Hex("01 FA"))
        .Then(Hex("03 55 08 08"))
        .Then(testing::IsoEntry("48 6B 10 41 00 BE 1F A8 13"))
        .Then(testing::IsoEntry("48 6B 10 42 0C 00 0C 01"));
    ASSERT_EQ(testing::Send("LOGIN_91412=get").status, MORVEL_STATUS_OK);
    EXPECT_EQ(testing::Send("FF-RPM=get").text, "FF-RPM= 768.3|");
    EXPECT_EQ(box->Messages().back(), Hex("07 68 6A F1 02 0C 00 D1"));
}

TEST(LaterReadingSimulated, CannedAnswersOfTheNewReadings) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol, true);
    Fake().Attach<ScriptedDevice>();
    ASSERT_EQ(testing::Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
    struct Simulated {
        const char* line;
        const char* text;
    };
    const Simulated cases[] = {
        {"FF-RPM=get", "FF-RPM=16383.8|"},
        {"FF-DTC=get", "FF-DTC=U3FFF|"},
        {"VPWR=get", "VPWR=65.535|"},
        {"SUP-0141-0160=get",
         "SUP-0141-0160=,STAT_DC,VPWR,LOAD_ABS,EQ_RAT,TP_R,AAT,TP_B,TP_C,APP_D,APP_E,APP_F,TAC_PCT,MIL_TIME,"
         "CLR_TIME,MAX_VALUES,MAX_MAF,FUEL_TYP,ALCH_PCT,EVAP_VPA,EVAP_VP2,STSO2FT13,LGSO2FT13,STSO2FT24,"
         "LGSO2FT24,FRP_A,APP_R,BAT_PWR,EOT,FUEL_TIMING,FUEL_RATE,EMIS_REQ,SUP-0161-0180,|"},
        {"VIN=get", "VIN=SIMULATED00000001|"},
        {"CALID=get", "CALID=SIMULATEDCAL0001|"},
    };
    for (const Simulated& c : cases) { EXPECT_EQ(testing::Send(c.line).text, c.text) << c.line; }
}

}  // namespace
}  // namespace morvel
