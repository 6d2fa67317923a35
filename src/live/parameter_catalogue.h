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
};

// The reply key of index 0 to 32; an empty text for any other index.
const char* ReplyKey(int index);
// The rule of a response's PID byte; every PID from 0x1F up is NotDecoded.
DecodeRule RuleForPid(std::uint8_t pid);

}  // namespace morvel::live
