/*
 * Turns the time since engine start into one set of physical readings. A table of legs gives the
 * phase, speed, throttle and manifold pressure; engine speed follows from road speed through a
 * choice of gear, and load, air flow and spark from those. Later steps read fields filled earlier,
 * so their order matters: coolant before idle speed, engine speed before fuel cut, fuel system
 * before trims and oxygen sensors.
 */
#include "drive_cycle.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace morvel::emulator {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// clang-format off
struct Leg { double endS; DrivePhase phase; double fromKmh; double toKmh; double throttlePct; double mapKpa; };
// A leg starts where the row above ends, so rows must stay in ascending time. Speed is
// interpolated along a leg, while throttle and manifold pressure hold one base value.
constexpr Leg kLegs[] = {
  // ends at  phase                   from  to   throttle  manifold
  {  20.0,    DrivePhase::Idle,         0,   0,   14,       32 },
  {  40.0,    DrivePhase::PullingAway,  0,  70,   45,       78 },
  {  50.0,    DrivePhase::PullingAway, 70,  90,   30,       60 },
  {  85.0,    DrivePhase::Cruising,    90,  90,   20,       45 },
  { 105.0,    DrivePhase::Slowing,     90,   0,   12,       24 },
  { 120.0,    DrivePhase::Idle,         0,   0,   14,       32 },
};

// Engine revolutions per minute for each km/h, first gear to overdrive.
constexpr double kRpmPerKmh[] = { 111, 62, 41, 30, 23 };
// clang-format on
static_assert(kLegs[std::size(kLegs) - 1].endS * 1000 == kDriveCycleMs);

constexpr double kDisplacementL = 3.8;
constexpr double kAirDensityGpl = 1.184;
constexpr double kVolumetricEfficiency = 0.85;
constexpr double kBaroKpa = 101.3;

double Wave(double seconds, double period, double phase = 0) { return std::sin(kTwoPi * seconds / period + phase); }

double EngineSpeed(double speedKmh, double idleRpm, DrivePhase phase) {
    if (speedKmh < 0.5) { return idleRpm; }
    // Upshift late while pulling away, early when cruising or coasting.
    const double lowest = phase == DrivePhase::PullingAway ? 2000 : 1300;
    double rpm = speedKmh * kRpmPerKmh[0];
    // Ratios fall from gear to gear, so the last one that still reaches `lowest` wins. Pulling
    // away at 50 km/h gives 5550, 3100, 2050, 1500 and 1150, so 2050 is kept. If no gear reaches
    // it, first gear's value stands.
    for (const double ratio : kRpmPerKmh) {
        if (speedKmh * ratio >= lowest) { rpm = speedKmh * ratio; }
    }
    return std::max(rpm, idleRpm);
}

// The distance of one drive, leg by leg at the mean of its speeds (the cruising wave adds
// nothing over its period).
double KmUntil(double withinS) {
    double km = 0;
    double legStart = 0;
    for (const Leg& l : kLegs) {
        const double end = std::min(withinS, l.endS);
        if (end <= legStart) { break; }
        const double along = (end - legStart) / (l.endS - legStart);
        // For a leg cut short by `withinS`, this is the speed at the cut, not at the leg's end, so
        // the mean below fits the part driven.
        const double speedAtEnd = l.fromKmh + (l.toKmh - l.fromKmh) * along;
        km += (l.fromKmh + speedAtEnd) / 2 * (end - legStart) / 3600.0;
        legStart = l.endS;
    }
    return km;
}

}  // namespace

Sample DriveCycleAt(std::uint32_t elapsedMs) {
    Sample s;
    const double t = elapsedMs / 1000.0;                    // since the engine started
    const double c = (elapsedMs % kDriveCycleMs) / 1000.0;  // within the drive

    const Leg* leg = &kLegs[0];
    double legStart = 0;
    for (const Leg& l : kLegs) {
        leg = &l;
        // `c` stays below the last leg's end because of the modulo, so the loop breaks inside a
        // leg and `legStart` is that leg's own start. A time exactly on a joint belongs to the
        // next leg.
        if (c < l.endS) { break; }
        legStart = l.endS;
    }
    const double along = (c - legStart) / (leg->endS - legStart);
    s.phase = leg->phase;
    s.speedKmh = leg->fromKmh + (leg->toKmh - leg->fromKmh) * along;
    if (s.phase == DrivePhase::Cruising) { s.speedKmh += 1.5 * Wave(c, 11); }
    s.speedKmh = std::max(s.speedKmh, 0.0);
    // The integer division counts whole drives, about 1.54 km each; at 150000 ms that is one drive
    // plus the first 30 s of the next.
    s.distanceKm = (elapsedMs / kDriveCycleMs) * KmUntil(kDriveCycleMs / 1000.0) + KmUntil(c);

    // Cold start at 20 degC; the thermostat holds about 90 once warm.
    const double warm = 1.0 - std::exp(-t / 240.0);
    s.coolantC = 20.0 + 70.0 * warm + 1.5 * warm * warm * Wave(t, 37);
    s.intakeC = 24.0 + 10.0 * warm * std::exp(-s.speedKmh / 25.0);

    // 1 at 20 degC or below, 0 from 60 degC up, so the idle falls from about 1100 to 750 rpm as
    // the engine warms.
    const double cold = std::clamp((60.0 - s.coolantC) / 40.0, 0.0, 1.0);
    const double idleRpm = 750.0 + 350.0 * cold + 12.0 * Wave(c, 0.9);
    s.rpm = EngineSpeed(s.speedKmh, idleRpm, s.phase);

    s.throttlePct = leg->throttlePct + 1.0 * Wave(c, 3.7);
    s.mapKpa = leg->mapKpa + 1.5 * Wave(c, 2.1);
    s.loadPct = std::clamp(s.mapKpa * 0.9, 0.0, 100.0);
    // A four-stroke engine fills its displacement once per two revolutions, hence rpm / 120
    // fillings a second. At 2070 rpm and 45 kPa this gives about 29 g/s.
    s.mafGps = kDisplacementL * s.rpm / 120.0 * kAirDensityGpl * (s.mapKpa / kBaroKpa) * kVolumetricEfficiency;
    s.sparkDeg = std::clamp(8.0 + s.rpm * 0.008 - (s.mapKpa - 30.0) * 0.15, -5.0, 42.0);
    s.fuelKpa = 380.0 + 6.0 * Wave(c, 5);

    // Idle speed stays below 1200, so fuel returns once first gear falls to that speed, at about
    // 10.8 km/h.
    const bool fuelCut = s.phase == DrivePhase::Slowing && s.rpm > 1200;
    if (t < 40.0) {
        s.fuelSystem = kOpenLoopCold;
    } else if (fuelCut) {
        s.fuelSystem = kOpenLoopDriving;
    } else {
        s.fuelSystem = kClosedLoop;
    }
    s.secondaryAir = t < 60.0 ? kAirUpstream : kAirOff;

    const bool closedLoop = s.fuelSystem == kClosedLoop;
    s.shortTrimPct[0] = closedLoop ? 3.0 * Wave(c, 2.3) : 0.0;
    s.shortTrimPct[1] = closedLoop ? 2.5 * Wave(c, 2.9, 1.0) : 0.0;
    s.longTrimPct[0] = 2.3;
    s.longTrimPct[1] = -1.6;
    for (int bank = 0; bank < 2; ++bank) {
        double upstream = 0.45;  // a cold sensor idles mid-scale
        if (closedLoop) {
            upstream = 0.45 + 0.38 * Wave(c, 1.1, bank * 1.7);  // rich-lean switching
        }
        if (fuelCut) {
            upstream = 0.06;  // no fuel: lean
        }
        s.o2Volts[bank][0] = upstream;
        s.o2Volts[bank][1] = fuelCut ? 0.2 : 0.68 + 0.04 * Wave(c, 9, bank);
    }
    return s;
}

}  // namespace morvel::emulator
