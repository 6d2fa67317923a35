// The state of the link, in one object with its defaults written once: the
// port settings the host chose (kept across logouts), the session (the open
// port and what the login and the last answers left), the two buffers, and
// the trace. The plug-in holds one (plugin/entry.cpp) and hands it down from
// each request, as a context: every function of the link takes the state, or
// the part of it, it reads or writes, and none reaches for a state of its
// own. A new load starts with a default LinkState; a test may build its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/line_rate.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace morvel::link {

inline constexpr std::size_t kRxBufferSize = 256;
inline constexpr std::size_t kTxFrameSize = 16;
// A whole packet reply: the ReplyStatus byte and five 14-byte records.
inline constexpr std::size_t kPacketReplySize = 71;

// How the plug-in waits for an answer: in fixed steps, polling the driver every
// 50 ms (the default at load), or early, ending each wait as soon as what it
// waits for is whole and verified, woken by the port itself. No answer is
// given up sooner in the one than in the other.
enum class ReplyWait : std::uint8_t { Fixed, Early };

// How a wait for an answer ended when it returned no answer: nothing
// came; only bytes that answer nothing of this request (another request's
// answer or refusal, noise, a frame cut short); or a module's answer came but
// not whole (a damaged frame among several modules', numbered messages
// missing); or a module asked for more time and did not answer within it (the
// request is not repeated: the module may still be at work on it).
enum class WaitEnd : std::uint8_t { Silent, Answered, Stale, Incomplete, PendingExpired };

// Set by the host (PORT_NUM, PORT_BAUD, REPLY_WAIT); they take effect at the
// next open and are kept across logouts.
struct PortSettings {
    std::int32_t number = 1;
    std::int32_t baud = kPowerUpRate;
    ReplyWait replyWait = ReplyWait::Fixed;
    // The module whose answers readings and code lists take (MODULE); 0: every module.
    std::uint8_t chosenModule = 0;
};

// A module known from its answers since the login (link/module_map.h): its
// address, its lists of PIDs 0x01-0x20, 0x21-0x40 and 0x41-0x60 as it sent
// them (the first PID of a list in the top bit), and its count of stored codes.
inline constexpr int kPidLists = 3;
struct KnownModule {
    std::uint8_t address = 0;
    std::uint8_t listsKnown = 0;  // bit n: list n came
    std::uint32_t lists[kPidLists] = {};
    bool codesKnown = false;
    std::uint8_t storedCodes = 0;
    // Mode 09: the messages it sends of the VIN, the calibration identifiers,
    // their verification numbers and the performance tracking (InfoTypes 02,
    // 04, 06, 08), as its last whole answer of each had them.
    std::uint8_t infoMessages[4] = {};
};
inline constexpr int kKnownModules = 8;
struct ModuleMap {
    KnownModule modules[kKnownModules] = {};  // ascending by address
    int count = 0;
    // Modules that answered and sent no PID list (yet): while one is here
    // (or more were than it holds, moduleUnlisted), the map does not know
    // every module. A module's list takes it out.
    std::uint8_t unlisted[kKnownModules] = {};
    int unlistedCount = 0;
    bool moduleUnlisted = false;
    // Bit n: every module's count of InfoType 2n + 2 messages is known.
    std::uint8_t infoCountsKnown = 0;
};

// The response window after the answer of one request: its service and PID
// (-1: an answer of any PID), and when it closes.
struct OpenWindow {
    std::uint8_t service;
    std::int16_t pid;
    std::uint32_t endMs;
};
inline constexpr int kOpenWindows = 8;

struct Session {
    platform::Handle handle = platform::kInvalidHandle;
    // The network chosen by the last login, as the logins number it, and the
    // packet adapter's network byte (set only by the packet login).
    std::int32_t networkKind = 0;
    std::uint8_t networkCode = 0;
    // When the vehicle's last bytes came, whether any came since the load, and
    // the bytes of its last frame entry.
    std::uint32_t lastAnswerMs = 0;
    bool answerSeen = false;
    int lastEntryBytes = 0;
    // The first module heard since the login, and whether another one was.
    bool moduleHeard = false;
    std::uint8_t firstModule = 0;
    bool otherModuleHeard = false;
    // The response windows still open: for each request whose answer came,
    // when the window after its last frames closes (link/reply_wait.h). More
    // requests than the table holds inside one window make every request
    // wait for the last.
    OpenWindow openWindows[kOpenWindows] = {};
    int openWindowCount = 0;
    bool windowsOverflowed = false;
    bool anyWindowOpen = false;
    std::uint32_t lastWindowEndMs = 0;
    // The key bytes of the last answered K-line initialisation (00 00: none).
    std::uint8_t keyBytes[2] = {0, 0};
    // The requests sent since the load: a bit for each service, for each
    // PID of mode 01 and of mode 02, and for each freeze frame asked for.
    // Only a message that answers one of them can be a late answer; any
    // other is no answer of the plug-in's at all.
    std::uint32_t servicesSent[8] = {};
    std::uint32_t pidsSent[8] = {};
    std::uint32_t freezePidsSent[8] = {};
    std::uint32_t framesSent[8] = {};
    ModuleMap modules;
};

struct Buffers {
    // The single receive buffer: the reply of the last exchange, from index
    // 0, and how many of its bytes the last reception left (the walks end there).
    std::uint8_t rx[kRxBufferSize] = {};
    int rxLength = 0;
    // The single transmit buffer, shared by both adapters. Never cleared as
    // a whole: byte 0 ControlByte (frames) or length (packets), bytes 1 to 3
    // the network header left by the login, byte 4 the service, then data.
    std::uint8_t tx[kTxFrameSize] = {};
};

struct LinkState {
    PortSettings port;
    Session session;
    Buffers buffers;
    TraceLog trace;
};

inline bool EarlyReplies(const LinkState& state) { return state.port.replyWait == ReplyWait::Early; }

}  // namespace morvel::link
