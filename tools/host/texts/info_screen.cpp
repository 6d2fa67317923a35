#include "info_screen.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "code_descriptions.h"
#include "parameters.h"
#include "test_results.h"
#include "text_columns.h"
#include "trouble_code_items.h"
#include "unused_values.h"

namespace morvel::host {
namespace {

constexpr std::size_t kLabelWidth = 14;  // "Warning lamp", "Calibration"
constexpr std::size_t kIndent = 2;
constexpr std::size_t kCodeWidth = 7;  // "P0420" and two blanks
// A freeze-frame row: the parameter, its value and unit, what it is.
constexpr std::size_t kFrameNameWidth = 14;
constexpr std::size_t kFrameValueWidth = 16;
// A readiness monitor: its name and its state, two to a line.
constexpr std::size_t kMonitorNameWidth = 21;
constexpr std::size_t kMonitorStateWidth = 16;
// Bit 3 of byte B, which the plug-in reads as a fourth continuous monitor,
// is none of SAE J1979's eleven monitors (it tells a compression-ignition
// engine): the screen leaves it out.
constexpr std::size_t kMonitorB3 = 3;

// Module addresses by convention (SAE J1979's functional addressing leaves
// them to the maker; these are the usual ones).
struct ModuleName {
    const char* address;
    const char* name;
};
// clang-format off
constexpr ModuleName kModuleNames[] = {
//   address  name
    {"10",    "engine"},
    {"11",    "engine"},
    {"18",    "transmission"},
    {"19",    "transmission"},
    {"1A",    "transfer case"},
    {"28",    "brakes"},
    {"29",    "brakes"},
    {"40",    "body"},
};
// clang-format on

// What the vehicle side writes in place of a value: no frame after every
// attempt, no record, no answer in the records, and for the numbered answers
// of VIN and CALID, messages missing or wrong.
constexpr std::string_view kFailureTexts[] = {"TIMEOUT", "No Client Response", "No Server Response",
                                              "Incomplete Response", "Invalid Response"};

// Why an item has no value, or an empty text when it has one.
std::string WhyNot(const ReplyItem* item) {
    if (item == nullptr) { return "not read"; }
    if (!item->complete) { return "not read: " + item->value; }
    const std::vector<std::string> fields = ValueFields(item->value);
    if (fields.empty()) { return "no value"; }
    if (fields.size() == 1 &&
        std::find(std::begin(kFailureTexts), std::end(kFailureTexts), fields[0]) != std::end(kFailureTexts)) {
        return "not read (" + fields[0] + ")";
    }
    return "";
}

// The values of several modules in one field ("Yes, No").
std::vector<std::string> ModuleValues(const std::string& field) { return ValueFields(field); }

void Line(std::string& screen, const std::string& label, const std::string& text) {
    screen += Pad(label, kLabelWidth) + Wrap(text, kInfoWidth - kLabelWidth, kLabelWidth) + "\n";
}

// "JMB*36761500, JMB*36761501"
std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) { joined += (joined.empty() ? "" : ", ") + text; }
    return joined;
}

void Identification(std::string& screen, const InfoReadings& readings) {
    Line(screen, "Network", readings.network);
    std::vector<std::string> modules;
    for (const std::string& module : ModulesOf(readings)) { modules.push_back(DescribeModule(module)); }
    if (!modules.empty()) { Line(screen, "Modules", Joined(modules)); }
    const ReplyItem* vin = FindItem(readings.items, "VIN");
    const std::string vinFailure = WhyNot(vin);
    Line(screen, "VIN", vinFailure.empty() ? Joined(ValueFields(vin->value)) : vinFailure);
    const ReplyItem* calid = FindItem(readings.items, "CALID");
    const std::string calidFailure = WhyNot(calid);
    Line(screen, "Calibration", calidFailure.empty() ? Joined(ValueFields(calid->value)) : calidFailure);
}

// The lamp of any module that has it on, and the codes of every module.
std::string Lamp(const FieldReading& status) {
    bool on = false;
    double count = 0;
    for (const std::string& value : ModuleValues(status.values[0])) { on = on || value == "True"; }
    for (const std::string& value : ModuleValues(status.values[1])) { count += NumberIn(value).value_or(0); }
    const int codes = static_cast<int>(count);
    return std::string(on ? "on" : "off") + ", " +
           (codes == 0 ? "no stored codes" : std::to_string(codes) + (codes == 1 ? " stored code" : " stored codes"));
}

// Through the frame adapter the status is the first module's answer alone,
// while the stored codes are every module's: when more codes were read than
// that module counts, the line says so rather than contradict the list below.
std::string OtherModulesCodes(const InfoReadings& readings, const FieldReading& status) {
    const ReplyItem* item = FindItem(readings.items, "DTC03");
    if (!WhyNot(item).empty() || ModuleValues(status.values[1]).size() != 1) { return ""; }
    const std::size_t read = ReadGenericCodes(item->value).codes.size();
    const double counted = NumberIn(status.values[1]).value_or(0);
    if (static_cast<double>(read) <= counted) { return ""; }
    return " (one module's count; " + std::to_string(read) + (read == 1 ? " stored code" : " stored codes") + " read)";
}

// A monitor is complete when every module that has it says so, not supported
// when none has it.
std::string MonitorState(const std::string& field) {
    bool supported = false;
    bool incomplete = false;
    for (const std::string& value : ModuleValues(field)) {
        supported = supported || value != "N/A";
        incomplete = incomplete || value == "No";
    }
    return !supported ? "not supported" : incomplete ? "incomplete" : "complete";
}

std::string MonitorName(const std::string& label) {
    constexpr std::string_view kSuffix = " complete";
    return label.size() > kSuffix.size() && label.ends_with(kSuffix) ? label.substr(0, label.size() - kSuffix.size())
                                                                     : label;
}

void Monitors(std::string& screen, const FieldReading& status) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < kMonitorCount; ++i) {
        const std::string state = MonitorState(status.values[kFirstMonitorField + i]);
        if (i == kMonitorB3) { continue; }
        cells.push_back(Pad(MonitorName(kMonitorStatusFields[kFirstMonitorField + i].label), kMonitorNameWidth) +
                        state);
    }
    // Down the first column, then the second.
    const std::size_t rows = (cells.size() + 1) / 2;
    for (std::size_t row = 0; row < rows; ++row) {
        std::string line = std::string(kIndent, ' ') + cells[row];
        if (row + rows < cells.size()) {
            line = Pad(line, kIndent + kMonitorNameWidth + kMonitorStateWidth) + cells[row + rows];
        }
        screen += line + "\n";
    }
}

void Status(std::string& screen, const InfoReadings& readings) {
    const ReplyItem* item = FindItem(readings.items, "STAT");
    const std::string failure = WhyNot(item);
    const LiveParameter& stat = *FindLiveParameter("STAT");
    const FieldReading status = ReadFields(stat, failure.empty() ? item->value : "");
    // A value of another shape than the monitor status comes back whole in the first field.
    const bool whole = failure.empty() && ValueFields(item->value).size() % FieldsOf(stat).size() == 0;
    if (!whole) {
        Line(screen, "Warning lamp", failure.empty() ? "not understood: " + item->value : failure);
        screen += "\nReadiness monitors: " + (failure.empty() ? std::string("not understood") : failure) + "\n";
        return;
    }
    Line(screen, "Warning lamp", Lamp(status) + OtherModulesCodes(readings, status));
    screen += "\nReadiness monitors (since the codes were cleared)\n";
    Monitors(screen, status);
}

// The lines of one list: each code and its text, behind `indent` blanks.
void CodeLines(std::string& screen, const CodeReading& reading, std::size_t indent) {
    for (const TroubleCode& code : reading.codes) {
        const std::string_view text = DescribeTroubleCode(code.code);
        const std::string column = std::string(indent, ' ') + Pad(code.code, kCodeWidth);
        screen += column +
                  Wrap(text.empty() ? "no generic description" : std::string(text), kInfoWidth - column.size(),
                       column.size()) +
                  "\n";
    }
}

// A list's codes, or why there are none ("none", "not read (...)").
std::string ReadList(const ReplyItem* item, CodeReading& reading) {
    std::string failure = WhyNot(item);
    if (failure.empty() || failure == "no value") {
        reading = ReadGenericCodes(item->value);
        if (reading.codes.empty() && !reading.note.empty() && reading.note != "No Codes") {
            failure = "not read (" + reading.note + ")";
        } else {
            failure.clear();
        }
    }
    return !failure.empty() ? failure : reading.codes.empty() ? "none" : "";
}

// Each module's list under its name, when every module's was read.
bool ModuleCodes(std::string& screen, const InfoReadings& readings, const char* key, const char* title) {
    const std::vector<std::string> modules = ModulesOf(readings);
    if (modules.size() < 2 || FindItem(readings.items, ModuleKey(key, modules[0])) == nullptr) { return false; }
    screen += std::string(title) + "\n";
    for (const std::string& module : modules) {
        CodeReading reading;
        const std::string why = ReadList(FindItem(readings.items, ModuleKey(key, module)), reading);
        screen += std::string(kIndent, ' ') + DescribeModule(module) + (why.empty() ? "" : ": " + why) + "\n";
        CodeLines(screen, reading, 2 * kIndent);
    }
    return true;
}

void Codes(std::string& screen, const InfoReadings& readings, const char* key, const char* title) {
    if (ModuleCodes(screen, readings, key, title)) { return; }
    const ReplyItem* item = FindItem(readings.items, key);
    std::string failure = WhyNot(item);
    CodeReading reading;
    if (failure.empty() || failure == "no value") {
        reading = ReadGenericCodes(item->value);
        if (reading.codes.empty() && !reading.note.empty() && reading.note != "No Codes") {
            failure = "not read (" + reading.note + ")";
        } else {
            failure.clear();
        }
    }
    if (!failure.empty() || reading.codes.empty()) {
        screen += std::string(title) + ": " + (failure.empty() ? "none" : failure) + "\n";
        return;
    }
    screen += std::string(title) + "\n";
    for (const TroubleCode& code : reading.codes) {
        const std::string_view text = DescribeTroubleCode(code.code);
        const std::string column = std::string(kIndent, ' ') + Pad(code.code, kCodeWidth);
        screen += column +
                  Wrap(text.empty() ? "no generic description" : std::string(text), kInfoWidth - column.size(),
                       column.size()) +
                  "\n";
    }
}

void FrameValues(std::string& screen, const InfoReadings& readings) {
    std::vector<std::string> missing;
    for (const ReplyItem& item : readings.items) {
        if (!item.key.starts_with("FF-") || item.key == "FF-DTC") { continue; }
        const LiveParameter* parameter = FindLiveParameter(std::string_view(item.key).substr(3));
        if (parameter == nullptr) { continue; }
        const std::string failure = WhyNot(&item);
        FieldReading reading = ReadFields(*parameter, failure.empty() ? item.value : "");
        MarkNotUsed(*parameter, reading);
        if (!failure.empty() || !reading.failure.empty()) {
            missing.push_back(parameter->word);
            continue;
        }
        const std::vector<ValueField> fields = FieldsOf(*parameter);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string name = fields.size() == 1 ? parameter->word : fields[i].label;
            const std::string unit = UnitOfValue(reading.values[i], fields[i].unit);
            const std::string value = reading.values[i] + (unit.empty() ? "" : " " + unit);
            std::string line = std::string(kIndent, ' ') + Pad(name, kFrameNameWidth);
            if (i == 0) {
                line = Pad(line + value, kIndent + kFrameNameWidth + kFrameValueWidth);
                line += Shorten(parameter->quantity, kInfoWidth - std::min(kInfoWidth - 1, DisplayWidth(line)));
            } else {
                line += value;
            }
            screen += line + "\n";
        }
    }
    if (!missing.empty()) {
        screen += std::string(kIndent, ' ') +
                  Wrap("not in the freeze frame: " + Joined(missing), kInfoWidth - 2 * kIndent, 2 * kIndent) + "\n";
    }
}

void FreezeFrame(std::string& screen, const InfoReadings& readings) {
    const ReplyItem* item = FindItem(readings.items, "FF-DTC");
    const std::string failure = WhyNot(item);
    if (!failure.empty()) {
        screen += "Freeze frame: " + failure + "\n";
        return;
    }
    const std::string code = ValueFields(item->value)[0];
    if (code == "00000") {
        screen += "Freeze frame: none stored\n";
        return;
    }
    const std::string_view text = DescribeTroubleCode(code);
    const ReplyItem* module = FindItem(readings.items, kFrameModuleKey);
    const std::string by = module != nullptr ? " by " + DescribeModule(module->value) : "";
    screen += Wrap("Freeze frame, stored" + by + " with " + code + (text.empty() ? "" : " (" + std::string(text) + ")"),
                   kInfoWidth - kIndent, kIndent) +
              "\n";
    FrameValues(screen, readings);
}

}  // namespace

std::vector<std::string> ModulesOf(const InfoReadings& readings) {
    const ReplyItem* item = FindItem(readings.items, "MODULES");
    if (item == nullptr || !item->complete) { return {}; }
    return ValueFields(item->value);
}

std::string ModuleKey(const std::string& key, const std::string& module) { return key + "@" + module; }

std::string DescribeModule(const std::string& address) {
    for (const ModuleName& known : kModuleNames) {
        if (address == known.address) { return address + " " + known.name; }
    }
    return address;
}

std::string RenderInfo(const InfoReadings& readings) {
    std::string screen = "Vehicle on " + readings.where + "\n\n";
    Identification(screen, readings);
    Status(screen, readings);
    screen += "\n";
    Codes(screen, readings, "DTC03", "Stored codes");
    Codes(screen, readings, "DTC07", "Pending codes");
    screen += "\n";
    FreezeFrame(screen, readings);
    const std::string tests = RenderTestSummary(readings.items);
    if (!tests.empty()) { screen += "\n" + tests; }
    return screen;
}

}  // namespace morvel::host
