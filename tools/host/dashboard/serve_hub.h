// serve: what the plug-in's thread and the web server's threads share. The
// plug-in's thread (the only one that calls the plug-in) publishes readings,
// the connection state and the info screen; each browser's event stream takes
// them from a queue of its own, which is bounded: a browser that falls that
// far behind, or vanished without closing, is dropped and never holds up a
// reading. The browsers' requests (a clear, a new read of the codes) wait in a
// short queue until the plug-in's thread is between rounds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "csv_log.h"

namespace morvel::host {

// Events a browser may fall behind by before it is dropped: at 40 readings a
// second, several seconds of a stalled connection.
inline constexpr std::size_t kClientQueueLimit = 512;
// Event streams at once; each holds one of the web server's threads.
inline constexpr std::size_t kMostClients = 16;
// Readings a browser that connects is given, so that its charts start filled.
inline constexpr std::size_t kHistoryLength = 2400;
// Requests from browsers waiting for the plug-in's thread.
inline constexpr std::size_t kMostPendingRequests = 4;

enum class PageRequest { Clear, ReadCodes };

// The session's log as far as it is written: a descriptor of its own (the
// caller closes it) and the size to send; -1 when there is no log.
struct CsvFile {
    int descriptor = -1;
    std::size_t size = 0;
};

// One Server-Sent Events frame: "event: NAME\ndata: JSON\n\n".
[[nodiscard]] std::string EventFrame(const std::string& name, const nlohmann::json& data);

class DashboardHub {
public:
    DashboardHub();
    ~DashboardHub();
    DashboardHub(const DashboardHub&) = delete;
    DashboardHub& operator=(const DashboardHub&) = delete;

    // --- the plug-in's thread ---
    // What is read: [{word, key, quantity, fields: [{label, unit}]}], and the interval.
    void SetParameters(const nlohmann::json& parameters, int intervalMs, const std::string& where);
    // "connecting", "connected", "silent" (the vehicle does not answer) or
    // "adapter-gone" (the port or the Route Box failed), with a sentence.
    void SetState(const std::string& state, const std::string& detail);
    void SetInfo(const nlohmann::json& info);
    // One reading: {t, p (the word), v: [field texts], ok, note}. Kept as the
    // latest and in the history, its numbers in the fields' ranges, its CSV
    // rows in the session's log, and sent to every browser.
    void AddReading(const nlohmann::json& reading, const std::vector<CsvRow>& csvRows);
    // The next request of a browser, if any.
    [[nodiscard]] std::optional<std::pair<std::uint64_t, PageRequest>> TakeRequest();
    // Requests queued and not yet taken.
    [[nodiscard]] std::size_t PendingRequests();
    void Answer(std::uint64_t ticket, const nlohmann::json& answer);
    // Wakes the browsers' streams and requests for the end.
    void Close();

    // --- the web server's threads ---
    // A new event stream, its first frame the whole snapshot ("hello"); none
    // when kMostClients streams are open or the hub is closed.
    [[nodiscard]] std::optional<std::uint64_t> Join(std::string& hello);
    // The frames queued for the stream, waiting up to `patience` for one; an
    // empty text when none came. False when the stream was dropped or the
    // hub closed.
    [[nodiscard]] bool Next(std::uint64_t client, std::string& frames, std::chrono::milliseconds patience);
    void Leave(std::uint64_t client);
    // Queues a request and waits up to `patience` for the plug-in's thread to
    // answer it; nothing when the queue is full, the wait ran out or the hub closed.
    [[nodiscard]] std::optional<nlohmann::json> Ask(PageRequest request, std::chrono::milliseconds patience);
    // What a browser's stream starts with: parameters, interval, where,
    // state, info, latest, ranges, history.
    [[nodiscard]] nlohmann::json Snapshot();
    // The session's log as CSV so far.
    [[nodiscard]] std::string Csv();
    // The same, to be read from the file piece by piece.
    [[nodiscard]] CsvFile OpenCsv();

    [[nodiscard]] std::size_t clients();
    [[nodiscard]] std::size_t droppedClients();

private:
    void PublishLocked(const std::string& frame);
    [[nodiscard]] nlohmann::json SnapshotLocked() const;

    struct Client {
        std::deque<std::string> frames;
        bool dropped = false;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    nlohmann::json snapshot_;  // parameters, interval, where, state, info, latest, ranges
    std::deque<nlohmann::json> history_;
    std::map<std::uint64_t, Client> clients_;
    std::uint64_t nextClient_ = 1;
    std::size_t dropped_ = 0;
    std::deque<std::pair<std::uint64_t, PageRequest>> requests_;
    std::set<std::uint64_t> waiting_;
    std::map<std::uint64_t, nlohmann::json> answers_;
    std::uint64_t nextTicket_ = 1;
    std::FILE* csv_ = nullptr;  // an unnamed temporary file
};

}  // namespace morvel::host
