// Loads the plug-in at run time the way a data-acquisition host does and
// runs request lines through it. Only the public header is used.
#pragma once

#include <morvel/morvel.h>

#include <functional>
#include <string>

namespace morvel_host {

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
    [[nodiscard]] bool load(const std::string& path, std::string& error);

    // The capability string.
    [[nodiscard]] std::string capabilities() const;

    // Runs one request line. `reply` must hold MORVEL_REPLY_CAPACITY bytes.
    // With a listener the plug-in is given a callback that forwards to it;
    // without one, no callback at all.
    [[nodiscard]] MorvelStatus request(const std::string& line, char* reply, const ReplyListener* listener) const;

private:
    void* handle_ = nullptr;
    MorvelGetCapsFn get_caps_ = nullptr;
    MorvelGetDataFn get_data_ = nullptr;
};

// The directory that holds the running executable (from /proc/self/exe).
[[nodiscard]] std::string executable_directory();

// libmorvel.so beside the running executable.
[[nodiscard]] std::string default_library_path();

}  // namespace morvel_host
