// The virtual car's physical state: a repeating two-minute drive (idle, pulling away,
// cruising, slowing down, idle) on top of a cold start whose coolant warms up over minutes.
// A pure function of the time since the car started, so answers are reproducible.
#pragma once

#include <cstdint>

namespace morvel::emulator {

enum class DrivePhase : std::uint8_t { Idle, PullingAway, Cruising, Slowing };

inline constexpr std::uint32_t kDriveCycleMs = 120000;

// SAE J1979 fuel system status bits (PID 0x03).
inline constexpr std::uint8_t kOpenLoopCold = 0x01;
inline constexpr std::uint8_t kClosedLoop = 0x02;
inline constexpr std::uint8_t kOpenLoopDriving = 0x04;

// Commanded secondary air (PID 0x12).
inline constexpr std::uint8_t kAirUpstream = 0x01;
inline constexpr std::uint8_t kAirOff = 0x04;

struct Sample {
    DrivePhase phase = DrivePhase::Idle;
    double rpm = 0;
    double speedKmh = 0;
    double coolantC = 0;
    double intakeC = 0;
    double throttlePct = 0;
    double loadPct = 0;
    double mapKpa = 0;
    double mafGps = 0;
    double sparkDeg = 0;              // before top dead centre
    double fuelKpa = 0;               // gauge
    double shortTrimPct[2] = {0, 0};  // bank 1, bank 2
    double longTrimPct[2] = {0, 0};
    double o2Volts[2][2] = {{0, 0}, {0, 0}};  // [bank][sensor]: sensor 0 upstream, 1 downstream
    double distanceKm = 0;                    // driven since the engine started
    std::uint8_t fuelSystem = kOpenLoopCold;
    std::uint8_t secondaryAir = kAirUpstream;
};

Sample DriveCycleAt(std::uint32_t elapsedMs);

// The coolant passes 70 degC (and has risen more than 22 degC): a warm-up cycle, as SAE J1979
// counts them, is complete this long after the cold start.
inline constexpr std::uint32_t kWarmUpMs = 301000;

}  // namespace morvel::emulator
