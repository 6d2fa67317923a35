#include "csv_log.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "output_file.h"

namespace morvel::host {
namespace {

std::string WallClockNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

constexpr std::size_t kCsvFields = 7;
// A field longer than any the host writes ends the row as one that is not its.
constexpr std::size_t kLongestField = 4096;

// One record: fields split at commas, a quoted field may hold commas, quotes
// doubled and line ends. False at the end of the file. `complete` is false for
// a record the file ends inside (a log cut short) or one with an overlong field.
bool ReadRecord(std::FILE* file, std::vector<std::string>& fields, bool& complete) {
    fields.assign(1, "");
    complete = true;
    bool quoted = false;
    bool any = false;
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF) {
            complete = false;
            return any;
        }
        any = true;
        if (quoted) {
            if (c == '"') {
                const int next = std::fgetc(file);
                if (next == '"') {
                    fields.back() += '"';
                    continue;
                }
                quoted = false;
                if (next == EOF) {
                    complete = false;
                    return true;
                }
                std::ungetc(next, file);
                continue;
            }
            fields.back() += static_cast<char>(c);
        } else if (c == '\n') {
            if (!fields.back().empty() && fields.back().back() == '\r') { fields.back().pop_back(); }
            return true;
        } else if (c == ',') {
            if (fields.size() > kCsvFields) {
                complete = false;  // not a row of the host's; its extra fields are not kept
                continue;
            }
            fields.emplace_back();
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else {
            fields.back() += static_cast<char>(c);
        }
        if (fields.back().size() > kLongestField) {
            complete = false;
            fields.back().clear();
        }
    }
}

std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) { return text; }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') { quoted += '"'; }
    }
    return quoted + "\"";
}

}  // namespace

std::FILE* OpenCsvLog(const std::string& path, bool overwrite, std::string& error) {
    std::FILE* file = CreateOutputFile(path, overwrite, error);
    if (file == nullptr) { return nullptr; }
    if (std::fprintf(file, "%s\n", kCsvHeader) < 0 || std::fflush(file) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool WriteCsvRow(std::FILE* file, const CsvRow& row) {
    const int written = std::fprintf(file, "%s,%.3f,%s,%s,%s,%d,%s\n", WallClockNow().c_str(), AsLogged(row.elapsedS),
                                     Field(row.parameter).c_str(), Field(row.value).c_str(), Field(row.unit).c_str(),
                                     static_cast<int>(row.status), Field(row.note).c_str());
    return written > 0 && std::fflush(file) == 0;
}

double AsLogged(double elapsedS) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", elapsedS);
    return std::strtod(text, nullptr);
}

bool ReadCsvLog(std::FILE* file, const std::function<void(const CsvRow&)>& take, std::size_t& skipped,
                std::string& error) {
    skipped = 0;
    std::vector<std::string> fields;
    bool header = true;
    for (;;) {
        bool complete = false;
        if (!ReadRecord(file, fields, complete)) { break; }
        if (header) {
            std::string line;
            for (const std::string& field : fields) { line += (line.empty() ? "" : ",") + field; }
            if (line != kCsvHeader) {
                error = "its first line is not the header of a morvel-host log (" + std::string(kCsvHeader) + ")";
                return false;
            }
            header = false;
            continue;
        }
        CsvRow row{};
        char* end = nullptr;
        const bool shaped = complete && fields.size() == kCsvFields;
        if (shaped) { row.elapsedS = std::strtod(fields[1].c_str(), &end); }
        if (!shaped || fields[1].empty() || *end != '\0' || !std::isfinite(row.elapsedS) || fields[5].empty() ||
            fields[5].find_first_not_of("-0123456789") != std::string::npos || fields[5].size() > 10) {
            ++skipped;
            continue;
        }
        row.parameter = fields[2];
        row.value = fields[3];
        row.unit = fields[4];
        row.status = static_cast<MorvelStatus>(std::strtol(fields[5].c_str(), nullptr, 10));
        row.note = fields[6];
        take(row);
    }
    if (std::ferror(file) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (header) {
        error = "it is empty";
        return false;
    }
    return true;
}

}  // namespace morvel::host
