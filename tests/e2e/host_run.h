// Runs morvel-host as a person would, on pipes or on a pseudo-terminal, with
// a bound on how long it may take, and Ctrl-C pressed when the output shows
// a given text.
#pragma once

#include <chrono>
#include <cstddef>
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
    // `signals` times, `betweenSignals` apart.
    std::string signalWhen;
    int signal = 2;  // SIGINT
    int signals = 1;
    std::chrono::milliseconds betweenSignals{500};
};

[[nodiscard]] HostRun RunHost(const std::vector<std::string>& arguments, const HostOptions& options = {});

// Whether a line of `text` matches the regular expression, and how many do.
[[nodiscard]] bool HasLine(const std::string& text, const std::string& pattern);
[[nodiscard]] std::size_t CountLines(const std::string& text, const std::string& pattern);

[[nodiscard]] std::string ReadFile(const std::string& path);

// A private directory for the files of one test, removed with everything in it.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // The path of a file in it, written with `contents` if given.
    std::string File(const std::string& name, const std::string* contents = nullptr);

private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace morvel::host
