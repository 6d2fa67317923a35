#include "parameters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>

#include "reply_items.h"

namespace morvel::host {

namespace {

// "<key>=get" and "<key>=stream", the keywords of PID 0x20 and the later PIDs.
struct KeywordTexts {
    char once[tables::kLongestKey + sizeof "=get"];
    char repeated[tables::kLongestKey + sizeof "=stream"];
};

constexpr void Join(char* out, const char* key, const char* verb) {
    while (*key != '\0') { *out++ = *key++; }
    while (*verb != '\0') { *out++ = *verb++; }
    *out = '\0';
}

constexpr std::array<KeywordTexts, tables::kPidCount> MakeKeywordTexts() {
    std::array<KeywordTexts, tables::kPidCount> texts{};
    for (const tables::PidRow& row : tables::kPids) {
        Join(texts[row.pid].once, row.key, "=get");
        Join(texts[row.pid].repeated, row.key, "=stream");
    }
    return texts;
}
constexpr std::array<KeywordTexts, tables::kPidCount> kKeywordTexts = MakeKeywordTexts();

constexpr std::array<LiveParameter, kLiveParameterCount> MakeLiveParameters() {
    std::array<LiveParameter, kLiveParameterCount> parameters{};
    std::size_t at = 0;
    for (const tables::PidRow& row : tables::kPids) {
        if (!HasKeywords(row)) { continue; }
        const tables::RuleRow& rule = tables::RuleOf(row.rule);
        const bool spelled = row.pid < tables::kFirstLaterPid;
        parameters[at++] = {spelled ? row.word : row.key,
                            row.pid,
                            row.key,
                            spelled ? row.once : kKeywordTexts[row.pid].once,
                            spelled ? row.repeated : kKeywordTexts[row.pid].repeated,
                            rule.layout,
                            rule.unit,
                            row.quantity};
    }
    return parameters;
}

}  // namespace

// The vehicle reports speed as "VS" although it is requested as "MPH", and
// the fuel system status ("STAT12") is read with "STAT=set" and an interval;
// "STAT", the monitor status, has only the once form. From PID 0x20 on, the
// parameters are requested by their reply keys; the PIDs the plug-in only
// lists (MAX_MAF, FUEL_TYP ...) have none.
constexpr std::array<LiveParameter, kLiveParameterCount> kLiveParameters = MakeLiveParameters();

// clang-format off
// The monitor status in the vehicle's order: the warning light and the count
// of stored codes, then each readiness monitor as Yes (its test is complete),
// No (not yet complete) or N/A (the vehicle has no such monitor).
const ValueField kMonitorStatusFields[kFirstMonitorField + kMonitorCount] = {
//   label                            unit
    {"warning light on",              ""},
    {"stored codes",                  ""},
    {"misfire complete",              ""},
    {"fuel system complete",          ""},
    {"components complete",           ""},
    {"monitor B3 complete",           ""},
    {"catalyst complete",             ""},
    {"heated catalyst complete",      ""},
    {"evaporative system complete",   ""},
    {"secondary air complete",        ""},
    {"A/C refrigerant complete",      ""},
    {"oxygen sensor complete",        ""},
    {"oxygen sensor heater complete", ""},
    {"EGR system complete",           ""},
};
// clang-format on

namespace {

// What the plug-in writes in place of a value when the vehicle side failed:
// no frame after every attempt, no record from the packet adapter, or records
// without a single answer to the request.
constexpr std::string_view kFailureTexts[] = {"TIMEOUT", "No Client Response", "No Server Response"};

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) { joined += (joined.empty() ? "" : ", ") + text; }
    return joined;
}

}  // namespace

const LiveParameter* FindLiveParameter(std::string_view name) {
    const auto found =
        std::find_if(std::begin(kLiveParameters), std::end(kLiveParameters), [name](const LiveParameter& parameter) {
            const std::string_view word = parameter.word;
            // "O2S11" for "O2S11-SFT11": the sensor alone.
            const auto trim = word.find("-SFT");
            return SameWord(name, word) || SameWord(name, parameter.replyKey) ||
                   (trim != std::string_view::npos && SameWord(name, word.substr(0, trim)));
        });
    return found == std::end(kLiveParameters) ? nullptr : &*found;
}

bool HeldInFreezeFrame(const LiveParameter& parameter) {
    return parameter.layout != ValueLayout::List && parameter.layout != ValueLayout::MonitorStatus &&
           parameter.layout != ValueLayout::MonitorsThisCycle;
}

const LiveParameter* FindLiveParameterByPid(std::uint8_t pid) {
    const auto found = std::find_if(std::begin(kLiveParameters), std::end(kLiveParameters),
                                    [pid](const LiveParameter& parameter) { return parameter.pid == pid; });
    return found == std::end(kLiveParameters) ? nullptr : &*found;
}

std::vector<ValueField> FieldsOf(const LiveParameter& parameter) {
    const std::string word = parameter.word;
    switch (parameter.layout) {
        case ValueLayout::OxygenSensor: {
            // "O2S11-SFT11": the sensor's voltage, then the fuel trim it reports.
            const auto dash = word.find('-');
            return {{word.substr(0, dash), "V"}, {word.substr(dash + 1), "%"}};
        }
        case ValueLayout::WideRange:
            // "O2S11-WRV": the equivalence ratio, then the sensor's volts or milliamperes.
            return {{word + " ratio", ""}, {word, parameter.unit}};
        case ValueLayout::BankPair: {
            // "STSO2FT13": banks 1 and 3, as "STSO2FT1" and "STSO2FT3".
            const std::string name = word.substr(0, word.size() - 2);
            return {{name + word[word.size() - 2], parameter.unit}, {name + word.back(), parameter.unit}};
        }
        case ValueLayout::MonitorStatus: return {std::begin(kMonitorStatusFields), std::end(kMonitorStatusFields)};
        case ValueLayout::MonitorsThisCycle: {
            // The twelve monitors without the lamp and the count.
            std::vector<ValueField> fields;
            for (std::size_t i = kFirstMonitorField; i < std::size(kMonitorStatusFields); ++i) {
                fields.push_back({kMonitorStatusFields[i].label + " this cycle", ""});
            }
            return fields;
        }
        case ValueLayout::One:
        case ValueLayout::List: break;
    }
    return {{word, parameter.unit}};
}

FieldReading ReadFields(const LiveParameter& parameter, std::string_view value) {
    FieldReading reading;
    const std::vector<std::string> fields = ValueFields(value);
    const std::size_t perModule = FieldsOf(parameter).size();
    reading.values.resize(perModule);
    if (fields.size() == 1 &&
        std::find(std::begin(kFailureTexts), std::end(kFailureTexts), fields[0]) != std::end(kFailureTexts)) {
        reading.failure = fields[0];
        return reading;
    }
    if (parameter.layout == ValueLayout::List || fields.size() % perModule != 0) {
        // A list, or a value of a shape the vehicle should not send: shown as it came.
        reading.values[0] = Joined(fields);
        return reading;
    }
    for (std::size_t i = 0; i < perModule; ++i) {
        std::vector<std::string> modules;
        for (std::size_t at = i; at < fields.size(); at += perModule) { modules.push_back(fields[at]); }
        reading.values[i] = Joined(modules);
    }
    return reading;
}

std::optional<double> NumberIn(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) { return std::nullopt; }
    text.remove_prefix(first);
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) { return std::nullopt; }
    return value;
}

}  // namespace morvel::host
