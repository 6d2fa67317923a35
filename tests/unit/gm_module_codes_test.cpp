// The GM module codes: the module table and its keywords, the plain-language
// reading of a status byte, the read by status and the clear.
#include "codes/gm_module_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using codes::GmModule;
using codes::GmStatusMask;
using link::AdapterVariant;
using testing::Bytes;
using testing::Call;
using testing::Fake;
using testing::Hex;
using testing::ScriptedDevice;

// The text starts out holding "left over" so that a formatter which appended to old content,
// rather than replacing it, would fail each comparison made through this helper.
std::string Status(std::uint8_t status) {
    codes::GmStatusText text;
    text.Start("left over");
    codes::FormatGmStatus(status, text);
    return text.c_str();
}

// --- Status text ----------------------------------------------------------------

TEST(GmStatusText, EachBitChoosesItsPhrases) {
    // A phrase can hang on more than one bit. Bit 0x04 is set in both 0x44 and 0x0C, yet the first
    // reads "test not complete since clear" and the second "presently failing since clear". A new
    // row should therefore be worked out for the whole byte, not put together from single-bit
    // rows.
    struct Case {
        std::uint8_t status;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {0x80,
         " passed last test, passed some tests since clear, no test failures since clear, not stored in memory, "
         "passed some tests since key on, no test failures since key on, and requesting warning light on, "},
        {0x08,
         " passed last test, passed some tests since clear, pending final failure since clear, not stored in memory, "
         "passed some tests since key on, no test failures since key on, and no request for warning lamp, "},
        {0x10,
         " passed last test, passed some tests since clear, no test failures since clear, "
         "stored in memory as a failure,  passed some tests since key on, no test failures since key on, "
         "and no request for warning lamp, "},
        {0x32,
         " failed last test, passed some tests since clear, final not verified since clear, "
         "stored in memory as a failure,  testing not completed since key on, final not verified since key on, "
         "and no request for warning lamp, "},
        {0x44,
         " passed last test, test not complete since clear, no test failures since clear, not stored in memory, "
         "passed some tests since key on, failed during current key on, and no request for warning lamp, "},
        {0x0C,
         " passed last test, presently failing since clear, pending final failure since clear, not stored in memory, "
         "passed some tests since key on, no test failures since key on, and no request for warning lamp, "},
        {0xFF,
         " failed last test, presently failing since clear, failed final exam, stored in memory as a failure,  "
         "presently failing since key on, failed during current key on, and requesting warning light on, "},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(static_cast<int>(c.status));
        EXPECT_EQ(Status(c.status), c.text);
    }
}

TEST(GmStatusText, BitZeroIsNotReadAndEveryTextHasItsLength) {
    EXPECT_EQ(Status(0x00), Status(0x01));
    EXPECT_EQ(Status(0xFE), Status(0xFF));
    std::size_t longest = 0;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int s = 0; s < 256; ++s) {
        const std::string text = Status(static_cast<std::uint8_t>(s));
        SCOPED_TRACE(s);
        // The XOR flips bit zero alone, so 0x32 is held against 0x33 and later 0x33 against 0x32.
        // Together the passes cover all 128 pairs.
        EXPECT_EQ(text, Status(static_cast<std::uint8_t>(s ^ 0x01)));
        EXPECT_GE(text.size(), 196u);
        EXPECT_LE(text.size(), 216u);
        // The trailing separator is part of the text: a code or a second status text follows it
        // directly in an item, with nothing added between them.
        EXPECT_EQ(text.substr(text.size() - 2), ", ");
        // A '|' ends an item, so one inside a status text would cut the item short for whoever
        // splits the reply.
        EXPECT_EQ(text.find('|'), std::string::npos);
        longest = std::max(longest, text.size());
    }
    // The bound inside the loop would also hold for shorter texts. This shows that 216 is really
    // reached, and the next line names a byte that reaches it. The size limit of a whole read,
    // checked further down, is built on this number.
    EXPECT_EQ(longest, 216u);
    EXPECT_EQ(Status(0x32).size(), 216u);
}

// --- The module table and its keywords -------------------------------------------

struct ExpectedModule {
    // The read and clear spellings are kept apart because they differ in one row: address 0xA0 is
    // DRIVERDOOR to a read and DRIVEDOOR to a clear.
    const char* read;
    const char* clear;
    std::uint8_t address;
};

// clang-format off
const ExpectedModule kExpectedModules[] = {
    {"ENGINE",     "ENGINE",     0x10}, {"TRANS",      "TRANS",      0x18}, {"TRANSFER",   "TRANSFER",   0x1A},
    {"ABS28",      "ABS28",      0x28}, {"ABS29",      "ABS29",      0x29}, {"TRACTION",   "TRACTION",   0x2A},
    {"DAMP",       "DAMP",       0x38}, {"BODY",       "BODY",       0x40}, {"INSTMOD",    "INSTMOD",    0x41},
    {"REAR",       "REAR",       0x42}, {"SENSING",    "SENSING",    0x58}, {"INSTCLUST",  "INSTCLUST",  0x60},
    {"DRIVERINFO", "DRIVERINFO", 0x61}, {"HEADUP",     "HEADUP",     0x62}, {"BATTERY",    "BATTERY",    0x72},
    {"RADIO",      "RADIO",      0x80}, {"AMP",        "AMP",        0x81}, {"CD",         "CD",         0x82},
    {"CELL",       "CELL",       0x90}, {"NAV",        "NAV",        0x91}, {"ONSTAR",     "ONSTAR",     0x92},
    {"HVAC",       "HVAC",       0x98}, {"CLIMATE",    "CLIMATE",    0x99}, {"DRIVERDOOR", "DRIVEDOOR",  0xA0},
    {"PASSDOOR",   "PASSDOOR",   0xA1}, {"MEMSEAT",    "MEMSEAT",    0xA4}, {"SEAT",       "SEAT",       0xA6},
    {"TILT",       "TILT",       0xA8}, {"MIRROR",     "MIRROR",     0xA9}, {"FUNCTION",   "FUNCTION",   0xB0},
    {"THEFT",      "THEFT",      0xC0}, {"IMMOBILE",   "IMMOBILE",   0xC1},
};
// clang-format on

TEST(GmKeywords, EveryModuleHasThreeReadsAndOneClear) {
    // The loop below finds the expected rows but would not notice an additional one in the table;
    // comparing the counts closes that gap.
    ASSERT_EQ(std::size(kExpectedModules), static_cast<std::size_t>(codes::kGmModuleCount));
    const std::pair<const char*, std::uint8_t> masks[] = {
        {"_MIL=get", 0x80}, {"_PENDING=get", 0x08}, {"_HISTORY=get", 0x10}};
    for (const ExpectedModule& m : kExpectedModules) {
        SCOPED_TRACE(m.read);
        for (const auto& [suffix, value] : masks) {
            const GmStatusMask* mask = nullptr;
            // The token is a temporary string that is gone after this statement, while the module
            // and the mask are still used below. The matcher's results must therefore not point
            // into the token it was given.
            const GmModule* found = codes::MatchGmRead((std::string("DTCGM_") + m.read + suffix).c_str(), &mask);
            ASSERT_NE(found, nullptr) << suffix;
            EXPECT_EQ(found->address, m.address);
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(mask->mask, value);
        }
        const GmModule* cleared = codes::MatchGmClear((std::string("CLEARGM_") + m.clear + "=get").c_str());
        ASSERT_NE(cleared, nullptr);
        EXPECT_EQ(cleared->address, m.address);
        // The tag carries its leading underscore, as in "_DRIVEDOOR" for 0xA0. Wrapping it in
        // std::string compares the characters; two plain char pointers would be compared by
        // address.
        EXPECT_EQ(std::string(cleared->tag), std::string("_") + m.clear);
    }
}

TEST(GmKeywords, OnlyWholeTokensMatch) {
    // clang-format off
    const char* reads[] = {
        "DTCGM_DRIVEDOOR_MIL=get",  // the reads spell it DRIVERDOOR
        "DTCGM_ENGINE_MIL=GET", "dtcgm_ENGINE_MIL=get", "DTCGM_engine_MIL=get",
        "DTCGM_ENGINE_MIL=get ", "DTCGM_ENGINE_MIL=getx", "XDTCGM_ENGINE_MIL=get", "DTCGM_ENGINE_MIL=",
        "DTCGM_ENGINE=get", "DTCGM_ENGINE_MIL", "DTCGM_ENGINES_MIL=get", "DTCGM_ENGIN_MIL=get",
        "DTCGM__MIL=get", "DTCGM_", "DTCGM_ENGINE_STORED=get", "DTC03=get", "",
    };
    // clang-format on
    for (const char* token : reads) {
        SCOPED_TRACE(token);
        // The pointer starts as null and must still be null after a miss, so a token whose module
        // part is right, such as DTCGM_ENGINE_STORED=get, must not leave a half-finished match
        // behind.
        const GmStatusMask* mask = nullptr;
        EXPECT_EQ(codes::MatchGmRead(token, &mask), nullptr);
        EXPECT_EQ(mask, nullptr);
    }
    // clang-format off
    const char* clears[] = {
        "CLEARGM_DRIVERDOOR=get",  // the clear spells it DRIVEDOOR
        "CLEARGM_ENGINE=GET", "CLEARGM_ENGINE=get|", "CLEARGM_ENGINE", "CLEARGM_ENGINE_MIL=get",
        "CLEARGM_=get", "CLEARGM_TRANSF=get", "CLEAR04=get", "",
    };
    // clang-format on
    for (const char* token : clears) {
        SCOPED_TRACE(token);
        EXPECT_EQ(codes::MatchGmClear(token), nullptr);
    }
    // A name that begins another one still finds its own row.
    EXPECT_EQ(codes::MatchGmRead("DTCGM_TRANS_PENDING=get", nullptr)->address, 0x18);
    // TRANS is the beginning of TRANSFER, so a prefix comparison that stopped at the first hit
    // would give 0x18 here. The null second argument is allowed when the caller has no use for the
    // mask.
    EXPECT_EQ(codes::MatchGmRead("DTCGM_TRANSFER_PENDING=get", nullptr)->address, 0x1A);
    // SEAT is also the ending of MEMSEAT, so this pair covers names that overlap at their end.
    EXPECT_EQ(codes::MatchGmClear("CLEARGM_SEAT=get")->address, 0xA6);
    EXPECT_EQ(codes::MatchGmClear("CLEARGM_MEMSEAT=get")->address, 0xA4);
}

// --- Transactions -----------------------------------------------------------------

const GmModule& Module(std::uint8_t address) {
    for (const GmModule& m : codes::kGmModules) {
        if (m.address == address) { return m; }
    }
    throw std::logic_error("no such module");
}

// The module the records below come from (their header's source byte).
std::uint8_t gAnswering = 0x10;

// A module's answer record: flag, header, service, code, status.
Bytes Record(std::uint8_t service, const char* data) {
    Bytes r = {0x0A, 0x6C, 0xF1, gAnswering, service};
    for (std::uint8_t b : Hex(data)) { r.push_back(b); }
    r.resize(link::kRecordSize, 0x00);
    return r;
}
Bytes Code(const char* codeAndStatus) { return Record(0x59, codeAndStatus); }

Bytes Packet(const std::vector<Bytes>& records, std::uint8_t replyStatus = 0x01) {
    Bytes b = {replyStatus};
    for (const Bytes& r : records) { b.insert(b.end(), r.begin(), r.end()); }
    return b;
}

class GmTransactionTest : public ::testing::Test {
protected:
    void SetUp() override { gAnswering = 0x10; }
    // After a packet login to J1850 PWM, whose header differs from the one the
    // GM requests put back.
    void Connect(AdapterVariant adapter = AdapterVariant::PacketProtocol, bool simulation = false) {
        testing::ResetLibrary(adapter, simulation);
        state_ = {};
        box = Fake().Attach<ScriptedDevice>();
        ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
        testing::SetLoginState(state_, link::kNetworkVpw, "61 6A F1");
    }
    std::string Item() const { return replyItem.c_str(); }
    Bytes Header() const { return Bytes(state_.buffers.tx + 1, state_.buffers.tx + 4); }

    // The link state the transactions run on: the test's own.
    link::LinkState state_;
    std::shared_ptr<ScriptedDevice> box;
    TransactionBuffer replyItem;
};

TEST_F(GmTransactionTest, ReadRequestsOneModuleByStatus) {
    Connect();
    box->Then(Packet({Code("01 43 80")}));
    ASSERT_EQ(codes::ReadGmCodes(state_, Module(0x10), 0x80, replyItem), MORVEL_STATUS_OK);
    ASSERT_EQ(box->Messages().size(), 1u);
    EXPECT_EQ(box->Messages()[0], Hex("70 02 07 6C 10 F1 19 80 FF 00 00 00 00 00 0E"));
    EXPECT_EQ(Item(), "DTCGM_ENGINE_MIL=,P0143," + Status(0x80) + "|");
    EXPECT_EQ(Header(), Hex("68 6A F1"));

    Connect();
    ASSERT_EQ(codes::ReadGmCodes(state_, Module(0xA0), 0x10, replyItem), MORVEL_STATUS_OK);
    EXPECT_EQ(box->Messages()[0], Hex("70 02 07 6C A0 F1 19 10 FF 00 00 00 00 00 2E"));
    EXPECT_EQ(Item(), "DTCGM_DRIVEDOOR_HISTORY=No Client Response|");
}

TEST_F(GmTransactionTest, StatusTextsFollowTheCodesTheyDescribe) {
    gAnswering = 0x40;
    const std::string s02 = Status(0x02), s04 = Status(0x04), s08 = Status(0x08), s10 = Status(0x10),
                      s80 = Status(0x80);
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        std::string item;
    };
    // clang-format off
    const Case cases[] = {
        {"one group", {Code("01 43 80"), Code("01 96 80")}, ",P0143,P0196," + s80},
        {"a change of status: both texts after the first code of the new group",
         {Code("01 43 80"), Code("01 96 80"), Code("02 34 10")}, ",P0143,P0196,P0234," + s80 + s10},
        {"every status differs", {Code("01 43 02"), Code("01 96 04"), Code("02 34 08")},
         ",P0143,P0196," + s02 + "P0234," + s04 + s08},
        {"a status that comes back gets its text again", {Code("01 43 80"), Code("01 96 10"), Code("02 34 80")},
         ",P0143,P0196," + s80 + "P0234," + s10 + s80},
        {"a zero byte in the last code: no closing text", {Code("01 00 80")}, ",P0100,"},
        {"closing empty code", {Code("01 43 80"), Code("00 00 10")}, ",P0143,00000," + s80},
        {"other services passed over", {Record(0x7F, "19 31"), Code("01 43 08"), Record(0x54, "")},
         ",P0143," + s08},
        {"no code", {Record(0x7F, "19 31")}, "No Server Response"},
        {"records end at an empty slot", {Code("01 43 80"), Bytes(link::kRecordSize, 0), Code("01 96 80")},
         ",P0143," + s80},
        {"a sixth record is never read",
         {Code("01 01 80"), Code("01 02 80"), Code("01 03 80"), Code("01 04 80"), Code("01 05 80"),
          Code("01 06 10")},
         ",P0101,P0102,P0103,P0104,P0105," + s80},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        box->Then(Packet(c.records));
        ASSERT_EQ(codes::ReadGmCodes(state_, Module(0x40), 0x80, replyItem), MORVEL_STATUS_OK);
        EXPECT_EQ(Item(), "DTCGM_BODY_MIL=" + c.item + "|");
        EXPECT_EQ(box->Messages().size(), 1u);  // any reply that came is final
        EXPECT_EQ(Header(), Hex("68 6A F1"));
    }
}

TEST_F(GmTransactionTest, TheLongestReadFitsTheTransactionBuffer) {
    gAnswering = 0x61;
    Connect();
    box->Then(Packet({Code("3F FF 32"), Code("3F FE 34"), Code("3F FD 36"), Code("3F FC 38"), Code("3F FB 3A")}));
    ASSERT_EQ(codes::ReadGmCodes(state_, Module(0x61), 0x08, replyItem), MORVEL_STATUS_OK);
    EXPECT_EQ(Item(), "DTCGM_DRIVERINFO_PENDING=,P3FFF,P3FFE," + Status(0x32) + "P3FFD," + Status(0x34) + "P3FFC," +
                          Status(0x36) + "P3FFB," + Status(0x38) + Status(0x3A) + "|");
    EXPECT_LE(Item().size(), 1137u);
}

TEST_F(GmTransactionTest, OnlyAMissingReplyIsAskedAgain) {
    gAnswering = 0x28;
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        const char* item;
        std::size_t messages;
    };
    // clang-format off
    const Case cases[] = {
        {"silence", {}, "DTCGM_ABS28_PENDING=No Client Response|", 3},
        {"box errors", {Packet({Code("01 43 08")}, 0x80), Packet({}, 0x80), Packet({}, 0x80)},
         "DTCGM_ABS28_PENDING=No Client Response|", 3},
        {"answer at the third attempt", {{}, Packet({}, 0x80), Packet({Code("01 00 08")})},
         "DTCGM_ABS28_PENDING=,P0100,|", 3},
        {"a reply without records is final", {Packet({})}, "DTCGM_ABS28_PENDING=No Server Response|", 1},
        // Records of a service the plug-in never sent answer no earlier request: this reply is final.
        {"records of a service never sent", {Packet({Record(0x62, "F1 90 31 47")}), Packet({Code("01 00 08")})},
         "DTCGM_ABS28_PENDING=No Server Response|", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        for (const Bytes& r : c.replies) { box->Then(r); }
        ASSERT_EQ(codes::ReadGmCodes(state_, Module(0x28), 0x08, replyItem), MORVEL_STATUS_OK);
        EXPECT_EQ(Item(), c.item);
        EXPECT_EQ(box->Messages().size(), c.messages);
        EXPECT_EQ(Header(), Hex("68 6A F1"));
        for (std::uint32_t ms : Fake().Sleeps()) {
            EXPECT_EQ(ms, link::kWaits.pollIntervalMs);  // the reply waits alone
        }
    }
}

TEST_F(GmTransactionTest, ClearAsksAgainAfterAnyFailedAttempt) {
    gAnswering = 0xA0;
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        const char* item;
        std::size_t messages;
    };
    // clang-format off
    const Case cases[] = {
        {"cleared", {Packet({Record(0x7F, "14 22"), Record(0x54, "")})}, "CLEARGM_DRIVEDOOR=True|", 1},
        {"refused, then cleared", {Packet({Record(0x7F, "14 22")}), {}, Packet({Record(0x54, "")})},
         "CLEARGM_DRIVEDOOR=True|", 3},
        {"never cleared", {Packet({Record(0x7F, "14 22")}), Packet({}, 0x80), Packet({})},
         "CLEARGM_DRIVEDOOR=No Client Response|", 3},
        {"silence", {}, "CLEARGM_DRIVEDOOR=No Client Response|", 3},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        for (const Bytes& r : c.replies) { box->Then(r); }
        ASSERT_EQ(codes::ClearGmCodes(state_, Module(0xA0), replyItem), MORVEL_STATUS_OK);
        EXPECT_EQ(Item(), c.item);
        ASSERT_EQ(box->Messages().size(), c.messages);
        EXPECT_EQ(box->Messages()[0], Hex("70 02 04 6C A0 F1 14 00 00 00 00 00 00 00 17"));
        EXPECT_EQ(Header(), Hex("68 6A F1"));
    }
}

// A physically addressed request is answered by its own module: another
// module's record (a late answer to an earlier request) counts as no reply.
TEST_F(GmTransactionTest, AnotherModulesAnswerIsNotThisOnes) {
    Connect();
    gAnswering = 0x18;
    const Bytes transmission = Packet({Code("07 41 80")});
    const Bytes cleared = Packet({Record(0x54, "")});
    box->Otherwise(transmission);
    // Bytes came, none of them answered: as a refusal.
    ASSERT_EQ(codes::ReadGmCodes(state_, Module(0x10), 0x80, replyItem), MORVEL_STATUS_NETWORK_INVALID);
    EXPECT_EQ(Item(), "DTCGM_ENGINE_MIL=");
    EXPECT_EQ(Header(), Hex("68 6A F1"));  // the generic requests' header again
    box->Otherwise(cleared);
    ASSERT_EQ(codes::ClearGmCodes(state_, Module(0x10), replyItem), MORVEL_STATUS_OK);
    EXPECT_EQ(Item(), "CLEARGM_ENGINE=No Client Response|");
    ASSERT_EQ(codes::ClearGmCodes(state_, Module(0x18), replyItem), MORVEL_STATUS_OK);
    EXPECT_EQ(Item(), "CLEARGM_TRANS=True|");
}

TEST_F(GmTransactionTest, PortFailuresLeaveTheKeyAloneAndTheModuleHeader) {
    struct Form {
        const char* name;
        bool read;
        const char* key;
    };
    const Form forms[] = {{"read", true, "DTCGM_THEFT_HISTORY="}, {"clear", false, "CLEARGM_THEFT"}};
    for (const Form& form : forms) {
        auto run = [&] {
            return form.read ? codes::ReadGmCodes(state_, Module(0xC0), 0x10, replyItem)
                             : codes::ClearGmCodes(state_, Module(0xC0), replyItem);
        };
        // Every byte of every one of the three silent attempts.
        for (int n = 1; n <= 3 * link::kPacketSize; ++n) {
            SCOPED_TRACE(std::string(form.name) + ", write " + std::to_string(n));
            Connect();
            Fake().FailOn(Call::Write, n);
            EXPECT_EQ(run(), MORVEL_STATUS_PORT_SEND);
            EXPECT_EQ(Item(), form.key);
            EXPECT_EQ(Header(), Hex("6C C0 F1"));
            EXPECT_FALSE(link::PortIsOpen(state_));
        }
        for (int n = 1; n <= 18; ++n) {
            SCOPED_TRACE(std::string(form.name) + ", poll " + std::to_string(n));
            Connect();
            Fake().FailOn(Call::QueuedInput, n);
            EXPECT_EQ(run(), MORVEL_STATUS_PORT_RECV);
            EXPECT_EQ(Item(), form.key);
            EXPECT_EQ(Header(), Hex("6C C0 F1"));
        }
        SCOPED_TRACE(form.name);
        Connect();
        Fake().FailOn(Call::Purge, 1);
        EXPECT_EQ(run(), MORVEL_STATUS_PORT_SEND);
        EXPECT_EQ(Item(), form.key);
        // The port is closed now: the next request fails at its send too.
        EXPECT_EQ(run(), MORVEL_STATUS_PORT_SEND);
    }
}

TEST_F(GmTransactionTest, SimulatedModulesAnswerWithOneCodeOfTheRequestedStatus) {
    const std::pair<std::uint8_t, const char*> masks[] = {{0x80, "_MIL="}, {0x08, "_PENDING="}, {0x10, "_HISTORY="}};
    for (const auto& [mask, suffix] : masks) {
        SCOPED_TRACE(suffix);
        Connect(AdapterVariant::FrameProtocol, true);
        box->Then(Packet({Code("02 34 02")}, 0x80));  // what came is overwritten where the canned record falls
        ASSERT_EQ(codes::ReadGmCodes(state_, Module(0x18), mask, replyItem), MORVEL_STATUS_OK);
        EXPECT_EQ(Item(), std::string("DTCGM_TRANS") + suffix + ",P0143," + Status(mask) + "|");
        EXPECT_EQ(state_.buffers.rx[link::kFirstRecord + 3], 0x18);  // the canned record names the module
        EXPECT_EQ(box->Messages().size(), 1u);
        EXPECT_EQ(Header(), Hex("68 6A F1"));
    }

    Connect(AdapterVariant::FrameProtocol, true);
    ASSERT_EQ(codes::ClearGmCodes(state_, Module(0x10), replyItem), MORVEL_STATUS_OK);
    EXPECT_EQ(Item(), "CLEARGM_ENGINE=True|");

    // The request still goes out, so a port failure still ends it.
    Connect(AdapterVariant::FrameProtocol, true);
    Fake().FailOn(Call::Write, 4);
    EXPECT_EQ(codes::ReadGmCodes(state_, Module(0x10), 0x80, replyItem), MORVEL_STATUS_PORT_SEND);
    Connect(AdapterVariant::FrameProtocol, true);
    Fake().FailOn(Call::QueuedInput, 2);
    EXPECT_EQ(codes::ClearGmCodes(state_, Module(0x10), replyItem), MORVEL_STATUS_PORT_RECV);
    EXPECT_EQ(Item(), "CLEARGM_ENGINE");
}

}  // namespace
}  // namespace morvel
