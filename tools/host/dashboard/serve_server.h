// serve: the web server of the dashboard. It serves the page's own files,
// built into the program, and nothing else; streams the hub's events to each
// browser; and passes a clear or a new read of the codes to the plug-in's
// thread, only when the request comes from the page itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "serve_hub.h"

namespace morvel::host {

struct ListenAddress {
    std::string host;  // an IPv4 address: "127.0.0.1", "0.0.0.0"
    int port = 8080;   // 0: any free port
};

// "127.0.0.1:8080", "0.0.0.0:8080", "localhost:8080" (the loopback address);
// false, with the reason, for anything else.
[[nodiscard]] bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error);

// Whether the address is one of this machine's own (127.0.0.0/8): nothing
// beyond it can reach the server.
[[nodiscard]] bool IsLoopback(const ListenAddress& listen);

// A new random token for a server that listens beyond this machine: 32
// hexadecimal digits from the system's random source; empty when it has none.
[[nodiscard]] std::string NewAccessToken();

// The cookie that carries the token after the first visit; a name of its own
// for each port, so that two dashboards on one machine keep their own.
[[nodiscard]] std::string TokenCookieName(int port);

// Whether a request carries `token`: as the address's ?token= (`given`) or
// in the Cookie header's `cookieName`. Compared in constant time.
[[nodiscard]] bool CarriesToken(std::string_view given, std::string_view cookies, std::string_view cookieName,
                                std::string_view token);

// Whether a request's Host header names the server as it listens: its
// address and port ("localhost" too on the loopback address); on the wildcard
// address any IPv4 address with the port, never a name (which a foreign page
// could point at the server).
[[nodiscard]] bool HostIsOurs(std::string_view host, const ListenAddress& listen);

// Whether a request that changes the vehicle comes from the page itself: the
// Host is ours and the Origin is that same http://host. A request without an
// Origin did not come from a page at all and is refused as well.
[[nodiscard]] bool FromThePage(std::string_view host, std::string_view origin, const ListenAddress& listen);

// One file of the page, built into the program.
struct WebAsset {
    const char* path;  // "/app.js"
    const char* type;  // "text/javascript; charset=utf-8"
    const unsigned char* data;
    std::size_t size;
};

// The file served at `path` ("/" is the page), or nullptr.
[[nodiscard]] const WebAsset* FindWebAsset(std::string_view path);

class DashboardServer {
public:
    explicit DashboardServer(DashboardHub& hub);
    ~DashboardServer();
    DashboardServer(const DashboardServer&) = delete;
    DashboardServer& operator=(const DashboardServer&) = delete;

    // Binds the address and serves on threads of its own; false with the
    // reason. With a token, every request must carry it (CarriesToken).
    [[nodiscard]] bool Start(const ListenAddress& listen, const std::string& token, std::string& error);
    // The port it listens on (the one the system chose for port 0).
    [[nodiscard]] int port() const { return listen_.port; }
    // Ends the streams and the server; waits for its threads.
    void Stop();

private:
    struct Impl;
    DashboardHub& hub_;
    ListenAddress listen_;
    std::string token_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvel::host
