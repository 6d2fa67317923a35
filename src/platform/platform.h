// The services of the operating system the plug-in uses: a serial device and
// a millisecond clock. One function per service, with the granularity of the
// Windows calls they stand for, so that each failure the link reports comes
// from exactly one call. Exactly one backend is linked: win32.cpp (kernel32),
// posix.cpp (termios) or the test backend (virtual clock, simulated device).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvel::platform {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// System error numbers as a Windows host sees them after a failed open.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorDevNotExist = 55;

// The driver's time-out record (COMMTIMEOUTS).
struct CommTimeouts {
    std::uint32_t readIntervalTimeout;
    std::uint32_t readTotalTimeoutMultiplier;
    std::uint32_t readTotalTimeoutConstant;
    std::uint32_t writeTotalTimeoutMultiplier;
    std::uint32_t writeTotalTimeoutConstant;
};

inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kDtrControlDisable = 0;
inline constexpr std::uint8_t kDtrControlEnable = 1;
inline constexpr std::uint8_t kRtsControlDisable = 0;
inline constexpr std::uint8_t kRtsControlEnable = 1;

// The line settings (DCB). The named fields are the ones the link changes;
// `native` keeps the driver's own record as read, so that every other field
// is written back as the driver reported it.
struct LineState {
    std::uint32_t baudRate;
    std::uint8_t byteSize;
    std::uint8_t parity;
    std::uint8_t stopBits;
    bool parityCheck;  // fParity
    bool ctsFlow;      // fOutxCtsFlow
    bool dsrFlow;      // fOutxDsrFlow
    std::uint8_t dtrControl;
    bool dsrSensitivity;  // fDsrSensitivity
    bool outX;            // fOutX
    bool inX;             // fInX
    bool nullStrip;       // fNull
    std::uint8_t rtsControl;
    alignas(8) unsigned char native[128];
};

// PurgeComm mask bits.
inline constexpr std::uint32_t kPurgeTxAbort = 0x01;
inline constexpr std::uint32_t kPurgeRxAbort = 0x02;
inline constexpr std::uint32_t kPurgeTxClear = 0x04;
inline constexpr std::uint32_t kPurgeRxClear = 0x08;

// CreateFileA: opens "COMn:" for exclusive read and write; kInvalidHandle on failure.
Handle OpenDevice(const char* name);
// GetLastError after a failed OpenDevice.
std::uint32_t LastError();
// SetCommTimeouts.
bool SetTimeouts(Handle handle, const CommTimeouts& timeouts);
// SetupComm: driver queue sizes.
bool SetQueueSizes(Handle handle, std::uint32_t inQueue, std::uint32_t outQueue);
// PurgeComm.
bool Purge(Handle handle, std::uint32_t mask);
// GetCommState.
bool GetLineState(Handle handle, LineState& state);
// SetCommState.
bool SetLineState(Handle handle, const LineState& state);
// WriteFile, synchronous; `written` receives the count written.
bool Write(Handle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t& written);
// ClearCommError: clears the error state and reports the input-queue count.
bool QueuedInput(Handle handle, std::uint32_t& count);
// ReadFile without waiting; `read` receives the count read.
bool Read(Handle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t& read);
// Waits at most timeoutMs for input and reads what is queued, up to length
// bytes: returns at once when bytes are queued, as soon as the first one
// arrives otherwise, with none after the time-out (read = 0). False when the
// device failed or vanished. On Windows, ReadFile under a time-out record that
// returns on the first byte; on POSIX, poll and read.
bool ReadWithin(Handle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs, std::uint32_t& read);
// CloseHandle.
bool Close(Handle handle);

// A trace file: created (readable by its owner alone) when missing, appended
// to when it is a regular file with no other name; a symbolic link, a file
// with more than one hard link, a device, a pipe or a folder is refused, on
// POSIX from its name before it is opened. kInvalidHandle when it cannot be
// opened.
Handle OpenLogFile(const char* path);
// Writes all `length` bytes; false when they could not all be written.
bool WriteLogFile(Handle handle, const char* data, std::uint32_t length);
bool CloseLogFile(Handle handle);
// The value of an environment variable, terminated; false when it is unset or
// does not fit `size` bytes.
bool Environment(const char* name, char* value, std::size_t size);
// Sleep: blocks the calling thread.
void Sleep(std::uint32_t milliseconds);
// GetTickCount: milliseconds since start, wrapping at 2^32.
std::uint32_t TickCount();

}  // namespace morvel::platform
