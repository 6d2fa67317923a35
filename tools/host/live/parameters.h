// The live parameters that `watch` can show, by the words a person types, and
// how their readings split into fields, each with its own label and unit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mode01_pids.h"

namespace morvel::host {

// How one vehicle module's value is laid out (the PID table's layouts).
using ValueLayout = tables::Layout;

struct LiveParameter {
    const char* word;             // as the request keywords spell it ("MPH")
    std::uint8_t pid;             // of its mode 01 request
    const char* replyKey;         // the key its readings carry ("VS")
    const char* onceKeyword;      // read once, or nullptr
    const char* repeatedKeyword;  // read at an interval, or nullptr
    ValueLayout layout;
    const char* unit;  // of a One value; the oxygen sensors' are their own
    const char* quantity;
};

// The parameters are the PID table's rows that have keywords: those of the
// first 32 PIDs that spell theirs, then PID 0x20 and every later PID the
// plug-in decodes, asked for by their reply keys.
constexpr bool HasKeywords(const tables::PidRow& row) {
    return row.pid < tables::kFirstLaterPid ? row.once != nullptr || row.repeated != nullptr : tables::Asked(row);
}
constexpr int CountLiveParameters() {
    int count = 0;
    for (const tables::PidRow& row : tables::kPids) { count += HasKeywords(row) ? 1 : 0; }
    return count;
}
inline constexpr int kLiveParameterCount = CountLiveParameters();
extern const std::array<LiveParameter, kLiveParameterCount> kLiveParameters;

// Whether the freeze frame holds a value of the parameter ("FF-<reply key>=get"):
// every one but the listings and the monitor statuses.
[[nodiscard]] bool HeldInFreezeFrame(const LiveParameter& parameter);

// Finds a parameter by its word or its reply key, in any letter case; an
// oxygen sensor also by its short name ("O2S11").
[[nodiscard]] const LiveParameter* FindLiveParameter(std::string_view name);

// The parameter read with this mode 01 PID, or nullptr.
[[nodiscard]] const LiveParameter* FindLiveParameterByPid(std::uint8_t pid);

struct ValueField {
    std::string label;
    std::string unit;  // empty for a text
};

// The monitor status: the warning light and the stored codes, then each
// readiness monitor, "<name> complete", as Yes, No or N/A.
inline constexpr std::size_t kFirstMonitorField = 2;
inline constexpr std::size_t kMonitorCount = 12;
extern const ValueField kMonitorStatusFields[kFirstMonitorField + kMonitorCount];

// The fields of one module's value, in the order the vehicle sends them.
[[nodiscard]] std::vector<ValueField> FieldsOf(const LiveParameter& parameter);

// One reading taken apart.
struct FieldReading {
    std::string failure;              // what the vehicle side reported instead of a value, "TIMEOUT"
    std::vector<std::string> values;  // one text per field; the values of several modules joined by ", "
};

// Splits a reading's value into the parameter's fields. When several modules
// answer (through the packet adapter) each field holds every module's value.
[[nodiscard]] FieldReading ReadFields(const LiveParameter& parameter, std::string_view value);

// A field's text as a number ("1103.3", "-40", "0.450"); nothing for a text
// ("CL", "True") or the values of several modules ("0.450, 0.460").
[[nodiscard]] std::optional<double> NumberIn(std::string_view text);

}  // namespace morvel::host
