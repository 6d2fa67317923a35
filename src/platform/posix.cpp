// The platform layer on Linux: termios serial devices and the monotonic clock.
// "COMn:" names the device in the environment variable MORVEL_COM<n> when it
// is set, /dev/ttyS<n-1> otherwise; open errors are reported with the numbers
// a Windows host would see.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace morvel::platform {
namespace {

std::uint32_t g_lastError = 0;

// A write that cannot go out within this time fails instead of hanging the
// host on a device that stopped reading.
constexpr int kWriteStallMs = 2000;
constexpr std::uint32_t kErrorGenFailure = 31;

int Fd(Handle handle) { return static_cast<int>(handle); }

// The device path for "COMn:", or false when the name is not of that form.
bool DevicePath(const char* name, char* path, std::size_t size) {
    int n = 0;
    char colon = 0;
    if (std::sscanf(name, "COM%d%c", &n, &colon) != 2 || colon != ':' || n < 1 || n > 255) { return false; }
    char variable[32];
    std::snprintf(variable, sizeof variable, "MORVEL_COM%d", n);
    const char* mapped = std::getenv(variable);
    const int written = mapped != nullptr && mapped[0] != '\0' ? std::snprintf(path, size, "%s", mapped)
                                                               : std::snprintf(path, size, "/dev/ttyS%d", n - 1);
    return written > 0 && static_cast<std::size_t>(written) < size;
}

std::uint32_t WindowsError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return kErrorFileNotFound;
        case ENODEV:
        case ENXIO: return kErrorDevNotExist;
        case EBUSY:
        case EACCES:
        case EPERM:
        case EWOULDBLOCK: return kErrorAccessDenied;
        default: return kErrorGenFailure;
    }
}

struct BaudRow {
    std::uint32_t rate;
    speed_t speed;
};
// clang-format off
constexpr BaudRow kBauds[] = {
    {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};
// clang-format on

bool SpeedOf(std::uint32_t rate, speed_t& speed) {
    for (const BaudRow& row : kBauds) {
        if (row.rate == rate) {
            speed = row.speed;
            return true;
        }
    }
    return false;
}

std::uint32_t RateOf(speed_t speed) {
    for (const BaudRow& row : kBauds) {
        if (row.speed == speed) { return row.rate; }
    }
    return 0;
}

}  // namespace

Handle OpenDevice(const char* name) {
    char path[512];
    if (!DevicePath(name, path, sizeof path)) {
        g_lastError = kErrorFileNotFound;
        return kInvalidHandle;
    }
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        g_lastError = WindowsError(errno);
        return kInvalidHandle;
    }
    // Exclusive, as a Windows port is: against other processes by the lock,
    // against later opens of the tty by TIOCEXCL.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        g_lastError = kErrorAccessDenied;
        ::close(fd);
        return kInvalidHandle;
    }
    (void)::ioctl(fd, TIOCEXCL);
    g_lastError = 0;
    return fd;
}

std::uint32_t LastError() { return g_lastError; }

// Reads never wait and writes never time out in the driver; the fd is
// non-blocking, so both hold without a time-out record.
bool SetTimeouts(Handle handle, const CommTimeouts&) { return ::fcntl(Fd(handle), F_GETFD) != -1; }

// Linux sizes its queues itself.
bool SetQueueSizes(Handle handle, std::uint32_t, std::uint32_t) { return ::fcntl(Fd(handle), F_GETFD) != -1; }

bool Purge(Handle handle, std::uint32_t mask) {
    const bool rx = (mask & (kPurgeRxAbort | kPurgeRxClear)) != 0;
    const bool tx = (mask & (kPurgeTxAbort | kPurgeTxClear)) != 0;
    if (!rx && !tx) { return ::fcntl(Fd(handle), F_GETFD) != -1; }
    return ::tcflush(Fd(handle), rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
}

bool GetLineState(Handle handle, LineState& state) {
    static_assert(sizeof(termios) <= sizeof state.native);
    termios tio{};
    if (::tcgetattr(Fd(handle), &tio) != 0) { return false; }
    std::memcpy(state.native, &tio, sizeof tio);
    state.baudRate = RateOf(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
        case CS5: state.byteSize = 5; break;
        case CS6: state.byteSize = 6; break;
        case CS7: state.byteSize = 7; break;
        default: state.byteSize = 8; break;
    }
    state.parity = (tio.c_cflag & PARENB) == 0 ? kNoParity : (tio.c_cflag & PARODD) ? 1 : 2;
    state.stopBits = (tio.c_cflag & CSTOPB) ? 2 : kOneStopBit;
    state.parityCheck = (tio.c_iflag & INPCK) != 0;
    state.ctsFlow = (tio.c_cflag & CRTSCTS) != 0;
    state.dsrFlow = false;
    state.dsrSensitivity = false;
    state.outX = (tio.c_iflag & IXON) != 0;
    state.inX = (tio.c_iflag & IXOFF) != 0;
    state.nullStrip = false;
    int lines = 0;
    const bool haveLines = ::ioctl(Fd(handle), TIOCMGET, &lines) == 0;
    state.dtrControl = haveLines && (lines & TIOCM_DTR) ? kDtrControlEnable : kDtrControlDisable;
    state.rtsControl = haveLines && (lines & TIOCM_RTS) ? kRtsControlEnable : kRtsControlDisable;
    return true;
}

bool SetLineState(Handle handle, const LineState& state) {
    termios tio{};
    std::memcpy(&tio, state.native, sizeof tio);
    speed_t speed{};
    if (!SpeedOf(state.baudRate, speed)) { return false; }
    // A Windows port is always binary: no line editing, echo or translation.
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= state.byteSize == 7 ? CS7 : state.byteSize == 6 ? CS6 : state.byteSize == 5 ? CS5 : CS8;
    if (state.parity != kNoParity) { tio.c_cflag |= PARENB | (state.parity == 1 ? PARODD : 0); }
    if (state.stopBits != kOneStopBit) { tio.c_cflag |= CSTOPB; }
    if (state.ctsFlow) { tio.c_cflag |= CRTSCTS; }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    if (state.outX) { tio.c_iflag |= IXON; }
    if (state.inX) { tio.c_iflag |= IXOFF; }
    if (state.parityCheck) { tio.c_iflag |= INPCK; }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) { return false; }
    if (::tcsetattr(Fd(handle), TCSANOW, &tio) != 0) { return false; }
    // Modem lines: a device without them (a pseudo-terminal) is not an error.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    (void)::ioctl(Fd(handle), state.dtrControl == kDtrControlEnable ? TIOCMBIS : TIOCMBIC, &dtr);
    (void)::ioctl(Fd(handle), state.rtsControl == kRtsControlEnable ? TIOCMBIS : TIOCMBIC, &rts);
    return true;
}

bool Write(Handle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t& written) {
    written = 0;
    while (written < length) {
        const ssize_t n = ::write(Fd(handle), data + written, length - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) { continue; }
        if (n < 0 && errno != EAGAIN) { return false; }
        pollfd p{Fd(handle), POLLOUT, 0};
        if (::poll(&p, 1, kWriteStallMs) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) { return false; }
    }
    return true;
}

bool QueuedInput(Handle handle, std::uint32_t& count) {
    count = 0;
    // A vanished device (an unplugged adapter, a closed pseudo-terminal)
    // shows as a hang-up; Windows fails the call in that case too.
    pollfd p{Fd(handle), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) { return false; }
    int queued = 0;
    if (::ioctl(Fd(handle), FIONREAD, &queued) != 0 || queued < 0) { return false; }
    count = static_cast<std::uint32_t>(queued);
    return true;
}

bool Read(Handle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t& read) {
    read = 0;
    for (;;) {
        const ssize_t n = ::read(Fd(handle), data, length);
        if (n >= 0) {
            read = static_cast<std::uint32_t>(n);
            return true;
        }
        if (errno == EINTR) { continue; }
        return errno == EAGAIN;
    }
}

bool ReadWithin(Handle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs, std::uint32_t& read) {
    read = 0;
    pollfd p{Fd(handle), POLLIN, 0};
    int ready = 0;
    do { ready = ::poll(&p, 1, static_cast<int>(timeoutMs)); } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) { return false; }
    if (ready == 0 || length == 0) { return true; }
    return Read(handle, data, length, read);
}

bool Close(Handle handle) {
    // Leave the tty shareable again for whoever opens it next.
    (void)::ioctl(Fd(handle), TIOCNXCL);
    return ::close(Fd(handle)) == 0;
}

Handle OpenLogFile(const char* path) {
    // The name is looked at before anything is opened: opening a pipe would
    // already be seen by its reader, and a file with a second name (a hard
    // link) is another file's too. A missing file is created here and now.
    struct stat named {};
    int create = 0;
    if (::lstat(path, &named) == 0) {
        if (!S_ISREG(named.st_mode) || named.st_nlink != 1) { return kInvalidHandle; }
    } else if (errno == ENOENT) {
        create = O_CREAT | O_EXCL;
    } else {
        return kInvalidHandle;
    }
    // Non-blocking so that a pipe put in its place meanwhile cannot hold the
    // open up; the checks below refuse it, and anything but the file looked at.
    const int fd = ::open(path, O_WRONLY | O_APPEND | create | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) { return kInvalidHandle; }
    struct stat opened {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
        (create == 0 && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return kInvalidHandle;
    }
    return fd;
}

bool WriteLogFile(Handle handle, const char* data, std::uint32_t length) {
    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(Fd(handle), data + done, length - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool CloseLogFile(Handle handle) { return ::close(Fd(handle)) == 0; }

bool Environment(const char* name, char* value, std::size_t size) {
    const char* found = std::getenv(name);
    if (found == nullptr) { return false; }
    const std::size_t length = std::strlen(found);
    if (length + 1 > size) { return false; }
    std::memcpy(value, found, length + 1);
    return true;
}

void Sleep(std::uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

std::uint32_t TickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace morvel::platform
