#include "serve_server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <charconv>
#include <thread>

namespace morvel::host {
namespace {

// How long a browser's stream waits for an event before it sends a comment
// line, which finds a connection that is gone.
constexpr auto kKeepAlive = std::chrono::milliseconds(5000);
// A clear, or a read of the codes, waits for the round in progress and the
// reads that follow it.
constexpr auto kRequestPatience = std::chrono::milliseconds(60000);
// Web server threads: one per event stream and some for the rest.
constexpr size_t kServerThreads = kMostClients + 8;
// No request the page makes has a body of more than a few bytes.
constexpr size_t kLongestBody = 1024;
// A browser that does not take a write within this long is gone.
constexpr time_t kWriteTimeoutS = 5;

constexpr const char* kJson = "application/json; charset=utf-8";

bool IsWildcard(const ListenAddress& listen) { return listen.host == "0.0.0.0"; }

bool IsIpv4(std::string_view text) {
    in_addr address{};
    return text.size() < 16 && inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// "host:port" taken apart; false when there is no whole port after the last colon.
bool SplitHostPort(std::string_view text, std::string_view& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size() || text.size() - colon > 6) {
        return false;
    }
    const std::string_view digits = text.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    host = text.substr(0, colon);
    return error == std::errc() && end == digits.data() + digits.size() && port <= 65535;
}

void Refuse(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", why}}.dump(), kJson);
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
    std::string_view host;
    int port = 0;
    if (!SplitHostPort(text, host, port)) {
        error = "--listen \"" + text + "\" is not ADDRESS:PORT, such as 127.0.0.1:8080 (port 0 to 65535)";
        return false;
    }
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

bool HostIsOurs(std::string_view host, const ListenAddress& listen) {
    std::string_view name;
    int port = 0;
    if (!SplitHostPort(host, name, port) || port != listen.port) {
        return false;
    }
    if (IsWildcard(listen)) {
        return IsIpv4(name);
    }
    return name == listen.host || (listen.host == "127.0.0.1" && name == "localhost");
}

bool FromThePage(std::string_view host, std::string_view origin, const ListenAddress& listen) {
    constexpr std::string_view kScheme = "http://";
    return HostIsOurs(host, listen) && origin.starts_with(kScheme) && origin.substr(kScheme.size()) == host;
}

struct DashboardServer::Impl {
    httplib::Server server;
    std::thread thread;
};

DashboardServer::DashboardServer(DashboardHub& hub) : hub_(hub) {}

DashboardServer::~DashboardServer() { Stop(); }

bool DashboardServer::Start(const ListenAddress& listen, std::string& error) {
    impl_ = std::make_unique<Impl>();
    listen_ = listen;
    httplib::Server& server = impl_->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(kLongestBody);
    server.set_write_timeout(kWriteTimeoutS, 0);
    server.set_keep_alive_max_count(100);

    // Every request names this server as its host: a page elsewhere that
    // points a name of its own at this address gets nothing.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Referrer-Policy", "no-referrer");
        if (!HostIsOurs(request.get_header_value("Host"), listen_)) {
            Refuse(response, 400, "the Host header does not name this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The body is read after this: a length that is no number, or more
        // than any request of the page sends, is refused before a byte of it.
        if (request.has_header("Content-Length")) {
            const std::string length = request.get_header_value("Content-Length");
            if (length.empty() || length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos) {
                Refuse(response, 400, "Content-Length is not a length");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (std::stoul(length) > kLongestBody) {
                Refuse(response, 413, "the body is longer than any the page sends");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        Refuse(response, 400, "the request could not be read");
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            response.set_content(nlohmann::json{{"error", "HTTP " + std::to_string(response.status)}}.dump(), kJson);
        }
    });

    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
        std::string hello;
        const std::optional<std::uint64_t> client = hub_.Join(hello);
        if (!client) {
            Refuse(response, 503, "too many event streams are open");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        auto pending = std::make_shared<std::string>(std::move(hello));
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, id = *client, pending](size_t, httplib::DataSink& sink) {
                std::string frames = std::move(*pending);
                pending->clear();
                if (frames.empty()) {
                    if (!hub_.Next(id, frames, kKeepAlive)) {
                        return false;  // dropped, or the server ends
                    }
                    if (frames.empty()) {
                        frames = ": still here\n\n";
                    }
                }
                return sink.write(frames.data(), frames.size());
            },
            [this, id = *client](bool) { hub_.Leave(id); });
    });
    server.Get("/api/snapshot", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(hub_.Snapshot().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
    });
    server.Get("/api/session.csv", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("Content-Disposition", "attachment; filename=\"morvel-session.csv\"");
        response.set_content(hub_.Csv(), "text/csv; charset=utf-8");
    });
    const auto ask = [this](PageRequest what) {
        return [this, what](const httplib::Request& request, httplib::Response& response) {
            if (!FromThePage(request.get_header_value("Host"), request.get_header_value("Origin"), listen_)) {
                Refuse(response, 403, "only the dashboard page itself may ask this");
                return;
            }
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
        response.set_header("Cache-Control", "no-cache");
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                            "frame-ancestors 'none'");
        response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
    });

    const int port = listen.port == 0 ? server.bind_to_any_port(listen.host)
                                      : (server.bind_to_port(listen.host, listen.port) ? listen.port : -1);
    if (port <= 0) {
        error = "cannot listen on " + listen.host + ":" + std::to_string(listen.port) +
                " (in use, or not an address of this machine)";
        impl_.reset();
        return false;
    }
    listen_.port = port;
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    return true;
}

void DashboardServer::Stop() {
    if (impl_ == nullptr) {
        return;
    }
    hub_.Close();
    impl_->server.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    impl_.reset();
}

}  // namespace morvel::host
