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

std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool MakeRaw(int fd, std::string& error) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = Why("tcgetattr");
        return false;
    }
    cfmakeraw(&tio);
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
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = Why("posix_openpt");
        return false;
    }
    char name[128] = {};
    if (grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name, sizeof name) != 0) {
        error = Why("pseudo-terminal set-up");
        Close();
        return false;
    }
    path_ = name;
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
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = Why(path.c_str());
        return false;
    }
    path_ = path;
    if (!MakeRaw(fd_, error)) {
        Close();
        return false;
    }
    return true;
}

void SerialLine::Close() {
    if (fd_ >= 0) close(fd_);
    if (slave_ >= 0) close(slave_);
    fd_ = -1;
    slave_ = -1;
}

bool PointLink(const std::string& link, const std::string& target, std::string& error) {
    const std::string temporary = link + ".new" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        error = Why(("symlink " + temporary).c_str());
        return false;
    }
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        error = Why(("rename to " + link).c_str());
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void RemoveLink(const std::string& link) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
}

}  // namespace morvel::emulator
