#include "link/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace morvel::link {
namespace {

constexpr std::size_t kLongestLine = 1024;
constexpr char kEnvironmentVariable[] = "MORVEL_TRACE";
constexpr char kClosingAtCap[] = "trace ends: size cap reached\n";

TraceLog& Log() { return TheTraceLog(); }

void Close(TraceState next) {
    if (Log().file != platform::kInvalidHandle) { (void)platform::CloseLogFile(Log().file); }
    Log().file = platform::kInvalidHandle;
    Log().state = next;
    Log().used = 0;
    Log().bytesOpen = false;
}

bool WriteOut(const char* data, std::size_t length) {
    if (platform::WriteLogFile(Log().file, data, static_cast<std::uint32_t>(length))) {
        Log().written += length;
        return true;
    }
    Close(TraceState::Failed);
    return false;
}

void Append(const char* text, std::size_t length) {
    if (Log().used + length > kTraceBufferSize) { length = kTraceBufferSize - Log().used; }
    std::memcpy(Log().buffer + Log().used, text, length);
    Log().used += length;
}

// Room for one more line, flushing first when the buffer is nearly full.
bool Room() {
    if (Log().state != TraceState::On) { return false; }
    if (Log().used + kLongestLine > kTraceBufferSize) { TraceFlush(); }
    return Log().state == TraceState::On;
}

void EndBytes() {
    if (!Log().bytesOpen) { return; }
    Append("\n", 1);
    Log().bytesOpen = false;
}

void Stamp() {
    char stamp[16];
    const int n =
        std::snprintf(stamp, sizeof stamp, "%8u ", static_cast<unsigned>(platform::TickCount() - Log().startMs));
    Append(stamp, static_cast<std::size_t>(n));
}

void Line(const char* format, va_list args) {
    if (!Room()) { return; }
    EndBytes();
    Stamp();
    char text[kLongestLine - 16];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n > 0) {
        Append(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
    }
    Append("\n", 1);
}

void Hex(const std::uint8_t* bytes, int count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        if (Log().used + kLongestLine > kTraceBufferSize) {
            // A flood: keep what fits on this line and go on on the next.
            Append("\n", 1);
            TraceFlush();
            if (Log().state != TraceState::On) { return; }
            Stamp();
            Append("   ...", 6);
        }
        const char pair[3] = {' ', kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
        Append(pair, 3);
    }
}

}  // namespace

bool StartTrace(const char* path) {
    StopTrace();
    const std::size_t length = std::strlen(path);
    if (length == 0 || length > kTracePathMax) {
        Log().state = TraceState::Failed;
        return false;
    }
    std::memcpy(Log().path, path, length + 1);
    Log().file = platform::OpenLogFile(path);
    if (Log().file == platform::kInvalidHandle) {
        Log().state = TraceState::Failed;
        return false;
    }
    Log().state = TraceState::On;
    Log().startMs = platform::TickCount();
    Log().written = 0;
    TraceNote("trace begins: morvel trace format 1");
    TraceFlush();
    return Log().state == TraceState::On;
}

void StopTrace() {
    if (Log().state == TraceState::On) {
        TraceNote("trace ends");
        TraceFlush();
    }
    Close(TraceState::Off);
}

void RefuseTrace() {
    StopTrace();
    Log().state = TraceState::Failed;
}

TraceState CurrentTrace() { return Log().state; }
const char* TracePath() { return Log().path; }
void SetTraceCap(std::uint64_t bytes) { Log().cap = bytes; }
bool Tracing() { return Log().state == TraceState::On; }

void TraceFromEnvironment() {
    if (Tracing()) { return; }
    char path[kTracePathMax + 1];
    if (platform::Environment(kEnvironmentVariable, path, sizeof path) && path[0] != '\0') { (void)StartTrace(path); }
}

void TraceRequest(const char* line) {
    if (!Tracing() || !Room()) { return; }
    // The host's line as it came, at most 256 characters, unprintable ones escaped.
    char text[256 * 4 + 1];
    std::size_t n = 0;
    if (line == nullptr) {
        std::memcpy(text, "(null)", 7);
        n = 6;
    } else {
        for (std::size_t i = 0; i < 256 && line[i] != '\0'; ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                text[n++] = static_cast<char>(c);
            } else {
                n += static_cast<std::size_t>(std::snprintf(text + n, 5, "\\x%02X", c));
            }
        }
        text[n] = '\0';
    }
    if (n > kLongestLine - 64) {
        n = kLongestLine - 64;  // the line limit keeps 256 escaped characters out of reach
    }
    text[n] = '\0';
    TraceNote("request %s", text);
}

void TraceStatus(MorvelStatus status) {
    if (!Tracing()) { return; }
    const char* text = morvel_status_text(status);
    TraceNote("status %d %s", static_cast<int>(status), text != nullptr ? text : "");
    TraceFlush();
}

void TraceWritten(std::uint8_t byte) {
    if (!Tracing()) { return; }
    if (!Log().bytesOpen) {
        if (!Room()) { return; }
        Stamp();
        Append("tx", 2);
        Log().bytesOpen = true;
    }
    Hex(&byte, 1);
}

void TraceRead(const std::uint8_t* bytes, int count) {
    if (!Tracing() || count <= 0 || !Room()) { return; }
    EndBytes();
    Stamp();
    Append("rx", 2);
    Hex(bytes, count);
    Append("\n", 1);
}

void TracePurge() { TraceNote("purge"); }
void TracePause(std::uint32_t ms) { TraceNote("pause %u ms", static_cast<unsigned>(ms)); }

void TraceOpen(const char* device, MorvelStatus status) {
    TraceNote("open %s status %d", device, static_cast<int>(status));
}

void TraceNote(const char* format, ...) {
    if (!Tracing()) { return; }
    va_list args;
    va_start(args, format);
    Line(format, args);
    va_end(args);
}

void TraceWaitEnd(std::uint32_t ms, const char* how, int stored) {
    TraceNote("wait %u ms: %s, %d bytes", static_cast<unsigned>(ms), how, stored);
}

void TraceFlush() {
    if (Log().state != TraceState::On) { return; }
    EndBytes();
    if (Log().used == 0) { return; }
    // The closing line, stamped like every other.
    char closingLine[48];
    const int stamped = std::snprintf(closingLine, sizeof closingLine, "%8u %s",
                                      static_cast<unsigned>(platform::TickCount() - Log().startMs), kClosingAtCap);
    const std::size_t closing = stamped > 0 ? static_cast<std::size_t>(stamped) : 0;
    if (Log().written + Log().used + closing > Log().cap) {
        // Only whole lines go out before the closing line.
        std::size_t keep = 0;
        const std::uint64_t room = Log().cap > Log().written + closing ? Log().cap - Log().written - closing : 0;
        for (std::size_t i = 0; i < Log().used && i < room; ++i) {
            if (Log().buffer[i] == '\n') { keep = i + 1; }
        }
        if (keep > 0 && !WriteOut(Log().buffer, keep)) { return; }
        if (!WriteOut(closingLine, closing)) { return; }
        Close(TraceState::Full);
        return;
    }
    if (!WriteOut(Log().buffer, Log().used)) { return; }
    Log().used = 0;
}

}  // namespace morvel::link
