// The virtual vehicle: its drive cycle, what its ECUs claim to support, its codes, its freeze
// frame, its counters and its vehicle information.

#include "vehicle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "drive_cycle.h"
#include "scenario.h"

namespace morvel::emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Taking `a` by value gives the function its own copy to append to, so neither operand changes.
// FreezeFrameKeepsTheDriveCycleAtItsMomentUntilCleared uses it to put a PID and frame number in
// front of live data.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Messages go in without a check byte: three header bytes, the mode, then its data. Tests whose
// result depends on the moment pass `nowMs` themselves; the rest share 5 s. The last argument of
// Answer is fixed to false here, so a test that needs true has to call Answer directly.
std::vector<BusMessage> Ask(Vehicle& v, const Bytes& message, std::uint32_t nowMs = 5000) {
    return v.Answer(message.data(), message.size(), nowMs, false);
}

TEST(DriveCycle, StaysInPlausibleRanges) {
    std::set<DrivePhase> phases;
    double topSpeed = 0;
    // Three whole drives and a minute of the fourth, in steps of 100 ms, so the bounds are checked
    // on the cold engine as well as across the joins between drives.
    for (std::uint32_t ms = 0; ms <= 3 * kDriveCycleMs + 60000; ms += 100) {
        SCOPED_TRACE(ms);
        const Sample s = DriveCycleAt(ms);
        phases.insert(s.phase);
        topSpeed = std::max(topSpeed, s.speedKmh);
        EXPECT_GE(s.rpm, 600);
        EXPECT_LE(s.rpm, 4200);
        EXPECT_GE(s.speedKmh, 0);
        EXPECT_LE(s.speedKmh, 95);
        if (s.speedKmh < 0.5) { EXPECT_LE(s.rpm, 1150) << "idling"; }
        EXPECT_GE(s.coolantC, 19);
        EXPECT_LE(s.coolantC, 93);
        EXPECT_GE(s.intakeC, 20);
        EXPECT_LE(s.intakeC, 40);
        EXPECT_GE(s.throttlePct, 5);
        EXPECT_LE(s.throttlePct, 50);
        EXPECT_GE(s.mapKpa, 20);
        EXPECT_LE(s.mapKpa, 85);
        EXPECT_GE(s.loadPct, 15);
        EXPECT_LE(s.loadPct, 80);
        EXPECT_GE(s.mafGps, 2);
        EXPECT_LE(s.mafGps, 120);
        EXPECT_GE(s.sparkDeg, -5);
        EXPECT_LE(s.sparkDeg, 42);
        EXPECT_GE(s.fuelKpa, 350);
        EXPECT_LE(s.fuelKpa, 400);
        // Trims are signed percentages around 0, hence the absolute value; the sensor voltages
        // have a floor of 0 instead.
        for (int bank = 0; bank < 2; ++bank) {
            EXPECT_LE(std::abs(s.shortTrimPct[bank]), 10);
            EXPECT_LE(std::abs(s.longTrimPct[bank]), 10);
            for (int sensor = 0; sensor < 2; ++sensor) {
                EXPECT_GE(s.o2Volts[bank][sensor], 0.0);
                EXPECT_LE(s.o2Volts[bank][sensor], 1.1);
            }
        }
        EXPECT_TRUE(s.fuelSystem == kOpenLoopCold || s.fuelSystem == kClosedLoop || s.fuelSystem == kOpenLoopDriving);
        EXPECT_TRUE(s.secondaryAir == kAirUpstream || s.secondaryAir == kAirOff);
    }
    EXPECT_EQ(phases.size(), 4u) << "idle, pulling away, cruising and slowing down all occur";
    // The range checks above would also pass for a car that never leaves idle. This line and the
    // phase count make sure the car really drives: the top speed has to land above 85 and, by the
    // loop, at most at 95 km/h.
    EXPECT_GT(topSpeed, 85);
}

TEST(DriveCycle, ColdStartWarmsUpAndClosesTheLoop) {
    const Sample start = DriveCycleAt(0);
    const Sample warm = DriveCycleAt(8 * kDriveCycleMs + 10000);  // idling again, eight drives later
    EXPECT_NEAR(start.coolantC, 20, 0.5);
    EXPECT_GT(warm.coolantC, 85);
    EXPECT_GT(start.rpm, warm.rpm + 200) << "fast idle while cold";
    EXPECT_EQ(start.fuelSystem, kOpenLoopCold);
    EXPECT_EQ(start.secondaryAir, kAirUpstream);
    EXPECT_EQ(warm.fuelSystem, kClosedLoop);
    EXPECT_EQ(warm.secondaryAir, kAirOff);
    EXPECT_EQ(DriveCycleAt(8 * kDriveCycleMs + 90000).fuelSystem, kOpenLoopDriving) << "fuel cut while coasting";
}

// Reads four bytes, most significant first, so BE 1F B8 10 becomes 0xBE1FB810. The first byte is
// widened before the shift because a plain byte promotes to signed int, where a value of 0x80 or
// more shifted by 24 would not fit. `at` is the index of the first list byte, and at + 3 must lie
// inside the message, as nothing checks it.
std::uint32_t ListOf(const BusMessage& m, std::size_t at) {
    return std::uint32_t{m[at]} << 24 | m[at + 1] << 16 | m[at + 2] << 8 | m[at + 3];
}

// Copies the message from index `from` to its end; `from` must not exceed the size. In a mode 01
// answer 3 drops the header and 5 also drops the mode and PID, leaving the data alone.
Bytes DataOf(const BusMessage& m, std::size_t from) { return Bytes(m.begin() + static_cast<long>(from), m.end()); }

TEST(Vehicle, SupportListsMatchWhatEachEcuAnswers) {
    for (const char* name : {"pwm", "vpw", "iso", "codes", "multi"}) {
        Vehicle v(ScenarioByName(name, nullptr));
        for (const Ecu& ecu : v.ecus()) {
            SCOPED_TRACE(std::string(name) + " ECU " + std::to_string(ecu.address));
            // PIDs 0x00, 0x20 and 0x40 (the PID table's listings) each list the next 32; an ECU
            // answers a list only when the list before it names it.
            std::uint32_t lists[tables::kListingCount] = {};
            for (std::size_t list = 0; list < tables::kListingCount; ++list) {
                const std::uint8_t pid = tables::kListings.pid[list];
                std::size_t answers = 0;
                for (const BusMessage& m : Ask(v, {0x68, 0x6A, 0xF1, 0x01, pid})) {
                    // The request is addressed to all OBD ECUs, so the answers of the others come
                    // back too. The third header byte is the sender, which picks out the ECU under
                    // test.
                    if (m[2] != ecu.address) { continue; }
                    ++answers;
                    lists[list] = ListOf(m, 5);
                }
                // The lowest bit of a list stands for the last of its 32 PIDs, which is the PID of
                // the next list: bit 0 of list 0x00 names 0x20. A list that got no answer stays 0
                // in `lists`, so the one after it is expected to be silent as well. The test for
                // list 0 comes first and keeps the index from going below zero.
                EXPECT_EQ(answers, list == 0 || (lists[list - 1] & 1) != 0 ? 1u : 0u) << "list " << int{pid};
            }
            EXPECT_EQ(lists[0], ecu.supported);
            for (std::uint8_t pid = 0x01; pid <= tables::kLastPid; ++pid) {
                // The claim is taken from the lists the ECU itself just sent, not from the
                // scenario. That checks both directions: a listed PID gets exactly one answer, and
                // an unlisted one gets none.
                const bool claimed = (lists[tables::ListingIndex(tables::ListingOf(pid))] & ListBit(pid)) != 0;
                std::size_t answers = 0;
                for (const BusMessage& m : Ask(v, {0x68, 0x6A, 0xF1, 0x01, pid})) {
                    if (m[2] != ecu.address) { continue; }
                    ++answers;
                    EXPECT_EQ(m[3], 0x41);
                    EXPECT_EQ(m[4], pid);
                    // Three header bytes, 0x41 and the PID come before the data, so engine speed
                    // with its two data bytes makes a message of 7.
                    EXPECT_EQ(m.size(), 5 + PidDataLength(pid)) << "PID " << int{pid};
                }
                EXPECT_EQ(answers, claimed ? 1u : 0u) << "PID " << int{pid};
            }
        }
    }
}

TEST(Vehicle, VehicleInformationComesInNumberedMessages) {
    for (const char* name : {"pwm", "vpw", "iso", "codes", "multi"}) {
        Vehicle v(ScenarioByName(name, nullptr));
        for (const Ecu& ecu : v.ecus()) {
            SCOPED_TRACE(std::string(name) + " ECU " + std::to_string(ecu.address));
            // Collects this ECU's messages in the order they were answered. Silence gives an empty
            // vector, so the `.at(0)` calls below throw and fail the test instead of reading past
            // the end.
            const auto mine = [&](std::uint8_t pid) {
                std::vector<BusMessage> out;
                for (const BusMessage& m : Ask(v, {0x68, 0x6A, 0xF1, 0x09, pid})) {
                    if (m[2] == ecu.address) { out.push_back(m); }
                }
                return out;
            };
            const std::vector<BusMessage> supported = mine(0x00);
            ASSERT_EQ(supported.size(), 1u);
            const std::uint32_t vinBits = ListBit(0x01) | ListBit(0x02);
            const std::uint32_t calidBits = ListBit(0x03) | ListBit(0x04);
            // PIDs go in pairs, a message count and the data it counts: 0x01 with 0x02, 0x03 with
            // 0x04. Without a VIN both bits of its pair must be clear. The calibration bits are
            // expected unconditionally, so every ECU of these scenarios needs at least one
            // identifier. The list starts at index 5, with no message number before it.
            EXPECT_EQ(ListOf(supported[0], 5), (ecu.vin.empty() ? 0 : vinBits) | calidBits);

            // The VIN: five messages 49 02 <1 to 5>, three fill bytes of 0x00 and 17 characters.
            const std::vector<BusMessage> vin = mine(0x02);
            if (ecu.vin.empty()) {
                EXPECT_TRUE(vin.empty());
                EXPECT_TRUE(mine(0x01).empty());
            } else {
                ASSERT_EQ(DataOf(mine(0x01).at(0), 3), (Bytes{0x49, 0x01, 0x05})) << "five messages";
                ASSERT_EQ(vin.size(), 5u);
                Bytes bytes;
                for (std::size_t i = 0; i < vin.size(); ++i) {
                    EXPECT_EQ(DataOf(vin[i], 3).size(), 7u);
                    EXPECT_EQ(vin[i][3], 0x49);
                    EXPECT_EQ(vin[i][4], 0x02);
                    EXPECT_EQ(vin[i][5], i + 1);
                    // Index 6 skips the header, 49 02 and the message number, leaving four bytes a
                    // message. Five messages give 20 bytes: 3 of fill and 17 characters, so the
                    // first message holds a single character of the VIN.
                    bytes.insert(bytes.end(), vin[i].begin() + 6, vin[i].end());
                }
                EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{0, 0, 0}));
                const std::string text(bytes.begin() + 3, bytes.end());
                EXPECT_EQ(text, ecu.vin);
                // The check digit is the ninth character of a VIN, index 8.
                EXPECT_EQ(VinCheckDigit(text), text[8]) << "the check digit of " << text;
            }

            // Calibration identifiers: four messages each, 16 characters filled with 0x00.
            const std::vector<BusMessage> calids = mine(0x04);
            ASSERT_EQ(calids.size(), 4 * ecu.calids.size());
            // PID 0x03 counts messages, not identifiers: two identifiers make it report 8.
            EXPECT_EQ(mine(0x03).at(0)[5], calids.size());
            std::string text;
            for (std::size_t i = 0; i < calids.size(); ++i) {
                EXPECT_EQ(calids[i][5], i + 1) << "numbered on across the identifiers";
                text.append(calids[i].begin() + 6, calids[i].end());
            }
            std::string expected;
            // The fill stands after the identifier here, whereas the VIN has it in front. An
            // identifier longer than 16 characters would wrap the unsigned count and make the
            // string constructor throw.
            for (const std::string& calid : ecu.calids) { expected += calid + std::string(16 - calid.size(), '\0'); }
            EXPECT_EQ(text, expected);
        }
    }
    // With neither a VIN nor identifiers the ECU stays silent in the whole mode, even for the
    // support list 0x00, rather than answering with an empty list.
    Scenario old = ScenarioByName("vpw", nullptr);
    old.ecus[0].vin.clear();
    old.ecus[0].calids.clear();
    Vehicle v(old);
    for (std::uint8_t pid = 0x00; pid <= 0x04; ++pid) {
        EXPECT_TRUE(Ask(v, {0x68, 0x6A, 0xF1, 0x09, pid}).empty()) << "a car older than mode 09, PID " << int{pid};
    }
}

TEST(Vehicle, FreezeFrameKeepsTheDriveCycleAtItsMomentUntilCleared) {
    Vehicle v(ScenarioByName("codes", nullptr));
    v.Start(0);
    const Ecu& engine = v.ecus()[0];
    // A mode 02 request carries a frame number after the PID, and the answer repeats both. Cutting
    // at index 4 leaves PID, frame number and data, so the data starts at index 2 of the result.
    // No answer gives an empty result.
    const auto frozen = [&v](std::uint8_t pid, std::uint32_t now = 1000) {
        const std::vector<BusMessage> out = Ask(v, {0x68, 0x6A, 0xF1, 0x02, pid, 0x00}, now);
        return out.empty() ? Bytes{} : DataOf(out[0], 4);
    };
    EXPECT_EQ(frozen(0x02), (Bytes{0x02, 0x00, 0x01, 0x43})) << "42 02 00: P0143, the first stored code";
    const Bytes list = frozen(0x00);
    ASSERT_EQ(list.size(), 6u);
    const std::uint32_t frameList = ListOf(BusMessage(list.begin(), list.end()), 2);
    EXPECT_EQ(frameList, engine.supported & ~PidBit(0x01)) << "no monitor status in a freeze frame";
    EXPECT_TRUE(Ask(v, {0x68, 0x6A, 0xF1, 0x02, 0x0C, 0x01}).empty()) << "only frame 0 is kept";

    // Every value of the first range reads as mode 01 would have at that moment.
    for (std::uint8_t pid = 0x03; pid <= 0x1E; ++pid) {
        if (!Supports(engine, pid)) { continue; }
        const std::vector<BusMessage> live = Ask(v, {0x68, 0x6A, 0xF1, 0x01, pid}, kFreezeFrameMs);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(frozen(pid, 5000), (Bytes{pid, 0x00}) + DataOf(live[0], 5)) << "PID " << int{pid};
    }
    // 0x091B is 2331. It fits the counters in CountersRunWithTheDriveAndRestartWhenCleared: 2423
    // km since cleared less 92 km with the lamp on, after four drives, is also 2331.
    EXPECT_EQ(frozen(0x31), (Bytes{0x31, 0x00, 0x09, 0x1B})) << "2331 km since cleared, when the lamp came on";
    EXPECT_EQ(frozen(0x21), (Bytes{0x21, 0x00, 0x00, 0x00})) << "no distance with the lamp on yet";

    // Clearing drops the frame: the code reads 00 00, the values are gone.
    ASSERT_EQ(Ask(v, {0x68, 0x6A, 0xF1, 0x04}, 6000).size(), 1u);
    // PID 0x02 still answers after the clear, with a code of zero, while the other values fall
    // silent. A tester can thus tell an empty frame from an ECU that does not answer.
    EXPECT_EQ(frozen(0x02, 7000), (Bytes{0x02, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(frozen(0x0C, 7000).empty());
    EXPECT_EQ(DataOf(Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x02}, 7000).at(0), 5), (Bytes{0x00, 0x00}));
}

TEST(Vehicle, ScenarioValuesStandInTheFreezeFrame) {
    Scenario s = ScenarioByName("vpw", nullptr);
    // Gives the frame its code, 03 00, and one fixed value for PID 0x0C: 0x0BB8 is 3000 quarter
    // turns, or 750 rpm. Index 6 below skips the header, 0x42, the PID and the frame number.
    s.ecus[0].freezeFrame = FreezeFrame{true, TroubleCode{0x03, 0x00}, {FrozenValue{0x0C, {0x0B, 0xB8}}}};
    Vehicle v(s);
    EXPECT_EQ(DataOf(Ask(v, {0x68, 0x6A, 0xF1, 0x02, 0x02, 0x00}).at(0), 6), (Bytes{0x03, 0x00}));
    EXPECT_EQ(DataOf(Ask(v, {0x68, 0x6A, 0xF1, 0x02, 0x0C, 0x00}).at(0), 6), (Bytes{0x0B, 0xB8}));
    EXPECT_EQ(Ask(v, {0x68, 0x6A, 0xF1, 0x02, 0x0D, 0x00}).size(), 1u) << "the other PIDs read the drive cycle";
}

// The counters of the lamp and of the clearing, through the drive and a clear.
TEST(Vehicle, CountersRunWithTheDriveAndRestartWhenCleared) {
    Vehicle v(ScenarioByName("codes", nullptr));
    v.Start(0);
    // A message of 7 bytes holds a two-byte counter, high byte first: 09 77 reads as 2423. Shorter
    // answers, such as the warm-up count, have their value in one byte.
    const auto word = [&v](std::uint8_t pid, std::uint32_t now) {
        const BusMessage m = Ask(v, {0x68, 0x6A, 0xF1, 0x01, pid}, now).at(0);
        return m.size() == 7 ? m[5] * 256 + m[6] : m[5];
    };
    const double km = DriveCycleAt(4 * kDriveCycleMs).distanceKm;
    EXPECT_NEAR(km, 4 * 1.54, 0.05) << "1.54 km a drive";
    // clang-format off
  struct Case { std::uint8_t pid; std::uint32_t at; int value; };
  // Distances show whole kilometres: four drives add about 6.16 km, so 86 becomes 92. The two
  // warm-up rows stand either side of kWarmUpMs to pin the moment at which the count steps.
  const Case running[] = {
    // PID   at                       value
    { 0x21,  0,                       86   },   // km with the lamp on, before this drive
    { 0x21,  4 * kDriveCycleMs,       92   },
    { 0x4D,  4 * kDriveCycleMs,       103  },   // minutes with the lamp on
    { 0x31,  4 * kDriveCycleMs,       2423 },   // km since cleared
    { 0x4E,  4 * kDriveCycleMs,       3398 },
    { 0x30,  kWarmUpMs - 1000,        57   },   // warm-ups since cleared
    { 0x30,  kWarmUpMs,               58   },
  };
    // clang-format on
    for (const Case& c : running) { EXPECT_EQ(word(c.pid, c.at), c.value) << "PID " << int{c.pid} << " at " << c.at; }

    // The rows above have to run first, since the clear changes the vehicle for good. Time steps
    // back here from four drives to 100 s, which works as long as counters are worked out from the
    // time asked for and not added up from one request to the next. A clear after kWarmUpMs would
    // break the last two rows, as the warm-up would already have passed.
    const std::uint32_t clearAt = 100000;  // before the engine has warmed up
    ASSERT_EQ(Ask(v, {0x68, 0x6A, 0xF1, 0x04}, clearAt).size(), 1u);
    // clang-format off
  const Case cleared[] = {
    { 0x21,  clearAt + 1000,          0    },   // the lamp is out
    { 0x4D,  4 * kDriveCycleMs,       0    },
    { 0x31,  clearAt,                 0    },
    { 0x31,  clearAt + 4 * kDriveCycleMs, 6 },
    { 0x4E,  clearAt + 4 * 60000,     4    },
    { 0x30,  kWarmUpMs - 1000,        0    },
    { 0x30,  kWarmUpMs,               1    },   // the first warm-up since the clear
  };
    // clang-format on
    for (const Case& c : cleared) { EXPECT_EQ(word(c.pid, c.at), c.value) << "PID " << int{c.pid} << " at " << c.at; }
}

TEST(Vehicle, AnswersCarryTheNetworksHeader) {
    // clang-format off
  struct Case { const char* scenario; std::uint8_t request; std::uint8_t answer; };
  const Case cases[] = {
    // scenario  request header  answer header
    { "pwm",     0x61,           0x41 },
    { "pwm",     0x68,           0x41 },  // a VPW-style header still reaches a PWM car
    { "vpw",     0x68,           0x48 },
    { "iso",     0x68,           0x48 },
  };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Vehicle v(ScenarioByName(c.scenario, nullptr));
        const std::vector<BusMessage> answers = Ask(v, {c.request, 0x6A, 0xF1, 0x01, 0x00});
        // Needs scenarios with a single ECU, whose address 0x10 is then the sender in the third
        // header byte.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0][0], c.answer);
        EXPECT_EQ(answers[0][1], 0x6B);
        EXPECT_EQ(answers[0][2], 0x10);
    }
}

TEST(Vehicle, LiveValuesFollowTheDriveCycle) {
    Vehicle v(ScenarioByName("vpw", nullptr));
    v.Start(0);
    const std::uint32_t cruising = 8 * kDriveCycleMs + 70000;  // warm, mid-cycle
    const Sample s = v.SampleAt(cruising);
    const BusMessage rpm = Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x0C}, cruising).at(0);
    // Engine speed is sent in quarter turns, so one step of the raw value is the tolerance. Speed
    // and coolant come in whole units and may differ by the half a unit that rounding costs;
    // coolant is sent with 40 added, so 130 means 90 °C.
    EXPECT_NEAR((rpm[5] * 256 + rpm[6]) / 4.0, s.rpm, 0.25);
    const BusMessage speed = Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x0D}, cruising).at(0);
    EXPECT_NEAR(speed[5], s.speedKmh, 0.5);
    const BusMessage coolant = Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x05}, cruising).at(0);
    EXPECT_NEAR(coolant[5] - 40, s.coolantC, 0.5);
    const BusMessage o2 = Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x15}, cruising).at(0);
    EXPECT_EQ(o2[6], 0xFF) << "a downstream sensor is not used for trim";
}

// The secondary oxygen sensor trims a scenario file may give an ECU: two banks each, the banks
// the engine has trimming a little in closed loop, the two it lacks at 0 %.
TEST(Vehicle, SecondaryOxygenTrimsAnswerTwoBanks) {
    Scenario s;
    std::string error;
    // The list mixes the three spellings a scenario file may use for a PID: a name, a hexadecimal
    // string and a plain number, 87 being 0x57. Together the four entries are 0x55 to 0x58, the
    // range the loop below asks for.
    ASSERT_TRUE(
        ParseScenario(R"({"ecus": [{"address": 16, "pids": ["STSO2FT13", "0x56", 87, "LGSO2FT24"]}]})", s, error))
        << error;
    Vehicle v(s);
    v.Start(0);
    const std::uint32_t cruising = 8 * kDriveCycleMs + 70000;
    ASSERT_EQ(v.SampleAt(cruising).fuelSystem, kClosedLoop);
    for (std::uint8_t pid = 0x55; pid <= 0x58; ++pid) {
        const std::vector<BusMessage> answers = Ask(v, {0x68, 0x6A, 0xF1, 0x01, pid}, cruising);
        ASSERT_EQ(answers.size(), 1u) << int{pid};
        const BusMessage& m = answers[0];
        ASSERT_EQ(m.size(), 7u) << int{pid};
        // 128 stands for 0 % and each step for 100/128, about 0.78 %. A raw 130 is 1.56 % and
        // passes; 131 is 2.34 % and fails. The second bank must be exactly 0x80.
        EXPECT_NEAR((m[5] - 128) * 100.0 / 128, 0.0, 2.0) << int{pid};
        EXPECT_EQ(m[6], 0x80) << int{pid};
    }
}

TEST(Vehicle, StoredCodesShowInMonitorStatusUntilCleared) {
    Vehicle v(ScenarioByName("multi", nullptr));
    // One entry per ECU in the order they answer, each cut down to the four data bytes of PID
    // 0x01.
    const auto status = [&v](std::uint32_t now) {
        std::vector<Bytes> out;
        for (const BusMessage& m : Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x01}, now)) {
            out.push_back(Bytes(m.begin() + 5, m.end()));
        }
        return out;
    };
    std::vector<Bytes> before = status(1000);
    ASSERT_EQ(before.size(), 3u);
    // The top bit is the lamp and the lower seven bits count the stored codes: 0x80 + 2 is 0x82.
    EXPECT_EQ(before[0][0], 0x82) << "engine: lamp on, two codes";
    EXPECT_EQ(before[1][0], 0x81) << "transmission: lamp on, one code";
    EXPECT_EQ(before[2][0], 0x00);
    EXPECT_EQ(before[0][3], 0x00) << "all monitors complete";
    const BusMessage freeze = Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x02}, 1000).at(0);
    EXPECT_EQ(Bytes(freeze.begin() + 5, freeze.end()), (Bytes{0x03, 0x01})) << "P0301 froze the frame";

    EXPECT_EQ(Ask(v, {0x68, 0x6A, 0xF1, 0x04}, 2000).size(), 3u);
    const std::vector<Bytes> after = status(3000);
    EXPECT_EQ(after[0][0], 0x00);
    EXPECT_EQ(after[1][0], 0x00);
    EXPECT_NE(after[0][3], 0x00) << "monitors run again after a clear";
    // 61 s after the clear at 2000 ms the monitors have finished again, so the last byte is back
    // to zero.
    EXPECT_EQ(status(2000 + 61000)[0][3], 0x00);
    for (const BusMessage& m : Ask(v, {0x68, 0x6A, 0xF1, 0x03}, 4000)) {
        EXPECT_EQ(m, (BusMessage{0x48, 0x6B, m[2], 0x43, 0, 0, 0, 0, 0, 0})) << "one empty frame per ECU";
    }
    EXPECT_EQ(Ask(v, {0x68, 0x6A, 0xF1, 0x07}, 4000).at(0)[4], 0x00) << "pending codes cleared too";
}

TEST(Vehicle, PhysicalRequestsReachOneNode) {
    Vehicle v(ScenarioByName("codes", nullptr));
    const auto trans = Ask(v, {0x6C, 0x18, 0xF1, 0x19, 0x80, 0xFF, 0x00});
    ASSERT_EQ(trans.size(), 2u);
    // The answer swaps the two addresses of the request, and 0x59 is mode 0x19 with 0x40 added.
    // The code P0741 is followed by its status byte 0x90, and a record of zeros closes the list.
    EXPECT_EQ(trans[0], (BusMessage{0x6C, 0xF1, 0x18, 0x59, 0x07, 0x41, 0x90}));
    EXPECT_EQ(trans[1], (BusMessage{0x6C, 0xF1, 0x18, 0x59, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Ask(v, {0x6C, 0x10, 0xF1, 0x01, 0x0D}).size(), 1u) << "an OBD request to the engine alone";
    EXPECT_TRUE(Ask(v, {0x6C, 0x18, 0xF1, 0x01, 0x0D}).empty()) << "module 0x18 is not an OBD ECU here";
    // Calls Answer directly because Ask fixes the last argument to false. The temporary vector
    // lives until the end of this statement, so its pointer holds for the call, and the length 4
    // has to match its contents.
    const auto negative = v.Answer(std::vector<std::uint8_t>{0x6C, 0x40, 0xF1, 0x14}.data(), 4, 0, true);
    ASSERT_EQ(negative.size(), 1u);
    // 0x7F marks a refusal, followed by the refused mode 0x14 and the reason 0x12.
    EXPECT_EQ(negative[0], (BusMessage{0x6C, 0xF1, 0x40, 0x7F, 0x14, 0x12}));
    // The index goes by position, so reordering the modules of the "codes" scenario would make
    // this look at a different one.
    EXPECT_EQ(v.modules()[3].codes.size(), 1u) << "a refused clear clears nothing";
}

}  // namespace
}  // namespace morvel::emulator
