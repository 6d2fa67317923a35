// Mode 01 answers to value texts: every rule at its boundary bytes and at the
// values where rounding, widths and bit order are easy to get wrong.
#include "live/parameter_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "live/parameter_catalogue.h"

namespace morvel::live {
namespace {

// Passes one made-up answer through DecodeParameter and hands back its text, so that table rows
// and single tests can compare decoded values as plain strings. The row tables hold the input
// bytes and the exact text expected, padding included. Separate tests cover the answer's place in
// a larger buffer, the room for the longest text, and the catalogue that maps a PID to its key and
// rule.
std::string Decode(std::uint8_t pid, std::uint8_t a, std::uint8_t b = 0, std::uint8_t c = 0, std::uint8_t d = 0) {
    // The PID sits at offset 5 and the data bytes start at offset 6. Data bytes a caller leaves
    // out are zero.
    const std::uint8_t response[10] = {0x08, 0x48, 0x6B, 0x10, 0x41, pid, a, b, c, d};
    DecodedText text;
    DecodeParameter(response, 0, Rules::FirstParameters, text);
    // The return type makes a copy here, before text goes out of scope and its characters with it.
    return text.c_str();
}

// The bytes stand in the order of Decode's parameters. The text is only pointed to, so it has to
// outlive the table, as literals and kAllSupported do.
struct Case {
    std::uint8_t pid, a, b, c, d;
    const char* text;
};

std::string Repeat(const char* field, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) { s += field; }
    return s;
}

// Names run from PID 0x01 to 0x20, the highest bit of A first. For example, A = 0xBE (1011 1110)
// leaves out the second and eighth names, DTC and SFT2. The leading comma is there even when no
// bit is set.
constexpr const char* kAllSupported =
    ",STAT,DTC,STAT12,LOAD,ECT,SFT1,LFT1,SFT2,LFT2,FUELP,MAP,RPM,VS,SPK,IAT,MAF,TPS,AIR,O2LOC,O2S11-SFT11,"
    "O2S12-SFT12,O2S13-SFT13,O2S14-SFT14,O2S21-SFT21,O2S22-SFT22,O2S23-SFT23,O2S24-SFT24,OBD,02LOC,AUXIN,Unused,"
    "SUP-0121-0140,";

// clang-format off
const Case kNumericCases[] = {
//   PID   A     B     C  D  text
    {0x04, 0x00, 0,    0, 0, "   0.0"},
    {0x04, 0x80, 0,    0, 0, "  50.2"},
    {0x04, 0xFF, 0,    0, 0, " 100.0"},
    {0x11, 0xFF, 0,    0, 0, " 100.0"},
    {0x05, 0x00, 0,    0, 0, "   -40"},
    {0x05, 0x16, 0,    0, 0, "    -0"},     // -0.4 deg F keeps its sign, as "%6.0f" prints it
    {0x05, 0x7B, 0,    0, 0, "   181"},     // 181.4 deg F
    {0x05, 0xFF, 0,    0, 0, "   419"},
    {0x0F, 0xFF, 0,    0, 0, "   419"},
    {0x06, 0x00, 0,    0, 0, "-100.00"},    // wider than the field, not cut
    {0x06, 0x0C, 0,    0, 0, "-90.63"},     // -90.625: halfway, away from zero
    {0x06, 0x80, 0,    0, 0, "  0.00"},
    {0x06, 0xFF, 0,    0, 0, " 99.22"},
    {0x07, 0xFF, 0,    0, 0, " 99.22"},
    {0x09, 0x0C, 0,    0, 0, "-90.63"},
    {0x0A, 0x00, 0,    0, 0, "   0.0"},
    {0x0A, 0x64, 0,    0, 0, "  43.5"},     // 300 kPa
    {0x0A, 0xFF, 0,    0, 0, " 111.0"},
    {0x0B, 0x64, 0,    0, 0, "  29.6"},
    {0x0B, 0xFF, 0,    0, 0, "  75.5"},
    {0x0C, 0x00, 0x00, 0, 0, "   0.0"},
    {0x0C, 0x00, 0x01, 0, 0, "   0.3"},     // 0.25: halfway, away from zero
    {0x0C, 0x0C, 0x01, 0, 0, " 768.3"},     // 768.25
    {0x0C, 0x0C, 0x03, 0, 0, " 768.8"},     // 768.75
    {0x0C, 0xFF, 0xFF, 0, 0, "16383.8"},
    {0x0D, 0x00, 0,    0, 0, "     0"},
    {0x0D, 0x50, 0,    0, 0, "    50"},     // 49.712
    {0x0D, 0x64, 0,    0, 0, "    62"},     // 100 km/h
    {0x0D, 0xFF, 0,    0, 0, "   158"},
    {0x0E, 0x00, 0,    0, 0, " -64.0"},
    {0x0E, 0x7D, 0,    0, 0, "  -1.5"},
    {0x0E, 0x7F, 0,    0, 0, "  -0.5"},
    {0x0E, 0x80, 0,    0, 0, "   0.0"},
    {0x0E, 0x81, 0,    0, 0, "   0.5"},
    {0x0E, 0x83, 0,    0, 0, "   1.5"},
    {0x0E, 0xFF, 0,    0, 0, "  63.5"},
    {0x10, 0x00, 0x00, 0, 0, "   0.0"},
    {0x10, 0x01, 0xF4, 0, 0, "   0.7"},     // 500 x 0.01 g/s
    {0x10, 0xFF, 0xFF, 0, 0, "  86.7"},
    {0x14, 0x5A, 0x80, 0, 0, ", 0.450,  0.00,"},
    {0x14, 0x00, 0x00, 0, 0, ", 0.000,-100.00,"},
    {0x1B, 0xFF, 0xFF, 0, 0, ", 1.275, 99.22,"},
};

const Case kStatusCases[] = {
//   PID   A     B     C     D     text
    {0x00, 0x00, 0x00, 0x00, 0x00, ","},
    {0x00, 0xBE, 0x1F, 0xA8, 0x13, ",STAT,STAT12,LOAD,ECT,SFT1,LFT1,RPM,VS,SPK,IAT,MAF,TPS,O2LOC,O2S12-SFT12,OBD,Unused,SUP-0121-0140,"},
    {0x00, 0xFF, 0xFF, 0xFF, 0xFF, kAllSupported},
    {0x02, 0x01, 0x33, 0,    0,    "P0133"},
    {0x02, 0x00, 0x00, 0,    0,    "00000"},
    {0x02, 0xFF, 0xFF, 0,    0,    "U3FFF"},
    {0x03, 0x01, 0,    0,    0,    "OL S"},
    {0x03, 0x02, 0,    0,    0,    "CL"},
    {0x03, 0x06, 0,    0,    0,    "CL"},       // bit 1 is tested before bit 2
    {0x03, 0x04, 0,    0,    0,    "OL D"},
    {0x03, 0x08, 0,    0,    0,    "OL F"},
    {0x03, 0x10, 0,    0,    0,    "CL F"},
    {0x03, 0xFF, 0,    0,    0,    "OL S"},
    {0x03, 0x00, 0,    0,    0,    "RSV"},
    {0x03, 0x20, 0,    0,    0,    "RSV"},      // bits 5 to 7 are not looked at
    {0x03, 0x00, 0x02, 0,    0,    "RSV"},      // fuel system 2 is ignored
    {0x12, 0x01, 0,    0,    0,    "ON UP"},
    {0x12, 0x02, 0,    0,    0,    "ON DWN"},
    {0x12, 0x04, 0,    0,    0,    "OFF"},
    {0x12, 0x00, 0,    0,    0,    "N/A"},
    {0x12, 0x03, 0,    0,    0,    "N/A"},      // a whole value, not bits
    {0x12, 0xFF, 0,    0,    0,    "N/A"},
    {0x1C, 0x00, 0,    0,    0,    "N/A"},
    {0x1C, 0x01, 0,    0,    0,    "2"},
    {0x1C, 0x02, 0,    0,    0,    "FED"},
    {0x1C, 0x03, 0,    0,    0,    "FED+2"},
    {0x1C, 0x04, 0,    0,    0,    "1"},
    {0x1C, 0x05, 0,    0,    0,    "NONE"},
    {0x1C, 0x06, 0,    0,    0,    "EOBD"},
    {0x1C, 0x07, 0,    0,    0,    "N/A"},
    {0x1E, 0x01, 0,    0,    0,    "ON"},
    {0x1E, 0xFF, 0,    0,    0,    "ON"},
    {0x1E, 0xFE, 0,    0,    0,    "OFF"},
    {0x13, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
    {0x1D, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
    {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
    {0x20, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
    {0x21, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, "N/A"},
};
// clang-format on

TEST(ParameterDecoding, NumericRules) {
    for (const Case& c : kNumericCases) {
        // The unary plus turns the byte into an int; without it the stream would print a character
        // instead of a number.
        EXPECT_EQ(Decode(c.pid, c.a, c.b, c.c, c.d), c.text) << std::hex << "PID " << +c.pid << " A " << +c.a;
    }
}

TEST(ParameterDecoding, StatusRules) {
    for (const Case& c : kStatusCases) {
        // The message names only PID and A, in hex; rows that share both are told apart by the
        // texts gtest prints, where these differ.
        EXPECT_EQ(Decode(c.pid, c.a, c.b, c.c, c.d), c.text) << std::hex << "PID " << +c.pid << " A " << +c.a;
    }
}

// Bit 7 of A gives True or False and the low seven bits the count, so 0x82 reads "True,2". Twelve
// fields follow: four for bits 0 to 3 of B, then eight for bits 0 to 7 of C. A clear bit gives
// N/A. A set one gives No if its completion bit is set (four places higher in B, the same place in
// D), otherwise Yes.
TEST(ParameterDecoding, MonitorStatus) {
    struct Monitor {
        std::uint8_t a, b, c, d;
        // Owns its characters, unlike Case, because Repeat returns temporaries that a bare pointer
        // would outlive.
        std::string text;
    };
    const Monitor cases[] = {
        {0x82, 0x07, 0x65, 0x00, "True,2,Yes,Yes,Yes,N/A,Yes,N/A,Yes,N/A,N/A,Yes,Yes,N/A,"},
        {0x82, 0x07, 0x65, 0x01, "True,2,Yes,Yes,Yes,N/A,No,N/A,Yes,N/A,N/A,Yes,Yes,N/A,"},
        {0x00, 0x00, 0x00, 0x00, "False,0," + Repeat("N/A,", 12)},
        {0xFF, 0xFF, 0xFF, 0xFF, "True,127," + Repeat("No,", 12)},
        // bit 3 of B with its completion bit 7; C bit 7 with D bit 7
        {0x7F, 0x88, 0x80, 0x80, "False,127,N/A,N/A,N/A,No," + Repeat("N/A,", 7) + "No,"},
        {0x01, 0x08, 0x80, 0x00, "False,1,N/A,N/A,N/A,Yes," + Repeat("N/A,", 7) + "Yes,"},
    };
    for (const Monitor& c : cases) { EXPECT_EQ(Decode(0x01, c.a, c.b, c.c, c.d), c.text); }
}

TEST(ParameterDecoding, ThePidOfTheAnswerChoosesTheRuleAtAnyPosition) {
    // A ResponseRecord deep in the receive buffer, behind bytes that must not be read.
    std::uint8_t buffer[32];
    // With this filler a wrong offset shows: 0xEE taken as the PID has no decoding rule, and taken
    // as the speed it would not give 62.
    for (std::uint8_t& byte : buffer) { byte = 0xEE; }
    const std::uint8_t record[10] = {0x0B, 0x48, 0x6B, 0x10, 0x41, 0x0D, 0x64, 0x00, 0x00, 0x00};
    // The record fills offsets 15 to 24, with filler on both sides; its PID lands at 20.
    for (int i = 0; i < 10; ++i) { buffer[15 + i] = record[i]; }

    DecodedText text;
    // The old text must be replaced, not added to, for the comparison below to hold.
    text.Start("left over from an earlier answer");
    DecodeParameter(buffer, 15, Rules::FirstParameters, text);
    EXPECT_STREQ(text.c_str(), "    62");
}

TEST(ParameterDecoding, TheLongestTextFitsItsBuffer) {
    EXPECT_EQ(std::string(kAllSupported).size(), 222u);
    // Strictly less, so that the terminating zero fits as well.
    EXPECT_LT(std::string(kAllSupported).size(), kDecodedTextCapacity);
}

TEST(ParameterCatalogue, KeysAndRules) {
    EXPECT_STREQ(ReplyKey(0), "SUP-0101-0120");
    EXPECT_STREQ(ReplyKey(13), "VS");
    EXPECT_STREQ(ReplyKey(32), "SUP-0121-0140");
    // Outside 0 to 32 the key is an empty string, not a null pointer; EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ(ReplyKey(33), "");
    EXPECT_STREQ(ReplyKey(-1), "");
    // Keys 1 to 32 are the supported-PID listing above, in order.
    EXPECT_EQ(RuleForPid(0x06), DecodeRule::FuelTrim);
    EXPECT_EQ(RuleForPid(0x14), DecodeRule::OxygenSensor);
    // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would
    // never end. PID 0x20 is in this range: it has a key but no decoding rule.
    for (int pid = 0x1F; pid <= 0xFF; ++pid) {
        EXPECT_EQ(RuleForPid(static_cast<std::uint8_t>(pid)), DecodeRule::NotDecoded);
    }
}

}  // namespace
}  // namespace morvel::live
