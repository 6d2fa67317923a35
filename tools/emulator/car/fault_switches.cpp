/*
 * Parses the text of a fault switch, `name`, `name=value`, either with `@message` after it, into a
 * `FaultSetting`, and prints the switches for help texts. Both directions work from the table
 * `kFaultSwitches`, whose rows give the name, the kind of value, its limits and its defaults.
 * Parsing splits the text, finds the row, then checks the value by the row's kind; `out` is
 * written only once the whole switch has been accepted, and a refusal leaves its reason in
 * `error`.
 */
#include "fault_switches.h"

namespace morvel::emulator {

namespace {

// Accepts decimal digits only, with no sign or spaces. Nine digits at most keep `n` within
// 999999999, so the 32-bit sum cannot overflow before it is compared with `max`. On failure `out`
// keeps its value, so a default put there survives.
bool ParseCount(std::string_view text, std::uint32_t max, std::uint32_t& out) {
    if (text.empty() || text.size() > 9) { return false; }
    std::uint32_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') { return false; }
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n > max) { return false; }
    out = n;
    return true;
}

// The switch as given, quoted, then why it was refused.
std::string Refused(std::string_view text, const char* why) {
    std::string message(1, '"');
    message.append(text);
    message.append("\": ");
    message.append(why);
    return message;
}

}  // namespace

bool ParseFaultSwitch(std::string_view text, FaultSetting& out, std::uint32_t* slowMs, std::string& error) {
    std::string_view name = text;
    std::string_view from;
    std::string_view value;
    // Tells `name=` from `name`: both leave `value` empty, but only the second may fall back on an
    // optional default.
    bool hasValue = false;
    // The message number is cut off before '=' is looked for, so `name=300@5` yields name `name`,
    // value `300` and message `5`.
    if (const auto at = name.find('@'); at != std::string_view::npos) {
        from = name.substr(at + 1);
        name = name.substr(0, at);
        if (from.empty()) {
            error = Refused(text, "a message number must follow '@'");
            return false;
        }
    }
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
    }
    const FaultSwitchRow* row = nullptr;
    for (const FaultSwitchRow& r : kFaultSwitches) {
        if (name == r.name) { row = &r; }
    }
    if (row == nullptr) {
        error = "unknown fault \"" + std::string(name) + "\"";
        return false;
    }
    // Without '@' the fault applies from message 1. Zero is refused below because the box reads a
    // `fromMessage` of 0 as switched off.
    FaultSetting setting{row->fault, 1, row->value, 0};
    if (!from.empty()) {
        std::uint32_t n = 0;
        if (!ParseCount(from, 1000000, n) || n == 0) {
            error = Refused(text, "the message number must be 1 or more");
            return false;
        }
        setting.fromMessage = n;
    }
    const std::string form = std::string("the form is ") + row->form;
    // Returns false so that a case can report its error and leave the parser in one statement.
    const auto refuse = [&](const std::string& why) {
        error = Refused(text, why.c_str());
        return false;
    };
    switch (row->takes) {
        case Takes::Nothing:
            if (hasValue) { return refuse("takes no value (" + form + ")"); }
            break;
        case Takes::Number: {
            if (!hasValue) {
                if (row->optional) { break; }
                return refuse("needs a value: " + form);
            }
            if (!ParseCount(value, row->max, setting.value) || setting.value < row->min) {
                return refuse(form + " with a value from " + std::to_string(row->min) + " to " +
                              std::to_string(row->max));
            }
            // Written only for a value given in the text; when an optional value is left out, the
            // caller's `slowMs` stays as it was.
            if (row->fault == Fault::Slow && slowMs != nullptr) { *slowMs = setting.value; }
            break;
        }
        // A missing value is an empty string here, which matches neither word and is refused with
        // the form.
        case Takes::Which:
            if (value == "check") {
                setting.value = kCorruptCheck;
            } else if (value == "data") {
                setting.value = kCorruptData;
            } else {
                return refuse(form);
            }
            break;
        // The value is a size with an optional gap: `20/50` gives 20 and a gap of 50, and `20`
        // alone takes the row's gap. `20/` is refused, since an empty gap is not a number.
        case Takes::Pieces: {
            std::string_view size = value;
            std::string_view gap;
            setting.gapMs = row->gap;
            if (const auto slash = value.find('/'); slash != std::string_view::npos) {
                size = value.substr(0, slash);
                gap = value.substr(slash + 1);
                if (!ParseCount(gap, row->gapMax, setting.gapMs)) {
                    return refuse(form + ", GAPMS from 0 to " + std::to_string(row->gapMax));
                }
            }
            if (!hasValue || !ParseCount(size, row->max, setting.value) || setting.value < row->min) {
                return refuse(form + ", the first value from " + std::to_string(row->min) + " to " +
                              std::to_string(row->max));
            }
            break;
        }
    }
    out = setting;
    return true;
}

const char* FaultName(Fault fault) {
    for (const FaultSwitchRow& r : kFaultSwitches) {
        if (r.fault == fault) { return r.name; }
    }
    return "?";
}

// Puts brackets round the value part when it may be left out, so `name=MS` becomes `name[=MS]`. A
// form that already has '[' before its '=' is returned unchanged, which avoids doubled brackets.
std::string ShownForm(const FaultSwitchRow& row) {
    const std::string form = row.form;
    const std::size_t eq = form.find('=');
    if (!row.optional || eq == std::string::npos || (eq > 0 && form[eq - 1] == '[')) { return form; }
    return form.substr(0, eq) + "[" + form.substr(eq) + "]";
}

std::string FaultSwitchList() {
    std::string list;
    for (const FaultSwitchRow& row : kFaultSwitches) {
        if (!list.empty()) { list += ", "; }
        list += ShownForm(row);
        if (row.note[0] != '\0') { list += std::string(" (") + row.note + ")"; }
    }
    return list;
}

}  // namespace morvel::emulator
