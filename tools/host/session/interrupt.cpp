#include "interrupt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace morvel::host {
namespace {

std::atomic<bool> requested{false};
std::mutex wakeLock;
std::condition_variable wake;
std::atomic<const char*> notice{nullptr};
std::atomic<bool> noticeShown{false};

// How often the watcher looks whether the reader of the output has gone.
constexpr timespec kOutputCheck = {0, 100 * 1000 * 1000};

// The reader of stdout (or stderr) has gone: `morvel-host ... | head` after
// head has its lines. A pipe's writing end then reports an error.
bool OutputClosed() {
    pollfd ends[2] = {{STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (poll(ends, 2, 0) <= 0) { return false; }
    return ((ends[0].revents | ends[1].revents) & POLLERR) != 0;
}

void RaiseFlag() {
    const std::lock_guard<std::mutex> lock(wakeLock);
    wake.notify_all();
}

}  // namespace

void WatchInterrupts(std::function<void()> lastResort) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // A write into a pipe whose reader has gone fails with EPIPE instead of
    // ending the process: the host winds down as after Ctrl-C, so that the
    // emulator stops and the temporary directory goes.
    signal(SIGPIPE, SIG_IGN);

    std::thread([signals, lastResort = std::move(lastResort)] {
        for (;;) {
            const int number = sigtimedwait(&signals, nullptr, &kOutputCheck);
            if (number < 0) {
                if (!requested.load() && OutputClosed()) {
                    requested.store(true);
                    RaiseFlag();
                }
                continue;
            }
            // The first signal only raises the flag: the command in progress
            // says how it stops (a live table says it in its own last line).
            // Only this thread raises the flag, and only after the notice is
            // out: a command that sees the flag knows whether it was said.
            if (!requested.load()) {
                if (const char* text = notice.load()) {
                    (void)!write(STDERR_FILENO, text, std::strlen(text));
                    noticeShown.store(true);
                }
                requested.store(true);
                RaiseFlag();
                continue;
            }
            if (lastResort) { lastResort(); }
            std::_Exit(130);
        }
    }).detach();
}

void SetInterruptNotice(const char* text) { notice.store(text); }

bool InterruptRequested() { return requested.load(); }

void ReportStopping() {
    if (!noticeShown.load()) { std::fprintf(stderr, "%s\n", kStoppingMessage); }
}

bool SleepUnlessInterrupted(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(wakeLock);
    return !wake.wait_until(lock, until, [] { return requested.load(); });
}

}  // namespace morvel::host
