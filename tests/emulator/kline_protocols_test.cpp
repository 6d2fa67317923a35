// The two protocols of the K-line: after the same 5-baud initialisation a car with key bytes
// xx 8F speaks ISO 14230-4, one with 08 08 or 94 94 ISO 9141-2, and neither takes the other's
// messages. Both end their session after 5 s without a message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "route_box.h"
#include "wire.h"

namespace morvel::emulator {
namespace {

// Drives a simulated PC against cars on the K-line and checks which requests bring frames back,
// from which modules and for how long. A test takes a car by name or from JSON through Parsed,
// wakes it with Woken, wraps a request with KLine and splits the answer with Frames. The
// initialisation has to come before the requests, since a car without a session stays silent. A
// pause is written as a Read of that many milliseconds.
Scenario Parsed(const char* json) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(ParseScenario(json, s, error)) << error;
    return s;
}

// A K-line request as the frame adapter carries it: ControlByte kind 0, then the message with its sum.
Bytes KLine(const Bytes& message) { return IsoFrame(static_cast<std::uint8_t>(message.size() + 1), message); }

// The frames of a frame-adapter answer, each without its length byte.
std::vector<Bytes> Frames(const Bytes& answer) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < answer.size();) {
        const std::size_t length = answer[at];
        // A length running past the end would copy bytes from outside the answer. The frames split
        // so far are still returned, because ASSERT cannot be used in a function that returns a
        // value.
        if (length == 0 || at + 1 + length > answer.size()) {
            ADD_FAILURE() << "entry at " << at << " is cut";
            break;
        }
        out.emplace_back(answer.begin() + static_cast<std::ptrdiff_t>(at + 1),
                         answer.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        at += 1 + length;
    }
    return out;
}

// A PC that has selected the K-line and initialised it.
Pc Woken(Scenario scenario) {
    Pc pc(std::move(scenario));
    pc.Exchange(kSelectIso, 100);
    pc.Write(kIsoInit);
    // The address byte alone takes 2 s at 5 baud, ten bits of 200 ms. Reading here also takes the
    // key bytes away, so the next Exchange returns answers to its own request.
    pc.Read(3500);
    return pc;
}

TEST(KLineProtocols, TheKwpCarAnswersTheInitialisationWithKeyBytesE98F) {
    Pc pc("kwp");
    pc.Exchange(kSelectIso, 100);
    pc.Write(kIsoInit);
    EXPECT_EQ(pc.Read(3500), (Bytes{0x03, 0x55, 0xE9, 0x8F}));
    EXPECT_TRUE(SpeaksKwp(pc.box.scenario()));
    EXPECT_FALSE(SpeaksKwp(ScenarioByName("iso", nullptr)));
}

TEST(KLineProtocols, EachCarAnswersOnlyItsOwnProtocol) {
    const Bytes kwpSupport{0xC2, 0x33, 0xF1, 0x01, 0x00};
    const Bytes kwpCoolant{0xC2, 0x33, 0xF1, 0x01, 0x05};
    const Bytes kwpCodes{0xC1, 0x33, 0xF1, 0x03};
    const Bytes isoSupport{0x68, 0x6A, 0xF1, 0x01, 0x00};
    const Bytes isoCoolant{0x68, 0x6A, 0xF1, 0x01, 0x05};
    // clang-format off
    struct Case { const char* what; const char* car; Bytes request; Bytes answerHeader; std::size_t frameLength; };
    // In a KWP format byte the low six bits count the data. 0x86 gives 3 header bytes, 6 of data
    // and the checksum, 10 in all; the lying 0xC3 claims three where 01 00 are two.
    const Case cases[] = {
    // what                                  car    request       the answer's header   frame bytes (0: none)
      {"KWP PID list",                       "kwp", kwpSupport,   {0x86, 0xF1, 0x10},   10},
      {"KWP coolant: one data byte",         "kwp", kwpCoolant,   {0x83, 0xF1, 0x10},    7},
      {"KWP stored codes",                   "kwp", kwpCodes,     {0x87, 0xF1, 0x10},   11},
      {"ISO 9141-2 request to the KWP car",  "kwp", isoSupport,   {},                    0},
      {"ISO 9141-2 coolant to the KWP car",  "kwp", isoCoolant,   {},                    0},
      {"KWP request to the ISO 9141-2 car",  "iso", kwpSupport,   {},                    0},
      {"KWP format byte that lies",          "kwp", {0xC3, 0x33, 0xF1, 0x01, 0x00}, {},  0},
      {"KWP to another target",              "kwp", {0xC2, 0x6A, 0xF1, 0x01, 0x00}, {},  0},
      {"ISO 9141-2 request to its car",      "iso", isoSupport,   {0x48, 0x6B, 0x10},   10},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pc pc = Woken(ScenarioByName(c.car, nullptr));
        const std::vector<Bytes> frames = Frames(pc.Exchange(KLine(c.request)));
        // The silent cases have an empty answerHeader, so they must leave before the checks below
        // index it.
        if (c.frameLength == 0) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        const Bytes& f = frames[0];
        ASSERT_EQ(f.size(), c.frameLength);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 3), c.answerHeader);
        EXPECT_EQ(f[3], c.request[3] + 0x40);
        EXPECT_EQ(f.back(), IsoChecksum(f.data(), f.size() - 1)) << "the sum of every byte before it";
        // The 0x48 of ISO 9141-2 has bit 7 clear and holds no length. For 0x87 the count 7 equals
        // 11 bytes less three of header and the checksum.
        if (c.answerHeader[0] & 0x80) { EXPECT_EQ(f[0] & 0x3Fu, f.size() - 4) << "the format byte counts the rest"; }
    }
}

TEST(KLineProtocols, AKwpCarOfTwoModulesAnswersWithBoth) {
    // The second key byte 0x8F makes this a KWP car although its network is "iso". Addresses 16
    // and 24 appear in the frames as 0x10 and 0x18.
    Pc pc = Woken(Parsed(R"({"network": "iso", "key_bytes": ["0x6B", "0x8F"],
                             "ecus": [{"address": 16}, {"address": 24, "pids": "transmission",
                                                         "stored": ["P0741"]}]})"));
    const std::vector<Bytes> frames = Frames(pc.Exchange(KLine({0xC2, 0x33, 0xF1, 0x01, 0x0D})));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{0x83, 0xF1, 0x10, 0x41, 0x0D, frames[0][5], frames[0][6]}));
    EXPECT_EQ(frames[1][2], 0x18);
    const std::vector<Bytes> codes = Frames(pc.Exchange(KLine({0xC1, 0x33, 0xF1, 0x03})));
    ASSERT_EQ(codes.size(), 2u);
    // P0741 travels as 07 41, and two empty pairs fill the message to three codes, hence the 7 in
    // 0x87. The first ten bytes add up to 539, and 539 - 512 = 27 = 0x1B.
    EXPECT_EQ(codes[1], (Bytes{0x87, 0xF1, 0x18, 0x43, 0x07, 0x41, 0x00, 0x00, 0x00, 0x00, 0x1B}));
    // Physically addressed: the transmission alone.
    const std::vector<Bytes> one = Frames(pc.Exchange(KLine({0x82, 0x18, 0xF1, 0x01, 0x0D})));
    // The top two bits of 0x82 are 10, a physical address; those of 0xC2 above are 11, a
    // functional one that both modules hear.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0][2], 0x18);
}

TEST(KLineProtocols, EitherSessionEndsAfterFiveSecondsWithoutAMessage) {
    // clang-format off
    struct Case { const char* car; Bytes request; std::uint32_t idleMs; bool answered; };
    const Case cases[] = {
      {"kwp", {0xC2, 0x33, 0xF1, 0x01, 0x0C}, 4900, true },
      {"kwp", {0xC2, 0x33, 0xF1, 0x01, 0x0C}, 5100, false},
      {"iso", {0x68, 0x6A, 0xF1, 0x01, 0x0C}, 4900, true },
      {"iso", {0x68, 0x6A, 0xF1, 0x01, 0x0C}, 5100, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.car) + " after " + std::to_string(c.idleMs) + " ms");
        Pc pc = Woken(ScenarioByName(c.car, nullptr));
        ASSERT_FALSE(pc.Exchange(KLine(c.request), 300).empty());
        // The 300 ms of the exchange before count towards the pause, so 4900 becomes a read of
        // 4600. The two pauses lie 100 ms either side of the 5 s limit.
        pc.Read(c.idleMs - 300);
        EXPECT_EQ(pc.Exchange(KLine(c.request), 300).empty(), !c.answered);
        if (c.answered) { continue; }
        EXPECT_TRUE(pc.Exchange(KLine(c.request), 300).empty()) << "silent until a new initialisation";
        pc.Write(kIsoInit);
        pc.Read(3500);
        EXPECT_FALSE(pc.Exchange(KLine(c.request), 300).empty());
    }
}

TEST(KLineProtocols, AMessageOfTheOtherProtocolKeepsNoSession) {
    Pc pc = Woken(ScenarioByName("kwp", nullptr));
    const Bytes rpm = KLine({0xC2, 0x33, 0xF1, 0x01, 0x0C});
    ASSERT_FALSE(pc.Exchange(rpm, 300).empty());
    // ISO 9141-2 requests every 2 s are not for this car: its session still ends 5 s after the answer.
    for (int i = 0; i < 3; ++i) { EXPECT_TRUE(pc.Exchange(KLine({0x68, 0x6A, 0xF1, 0x01, 0x00}), 2000).empty()); }
    // Three exchanges of 2000 ms make 6 s of silence for this car. Had the foreign requests
    // restarted its timer, only 2 s would have passed and this request would be answered.
    EXPECT_TRUE(pc.Exchange(rpm, 300).empty());
}

TEST(KLineProtocols, ThePacketAdaptersIso9141MessagesDoNotReachAKwpCar) {
    Pc pc("kwp");
    EXPECT_TRUE(pc.Exchange(kPacketIsoLogin, 3500).empty());
}

}  // namespace
}  // namespace morvel::emulator
