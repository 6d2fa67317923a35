// The plug-in as built (libmorvel.so, loaded at run time as a host loads it)
// against the morvel-emulator program on a real pseudo-terminal, in real time,
// with what the soak measures of the process: open descriptors and resident
// memory. Nothing on the request path of these helpers allocates, so the
// process's own growth is the plug-in's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator_process.h"
#include "morvel/morvel.h"

namespace morvel::soak {

// The configuration libmorvel.so was built in.
inline constexpr bool kPacketAdapter = MORVEL_SOAK_PACKET != 0;
inline constexpr bool kSimulation = MORVEL_SOAK_SIMULATION != 0;

// Picks the expectation of the configuration under test.
template <typename T>
T ByConfiguration(T frame, T packet, T simulation) {
    return kSimulation ? simulation : kPacketAdapter ? packet : frame;
}

// The frame adapter's line-rate and network commands and its login frame, or
// the packet adapter's login packet: the messages of one VPW login.
inline constexpr unsigned kMessagesOfLogin = kPacketAdapter ? 1 : 3;

// morvel-emulator behind a symbolic link in a private directory, started with
// its own switches; stopped (SIGTERM to its process id) when this goes away.
// morvel-emulator as the host tool runs it (tools/host/session/emulator_process.h).
class Emulator {
public:
    // Starts it and waits for its READY line; false (and `error`) otherwise.
    bool Start(const std::vector<std::string>& switches, std::string& error);
    // Waits for the next READY line: the device is back after a disconnect.
    bool WaitReady(int timeoutMs, std::string& error);
    void Stop();
    const std::string& Link() const { return process_.device(); }

private:
    morvel::host::EmulatorProcess process_;
};

// One request's outcome. The reply and the callback texts live in fixed buffers.
struct Outcome {
    MorvelStatus status = -1;
    char reply[MORVEL_REPLY_CAPACITY] = {};
    int calls = 0;
    MorvelStatus lastCallStatus = -1;
    int readings = 0;  // callback calls that carried an item of `key`
};

// The loaded plug-in (once per process).
class Plugin {
public:
    static Plugin& Get();
    // Points COM1 at `device` and selects port 1 at 19200 bit/s.
    void UsePort(const std::string& device);
    // Without a callback.
    void Request(const char* line, Outcome& out);
    // With a callback that counts the readings of `key` and writes "Stop"
    // after the `stopAfter`-th of them (0: never).
    void Stream(const char* line, const char* key, int stopAfter, Outcome& out);

private:
    Plugin();
    MorvelGetDataFn getData_ = nullptr;
};

// Entries of /proc/self/fd.
std::size_t OpenDescriptors();
// VmRSS of /proc/self/status, in KiB.
std::size_t ResidentKiB();

// Whether `reply` holds exactly one item "<key>=<number>|" (or, through the
// packet adapter, numbers separated by commas).
bool IsReading(const char* reply, const char* key);

}  // namespace morvel::soak
