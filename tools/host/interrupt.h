// Ctrl-C and SIGTERM handling. The signals are blocked in every thread and
// taken by one watcher thread with sigwait, so a Ctrl-C never interrupts a
// system call that the plug-in is making on the port: it only raises a flag
// that the host looks at between requests and in the plug-in's callback.
#pragma once

#include <functional>

namespace morvel_host {

// Blocks SIGINT and SIGTERM and starts the watcher. Call once, before any
// other thread or child process is started. `emergency` runs on a second
// signal, just before the host exits with status 130.
void watch_interrupts(std::function<void()> emergency);

// True once SIGINT or SIGTERM has arrived.
[[nodiscard]] bool interrupt_requested();

// What a command prints when it sees the flag and winds down.
inline constexpr const char* kStoppingMessage = "morvel-host: stopping (Ctrl-C again quits at once)";

}  // namespace morvel_host
