#include "csv_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace morvel::host {
namespace {

std::string WallClockNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

std::FILE* OpenCsvLog(const std::string& path, bool overwrite, std::string& error) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error = errno == EEXIST ? path + " exists; choose another file or give --force to overwrite it"
                                : "cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    if (std::fputs("time,elapsed_s,parameter,value,unit,status,note\n", file) < 0 || std::fflush(file) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool WriteCsvRow(std::FILE* file, const CsvRow& row) {
    const int written = std::fprintf(file, "%s,%.3f,%s,%s,%s,%d,%s\n", WallClockNow().c_str(), row.elapsedS,
                                     Field(row.parameter).c_str(), Field(row.value).c_str(), Field(row.unit).c_str(),
                                     static_cast<int>(row.status), Field(row.note).c_str());
    return written > 0 && std::fflush(file) == 0;
}

}  // namespace morvel::host
