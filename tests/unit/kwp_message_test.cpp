// ISO 14230-4 messages: the requests the plug-in builds and the judge of what a car sends back,
// against frames published from real cars.
//
// Sources:
// - "Reading OBD2 data without ELM327, part 2 - K-line", m0agx.eu (2018): requests and answers
//   of a KWP2000 car (engine module 0x11) as an adapter printing headers showed them, with key
//   bytes EF 8F after the 5-baud initialisation in its example.
// - github.com/iwanders/OBD9141, issue 11: the StartCommunication answer of a car's engine
//   module, "R: 131 241 17 193 239 143 196" (83 F1 11 C1 EF 8F C4); issue 32: one in the form
//   with a length byte of its own, "80 F1 10 03 C1 EA 8F BE".
#include "link/kwp_message.h"

#include <gtest/gtest.h>

#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::KwpJudgement;
using testing::Bytes;
using testing::Hex;

TEST(KwpMessage, RequestsAreBuiltAsRealCarsTakeThem) {
    // clang-format off
    struct Case { const char* what; std::uint8_t service; Bytes data; const char* message; };
    const Case cases[] = {
        // what                           service  data              the request on the K-line
        {"engine speed (m0agx)",          0x01,    Hex("0C"),        "C2 33 F1 01 0C F3"},
        {"vehicle speed (m0agx)",         0x01,    Hex("0D"),        "C2 33 F1 01 0D F4"},
        {"supported PIDs (m0agx)",        0x01,    Hex("00"),        "C2 33 F1 01 00 E7"},
        {"VIN (m0agx)",                   0x09,    Hex("02"),        "C2 33 F1 09 02 F1"},
        {"tester present (m0agx)",        0x3E,    {},               "C1 33 F1 3E 23"},
        {"stored codes",                  0x03,    {},               "C1 33 F1 03 E8"},
        {"freeze frame: PID and frame",   0x02,    Hex("0C 00"),     "C3 33 F1 02 0C 00 F5"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint8_t out[16] = {};
        const int n = link::BuildKwpRequest(c.service, c.data.data(), static_cast<int>(c.data.size()), out, 16);
        EXPECT_EQ(Bytes(out, out + n), Hex(c.message));
    }
}

TEST(KwpMessage, ARequestThatDoesNotFitIsNotBuilt) {
    std::uint8_t data[64] = {};
    std::uint8_t out[80] = {};
    EXPECT_EQ(link::BuildKwpRequest(0x01, data, 1, out, 5), 0) << "room for 5 of its 6 bytes";
    EXPECT_EQ(out[0], 0) << "nothing written";
    EXPECT_EQ(link::BuildKwpRequest(0x01, data, 62, out, 80), 67) << "63 service and data bytes: the most";
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(link::BuildKwpRequest(0x01, data, 63, out, 80), 0) << "64 would need a length byte";
}

TEST(KwpMessage, AnswersOfRealCarsAreJudged) {
    using V = KwpJudgement::Verdict;
    // clang-format off
    struct Case { const char* what; const char* bytes; V verdict; int length; std::uint8_t source; };
    const Case cases[] = {
        // what                                          bytes                                verdict      length source
        {"2000 rpm (m0agx)",                            "84 F1 11 41 0C 1F 40 32",             V::Answer,   8,  0x11},
        {"100 km/h (m0agx)",                            "83 F1 11 41 0D 64 37",                V::Answer,   7,  0x11},
        {"every PID supported (m0agx)",                 "86 F1 11 41 00 FF FF FF FF C5",       V::Answer,  10,  0x11},
        {"VIN, first message (m0agx)",                  "87 F1 11 49 02 01 00 00 00 31 06",    V::Answer,  11,  0x11},
        {"tester present answered (m0agx)",             "81 F1 11 7E 01",                      V::Answer,   5,  0x11},
        {"StartCommunication, key bytes EF 8F (OBD9141 #11)", "83 F1 11 C1 EF 8F C4",          V::Answer,   7,  0x11},
        {"bytes behind the answer are not its own",     "83 F1 11 41 0D 64 37 48 6B",          V::Answer,   7,  0x11},
        {"the sum's lowest bit flipped",                "84 F1 11 41 0C 1F 40 33",             V::Corrupt,  8,  0},
        {"a data byte flipped",                         "83 F1 11 41 0D 65 37",                V::Corrupt,  7,  0},
        {"cut before its sum",                          "86 F1 11 41 00 FF FF FF FF",          V::Partial, 10,  0},
        {"only the format byte yet",                    "84",                                  V::Partial,  8,  0},
        {"a length byte of its own (OBD9141 #32)",      "80 F1 10 03 C1 EA 8F BE",             V::Foreign,  0,  0},
        {"an ISO 9141-2 answer (m0agx)",                "48 6B 11 41 0C 1F 40 70",             V::Foreign,  0,  0},
        {"the request itself, functional",              "C2 33 F1 01 0C F3",                   V::Foreign,  0,  0},
        {"addressed to another tester",                 "83 F2 11 41 0D 64 38",                V::Foreign,  0,  0},
        {"format byte 0xBF: 63 bytes announced",        "BF F1 11 41",                         V::Partial, 67,  0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = Hex(c.bytes);
        const KwpJudgement j = link::JudgeKwpAnswer(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(j.verdict, c.verdict);
        EXPECT_EQ(j.length, c.length);
        EXPECT_EQ(j.source, c.source);
        if (c.verdict == V::Answer) { EXPECT_EQ(j.serviceAndData, c.length - 4); }
    }
    EXPECT_EQ(link::JudgeKwpAnswer(nullptr, 0).verdict, V::Partial) << "nothing yet";
}

TEST(KwpMessage, AnEntryIsOneWholeAnswerOnlyWhenItsFormatByteCountsItsLength) {
    // clang-format off
    struct Case { const char* frame; bool fills; };
    const Case cases[] = {
        {"83 F1 11 41 0D 64 37",          true },
        {"83 F1 11 41 0D 64 37 00",       false},  // one byte more than the format byte counts
        {"84 F1 11 41 0D 64 37",          false},  // one fewer
        {"48 6B 11 41 0D 00 12",          false},  // ISO 9141-2 (m0agx)
    };
    // clang-format on
    for (const Case& c : cases) {
        const Bytes frame = Hex(c.frame);
        EXPECT_EQ(link::KwpAnswerFills(frame.data(), static_cast<int>(frame.size())), c.fills) << c.frame;
    }
}

}  // namespace
}  // namespace morvel
