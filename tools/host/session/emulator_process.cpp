#include "emulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "plugin_library.h"

namespace morvel::host {
namespace {

const std::string kReadyPrefix = "READY ";

// Ends a child after the grace period. waitpid with WNOHANG in small steps
// keeps the whole stop bounded.
bool ReapWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid || (result < 0 && errno == ECHILD)) { return true; }
        if (std::chrono::steady_clock::now() >= deadline) { return false; }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

EmulatorProcess::~EmulatorProcess() { Stop(kStopGrace); }

bool EmulatorProcess::Start(const std::string& executable, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds readyTimeout, std::string& error) {
    if (access(executable.c_str(), X_OK) != 0) {
        error = "cannot run the emulator " + executable + ": " + std::strerror(errno);
        return false;
    }
    char directoryTemplate[] = "/tmp/morvel-host.XXXXXX";
    if (mkdtemp(directoryTemplate) == nullptr) {
        error = std::string("cannot create a temporary directory: ") + std::strerror(errno);
        return false;
    }
    directory_ = directoryTemplate;
    link_ = directory_ + "/route-box";

    // Everything exec needs is built before fork: the child of a process with
    // threads may only make async-signal-safe calls.
    std::vector<std::string> words{executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.push_back("--link");
    words.push_back(link_);
    std::vector<char*> argv;
    for (auto& word : words) { argv.push_back(word.data()); }
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        Stop(kStopGrace);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot start the emulator: ") + std::strerror(errno);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        Stop(kStopGrace);
        return false;
    }
    if (child == 0) {
        // Its own process group keeps a Ctrl-C at the terminal away from the
        // emulator: the host still needs the vehicle to stop its streams and
        // log out, and stops the emulator itself afterwards.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) { _exit(1); }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);  // the host ignores it; an ignored signal stays ignored across exec
        dup2(pipeEnds[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        const char message[] = "morvel-host: cannot execute the emulator\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    pid_ = child;
    close(pipeEnds[1]);
    output_ = pipeEnds[0];
    if (!WaitReady(readyTimeout, error)) {
        Stop(kStopGrace);
        return false;
    }
    return true;
}

bool EmulatorProcess::WaitReady(std::chrono::milliseconds timeout, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto newline = pendingOutput_.find('\n'); newline != std::string::npos;
             newline = pendingOutput_.find('\n')) {
            std::string line = pendingOutput_.substr(0, newline);
            pendingOutput_.erase(0, newline + 1);
            if (line.compare(0, kReadyPrefix.size(), kReadyPrefix) == 0) {
                device_ = line.substr(kReadyPrefix.size());
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "the emulator did not report READY within " + std::to_string(timeout.count()) + " ms";
            return false;
        }
        pollfd watch{output_.load(), POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            error = std::string("cannot read the emulator's output: ") + std::strerror(errno);
            return false;
        }
        if (ready <= 0) { continue; }
        char chunk[256];
        const ssize_t count = read(output_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) { continue; }
        if (count <= 0) {
            error = "the emulator ended before it was ready";
            return false;
        }
        pendingOutput_.append(chunk, static_cast<std::size_t>(count));
    }
}

void EmulatorProcess::Stop(std::chrono::milliseconds grace) {
    const pid_t pid = pid_.exchange(-1);
    if (pid > 0) {
        kill(pid, SIGTERM);
        if (!ReapWithin(pid, grace)) {
            kill(pid, SIGKILL);
            (void)ReapWithin(pid, kStopGrace);
        }
    }
    const int output = output_.exchange(-1);
    if (output >= 0) { close(output); }
    if (!link_.empty()) { unlink(link_.c_str()); }
    if (!directory_.empty()) { rmdir(directory_.c_str()); }
}

std::string DefaultEmulatorPath() { return ExecutableDirectory() + "/morvel-emulator"; }

}  // namespace morvel::host
