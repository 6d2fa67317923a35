#include "answer_decoding.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "parameters.h"
#include "unused_values.h"

namespace morvel::host {
namespace {

enum class Mode01Rule {
    Supported,     // PID 0x00: which of PIDs 0x01 to 0x20 the ECU reports
    Monitor,       // PID 0x01: warning light and stored codes
    Number,        // one value from A (and B)
    OxygenSensor,  // volts from A, the sensor's fuel trim from B
};

struct Mode01Decoding {
    std::uint8_t firstPid;
    std::uint8_t lastPid;
    Mode01Rule rule;
    int dataBytes;
    double (*value)(int a, int b);
    int decimals;
};

// The arithmetic of SAE J1979 with the plug-in's constants, which turn its
// metric scaling into the US units the host shows, and the plug-in's
// decimals; the host's tests hold every row against the plug-in's decoder.
// PIDs without a row are shown as their data bytes.
// clang-format off
constexpr Mode01Decoding kMode01Decodings[] = {
//   PIDs        rule                     data  value from the data bytes                                     decimals
    {0x00, 0x00, Mode01Rule::Supported,    4, nullptr,                                                            0},
    {0x01, 0x01, Mode01Rule::Monitor,      4, nullptr,                                                            0},
    {0x04, 0x04, Mode01Rule::Number,       1, [](int a, int) { return a * 0.39215686274509803; },                 1},  // 100/255
    {0x05, 0x05, Mode01Rule::Number,       1, [](int a, int) { return (a - 40) * 1.8 + 32.0; },                   0},  // deg C to deg F
    {0x06, 0x09, Mode01Rule::Number,       1, [](int a, int) { return a * 0.78125 - 100.0; },                     2},
    {0x0A, 0x0A, Mode01Rule::Number,       1, [](int a, int) { return (3 * a) * 0.14504; },                       1},  // kPa to psi
    {0x0B, 0x0B, Mode01Rule::Number,       1, [](int a, int) { return a * 0.29613; },                             1},  // kPa to inHg
    {0x0C, 0x0C, Mode01Rule::Number,       2, [](int a, int b) { return (256 * a + b) * 0.25; },                  1},
    {0x0D, 0x0D, Mode01Rule::Number,       1, [](int a, int) { return a * 0.6214; },                              0},  // km/h to mph
    {0x0E, 0x0E, Mode01Rule::Number,       1, [](int a, int) { return (a - 128) * 0.5; },                         1},
    {0x0F, 0x0F, Mode01Rule::Number,       1, [](int a, int) { return (a - 40) * 1.8 + 32.0; },                   0},
    {0x10, 0x10, Mode01Rule::Number,       2, [](int a, int b) { return (256 * a + b) * 0.0013227500000000001; }, 1},  // g/s to lb/min
    {0x11, 0x11, Mode01Rule::Number,       1, [](int a, int) { return a * 0.39215686274509803; },                 1},
    {0x14, 0x1B, Mode01Rule::OxygenSensor, 2, nullptr,                                                            0},
};
// clang-format on

const Mode01Decoding* DecodingOf(std::uint8_t pid) {
    for (const Mode01Decoding& row : kMode01Decodings) {
        if (pid >= row.firstPid && pid <= row.lastPid) {
            return &row;
        }
    }
    return nullptr;
}

// With `decimals` decimals, a value exactly halfway rounded away from zero,
// as the plug-in shows it (printf alone would round 768.25 to 768.2).
std::string Fixed(double value, int decimals) {
    const double scaled = std::ldexp(value, decimals + 1);
    if (scaled == std::floor(scaled) && std::fmod(scaled, 2.0) != 0.0) {
        value = std::nextafter(value, value > 0.0 ? HUGE_VAL : -HUGE_VAL);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Hex(std::uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    return text;
}

std::string NameOf(std::uint8_t pid) {
    const LiveParameter* parameter = FindLiveParameterByPid(pid);
    return parameter != nullptr ? parameter->word : "PID " + Hex(pid);
}

// The PIDs the ECU reports, by the words `watch` takes; bit 7 of A stands for
// PID 0x01, bit 0 of D for PID 0x20.
std::string SupportedPids(const std::uint8_t* data) {
    std::string text = NameOf(0x00) + ":";
    int pid = 0;
    for (int i = 0; i < 4; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            ++pid;
            if ((data[i] >> bit) & 1) {
                const LiveParameter* parameter = FindLiveParameterByPid(static_cast<std::uint8_t>(pid));
                text +=
                    " " + (parameter != nullptr ? std::string(parameter->word) : Hex(static_cast<std::uint8_t>(pid)));
            }
        }
    }
    return text;
}

std::string Mode01(const std::uint8_t* message, std::size_t count) {
    const std::uint8_t pid = message[kMessagePidOffset];
    const std::uint8_t* data = message + kMessageDataOffset;
    const std::size_t dataCount = count - kMessageDataOffset;
    const Mode01Decoding* decoding = DecodingOf(pid);
    if (decoding == nullptr || dataCount < static_cast<std::size_t>(decoding->dataBytes)) {
        return NameOf(pid) + (dataCount == 0 ? "" : ": " + HexBytes(data, dataCount));
    }
    const LiveParameter* parameter = FindLiveParameterByPid(pid);
    switch (decoding->rule) {
        case Mode01Rule::Supported: return SupportedPids(data);
        case Mode01Rule::Monitor:
            return NameOf(pid) + ": warning light " + ((data[0] & 0x80) != 0 ? "on" : "off") + ", " +
                   std::to_string(data[0] & 0x7F) + " stored codes";
        case Mode01Rule::OxygenSensor: {
            const std::vector<ValueField> fields =
                parameter != nullptr ? FieldsOf(*parameter) : std::vector<ValueField>{{"O2S", "V"}, {"SFT", "%"}};
            const std::string trim = data[1] == 0xFF && ByteMarksNotUsed(pid, 1)
                                         ? std::string(kNotUsed)
                                         : Fixed(data[1] * 0.78125 - 100.0, 2) + " " + fields[1].unit;
            return fields[0].label + " " + Fixed(data[0] * 0.005, 3) + " " + fields[0].unit + ", " + fields[1].label +
                   " " + trim;
        }
        case Mode01Rule::Number: break;
    }
    const std::string unit = parameter != nullptr ? parameter->unit : "";
    return NameOf(pid) + " " + Fixed(decoding->value(data[0], dataCount > 1 ? data[1] : 0), decoding->decimals) +
           (unit.empty() ? "" : " " + unit);
}

// Modes 03 and 07: three two-byte codes a message; 00 00 fills a message
// that has fewer.
constexpr std::size_t kCodesPerMessage = 3;

std::string Codes(const char* kind, const std::uint8_t* message, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < kCodesPerMessage; ++i) {
        const std::size_t at = kMessagePidOffset + 2 * i;
        if (at + 1 < count && (message[at] != 0 || message[at + 1] != 0)) {
            list += (list.empty() ? "" : ", ") + TroubleCodeText(message[at], message[at + 1]);
        }
    }
    return std::string(kind) + " " + (list.empty() ? "none" : list);
}

}  // namespace

bool IsServiceAnswer(std::uint8_t service) {
    return service == kAnswerCurrentData || service == kAnswerStoredCodes || service == kAnswerClearCodes ||
           service == kAnswerPendingCodes || service == kRefusal;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : " ") + Hex(bytes[i]);
    }
    return text;
}

std::string TroubleCodeText(std::uint8_t first, std::uint8_t second) {
    if (first == 0 && second == 0) {
        return "00000";
    }
    // The top two bits name the system, the next two the first digit.
    constexpr const char* kSystems = "PCBU";
    char text[8];
    std::snprintf(text, sizeof text, "%c%d%X%02X", kSystems[first >> 6], (first >> 4) & 3, first & 0x0F,
                  static_cast<unsigned>(second));
    return text;
}

std::string DescribeMessage(const std::uint8_t* message, std::size_t count) {
    if (count <= kMessageServiceOffset) {
        return "";
    }
    const std::uint8_t service = message[kMessageServiceOffset];
    if (service == kAnswerCurrentData && count > kMessagePidOffset) {
        return Mode01(message, count);
    }
    if (service == kAnswerStoredCodes || service == kAnswerPendingCodes) {
        return Codes(service == kAnswerStoredCodes ? "stored codes" : "pending codes", message, count);
    }
    if (service == kAnswerClearCodes) {
        return "codes cleared";
    }
    if (service == kRefusal && count > kMessagePidOffset + 1) {
        return "refused service " + Hex(message[kMessagePidOffset]) + ", reason " + Hex(message[kMessagePidOffset + 1]);
    }
    const std::size_t rest = count - kMessagePidOffset;
    return "service " + Hex(service) + (rest == 0 ? "" : ": " + HexBytes(message + kMessagePidOffset, rest));
}

}  // namespace morvel::host
