// The virtual vehicle: its drive cycle, what its ECUs claim to support, and its codes.

#include "vehicle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "drive_cycle.h"

namespace morvel::emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<BusMessage> Ask(Vehicle& v, const Bytes& message, std::uint32_t nowMs = 5000) {
    return v.Answer(message.data(), message.size(), nowMs, false);
}

TEST(DriveCycle, StaysInPlausibleRanges) {
    std::set<DrivePhase> phases;
    double topSpeed = 0;
    for (std::uint32_t ms = 0; ms <= 3 * kDriveCycleMs + 60000; ms += 100) {
        SCOPED_TRACE(ms);
        const Sample s = DriveCycleAt(ms);
        phases.insert(s.phase);
        topSpeed = std::max(topSpeed, s.speedKmh);
        EXPECT_GE(s.rpm, 600);
        EXPECT_LE(s.rpm, 4200);
        EXPECT_GE(s.speedKmh, 0);
        EXPECT_LE(s.speedKmh, 95);
        if (s.speedKmh < 0.5) {
            EXPECT_LE(s.rpm, 1150) << "idling";
        }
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

TEST(Vehicle, SupportedPidBitmapMatchesWhatEachEcuAnswers) {
    for (const char* name : {"pwm", "vpw", "iso", "codes", "multi"}) {
        Vehicle v(ScenarioByName(name, nullptr));
        for (const Ecu& ecu : v.ecus()) {
            SCOPED_TRACE(std::string(name) + " ECU " + std::to_string(ecu.address));
            std::uint32_t reported = 0;
            for (const BusMessage& m : Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x00})) {
                if (m[2] == ecu.address) reported = std::uint32_t{m[5]} << 24 | m[6] << 16 | m[7] << 8 | m[8];
            }
            EXPECT_EQ(reported, ecu.supported);
            for (std::uint8_t pid = 0x01; pid <= 0x20; ++pid) {
                const bool claimed = (reported & PidBit(pid)) != 0;
                std::size_t answers = 0;
                for (const BusMessage& m : Ask(v, {0x68, 0x6A, 0xF1, 0x01, pid})) {
                    if (m[2] != ecu.address) continue;
                    ++answers;
                    EXPECT_EQ(m[3], 0x41);
                    EXPECT_EQ(m[4], pid);
                    EXPECT_EQ(m.size(), 5 + PidDataLength(pid)) << "PID " << int{pid};
                }
                EXPECT_EQ(answers, claimed ? 1u : 0u) << "PID " << int{pid};
            }
        }
    }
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
    EXPECT_NEAR((rpm[5] * 256 + rpm[6]) / 4.0, s.rpm, 0.25);
    const BusMessage speed = Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x0D}, cruising).at(0);
    EXPECT_NEAR(speed[5], s.speedKmh, 0.5);
    const BusMessage coolant = Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x05}, cruising).at(0);
    EXPECT_NEAR(coolant[5] - 40, s.coolantC, 0.5);
    const BusMessage o2 = Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x15}, cruising).at(0);
    EXPECT_EQ(o2[6], 0xFF) << "a downstream sensor is not used for trim";
}

TEST(Vehicle, StoredCodesShowInMonitorStatusUntilCleared) {
    Vehicle v(ScenarioByName("multi", nullptr));
    const auto status = [&v](std::uint32_t now) {
        std::vector<Bytes> out;
        for (const BusMessage& m : Ask(v, {0x68, 0x6A, 0xF1, 0x01, 0x01}, now))
            out.push_back(Bytes(m.begin() + 5, m.end()));
        return out;
    };
    std::vector<Bytes> before = status(1000);
    ASSERT_EQ(before.size(), 3u);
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
    EXPECT_EQ(trans[0], (BusMessage{0x6C, 0xF1, 0x18, 0x59, 0x07, 0x41, 0x90}));
    EXPECT_EQ(trans[1], (BusMessage{0x6C, 0xF1, 0x18, 0x59, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Ask(v, {0x6C, 0x10, 0xF1, 0x01, 0x0D}).size(), 1u) << "an OBD request to the engine alone";
    EXPECT_TRUE(Ask(v, {0x6C, 0x18, 0xF1, 0x01, 0x0D}).empty()) << "module 0x18 is not an OBD ECU here";
    const auto negative = v.Answer(std::vector<std::uint8_t>{0x6C, 0x40, 0xF1, 0x14}.data(), 4, 0, true);
    ASSERT_EQ(negative.size(), 1u);
    EXPECT_EQ(negative[0], (BusMessage{0x6C, 0xF1, 0x40, 0x7F, 0x14, 0x12}));
    EXPECT_EQ(v.modules()[3].codes.size(), 1u) << "a refused clear clears nothing";
}

}  // namespace
}  // namespace morvel::emulator
