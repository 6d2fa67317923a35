#include "parameters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>

#include "reply_items.h"

namespace morvel::host {

// The vehicle reports speed as "VS" although it is requested as "MPH", and
// the fuel system status ("STAT12") is read with "STAT=set" and an interval;
// "STAT", the monitor status, has only the once form.
// clang-format off
const LiveParameter kLiveParameters[kLiveParameterCount] = {
//   word            pid   reply key        once keyword           repeated keyword        layout                      unit      quantity
    {"SUP-0101-0120", 0x00, "SUP-0101-0120", "SUP-0101-0120=get",  "SUP-0101-0120=stream", ValueLayout::List,          "",       "parameters the vehicle supports"},
    {"STAT",          0x01, "STAT",          "STAT=get",           nullptr,                ValueLayout::MonitorStatus, "",       "monitor status since the codes were cleared"},
    {"STAT12",        0x03, "STAT12",        nullptr,              "STAT=set",             ValueLayout::One,           "",       "fuel system status"},
    {"LOAD",          0x04, "LOAD",          "LOAD=get",           "LOAD=stream",          ValueLayout::One,           "%",      "calculated load"},
    {"ECT",           0x05, "ECT",           "ECT=get",            "ECT=stream",           ValueLayout::One,           "°F",     "coolant temperature"},
    {"SFT1",          0x06, "SFT1",          "SFT1=get",           "SFT1=stream",          ValueLayout::One,           "%",      "short-term fuel trim, bank 1"},
    {"LFT1",          0x07, "LFT1",          "LFT1=get",           "LFT1=stream",          ValueLayout::One,           "%",      "long-term fuel trim, bank 1"},
    {"SFT2",          0x08, "SFT2",          "SFT2=get",           "SFT2=stream",          ValueLayout::One,           "%",      "short-term fuel trim, bank 2"},
    {"LFT2",          0x09, "LFT2",          "LFT2=get",           "LFT2=stream",          ValueLayout::One,           "%",      "long-term fuel trim, bank 2"},
    {"FUELP",         0x0A, "FUELP",         "FUELP=get",          "FUELP=stream",         ValueLayout::One,           "psi",    "fuel pressure"},
    {"MAP",           0x0B, "MAP",           "MAP=get",            "MAP=stream",           ValueLayout::One,           "inHg",   "manifold pressure"},
    {"RPM",           0x0C, "RPM",           "RPM=get",            "RPM=stream",           ValueLayout::One,           "rpm",    "engine speed"},
    {"MPH",           0x0D, "VS",            "MPH=get",            "MPH=stream",           ValueLayout::One,           "mph",    "vehicle speed"},
    {"SPK",           0x0E, "SPK",           "SPK=get",            "SPK=stream",           ValueLayout::One,           "°",      "spark advance"},
    {"IAT",           0x0F, "IAT",           "IAT=get",            "IAT=stream",           ValueLayout::One,           "°F",     "intake air temperature"},
    {"MAF",           0x10, "MAF",           "MAF=get",            "MAF=stream",           ValueLayout::One,           "lb/min", "air flow"},
    {"TPS",           0x11, "TPS",           "TPS=get",            "TPS=stream",           ValueLayout::One,           "%",      "throttle position"},
    {"AIR",           0x12, "AIR",           "AIR=get",            "AIR=stream",           ValueLayout::One,           "",       "secondary air"},
    {"O2S11-SFT11",   0x14, "O2S11-SFT11",   "O2S11-SFT11=get",    "O2S11-SFT11=stream",   ValueLayout::OxygenSensor,  "",       "oxygen sensor bank 1 sensor 1"},
    {"O2S12-SFT12",   0x15, "O2S12-SFT12",   "O2S12-SFT12=get",    "O2S12-SFT12=stream",   ValueLayout::OxygenSensor,  "",       "oxygen sensor bank 1 sensor 2"},
    {"O2S13-SFT13",   0x16, "O2S13-SFT13",   "O2S13-SFT13=get",    "O2S13-SFT13=stream",   ValueLayout::OxygenSensor,  "",       "oxygen sensor bank 1 sensor 3"},
    {"O2S14-SFT14",   0x17, "O2S14-SFT14",   "O2S14-SFT14=get",    "O2S14-SFT14=stream",   ValueLayout::OxygenSensor,  "",       "oxygen sensor bank 1 sensor 4"},
    {"O2S21-SFT21",   0x18, "O2S21-SFT21",   "O2S21-SFT21=get",    "O2S21-SFT21=stream",   ValueLayout::OxygenSensor,  "",       "oxygen sensor bank 2 sensor 1"},
    {"O2S22-SFT22",   0x19, "O2S22-SFT22",   "O2S22-SFT22=get",    "O2S22-SFT22=stream",   ValueLayout::OxygenSensor,  "",       "oxygen sensor bank 2 sensor 2"},
    {"O2S23-SFT23",   0x1A, "O2S23-SFT23",   "O2S23-SFT23=get",    "O2S23-SFT23=stream",   ValueLayout::OxygenSensor,  "",       "oxygen sensor bank 2 sensor 3"},
    {"O2S24-SFT24",   0x1B, "O2S24-SFT24",   "O2S24-SFT24=get",    "O2S24-SFT24=stream",   ValueLayout::OxygenSensor,  "",       "oxygen sensor bank 2 sensor 4"},
    {"OBD",           0x1C, "OBD",           "OBD=get",            "OBD=stream",           ValueLayout::One,           "",       "OBD requirement"},
    {"AUXIN",         0x1E, "AUXIN",         "AUXIN=get",          "AUXIN=stream",         ValueLayout::One,           "",       "auxiliary input"},
};

// The monitor status in the vehicle's order: the warning light and the count
// of stored codes, then each readiness monitor as Yes (its test is complete),
// No (not yet complete) or N/A (the vehicle has no such monitor).
const ValueField kMonitorStatusFields[] = {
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
    for (const std::string& text : texts) {
        joined += (joined.empty() ? "" : ", ") + text;
    }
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
    return found == std::end(kLiveParameters) ? nullptr : found;
}

const LiveParameter* FindLiveParameterByPid(std::uint8_t pid) {
    const auto found = std::find_if(std::begin(kLiveParameters), std::end(kLiveParameters),
                                    [pid](const LiveParameter& parameter) { return parameter.pid == pid; });
    return found == std::end(kLiveParameters) ? nullptr : found;
}

std::vector<ValueField> FieldsOf(const LiveParameter& parameter) {
    const std::string word = parameter.word;
    switch (parameter.layout) {
        case ValueLayout::OxygenSensor: {
            // "O2S11-SFT11": the sensor's voltage, then the fuel trim it reports.
            const auto dash = word.find('-');
            return {{word.substr(0, dash), "V"}, {word.substr(dash + 1), "%"}};
        }
        case ValueLayout::MonitorStatus: return {std::begin(kMonitorStatusFields), std::end(kMonitorStatusFields)};
        case ValueLayout::One:
        case ValueLayout::List: break;
    }
    return {{word, parameter.unit}};
}

FieldReading ReadFields(const LiveParameter& parameter, std::string_view value) {
    FieldReading reading;
    const std::vector<std::string> fields = ValueFields(value);
    const size_t perModule = FieldsOf(parameter).size();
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
    for (size_t i = 0; i < perModule; ++i) {
        std::vector<std::string> modules;
        for (size_t at = i; at < fields.size(); at += perModule) {
            modules.push_back(fields[at]);
        }
        reading.values[i] = Joined(modules);
    }
    return reading;
}

std::optional<double> NumberIn(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(first);
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace morvel::host
