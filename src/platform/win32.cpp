// The Windows backend: kernel32's serial-port and timing services, called
// exactly as a host-side serial driver expects. One function per service, so
// every failure the link reports maps to one kernel32 call.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace morvel::platform {
namespace {

static_assert(sizeof(DCB) <= sizeof(LineState::native), "LineState::native must hold the driver's whole DCB");
static_assert(sizeof(Handle) == sizeof(HANDLE));

HANDLE Native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Handle OpenDevice(const char* name) {
    // Exclusive, synchronous: the Route Box has one master, and every wait is
    // an explicit sleep, so no overlapped I/O.
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) { return kInvalidHandle; }
    // Windows refuses the name of a COM port with nothing behind it
    // (ERROR_FILE_NOT_FOUND). Wine hands out a handle for every COM name it
    // has registered, also when the device it stands for is missing, and
    // every serial call on that handle then fails, so the host would see the
    // time-out setting fail instead of the open. A serial port is a character
    // device; a handle that is not one and answers no serial request is no
    // port, and is reported the way Windows reports a missing one.
    COMMPROP properties{};
    if (GetFileType(handle) != FILE_TYPE_CHAR && GetCommProperties(handle, &properties) == FALSE) {
        CloseHandle(handle);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    return reinterpret_cast<Handle>(handle);
}

std::uint32_t LastError() { return GetLastError(); }

bool SetTimeouts(Handle handle, const CommTimeouts& timeouts) {
    COMMTIMEOUTS native{};
    native.ReadIntervalTimeout = timeouts.readIntervalTimeout;
    native.ReadTotalTimeoutMultiplier = timeouts.readTotalTimeoutMultiplier;
    native.ReadTotalTimeoutConstant = timeouts.readTotalTimeoutConstant;
    native.WriteTotalTimeoutMultiplier = timeouts.writeTotalTimeoutMultiplier;
    native.WriteTotalTimeoutConstant = timeouts.writeTotalTimeoutConstant;
    return SetCommTimeouts(Native(handle), &native) != FALSE;
}

bool SetQueueSizes(Handle handle, std::uint32_t inQueue, std::uint32_t outQueue) {
    return SetupComm(Native(handle), inQueue, outQueue) != FALSE;
}

bool Purge(Handle handle, std::uint32_t mask) { return PurgeComm(Native(handle), mask) != FALSE; }

bool GetLineState(Handle handle, LineState& state) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (GetCommState(Native(handle), &dcb) == FALSE) { return false; }
    state.baudRate = dcb.BaudRate;
    state.byteSize = dcb.ByteSize;
    state.parity = dcb.Parity;
    state.stopBits = dcb.StopBits;
    state.parityCheck = dcb.fParity != 0;
    state.ctsFlow = dcb.fOutxCtsFlow != 0;
    state.dsrFlow = dcb.fOutxDsrFlow != 0;
    state.dtrControl = static_cast<std::uint8_t>(dcb.fDtrControl);
    state.dsrSensitivity = dcb.fDsrSensitivity != 0;
    state.outX = dcb.fOutX != 0;
    state.inX = dcb.fInX != 0;
    state.nullStrip = dcb.fNull != 0;
    state.rtsControl = static_cast<std::uint8_t>(dcb.fRtsControl);
    std::memset(state.native, 0, sizeof(state.native));
    std::memcpy(state.native, &dcb, sizeof(dcb));
    return true;
}

bool SetLineState(Handle handle, const LineState& state) {
    // Start from the record the driver reported, so fBinary, the XON/XOFF
    // limits, the special characters and the rest go back unchanged.
    DCB dcb;
    std::memcpy(&dcb, state.native, sizeof(dcb));
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = state.baudRate;
    dcb.ByteSize = state.byteSize;
    dcb.Parity = state.parity;
    dcb.StopBits = state.stopBits;
    dcb.fParity = state.parityCheck ? 1 : 0;
    dcb.fOutxCtsFlow = state.ctsFlow ? 1 : 0;
    dcb.fOutxDsrFlow = state.dsrFlow ? 1 : 0;
    dcb.fDtrControl = state.dtrControl & 0x3u;
    dcb.fDsrSensitivity = state.dsrSensitivity ? 1 : 0;
    dcb.fOutX = state.outX ? 1 : 0;
    dcb.fInX = state.inX ? 1 : 0;
    dcb.fNull = state.nullStrip ? 1 : 0;
    dcb.fRtsControl = state.rtsControl & 0x3u;
    return SetCommState(Native(handle), &dcb) != FALSE;
}

bool Write(Handle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t& written) {
    DWORD count = 0;
    const BOOL ok = WriteFile(Native(handle), data, length, &count, nullptr);
    written = count;
    return ok != FALSE;
}

bool QueuedInput(Handle handle, std::uint32_t& count) {
    // The error flags are cleared and deliberately not looked at: a framing
    // or overrun error shows up as a reply the protocol layer rejects.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(Native(handle), &errors, &status) == FALSE) { return false; }
    count = status.cbInQue;
    return true;
}

bool Read(Handle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t& read) {
    // With ReadIntervalTimeout = MAXDWORD and both totals 0 the driver
    // returns at once with what is queued.
    DWORD count = 0;
    const BOOL ok = ReadFile(Native(handle), data, length, &count, nullptr);
    read = count;
    return ok != FALSE;
}

bool ReadWithin(Handle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs, std::uint32_t& read) {
    read = 0;
    if (timeoutMs == 0) { return Read(handle, data, length, read); }
    // Under this record ReadFile returns at once with what is queued, as soon
    // as a first byte arrives when nothing is, or empty after the constant.
    // The port's own record (return at once) is put back afterwards.
    COMMTIMEOUTS waiting{};
    waiting.ReadIntervalTimeout = MAXDWORD;
    waiting.ReadTotalTimeoutMultiplier = MAXDWORD;
    waiting.ReadTotalTimeoutConstant = timeoutMs < MAXDWORD ? timeoutMs : MAXDWORD - 1;
    COMMTIMEOUTS immediate{};
    immediate.ReadIntervalTimeout = MAXDWORD;
    if (SetCommTimeouts(Native(handle), &waiting) == FALSE) { return false; }
    DWORD count = 0;
    const BOOL ok = ReadFile(Native(handle), data, length, &count, nullptr);
    read = count;
    const BOOL restored = SetCommTimeouts(Native(handle), &immediate);
    return ok != FALSE && restored != FALSE;
}

bool Close(Handle handle) { return CloseHandle(Native(handle)) != FALSE; }

Handle OpenLogFile(const char* path) {
    // A reparse point is opened as itself, not followed, and then refused.
    const HANDLE handle = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) { return kInvalidHandle; }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plainFile = GetFileType(handle) == FILE_TYPE_DISK &&
                           GetFileInformationByHandle(handle, &info) != FALSE &&
                           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                           info.nNumberOfLinks == 1;  // a file with a second name (a hard link) is another's too
    if (!plainFile) {
        CloseHandle(handle);
        return kInvalidHandle;
    }
    return reinterpret_cast<Handle>(handle);
}

bool WriteLogFile(Handle handle, const char* data, std::uint32_t length) {
    DWORD count = 0;
    return WriteFile(Native(handle), data, length, &count, nullptr) != FALSE && count == length;
}

bool CloseLogFile(Handle handle) { return CloseHandle(Native(handle)) != FALSE; }

bool Environment(const char* name, char* value, std::size_t size) {
    const DWORD length = GetEnvironmentVariableA(name, value, static_cast<DWORD>(size));
    return length > 0 && length < size;
}

void Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint32_t TickCount() { return GetTickCount(); }

}  // namespace morvel::platform
