// What the host tells a mechanic: the generic text of each trouble code, and
// the info screen, from canned reply items and against the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <sstream>

#include "code_descriptions.h"
#include "host_run.h"
#include "info_screen.h"
#include "text_columns.h"

namespace morvel::host {
namespace {

// Set by the build. With canned answers the emulator test near the end expects another network and
// stops before it checks the car's own codes.
constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;

TEST(CodeDescriptions, TheTableIsSortedWithEachCodeOnceAndWellFormed) {
    for (int i = 0; i < kCodeDescriptionCount; ++i) {
        const std::string_view code = kCodeDescriptions[i].code;
        EXPECT_EQ(code.size(), 5u) << code;
        // These are the families that may have rows in the table. Makers' codes such as P1000 are
        // answered by the lookup without a row.
        EXPECT_TRUE(code.starts_with("P0") || code.starts_with("P2") || code.starts_with("U0")) << code;
        EXPECT_NE(std::string_view(kCodeDescriptions[i].text), "") << code;
        if (i > 0) {
            // Strictly less, so a repeated code fails just as one out of order does. The
            // string_view makes this a comparison of characters, not of pointers.
            EXPECT_LT(std::string_view(kCodeDescriptions[i - 1].code), code)
                << "after " << kCodeDescriptions[i - 1].code;
        }
    }
    // Every row can be found: the lookup and the order agree.
    for (const CodeDescription& row : kCodeDescriptions) {
        EXPECT_EQ(DescribeTroubleCode(row.code), row.text) << row.code;
    }
}

// A code and the exact answer of the lookup. An empty text is an expected answer too, meaning
// there is nothing to say about the code.
struct Described {
    const char* code;
    std::string_view text;
};

// clang-format off
constexpr Described kDescribed[] = {
//   code       description
    {"P0001",   "Fuel Volume Regulator Control Circuit/Open"},               // the first generic code
    {"P0300",   "Random/Multiple Cylinder Misfire Detected"},
    {"P0420",   "Catalyst System Efficiency Below Threshold (Bank 1)"},
    {"P0442",   "Evaporative Emission Control System Leak Detected (small leak)"},
    {"P0999",   "Shift Solenoid \"F\" Control Circuit High"},                // the last of P0
    {"P2100",   "Throttle Actuator Control Motor Circuit/Open"},
    {"U0001",   "High Speed CAN Communication Bus"},
    {"U0100",   "Lost Communication With ECM/PCM \"A\""},
    {"U0300",   "Internal Control Module Software Incompatibility"},        // the last network code
    // Generic codes without a text here.
    {"P0000",   ""},
    {"P0364",   ""},
    {"P0A0F",   ""},
    {"U0301",   ""},
    {"C0035",   ""},
    {"B0001",   ""},
    {"P3400",   ""},
    // The makers' own.
    {"P1000",   kManufacturerSpecific},
    {"P1FFF",   kManufacturerSpecific},
    {"P3000",   kManufacturerSpecific},
    {"P33FF",   kManufacturerSpecific},
    {"B1234",   kManufacturerSpecific},
    {"C2100",   kManufacturerSpecific},
    {"U1000",   kManufacturerSpecific},
    {"U2FFF",   kManufacturerSpecific},
    // Not codes.
    {"",        ""},
    {"P042",    ""},
    {"P04200",  ""},
    {"p0420",   ""},
    {"X0420",   ""},
    {"P04G0",   ""},
};
// clang-format on

TEST(CodeDescriptions, ACodeHasItsGenericTextOrIsTheMakers) {
    for (const Described& c : kDescribed) { EXPECT_EQ(DescribeTroubleCode(c.code), c.text) << "\"" << c.code << "\""; }
}

// The monitor status of a car with the lamp on and two codes: misfire, fuel
// and components complete, catalyst and evaporative system incomplete, the
// oxygen sensor and its heater complete, the rest not fitted.
const std::string kStatus = "True,2,Yes,Yes,Yes,N/A,No,N/A,No,N/A,N/A,Yes,Yes,N/A,";

// The readings that the screen tests start from, each changing its own copy. Some tests replace
// items by position, STAT at 0 and DTC03 at 3, so new items belong at the end. Padding, stray
// commas and a timed-out item are there on purpose, to be tidied by the screen.
InfoReadings AllGood() {
    return {"J1850 VPW on COM1",
            "J1850 VPW (found by LOGIN_AUTO)",
            {{"STAT", kStatus},
             {"VIN", "1GNEK13Z53R123456"},
             {"CALID", "JMB*36761500,JMB*47872611"},
             {"DTC03", ",P0420,P1404,"},
             {"DTC07", "No Codes"},
             {"FF-DTC", "P0420"},
             {"FF-STAT12", "CL"},
             {"FF-LOAD", "  23.5"},
             {"FF-ECT", "   190"},
             {"FF-VS", "    35"},
             {"FF-O2S11-SFT11", ", 0.450,  -1.56,"},
             {"FF-CATEMP11", "TIMEOUT"}}};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) { lines.push_back(line); }
    return lines;
}

void ExpectFitsTheTerminal(const std::string& screen) {
    for (const std::string& line : Lines(screen)) { EXPECT_LE(DisplayWidth(line), kInfoWidth) << line; }
}

// Each pattern (a regular expression of one whole line or a part of one) is a
// line of the text, or none is.
void ExpectLines(const std::string& text, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) { EXPECT_TRUE(HasLine(text, pattern)) << pattern << "\n" << text; }
}
void ExpectNoLines(const std::string& text, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) { EXPECT_FALSE(HasLine(text, pattern)) << pattern << "\n" << text; }
}

TEST(InfoScreen, ShowsEverythingTheCarAnswered) {
    // The whole screen is compared, so any change of layout shows up here. The eleven monitors run
    // down the left column first, six and then five.
    const std::string screen = RenderInfo(AllGood());
    // Worth following from reply to screen: "   190" loses its padding and gains its unit, FF-VS
    // appears as MPH, the one FF-O2S11-SFT11 reply becomes two rows, SFT11 stands without a
    // description, and the timed-out CATEMP11 moves to the closing line.
    EXPECT_EQ(screen,
              "Vehicle on J1850 VPW on COM1\n"
              "\n"
              "Network       J1850 VPW (found by LOGIN_AUTO)\n"
              "VIN           1GNEK13Z53R123456\n"
              "Calibration   JMB*36761500, JMB*47872611\n"
              "Warning lamp  on, 2 stored codes\n"
              "\n"
              "Readiness monitors (since the codes were cleared)\n"
              "  misfire              complete        secondary air        not supported\n"
              "  fuel system          complete        A/C refrigerant      not supported\n"
              "  components           complete        oxygen sensor        complete\n"
              "  catalyst             incomplete      oxygen sensor heater complete\n"
              "  heated catalyst      not supported   EGR system           not supported\n"
              "  evaporative system   incomplete\n"
              "\n"
              "Stored codes\n"
              "  P0420  Catalyst System Efficiency Below Threshold (Bank 1)\n"
              "  P1404  manufacturer specific\n"
              "Pending codes: none\n"
              "\n"
              "Freeze frame, stored with P0420 (Catalyst System Efficiency Below Threshold\n"
              "  (Bank 1))\n"
              "  STAT12        CL              fuel system status\n"
              "  LOAD          23.5 %          calculated load\n"
              "  ECT           190 °F          coolant temperature\n"
              "  MPH           35 mph          vehicle speed\n"
              "  O2S11         0.450 V         oxygen sensor bank 1 sensor 1\n"
              "  SFT11         -1.56 %\n"
              "  not in the freeze frame: CATEMP11\n");
    ExpectFitsTheTerminal(screen);
}

// Each part that failed says why, and the rest stands.
struct Failure {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must be unique in the list.
    const char* name;
    // Matched to the good items by key. An item ending in false carries the reason a request
    // failed, which the screen puts after a colon; an error text that came as the reply itself
    // goes in brackets.
    std::vector<ReplyItem> items;  // in place of the good ones
    // Complete lines of the screen. A failed STAT has two, because the lamp and the monitors both
    // come from that one reply.
    std::vector<std::string> lines;
};

// GoogleTest finds this through the namespace of Failure, so it must stay beside the type. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const Failure& value, std::ostream* out) { *out << value.name; }

class InfoScreenFailures : public ::testing::TestWithParam<Failure> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Parts, InfoScreenFailures, ::testing::Values(
    Failure{"VinTimedOut",        {{"VIN", "TIMEOUT"}},                       {"VIN           not read (TIMEOUT)"}},
    Failure{"VinIncomplete",      {{"VIN", "Incomplete Response"}},           {"VIN           not read (Incomplete Response)"}},
    Failure{"VinRefused",         {{"VIN", "status 17 (Network invalid)", false}}, {"VIN           not read: status 17 (Network invalid)"}},
    Failure{"CalidNotRead",       {{"CALID", ""}},                            {"Calibration   no value"}},
    Failure{"StatusTimedOut",     {{"STAT", "No Client Response"}},           {"Warning lamp  not read (No Client Response)",
                                                                               "Readiness monitors: not read (No Client Response)"}},
    Failure{"StatusOfOtherShape", {{"STAT", "True,2,"}},                      {"Warning lamp  not understood: True,2,",
                                                                               "Readiness monitors: not understood"}},
    Failure{"StoredCodesFailed",  {{"DTC03", "No Server Response"}},          {"Stored codes: not read (No Server Response)"}},
    Failure{"PendingCodesLost",   {{"DTC07", "status 9 (Comm Port read)", false}}, {"Pending codes: not read: status 9 (Comm Port read)"}},
    Failure{"NoFreezeFrame",      {{"FF-DTC", "00000"}},                      {"Freeze frame: none stored"}},
    Failure{"FreezeFrameFailed",  {{"FF-DTC", "TIMEOUT"}},                    {"Freeze frame: not read (TIMEOUT)"}}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST_P(InfoScreenFailures, SaySoAndLeaveTheRestAsItWas) {
    InfoReadings readings = AllGood();
    // The search result is used without a check, so every key in a Failure must be one that
    // AllGood() holds.
    for (const ReplyItem& failed : GetParam().items) {
        const auto found = std::find_if(readings.items.begin(), readings.items.end(),
                                        [&](const ReplyItem& item) { return item.key == failed.key; });
        *found = failed;
    }
    const std::string screen = RenderInfo(readings);
    const std::vector<std::string> lines = Lines(screen);
    for (const std::string& expected : GetParam().lines) {
        // Compares whole lines, so a missing reason or extra words after it fail as well. The full
        // screen is printed because a missing line alone tells little.
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << screen;
    }
    // The network and the codes are there whatever failed.
    EXPECT_NE(screen.find("Network       J1850 VPW (found by LOGIN_AUTO)\n"), std::string::npos) << screen;
    ExpectFitsTheTerminal(screen);
}

TEST(InfoScreen, ItemsThatWereNeverReadSaySo) {
    InfoReadings readings{"ISO 9141-2 on COM2", "ISO 9141-2 (--network iso)", {{"STAT", kStatus}}};
    ExpectLines(RenderInfo(readings),
                {"^VIN           not read$", "^Calibration   not read$", "^Stored codes: not read$",
                 "^Pending codes: not read$", "^Freeze frame: not read$"});
}

// Several modules answering through the packet adapter: the lamp of any, the
// codes of all, a monitor complete only when every module that has it is.
TEST(InfoScreen, CombinesTheAnswersOfSeveralModules) {
    InfoReadings readings = AllGood();
    readings.items[0].value = kStatus + "False,1,Yes,No,Yes,N/A,Yes,N/A,Yes,N/A,N/A,N/A,N/A,Yes,";
    ExpectLines(RenderInfo(readings), {
                                          "^Warning lamp  on, 3 stored codes$",
                                          "^  fuel system +incomplete ",
                                          "^  catalyst +incomplete ",
                                          " EGR system +complete$",
                                      });
}

// Through the frame adapter the status is the first module's alone; when the
// code list holds more than it counts, the lamp line says whose count it is.
TEST(InfoScreen, SaysWhoseCountTheLampLineIsWhenMoreCodesWereRead) {
    InfoReadings readings = AllGood();
    // This module counts no codes while the list below holds three, and 3 > 0 is what brings out
    // the remark in brackets.
    readings.items[0].value = "False,0,N/A,N/A,Yes,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,";
    readings.items[3].value = ",P0301,P0302,P0741,";
    const std::string screen = RenderInfo(readings);
    EXPECT_TRUE(HasLine(screen, "^Warning lamp  off, no stored codes \\(one module's count; 3 stored codes read\\)$"))
        << screen;
    ExpectFitsTheTerminal(screen);
    // As many codes as counted, or fewer (a pending one cleared since), say nothing more.
    readings.items[0].value = kStatus;
    readings.items[3].value = ",P0420,";
    // Two counted and one listed. The end anchor is the real check: nothing may follow the count.
    EXPECT_TRUE(HasLine(RenderInfo(readings), "^Warning lamp  on, 2 stored codes$"));
}

struct Wrapped {
    const char* text;
    int width;
    int indent;
    const char* lines;
};

// clang-format off
constexpr Wrapped kWrapped[] = {
//   text                        width  indent  wrapped
    {"a bb ccc dddd",            6,     2,      "a bb\n  ccc\n  dddd"},
    {"a  bb   ccc",              6,     2,      "a bb\n  ccc"},                 // runs of blanks are one break
    {"°F °F °F",                 5,     0,      "°F °F\n°F"},                   // columns, not bytes
    {"averyveryverylongword x",  8,     1,      "averyveryverylongword\n x"},   // a word wider than the line
    {"",                         8,     1,      ""},
};
// clang-format on

TEST(InfoText, WrapBreaksAtBlanksAndIndentsTheFollowingLines) {
    for (const Wrapped& c : kWrapped) {
        EXPECT_EQ(Wrap(c.text, c.width, c.indent), c.lines) << "\"" << c.text << "\" in " << c.width;
    }
}

// Against the emulator's car with codes, whose network the host finds itself.
TEST(MorvelHost, InfoShowsTheCarOnOneScreen) {
    const HostRun run = RunHost({"--emulate", "info"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.err, "connecting to the network that answers on COM1$")) << run.err;
    // With canned answers the first network tried answers.
    const std::string network = kSimulation ? "J1850 PWM" : "J1850 VPW";
    ExpectLines(run.out, {
                             "^Vehicle on " + network + " on COM1$",
                             "^Network +" + network + " \\(found by LOGIN_AUTO\\)$",
                             "^Warning lamp +(on|off), ",
                             "^  misfire +(complete|incomplete|not supported) ",
                         });
    ExpectFitsTheTerminal(run.out);
    if (kSimulation) {
        return;  // the canned answers have no codes of the car's
    }
    ExpectLines(run.out, {
                             "^Warning lamp +on, 4 stored codes$",
                             "^  catalyst +complete ",
                             "^  P0420  Catalyst System Efficiency Below Threshold \\(Bank 1\\)$",
                             "^  P0442  Evaporative Emission Control System Leak Detected \\(small leak\\)$",
                             // Vehicle information and the freeze frame, with the values the car holds.
                             "^VIN +[A-HJ-NPR-Z0-9]{17}$",
                             "^Calibration +[ -~]+$",
                             "^Freeze frame, stored with P[0-9]{4} \\(",
                             "^  RPM +[0-9]+\\.[0-9] rpm +engine speed$",
                             "^  MPH +[0-9]+ mph +vehicle speed$",
                             "^  BARO +[0-9]+\\.[0-9] inHg +barometric pressure$",
                         });
    ExpectNoLines(run.out, {"not in the freeze frame"});
}

// A car of several modules: the screen names them, lists each one's codes
// under it, says which stored the freeze frame, and names the readiness
// monitors as SAE J1979 does (the bit the plug-in reads as a fourth
// continuous monitor is none of them).
TEST(InfoScreen, ACarOfSeveralModules) {
    InfoReadings readings = AllGood();
    readings.items.push_back({"MODULES", ",10,18,2C,"});
    readings.items.push_back({ModuleKey("DTC03", "10"), ",P0420,P1404,"});
    readings.items.push_back({ModuleKey("DTC07", "10"), ",No Codes,"});
    readings.items.push_back({ModuleKey("DTC03", "18"), ",P0741,"});
    readings.items.push_back({ModuleKey("DTC07", "18"), "No Codes,"});
    readings.items.push_back({ModuleKey("DTC03", "2C"), "TIMEOUT"});
    readings.items.push_back({ModuleKey("DTC07", "2C"), ",No Codes,"});
    readings.items.push_back({kFrameModuleKey, "10"});
    readings.items[0].value = "True,3,Yes,Yes,Yes,Yes,No,N/A,No,N/A,N/A,Yes,Yes,N/A,";
    const std::string screen = RenderInfo(readings);
    ExpectLines(screen, {
                            "^Modules +10 engine, 18 transmission, 2C$",
                            "^Stored codes$",
                            "^  10 engine$",
                            "^    P0420  Catalyst System Efficiency Below Threshold \\(Bank 1\\)$",
                            "^  18 transmission$",
                            "^    P0741  Torque Converter Clutch",
                            "^  2C: not read \\(TIMEOUT\\)$",
                            "^Pending codes$",
                            "^  10 engine: none$",
                            "^Freeze frame, stored by 10 engine with P0420 \\(",
                        });
    for (const char* name :
         {"misfire", "fuel system", "components", "catalyst", "heated catalyst", "evaporative system", "secondary air",
          "A/C refrigerant", "oxygen sensor", "oxygen sensor heater", "EGR system"}) {
        EXPECT_NE(screen.find("  " + std::string(name) + " "), std::string::npos) << name << "\n" << screen;
    }
    EXPECT_EQ(screen.find("monitor B3"), std::string::npos) << screen;
    ExpectFitsTheTerminal(screen);
}

// Against the emulator's car of three modules: each module's codes under it,
// and the freeze frame read from the engine, which stored it; with one module
// chosen, its codes and its freeze frame alone.
struct ModulesRun {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
};

TEST(MorvelHost, InfoListsTheModulesAndEachOnesCodes) {
    if (kSimulation) { GTEST_SKIP() << "canned answers: one module"; }
    const ModulesRun runs[] = {
        {"info",
         {"--scenario", "multi", "--reply-wait", "early", "info"},
         {
             "^Modules +10 engine, 18 transmission, 1A transfer case$", "^  18 transmission$", "^    P0741  ",
             "^    P0301  ", "^  1A transfer case: none$", "^Freeze frame, stored by 10 engine with P0301 ",
             "^  RPM +[0-9]+\\.[0-9] rpm +engine speed$",
             "^Warning lamp +on, 3 stored codes$",  // the lamp and the count are the car's, every module's codes
         },
         {}},
        {"codes",
         {"--scenario", "multi", "codes", "--modules", "ENGINE"},
         {"^P0741 +18 transmission +stored ", "^P0301 +10 engine +stored "},
         {}},
        {"info of one module",
         {"--scenario", "multi", "--module", "18", "info"},
         {"^  P0741  ", "^Freeze frame, stored with P0741 "},
         {"^  P0301  "}},
        {"codes of one module",
         {"--scenario", "multi", "--module", "18", "codes", "--modules", "ENGINE"},
         {"^P0741 +18 transmission +stored "},
         {"^P0301 "}},
    };
    for (const ModulesRun& c : runs) {
        SCOPED_TRACE(c.name);
        const HostRun run = RunHost(c.arguments);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ExpectLines(run.out, c.lines);
        ExpectNoLines(run.out, c.absent);
    }
}

TEST(MorvelHost, InfoUsesTheNetworkTheOptionsName) {
    // The scenario and the option must name the same network, since the host is told which one to
    // use and does not search. The screen then credits the option instead of LOGIN_AUTO.
    const HostRun run = RunHost({"--scenario", "pwm", "--network", "pwm", "info"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "^Network +J1850 PWM \\(--network pwm\\)$")) << run.out;
}

}  // namespace
}  // namespace morvel::host
