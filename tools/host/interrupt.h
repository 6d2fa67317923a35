// Ctrl-C and SIGTERM handling. The signals are blocked in every thread and
// taken by one watcher thread with sigwait, so a Ctrl-C never interrupts a
// system call that the plug-in is making on the port: it raises a flag that
// the host looks at between requests and in the plug-in's callback, and wakes
// the host wherever it waits on its own between readings.
#pragma once

#include <chrono>
#include <functional>

namespace morvel::host {

// Blocks SIGINT and SIGTERM and starts the watcher. Call once, before any
// other thread or child process is started. On a second signal `lastResort`
// runs on the watcher thread, then the host exits with status 130 at once.
// SIGPIPE is ignored: when the reader of the output goes away (a pipe into
// head), the watcher raises the flag as the first signal does, without a
// notice, and the command winds down and cleans up.
void WatchInterrupts(std::function<void()> lastResort);

// What the watcher prints on stderr when the first signal arrives, so that a
// person learns at once how the command in progress winds down; nullptr (the
// start) prints nothing. The text must outlive the command.
void SetInterruptNotice(const char* text);

// True once SIGINT or SIGTERM has arrived.
[[nodiscard]] bool InterruptRequested();

// Sleeps until `until`; false, at once, when a signal arrives first (or had
// arrived already).
[[nodiscard]] bool SleepUnlessInterrupted(std::chrono::steady_clock::time_point until);

// What a command prints when it sees the flag and winds down.
inline constexpr const char* kStoppingMessage = "morvel-host: stopping (Ctrl-C again quits at once)";

// Prints kStoppingMessage on stderr, unless the watcher printed the
// command's own notice already: a person reads that they stop once.
void ReportStopping();

// The notice of the commands that read a file (trace, plot).
inline constexpr const char* kFileReaderNotice =
    "\nmorvel-host: stopping: the file is read no further (Ctrl-C again quits at once)\n";

}  // namespace morvel::host
