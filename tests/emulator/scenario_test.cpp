// Named scenarios, scenario files and fault switches.

#include "scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace morvel::emulator {
namespace {

TEST(Scenario, NamedScenarios) {
    // clang-format off
  struct Case { const char* name; Network network; std::size_t ecus; bool codes; bool modules; };
  // `codes` says whether the ECUs have stored or pending trouble codes. The "iso" and "kwp" cars
  // look alike in these columns; they differ in their key bytes, which are compared after the
  // loop.
  const Case cases[] = {
    // name     network          ECUs  codes  GM modules
    { "pwm",    Network::Pwm,    1,    false, false },
    { "vpw",    Network::Vpw,    1,    false, false },
    { "iso",    Network::Iso,    1,    false, false },
    { "kwp",    Network::Iso,    1,    false, false },
    { "codes",  Network::Vpw,    1,    true,  true  },
    { "multi",  Network::Vpw,    3,    true,  false },
    { "tests",  Network::Vpw,    2,    false, false },
  };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of what is expected, as does the second flag further down, so a
        // call that left it untouched would fail.
        bool ok = false;
        const Scenario s = ScenarioByName(c.name, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.network, c.network);
        ASSERT_EQ(s.ecus.size(), c.ecus);
        std::size_t withCodes = 0;
        // The whole || expression is added as 0 or 1, so an ECU with both stored and pending codes
        // counts once.
        for (const Ecu& ecu : s.ecus) { withCodes += !ecu.stored.empty() || !ecu.pending.empty(); }
        EXPECT_EQ(withCodes != 0, c.codes);
        EXPECT_EQ(!s.modules.empty(), c.modules);
        EXPECT_TRUE(s.faults.empty());
    }
    // Passing nullptr is allowed where the caller does not need to know whether the name was
    // found.
    EXPECT_EQ(ScenarioByName("multi", nullptr).ecus[1].stored.size(), 1u) << "codes in two ECUs";
    EXPECT_EQ(ScenarioByName("kwp", nullptr).keyBytes[0], 0xE9);
    EXPECT_EQ(ScenarioByName("kwp", nullptr).keyBytes[1], 0x8F) << "the K-line car that speaks ISO 14230-4";
    EXPECT_EQ(ScenarioByName("iso", nullptr).keyBytes[1], 0x08);
    bool ok = true;
    // An unknown name still yields a usable car, "vpw", and only the flag gives the mistake away.
    // A null name counts as asking for that default and is no mistake, so the flag turns true
    // again.
    EXPECT_EQ(ScenarioByName("diesel", &ok).name, "vpw");
    EXPECT_FALSE(ok);
    EXPECT_EQ(ScenarioByName(nullptr, &ok).name, "vpw");
    EXPECT_TRUE(ok);
}

TEST(Scenario, TheExampleFileLoads) {
    Scenario s;
    std::string error;
    // The macro holds the path of the example file. The values below mirror its content, so a
    // change to the example has to be repeated here.
    ASSERT_TRUE(LoadScenarioFile(MORVEL_EMULATOR_EXAMPLE, s, error)) << error;
    EXPECT_EQ(s.network, Network::Pwm);
    ASSERT_EQ(s.ecus.size(), 2u);
    EXPECT_EQ(s.ecus[0].supported, EnginePids());
    EXPECT_EQ(s.ecus[0].stored.size(), 2u);
    EXPECT_EQ(s.ecus[1].address, 0x18);
    // The supported PIDs form a bit mask. Comparing it as a whole also catches a PID that should
    // not be there.
    EXPECT_EQ(s.ecus[1].supported, PidBit(0x01) | PidBit(0x0D) | PidBit(0x1C));
    EXPECT_EQ(s.ecus[1].stored[0].high, 0x07);
    ASSERT_EQ(s.modules.size(), 3u);
    EXPECT_EQ(s.modules[1].codes[1].status, 16);
    EXPECT_TRUE(s.modules[2].codes.empty());
    EXPECT_EQ(s.modules[0].endStatus, 0x00);
    EXPECT_EQ(s.modules[1].endStatus, 0xFF);
    EXPECT_EQ(s.modules[1].responseMs.min, 40u);
    EXPECT_EQ(s.modules[1].responseMs.max, 90u);
    ASSERT_EQ(s.modules[1].holds.size(), 1u);
    EXPECT_EQ(s.modules[1].holds[0].service, 0x19);
    EXPECT_EQ(s.modules[1].holds[0].busy, 1u);
    EXPECT_EQ(s.modules[1].holds[0].pending, 0u);
    ASSERT_EQ(s.ecus[0].holds.size(), 1u);
    EXPECT_EQ(s.ecus[0].holds[0].service, 0x04);
    EXPECT_EQ(s.ecus[0].holds[0].pending, 2u);
    EXPECT_EQ(s.ecus[0].holds[0].pendingMs, 1500u);
    EXPECT_TRUE(s.ecus[1].holds.empty());
    EXPECT_EQ(s.keyBytes[0], 0x08) << "the usual key bytes unless the file names others";
    ASSERT_EQ(s.faults.size(), 1u);
    EXPECT_EQ(s.faults[0].fault, Fault::Slow);
    EXPECT_EQ(s.faults[0].fromMessage, 12u);
    // The delay of the slow fault is kept in the timing, where ParseFaultSwitch writes it through
    // its pointer.
    EXPECT_EQ(s.timing.slowMs, 900u);
    EXPECT_EQ(s.timing.j1850ResponseMs.min, 6u);
    EXPECT_EQ(s.timing.j1850ResponseMs.max, 12u);
    // A maximum of 0 stands for an ECU without times of its own. Here such an ECU takes the J1850
    // range above, 6 to 12 ms, while the second one brings its own 12 to 30.
    EXPECT_EQ(s.ecus[0].responseMs.max, 0u) << "the network's default";
    EXPECT_EQ(s.ecus[1].responseMs.min, 12u);
    EXPECT_EQ(s.ecus[1].responseMs.max, 30u);
    EXPECT_EQ(s.timing.isoInitPacketMs, 2500u);
    // Compared with a default Timing and not with a literal, so that the test goes on holding if
    // the default is changed.
    EXPECT_EQ(s.timing.isoResponseMs.max, Timing{}.isoResponseMs.max) << "unnamed timings keep their defaults";
    EXPECT_TRUE(s.timing.paced);
    EXPECT_EQ(s.seed, 7u);

    // With no text there is no line or column to name, so the message has to carry the path.
    EXPECT_FALSE(LoadScenarioFile("/nonexistent/car.json", s, error));
    EXPECT_NE(error.find("/nonexistent/car.json"), std::string::npos);
}

TEST(Scenario, FileEcusCarryVehicleInformationAndAFreezeFrame) {
    Scenario s;
    std::string error;
    // A PID may be written as a key ("RPM"), a number (13) or a hex string ("0x2F"). The first ECU
    // mixes these to show that they end up in the same masks.
    ASSERT_TRUE(ParseScenario(R"({"ecus": [
        {"address": 16, "stored": ["P0300", "P0171"], "pids": ["RPM", 13, "0x2F", "CLR_TIME"]},
        {"address": 24, "stored": ["P0741"], "pids": [13], "calids": ["TRN1", "TRN2"],
         "freeze_frame": {"code": "P0700", "values": {"VS": [88]}}},
        {"address": 26, "stored": ["P0455"], "vin": "1MVCK29UX1R118450", "freeze_frame": null}]})",
                              s, error))
        << error;
    ASSERT_EQ(s.ecus.size(), 3u);
    const Ecu& first = s.ecus[0];
    EXPECT_EQ(first.vin.size(), kVinLength) << "the first ECU reports a VIN unless told otherwise";
    // The check digit is the ninth character, index 8. A VIN that is filled in by default has to
    // be consistent with itself.
    EXPECT_EQ(VinCheckDigit(first.vin), first.vin[8]);
    EXPECT_EQ(first.calids.size(), 1u);
    // 0x0C and 0x0D come from the list. 0x20 is derived: it announces that PIDs above 0x20 are
    // supported, here 0x2F and 0x4E.
    EXPECT_EQ(first.supported, PidBit(0x0C) | PidBit(0x0D) | PidBit(0x20));
    // later[0] continues with the PIDs from 0x21 to 0x40. Its bit for 0x40 is derived in the same
    // way, because CLR_TIME is 0x4E and so falls into later[1].
    EXPECT_EQ(first.later[0], ListBit(0x2F) | ListBit(0x40));
    EXPECT_EQ(first.later[1], ListBit(0x4E));
    EXPECT_TRUE(first.freezeFrame.stored);
    EXPECT_EQ(FormatTroubleCode(first.freezeFrame.code), "P0300") << "the first stored code froze the frame";

    const Ecu& second = s.ecus[1];
    // Only the first ECU gets a VIN without asking for one.
    EXPECT_TRUE(second.vin.empty());
    EXPECT_EQ(second.calids, (std::vector<std::string>{"TRN1", "TRN2"}));
    // A code named in the freeze frame takes precedence over the first stored one, which is P0741
    // for this ECU.
    EXPECT_EQ(FormatTroubleCode(second.freezeFrame.code), "P0700");
    ASSERT_EQ(second.freezeFrame.values.size(), 1u);
    EXPECT_EQ(second.freezeFrame.values[0].pid, 0x0D);
    EXPECT_EQ(second.freezeFrame.values[0].data, (std::vector<std::uint8_t>{88}));

    EXPECT_EQ(s.ecus[2].vin, "1MVCK29UX1R118450");
    // null switches the freeze frame off; when the member was left out, as in the first ECU, the
    // first stored code was used.
    EXPECT_FALSE(s.ecus[2].freezeFrame.stored) << "codes without a freeze frame";

    // `s` still holds the previous car, so this also shows that a load replaces the ECUs. null and
    // an empty list suppress what the first ECU would otherwise be given.
    ASSERT_TRUE(ParseScenario(R"({"ecus": [{"address": 16, "vin": null, "calids": []}]})", s, error)) << error;
    EXPECT_TRUE(s.ecus[0].vin.empty()) << "an older car";
    EXPECT_TRUE(s.ecus[0].calids.empty());
}

TEST(Scenario, VinCheckDigit) {
    // clang-format off
  struct Case { const char* vin; char digit; };
  // The digit is a weighted sum modulo 11. With seventeen ones it is just the sum of the weights,
  // 89 = 8 x 11 + 1, hence '1'. '?' stands for input that has no check digit: a wrong length or a
  // letter that VINs do not use.
  const Case cases[] = {
    { "1MVCK29UX1R118450", 'X' },   // the remainder 10 is written X
    { "1MVPT15N7YK204731", '7' },
    { "11111111111111111", '1' },
    { "1MVCK29UX1R11845",  '?' },   // 16 characters
    { "1MVCK29UXIR118450", '?' },   // I is not used in a VIN
  };
    // clang-format on
    for (const Case& c : cases) { EXPECT_EQ(VinCheckDigit(c.vin), c.digit) << c.vin; }
}

TEST(Scenario, FileErrorsSayWhere) {
    // clang-format off
  struct Case { const char* json; const char* error; };
  const Case cases[] = {
    { "",                                                   "line 1, column 1"                 },
    { "{\"network\": \"vpw\",\n \"ecus\": [}",              "line 2, column 11"                },
    { "{\"network\": \"can\"}",                             "network"                          },
    { "{\"engine\": 1}",                                    "unknown member \"engine\""        },
    { "{\"ecus\": []}",                                     "1 to 5 ECUs"                      },
    { "{\"ecus\": [{\"address\": 1}, {\"address\": 2}, {\"address\": 3}, {\"address\": 4},"
      " {\"address\": 5}, {\"address\": 6}]}",              "1 to 5 ECUs"                      },
    { "{\"ecus\": [{\"address\": 16}, {\"address\": \"0x10\"}]}", "ecus[1].address: appears twice" },
    { "{\"ecus\": [{\"address\": 256}]}",                   "ecus[0].address"                  },
    { "{\"ecus\": [{\"address\": 16, \"pids\": [34]}]}",    "ecus[0].pids[0]: the ECUs have no value for PID 0x22" },
    { "{\"ecus\": [{\"address\": 16, \"pids\": [\"RPM\", 32]}]}", "ecus[0].pids[1]: PIDs 0x00, 0x20 and 0x40 follow" },
    { "{\"ecus\": [{\"address\": 16, \"pids\": [\"rpm\"]}]}", "\"rpm\" is not the key of a PID"  },
    { "{\"ecus\": [{\"address\": 16, \"vin\": \"1MVCK29UX1R11845\"}]}", "ecus[0].vin: must be 17"   },
    { "{\"ecus\": [{\"address\": 16, \"calids\": [\"12345678901234567\"]}]}", "ecus[0].calids[0]" },
    { "{\"ecus\": [{\"address\": 16, \"freeze_frame\": {\"values\": {}}}]}", "\"code\" is missing" },
    { "{\"ecus\": [{\"address\": 16, \"freeze_frame\": {\"code\": \"P0300\", \"values\": {\"RPM\": [1]}}}]}",
                                                            "freeze_frame.values.RPM: must be a list of 2 data bytes" },
    { "{\"ecus\": [{\"address\": 16, \"pids\": [5], \"freeze_frame\": {\"code\": \"P0300\", \"values\": {\"0x0C\": [1, 2]}}}]}",
                                                            "not a PID this ECU keeps"         },
    { "{\"ecus\": [{\"address\": 16, \"stored\": [\"P4000\"]}]}", "ecus[0].stored[0]"          },
    { "{\"ecus\": [{\"pids\": \"engine\"}]}",               "\"address\" is missing"           },
    { "{\"gm_modules\": [{\"address\": 64, \"codes\": [{\"code\": \"B1000\"}]}]}", "needs \"code\" and \"status\"" },
    { "{\"faults\": [\"melt\"]}",                           "faults[0]: unknown fault \"melt\"" },
    { "{\"timing\": {\"slow_ms\": -1}}",                    "timing.slow_ms"                   },
    { "{\"timing\": {\"slow\": 5}}",                        "unknown member \"slow\""          },
    { "{\"timing\": {\"profile\": \"slowest\"}}",            "timing.profile"                   },
    { "{\"timing\": {\"j1850_ms\": [10, 5]}}",              "timing.j1850_ms: [min, max]"      },
    { "{\"timing\": {\"iso_ms\": [25]}}",                   "timing.iso_ms"                    },
    { "{\"ecus\": [{\"address\": 16, \"response_ms\": [4, 60001]}]}", "ecus[0].response_ms[1]" },
    { "{\"faults\": [\"cut\"]}",                            "faults[0]: \"cut\": needs a value" },
    { "{\"seed\": -3}",                                       "seed"                             },
    { "{\"name\": \"a\", \"name\": \"b\"}",                 "line 1, column 20: member \"name\" appears twice" },
    { "{\"ecus\": [{\"address\": 1,\n   \"address\": 2}]}",    "line 2, column 12: member \"address\" appears twice" },
    { "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "line 1, column 33: nested too deeply" },
    { "{\"name\": \"\\ud800\"}",                            "line 1, column 17: syntax error while parsing value - invalid string: surrogate" },
    { "{\"network\": \"vpw\"} x",                           "line 1, column 20: syntax error while parsing value - invalid literal" },
    { "{\"seed\": 1.5}",                                      "seed: must be a whole number"     },
    { "{\"ecus\": [{\"address\": 16, \"services\": [{\"pending\": 2}]}]}", "ecus[0].services[0]: \"service\" is missing" },
    { "{\"ecus\": [{\"address\": 16, \"services\": [{\"service\": 4, \"busy\": 101}]}]}", "ecus[0].services[0].busy" },
    { "{\"ecus\": [{\"address\": 16, \"services\": [{\"service\": 4}, {\"service\": \"0x04\"}]}]}", "services[1].service: appears twice" },
    { "{\"ecus\": [{\"address\": 16, \"services\": [{\"service\": 4, \"wait\": 1}]}]}", "unknown member \"wait\"" },
    { "{\"gm_modules\": [{\"address\": 64, \"end_status\": 256}]}", "gm_modules[0].end_status" },
    { "{\"gm_modules\": [{\"address\": 64, \"services\": {}}]}", "gm_modules[0].services: must be a list" },
    { "{\"key_bytes\": [148]}",                            "key_bytes: must be a list of two bytes" },
    { "{\"key_bytes\": [148, \"0x194\"]}",                 "key_bytes[1]"                     },
    { "{\"timing\": {\"iso_p3_max_ms\": 60001}}",           "timing.iso_p3_max_ms"             },
    // Numbers past what a double holds, wherever they stand, and those past a member's range.
    { "{\"seed\": 1e400}",                                    "line 1, column 15: the number '1e400' is out of range" },
    { "{\"seed\": -1e400}",                                   "the number '-1e400' is out of range" },
    { "{\"ecus\": [{\"address\": 1e400}]}",                   "the number '1e400' is out of range" },
    { "{\"ecus\": [{\"address\": 16, \"response_ms\": [4, 1e400]}]}", "the number '1e400' is out of range" },
    { "{\"timing\": {\"slow_ms\": 1e400}}",                   "the number '1e400' is out of range" },
    { "{\"seed\": 1e300}",                                    "seed: must be a whole number"     },
    { "{\"seed\": 123456789012345678901234567890}",           "seed: must be a whole number"     },
    { "{\"ecus\": [{\"address\": \"0xFFFFFFFFFFFFFFFFFFFFFFFF\"}]}", "ecus[0].address"          },
    { "{\"timing\": {\"j1850_ms\": [1e300, 1e301]}}",          "timing.j1850_ms"                  },
  };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Scenario s;
        // A marker that none of the rows contains, so that anything written to the scenario before
        // the error was found would show.
        s.name = "untouched";
        std::string error;
        // Numbers fail in two places. 1e400 is too large for a double and is refused while the
        // text is read; 1e300 fits and is refused by the check of the member, so that message
        // names the member. Nesting is refused at the 33rd opening bracket.
        EXPECT_FALSE(ParseScenario(c.json, s, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(s.name, "untouched") << "a failed load leaves the scenario alone";
    }
}

TEST(Scenario, TheTimingProfileComesFirstWhereverItStands) {
    Scenario s;
    std::string error;
    // The range stands before the profile in the text. Applied in that order, the profile would
    // overwrite the 3 ms. A single number sets minimum and maximum alike.
    ASSERT_TRUE(ParseScenario(R"({"timing": {"j1850_ms": 3, "profile": "fast"}})", s, error)) << error;
    EXPECT_FALSE(s.timing.paced);
    EXPECT_EQ(s.timing.j1850ResponseMs.min, 3u);
    EXPECT_EQ(s.timing.j1850ResponseMs.max, 3u);
    // The text does not name this time, so it has to come from the profile.
    EXPECT_EQ(s.timing.isoInitFrameMs, FastTiming().isoInitFrameMs);
    // `s` still carries the fast timing here, so the load has to replace it.
    ASSERT_TRUE(ParseScenario(R"({"timing": {"profile": "real"}})", s, error)) << error;
    EXPECT_TRUE(s.timing.paced);
    EXPECT_TRUE(ScenarioByName("codes", nullptr).timing.paced) << "the named scenarios run on the real timing";
}

TEST(Scenario, FaultSwitches) {
    // clang-format off
  struct Case { const char* text; bool ok; Fault fault; unsigned from; std::uint32_t slowMs; std::uint32_t value; std::uint32_t gapMs; };
  // The slow ms column is what a variable preset to 700 holds after the call. Only "slow" with a
  // value changes it: "slow=0" makes it 0, while plain "slow" leaves the 700. In the refused rows
  // the columns for fault, from, value and gap are placeholders that are not compared.
  const Case cases[] = {
    // switch              ok     fault                 from  slow ms  value  gap ms
    { "silence",           true,  Fault::Silence,       1,    700,     0,     0  },
    { "negative@3",        true,  Fault::Negative,      3,    700,     0,     0  },
    { "wrong-ack",         true,  Fault::WrongAck,      1,    700,     0,     0  },
    { "box-error@2",       true,  Fault::BoxError,      2,    700,     0,     0  },
    { "garbage",           true,  Fault::Garbage,       1,    700,     0,     0  },
    { "flood@10",          true,  Fault::Flood,         10,   700,     0,     0  },
    { "slow",              true,  Fault::Slow,          1,    700,     0,     0  },
    { "slow=1500@4",       true,  Fault::Slow,          4,    1500,    1500,  0  },
    { "slow=0",            true,  Fault::Slow,          1,    0,       0,     0  },
    { "iso-init-fail",     true,  Fault::IsoInitFail,   1,    700,     0,     0  },
    { "disconnect@7",      true,  Fault::Disconnect,    7,    700,     0,     0  },
    { "late=400",          true,  Fault::Late,          1,    700,     400,   0  },
    { "late=0@5",          true,  Fault::Late,          5,    700,     0,     0  },
    { "stale@2",           true,  Fault::Stale,         2,    700,     0,     0  },
    { "cut=6@4",           true,  Fault::Cut,           4,    700,     6,     0  },
    { "cut=0",             true,  Fault::Cut,           1,    700,     0,     0  },
    { "corrupt=check",     true,  Fault::Corrupt,       1,    700,     kCorruptCheck, 0 },
    { "corrupt=data@3",    true,  Fault::Corrupt,       3,    700,     kCorruptData,  0 },
    { "chunked=4",         true,  Fault::Chunked,       1,    700,     4,     kChunkGapMs },
    { "chunked=1/0@2",     true,  Fault::Chunked,       2,    700,     1,     0  },
    { "chunked=62/1000",   true,  Fault::Chunked,       1,    700,     62,    1000 },
    { "burst=4096@2",      true,  Fault::Burst,         2,    700,     4096,  0  },
    { "pending=2",         true,  Fault::Pending,       1,    700,     2,     kPendingGapMs },
    { "pending=3/4500@6",  true,  Fault::Pending,       6,    700,     3,     4500 },
    { "busy",              true,  Fault::Busy,          1,    700,     1,     0  },
    { "busy=2@4",          true,  Fault::Busy,          4,    700,     2,     0  },
    { "noise=1",           true,  Fault::Noise,         1,    700,     1,     0  },
    { "torn=6",            true,  Fault::Torn,          1,    700,     6,     kTornGapMs },
    { "torn=70/0@3",       true,  Fault::Torn,          3,    700,     70,    0  },
    { "melt",              false, Fault::Silence,       0,    700,     0,     0  },
    { "silence@0",         false, Fault::Silence,       0,    700,     0,     0  },
    { "silence@",          false, Fault::Silence,       0,    700,     0,     0  },
    { "silence@x",         false, Fault::Silence,       0,    700,     0,     0  },
    { "negative=5",        false, Fault::Silence,       0,    700,     0,     0  },
    { "stale=1",           false, Fault::Silence,       0,    700,     0,     0  },
    { "slow=",             false, Fault::Silence,       0,    700,     0,     0  },
    { "slow=99999",        false, Fault::Silence,       0,    700,     0,     0  },
    { "Silence",           false, Fault::Silence,       0,    700,     0,     0  },
    { "late",              false, Fault::Silence,       0,    700,     0,     0  },
    { "late=60001",        false, Fault::Silence,       0,    700,     0,     0  },
    { "cut=-1",            false, Fault::Silence,       0,    700,     0,     0  },
    { "cut=4097",          false, Fault::Silence,       0,    700,     0,     0  },
    { "corrupt",           false, Fault::Silence,       0,    700,     0,     0  },
    { "corrupt=crc",       false, Fault::Silence,       0,    700,     0,     0  },
    { "chunked",           false, Fault::Silence,       0,    700,     0,     0  },
    { "chunked=0",         false, Fault::Silence,       0,    700,     0,     0  },
    { "chunked=4/",        false, Fault::Silence,       0,    700,     0,     0  },
    { "chunked=4/1001",    false, Fault::Silence,       0,    700,     0,     0  },
    { "chunked=/16",       false, Fault::Silence,       0,    700,     0,     0  },
    { "burst=0",           false, Fault::Silence,       0,    700,     0,     0  },
    { "burst=65537",       false, Fault::Silence,       0,    700,     0,     0  },
    { "pending",           false, Fault::Silence,       0,    700,     0,     0  },
    { "pending=0",         false, Fault::Silence,       0,    700,     0,     0  },
    { "pending=2/60001",   false, Fault::Silence,       0,    700,     0,     0  },
    { "busy=0",            false, Fault::Silence,       0,    700,     0,     0  },
    { "busy=101",          false, Fault::Silence,       0,    700,     0,     0  },
    { "noise",             false, Fault::Silence,       0,    700,     0,     0  },
    { "noise=65",          false, Fault::Silence,       0,    700,     0,     0  },
    { "torn=0",            false, Fault::Silence,       0,    700,     0,     0  },
  };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FaultSetting setting;
        std::uint32_t slowMs = 700;
        std::string error;
        // Several rows sit right at a limit: a gap of 1000 is taken for chunked and 1001 is not.
        // Messages count from 1, so "silence@0" is refused. "negative=5" fails because that switch
        // takes no value, "late" because it needs one, and "Silence" because case matters.
        ASSERT_EQ(ParseFaultSwitch(c.text, setting, &slowMs, error), c.ok) << error;
        // Stands before the early exit on purpose: a refused switch must not have altered the
        // delay either.
        EXPECT_EQ(slowMs, c.slowMs);
        if (!c.ok) {
            EXPECT_NE(error.find('"'), std::string::npos) << "the message quotes the switch: " << error;
            continue;
        }
        EXPECT_EQ(setting.fault, c.fault);
        EXPECT_EQ(setting.fromMessage, c.from);
        EXPECT_EQ(setting.value, c.value);
        EXPECT_EQ(setting.gapMs, c.gapMs);
        const std::string text = c.text;
        // Cuts the text at the first '=' or '@', so "slow=1500@4" leaves "slow". If neither
        // occurs, find_first_of returns npos and substr keeps the whole text.
        EXPECT_EQ(FaultName(c.fault), text.substr(0, text.find_first_of("=@")));
    }
}

// The names of the fault switches as the README's table lists them, in its order; a form with
// alternatives ("corrupt=check|data") is listed one alternative at a time ("`corrupt=check`,
// `corrupt=data`"), as a bare '|' would end the table cell. They are joined again here.
std::vector<std::string> ReadmeFaultForms() {
    // If the file cannot be opened, no line is read and the list stays empty, which makes the
    // comparison with the table fail.
    std::ifstream readme(MORVEL_EMULATOR_README);
    std::vector<std::string> forms;
    std::string line;
    bool inSection = false;
    while (std::getline(readme, line)) {
        // Each second-level heading decides anew, so the next one ends the section. A "### "
        // heading does not begin with "## " and leaves the flag as it is.
        if (line.rfind("## ", 0) == 0) { inSection = line == "## Fault switches"; }
        if (!inSection || line.rfind("| `", 0) != 0) { continue; }
        // The cell begins behind the opening "| ", at index 2, and ends before the next " | ". The
        // opening bar has no space in front of it, so the search cannot stop there.
        const std::string cell = line.substr(2, line.find(" | ") - 2);
        std::string form;
        // Walks from one quoted part to the next. `open` is moved behind the closing backquote in
        // the body, before the loop's step searches again; otherwise that backquote would be taken
        // for the start of another part.
        for (std::size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
            const std::size_t close = cell.find('`', open + 1);
            const std::string alternative = cell.substr(open + 1, close - open - 1);
            // The first alternative is kept whole, and later ones add only what follows their '=':
            // corrupt=check and corrupt=data become corrupt=check|data.
            form += form.empty() ? alternative : "|" + alternative.substr(alternative.find('=') + 1);
            open = close + 1;
        }
        forms.push_back(form);
    }
    return forms;
}

TEST(Scenario, ReadmeListsEveryFaultSwitchAsTheTableHasIt) {
    std::vector<std::string> table;
    for (const FaultSwitchRow& row : kFaultSwitches) { table.push_back(ShownForm(row)); }
    // Comparing whole vectors makes number and order count, so a switch added to the table has to
    // be added to the README in the same place.
    EXPECT_EQ(ReadmeFaultForms(), table);
}

TEST(Scenario, ShownFormsAreWhatTheSwitchesTake) {
    // A switch whose value may be left out shows it in brackets; the help lists them all.
    // clang-format off
  struct Case { Fault fault; const char* shown; };
  // The rows cover the different shapes: no value, an optional one in brackets, a required one,
  // fixed words joined by a bar, and a second, optional value behind a slash.
  const Case cases[] = {
    { Fault::Silence, "silence"              },
    { Fault::Slow,    "slow[=MS]"            },
    { Fault::Late,    "late=MS"              },
    { Fault::Corrupt, "corrupt=check|data"   },
    { Fault::Chunked, "chunked=SIZE[/GAPMS]" },
    { Fault::Busy,    "busy[=N]"             },
  };
    // clang-format on
    const std::string list = FaultSwitchList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The enumerator serves as the index, so the rows of kFaultSwitches have to stand in the
        // order of the enum. The next check fails for a row that has moved.
        const FaultSwitchRow& row = kFaultSwitches[static_cast<std::size_t>(c.fault)];
        EXPECT_EQ(row.fault, c.fault);
        EXPECT_EQ(ShownForm(row), c.shown);
        EXPECT_NE(list.find(c.shown), std::string::npos) << list;
    }
    // rfind from position 0 can match only at the very start, so this fixes the first two entries
    // and their separator.
    EXPECT_EQ(list.rfind("silence, negative, ", 0), 0u) << list;
    // The commas on both sides are part of the search, so the entry has to appear with exactly
    // this explanation and nothing added.
    EXPECT_NE(list.find(", busy[=N] (7F <service> 21 to N requests in a row), "), std::string::npos) << list;
}

TEST(Scenario, TroubleCodeText) {
    // clang-format off
  struct Case { const char* text; bool ok; std::uint8_t high; std::uint8_t low; };
  // The letter fills the top two bits of the high byte, with P, C, B and U as 0 to 3, and the
  // first digit fills the next two. B1000 is thus 10 01 0000 = 0x90 followed by 0x00, and U0100
  // starts with 0xC1. Two bits end at 3, which is why P3FFF passes and P4000 does not.
  const Case cases[] = {
    { "P0143", true,  0x01, 0x43 },
    { "C0035", true,  0x40, 0x35 },
    { "B1000", true,  0x90, 0x00 },
    { "U0100", true,  0xC1, 0x00 },
    { "P3FFF", true,  0x3F, 0xFF },
    { "P0000", true,  0x00, 0x00 },
    { "X0100", false, 0, 0 },
    { "P4000", false, 0, 0 },
    { "P01G3", false, 0, 0 },
    { "p0143", false, 0, 0 },
    { "P014",  false, 0, 0 },
    { "P01433", false, 0, 0 },
  };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TroubleCode code;
        ASSERT_EQ(ParseTroubleCode(c.text, code), c.ok);
        // A refused text has no bytes to compare, and formatting `code` would say nothing about
        // it.
        if (!c.ok) { continue; }
        EXPECT_EQ(code.high, c.high);
        EXPECT_EQ(code.low, c.low);
        // Formatting undoes parsing, so each accepted text has to come back unchanged, leading
        // zeros and hex digits included.
        EXPECT_EQ(FormatTroubleCode(code), c.text);
    }
}

}  // namespace
}  // namespace morvel::emulator
