// The mode 01 parameters: for each ParameterIndex (which is also the PID and
// the PollTable slot) its reply key and the rule that decodes its answer.
#pragma once

#include <cstdint>

namespace morvel::live {

inline constexpr int kParameterCount = 33;
// The longest reply key ("SUP-0101-0120").
inline constexpr int kLongestKey = 13;

enum class DecodeRule : std::uint8_t {
    SupportedList,
    MonitorStatus,
    FreezeFrameCode,
    FuelSystemStatus,
    Percent,
    Temperature,
    FuelTrim,
    FuelPressure,
    ManifoldPressure,
    EngineSpeed,
    VehicleSpeed,
    SparkAdvance,
    AirFlow,
    SecondaryAir,
    OxygenSensor,
    ObdRequirement,
    AuxInput,
    NotDecoded,
    // The rules of the later PIDs (below).
    Distance,
    RailPressureVacuum,
    RailPressureGauge,
    WideRangeVoltage,
    WideRangeCurrent,
    Count,
    VaporPressure,
    CatalystTemperature,
    MonitorsThisCycle,
    ModuleVoltage,
    AbsoluteLoad,
    EquivalenceRatio,
    Minutes,
};

// The reply key of index 0 to 32; an empty text for any other index.
const char* ReplyKey(int index);
// The rule of a response's PID byte; every PID from 0x1F up is NotDecoded.
DecodeRule RuleForPid(std::uint8_t pid);

// The later PIDs, 0x21 to 0x60, that vehicles report beyond the first 32,
// and PID 0x20, which lists those of them a vehicle supports. The two
// functions below see every PID from 0x00 to 0x60 as one catalogue: the keys
// of 0x00 to 0x20 are those above, and so are the rules of 0x00 to 0x1F; the
// difference from RuleForPid is that PID 0x20 lists its PIDs and the later
// PIDs are decoded. PIDs beyond 0x60 have no key and are NotDecoded.
inline constexpr std::uint8_t kFirstLaterPid = 0x20;
inline constexpr std::uint8_t kLastPid = 0x60;
const char* PidKey(std::uint8_t pid);
DecodeRule PidRule(std::uint8_t pid);

}  // namespace morvel::live
