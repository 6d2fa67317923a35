// Runs morvel-host as a person would, on pipes or on a pseudo-terminal, with
// a bound on how long it may take.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvel_e2e {

struct HostRun {
    int exit_status = -1;  // -1 when it had to be killed
    std::string out;
    std::string err;
};

struct HostOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    bool on_terminal = false;  // stdout and stderr on a pseudo-terminal (err then stays empty)
    int time_limit_s = 30;
};

HostRun run_host(const std::vector<std::string>& arguments, const HostOptions& options = {});

}  // namespace morvel_e2e
