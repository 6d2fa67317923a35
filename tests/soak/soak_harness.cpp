#include "tests/soak/soak_harness.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace morvel::soak {
namespace {

constexpr std::chrono::milliseconds kReadyTimeout{5000};

}  // namespace

// --- Emulator ------------------------------------------------------------------------

bool Emulator::Start(const std::vector<std::string>& switches, std::string& error) {
    return process_.Start(MORVEL_SOAK_EMULATOR, switches, kReadyTimeout, error);
}

bool Emulator::WaitReady(int timeoutMs, std::string& error) {
    return process_.WaitReady(std::chrono::milliseconds(timeoutMs), error);
}

void Emulator::Stop() { process_.Stop(); }

// --- Plugin --------------------------------------------------------------------------

namespace {

struct Listener {
    Outcome* out = nullptr;
    const char* key = nullptr;
    std::size_t keyLength = 0;
    int stopAfter = 0;
};
Listener g_listener;

int32_t MORVEL_CALL OnCallback(char* reply, int32_t status) {
    Outcome& out = *g_listener.out;
    ++out.calls;
    out.lastCallStatus = status;
    if (std::strncmp(reply, g_listener.key, g_listener.keyLength) == 0 && reply[g_listener.keyLength] == '=') {
        ++out.readings;
        if (g_listener.stopAfter > 0 && out.readings >= g_listener.stopAfter) { std::strcpy(reply, "Stop"); }
    }
    return 0;
}

}  // namespace

Plugin& Plugin::Get() {
    static Plugin plugin;
    return plugin;
}

Plugin::Plugin() {
    void* library = dlopen(MORVEL_SOAK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) { throw std::runtime_error(dlerror()); }
    getData_ = reinterpret_cast<MorvelGetDataFn>(dlsym(library, "OMGetData"));
    if (getData_ == nullptr) { throw std::runtime_error("no OMGetData"); }
}

void Plugin::UsePort(const std::string& device) {
    setenv("MORVEL_COM1", device.c_str(), 1);
    Outcome selected;
    Request("PORT_NUM=set|1|PORT_BAUD=set|19200", selected);
    if (selected.status != MORVEL_STATUS_OK) { throw std::runtime_error("cannot select the port"); }
}

void Plugin::Request(const char* line, Outcome& out) { out.status = getData_(line, out.reply, nullptr); }

void Plugin::Stream(const char* line, const char* key, int stopAfter, Outcome& out) {
    g_listener = {&out, key, std::strlen(key), stopAfter};
    out.status = getData_(line, out.reply, OnCallback);
}

// --- The process -----------------------------------------------------------------------

std::size_t OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) { return 0; }
    std::size_t n = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') { ++n; }
    }
    closedir(dir);
    return n - 1;  // the directory stream itself
}

std::size_t ResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) { return 0; }
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) { break; }
    }
    std::fclose(status);
    return kib;
}

bool IsReading(const char* reply, const char* key) {
    const std::size_t k = std::strlen(key);
    if (std::strncmp(reply, key, k) != 0 || reply[k] != '=') { return false; }
    const char* p = reply + k + 1;
    for (;;) {
        while (*p == ' ') { ++p; }
        if (*p == '-') { ++p; }
        if (*p < '0' || *p > '9') { return false; }
        while (*p >= '0' && *p <= '9') { ++p; }
        if (*p == '.') {
            ++p;
            if (*p < '0' || *p > '9') { return false; }
            while (*p >= '0' && *p <= '9') { ++p; }
        }
        if (*p == ',') {
            ++p;
            continue;
        }
        return p[0] == '|' && p[1] == '\0';
    }
}

}  // namespace morvel::soak
