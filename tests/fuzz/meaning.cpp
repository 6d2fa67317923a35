#include "tests/fuzz/meaning.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace morvel::fuzzing::meaning {
namespace {

// clang-format off
struct Slot {
    const char* key;
    const char* once;
    const char* repeated;
    int dataLength;  // what the car sends after the PID
};
constexpr Slot kSlots[kParameterCount] = {
//   reply key          once keyword         repeated keyword         data
    {"SUP-0101-0120",   "SUP-0101-0120=get", "SUP-0101-0120=stream",  4},  // 0x00
    {"STAT",            "STAT=get",          nullptr,                 4},
    {"DTC",             nullptr,             nullptr,                 2},
    {"STAT12",          nullptr,             "STAT=set",              2},
    {"LOAD",            "LOAD=get",          "LOAD=stream",           1},
    {"ECT",             "ECT=get",           "ECT=stream",            1},
    {"SFT1",            "SFT1=get",          "SFT1=stream",           1},
    {"LFT1",            "LFT1=get",          "LFT1=stream",           1},
    {"SFT2",            "SFT2=get",          "SFT2=stream",           1},
    {"LFT2",            "LFT2=get",          "LFT2=stream",           1},
    {"FUELP",           "FUELP=get",         "FUELP=stream",          1},  // 0x0A
    {"MAP",             "MAP=get",           "MAP=stream",            1},
    {"RPM",             "RPM=get",           "RPM=stream",            2},
    {"VS",              "MPH=get",           "MPH=stream",            1},
    {"SPK",             "SPK=get",           "SPK=stream",            1},
    {"IAT",             "IAT=get",           "IAT=stream",            1},
    {"MAF",             "MAF=get",           "MAF=stream",            2},  // 0x10
    {"TPS",             "TPS=get",           "TPS=stream",            1},
    {"AIR",             "AIR=get",           "AIR=stream",            1},
    {"O2LOC",           nullptr,             nullptr,                 1},
    {"O2S11-SFT11",     "O2S11-SFT11=get",   "O2S11-SFT11=stream",    2},
    {"O2S12-SFT12",     "O2S12-SFT12=get",   "O2S12-SFT12=stream",    2},
    {"O2S13-SFT13",     "O2S13-SFT13=get",   "O2S13-SFT13=stream",    2},
    {"O2S14-SFT14",     "O2S14-SFT14=get",   "O2S14-SFT14=stream",    2},
    {"O2S21-SFT21",     "O2S21-SFT21=get",   "O2S21-SFT21=stream",    2},
    {"O2S22-SFT22",     "O2S22-SFT22=get",   "O2S22-SFT22=stream",    2},
    {"O2S23-SFT23",     "O2S23-SFT23=get",   "O2S23-SFT23=stream",    2},
    {"O2S24-SFT24",     "O2S24-SFT24=get",   "O2S24-SFT24=stream",    2},
    {"OBD",             "OBD=get",           "OBD=stream",            1},
    {"02LOC",           nullptr,             nullptr,                 1},
    {"AUXIN",           "AUXIN=get",         "AUXIN=stream",          1},  // 0x1E
    {"Unused",          nullptr,             nullptr,                 2},
    {"SUP-0121-0140",   nullptr,             nullptr,                 4},  // 0x20
};

// PIDs 0x21 to 0x60: the key, the data bytes a car sends, and whether the
// host can ask for it (a PID without a decoding is only listed).
struct LaterPid {
    const char* key;
    int dataLength;
    bool asked;
};
constexpr LaterPid kLater[kLastPid - 0x20] = {
//   key            data  asked        PID
    {"MIL_DIST",      2,  true},    // 0x21
    {"FRP",           2,  true},
    {"FRP_D",         2,  true},
    {"O2S11-WRV",     4,  true},
    {"O2S12-WRV",     4,  true},    // 0x25
    {"O2S13-WRV",     4,  true},
    {"O2S14-WRV",     4,  true},
    {"O2S21-WRV",     4,  true},
    {"O2S22-WRV",     4,  true},
    {"O2S23-WRV",     4,  true},    // 0x2A
    {"O2S24-WRV",     4,  true},
    {"EGR_PCT",       1,  true},
    {"EGR_ERR",       1,  true},
    {"EVAP_PCT",      1,  true},
    {"FLI",           1,  true},    // 0x2F
    {"WARM_UPS",      1,  true},
    {"CLR_DIST",      2,  true},
    {"EVAP_VP",       2,  true},
    {"BARO",          1,  true},
    {"O2S11-WRI",     4,  true},    // 0x34
    {"O2S12-WRI",     4,  true},
    {"O2S13-WRI",     4,  true},
    {"O2S14-WRI",     4,  true},
    {"O2S21-WRI",     4,  true},
    {"O2S22-WRI",     4,  true},
    {"O2S23-WRI",     4,  true},    // 0x3A
    {"O2S24-WRI",     4,  true},
    {"CATEMP11",      2,  true},
    {"CATEMP21",      2,  true},
    {"CATEMP12",      2,  true},
    {"CATEMP22",      2,  true},    // 0x3F
    {"SUP-0141-0160", 4,  true},
    {"STAT_DC",       4,  true},
    {"VPWR",          2,  true},
    {"LOAD_ABS",      2,  true},
    {"EQ_RAT",        2,  true},    // 0x44
    {"TP_R",          1,  true},
    {"AAT",           1,  true},
    {"TP_B",          1,  true},
    {"TP_C",          1,  true},
    {"APP_D",         1,  true},
    {"APP_E",         1,  true},    // 0x4A
    {"APP_F",         1,  true},
    {"TAC_PCT",       1,  true},
    {"MIL_TIME",      2,  true},
    {"CLR_TIME",      2,  true},
    {"MAX_VALUES",    4,  false},   // 0x4F
    {"MAX_MAF",       4,  false},
    {"FUEL_TYP",      1,  false},
    {"ALCH_PCT",      1,  true},
    {"EVAP_VPA",      2,  false},
    {"EVAP_VP2",      2,  false},   // 0x54
    {"STSO2FT13",     2,  true},
    {"LGSO2FT13",     2,  true},
    {"STSO2FT24",     2,  true},
    {"LGSO2FT24",     2,  true},
    {"FRP_A",         2,  true},    // 0x59
    {"APP_R",         1,  true},
    {"BAT_PWR",       1,  true},
    {"EOT",           1,  true},
    {"FUEL_TIMING",   2,  false},
    {"FUEL_RATE",     2,  false},   // 0x5E
    {"EMIS_REQ",      1,  false},
    {"SUP-0161-0180", 4,  false},
};

constexpr GmModuleRow kModules[kGmModuleCount] = {
    {0x10, "ENGINE", "ENGINE", "_ENGINE"},             {0x18, "TRANS", "TRANS", "_TRANS"},
    {0x1A, "TRANSFER", "TRANSFER", "_TRANSFER"},       {0x28, "ABS28", "ABS28", "_ABS28"},
    {0x29, "ABS29", "ABS29", "_ABS29"},                {0x2A, "TRACTION", "TRACTION", "_TRACTION"},
    {0x38, "DAMP", "DAMP", "_DAMP"},                   {0x40, "BODY", "BODY", "_BODY"},
    {0x41, "INSTMOD", "INSTMOD", "_INSTMOD"},          {0x42, "REAR", "REAR", "_REAR"},
    {0x58, "SENSING", "SENSING", "_SENSING"},          {0x60, "INSTCLUST", "INSTCLUST", "_INSTCLUST"},
    {0x61, "DRIVERINFO", "DRIVERINFO", "_DRIVERINFO"}, {0x62, "HEADUP", "HEADUP", "_HEADUP"},
    {0x72, "BATTERY", "BATTERY", "_BATTERY"},          {0x80, "RADIO", "RADIO", "_RADIO"},
    {0x81, "AMP", "AMP", "_AMP"},                      {0x82, "CD", "CD", "_CD"},
    {0x90, "CELL", "CELL", "_CELL"},                   {0x91, "NAV", "NAV", "_NAV"},
    {0x92, "ONSTAR", "ONSTAR", "_ONSTAR"},             {0x98, "HVAC", "HVAC", "_HVAC"},
    {0x99, "CLIMATE", "CLIMATE", "_CLIMATE"},          {0xA0, "DRIVERDOOR", "DRIVEDOOR", "_DRIVEDOOR"},
    {0xA1, "PASSDOOR", "PASSDOOR", "_PASSDOOR"},       {0xA4, "MEMSEAT", "MEMSEAT", "_MEMSEAT"},
    {0xA6, "SEAT", "SEAT", "_SEAT"},                   {0xA8, "TILT", "TILT", "_TILT"},
    {0xA9, "MIRROR", "MIRROR", "_MIRROR"},             {0xB0, "FUNCTION", "FUNCTION", "_FUNCTION"},
    {0xC0, "THEFT", "THEFT", "_THEFT"},                {0xC1, "IMMOBILE", "IMMOBILE", "_IMMOBILE"},
};

constexpr GmMaskRow kMasks[kGmMaskCount] = {
    {0x80, "_MIL=get", "_MIL="},
    {0x08, "_PENDING=get", "_PENDING="},
    {0x10, "_HISTORY=get", "_HISTORY="},
};

// The reading of a GM status byte: seven places, in each the first phrase
// whose bits are all set (the last phrase of a place needs none).
struct Phrase {
    int place;
    std::uint8_t set;
    const char* text;
};
constexpr Phrase kPhrases[] = {
    {1, 0x02, "failed last test, "},
    {1, 0x00, "passed last test, "},
    {2, 0x0C, "presently failing since clear, "},
    {2, 0x04, "test not complete since clear, "},
    {2, 0x00, "passed some tests since clear, "},
    {3, 0x18, "failed final exam, "},
    {3, 0x08, "pending final failure since clear, "},
    {3, 0x02, "final not verified since clear, "},
    {3, 0x00, "no test failures since clear, "},
    {4, 0x10, "stored in memory as a failure,  "},
    {4, 0x00, "not stored in memory, "},
    {5, 0x60, "presently failing since key on, "},
    {5, 0x20, "testing not completed since key on, "},
    {5, 0x00, "passed some tests since key on, "},
    {6, 0x40, "failed during current key on, "},
    {6, 0x02, "final not verified since key on, "},
    {6, 0x00, "no test failures since key on, "},
    {7, 0x80, "and requesting warning light on, "},
    {7, 0x00, "and no request for warning lamp, "},
};
// clang-format on

// --- Numbers as exact fractions ---------------------------------------------------

struct Fraction {
    std::int64_t num;
    std::int64_t den;  // > 0
    int decimals;
    bool exactConstant;  // the conversion constant is exact in binary: halves are really halves
};

std::int64_t Power10(int n) {
    std::int64_t p = 1;
    while (n-- > 0) { p *= 10; }
    return p;
}

std::string Fixed(const Fraction& f) {
    const bool negative = f.num < 0;
    const __int128 scaled = static_cast<__int128>(negative ? -f.num : f.num) * Power10(f.decimals);
    __int128 units = scaled / f.den;
    const __int128 rest = scaled % f.den;
    if (2 * rest >= f.den) {
        ++units;  // halfway and above: away from zero
    }
    const std::int64_t whole = static_cast<std::int64_t>(units / Power10(f.decimals));
    std::int64_t fraction = static_cast<std::int64_t>(units % Power10(f.decimals));
    std::string digits = std::to_string(whole);
    if (f.decimals > 0) {
        std::string tail(static_cast<std::size_t>(f.decimals), '0');
        for (int i = f.decimals - 1; i >= 0; --i, fraction /= 10) {
            tail[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
        }
        digits += "." + tail;
    }
    if (negative) { digits = "-" + digits; }
    while (digits.size() < 6) { digits = " " + digits; }
    return digits;
}

bool NearHalf(const Fraction& f) {
    if (f.exactConstant) { return false; }
    const __int128 scaled = static_cast<__int128>(std::llabs(f.num)) * Power10(f.decimals);
    const __int128 rest = scaled % f.den;
    __int128 distance = 2 * rest - f.den;
    if (distance < 0) { distance = -distance; }
    return distance * 1000000 < f.den;  // within a millionth of a last digit of halfway
}

// The numeric rules, as fractions of the data bytes. False when the PID is no number.
bool NumericValue(std::uint8_t pid, const std::uint8_t* d, Fraction& f) {
    const int a = d[0];
    const int b = d[1];
    switch (pid) {
        case 0x04:
        case 0x11: f = {100 * a, 255, 1, false}; return true;  // percent
        case 0x05:
        case 0x0F: f = {(a - 40) * 9 + 160, 5, 0, false}; return true;  // deg C to deg F
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x09: f = {25 * a - 3200, 32, 2, true}; return true;                                 // fuel trim
        case 0x0A: f = {3 * a * 14504, 100000, 1, false}; return true;                            // kPa to psi
        case 0x0B: f = {a * 29613, 100000, 1, false}; return true;                                // kPa to inHg
        case 0x0C: f = {256 * a + b, 4, 1, true}; return true;                                    // rpm
        case 0x0D: f = {a * 6214, 10000, 0, false}; return true;                                  // km/h to mph
        case 0x0E: f = {a - 128, 2, 1, true}; return true;                                        // degrees
        case 0x10: f = {(256 * a + b) * std::int64_t{132275}, 100000000, 1, false}; return true;  // g/s to lb/min
        default: break;
    }
    // The later PIDs.
    const std::int64_t word = 256 * a + b;
    switch (pid) {
        case 0x21:
        case 0x31: f = {word * 6214, 10000, 0, false}; return true;            // km to miles
        case 0x22: f = {word * 79 * 14504, 100000000, 1, false}; return true;  // 0.079 kPa to psi
        case 0x23:
        case 0x59: f = {word * 10 * 14504, 100000, 0, false}; return true;  // 10 kPa to psi
        case 0x2C:
        case 0x2E:
        case 0x2F:
        case 0x45:
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B:
        case 0x4C:
        case 0x52:
        case 0x5A:
        case 0x5B: f = {100 * a, 255, 1, false}; return true;      // percent
        case 0x2D: f = {25 * a - 3200, 32, 2, true}; return true;  // EGR error
        case 0x30: f = {a, 1, 0, true}; return true;               // a count
        case 0x32: f = {static_cast<std::int16_t>(word) * std::int64_t{40146}, 40000000, 2, false}; return true;
        case 0x33: f = {a * 29613, 100000, 1, false}; return true;  // kPa to inHg
        case 0x3C:
        case 0x3D:
        case 0x3E:
        case 0x3F: f = {(word - 400) * 9 + 1600, 50, 0, false}; return true;  // 0.1 deg C to deg F
        case 0x42: f = {word, 1000, 3, false}; return true;                   // mV to volts
        case 0x43: f = {100 * word, 255, 1, false}; return true;              // percent
        case 0x44: f = {word, 32768, 3, true}; return true;                   // equivalence ratio
        case 0x46:
        case 0x5C: f = {(a - 40) * 9 + 160, 5, 0, false}; return true;  // deg C to deg F
        case 0x4D:
        case 0x4E: f = {word, 1, 0, true}; return true;  // minutes
        default: return false;
    }
}

bool OxygenSensor(std::uint8_t pid) { return pid >= 0x14 && pid <= 0x1B; }
bool WideRangeVolts(std::uint8_t pid) { return pid >= 0x24 && pid <= 0x2B; }
bool WideRangeCurrent(std::uint8_t pid) { return pid >= 0x34 && pid <= 0x3B; }
bool SecondaryOxygenTrim(std::uint8_t pid) { return pid >= 0x55 && pid <= 0x58; }

// What a freeze frame holds: values, not the PID listings, the monitor
// statuses nor the PIDs without a decoding.
bool HeldInFreezeFrame(int pid) {
    switch (pid) {
        case 0x00:
        case 0x01:
        case 0x13:
        case 0x1D:
        case 0x1F:
        case 0x20:
        case 0x40:
        case 0x41: return false;
        default: return pid < 0x20 || kLater[pid - 0x21].asked;
    }
}

const char* MonitorField(bool supported, bool incomplete) { return !supported ? "N/A," : incomplete ? "No," : "Yes,"; }

const char* FromTable(int value, std::initializer_list<std::pair<int, const char*>> rows) {
    for (const auto& row : rows) {
        if (row.first == value) { return row.second; }
    }
    return "N/A";
}

}  // namespace

const char* ReplyKey(int pid) {
    if (pid >= 0 && pid < kParameterCount) { return kSlots[pid].key; }
    return pid > 0x20 && pid <= kLastPid ? kLater[pid - 0x21].key : nullptr;
}

int ReadingOfSlot(int slot) {
    if (slot >= 0 && slot < kFirstLaterSlot) { return slot; }
    if (slot >= kFirstLaterSlot && slot < kFirstFreezeFrameSlot) { return slot - kFirstLaterSlot + 0x20; }
    if (slot >= kFirstFreezeFrameSlot && slot < kVinSlot) { return kFreezeFrame + slot - kFirstFreezeFrameSlot; }
    return -1;
}

std::string SlotKey(int slot) {
    if (slot == kVinSlot) { return "VIN"; }
    if (slot == kCalidSlot) { return "CALID"; }
    if (slot == kMonitorTestsSlot) { return "TESTS06"; }
    if (slot == kSensorTestsSlot) { return "TESTS05"; }
    if (slot == kCvnSlot) { return "CVN"; }
    if (slot == kIptSlot) { return "IPT"; }
    const int reading = ReadingOfSlot(slot);
    if (reading < 0) { return ""; }
    const std::string key = ReplyKey(reading & 0xFF);
    return reading >= kFreezeFrame ? "FF-" + key : key;
}

int SlotOfKey(const std::string& key) {
    for (int slot = kSlotCount - 1; slot >= 0; --slot) {
        if (key == SlotKey(slot)) {
            return slot;  // from the end: PID 0x20's later slot before slot 32
        }
    }
    return -1;
}

std::string OnceKeyword(int slot) {
    if (slot >= 0 && slot < kParameterCount) { return kSlots[slot].once != nullptr ? kSlots[slot].once : ""; }
    if (slot >= kVinSlot && slot < kSlotCount) { return SlotKey(slot) + "=get"; }
    const int reading = ReadingOfSlot(slot);
    if (reading < 0) { return ""; }
    const int pid = reading & 0xFF;
    const bool asked = reading >= kFreezeFrame ? HeldInFreezeFrame(pid) : pid == 0x20 || kLater[pid - 0x21].asked;
    return asked ? SlotKey(slot) + "=get" : "";
}

std::string RepeatedKeyword(int slot) {
    if (slot >= 0 && slot < kParameterCount) { return kSlots[slot].repeated != nullptr ? kSlots[slot].repeated : ""; }
    if (slot == kMonitorTestsSlot) { return "TESTS06=stream"; }
    if (slot >= kFirstFreezeFrameSlot) { return ""; }
    return OnceKeyword(slot).empty() ? "" : SlotKey(slot) + "=stream";
}

int DataLength(std::uint8_t pid) {
    if (pid < kParameterCount) { return kSlots[pid].dataLength; }
    return pid <= kLastPid ? kLater[pid - 0x21].dataLength : 1;
}

std::string ValueText(std::uint8_t pid, const std::uint8_t data[4]) {
    Fraction f{};
    if (NumericValue(pid, data, f)) { return Fixed(f); }
    if (OxygenSensor(pid)) {
        return "," + Fixed({5 * data[0], 1000, 3, false}) + "," + Fixed({25 * data[1] - 3200, 32, 2, true}) + ",";
    }
    // Wide-range sensors: the equivalence ratio (A, B in 1/32768), then volts
    // (C, D in 1/8192) or milliamperes (C, D in 1/256, less 128).
    const int high = 256 * data[0] + data[1];
    const int low = 256 * data[2] + data[3];
    if (WideRangeVolts(pid)) { return "," + Fixed({high, 32768, 3, true}) + "," + Fixed({low, 8192, 3, true}) + ","; }
    if (WideRangeCurrent(pid)) {
        return "," + Fixed({high, 32768, 3, true}) + "," + Fixed({low - 32768, 256, 2, true}) + ",";
    }
    // Secondary oxygen sensor trims: two banks, A and B, each in 1/128 of 100 % from 0x80.
    if (SecondaryOxygenTrim(pid)) {
        return "," + Fixed({25 * data[0] - 3200, 32, 2, true}) + "," + Fixed({25 * data[1] - 3200, 32, 2, true}) + ",";
    }
    switch (pid) {
        case 0x00:
        case 0x20:
        case 0x40: {
            std::string text = ",";
            for (int n = 1; n <= 32; ++n) {
                if ((data[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1) { text += std::string(ReplyKey(pid + n)) + ","; }
            }
            return text;
        }
        case 0x41: {  // this driving cycle's monitors: STAT's fields without the lamp and the count
            std::string text;
            for (int i = 0; i < 4; ++i) { text += MonitorField((data[1] >> i) & 1, (data[1] >> (i + 4)) & 1); }
            for (int i = 0; i < 8; ++i) { text += MonitorField((data[2] >> i) & 1, (data[3] >> i) & 1); }
            return text;
        }
        case 0x01: {
            std::string text = (data[0] & 0x80) ? "True," : "False,";
            text += std::to_string(data[0] & 0x7F) + ",";
            for (int i = 0; i < 4; ++i) { text += MonitorField((data[1] >> i) & 1, (data[1] >> (i + 4)) & 1); }
            for (int i = 0; i < 8; ++i) { text += MonitorField((data[2] >> i) & 1, (data[3] >> i) & 1); }
            return text;
        }
        case 0x02: return CodeText(data[0], data[1]);
        case 0x03: {
            static const char* const kLoop[] = {"OL S", "CL", "OL D", "OL F", "CL F"};
            for (int bit = 0; bit < 5; ++bit) {
                if ((data[0] >> bit) & 1) { return kLoop[bit]; }
            }
            return "RSV";
        }
        case 0x12: return FromTable(data[0], {{1, "ON UP"}, {2, "ON DWN"}, {4, "OFF"}});
        case 0x1C: return FromTable(data[0], {{1, "2"}, {2, "FED"}, {3, "FED+2"}, {4, "1"}, {5, "NONE"}, {6, "EOBD"}});
        case 0x1E: return (data[0] & 1) ? "ON" : "OFF";
        default: return "N/A";
    }
}

bool Unambiguous(std::uint8_t pid, const std::uint8_t data[4]) {
    Fraction f{};
    if (NumericValue(pid, data, f)) { return !NearHalf(f); }
    if (OxygenSensor(pid)) { return !NearHalf({5 * data[0], 1000, 3, false}); }
    return true;
}

std::string MonitorEntry(std::uint8_t tid, std::uint8_t cid, unsigned value, unsigned limit) {
    const bool minimum = (cid & 0x80) != 0;
    const bool pass = minimum ? value >= limit : value <= limit;
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = {kHex[tid >> 4], kHex[tid & 15], '-', kHex[cid >> 4], kHex[cid & 15]};
    return text + " " + std::to_string(value) + (minimum ? " min " : " max ") + std::to_string(limit) +
           (pass ? " pass" : " fail");
}

std::string SensorEntry(std::uint8_t tid, std::uint8_t sensor, std::uint8_t value, std::uint8_t min, std::uint8_t max) {
    // SAE J1979's scaling of the standard tests, as exact decimals: volts at
    // 5 mV a count, switch times at 4 ms, transition times at 40 ms.
    int perCount = 0;
    int decimals = 0;
    const char* unit = "counts";
    if ((tid >= 0x01 && tid <= 0x04) || tid == 0x07 || tid == 0x08) {
        perCount = 5, decimals = 3, unit = "V";
    } else if (tid == 0x05 || tid == 0x06) {
        perCount = 4, decimals = 3, unit = "s";
    } else if (tid == 0x09 || tid == 0x0A) {
        perCount = 4, decimals = 2, unit = "s";
    }
    const auto scaled = [&](std::uint8_t count) {
        if (perCount == 0) { return std::to_string(count); }
        const std::int64_t units = std::int64_t{count} * perCount;
        std::string tail = std::to_string(units % Power10(decimals));
        while (tail.size() < static_cast<std::size_t>(decimals)) { tail = "0" + tail; }
        return std::to_string(units / Power10(decimals)) + "." + tail;
    };
    const bool pass = (min == 0 && max == 0) || (value >= min && value <= max);
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = {kHex[tid >> 4], kHex[tid & 15], '-', kHex[sensor >> 4], kHex[sensor & 15]};
    return text + " " + scaled(value) + " " + scaled(min) + " " + scaled(max) + " " + unit + (pass ? " pass" : " fail");
}

std::string CodeText(std::uint8_t high, std::uint8_t low) {
    if (high == 0 && low == 0) { return "00000"; }
    static const char kHex[] = "0123456789ABCDEF";
    std::string text(5, ' ');
    text[0] = "PCBU"[high >> 6];
    text[1] = static_cast<char>('0' + ((high >> 4) & 3));
    text[2] = kHex[high & 0x0F];
    text[3] = kHex[low >> 4];
    text[4] = kHex[low & 0x0F];
    return text;
}

std::string GmStatusText(std::uint8_t status) {
    std::string text = " ";
    int place = 0;
    for (const Phrase& p : kPhrases) {
        if (p.place == place || (status & p.set) != p.set) { continue; }
        text += p.text;
        place = p.place;
    }
    return text;
}

const GmModuleRow& GmModule(int index) { return kModules[index]; }

const GmModuleRow* GmModuleAt(std::uint8_t address) {
    for (const GmModuleRow& row : kModules) {
        if (row.address == address) { return &row; }
    }
    return nullptr;
}

const GmMaskRow& GmMask(int index) { return kMasks[index]; }

std::string GmReadValue(const std::vector<GmCode>& codes) {
    if (codes.empty()) { return "No Server Response"; }
    // Each code as it comes; the reading of a status byte after the first code
    // that no longer carries it, and the last group's reading at the end
    // unless a byte of the last code is zero.
    std::string text = ",";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        text += CodeText(codes[i].high, codes[i].low) + ",";
        if (i > 0 && codes[i].status != codes[i - 1].status) { text += GmStatusText(codes[i - 1].status); }
    }
    const GmCode& last = codes.back();
    if (last.high != 0 && last.low != 0) { text += GmStatusText(last.status); }
    return text;
}

}  // namespace morvel::fuzzing::meaning
