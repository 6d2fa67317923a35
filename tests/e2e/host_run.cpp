#include "host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace morvel::host {
namespace {

using Clock = std::chrono::steady_clock;

void Drain(int fd, std::string& into, bool& open) {
    char chunk[4096];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
        into.append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
        open = false;  // end of file, or EIO once a terminal's last writer is gone
    }
}

}  // namespace

HostRun RunHost(const std::vector<std::string>& arguments, const HostOptions& options) {
    std::vector<std::string> words{MORVEL_E2E_HOST};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) { argv.push_back(word.data()); }
    argv.push_back(nullptr);

    HostRun run;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (options.onTerminal) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        if (openpty(&out[0], &out[1], nullptr, nullptr, &size) != 0) { return run; }
    } else if (pipe(out) != 0 || pipe(err) != 0) {
        return run;
    }

    const pid_t child = fork();
    if (child == 0) {
        for (const auto& [name, value] : options.environment) { setenv(name.c_str(), value.c_str(), 1); }
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(options.onTerminal ? out[1] : err[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (err[1] >= 0) { close(err[1]); }

    const auto deadline = Clock::now() + std::chrono::seconds(options.timeLimitS);
    int signalsLeft = options.signalWhen.empty() ? 0 : options.signals;
    Clock::time_point nextSignal{};
    Clock::time_point lastSignal{};
    bool outOpen = true;
    bool errOpen = err[0] >= 0;
    bool killed = false;
    while (outOpen || errOpen) {
        const auto now = Clock::now();
        if (now >= deadline) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        if (signalsLeft > 0 && nextSignal == Clock::time_point{} &&
            (run.out + run.err).find(options.signalWhen) != std::string::npos) {
            nextSignal = now;
        }
        if (signalsLeft > 0 && nextSignal != Clock::time_point{} && now >= nextSignal) {
            kill(child, options.signal);
            lastSignal = now;
            nextSignal = now + options.betweenSignals;
            --signalsLeft;
        }
        pollfd watch[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(watch, 2, 20) <= 0) { continue; }
        if (watch[0].revents != 0) { Drain(out[0], run.out, outOpen); }
        if (watch[1].revents != 0) { Drain(err[0], run.err, errOpen); }
    }
    close(out[0]);
    if (err[0] >= 0) { close(err[0]); }
    int status = 0;
    waitpid(child, &status, 0);
    if (lastSignal != Clock::time_point{}) {
        run.secondsAfterSignal = std::chrono::duration<double>(Clock::now() - lastSignal).count();
    }
    run.exitStatus = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool HasLine(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

std::size_t CountLines(const std::string& text, const std::string& pattern) {
    const std::regex line(pattern, std::regex::multiline);
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), line), {}));
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Scratch::Scratch() {
    char directory[] = "/tmp/morvel-host-test.XXXXXX";
    path_ = mkdtemp(directory) != nullptr ? directory : "";
}

Scratch::~Scratch() {
    for (const std::string& file : files_) { unlink(file.c_str()); }
    rmdir(path_.c_str());
}

std::string Scratch::File(const std::string& name, const std::string* contents) {
    files_.push_back(path_ + "/" + name);
    if (contents != nullptr) { std::ofstream(files_.back()) << *contents; }
    return files_.back();
}

}  // namespace morvel::host
