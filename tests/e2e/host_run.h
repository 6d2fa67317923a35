// Runs morvel-host as a person would, on pipes or on a pseudo-terminal, with
// a bound on how long it may take, and Ctrl-C pressed when the output shows
// a given text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvel::host {

struct HostRun {
    int exitStatus = -1;  // -1 when it had to be killed or ended by a signal
    std::string out;
    std::string err;
    double secondsAfterSignal = -1;  // from the last signal sent to the end
};

struct HostOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    bool onTerminal = false;  // stdout and stderr on a pseudo-terminal (err then stays empty)
    int timeLimitS = 30;
    // Once stdout and stderr together hold this text, `signal` is sent
    // `signals` times, 500 ms apart.
    std::string signalWhen;
    int signal = 2;  // SIGINT
    int signals = 1;
};

[[nodiscard]] HostRun RunHost(const std::vector<std::string>& arguments, const HostOptions& options = {});

}  // namespace morvel::host
