// A trace of the wire: every request line and its status, every byte written
// and read, every wait and how it ended, and what the plug-in made of each
// answer, one line per event with the milliseconds since the trace began.
// Lines are built in a fixed buffer and written to the file when an exchange
// ends; nothing is allocated. A file that cannot be written turns the trace
// off; a reading never fails because of it. The format is in docs/trace.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvel/morvel.h"
#include "platform/platform.h"

namespace morvel::link {

// The trace ends with a closing line once its file would grow past this.
inline constexpr std::uint64_t kTraceCapBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kTracePathMax = 255;

enum class TraceState : std::uint8_t {
    Off,  // never started, or stopped
    On,
    Failed,  // the file could not be opened or written: off
    Full,    // the size cap was reached: off
};

// Lines wait in the buffer until the exchange ends; a buffer that fills up is
// written out at once.
inline constexpr std::size_t kTraceBufferSize = 16384;

// The trace's part of the link state (link/link_state.h).
struct TraceLog {
    TraceState state = TraceState::Off;
    platform::Handle file = platform::kInvalidHandle;
    char path[kTracePathMax + 1] = {};
    std::uint32_t startMs = 0;
    std::uint64_t written = 0;
    std::uint64_t cap = kTraceCapBytes;
    char buffer[kTraceBufferSize] = {};
    std::size_t used = 0;
    bool bytesOpen = false;  // the last line is a run of written bytes still growing
};
// The trace log the trace writes into: the one the plug-in's link state
// holds, handed over by its owner (plugin/entry.cpp), so that the trace knows
// nothing of the rest of the state.
TraceLog& TheTraceLog();

// Starts a trace into `path` (an earlier one is closed first): a new file is
// created, an existing regular file is appended to; anything else (a link of
// either kind, a device, a pipe, a folder) is refused. False, state Failed, when it cannot be opened.
bool StartTrace(const char* path);
void StopTrace();
// Stops any trace and records that the one asked for could not be started.
void RefuseTrace();
TraceState CurrentTrace();
const char* TracePath();
// Tests set a smaller cap.
void SetTraceCap(std::uint64_t bytes);

// The environment variable MORVEL_TRACE names a trace file; read when the
// port opens, and only when no trace is running.
void TraceFromEnvironment();

bool Tracing();

// Events. Each is a no-op while no trace is running.
void TraceRequest(const char* line);  // read at most 256 characters far
void TraceStatus(MorvelStatus status);
void TraceWritten(std::uint8_t byte);  // consecutive bytes share one line
void TraceRead(const std::uint8_t* bytes, int count);
void TracePurge();
void TracePause(std::uint32_t ms);
void TraceOpen(const char* device, MorvelStatus status);
// One line of free text: "<ms> <text>".
void TraceNote(const char* format, ...);
// The end of a wait for an answer: how long it took and what it ended with.
void TraceWaitEnd(std::uint32_t ms, const char* how, int stored);
// Writes the buffered lines to the file: at the end of each exchange.
void TraceFlush();

}  // namespace morvel::link
