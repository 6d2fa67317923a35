#include "interrupt.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace morvel_host {
namespace {

std::atomic<bool> requested{false};

}  // namespace

void watch_interrupts(std::function<void()> emergency) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::thread([signals, emergency = std::move(emergency)] {
        for (;;) {
            int number = 0;
            if (sigwait(&signals, &number) != 0) {
                continue;
            }
            // The first signal only raises the flag: the command in progress
            // says how it stops (a live table says it in its own last line).
            if (!requested.exchange(true)) {
                continue;
            }
            if (emergency) {
                emergency();
            }
            std::_Exit(130);
        }
    }).detach();
}

bool interrupt_requested() { return requested.load(); }

}  // namespace morvel_host
