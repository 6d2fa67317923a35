// The CSV log of `watch`: one row per field of every reading, written and
// flushed as the reading comes, so that a log cut short still holds every
// reading before the cut.
#pragma once

#include <morvel/morvel.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace morvel::host {

inline constexpr const char* kCsvHeader = "time,elapsed_s,parameter,value,unit,status,note";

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

// The seconds since the first reading as a row holds them: to the millisecond.
[[nodiscard]] double AsLogged(double elapsedS);

// Reads a log back, row by row. A row that is not one the host writes (a
// wrong number of fields, a time or status that is no number, a line cut
// short by a crash) is counted in `skipped` and passed over. False, with the
// reason in `error`, for a file that is not such a log at all.
[[nodiscard]] bool ReadCsvLog(std::FILE* file, const std::function<void(const CsvRow&)>& take, std::size_t& skipped,
                              std::string& error);

}  // namespace morvel::host
