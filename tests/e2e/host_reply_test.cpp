// How the host reads the plug-in's reply items back into values and codes.
#include <gtest/gtest.h>

#include <ostream>

#include "parameters.h"
#include "reply_items.h"
#include "trouble_code_items.h"

namespace morvel::host {
namespace {

const std::string kStatusDA =
    " failed last test, passed some tests since clear, failed final exam, stored in memory as a "
    "failure,  passed some tests since key on, failed during current key on, and requesting "
    "warning light on, ";
const std::string kStatus10 =
    " passed last test, passed some tests since clear, no test failures since clear, stored in "
    "memory as a failure,  passed some tests since key on, no test failures since key on, and no "
    "request for warning lamp, ";
const std::string kStatus12 =
    " failed last test, passed some tests since clear, final not verified since clear, stored in "
    "memory as a failure,  passed some tests since key on, final not verified since key on, and "
    "no request for warning lamp, ";

std::string shown(const std::string& text) {
    return text.substr(1, text.size() - 3);  // without the leading blank and the last ", "
}

struct GmCase {
    const char* name;
    std::string value;
    std::vector<TroubleCode> codes;
    std::string note;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GmCase& value, std::ostream* out) { *out << value.name; }

class GmItems : public ::testing::TestWithParam<GmCase> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Reads, GmItems, ::testing::Values(
    GmCase{"OneGroup", ",P0143,P0171," + kStatusDA,
           {{"P0143", shown(kStatusDA)}, {"P0171", shown(kStatusDA)}}, ""},
    // The text of a group stands after the first code of the next group.
    GmCase{"TwoGroups", ",C0035,C0040," + kStatus10 + kStatus12,
           {{"C0035", shown(kStatus10)}, {"C0040", shown(kStatus12)}}, ""},
    GmCase{"GroupsComeBack", ",P0143,P0171," + kStatusDA + "P0420," + kStatus10 + kStatusDA,
           {{"P0143", shown(kStatusDA)}, {"P0171", shown(kStatus10)}, {"P0420", shown(kStatusDA)}}, ""},
    // A last code with a zero byte (P0300 is 03 00) gets no closing text, so
    // its status stays unknown, also when it shares the group of the code before.
    GmCase{"LastCodeWithZeroByte", ",P0143,P0100," + kStatusDA,
           {{"P0143", shown(kStatusDA)}, {"P0100", ""}}, ""},
    GmCase{"GroupEndingInZeroByte", ",P0143,P0300,", {{"P0143", ""}, {"P0300", ""}}, ""},
    // Modules close their list with a 00 00 record, which is no code.
    GmCase{"ClosingRecord", ",P0143,P0300,P0171," + kStatusDA + "00000," + kStatus10,
           {{"P0143", shown(kStatusDA)}, {"P0300", shown(kStatusDA)}, {"P0171", shown(kStatus10)}}, ""},
    GmCase{"OnlyCodeWithZeroByte", ",P0100,", {{"P0100", ""}}, ""},
    GmCase{"NoCodes", "No Server Response", {}, "No Server Response"},
    GmCase{"NoAnswer", "No Client Response", {}, "No Client Response"}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(GmItems, GiveEachCodeTheTextOfItsStatus) {
    const CodeReading reading = ReadGmCodes(GetParam().value);
    ASSERT_EQ(reading.codes.size(), GetParam().codes.size());
    for (std::size_t i = 0; i < reading.codes.size(); ++i) {
        EXPECT_EQ(reading.codes[i].code, GetParam().codes[i].code);
        EXPECT_EQ(reading.codes[i].statusText, GetParam().codes[i].statusText) << i;
    }
    EXPECT_EQ(reading.note, GetParam().note);
}

TEST(GenericItems, LeaveOutTheZeroPairsAndKeepTheNotes) {
    const CodeReading packet = ReadGenericCodes(",P0143,P0300,P0171,P0420,00000,00000,");
    ASSERT_EQ(packet.codes.size(), 4u);
    EXPECT_EQ(packet.codes[3].code, "P0420");
    EXPECT_EQ(ReadGenericCodes(",No Codes,").note, "No Codes");
    EXPECT_TRUE(ReadGenericCodes(",No Codes,").codes.empty());
    EXPECT_EQ(ReadGenericCodes("No Client Response").note, "No Client Response");
    EXPECT_TRUE(ReadGenericCodes(",").codes.empty());
}

TEST(ReplyItems, SplitAtTheBarsAndKeepAFailedReadingsKey) {
    const auto items = SplitItems("PORT_NUM=2|RPM= 768.3|VS=");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].key, "PORT_NUM");
    EXPECT_EQ(items[1].value, " 768.3");
    EXPECT_TRUE(items[1].complete);
    EXPECT_EQ(items[2].key, "VS");
    EXPECT_FALSE(items[2].complete);
}

struct FieldCase {
    const char* name;
    const char* word;
    std::string value;
    std::vector<std::string> values;
    std::string failure;
};

void PrintTo(const FieldCase& value, std::ostream* out) { *out << value.name; }

class LiveFields : public ::testing::TestWithParam<FieldCase> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Readings, LiveFields, ::testing::Values(
    FieldCase{"Number",           "RPM",   " 768.3",                  {"768.3"},           ""},
    // Through the packet adapter each module that answers adds its value.
    FieldCase{"TwoModules",       "MPH",   "  56,  56",               {"56, 56"},          ""},
    FieldCase{"LateFirstModule",  "MPH",   ",  56",                   {"56"},              ""},
    FieldCase{"OxygenSensor",     "O2S11", ",  0.450,  0.00,",        {"0.450", "0.00"},   ""},
    FieldCase{"TwoOxygenSensors", "O2S11", ",  0.450,  0.00,,,  0.500, -1.56,", {"0.450, 0.500", "0.00, -1.56"}, ""},
    FieldCase{"List",             "SUP-0101-0120", ",STAT,RPM,VS,", {"STAT, RPM, VS"}, ""},
    FieldCase{"TwoBanks",         "STSO2FT13", ", -0.78,  0.00,",   {"-0.78", "0.00"},   ""},
    FieldCase{"Timeout",          "RPM",   "TIMEOUT",                 {""},                "TIMEOUT"},
    FieldCase{"NoRecords",        "O2S11", "No Client Response",      {"", ""},            "No Client Response"},
    // A value of another shape is shown as it came, in the first field.
    FieldCase{"Misshapen",        "O2S11", ", 0.450,",                {"0.450", ""},       ""}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(LiveFields, SplitIntoTheParametersFields) {
    const FieldReading reading = ReadFields(*FindLiveParameter(GetParam().word), GetParam().value);
    EXPECT_EQ(reading.values, GetParam().values);
    EXPECT_EQ(reading.failure, GetParam().failure);
}

// A secondary oxygen sensor trim names one bank in each field.
TEST(LiveFields, SecondaryOxygenTrimsLabelEachBank) {
    const std::vector<ValueField> fields = FieldsOf(*FindLiveParameter("lgso2ft24"));
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].label, "LGSO2FT2");
    EXPECT_EQ(fields[1].label, "LGSO2FT4");
    EXPECT_EQ(fields[0].unit, "%");
    EXPECT_EQ(fields[1].unit, "%");
}

TEST(LiveFields, MonitorStatusHasALabelForEachOfItsFourteenFields) {
    const LiveParameter& stat = *FindLiveParameter("STAT");
    const FieldReading reading = ReadFields(stat, "True,2,Yes,Yes,Yes,N/A,Yes,N/A,Yes,N/A,N/A,Yes,Yes,N/A,");
    const std::vector<ValueField> fields = FieldsOf(stat);
    ASSERT_EQ(fields.size(), 14u);
    ASSERT_EQ(reading.values.size(), 14u);
    EXPECT_EQ(fields[0].label, "warning light on");
    EXPECT_EQ(reading.values[0], "True");
    EXPECT_EQ(fields[1].label, "stored codes");
    EXPECT_EQ(reading.values[1], "2");
    EXPECT_EQ(fields[6].label, "catalyst complete");
    EXPECT_EQ(reading.values[6], "Yes");
}

}  // namespace
}  // namespace morvel::host
