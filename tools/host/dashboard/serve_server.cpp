/*
 * Answers the browsers' HTTP requests from the hub and from the built-in files. A request first
 * passes the pre-routing handler, which checks its Host, token and body coding; a route then
 * streams events, returns the snapshot or the log, queues a request for the plug-in's thread or
 * looks up a file. The handlers read listen_ and token_ without a lock, so Start sets both, with
 * the port really bound, before it starts the gate and the listening thread. Stop closes the hub
 * first, which wakes the handlers waiting in it.
 */
#include "serve_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <thread>

#include "serve_gate.h"

namespace morvel::host {
namespace {

// How long a browser's stream waits for an event before it sends a comment
// line, which finds a connection that is gone.
constexpr auto kKeepAlive = std::chrono::milliseconds(5000);
// A clear, or a read of the codes, waits for the round in progress and the
// reads that follow it.
constexpr auto kRequestPatience = std::chrono::milliseconds(60000);
// No request the page makes has a body of more than a few bytes.
constexpr std::size_t kLongestBody = 1024;
// A browser that does not take a write within this long is gone.
constexpr time_t kWriteTimeoutS = 5;
// The session's log is sent in pieces of this size, read from its file.
constexpr std::size_t kCsvPiece = 64 * 1024;

constexpr const char* kJson = "application/json; charset=utf-8";

bool IsWildcard(const ListenAddress& listen) { return listen.host == "0.0.0.0"; }

bool IsIpv4(std::string_view text) {
    in_addr address{};
    return text.size() < 16 && inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// "host:port" taken apart; false when there is no whole port after the last colon.
bool SplitHostPort(std::string_view text, std::string_view& host, int& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size() || text.size() - colon > 6) { return false; }
    const std::string_view digits = text.substr(colon + 1);
    // from_chars would take a minus sign, so anything but digits is turned away first.
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) { return false; }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    host = text.substr(0, colon);
    // Five digits can still be too many, as in 70000. The host may be empty here; the callers
    // check it.
    return error == std::errc() && end == digits.data() + digits.size() && port <= 65535;
}

// Every refusal has the same JSON form, {"error": why}. The callers pass fixed ASCII texts, so the
// strict dump() cannot throw over bad UTF-8.
void Refuse(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", why}}.dump(), kJson);
}

}  // namespace

// `address` is written only on success; on failure the caller's value stays as it was and `error`
// says why.
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
    std::string_view host;
    int port = 0;
    if (!SplitHostPort(text, host, port)) {
        error = "--listen \"" + text + "\" is not ADDRESS:PORT, such as 127.0.0.1:8080 (port 0 to 65535)";
        return false;
    }
    // Stored as a number, "localhost" passes the IPv4 test, and HostIsOurs has one spelling of the
    // loopback address to compare with.
    const std::string name = host == "localhost" ? "127.0.0.1" : std::string(host);
    if (!IsIpv4(name)) {
        error = "--listen \"" + text + "\": \"" + std::string(host) +
                "\" is not an IPv4 address of this machine, such as 127.0.0.1 or 0.0.0.0";
        return false;
    }
    address.host = name;
    address.port = port;
    return true;
}

bool IsLoopback(const ListenAddress& listen) {
    in_addr address{};
    return inet_pton(AF_INET, listen.host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Each of the 16 bytes becomes two digits, so 0xA7 adds "a7". Start takes an empty token to mean
// that none is demanded, so a caller that needs one must treat an empty result as a failure.
std::string NewAccessToken() {
    unsigned char bytes[16] = {};
    std::FILE* source = std::fopen("/dev/urandom", "rb");
    const bool read = source != nullptr && std::fread(bytes, 1, sizeof bytes, source) == sizeof bytes;
    if (source != nullptr) { std::fclose(source); }
    if (!read) { return ""; }
    std::string token;
    for (const unsigned char byte : bytes) {
        constexpr char kDigits[] = "0123456789abcdef";
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xF];
    }
    return token;
}

std::string TokenCookieName(int port) { return "morvel_token_" + std::to_string(port); }

bool CarriesToken(std::string_view given, std::string_view cookies, std::string_view cookieName,
                  std::string_view token) {
    const auto same = [&](std::string_view candidate) {
        // An empty token matches nothing, not even an empty candidate.
        if (token.empty() || candidate.size() != token.size()) { return false; }
        unsigned char difference = 0;
        for (std::size_t i = 0; i < token.size(); ++i) {
            // The differences are gathered over the whole length instead of stopping at the first
            // one, so the time taken does not tell how many characters were right.
            difference |= static_cast<unsigned char>(candidate[i] ^ token[i]);
        }
        return difference == 0;
    };
    if (same(given)) { return true; }
    // "a=1; morvel_token_8080=...; b=2"
    while (!cookies.empty()) {
        const std::size_t end = cookies.find(';');
        // Without a semicolon `end` is npos, and substr takes all that is left as the last pair. A
        // cookie sent twice under the same name is tried each time.
        std::string_view pair = cookies.substr(0, end);
        cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') { pair.remove_prefix(1); }
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == cookieName && same(pair.substr(equals + 1))) {
            return true;
        }
    }
    return false;
}

bool HostIsOurs(std::string_view host, const ListenAddress& listen) {
    std::string_view name;
    int port = 0;
    if (!SplitHostPort(host, name, port) || port != listen.port) { return false; }
    if (IsWildcard(listen)) { return IsIpv4(name); }
    return name == listen.host || (listen.host == "127.0.0.1" && name == "localhost");
}

bool FromThePage(std::string_view host, std::string_view origin, const ListenAddress& listen) {
    constexpr std::string_view kScheme = "http://";
    return HostIsOurs(host, listen) && origin.starts_with(kScheme) && origin.substr(kScheme.size()) == host;
}

// Keeps the HTTP library out of the header. The path given to the gate must stay the same as the
// route of the event stream in Start.
struct DashboardServer::Impl {
    explicit Impl(const GateLimits& limits) : server(limits, "/api/events") {}
    GatedServer server;
    std::thread thread;
};

DashboardServer::DashboardServer(DashboardHub& hub) : hub_(hub) {}

DashboardServer::~DashboardServer() { Stop(); }

bool DashboardServer::Start(const ListenAddress& listen, const std::string& token, std::string& error) {
    GateLimits limits;
    limits.longestBody = kLongestBody;
    // One worker for each stream the hub admits; the two limits have to change together.
    limits.streamWorkers = kMostClients;
    impl_ = std::make_unique<Impl>(limits);
    listen_ = listen;
    token_ = token;
    GatedServer& server = impl_->server;
    // cpp-httplib's own limits: the body it reads by Content-Length, and the
    // time-out of each write. The gate takes each request whole before it, so
    // each connection serves one request and closes.
    server.set_payload_max_length(kLongestBody);
    server.set_write_timeout(kWriteTimeoutS, 0);
    server.set_keep_alive_max_count(1);

    // Every request names this server as its host: a page elsewhere that
    // points a name of its own at this address gets nothing.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // Set before the checks, so that refusals carry these headers too.
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Referrer-Policy", "no-referrer");
        if (!HostIsOurs(request.get_header_value("Host"), listen_)) {
            Refuse(response, 400, "the Host header does not name this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Off this machine, the token morvel-host printed, in the address or
        // in the cookie the first visit with it set.
        if (!token_.empty()) {
            const std::string cookie = TokenCookieName(listen_.port);
            const std::string given = request.get_param_value("token");
            if (!CarriesToken(given, request.get_header_value("Cookie"), cookie, token_)) {
                Refuse(response, 401, "open the address morvel-host printed, with its token");
                return httplib::Server::HandlerResponse::Handled;
            }
            // After a visit with ?token= the browser holds the cookie, and the page's later
            // requests need no token in their address. HttpOnly keeps it from scripts, and
            // SameSite=Strict from requests that other sites start.
            if (!given.empty()) {
                response.set_header("Set-Cookie", cookie + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
            }
        }
        // A body in a coding of its own could grow past the cap as it is read.
        if (request.has_header("Content-Encoding")) {
            Refuse(response, 415, "the page sends no compressed bodies");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // An exception thrown in a handler ends as a JSON 400 for that request alone.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        Refuse(response, 400, "the request could not be read");
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        // The texts that Refuse wrote are kept; only an error without a body gets one, such as
        // {"error":"HTTP 404"}.
        if (response.body.empty()) {
            response.set_content(nlohmann::json{{"error", "HTTP " + std::to_string(response.status)}}.dump(), kJson);
        }
    });

    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
        std::string hello;
        // From here the stream holds one of the hub's places until Leave, which the release
        // callback below calls however the stream ends.
        const std::optional<std::uint64_t> client = hub_.Join(hello);
        if (!client) {
            Refuse(response, 503, "too many event streams are open");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        // The provider is stored as a std::function, which must be copyable, and is called many
        // times. The shared string lets the first call send the snapshot and the later ones find
        // it empty.
        auto pending = std::make_shared<std::string>(std::move(hello));
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, id = *client, pending](std::size_t, httplib::DataSink& sink) {
                std::string frames = std::move(*pending);
                // A moved-from string may hold anything, so it is emptied to keep the snapshot
                // from being sent twice.
                pending->clear();
                if (frames.empty()) {
                    // Holds this worker for up to 5 seconds. Returning false ends the stream.
                    if (!hub_.Next(id, frames, kKeepAlive)) {
                        return false;  // dropped, or the server ends
                    }
                    // A line that starts with a colon is a comment in an event stream, which the
                    // browser ignores. Writing it is what shows that a silent connection has gone.
                    if (frames.empty()) { frames = ": still here\n\n"; }
                }
                return sink.write(frames.data(), frames.size());
            },
            [this, id = *client](bool) { hub_.Leave(id); });
    });
    server.Get("/api/snapshot", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(hub_.Snapshot().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
    });
    // The log as far as it is written now, sent from its file piece by piece.
    server.Get("/api/session.csv", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("Content-Disposition", "attachment; filename=\"morvel-session.csv\"");
        const CsvFile file = hub_.OpenCsv();
        // Without a log the download is still a valid CSV file, with its header line and no rows.
        if (file.descriptor < 0) {
            response.set_content(std::string(kCsvHeader) + "\n", "text/csv; charset=utf-8");
            return;
        }
        // The length is fixed when the file is opened; rows written later are not part of this
        // download. The release callback closes the descriptor, which belongs to this response.
        response.set_content_provider(
            file.size, "text/csv; charset=utf-8",
            [descriptor = file.descriptor](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char piece[kCsvPiece];
                // A log of 150000 bytes goes out as 65536, 65536 and 18928. pread leaves alone the
                // file offset that the descriptor shares with the hub's writes.
                const ssize_t got =
                    pread(descriptor, piece, std::min(length, sizeof piece), static_cast<off_t>(offset));
                // An error or an early end of the file breaks the transfer off, as the promised
                // length can no longer be met.
                return got > 0 && sink.write(piece, static_cast<std::size_t>(got));
            },
            [descriptor = file.descriptor](bool) { ::close(descriptor); });
    });
    // Builds the handler for both POST routes, which differ only in what they ask for.
    const auto ask = [this](PageRequest what) {
        return [this, what](const httplib::Request& request, httplib::Response& response) {
            // Checked before Ask, so that a request from elsewhere takes none of the few places in
            // the hub's queue.
            if (!FromThePage(request.get_header_value("Host"), request.get_header_value("Origin"), listen_)) {
                Refuse(response, 403, "only the dashboard page itself may ask this");
                return;
            }
            // Holds this worker until the plug-in's thread answers, for up to 60 seconds. A full
            // queue, a time-out and a closed hub all come back as nothing, and so as the same 503.
            const std::optional<nlohmann::json> answer = hub_.Ask(what, kRequestPatience);
            if (!answer) {
                Refuse(response, 503, "the host could not take the request now");
                return;
            }
            response.set_content(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
        };
    };
    server.Post("/api/clear", ask(PageRequest::Clear));
    server.Post("/api/codes", ask(PageRequest::ReadCodes));
    // The page's own files and nothing else: the path is looked up, never
    // opened, so "..", encoded or not, finds nothing.
    server.Get(R"(/[A-Za-z0-9._/-]*)", [](const httplib::Request& request, httplib::Response& response) {
        const WebAsset* asset = FindWebAsset(request.path);
        if (asset == nullptr) {
            Refuse(response, 404, "no such file");
            return;
        }
        // The browser may keep the file but must ask again before it uses it.
        response.set_header("Cache-Control", "no-cache");
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                            "frame-ancestors 'none'");
        response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
    });

    // Both ways of binding give the port on success and -1 on failure. Binding here, not in the
    // thread, lets Start report a port in use to its caller.
    const int port = listen.port == 0 ? server.bind_to_any_port(listen.host)
                                      : (server.bind_to_port(listen.host, listen.port) ? listen.port : -1);
    if (port <= 0) {
        error = "cannot listen on " + listen.host + ":" + std::to_string(listen.port) +
                " (in use, or not an address of this machine)";
        // With impl_ empty, a later Stop returns at once and leaves the hub open.
        impl_.reset();
        return false;
    }
    // With port 0 the real port is known only now. HostIsOurs compares with it, so it must be
    // stored before the first request is served.
    listen_.port = port;
    server.StartGate();
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    return true;
}

// May be called again, as the destructor does; the second call finds impl_ empty.
void DashboardServer::Stop() {
    if (impl_ == nullptr) { return; }
    // Without this, a stream could wait another 5 seconds in Next, and a clear up to 60 seconds in
    // Ask. The hub does not open again, so a new Start needs a new hub.
    hub_.Close();
    impl_->server.stop();
    // The thread works on impl_->server, so impl_ must not be freed before it has ended.
    if (impl_->thread.joinable()) { impl_->thread.join(); }
    impl_->server.StopGate();
    impl_.reset();
}

}  // namespace morvel::host
