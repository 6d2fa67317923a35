#include "unused_values.h"

#include <vector>

namespace morvel::host {
namespace {

// The oxygen sensors' trims: their second field, the plug-in's text of 0xFF.
constexpr std::uint8_t kFirstTrimPid = 0x14;
constexpr std::uint8_t kLastTrimPid = 0x1B;
constexpr std::size_t kTrimByte = 1;
constexpr std::size_t kTrimField = 1;
constexpr const char* kTrimOfFF = "99.22";  // 0xFF * 100 / 128 - 100, as the plug-in writes it

}  // namespace

bool ByteMarksNotUsed(std::uint8_t pid, std::size_t index) {
    return pid >= kFirstTrimPid && pid <= kLastTrimPid && index == kTrimByte;
}

void MarkNotUsed(const LiveParameter& parameter, FieldReading& reading) {
    if (!ByteMarksNotUsed(parameter.pid, kTrimByte) || parameter.layout != ValueLayout::OxygenSensor ||
        !reading.failure.empty() || reading.values.size() <= kTrimField) {
        return;
    }
    // Several modules' values are joined by ", ".
    std::string& field = reading.values[kTrimField];
    std::string marked;
    for (std::size_t start = 0; start <= field.size();) {
        const std::size_t end = std::min(field.find(", ", start), field.size());
        const std::string one = field.substr(start, end - start);
        marked += (marked.empty() && start == 0 ? "" : ", ") + (one == kTrimOfFF ? std::string(kNotUsed) : one);
        start = end + 2;
    }
    field = marked;
}

std::string UnitOfValue(const std::string& value, const std::string& unit) { return value == kNotUsed ? "" : unit; }

}  // namespace morvel::host
