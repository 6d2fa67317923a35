#include "live/parameter_catalogue.h"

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

constexpr bool KeysFit() {
    for (const CatalogueEntry& entry : kCatalogue) {
        int n = 0;
        while (entry.key[n] != '\0') ++n;
        if (n == 0 || n > kLongestKey) return false;
    }
    return true;
}
static_assert(KeysFit(), "every reply key has 1 to 13 characters");

}  // namespace

const char* ReplyKey(int index) {
    if (index < 0 || index >= kParameterCount) return "";
    return kCatalogue[index].key;
}

DecodeRule RuleForPid(std::uint8_t pid) {
    if (pid >= kParameterCount) return DecodeRule::NotDecoded;
    return kCatalogue[pid].rule;
}

}  // namespace morvel::live
