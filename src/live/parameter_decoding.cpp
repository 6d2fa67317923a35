#include "live/parameter_decoding.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "codes/trouble_code_text.h"
#include "live/parameter_catalogue.h"

namespace morvel::live {
namespace {

using tables::DataBytes;

// clang-format off
// Fuel system 1 status: the lowest set bit of bits 0 to 4 decides.
constexpr const char* kFuelSystemTexts[] = {
    "OL S",   // bit 0: open loop, not yet ready for closed loop
    "CL",     // bit 1: closed loop on the oxygen sensors
    "OL D",   // bit 2: open loop for driving conditions
    "OL F",   // bit 3: open loop for a system fault
    "CL F",   // bit 4: closed loop, an oxygen sensor at fault
};

struct ValueText {
    int value;
    const char* text;
};
constexpr ValueText kSecondaryAirTexts[] = {
    {1, "ON UP"},    // upstream of the first catalytic converter
    {2, "ON DWN"},   // downstream
    {4, "OFF"},
};
constexpr ValueText kObdRequirementTexts[] = {
    {1, "2"},        // OBD II (California)
    {2, "FED"},      // federal OBD
    {3, "FED+2"},    // federal OBD and OBD II
    {4, "1"},        // OBD I
    {5, "NONE"},
    {6, "EOBD"},
};
// clang-format on

// "%6.<decimals>f", except that a value lying exactly halfway between two
// printable values is rounded away from zero, as the host has always been
// shown it (printf would round 768.25 to the even 768.2). A value with d
// decimals is exactly halfway when it is an odd multiple of 2^-(d+1); moving
// it one step outwards lets printf's exact rounding go the same way.
constexpr std::size_t kFieldWidth = 6;

void AppendFixed(DecodedText& out, double value, int decimals) {
    const double scaled = std::ldexp(value, decimals + 1);
    if (scaled == std::floor(scaled) && std::fmod(scaled, 2.0) != 0.0) {
        value = std::nextafter(value, value > 0.0 ? HUGE_VAL : -HUGE_VAL);
    }
    // to_chars gives printf's exact digits, several times faster.
    char text[64];  // the readings stay far below 10^40
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    const std::size_t length = r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - text) : 0;
    for (std::size_t pad = length; pad < kFieldWidth; ++pad) { out.Append(' '); }
    out.Append(text, length);
}

template <std::size_t N>
void ReplaceByValue(DecodedText& out, const ValueText (&rows)[N], int value) {
    for (const ValueText& row : rows) {
        if (row.value == value) {
            out.Start(row.text);
            return;
        }
    }
}

// The listings (PIDs 0x00, 0x20 and 0x40): the reply key of every one of the
// next 32 PIDs the ECU supports, bit 7 of A standing for the first (0x01
// after PID 0x00) and bit 0 of D for the last (0x20). A PID beyond the table
// has no key and is not listed.
void SupportedList(int base, DataBytes x, DecodedText& out) {
    out.Start(",");
    const int bytes[4] = {x.a, x.b, x.c, x.d};
    int pid = base;
    for (int byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            ++pid;
            if (((byte >> bit) & 1) && pid <= kLastPid) {
                out.Append(PidKey(static_cast<std::uint8_t>(pid)));
                out.Append(',');
            }
        }
    }
}

// A monitor that is not supported reads N/A; a supported one reads No while
// its test is not complete (completion bit set) and Yes once it is.
void AppendMonitor(DecodedText& out, bool supported, bool incomplete) {
    out.Append(!supported ? "N/A," : incomplete ? "No," : "Yes,");
}

// PID 0x01: lamp, stored code count, then the four continuous monitors of B
// (support bits 0 to 3, completion bits 4 to 7) and the eight non-continuous
// monitors of C (support) and D (completion).
void MonitorStatus(DataBytes x, DecodedText& out) {
    out.Start((x.a & 0x80) ? "True," : "False,");
    char count[8];
    const std::to_chars_result r = std::to_chars(count, count + sizeof count, x.a & 0x7F);
    out.Append(count, static_cast<std::size_t>(r.ptr - count));
    out.Append(',');
    for (int i = 0; i < 4; ++i) { AppendMonitor(out, (x.b >> i) & 1, (x.b >> (i + 4)) & 1); }
    for (int i = 0; i < 8; ++i) { AppendMonitor(out, (x.c >> i) & 1, (x.d >> i) & 1); }
}

// PID 0x41: the same twelve monitors for the current driving cycle, with
// their enable bits where PID 0x01 has its support bits; byte A is reserved.
void MonitorsThisCycle(DataBytes x, DecodedText& out) {
    out.Clear();
    for (int i = 0; i < 4; ++i) { AppendMonitor(out, (x.b >> i) & 1, (x.b >> (i + 4)) & 1); }
    for (int i = 0; i < 8; ++i) { AppendMonitor(out, (x.c >> i) & 1, (x.d >> i) & 1); }
}

void FuelSystemStatus(DataBytes x, DecodedText& out) {
    for (int bit = 0; bit < 5; ++bit) {
        if ((x.a >> bit) & 1) {
            out.Start(kFuelSystemTexts[bit]);
            return;
        }
    }
    out.Start("RSV");
}

void Decode(DecodeRule rule, const std::uint8_t* response, DecodedText& out) {
    out.Start("N/A");
    const DataBytes x{response[6], response[7], response[8], response[9]};

    const tables::RuleRow& row = tables::RuleOf(rule);
    if (row.second != nullptr) {
        // Two numbers, each in a field of its own.
        out.Start(",");
        AppendFixed(out, row.value(x), row.decimals);
        out.Append(',');
        AppendFixed(out, row.second(x), row.secondDecimals);
        out.Append(',');
        return;
    }
    if (row.value != nullptr) {
        out.Clear();
        AppendFixed(out, row.value(x), row.decimals);
        return;
    }
    switch (rule) {
        case DecodeRule::SupportedList: SupportedList(response[5], x, out); return;
        case DecodeRule::MonitorStatus: MonitorStatus(x, out); return;
        case DecodeRule::FreezeFrameCode: {
            char code[codes::kTroubleCodeTextSize];
            codes::FormatTroubleCode(response[6], response[7], code);
            out.Start(code);
            return;
        }
        case DecodeRule::FuelSystemStatus: FuelSystemStatus(x, out); return;
        case DecodeRule::SecondaryAir: ReplaceByValue(out, kSecondaryAirTexts, x.a); return;
        case DecodeRule::ObdRequirement: ReplaceByValue(out, kObdRequirementTexts, x.a); return;
        case DecodeRule::AuxInput: out.Start((x.a & 1) ? "ON" : "OFF"); return;
        case DecodeRule::MonitorsThisCycle: MonitorsThisCycle(x, out); return;
        default: return;  // NotDecoded (and the numbers, handled above)
    }
}

DecodeRule RuleOf(std::uint8_t pid, Rules rules) { return rules == Rules::EveryPid ? PidRule(pid) : RuleForPid(pid); }

}  // namespace

int DataBytesOf(std::uint8_t pid, Rules rules) { return tables::RuleOf(RuleOf(pid, rules)).dataBytes; }

void DecodeParameter(const std::uint8_t* buffer, std::size_t position, Rules rules, DecodedText& out) {
    const std::uint8_t* response = buffer + position;
    Decode(RuleOf(response[5], rules), response, out);
}

}  // namespace morvel::live
