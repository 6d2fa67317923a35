// The one table every benchmark program prints its results into, so that
// scripts/bench can put them one under the other.
#pragma once

#include <cstdint>
#include <string>

namespace morvel_bench {

enum class Verdict { Met, Missed, Informative };

struct Row {
    std::string area;       // micro, e2e, stream
    std::string item;       // what was measured
    std::string measured;   // the figure
    std::string reference;  // what it is compared with: the floor, the baseline
    std::string detail;     // ratio and spread, rates
    std::string allocs;     // heap allocations per operation, call or reading
    std::string target;
    Verdict verdict = Verdict::Informative;
};

void PrintHeader();
void PrintRow(const Row& row);

// printf-style formatting into a string, for the table's cells.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Per-operation allocations: "0", "0.25", "3".
std::string FormatAllocations(double perOperation);

}  // namespace morvel_bench
