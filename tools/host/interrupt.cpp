#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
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

}  // namespace

void WatchInterrupts(std::function<void()> lastResort) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::thread([signals, lastResort = std::move(lastResort)] {
        for (;;) {
            int number = 0;
            if (sigwait(&signals, &number) != 0) {
                continue;
            }
            // The first signal only raises the flag: the command in progress
            // says how it stops (a live table says it in its own last line).
            if (!requested.exchange(true)) {
                if (const char* text = notice.load()) {
                    (void)!write(STDERR_FILENO, text, std::strlen(text));
                }
                const std::lock_guard<std::mutex> lock(wakeLock);
                wake.notify_all();
                continue;
            }
            if (lastResort) {
                lastResort();
            }
            std::_Exit(130);
        }
    }).detach();
}

void SetInterruptNotice(const char* text) { notice.store(text); }

bool InterruptRequested() { return requested.load(); }

bool SleepUnlessInterrupted(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(wakeLock);
    return !wake.wait_until(lock, until, [] { return requested.load(); });
}

}  // namespace morvel::host
