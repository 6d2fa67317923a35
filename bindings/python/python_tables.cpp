// Writes morvel/_tables.py, the tables the Python binding shares with the
// plug-in and the host: every mode 01 PID row as the host reads it (the words
// a person types, the keywords, the fields of a value and their units, what
// the quantity is), which values are words rather than numbers, the readiness
// monitors of the monitor status, and the host's texts of the generic trouble
// codes. The binding holds no copy of its own: the file is written from the
// same tables the host is built from.
//
//   morvel-python-tables FILE           writes FILE
//   morvel-python-tables --check FILE   exit status 1 when FILE is not what would be written
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "code_descriptions.h"
#include "parameters.h"

namespace {

using morvel::host::LiveParameter;
using morvel::host::ValueField;
namespace tables = morvel::tables;

// A Python string literal; the file is UTF-8, so the units' degree signs stay as they are.
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') { quoted += '\\'; }
        quoted += c;
    }
    return quoted + "\"";
}

std::string QuotedOrNone(const char* text) { return text == nullptr ? "None" : Quoted(text); }

std::string_view LayoutName(tables::Layout layout) {
    switch (layout) {
        case tables::Layout::One: return "one";
        case tables::Layout::List: return "list";
        case tables::Layout::OxygenSensor: return "oxygen sensor";
        case tables::Layout::MonitorStatus: return "monitor status";
        case tables::Layout::MonitorsThisCycle: return "monitors this cycle";
        case tables::Layout::WideRange: return "wide range";
        case tables::Layout::BankPair: return "bank pair";
    }
    return "one";
}

std::string Fields(const std::vector<ValueField>& fields) {
    std::string text = "(";
    for (const ValueField& field : fields) {
        text += (text.size() > 1 ? ", (" : "(") + Quoted(field.label) + ", " + Quoted(field.unit) + ")";
    }
    return text + (fields.size() == 1 ? ",)" : ")");
}

std::string Render() {
    std::ostringstream out;
    out << "\"\"\"The tables the binding shares with the plug-in and morvel-host, written\n"
           "by morvel-python-tables (bindings/python/python_tables.cpp) from the PID\n"
           "table and the host's code texts. Do not edit: after a change to either,\n"
           "`cmake --build --preset default --target python-tables` writes it again\n"
           "(a test of the binding fails while it is out of date).\"\"\"\n\n"
           "# fmt: off\n\n"
           "# Every mode 01 PID, in PID order: (PID, reply key, the word the host takes\n"
           "# or None, the once keyword or None, the repeated keyword or None, the\n"
           "# layout of one module's value, what the quantity is, the fields of one\n"
           "# module's value as (label, unit)). A PID without keywords is one the\n"
           "# plug-in only lists.\n"
           "PIDS = (\n";
    for (const tables::PidRow& row : tables::kPids) {
        const LiveParameter* parameter = morvel::host::FindLiveParameterByPid(row.pid);
        const tables::RuleRow& rule = tables::RuleOf(row.rule);
        out << "    (0x" << std::hex << std::uppercase << (row.pid < 16 ? "0" : "") << int{row.pid} << std::dec << ", "
            << Quoted(row.key) << ", ";
        if (parameter != nullptr) {
            out << Quoted(parameter->word) << ", " << QuotedOrNone(parameter->onceKeyword) << ", "
                << QuotedOrNone(parameter->repeatedKeyword) << ", " << Quoted(LayoutName(parameter->layout)) << ", "
                << Quoted(row.quantity) << ", " << Fields(morvel::host::FieldsOf(*parameter)) << "),\n";
        } else {
            out << "None, None, None, " << Quoted(LayoutName(rule.layout)) << ", " << Quoted(row.quantity)
                << ", ()),\n";
        }
    }
    out << ")\n\n"
           "# The reply keys whose value the plug-in writes in words, as a code or as a\n"
           "# list (\"ON UP\", \"FED\", the monitor status), not as numbers.\n"
           "TEXT_VALUES = frozenset((\n";
    for (const tables::PidRow& row : tables::kPids) {
        if (tables::RuleOf(row.rule).value == nullptr) { out << "    " << Quoted(row.key) << ",\n"; }
    }
    out << "))\n\n"
           "# The fields of the monitor status before its readiness monitors.\n"
           "FIRST_MONITOR_FIELD = "
        << morvel::host::kFirstMonitorField
        << "\n\n"
           "# The generic trouble codes' texts, by code.\n"
           "CODE_DESCRIPTIONS = {\n";
    for (const morvel::host::CodeDescription& row : morvel::host::kCodeDescriptions) {
        out << "    " << Quoted(row.code) << ": " << Quoted(row.text) << ",\n";
    }
    out << "}\n\n"
           "# The text of a code in a vehicle maker's range.\n"
           "MANUFACTURER_SPECIFIC = "
        << Quoted(morvel::host::kManufacturerSpecific) << "\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::cerr << "usage: morvel-python-tables [--check] FILE\n";
        return 2;
    }
    const char* path = argv[argc - 1];
    const std::string text = Render();
    if (check) {
        std::ifstream in(path, std::ios::binary);
        const std::string present((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (present != text) {
            std::cerr << path
                      << " is not what the PID table and the host's code texts give; write it again with\n"
                         "  cmake --build --preset default --target python-tables\n";
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "morvel-python-tables: could not write " << path << "\n";
        return 1;
    }
    return 0;
}
