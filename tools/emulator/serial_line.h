// The emulator's end of the serial line: a pseudo-terminal whose slave the plug-in opens, or a
// real serial device.
#pragma once

#include <string>

namespace morvel::emulator {

class SerialLine {
public:
    SerialLine() = default;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    ~SerialLine() { Close(); }

    // A new pseudo-terminal. The emulator keeps its own descriptor of the slave open, in raw mode,
    // so the line survives the plug-in closing and reopening it.
    [[nodiscard]] bool OpenPty(std::string& error);
    // A serial device, raw 8N1 at 19200 bit/s (a USB adapter wired to the PC under test).
    [[nodiscard]] bool OpenDevice(const std::string& path, std::string& error);
    // Both ends go away: the plug-in's descriptor of the slave is hung up.
    void Close();

    int fd() const { return fd_; }                     // the end the emulator reads and writes
    const std::string& path() const { return path_; }  // what the plug-in opens

private:
    int fd_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Keeps `link` a symbolic link to `target`, replaced atomically.
[[nodiscard]] bool PointLink(const std::string& link, const std::string& target, std::string& error);
// Removes `link` if it is a symbolic link (never a file someone else put there).
void RemoveLink(const std::string& link);

}  // namespace morvel::emulator
