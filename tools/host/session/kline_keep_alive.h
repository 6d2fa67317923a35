// Keeping a K-line session between the host's own requests. The car's modules
// leave an ISO 9141-2 or ISO 14230-4 session when the K-line carries no
// message for 5 s, and the next request then pays a new 5-baud
// initialisation (about 3.5 s). Inside a call the plug-in keeps the session
// itself (a stream's sleep); between calls it runs nothing. A host whose
// requests come further apart, a watch every 7 s, keeps it the same way: it
// reads PID 0x00's list once the line has been idle 3 s, when the next
// request would otherwise come after the session has ended.
#pragma once

#include <chrono>
#include <optional>

#include "session.h"

namespace morvel::host {

// The figures of the plug-in's own keep-alive (the header's): the session's
// idle limit, the idle time after which the keep-alive goes out, and the
// margin before the limit within which a request needs none.
inline constexpr std::chrono::milliseconds kKLineSessionIdle{5000};
inline constexpr std::chrono::milliseconds kKeepAliveIdle{3000};
inline constexpr std::chrono::milliseconds kKeepAliveMargin{250};

class KLineKeepAlive {
public:
    using Clock = std::chrono::steady_clock;

    explicit KLineKeepAlive(Session& session) : session_(session) {}

    // When a wait for a request at `next` has to send a keep-alive, counted
    // from the end of the session's last call; nothing when none is needed: a
    // J1850 network, a request within the session's time, a line idle so
    // long that the session may be gone already (the request finds out), or a
    // keep-alive the car did not answer with no request of the host's since.
    [[nodiscard]] std::optional<Clock::time_point> Due(Clock::time_point next) const;

    // Reads PID 0x00's list once ("SUP-0101-0120=get"); the reply is not
    // shown. False when the port failed; a car that did not answer stops the
    // keep-alives until the host's next request.
    bool Send();

private:
    Session& session_;
    std::optional<Clock::time_point> unanswered_;  // the end of a keep-alive the car did not answer
};

// Whether the session's network is the K-line (ISO 9141-2 or ISO 14230-4).
[[nodiscard]] bool OnTheKLine(const Session& session);

}  // namespace morvel::host
