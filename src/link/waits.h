// Every wait, poll count and attempt count of the plug-in, named once. The
// serial line, the exchanges, the logins and the transactions all read their
// timing here, and so do the tests that check it.
#pragma once

#include <cstdint>

#include "link/line_rate.h"

namespace morvel::link {

struct Waits {
    // Fixed steps: the driver is polled this often for an answer, and an
    // answer may take this many polls to begin; a frame or record that had
    // begun to arrive this many more to end.
    std::uint32_t pollIntervalMs = 50;
    int answerPolls = 6;
    int completionPolls = 6;

    // The pause before reading the Route Box's answer to one of its own commands.
    std::uint32_t routeBoxCommandPauseMs = 20;
    // Logins: the pause before reading the answer to PID 0x00, the ISO 9141-2
    // initialisation (frame adapter: the 5-baud wake-up; packet adapter: the
    // request that has the Route Box initialise first), and the attempts.
    std::uint32_t loginReplyPauseMs = 200;
    std::uint32_t isoInitPauseMs = 3500;
    std::uint32_t packetIsoInitPauseMs = 3000;
    int loginAttempts = 3;
    // Readings, vehicle information and trouble-code commands: the attempts,
    // and the pause after an attempt that got no answer (the last one included).
    int readAttempts = 3;
    int codeAttempts = 3;
    std::uint32_t silencePauseMs = 50;

    // The Route Box sends a packet reply in one go: the line quiet this long
    // behind a reply's worth of bytes (two bytes' time and the tick) shows
    // that no more of it is coming. Early waits check it before taking a reply.
    std::uint32_t quietAfterReplyMs = 3;
    // ISO 9141-2 keeps at least this long between the end of an answer and
    // the next request (P3 min); modules leave the session when the K-line
    // stays idle longer than P3 max.
    std::uint32_t isoRequestGapMs = 55;
    std::uint32_t isoSessionIdleMs = 5000;
    // While a call waits for its next reading, a K-line session that would
    // otherwise stay idle past P3 max gets a request once it has been idle
    // this long (SAE's conformance tool keeps one every 2 s, freediag every
    // 3.5 s), in time for the reading after it. A reading due within the
    // margin before P3 max needs none: it keeps the session itself.
    std::uint32_t keepAliveIdleMs = 3000;
    std::uint32_t keepAliveMarginMs = 250;

    // The response window: after a module's frame, how long the line must
    // stay quiet before no further module can still answer. A module may
    // begin its answer up to P2 max after the request or the frame before it;
    // its frame then takes its time on the bus, and the frame adapter passes
    // it on whole, at the serial line's pace. The packet adapter collects the
    // modules for the window itself and replies once; only the rest of a
    // short reply is waited for.
    std::uint32_t p2MaxJ1850Ms = 100;
    std::uint32_t p2MaxIsoMs = 50;
    std::uint32_t frameBusPwmMs = 3;    // 12 bytes at 41.6 kbit/s
    std::uint32_t frameBusVpwMs = 13;   // 12 bytes of 128 us bits at most
    std::uint32_t frameBusIsoMs = 40;   // 11 bytes at 10.4 kbaud with room for P1 between bytes
    std::uint32_t frameSerialMs = 7;    // a 13-byte entry at 19200 bit/s
    std::uint32_t windowMarginMs = 10;  // the adapter and the driver
    std::uint32_t quietGapPacketMs = 25;

    // Response pending: each "7F <service> 78" gives the module up to P2*
    // more; the whole wait never runs past the bound after the request,
    // however often a module asks for more time.
    std::uint32_t pendingExtensionMs = 5000;
    std::uint32_t pendingBoundMs = 15000;
    // However long a multi-module answer keeps coming, its wait ends this
    // long after its modules could begin at the latest (the receive buffer holds 21
    // whole frames).
    std::uint32_t windowBoundMs = 2000;
};

inline constexpr Waits kWaits{};

// What the waits of one exchange take from the adapter and the network in
// use: each protocol makes its own (FrameWaitPlan, PacketWaitPlan), and the
// exchange hands it to the serial line's waits, which know no protocol. The
// Route Box's own replies need none of it: a default plan serves them.
struct WaitPlan {
    // How long the line must stay quiet behind the last frame or record that
    // came before no further module can still answer.
    std::uint32_t windowMs = 0;
    // The rate, in bit/s, at which replies cross the serial line.
    std::uint32_t lineRate = static_cast<std::uint32_t>(kPowerUpRate);
    // ISO 9141-2 through the frame adapter, which passes each frame on as
    // soon as it is whole: the plug-in keeps P3 between an answer and the next request.
    bool keepsIsoGap = false;
    // Frames: with several modules heard, a request waits for the last
    // answer's response window to close.
    bool holdsWindow = false;
    // The K-line: a request sent while a module still answers is not heard,
    // so every request waits for the last window, not only one that the
    // late frames could pass for the answer of.
    bool everyRequestWaits = false;
    // An ISO 9141-2 session is in force, which ends when the K-line stays idle.
    bool isoSession = false;
    // The packet adapter collects the modules' answers until the bus has been
    // quiet for P2 max, then sends its whole reply at once.
    bool collectsReply = false;
    // How long after the request such a reply may begin at the latest: each
    // module it can hear may begin up to P2 max after the one before and
    // take its frame's time on the bus, then the bus stays quiet for P2 max
    // and the reply crosses the serial line. The wait for a reply to begin
    // is never shorter than the six polls.
    std::uint32_t collectMs = 0;
};

}  // namespace morvel::link
