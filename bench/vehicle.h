// A virtual vehicle for a benchmark run: morvel-emulator on a pseudo-terminal
// with a scenario and fault switches, and a COM port of the plug-in pointed at it.
#pragma once

#include <string>
#include <vector>

#include "emulator_process.h"
#include "loaded_plugin.h"

namespace morvel_bench {

class Vehicle {
public:
    // Starts the emulator ("--scenario NAME", then "--fault F" for each fault),
    // maps COM<port> to its device and selects that port and 19200 bit/s
    // through `request`.
    [[nodiscard]] bool Start(const std::string& emulator, const std::string& scenario,
                             const std::vector<std::string>& faults, int port, RequestFn request, std::string& error);
    void Stop() { process_.Stop(); }

private:
    morvel::host::EmulatorProcess process_;
};

}  // namespace morvel_bench
