// The CSV log of `watch`: one row per field of every reading, written and
// flushed as the reading comes, so that a log cut short still holds every
// reading before the cut.
#pragma once

#include <morvel/morvel.h>

#include <cstdio>
#include <string>

namespace morvel::host {

// Creates `path` and writes the header row. An existing file is kept (false,
// with the reason in `error`) unless `overwrite`.
[[nodiscard]] std::FILE* OpenCsvLog(const std::string& path, bool overwrite, std::string& error);

struct CsvRow {
    double elapsedS;
    std::string parameter;
    std::string value;  // empty when the reading failed
    std::string unit;
    MorvelStatus status;
    std::string note;  // what the vehicle side reported instead of a value
};

// Appends one row and flushes it; false once a write has failed.
[[nodiscard]] bool WriteCsvRow(std::FILE* file, const CsvRow& row);

}  // namespace morvel::host
