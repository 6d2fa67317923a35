#include "serve_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>

namespace morvel::host {
namespace {

using Clock = std::chrono::steady_clock;

// After a refusal the gate reads on (and drops) what the client still sends,
// for this long and up to this much, so that its answer is not lost to a
// reset; then it closes.
constexpr auto kLingerAfterRefusal = std::chrono::milliseconds(1000);
constexpr std::size_t kMostDroppedAfterRefusal = 256 * 1024;
// How long a worker waits for the client to take a write.
constexpr auto kWritePatience = std::chrono::milliseconds(5000);
// A chunk's size line: the hexadecimal size and any extensions.
constexpr std::size_t kLongestChunkLine = 64;

HeadCheck Verdict(RequestHead verdict, std::size_t size = 0) {
    HeadCheck check;
    check.verdict = verdict;
    check.size = size;
    return check;
}

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) { text.remove_prefix(1); }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) { text.remove_suffix(1); }
    return text;
}

// The chunked body that starts at `at`; the verdict, and its end when Whole.
HeadCheck CheckChunkedBody(std::string_view bytes, std::size_t at, const GateLimits& limits) {
    std::size_t data = 0;
    for (;;) {
        const std::size_t lineEnd = bytes.find("\r\n", at);
        if (lineEnd == std::string_view::npos) {
            return Verdict(bytes.size() - at > kLongestChunkLine ? RequestHead::Malformed : RequestHead::Incomplete);
        }
        if (lineEnd - at > kLongestChunkLine) { return Verdict(RequestHead::Malformed); }
        std::string_view line = bytes.substr(at, lineEnd - at);
        line = Trimmed(line.substr(0, line.find(';')));
        if (line.empty() || line.size() > 8 || line.find_first_not_of("0123456789abcdefABCDEF") != line.npos) {
            return Verdict(RequestHead::Malformed);
        }
        const std::size_t size = std::stoul(std::string(line), nullptr, 16);
        at = lineEnd + 2;
        if (size == 0) {
            // Trailer lines, then the blank line.
            for (std::size_t trailers = 0;; ++trailers) {
                const std::size_t end = bytes.find("\r\n", at);
                if (end == std::string_view::npos) {
                    return Verdict(bytes.size() - at > limits.longestHeader ? RequestHead::TooLong
                                                                            : RequestHead::Incomplete);
                }
                if (end == at) { return Verdict(RequestHead::Whole, end + 2); }
                if (end - at > limits.longestHeader || trailers >= limits.mostHeaders) {
                    return Verdict(RequestHead::TooLong);
                }
                at = end + 2;
            }
        }
        data += size;
        if (data > limits.longestBody) { return Verdict(RequestHead::BodyTooLong); }
        if (bytes.size() < at + size + 2) { return Verdict(RequestHead::Incomplete); }
        if (bytes.substr(at + size, 2) != "\r\n") { return Verdict(RequestHead::Malformed); }
        at += size + 2;
    }
}

struct Refusal {
    int status;
    const char* reason;
    const char* why;
};

Refusal RefusalFor(RequestHead verdict) {
    switch (verdict) {
        case RequestHead::TooLong:
            return {431, "Request Header Fields Too Large", "the request line or a header is too long"};
        case RequestHead::TooManyHeaders:
            return {431, "Request Header Fields Too Large", "the request has too many headers"};
        case RequestHead::BodyTooLong: return {413, "Payload Too Large", "the body is longer than any the page sends"};
        default: return {400, "Bad Request", "the request could not be read"};
    }
}

// A short answer written by the gate itself, as far as the socket takes it now.
void SendRefusal(int sock, const Refusal& refusal) {
    const std::string body = nlohmann::json{{"error", refusal.why}}.dump();
    const std::string text =
        "HTTP/1.1 " + std::to_string(refusal.status) + " " + refusal.reason +
        "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    (void)send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)shutdown(sock, SHUT_WR);
}

void Address(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                         : getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ip.clear();
    port = 0;
    if (got != 0) { return; }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// cpp-httplib hands each connection it accepts to its task queue; this one
// runs the hand-over at once, on the thread that accepts, and the gate takes
// the connection from there.
class AtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

HeadCheck CheckRequest(std::string_view bytes, const GateLimits& limits) {
    const std::size_t lineEnd = bytes.find("\r\n");
    if (lineEnd == std::string_view::npos) {
        return Verdict(bytes.size() > limits.longestRequestLine ? RequestHead::TooLong : RequestHead::Incomplete);
    }
    if (lineEnd > limits.longestRequestLine) { return Verdict(RequestHead::TooLong); }
    const std::string_view line = bytes.substr(0, lineEnd);
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) { return Verdict(RequestHead::Malformed); }
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    HeadCheck check;
    check.path = std::string(target.substr(0, target.find('?')));

    std::optional<std::size_t> length;
    bool chunked = false;
    std::size_t at = lineEnd + 2;
    for (std::size_t headers = 0;; ++headers) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string_view::npos) {
            const bool over = bytes.size() - at > limits.longestHeader || bytes.size() > limits.longestHead;
            return Verdict(over ? RequestHead::TooLong : RequestHead::Incomplete);
        }
        if (end - at > limits.longestHeader || end + 2 > limits.longestHead) { return Verdict(RequestHead::TooLong); }
        if (end == at) {
            at = end + 2;
            break;
        }
        if (headers >= limits.mostHeaders) { return Verdict(RequestHead::TooManyHeaders); }
        const std::string_view header = bytes.substr(at, end - at);
        at = end + 2;
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) {
            continue;  // not a header; cpp-httplib passes it over too
        }
        const std::string_view name = header.substr(0, colon);
        const std::string_view value = Trimmed(header.substr(colon + 1));
        if (SameWord(name, "Content-Length")) {
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != value.npos) {
                return Verdict(RequestHead::Malformed);
            }
            const std::size_t given = std::stoul(std::string(value));
            if (length && *length != given) { return Verdict(RequestHead::Malformed); }
            length = given;
        } else if (SameWord(name, "Transfer-Encoding")) {
            // Only chunked is read; a coding under it (gzip, chunked) is not.
            if (!SameWord(value, "chunked") || chunked) { return Verdict(RequestHead::Malformed); }
            chunked = true;
        }
    }
    if (chunked && length) {
        return Verdict(RequestHead::Malformed);  // two lengths, each of which a reader might believe
    }
    if (chunked) {
        HeadCheck body = CheckChunkedBody(bytes, at, limits);
        body.path = std::move(check.path);
        return body;
    }
    const std::size_t bodySize = length.value_or(0);
    if (bodySize > limits.longestBody) { return Verdict(RequestHead::BodyTooLong); }
    if (bytes.size() < at + bodySize) { return Verdict(RequestHead::Incomplete); }
    check.verdict = RequestHead::Whole;
    check.size = at + bodySize;
    return check;
}

struct GatedServer::Waiting {
    int sock = -1;
    std::string client;  // its address
    int clientPort = 0;
    Clock::time_point arrived;
    Clock::time_point deadline;
    std::string bytes;
    bool refused = false;  // answered; what it still sends is dropped
    std::size_t dropped = 0;
};

struct GatedServer::Job {
    int sock = -1;
    std::string client;
    int clientPort = 0;
    std::string request;
    bool stream = false;
};

// A request taken whole at the gate, read from memory; the answer goes to the
// client's socket, each write waiting at most a few seconds, and all of an
// answer other than an event stream within the patience of a response.
class GatedServer::MemoryStream : public httplib::Stream {
public:
    MemoryStream(const Job& job, std::optional<Clock::time_point> deadline, const std::atomic<bool>& ending)
        : job_(job), deadline_(deadline), ending_(ending) {}

    bool is_readable() const override { return at_ < job_.request.size(); }
    bool is_writable() const override { return WaitWritable(); }
    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t count = std::min(size, job_.request.size() - at_);
        std::memcpy(ptr, job_.request.data() + at_, count);
        at_ += count;
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            if (!WaitWritable()) { return -1; }
            const ssize_t got = send(job_.sock, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) { continue; }
            if (got <= 0) { return -1; }
            sent += static_cast<std::size_t>(got);
        }
        return static_cast<ssize_t>(sent);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = job_.client;
        port = job_.clientPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(job_.sock, false, ip, port); }
    socket_t socket() const override { return job_.sock; }

private:
    bool WaitWritable() const {
        auto until = Clock::now() + kWritePatience;
        if (deadline_) { until = std::min(until, *deadline_); }
        // In slices, so that a server that stops does not wait for a slow client.
        constexpr long kSliceMs = 100;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || ending_.load()) { return false; }
            pollfd one{job_.sock, POLLOUT, 0};
            const int ready = ::poll(&one, 1, static_cast<int>(std::min(left, kSliceMs)));
            if (ready == 0 || (ready < 0 && errno == EINTR)) { continue; }
            return ready == 1 && (one.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
        }
    }

    const Job& job_;
    std::optional<Clock::time_point> deadline_;
    const std::atomic<bool>& ending_;
    std::size_t at_ = 0;
};

GatedServer::GatedServer(const GateLimits& limits, std::string eventPath)
    : limits_(limits), eventPath_(std::move(eventPath)) {
    new_task_queue = [] { return new AtOnce; };
}

GatedServer::~GatedServer() { StopGate(); }

void GatedServer::StartGate() {
    // cpp-httplib listens with a backlog of 5; a burst of connections is
    // taken at once here, so a longer queue keeps the page's from waiting for
    // a retry of the system's.
    (void)::listen(svr_sock_, 256);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) { wake_[0] = wake_[1] = -1; }
    poller_ = std::thread([this] { Poll(); });
    for (std::size_t i = 0; i < limits_.workers; ++i) {
        workers_.emplace_back([this] { Work(false); });
    }
    for (std::size_t i = 0; i < limits_.streamWorkers; ++i) {
        workers_.emplace_back([this] { Work(true); });
    }
}

void GatedServer::StopGate() {
    {
        const std::lock_guard lock(mutex_);
        if (ending_ && !poller_.joinable() && workers_.empty()) { return; }
        ending_ = true;
        stopping_ = true;
    }
    work_.notify_all();
    if (wake_[1] >= 0) { (void)!::write(wake_[1], "x", 1); }
    if (poller_.joinable()) { poller_.join(); }
    for (std::thread& worker : workers_) { worker.join(); }
    workers_.clear();
    const std::lock_guard lock(mutex_);
    for (auto& [sock, waiting] : waiting_) { ::close(sock); }
    waiting_.clear();
    for (auto* queue : {&jobs_, &streamJobs_}) {
        for (const auto& job : *queue) { ::close(job->sock); }
        queue->clear();
    }
    for (int& end : wake_) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

std::size_t GatedServer::waiting() {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

bool GatedServer::process_and_close_socket(socket_t sock) {
    auto waiting = std::make_unique<Waiting>();
    waiting->sock = sock;
    Address(sock, true, waiting->client, waiting->clientPort);
    waiting->arrived = Clock::now();
    waiting->deadline = waiting->arrived + limits_.headPatience;
    {
        const std::lock_guard lock(mutex_);
        if (ending_) {
            ::close(sock);
            return false;
        }
        const std::size_t fromClient = std::count_if(waiting_.begin(), waiting_.end(), [&](const auto& entry) {
            return entry.second->client == waiting->client;
        });
        if (fromClient >= limits_.mostWaitingPerClient) { CloseOldest(&waiting->client); }
        if (waiting_.size() >= limits_.mostWaiting) { CloseOldest(nullptr); }
        waiting_[sock] = std::move(waiting);
    }
    if (wake_[1] >= 0) { (void)!::write(wake_[1], "x", 1); }
    return true;
}

// With the lock held.
void GatedServer::CloseOldest(const std::string* client) {
    auto oldest = waiting_.end();
    for (auto at = waiting_.begin(); at != waiting_.end(); ++at) {
        if ((client == nullptr || at->second->client == *client) &&
            (oldest == waiting_.end() || at->second->arrived < oldest->second->arrived)) {
            oldest = at;
        }
    }
    if (oldest != waiting_.end()) {
        ::close(oldest->first);
        waiting_.erase(oldest);
    }
}

void GatedServer::Poll() {
    std::vector<pollfd> fds;
    char chunk[4096];
    for (;;) {
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        {
            const std::lock_guard lock(mutex_);
            if (ending_) { return; }
            for (const auto& [sock, waiting] : waiting_) { fds.push_back({sock, POLLIN, 0}); }
        }
        // Often enough to end the connections past their deadline on time.
        const int ready = ::poll(fds.data(), fds.size(), 100);
        if (ready < 0 && errno != EINTR) { return; }
        if ((fds[0].revents & POLLIN) != 0) {
            while (::read(wake_[0], chunk, sizeof chunk) > 0) {}
        }
        const std::lock_guard lock(mutex_);
        if (ending_) { return; }
        const auto now = Clock::now();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            const auto found = waiting_.find(fds[i].fd);
            if (found == waiting_.end() || fds[i].revents == 0) {
                continue;  // closed to make room meanwhile, or nothing came
            }
            Waiting& waiting = *found->second;
            // Never more than the caps allow, whatever the client sends.
            const std::size_t room = limits_.longestHead + limits_.longestBody + 2 * kLongestChunkLine;
            const std::size_t want =
                waiting.refused ? sizeof chunk : std::min(sizeof chunk, room - waiting.bytes.size());
            const ssize_t got = want == 0 ? 0 : recv(waiting.sock, chunk, want, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) { continue; }
            if (got <= 0) {
                if (got == 0 && want == 0 && !waiting.refused) {
                    SendRefusal(waiting.sock, RefusalFor(RequestHead::TooLong));
                }
                ::close(waiting.sock);
                waiting_.erase(found);
                continue;
            }
            if (waiting.refused) {
                waiting.dropped += static_cast<std::size_t>(got);
                if (waiting.dropped > kMostDroppedAfterRefusal) {
                    ::close(waiting.sock);
                    waiting_.erase(found);
                }
                continue;
            }
            waiting.bytes.append(chunk, static_cast<std::size_t>(got));
            const HeadCheck check = CheckRequest(waiting.bytes, limits_);
            if (check.verdict == RequestHead::Incomplete) { continue; }
            std::unique_ptr<Waiting> taken = std::move(found->second);
            waiting_.erase(found);
            if (check.verdict == RequestHead::Whole) {
                Dispatch(std::move(taken), check);
            } else {
                SendRefusal(taken->sock, RefusalFor(check.verdict));
                taken->refused = true;
                taken->bytes.clear();
                taken->deadline = now + kLingerAfterRefusal;
                const int sock = taken->sock;
                waiting_[sock] = std::move(taken);
            }
        }
        // The deadlines: a request not whole in time gets a 408.
        for (auto at = waiting_.begin(); at != waiting_.end();) {
            if (now < at->second->deadline) {
                ++at;
                continue;
            }
            if (!at->second->refused && !at->second->bytes.empty()) {
                const Refusal late{408, "Request Timeout", "the request did not come whole in time"};
                SendRefusal(at->first, late);
            }
            ::close(at->first);
            at = waiting_.erase(at);
        }
    }
}

// With the lock held.
void GatedServer::Dispatch(std::unique_ptr<Waiting> waiting, const HeadCheck& check) {
    auto job = std::make_unique<Job>();
    job->sock = waiting->sock;
    job->client = std::move(waiting->client);
    job->clientPort = waiting->clientPort;
    job->request = waiting->bytes.substr(0, check.size);
    job->stream = check.path == eventPath_;
    const bool full = job->stream ? streamJobs_.size() >= idleStreamWorkers_ : jobs_.size() >= limits_.mostQueued;
    if (full) {
        const Refusal busy{503, "Service Unavailable",
                           job->stream ? "too many event streams are open" : "the server is busy; try again"};
        SendRefusal(job->sock, busy);
        waiting->sock = job->sock;
        waiting->client = job->client;
        waiting->refused = true;
        waiting->bytes.clear();
        waiting->deadline = Clock::now() + kLingerAfterRefusal;
        waiting_[job->sock] = std::move(waiting);
        return;
    }
    (job->stream ? streamJobs_ : jobs_).push_back(std::move(job));
    work_.notify_all();
}

void GatedServer::Work(bool streams) {
    auto& queue = streams ? streamJobs_ : jobs_;
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            if (streams) { ++idleStreamWorkers_; }
            work_.wait(lock, [&] { return ending_ || !queue.empty(); });
            if (streams) { --idleStreamWorkers_; }
            if (ending_) { return; }
            job = std::move(queue.front());
            queue.pop_front();
        }
        Serve(*job);
    }
}

void GatedServer::Serve(Job& job) {
    const std::optional<Clock::time_point> deadline =
        job.stream ? std::nullopt : std::optional(Clock::now() + limits_.responsePatience);
    MemoryStream stream(job, deadline, stopping_);
    bool closed = false;
    (void)process_request(stream, true, closed, nullptr);
    (void)shutdown(job.sock, SHUT_WR);
    ::close(job.sock);
}

}  // namespace morvel::host
