// Runs morvel-emulator as a child process: a Route Box with a virtual vehicle
// on a pseudo-terminal, reached through a link in a private temporary
// directory so that the device path stays the same across reconnects.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace morvel::host {

// How long Stop waits for the emulator to end on SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

class EmulatorProcess {
public:
    EmulatorProcess() = default;
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;
    ~EmulatorProcess();

    // Starts `executable` with `arguments` plus "--link <dir>/route-box" and
    // waits up to `readyTimeout` for its READY line.
    [[nodiscard]] bool Start(const std::string& executable, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds readyTimeout, std::string& error);

    // Waits for the next READY line (the emulator prints one again when it
    // brings the device back after a disconnect).
    [[nodiscard]] bool WaitReady(std::chrono::milliseconds timeout, std::string& error);

    // The device the plug-in should open: the path of the last READY line.
    [[nodiscard]] const std::string& device() const { return device_; }

    // SIGTERM, a wait of up to `grace`, SIGKILL if it is still there; removes the
    // temporary directory. Safe to call more than once, also from a signal
    // watcher thread while the main thread is busy: the paths are fixed once
    // the emulator runs, and whoever takes the process id ends the process.
    void Stop(std::chrono::milliseconds grace = kStopGrace);

private:
    std::atomic<pid_t> pid_{-1};
    std::atomic<int> output_{-1};
    std::string directory_;
    std::string link_;
    std::string device_;
    std::string pendingOutput_;
};

// morvel-emulator beside the running executable.
[[nodiscard]] std::string DefaultEmulatorPath();

}  // namespace morvel::host
