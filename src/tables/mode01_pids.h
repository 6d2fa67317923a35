// The mode 01 PIDs from 0x00 on, one row each, and the rules that turn their
// data bytes into what the host shows. Three programs read these rows: the
// plug-in (the reply key, how an answer decodes and how many data bytes it
// must have), the command-line host (the words a person types, the fields of
// a reading, their units) and the emulator (how many data bytes a vehicle
// answers). Pure data and constexpr helpers: nothing here depends on the
// plug-in's code, so the tools may include it.
//
// Adding a PID is one row in kPids (and, for the emulator to answer it, its
// value there); a new way of decoding is one row in kRules. The last PID, the
// listings and their count follow from the rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvel::tables {

// How an answer's data bytes are read.
enum class Rule : std::uint8_t {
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
    // The rules of the later PIDs.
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
    SecondaryOxygenTrim,
};

// How one vehicle module's value is laid out in a reply.
enum class Layout : std::uint8_t {
    One,                // a single number or text
    List,               // a list of any length (the supported parameters)
    OxygenSensor,       // volts, then the sensor's fuel trim
    MonitorStatus,      // warning light, stored codes, twelve readiness monitors
    MonitorsThisCycle,  // the twelve monitors alone, for this driving cycle
    WideRange,          // wide-range oxygen sensor: equivalence ratio, then volts or mA
    BankPair,           // one value for each of two banks
};

// SAE J1979 scales the values in metric units; these constants convert them to
// what the host shows. AirFlow's constant is one step above the double nearest
// to 0.00132275 and is kept so, because the readings the host has always seen
// were computed with it.
inline constexpr double kPercentPerCount = 0.39215686274509803;  // 100/255
inline constexpr double kPsiPerKpa = 0.14504;
inline constexpr double kInHgPerKpa = 0.29613;
inline constexpr double kMilesPerKm = 0.6214;
inline constexpr double kInH2OPerPa = 0.0040146;       // inches of water, as evaporative system pressures are shown
inline constexpr double kRatioPerCount = 1.0 / 32768;  // equivalence ratio (lambda), 0 to just under 2
inline constexpr double kLbPerMinPerCount = 0.0013227500000000001;  // air flow, 0.01 g/s a count
inline constexpr double kTrimPercentPerCount = 0.78125;             // fuel trims: 100/128, 0x80 is 0 %

// Data bytes A to D of an answer.
struct DataBytes {
    int a, b, c, d;
};
constexpr int Word(int high, int low) { return 256 * high + low; }
constexpr int SignedWord(int high, int low) {
    const int word = Word(high, low);
    return word >= 0x8000 ? word - 0x10000 : word;
}

using Formula = double (*)(DataBytes x);

// A rule: the data bytes it reads, how its value is laid out, and, for a
// number, its formula and decimals. A value of two fields has a second
// formula; the plug-in writes it ",first,second,". A rule without a formula
// is a text or a list, made by the plug-in's own code.
struct RuleRow {
    Rule rule;
    std::uint8_t dataBytes;
    Layout layout;
    const char* unit;  // of a One or BankPair value (or a WideRange's second field); the others' are their own
    std::uint8_t decimals;
    Formula value;
    std::uint8_t secondDecimals;
    Formula second;
};

// Temperatures are degrees Celsius from -40 (catalysts in tenths), speeds
// km/h, distances km, pressures kPa (evaporative systems Pa, signed), air
// flow g/s, all turned into US units here.
// clang-format off
inline constexpr RuleRow kRules[] = {
//   rule                              data  layout                        unit      decimals, value from the data bytes                           second field
    {Rule::SupportedList,               4, Layout::List,              "",       0, nullptr,                                                            0, nullptr},
    {Rule::MonitorStatus,               4, Layout::MonitorStatus,     "",       0, nullptr,                                                            0, nullptr},
    {Rule::FreezeFrameCode,             2, Layout::One,               "",       0, nullptr,                                                            0, nullptr},
    {Rule::FuelSystemStatus,            1, Layout::One,               "",       0, nullptr,                                                            0, nullptr},
    {Rule::Percent,                     1, Layout::One,               "%",      1, [](DataBytes x) { return x.a * kPercentPerCount; },                 0, nullptr},
    {Rule::Temperature,                 1, Layout::One,               "°F",     0, [](DataBytes x) { return (x.a - 40) * 1.8 + 32.0; },                0, nullptr},
    {Rule::FuelTrim,                    1, Layout::One,               "%",      2, [](DataBytes x) { return x.a * kTrimPercentPerCount - 100.0; },     0, nullptr},
    {Rule::FuelPressure,                1, Layout::One,               "psi",    1, [](DataBytes x) { return (3 * x.a) * kPsiPerKpa; },                 0, nullptr},
    {Rule::ManifoldPressure,            1, Layout::One,               "inHg",   1, [](DataBytes x) { return x.a * kInHgPerKpa; },                      0, nullptr},
    {Rule::EngineSpeed,                 2, Layout::One,               "rpm",    1, [](DataBytes x) { return Word(x.a, x.b) * 0.25; },                  0, nullptr},
    {Rule::VehicleSpeed,                1, Layout::One,               "mph",    0, [](DataBytes x) { return x.a * kMilesPerKm; },                      0, nullptr},
    {Rule::SparkAdvance,                1, Layout::One,               "°",      1, [](DataBytes x) { return (x.a - 128) * 0.5; },                      0, nullptr},
    {Rule::AirFlow,                     2, Layout::One,               "lb/min", 1, [](DataBytes x) { return Word(x.a, x.b) * kLbPerMinPerCount; },     0, nullptr},
    {Rule::SecondaryAir,                1, Layout::One,               "",       0, nullptr,                                                            0, nullptr},
    // Volts from A, then the fuel trim the sensor reports from B.
    {Rule::OxygenSensor,                2, Layout::OxygenSensor,      "",       3, [](DataBytes x) { return x.a * 0.005; },
                                                                                   2, [](DataBytes x) { return x.b * kTrimPercentPerCount - 100.0; }},
    {Rule::ObdRequirement,              1, Layout::One,               "",       0, nullptr,                                                            0, nullptr},
    {Rule::AuxInput,                    1, Layout::One,               "",       0, nullptr,                                                            0, nullptr},
    {Rule::NotDecoded,                  0, Layout::One,               "",       0, nullptr,                                                            0, nullptr},
    {Rule::Distance,                    2, Layout::One,               "mi",     0, [](DataBytes x) { return Word(x.a, x.b) * kMilesPerKm; },           0, nullptr},
    {Rule::RailPressureVacuum,          2, Layout::One,               "psi",    1, [](DataBytes x) { return Word(x.a, x.b) * 0.079 * kPsiPerKpa; },    0, nullptr},
    {Rule::RailPressureGauge,           2, Layout::One,               "psi",    0, [](DataBytes x) { return (10 * Word(x.a, x.b)) * kPsiPerKpa; },     0, nullptr},
    // The equivalence ratio from A and B, then the sensor's volts or milliamperes from C and D.
    {Rule::WideRangeVoltage,            4, Layout::WideRange,         "V",      3, [](DataBytes x) { return Word(x.a, x.b) * kRatioPerCount; },
                                                                                   3, [](DataBytes x) { return Word(x.c, x.d) / 8192.0; }},
    {Rule::WideRangeCurrent,            4, Layout::WideRange,         "mA",     3, [](DataBytes x) { return Word(x.a, x.b) * kRatioPerCount; },
                                                                                   2, [](DataBytes x) { return Word(x.c, x.d) / 256.0 - 128.0; }},
    {Rule::Count,                       1, Layout::One,               "",       0, [](DataBytes x) { return static_cast<double>(x.a); },               0, nullptr},
    {Rule::VaporPressure,               2, Layout::One,               "inH2O",  2, [](DataBytes x) { return SignedWord(x.a, x.b) * 0.25 * kInH2OPerPa; }, 0, nullptr},
    {Rule::CatalystTemperature,         2, Layout::One,               "°F",     0, [](DataBytes x) { return (Word(x.a, x.b) - 400) * 0.18 + 32.0; },   0, nullptr},
    {Rule::MonitorsThisCycle,           4, Layout::MonitorsThisCycle, "",       0, nullptr,                                                            0, nullptr},
    {Rule::ModuleVoltage,               2, Layout::One,               "V",      3, [](DataBytes x) { return Word(x.a, x.b) * 0.001; },                 0, nullptr},
    {Rule::AbsoluteLoad,                2, Layout::One,               "%",      1, [](DataBytes x) { return Word(x.a, x.b) * kPercentPerCount; },      0, nullptr},
    {Rule::EquivalenceRatio,            2, Layout::One,               "",       3, [](DataBytes x) { return Word(x.a, x.b) * kRatioPerCount; },        0, nullptr},
    {Rule::Minutes,                     2, Layout::One,               "min",    0, [](DataBytes x) { return static_cast<double>(Word(x.a, x.b)); },    0, nullptr},
    // Two banks' trims, A and B, each scaled as the fuel trims are.
    {Rule::SecondaryOxygenTrim,         2, Layout::BankPair,          "%",      2, [](DataBytes x) { return x.a * kTrimPercentPerCount - 100.0; },
                                                                                   2, [](DataBytes x) { return x.b * kTrimPercentPerCount - 100.0; }},
};
// clang-format on

// The row of a rule: kRules holds one per rule, in the order of the enumeration.
constexpr const RuleRow& RuleOf(Rule rule) { return kRules[static_cast<std::size_t>(rule)]; }

// A PID. The key is what the vehicle's readings carry and what the listings
// of PIDs 0x00, 0x20 and 0x40 name, written exactly: 0x13 "O2LOC" begins with
// the letter O, 0x1D "02LOC" with the digit zero. answerBytes is what a
// vehicle sends after the PID (SAE J1979), at least what the rule reads.
//
// The first 32 PIDs have the keywords of the original request language, the
// host's own words: spelled here in full, a null keyword meaning that form does
// not exist ("STAT" has no stream; the fuel system status, key "STAT12", is
// streamed with "STAT=set"; the vehicle speed, key "VS", is asked for as
// "MPH"). PID 0x20 and the later PIDs are asked for by their keys,
// "<key>=get" and "<key>=stream", when their rule decodes them; they leave
// word and keywords null.
struct PidRow {
    std::uint8_t pid;
    const char* key;
    Rule rule;
    std::uint8_t answerBytes;
    const char* word;  // the host's name for it ("MPH"), or null
    const char* once;
    const char* repeated;
    const char* quantity;  // what the host calls it
};

inline constexpr std::uint8_t kFirstLaterPid = 0x20;

// One row per PID from 0x00 to 0x60, in PID order. The later PIDs are keyed
// by the scan-tool acronyms of SAE J1979 where it has them; PIDs 0x4F and later
// came with the CAN vehicles and are mostly listed only; the few a pre-CAN
// vehicle may have are decoded. Wide-range oxygen sensors are numbered as PID
// 0x13 lays them out (bank, sensor), as the sensors of PIDs 0x14 to 0x1B are.
// clang-format off
inline constexpr PidRow kPids[] = {
//   PID   reply key        rule                        data  word            once keyword         repeated keyword        quantity
    {0x00, "SUP-0101-0120", Rule::SupportedList,        4, "SUP-0101-0120", "SUP-0101-0120=get", "SUP-0101-0120=stream", "parameters the vehicle supports"},
    {0x01, "STAT",          Rule::MonitorStatus,        4, "STAT",          "STAT=get",          nullptr,                "monitor status since the codes were cleared"},
    {0x02, "DTC",           Rule::FreezeFrameCode,      2, nullptr,         nullptr,             nullptr,                "code that stored the freeze frame"},
    {0x03, "STAT12",        Rule::FuelSystemStatus,     2, "STAT12",        nullptr,             "STAT=set",             "fuel system status"},
    {0x04, "LOAD",          Rule::Percent,              1, "LOAD",          "LOAD=get",          "LOAD=stream",          "calculated load"},
    {0x05, "ECT",           Rule::Temperature,          1, "ECT",           "ECT=get",           "ECT=stream",           "coolant temperature"},
    {0x06, "SFT1",          Rule::FuelTrim,             1, "SFT1",          "SFT1=get",          "SFT1=stream",          "short-term fuel trim, bank 1"},
    {0x07, "LFT1",          Rule::FuelTrim,             1, "LFT1",          "LFT1=get",          "LFT1=stream",          "long-term fuel trim, bank 1"},
    {0x08, "SFT2",          Rule::FuelTrim,             1, "SFT2",          "SFT2=get",          "SFT2=stream",          "short-term fuel trim, bank 2"},
    {0x09, "LFT2",          Rule::FuelTrim,             1, "LFT2",          "LFT2=get",          "LFT2=stream",          "long-term fuel trim, bank 2"},
    {0x0A, "FUELP",         Rule::FuelPressure,         1, "FUELP",         "FUELP=get",         "FUELP=stream",         "fuel pressure"},
    {0x0B, "MAP",           Rule::ManifoldPressure,     1, "MAP",           "MAP=get",           "MAP=stream",           "manifold pressure"},
    {0x0C, "RPM",           Rule::EngineSpeed,          2, "RPM",           "RPM=get",           "RPM=stream",           "engine speed"},
    {0x0D, "VS",            Rule::VehicleSpeed,         1, "MPH",           "MPH=get",           "MPH=stream",           "vehicle speed"},
    {0x0E, "SPK",           Rule::SparkAdvance,         1, "SPK",           "SPK=get",           "SPK=stream",           "spark advance"},
    {0x0F, "IAT",           Rule::Temperature,          1, "IAT",           "IAT=get",           "IAT=stream",           "intake air temperature"},
    {0x10, "MAF",           Rule::AirFlow,              2, "MAF",           "MAF=get",           "MAF=stream",           "air flow"},
    {0x11, "TPS",           Rule::Percent,              1, "TPS",           "TPS=get",           "TPS=stream",           "throttle position"},
    {0x12, "AIR",           Rule::SecondaryAir,         1, "AIR",           "AIR=get",           "AIR=stream",           "secondary air"},
    {0x13, "O2LOC",         Rule::NotDecoded,           1, nullptr,         nullptr,             nullptr,                "oxygen sensor locations"},
    {0x14, "O2S11-SFT11",   Rule::OxygenSensor,         2, "O2S11-SFT11",   "O2S11-SFT11=get",   "O2S11-SFT11=stream",   "oxygen sensor bank 1 sensor 1"},
    {0x15, "O2S12-SFT12",   Rule::OxygenSensor,         2, "O2S12-SFT12",   "O2S12-SFT12=get",   "O2S12-SFT12=stream",   "oxygen sensor bank 1 sensor 2"},
    {0x16, "O2S13-SFT13",   Rule::OxygenSensor,         2, "O2S13-SFT13",   "O2S13-SFT13=get",   "O2S13-SFT13=stream",   "oxygen sensor bank 1 sensor 3"},
    {0x17, "O2S14-SFT14",   Rule::OxygenSensor,         2, "O2S14-SFT14",   "O2S14-SFT14=get",   "O2S14-SFT14=stream",   "oxygen sensor bank 1 sensor 4"},
    {0x18, "O2S21-SFT21",   Rule::OxygenSensor,         2, "O2S21-SFT21",   "O2S21-SFT21=get",   "O2S21-SFT21=stream",   "oxygen sensor bank 2 sensor 1"},
    {0x19, "O2S22-SFT22",   Rule::OxygenSensor,         2, "O2S22-SFT22",   "O2S22-SFT22=get",   "O2S22-SFT22=stream",   "oxygen sensor bank 2 sensor 2"},
    {0x1A, "O2S23-SFT23",   Rule::OxygenSensor,         2, "O2S23-SFT23",   "O2S23-SFT23=get",   "O2S23-SFT23=stream",   "oxygen sensor bank 2 sensor 3"},
    {0x1B, "O2S24-SFT24",   Rule::OxygenSensor,         2, "O2S24-SFT24",   "O2S24-SFT24=get",   "O2S24-SFT24=stream",   "oxygen sensor bank 2 sensor 4"},
    {0x1C, "OBD",           Rule::ObdRequirement,       1, "OBD",           "OBD=get",           "OBD=stream",           "OBD requirement"},
    {0x1D, "02LOC",         Rule::NotDecoded,           1, nullptr,         nullptr,             nullptr,                "oxygen sensor locations, second layout"},
    {0x1E, "AUXIN",         Rule::AuxInput,             1, "AUXIN",         "AUXIN=get",         "AUXIN=stream",         "auxiliary input"},
    {0x1F, "Unused",        Rule::NotDecoded,           2, nullptr,         nullptr,             nullptr,                "run time since engine start"},
    {0x20, "SUP-0121-0140", Rule::SupportedList,        4, nullptr,         nullptr,             nullptr,                "later parameters the vehicle supports"},
    {0x21, "MIL_DIST",      Rule::Distance,             2, nullptr,         nullptr,             nullptr,                "distance with the warning lamp on"},
    {0x22, "FRP",           Rule::RailPressureVacuum,   2, nullptr,         nullptr,             nullptr,                "fuel rail pressure against manifold vacuum"},
    {0x23, "FRP_D",         Rule::RailPressureGauge,    2, nullptr,         nullptr,             nullptr,                "fuel rail pressure, direct injection"},
    {0x24, "O2S11-WRV",     Rule::WideRangeVoltage,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 1 sensor 1"},
    {0x25, "O2S12-WRV",     Rule::WideRangeVoltage,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 1 sensor 2"},
    {0x26, "O2S13-WRV",     Rule::WideRangeVoltage,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 1 sensor 3"},
    {0x27, "O2S14-WRV",     Rule::WideRangeVoltage,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 1 sensor 4"},
    {0x28, "O2S21-WRV",     Rule::WideRangeVoltage,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 2 sensor 1"},
    {0x29, "O2S22-WRV",     Rule::WideRangeVoltage,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 2 sensor 2"},
    {0x2A, "O2S23-WRV",     Rule::WideRangeVoltage,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 2 sensor 3"},
    {0x2B, "O2S24-WRV",     Rule::WideRangeVoltage,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 2 sensor 4"},
    {0x2C, "EGR_PCT",       Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "commanded EGR"},
    {0x2D, "EGR_ERR",       Rule::FuelTrim,             1, nullptr,         nullptr,             nullptr,                "EGR error"},  // the fuel trims' scaling
    {0x2E, "EVAP_PCT",      Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "commanded evaporative purge"},
    {0x2F, "FLI",           Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "fuel level"},
    {0x30, "WARM_UPS",      Rule::Count,                1, nullptr,         nullptr,             nullptr,                "warm-ups since the codes were cleared"},
    {0x31, "CLR_DIST",      Rule::Distance,             2, nullptr,         nullptr,             nullptr,                "distance since the codes were cleared"},
    {0x32, "EVAP_VP",       Rule::VaporPressure,        2, nullptr,         nullptr,             nullptr,                "evaporative system vapour pressure"},
    {0x33, "BARO",          Rule::ManifoldPressure,     1, nullptr,         nullptr,             nullptr,                "barometric pressure"},  // the MAP's scaling
    {0x34, "O2S11-WRI",     Rule::WideRangeCurrent,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 1 sensor 1"},
    {0x35, "O2S12-WRI",     Rule::WideRangeCurrent,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 1 sensor 2"},
    {0x36, "O2S13-WRI",     Rule::WideRangeCurrent,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 1 sensor 3"},
    {0x37, "O2S14-WRI",     Rule::WideRangeCurrent,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 1 sensor 4"},
    {0x38, "O2S21-WRI",     Rule::WideRangeCurrent,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 2 sensor 1"},
    {0x39, "O2S22-WRI",     Rule::WideRangeCurrent,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 2 sensor 2"},
    {0x3A, "O2S23-WRI",     Rule::WideRangeCurrent,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 2 sensor 3"},
    {0x3B, "O2S24-WRI",     Rule::WideRangeCurrent,     4, nullptr,         nullptr,             nullptr,                "wide-range oxygen sensor bank 2 sensor 4"},
    {0x3C, "CATEMP11",      Rule::CatalystTemperature,  2, nullptr,         nullptr,             nullptr,                "catalyst temperature bank 1 sensor 1"},
    {0x3D, "CATEMP21",      Rule::CatalystTemperature,  2, nullptr,         nullptr,             nullptr,                "catalyst temperature bank 2 sensor 1"},
    {0x3E, "CATEMP12",      Rule::CatalystTemperature,  2, nullptr,         nullptr,             nullptr,                "catalyst temperature bank 1 sensor 2"},
    {0x3F, "CATEMP22",      Rule::CatalystTemperature,  2, nullptr,         nullptr,             nullptr,                "catalyst temperature bank 2 sensor 2"},
    {0x40, "SUP-0141-0160", Rule::SupportedList,        4, nullptr,         nullptr,             nullptr,                "later parameters the vehicle supports"},
    {0x41, "STAT_DC",       Rule::MonitorsThisCycle,    4, nullptr,         nullptr,             nullptr,                "monitor status this driving cycle"},
    {0x42, "VPWR",          Rule::ModuleVoltage,        2, nullptr,         nullptr,             nullptr,                "control module voltage"},
    {0x43, "LOAD_ABS",      Rule::AbsoluteLoad,         2, nullptr,         nullptr,             nullptr,                "absolute load"},
    {0x44, "EQ_RAT",        Rule::EquivalenceRatio,     2, nullptr,         nullptr,             nullptr,                "commanded equivalence ratio"},
    {0x45, "TP_R",          Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "relative throttle position"},
    {0x46, "AAT",           Rule::Temperature,          1, nullptr,         nullptr,             nullptr,                "ambient air temperature"},
    {0x47, "TP_B",          Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "absolute throttle position B"},
    {0x48, "TP_C",          Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "absolute throttle position C"},
    {0x49, "APP_D",         Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "accelerator pedal position D"},
    {0x4A, "APP_E",         Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "accelerator pedal position E"},
    {0x4B, "APP_F",         Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "accelerator pedal position F"},
    {0x4C, "TAC_PCT",       Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "commanded throttle actuator"},
    {0x4D, "MIL_TIME",      Rule::Minutes,              2, nullptr,         nullptr,             nullptr,                "run time with the warning lamp on"},
    {0x4E, "CLR_TIME",      Rule::Minutes,              2, nullptr,         nullptr,             nullptr,                "time since the codes were cleared"},
    {0x4F, "MAX_VALUES",    Rule::NotDecoded,           4, nullptr,         nullptr,             nullptr,                "maxima of equivalence ratio, O2 sensor, MAP"},
    {0x50, "MAX_MAF",       Rule::NotDecoded,           4, nullptr,         nullptr,             nullptr,                "maximum air flow rate"},
    {0x51, "FUEL_TYP",      Rule::NotDecoded,           1, nullptr,         nullptr,             nullptr,                "type of fuel"},
    {0x52, "ALCH_PCT",      Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "ethanol fuel"},
    {0x53, "EVAP_VPA",      Rule::NotDecoded,           2, nullptr,         nullptr,             nullptr,                "absolute evaporative system vapour pressure"},
    {0x54, "EVAP_VP2",      Rule::NotDecoded,           2, nullptr,         nullptr,             nullptr,                "evaporative system vapour pressure, wide range"},
    {0x55, "STSO2FT13",     Rule::SecondaryOxygenTrim,  2, nullptr,         nullptr,             nullptr,                "short-term secondary O2 trim, banks 1 and 3"},
    {0x56, "LGSO2FT13",     Rule::SecondaryOxygenTrim,  2, nullptr,         nullptr,             nullptr,                "long-term secondary O2 trim, banks 1 and 3"},
    {0x57, "STSO2FT24",     Rule::SecondaryOxygenTrim,  2, nullptr,         nullptr,             nullptr,                "short-term secondary O2 trim, banks 2 and 4"},
    {0x58, "LGSO2FT24",     Rule::SecondaryOxygenTrim,  2, nullptr,         nullptr,             nullptr,                "long-term secondary O2 trim, banks 2 and 4"},
    {0x59, "FRP_A",         Rule::RailPressureGauge,    2, nullptr,         nullptr,             nullptr,                "fuel rail pressure, absolute"},
    {0x5A, "APP_R",         Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "relative accelerator pedal position"},
    {0x5B, "BAT_PWR",       Rule::Percent,              1, nullptr,         nullptr,             nullptr,                "hybrid battery pack remaining life"},
    {0x5C, "EOT",           Rule::Temperature,          1, nullptr,         nullptr,             nullptr,                "engine oil temperature"},
    {0x5D, "FUEL_TIMING",   Rule::NotDecoded,           2, nullptr,         nullptr,             nullptr,                "fuel injection timing"},
    {0x5E, "FUEL_RATE",     Rule::NotDecoded,           2, nullptr,         nullptr,             nullptr,                "engine fuel rate"},
    {0x5F, "EMIS_REQ",      Rule::NotDecoded,           1, nullptr,         nullptr,             nullptr,                "emission requirements of the vehicle's design"},
    {0x60, "SUP-0161-0180", Rule::NotDecoded,           4, nullptr,         nullptr,             nullptr,                "PIDs 0x61 to 0x80, beyond what is read"},
};
// clang-format on

inline constexpr std::size_t kPidCount = sizeof kPids / sizeof kPids[0];
// The last PID the table has (0x60): the plug-in reads up to it, the tools
// list and answer up to it.
inline constexpr std::uint8_t kLastPid = kPids[kPidCount - 1].pid;

// The row of a PID from 0x00 to kLastPid.
constexpr const PidRow& PidRowOf(std::uint8_t pid) { return kPids[pid]; }

// The listings: the PIDs whose rule is the supported list (0x00, 0x20, 0x40),
// each naming the 32 PIDs after it, bit 7 of A standing for the first. A
// listing's last bit names the next listing. Every program that asks for
// the listings or answers them takes them from here.
inline constexpr int kPidsPerListing = 32;

constexpr bool IsListing(std::uint8_t pid) { return pid <= kLastPid && PidRowOf(pid).rule == Rule::SupportedList; }

constexpr std::size_t CountListings() {
    std::size_t n = 0;
    for (const PidRow& row : kPids) { n += row.rule == Rule::SupportedList ? 1 : 0; }
    return n;
}
inline constexpr std::size_t kListingCount = CountListings();

struct Listings {
    std::uint8_t pid[kListingCount];
};
constexpr Listings MakeListings() {
    Listings listings{};
    std::size_t n = 0;
    for (const PidRow& row : kPids) {
        if (row.rule == Rule::SupportedList) { listings.pid[n++] = row.pid; }
    }
    return listings;
}
// The listing PIDs in PID order: kListings.pid[i] is the i-th listing.
inline constexpr Listings kListings = MakeListings();

// Which listing names a PID from 0x01 on (0x00 for 0x01 to 0x20), its place
// among the listings, and the PID's bit in that listing's four bytes.
constexpr std::uint8_t ListingOf(std::uint8_t pid) {
    return static_cast<std::uint8_t>((pid - 1) / kPidsPerListing * kPidsPerListing);
}
constexpr std::size_t ListingIndex(std::uint8_t listingPid) {
    return static_cast<std::size_t>(listingPid / kPidsPerListing);
}
constexpr std::uint32_t ListingBit(std::uint8_t pid) {
    return std::uint32_t{1} << (kPidsPerListing - 1 - (pid - 1) % kPidsPerListing);
}

// Whether the later PID (0x20 on) has keywords: every one its rule decodes.
constexpr bool Asked(const PidRow& row) { return row.rule != Rule::NotDecoded; }

// The longest reply key ("SUP-0101-0120").
inline constexpr int kLongestKey = 13;

constexpr int TextLength(const char* text) {
    int n = 0;
    while (text[n] != '\0') { ++n; }
    return n;
}

namespace checks {

constexpr bool RulesInOrder() {
    for (std::size_t i = 0; i < sizeof kRules / sizeof kRules[0]; ++i) {
        if (static_cast<std::size_t>(kRules[i].rule) != i) { return false; }
    }
    return kRules[sizeof kRules / sizeof kRules[0] - 1].rule == Rule::SecondaryOxygenTrim;
}

constexpr bool PidsInOrder() {
    for (std::size_t i = 0; i < kPidCount; ++i) {
        if (kPids[i].pid != i) { return false; }
    }
    return kPidCount == kLastPid + 1u;
}

constexpr bool RowsHold() {
    for (const PidRow& row : kPids) {
        const RuleRow& rule = RuleOf(row.rule);
        const int length = TextLength(row.key);
        if (length == 0 || length > kLongestKey) { return false; }
        if (row.answerBytes < rule.dataBytes || row.answerBytes > 4) { return false; }
        // Only the first 32 PIDs spell their keywords.
        const bool spelled = row.word != nullptr || row.once != nullptr || row.repeated != nullptr;
        if (spelled && row.pid >= kFirstLaterPid) { return false; }
    }
    return true;
}

// The listings stand every 32 PIDs from 0x00, none left out: the n-th is
// PID 32 n, and the PIDs each names lie in the table up to the last PID.
constexpr bool ListingsInStep() {
    for (std::size_t i = 0; i < kListingCount; ++i) {
        if (static_cast<std::size_t>(kListings.pid[i]) != i * kPidsPerListing) { return false; }
    }
    return kListingCount > 0 && kListings.pid[kListingCount - 1] < kLastPid;
}

static_assert(RulesInOrder(), "kRules: one row per rule, in the enumeration's order");
static_assert(PidsInOrder(), "kPids: one row per PID from 0x00 to kLastPid, in PID order");
static_assert(RowsHold(),
              "every key has 1 to 13 characters, every answer the bytes its rule reads (at most 4), "
              "and only the first 32 PIDs spell keywords");
static_assert(ListingsInStep(), "the listings are PIDs 0x00, 0x20, 0x40 and so on, each followed by PIDs of the table");

}  // namespace checks

}  // namespace morvel::tables
