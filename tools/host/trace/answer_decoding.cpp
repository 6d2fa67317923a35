/*
 * Turns one vehicle message into a line of text for someone reading a trace. DescribeMessage
 * chooses by the service byte: current data goes to Mode01, code answers go to Codes, and what no
 * branch takes is shown as its service and hex bytes. Mode01 combines two tables for the same PID:
 * the live parameter gives word and unit, the PID rule gives formula, decimals and the data bytes
 * needed. No state is kept between calls; lengths are checked on the way down, and the inner
 * functions rely on the checks made before them.
 */
#include "answer_decoding.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "parameters.h"
#include "tool_text.h"
#include "unused_values.h"

namespace morvel::host {
namespace {

// The trace table decodes the first 32 PIDs' numbers, oxygen sensors, listing
// and monitor status with the PID table's formulas and decimals, and shows the
// other PIDs (status texts, codes, the later PIDs) as their data bytes.
const tables::RuleRow* DecodingOf(std::uint8_t pid) {
    if (pid >= tables::kFirstLaterPid) { return nullptr; }
    const tables::RuleRow& rule = tables::RuleOf(tables::PidRowOf(pid).rule);
    // A row without a value formula still counts as decoded when its layout is List or
    // MonitorStatus, because Mode01 reads those two straight from the data bytes. A null result
    // makes Mode01 fall back to hex.
    const bool decoded =
        rule.value != nullptr || rule.layout == ValueLayout::List || rule.layout == ValueLayout::MonitorStatus;
    return decoded ? &rule : nullptr;
}

// With `decimals` decimals, a value exactly halfway rounded away from zero,
// as the plug-in shows it (printf alone would round 768.25 to 768.2).
std::string Fixed(double value, int decimals) {
    // A double sits exactly on a decimal tie only when value times 2^(decimals + 1) is an odd
    // integer. For 768.25 with one decimal that is 3073, so the value moves one step outward and
    // prints as 768.3; 768.5 gives 3074 and is left alone.
    const double scaled = std::ldexp(value, decimals + 1);
    if (scaled == std::floor(scaled) && std::fmod(scaled, 2.0) != 0.0) {
        value = std::nextafter(value, value > 0.0 ? HUGE_VAL : -HUGE_VAL);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string NameOf(std::uint8_t pid) {
    const LiveParameter* parameter = FindLiveParameterByPid(pid);
    return parameter != nullptr ? parameter->word : "PID " + tools::HexByte(pid);
}

// The PIDs the ECU reports, by the words `watch` takes; bit 7 of A stands for
// PID 0x01, bit 0 of D for PID 0x20.
std::string SupportedPids(const std::uint8_t* data) {
    std::string text = NameOf(0x00) + ":";
    int pid = 0;
    for (int i = 0; i < 4; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            // Raised before use, so the first bit tested is PID 1 and the last PID 32. A first
            // byte of BE (1011 1110) lists PIDs 01, 03, 04, 05, 06 and 07.
            ++pid;
            if ((data[i] >> bit) & 1) {
                const LiveParameter* parameter = FindLiveParameterByPid(static_cast<std::uint8_t>(pid));
                text += " " + (parameter != nullptr ? std::string(parameter->word)
                                                    : tools::HexByte(static_cast<std::uint8_t>(pid)));
            }
        }
    }
    return text;
}

// Needs count above kMessagePidOffset, which DescribeMessage tests; otherwise the subtraction for
// dataCount would wrap. An answer with fewer data bytes than its rule asks for is shown as hex
// instead of being decoded with made-up zeros.
std::string Mode01(const std::uint8_t* message, std::size_t count) {
    const std::uint8_t pid = message[kMessagePidOffset];
    const std::uint8_t* data = message + kMessageDataOffset;
    const std::size_t dataCount = count - kMessageDataOffset;
    const tables::RuleRow* decoding = DecodingOf(pid);
    if (decoding == nullptr || dataCount < decoding->dataBytes) {
        return NameOf(pid) + (dataCount == 0 ? "" : ": " + HexBytes(data, dataCount));
    }
    // The formulas take four bytes however many the PID has; with two data bytes, C and D are
    // passed as 0.
    const auto byte = [&](std::size_t i) { return i < dataCount ? int{data[i]} : 0; };
    const tables::DataBytes x{byte(0), byte(1), byte(2), byte(3)};
    const LiveParameter* parameter = FindLiveParameterByPid(pid);
    switch (decoding->layout) {
        case ValueLayout::List: return SupportedPids(data);
        case ValueLayout::MonitorStatus:
            return NameOf(pid) + ": warning light " + ((data[0] & 0x80) != 0 ? "on" : "off") + ", " +
                   std::to_string(data[0] & 0x7F) + " stored codes";
        case ValueLayout::OxygenSensor: {
            const std::vector<ValueField> fields =
                parameter != nullptr ? FieldsOf(*parameter) : std::vector<ValueField>{{"O2S", "V"}, {"SFT", "%"}};
            // The not-used mark has to be tested before the formula, which would turn FF into an
            // ordinary percentage. ByteMarksNotUsed decides whether FF has that meaning for this
            // PID.
            const std::string trim = data[1] == 0xFF && ByteMarksNotUsed(pid, 1)
                                         ? std::string(kNotUsed)
                                         : Fixed(decoding->second(x), decoding->secondDecimals) + " " + fields[1].unit;
            return fields[0].label + " " + Fixed(decoding->value(x), decoding->decimals) + " " + fields[0].unit + ", " +
                   fields[1].label + " " + trim;
        }
        default: break;
    }
    const std::string unit = parameter != nullptr ? parameter->unit : "";
    return NameOf(pid) + " " + Fixed(decoding->value(x), decoding->decimals) + (unit.empty() ? "" : " " + unit);
}

// Modes 03 and 07: three two-byte codes a message; 00 00 fills a message
// that has fewer.
constexpr std::size_t kCodesPerMessage = 3;

std::string Codes(const char* kind, const std::uint8_t* message, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < kCodesPerMessage; ++i) {
        // Code i starts at byte 4 + 2i, so three codes take bytes 4 to 9. A pair missing either
        // byte is skipped, and bytes after the third pair are not read.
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

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) { return tools::HexBytes(bytes, count); }

std::string TroubleCodeText(std::uint8_t first, std::uint8_t second) {
    if (first == 0 && second == 0) { return "00000"; }
    return tools::TroubleCodeText(first, second);
}

std::string DescribeMessage(const std::uint8_t* message, std::size_t count) {
    // Past this test count is at least 4, so the subtraction for `rest` further down cannot wrap.
    if (count <= kMessageServiceOffset) { return ""; }
    const std::uint8_t service = message[kMessageServiceOffset];
    if (service == kAnswerCurrentData && count > kMessagePidOffset) { return Mode01(message, count); }
    if (service == kAnswerStoredCodes || service == kAnswerPendingCodes) {
        return Codes(service == kAnswerStoredCodes ? "stored codes" : "pending codes", message, count);
    }
    if (service == kAnswerClearCodes) { return "codes cleared"; }
    // A refusal lacking its service or reason byte falls through to the plain service form.
    if (service == kRefusal && count > kMessagePidOffset + 1) {
        return "refused service " + tools::HexByte(message[kMessagePidOffset]) + ", reason " +
               tools::HexByte(message[kMessagePidOffset + 1]);
    }
    const std::size_t rest = count - kMessagePidOffset;
    return "service " + tools::HexByte(service) + (rest == 0 ? "" : ": " + HexBytes(message + kMessagePidOffset, rest));
}

}  // namespace morvel::host
