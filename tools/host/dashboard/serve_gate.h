// serve: the door of the dashboard's web server. Every connection waits here,
// on one thread that polls them all, until its whole request (the head and a
// body of at most a few bytes) has come; only then does a worker thread take
// it, and the worker reads it from memory, never from the client. So a client
// that sends slowly, or sends nothing, holds no worker; a head or a body
// beyond its cap is refused when the cap is reached, never read whole; and the
// browsers' event streams have workers of their own, apart from the page's
// other requests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvel::host {

struct GateLimits {
    std::size_t longestRequestLine = 8192;  // the same as cpp-httplib's CPPHTTPLIB_REQUEST_URI_MAX_LENGTH
    std::size_t longestHeader = 8192;       // the same as its CPPHTTPLIB_HEADER_MAX_LENGTH
    std::size_t mostHeaders = 64;
    std::size_t longestHead = 32768;
    std::size_t longestBody = 1024;  // whatever the transfer coding
    // The whole request, from the connection's first byte to its last.
    std::chrono::milliseconds headPatience{3000};
    // Connections still sending their request, from one address and in all;
    // past either, the oldest of them is closed to make room.
    std::size_t mostWaitingPerClient = 128;
    std::size_t mostWaiting = 512;
    std::size_t workers = 8;         // for the page's files and the API
    std::size_t streamWorkers = 16;  // for event streams, one each while it is open
    // Requests taken in whole and waiting for a worker; past it they are refused.
    std::size_t mostQueued = 64;
    // A response other than an event stream that the client does not take
    // within this long is cut off.
    std::chrono::milliseconds responsePatience{30000};
};

// What the gate makes of the bytes of a request so far.
enum class RequestHead {
    Incomplete,      // more to come
    Whole,           // `size` bytes are the request, head and body
    TooLong,         // 431: the request line, a header or the head past its cap
    TooManyHeaders,  // 431
    BodyTooLong,     // 413
    Malformed,       // 400
};

struct HeadCheck {
    RequestHead verdict = RequestHead::Incomplete;
    std::size_t size = 0;  // of the whole request, when Whole
    std::string path;      // the request's path, without the query
};

// Checks the bytes a client sent so far against the limits.
[[nodiscard]] HeadCheck CheckRequest(std::string_view bytes, const GateLimits& limits);

// A cpp-httplib server whose connections pass the gate first. cpp-httplib
// itself gives each request its limits on the request line and header
// lengths, the body length it reads, and the time-outs of each write; the gate
// adds what it has no setting for: the number of headers, a body's cap under
// chunked coding, one deadline for the whole request, connection caps and
// workers that never wait for a client.
class GatedServer : public httplib::Server {
public:
    explicit GatedServer(const GateLimits& limits, std::string eventPath);
    ~GatedServer() override;
    GatedServer(const GatedServer&) = delete;
    GatedServer& operator=(const GatedServer&) = delete;

    // After the bind: starts the gate and its workers. Then listen_after_bind().
    void StartGate();
    // Ends the gate and its workers, with every connection; after stop().
    void StopGate();

    // Connections waiting at the gate now.
    [[nodiscard]] std::size_t waiting();

private:
    struct Waiting;
    struct Job;
    class MemoryStream;

    bool process_and_close_socket(socket_t sock) override;
    void Poll();
    void Work(bool streams);
    void Serve(Job& job);
    void Dispatch(std::unique_ptr<Waiting> waiting, const HeadCheck& check);
    void CloseOldest(const std::string* client);

    GateLimits limits_;
    std::string eventPath_;
    std::mutex mutex_;
    std::condition_variable work_;
    bool ending_ = false;
    std::atomic<bool> stopping_{false};  // ending_, for the workers' writes without the lock
    int wake_[2] = {-1, -1};
    std::map<int, std::unique_ptr<Waiting>> waiting_;  // by socket
    std::deque<std::unique_ptr<Job>> jobs_;
    std::deque<std::unique_ptr<Job>> streamJobs_;
    std::size_t idleStreamWorkers_ = 0;
    std::thread poller_;
    std::vector<std::thread> workers_;
};

}  // namespace morvel::host
