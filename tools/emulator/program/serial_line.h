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
    // A serial device, raw 8N1 at 19200 bit/s (a USB adapter wired to the PC under test). A path
    // that is not one (a regular file, say) is refused with a message that says so.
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

// Whether `path` is a serial device the emulator can serve: a character device, not a regular
// file or anything else. `error` says what it is instead.
[[nodiscard]] bool IsSerialDevice(const std::string& path, std::string& error);

// Whether a link may be made at `link`: nothing is there yet, or a symbolic link such as the
// emulator leaves behind (to a pseudo-terminal's slave, or to `device` when it serves one).
// Anything else, a regular file above all, is never replaced.
[[nodiscard]] bool LinkMayBeMade(const std::string& link, const std::string& device, std::string& error);
// Makes `link` a symbolic link to `target`, or turns a link the emulator made to it, atomically;
// refuses what LinkMayBeMade refuses.
[[nodiscard]] bool PointLink(const std::string& link, const std::string& target, std::string& error);
// Removes `link` if it is the symbolic link to `target` (never anything someone else put there).
void RemoveLink(const std::string& link, const std::string& target);

}  // namespace morvel::emulator
