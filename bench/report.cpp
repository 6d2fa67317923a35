#include "report.h"

#include <cstdarg>
#include <cstdio>

namespace morvel_bench {
namespace {

// clang-format off
struct Column {
    const char* title;
    int width;
};
constexpr Column kColumns[] = {
//   title          width
    {"area",          6},
    {"item",         40},
    {"measured",     14},
    {"reference",    18},
    {"detail",       34},
    {"allocs",        8},
    {"target",       18},
    {"ok",            4},
};
// clang-format on

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Met: return "yes";
        case Verdict::Missed: return "NO";
        case Verdict::Informative: return "-";
    }
    return "-";
}

void PrintCells(const char* const (&cells)[std::size(kColumns)]) {
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        if (i + 1 == std::size(kColumns)) {
            std::printf("%s\n", cells[i]);
        } else {
            std::printf("%-*s  ", kColumns[i].width, cells[i]);
        }
    }
    std::fflush(stdout);
}

}  // namespace

void PrintHeader() {
    const char* cells[std::size(kColumns)];
    for (std::size_t i = 0; i < std::size(kColumns); ++i) { cells[i] = kColumns[i].title; }
    PrintCells(cells);
}

void PrintRow(const Row& row) {
    const char* const cells[std::size(kColumns)] = {
        row.area.c_str(),   row.item.c_str(),   row.measured.c_str(), row.reference.c_str(),
        row.detail.c_str(), row.allocs.c_str(), row.target.c_str(),   VerdictText(row.verdict),
    };
    PrintCells(cells);
}

std::string Format(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string FormatAllocations(double perOperation) {
    if (perOperation == static_cast<double>(static_cast<std::uint64_t>(perOperation))) {
        return Format("%llu", static_cast<unsigned long long>(perOperation));
    }
    return Format("%.3g", perOperation);
}

}  // namespace morvel_bench
