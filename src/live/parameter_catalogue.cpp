#include "live/parameter_catalogue.h"

#include <cstddef>

namespace morvel::live {
namespace {

struct CatalogueEntry {
    const char* key;
    DecodeRule rule;
};

// One row per mode 01 PID, in PID order. The keys are what the host shows and
// what the PID 0x00 listing names, written exactly: 0x13 "O2LOC" begins with
// the letter O, 0x1D "02LOC" with the digit zero.
// clang-format off
constexpr CatalogueEntry kCatalogue[kParameterCount] = {
//   reply key          rule                              PID
    {"SUP-0101-0120",   DecodeRule::SupportedList},    // 0x00
    {"STAT",            DecodeRule::MonitorStatus},    // 0x01
    {"DTC",             DecodeRule::FreezeFrameCode},  // 0x02
    {"STAT12",          DecodeRule::FuelSystemStatus}, // 0x03
    {"LOAD",            DecodeRule::Percent},          // 0x04
    {"ECT",             DecodeRule::Temperature},      // 0x05
    {"SFT1",            DecodeRule::FuelTrim},         // 0x06
    {"LFT1",            DecodeRule::FuelTrim},         // 0x07
    {"SFT2",            DecodeRule::FuelTrim},         // 0x08
    {"LFT2",            DecodeRule::FuelTrim},         // 0x09
    {"FUELP",           DecodeRule::FuelPressure},     // 0x0A
    {"MAP",             DecodeRule::ManifoldPressure}, // 0x0B
    {"RPM",             DecodeRule::EngineSpeed},      // 0x0C
    {"VS",              DecodeRule::VehicleSpeed},     // 0x0D
    {"SPK",             DecodeRule::SparkAdvance},     // 0x0E
    {"IAT",             DecodeRule::Temperature},      // 0x0F
    {"MAF",             DecodeRule::AirFlow},          // 0x10
    {"TPS",             DecodeRule::Percent},          // 0x11
    {"AIR",             DecodeRule::SecondaryAir},     // 0x12
    {"O2LOC",           DecodeRule::NotDecoded},       // 0x13
    {"O2S11-SFT11",     DecodeRule::OxygenSensor},     // 0x14
    {"O2S12-SFT12",     DecodeRule::OxygenSensor},     // 0x15
    {"O2S13-SFT13",     DecodeRule::OxygenSensor},     // 0x16
    {"O2S14-SFT14",     DecodeRule::OxygenSensor},     // 0x17
    {"O2S21-SFT21",     DecodeRule::OxygenSensor},     // 0x18
    {"O2S22-SFT22",     DecodeRule::OxygenSensor},     // 0x19
    {"O2S23-SFT23",     DecodeRule::OxygenSensor},     // 0x1A
    {"O2S24-SFT24",     DecodeRule::OxygenSensor},     // 0x1B
    {"OBD",             DecodeRule::ObdRequirement},   // 0x1C
    {"02LOC",           DecodeRule::NotDecoded},       // 0x1D
    {"AUXIN",           DecodeRule::AuxInput},         // 0x1E
    {"Unused",          DecodeRule::NotDecoded},       // 0x1F
    {"SUP-0121-0140",   DecodeRule::NotDecoded},       // 0x20
};
// clang-format on

// PIDs 0x21 to 0x60 in PID order, keyed by the scan-tool acronyms of SAE
// J1979 where it has them. PIDs 0x4F and later came with the CAN vehicles and
// are mostly listed only; the few a pre-CAN vehicle may have are decoded.
// Wide-range oxygen sensors are numbered as PID 0x13 lays them out (bank,
// sensor), as the sensors of PIDs 0x14 to 0x1B are.
// clang-format off
constexpr CatalogueEntry kLaterCatalogue[kLastPid - kFirstLaterPid] = {
//   reply key          rule                                 PID   quantity
    {"MIL_DIST",        DecodeRule::Distance},            // 0x21  distance with the warning lamp on
    {"FRP",             DecodeRule::RailPressureVacuum},  // 0x22  fuel rail pressure, against manifold vacuum
    {"FRP_D",           DecodeRule::RailPressureGauge},   // 0x23  fuel rail pressure, direct injection (gauge)
    {"O2S11-WRV",       DecodeRule::WideRangeVoltage},    // 0x24  wide-range sensors: equivalence ratio, volts
    {"O2S12-WRV",       DecodeRule::WideRangeVoltage},    // 0x25
    {"O2S13-WRV",       DecodeRule::WideRangeVoltage},    // 0x26
    {"O2S14-WRV",       DecodeRule::WideRangeVoltage},    // 0x27
    {"O2S21-WRV",       DecodeRule::WideRangeVoltage},    // 0x28
    {"O2S22-WRV",       DecodeRule::WideRangeVoltage},    // 0x29
    {"O2S23-WRV",       DecodeRule::WideRangeVoltage},    // 0x2A
    {"O2S24-WRV",       DecodeRule::WideRangeVoltage},    // 0x2B
    {"EGR_PCT",         DecodeRule::Percent},             // 0x2C  commanded EGR
    {"EGR_ERR",         DecodeRule::FuelTrim},            // 0x2D  EGR error: the fuel trims' scaling
    {"EVAP_PCT",        DecodeRule::Percent},             // 0x2E  commanded evaporative purge
    {"FLI",             DecodeRule::Percent},             // 0x2F  fuel level input
    {"WARM_UPS",        DecodeRule::Count},               // 0x30  warm-ups since codes were cleared
    {"CLR_DIST",        DecodeRule::Distance},            // 0x31  distance since codes were cleared
    {"EVAP_VP",         DecodeRule::VaporPressure},       // 0x32  evaporative system vapour pressure
    {"BARO",            DecodeRule::ManifoldPressure},    // 0x33  barometric pressure: the MAP's scaling
    {"O2S11-WRI",       DecodeRule::WideRangeCurrent},    // 0x34  wide-range sensors: equivalence ratio, mA
    {"O2S12-WRI",       DecodeRule::WideRangeCurrent},    // 0x35
    {"O2S13-WRI",       DecodeRule::WideRangeCurrent},    // 0x36
    {"O2S14-WRI",       DecodeRule::WideRangeCurrent},    // 0x37
    {"O2S21-WRI",       DecodeRule::WideRangeCurrent},    // 0x38
    {"O2S22-WRI",       DecodeRule::WideRangeCurrent},    // 0x39
    {"O2S23-WRI",       DecodeRule::WideRangeCurrent},    // 0x3A
    {"O2S24-WRI",       DecodeRule::WideRangeCurrent},    // 0x3B
    {"CATEMP11",        DecodeRule::CatalystTemperature}, // 0x3C  catalyst temperature, bank 1 sensor 1
    {"CATEMP21",        DecodeRule::CatalystTemperature}, // 0x3D  bank 2 sensor 1
    {"CATEMP12",        DecodeRule::CatalystTemperature}, // 0x3E  bank 1 sensor 2
    {"CATEMP22",        DecodeRule::CatalystTemperature}, // 0x3F  bank 2 sensor 2
    {"SUP-0141-0160",   DecodeRule::SupportedList},       // 0x40  PIDs 0x41 to 0x60 supported
    {"STAT_DC",         DecodeRule::MonitorsThisCycle},   // 0x41  monitor status this driving cycle
    {"VPWR",            DecodeRule::ModuleVoltage},       // 0x42  control module voltage
    {"LOAD_ABS",        DecodeRule::AbsoluteLoad},        // 0x43  absolute load value
    {"EQ_RAT",          DecodeRule::EquivalenceRatio},    // 0x44  commanded equivalence ratio
    {"TP_R",            DecodeRule::Percent},             // 0x45  relative throttle position
    {"AAT",             DecodeRule::Temperature},         // 0x46  ambient air temperature
    {"TP_B",            DecodeRule::Percent},             // 0x47  absolute throttle position B
    {"TP_C",            DecodeRule::Percent},             // 0x48  absolute throttle position C
    {"APP_D",           DecodeRule::Percent},             // 0x49  accelerator pedal position D
    {"APP_E",           DecodeRule::Percent},             // 0x4A  accelerator pedal position E
    {"APP_F",           DecodeRule::Percent},             // 0x4B  accelerator pedal position F
    {"TAC_PCT",         DecodeRule::Percent},             // 0x4C  commanded throttle actuator
    {"MIL_TIME",        DecodeRule::Minutes},             // 0x4D  engine run time with the warning lamp on
    {"CLR_TIME",        DecodeRule::Minutes},             // 0x4E  time since codes were cleared
    {"MAX_VALUES",      DecodeRule::NotDecoded},          // 0x4F  maxima of equivalence ratio, O2 sensor, MAP
    {"MAX_MAF",         DecodeRule::NotDecoded},          // 0x50  maximum air flow rate
    {"FUEL_TYP",        DecodeRule::NotDecoded},          // 0x51  type of fuel
    {"ALCH_PCT",        DecodeRule::Percent},             // 0x52  ethanol fuel
    {"EVAP_VPA",        DecodeRule::NotDecoded},          // 0x53  absolute evaporative system vapour pressure
    {"EVAP_VP2",        DecodeRule::NotDecoded},          // 0x54  evaporative system vapour pressure, wide range
    {"STSO2FT13",       DecodeRule::NotDecoded},          // 0x55  short-term secondary O2 trim, banks 1 and 3
    {"LGSO2FT13",       DecodeRule::NotDecoded},          // 0x56  long-term secondary O2 trim, banks 1 and 3
    {"STSO2FT24",       DecodeRule::NotDecoded},          // 0x57  short-term secondary O2 trim, banks 2 and 4
    {"LGSO2FT24",       DecodeRule::NotDecoded},          // 0x58  long-term secondary O2 trim, banks 2 and 4
    {"FRP_A",           DecodeRule::RailPressureGauge},   // 0x59  fuel rail pressure, absolute
    {"APP_R",           DecodeRule::Percent},             // 0x5A  relative accelerator pedal position
    {"BAT_PWR",         DecodeRule::Percent},             // 0x5B  hybrid battery pack remaining life
    {"EOT",             DecodeRule::Temperature},         // 0x5C  engine oil temperature
    {"FUEL_TIMING",     DecodeRule::NotDecoded},          // 0x5D  fuel injection timing
    {"FUEL_RATE",       DecodeRule::NotDecoded},          // 0x5E  engine fuel rate
    {"EMIS_REQ",        DecodeRule::NotDecoded},          // 0x5F  emission requirements of the vehicle's design
    {"SUP-0161-0180",   DecodeRule::NotDecoded},          // 0x60  PIDs 0x61 to 0x80, beyond what is read
};
// clang-format on

template <std::size_t N>
constexpr bool KeysFit(const CatalogueEntry (&entries)[N]) {
    for (const CatalogueEntry& entry : entries) {
        int n = 0;
        while (entry.key[n] != '\0') ++n;
        if (n == 0 || n > kLongestKey) return false;
    }
    return true;
}
static_assert(KeysFit(kCatalogue) && KeysFit(kLaterCatalogue), "every reply key has 1 to 13 characters");

}  // namespace

const char* ReplyKey(int index) {
    if (index < 0 || index >= kParameterCount) return "";
    return kCatalogue[index].key;
}

DecodeRule RuleForPid(std::uint8_t pid) {
    if (pid >= kParameterCount) return DecodeRule::NotDecoded;
    return kCatalogue[pid].rule;
}

const char* PidKey(std::uint8_t pid) {
    if (pid <= kFirstLaterPid) return kCatalogue[pid].key;
    if (pid <= kLastPid) return kLaterCatalogue[pid - kFirstLaterPid - 1].key;
    return "";
}

DecodeRule PidRule(std::uint8_t pid) {
    if (pid < kFirstLaterPid) return kCatalogue[pid].rule;
    if (pid == kFirstLaterPid) return DecodeRule::SupportedList;  // PIDs 0x21 to 0x40 supported
    if (pid <= kLastPid) return kLaterCatalogue[pid - kFirstLaterPid - 1].rule;
    return DecodeRule::NotDecoded;
}

}  // namespace morvel::live
