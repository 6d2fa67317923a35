// What the vehicle's bytes mean, written down a second time, apart from the
// plug-in's own decoding: the reply keys, the value text of every mode 01
// PID, the trouble-code text, the GM status reading and the GM module table.
// The session fuzzer derives the texts a host must be shown from these, so a
// value the plug-in reports is held against the car's own numbers, not
// against the plug-in's opinion of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvel::fuzzing::meaning {

inline constexpr int kParameterCount = 33;
inline constexpr int kLastPid = 0x60;

// The readings a host can place, in the order they are served: the first 33
// mode 01 PIDs (slot = PID), the later PIDs 0x20 to 0x60, the freeze frame
// (mode 02, frame 0) of every PID 0x00 to 0x60, the VIN, the calibration
// identifiers, the monitors' and the oxygen sensors' test results, the
// calibration verification numbers, the in-use performance counters.
inline constexpr int kFirstLaterSlot = kParameterCount;
inline constexpr int kFirstFreezeFrameSlot = kFirstLaterSlot + (kLastPid - 0x20 + 1);
inline constexpr int kVinSlot = kFirstFreezeFrameSlot + kLastPid + 1;
inline constexpr int kCalidSlot = kVinSlot + 1;
inline constexpr int kMonitorTestsSlot = kCalidSlot + 1;
inline constexpr int kSensorTestsSlot = kMonitorTestsSlot + 1;
inline constexpr int kCvnSlot = kSensorTestsSlot + 1;
inline constexpr int kIptSlot = kCvnSlot + 1;
inline constexpr int kSlotCount = kIptSlot + 1;

// What a slot reads, as the Route Box model logs it: a mode 01 PID as itself,
// a freeze-frame PID as kFreezeFrame + PID (another frame as kOtherFrame +
// PID); -1 for the VIN, the calibration identifiers and the slots after them.
inline constexpr int kFreezeFrame = 0x100;
inline constexpr int kOtherFrame = 0x200;
inline constexpr int kReadingCount = 0x300;
int ReadingOfSlot(int slot);

// The reply key of a PID 0x00 to 0x60 (0x20 is "SUP-0121-0140"); null beyond.
const char* ReplyKey(int pid);
// The reply key of a slot ("FF-VS", "VIN"), and the slot of a reply key, or
// -1. "SUP-0121-0140" is the later slot of PID 0x20, the one a host can place.
std::string SlotKey(int slot);
int SlotOfKey(const std::string& key);

// The request keywords of the slots: once ("RPM=get") and repeated
// ("RPM=stream"); empty where the slot has none.
std::string OnceKeyword(int slot);
std::string RepeatedKeyword(int slot);

// The data bytes after the PID a car sends for `pid` (SAE J1979 lengths).
int DataLength(std::uint8_t pid);

// The value text of a mode 01 answer (and of a freeze-frame answer, which
// reads as the live value does): PID 0x00 to 0x60 and data bytes A to D
// (missing bytes read 0). Numbers are worked out as exact fractions and
// rounded halfway away from zero into "%6.Nf".
std::string ValueText(std::uint8_t pid, const std::uint8_t data[4]);

// False when the value lies so close to halfway between two printable values
// that a conversion constant which is not exact in binary could round it
// either way: a car of the model never sends such a value.
bool Unambiguous(std::uint8_t pid, const std::uint8_t data[4]);

// The entry of a monitor test result (mode 06: the test, the component,
// value and limit as sent): "01-11 291 max 1024 pass"; of an oxygen sensor
// test result (mode 05: the test, the sensor, value, minimum, maximum):
// "01-01 0.450 0.000 0.000 V pass".
std::string MonitorEntry(std::uint8_t tid, std::uint8_t cid, unsigned value, unsigned limit);
std::string SensorEntry(std::uint8_t tid, std::uint8_t sensor, std::uint8_t value, std::uint8_t min, std::uint8_t max);

// "P0143"; "00000" for two zero bytes.
std::string CodeText(std::uint8_t high, std::uint8_t low);

// The plain-language reading of a GM code's status byte (196 to 216 characters).
std::string GmStatusText(std::uint8_t status);

struct GmModuleRow {
    std::uint8_t address;
    const char* readName;
    const char* clearName;
    const char* tag;
};
inline constexpr int kGmModuleCount = 32;
const GmModuleRow& GmModule(int index);
// The row of `address`, or null.
const GmModuleRow* GmModuleAt(std::uint8_t address);

struct GmMaskRow {
    std::uint8_t mask;
    const char* keywordSuffix;  // "_MIL=get"
    const char* keySuffix;      // "_MIL="
};
inline constexpr int kGmMaskCount = 3;
const GmMaskRow& GmMask(int index);

// One code of a GM read answer: its two bytes and its status byte.
struct GmCode {
    std::uint8_t high;
    std::uint8_t low;
    std::uint8_t status;
};
// What follows "=" in a GM read item for these records, in this order.
std::string GmReadValue(const std::vector<GmCode>& codes);

}  // namespace morvel::fuzzing::meaning
