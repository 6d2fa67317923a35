// Loads the plug-in at run time the way a data-acquisition host does and
// runs request lines through it. Only the public header is used.
#pragma once

#include <morvel/morvel.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace morvel::host {

// Receives every callback call of one request: the host's reply buffer and the
// status. The listener may write "Stop" or "Break" into the buffer.
using ReplyListener = std::function<void(char* reply, MorvelStatus status)>;

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Opens the library and looks up both exports; on failure `error` holds
    // the loader's message.
    [[nodiscard]] bool Load(const std::string& path, std::string& error);

    // The capability string.
    [[nodiscard]] std::string Capabilities() const;

    // Runs one request line. `reply` must hold MORVEL_REPLY_CAPACITY bytes.
    // With a listener the plug-in is given a callback that forwards to it;
    // without one, no callback at all.
    [[nodiscard]] MorvelStatus Request(const std::string& line, char* reply, const ReplyListener* listener) const;

    // For a thread other than the one that makes the requests (the host's
    // second Ctrl-C): waits up to `patience` for the request in progress to
    // end, runs `line` without a callback and keeps every later request from
    // starting. False, and nothing run, when the plug-in stayed busy (or
    // was never loaded).
    [[nodiscard]] bool RunFinalRequest(const std::string& line, std::chrono::milliseconds patience) const;

private:
    void* handle_ = nullptr;
    MorvelGetCapsFn getCaps_ = nullptr;
    MorvelGetDataFn getData_ = nullptr;
    // Calls must never overlap; the final request keeps the lock for good.
    mutable std::timed_mutex calls_;
};

// The directory that holds the running executable (from /proc/self/exe).
[[nodiscard]] std::string ExecutableDirectory();

// libmorvel.so beside the running executable.
[[nodiscard]] std::string DefaultLibraryPath();

}  // namespace morvel::host
