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

constexpr int kReadyTimeoutMs = 5000;
constexpr int kStopGraceMs = 2000;

bool Reaped(pid_t pid, int withinMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// --- Emulator ------------------------------------------------------------------------

bool Emulator::Start(const std::vector<std::string>& switches, std::string& error) {
    char directory[] = "/tmp/morvel-soak.XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    directory_ = directory;
    link_ = directory_ + "/route-box";

    // Everything exec needs is built before fork.
    std::vector<std::string> words{MORVEL_SOAK_EMULATOR};
    words.insert(words.end(), switches.begin(), switches.end());
    words.push_back("--link");
    words.push_back(link_);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        dup2(ends[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = child;
    close(ends[1]);
    output_ = ends[0];
    return WaitReady(kReadyTimeoutMs, error);
}

bool Emulator::WaitReady(int timeoutMs, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            const std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            if (line.rfind("READY ", 0) == 0) return true;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "no READY line from the emulator";
            return false;
        }
        pollfd p{output_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(output_, chunk, sizeof chunk);
        if (n <= 0) {
            error = "the emulator ended before it was ready";
            return false;
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

void Emulator::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!Reaped(pid_, kStopGraceMs)) {
            kill(pid_, SIGKILL);
            (void)Reaped(pid_, kStopGraceMs);
        }
        pid_ = -1;
    }
    if (output_ >= 0) {
        close(output_);
        output_ = -1;
    }
    if (!link_.empty()) unlink(link_.c_str());
    if (!directory_.empty()) rmdir(directory_.c_str());
    link_.clear();
    directory_.clear();
}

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
        if (g_listener.stopAfter > 0 && out.readings >= g_listener.stopAfter) std::strcpy(reply, "Stop");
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
    if (library == nullptr) throw std::runtime_error(dlerror());
    getData_ = reinterpret_cast<MorvelGetDataFn>(dlsym(library, "OMGetData"));
    if (getData_ == nullptr) throw std::runtime_error("no OMGetData");
}

void Plugin::UsePort(const std::string& device) {
    setenv("MORVEL_COM1", device.c_str(), 1);
    Outcome selected;
    Request("PORT_NUM=set|1|PORT_BAUD=set|19200", selected);
    if (selected.status != MORVEL_STATUS_OK) throw std::runtime_error("cannot select the port");
}

void Plugin::Request(const char* line, Outcome& out) { out.status = getData_(line, out.reply, nullptr); }

void Plugin::Stream(const char* line, const char* key, int stopAfter, Outcome& out) {
    g_listener = {&out, key, std::strlen(key), stopAfter};
    out.status = getData_(line, out.reply, OnCallback);
}

// --- The process -----------------------------------------------------------------------

std::size_t OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    std::size_t n = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n - 1;  // the directory stream itself
}

std::size_t ResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

bool IsReading(const char* reply, const char* key) {
    const std::size_t k = std::strlen(key);
    if (std::strncmp(reply, key, k) != 0 || reply[k] != '=') return false;
    const char* p = reply + k + 1;
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == '-') ++p;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p < '0' || *p > '9') return false;
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == ',') {
            ++p;
            continue;
        }
        return p[0] == '|' && p[1] == '\0';
    }
}

}  // namespace morvel::soak
