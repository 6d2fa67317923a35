/*
 * Opens a serial line in raw mode and manages the symbolic link that can lead to it. OpenPty and
 * OpenDevice both drop the previous line first, then store the new descriptor in fd_ and its name
 * in path_; if set-up fails after that, they call Close. The link functions keep no state and
 * judge by where the link points now. Functions that take an error string return false with the
 * reason in it.
 */
#include "serial_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace morvel::emulator {

namespace {

// Reads errno, so it has to run before Close() or unlink(), which may overwrite the value.
std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool MakeRaw(int fd, std::string& error) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = Why("tcgetattr");
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect still works; CREAD
    // turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = Why("tcsetattr");
        return false;
    }
    return true;
}

bool NonBlocking(int fd, std::string& error) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = Why("fcntl");
        return false;
    }
    return true;
}

}  // namespace

bool SerialLine::OpenPty(std::string& error) {
    Close();
    // O_NOCTTY keeps the terminal from becoming the emulator's controlling terminal, and O_CLOEXEC
    // keeps it out of programs it executes.
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = Why("posix_openpt");
        return false;
    }
    char name[128] = {};
    // The slave cannot be opened until unlockpt() has succeeded, so these calls come before the
    // open below.
    if (grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name, sizeof name) != 0) {
        error = Why("pseudo-terminal set-up");
        Close();
        return false;
    }
    path_ = name;
    // With no slave descriptor open, Linux fails reads on the master with EIO; this one prevents
    // that while the plug-in is away.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = Why("opening the slave");
        Close();
        return false;
    }
    // No echo, no line discipline: bytes pass through untouched whatever the plug-in sets later.
    if (!MakeRaw(slave_, error) || !NonBlocking(fd_, error)) {
        Close();
        return false;
    }
    return true;
}

bool SerialLine::OpenDevice(const std::string& path, std::string& error) {
    Close();
    if (!IsSerialDevice(path, error)) { return false; }
    // O_NONBLOCK also keeps open() itself from waiting for a carrier signal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = Why(path.c_str());
        return false;
    }
    path_ = path;
    // The character device test is not enough: /dev/null passes it but has no terminal settings,
    // and is refused here.
    if (isatty(fd_) == 0) {
        error = path + " is not a serial device: it has no line settings";
        Close();
        return false;
    }
    if (!MakeRaw(fd_, error)) {
        Close();
        return false;
    }
    return true;
}

// Can be called repeatedly: the reset to -1 prevents a second close of a number the system may
// have reused. path_ keeps its last value.
void SerialLine::Close() {
    if (fd_ >= 0) { close(fd_); }
    if (slave_ >= 0) { close(slave_); }
    fd_ = -1;
    slave_ = -1;
}

bool IsSerialDevice(const std::string& path, std::string& error) {
    // stat() follows symbolic links, so a link to a serial device is accepted.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = Why(path.c_str());
        return false;
    }
    if (S_ISCHR(st.st_mode)) { return true; }
    const char* what = S_ISREG(st.st_mode)    ? "a regular file"
                       : S_ISDIR(st.st_mode)  ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a pipe"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "not a character device";
    error = path + " is " + what + ", not a serial device";
    return false;
}

namespace {

constexpr const char kPtsPrefix[] = "/dev/pts/";

// Where the symbolic link `link` points, or "" if it is not one.
std::string LinkTarget(const std::string& link) {
    char target[4096];
    // readlink() adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n <= 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

bool LinkMayBeMade(const std::string& link, const std::string& device, std::string& error) {
    struct stat st {};
    // lstat() looks at the link itself. A link to a pseudo-terminal that is gone still counts as
    // present, where stat() would report ENOENT.
    if (lstat(link.c_str(), &st) != 0) {
        if (errno == ENOENT) { return true; }
        error = Why(link.c_str());
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        const std::string target = LinkTarget(link);
        // rfind() from position 0 is a prefix test: "/dev/pts/7" passes whatever `device` is.
        if (target.rfind(kPtsPrefix, 0) == 0 || (!device.empty() && target == device)) { return true; }
        error = link + " is a symbolic link to " + target + ", not one the emulator made: it is left alone";
        return false;
    }
    error = link + " already exists and is not a link the emulator made: it is left alone";
    return false;
}

bool PointLink(const std::string& link, const std::string& target, std::string& error) {
    if (!LinkMayBeMade(link, target, error)) { return false; }
    // Nothing there: symlink() itself refuses to replace whatever appeared in the meantime.
    if (symlink(target.c_str(), link.c_str()) == 0) { return true; }
    if (errno != EEXIST) {
        error = Why(("symlink " + link).c_str());
        return false;
    }
    // An existing link is replaced by building the new one beside it and renaming it over the old,
    // so the name does not vanish in between.
    const std::string temporary = link + ".new" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        error = Why(("symlink " + temporary).c_str());
        return false;
    }
    // Checked again because the link may have changed since the first look; on refusal `error` is
    // already set.
    const bool ours = LinkMayBeMade(link, target, error);
    if (!ours || rename(temporary.c_str(), link.c_str()) != 0) {
        if (ours) { error = Why(("rename to " + link).c_str()); }
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Does nothing, and reports nothing, when the link has since been pointed elsewhere.
void RemoveLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && LinkTarget(link) == target) { unlink(link.c_str()); }
}

}  // namespace morvel::emulator
