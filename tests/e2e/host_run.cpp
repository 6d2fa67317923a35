#include "host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace morvel_e2e {
namespace {

void drain(int fd, std::string& into, bool& open) {
    char chunk[4096];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
        into.append(chunk, static_cast<size_t>(count));
    } else if (count == 0 || errno != EINTR) {
        open = false;  // end of file, or EIO once a terminal's last writer is gone
    }
}

}  // namespace

HostRun run_host(const std::vector<std::string>& arguments, const HostOptions& options) {
    std::vector<std::string> words{MORVEL_E2E_HOST};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    HostRun run;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (options.on_terminal) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        if (openpty(&out[0], &out[1], nullptr, nullptr, &size) != 0) {
            return run;
        }
    } else if (pipe(out) != 0 || pipe(err) != 0) {
        return run;
    }

    const pid_t child = fork();
    if (child == 0) {
        for (const auto& [name, value] : options.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(options.on_terminal ? out[1] : err[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (err[1] >= 0) {
        close(err[1]);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.time_limit_s);
    bool out_open = true;
    bool err_open = err[0] >= 0;
    bool killed = false;
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        pollfd watch[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(watch, 2, 100) <= 0) {
            continue;
        }
        if (watch[0].revents != 0) {
            drain(out[0], run.out, out_open);
        }
        if (watch[1].revents != 0) {
            drain(err[0], run.err, err_open);
        }
    }
    close(out[0]);
    if (err[0] >= 0) {
        close(err[0]);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.exit_status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace morvel_e2e
