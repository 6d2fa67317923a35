// The dashboard's parts on their own: the listen address, the checks that
// keep other sites from clearing codes, and the hub between the plug-in's
// thread and the browsers.
#include "serve_hub.h"

#include <gtest/gtest.h>

#include <thread>

#include "serve_server.h"

namespace morvel::host {
namespace {

using std::chrono::milliseconds;

TEST(ServeListen, AddressesAndMistakes) {
    struct Case {
        const char* text;
        bool good;
        const char* host;
        int port;
    };
    // clang-format off
    const Case cases[] = {
        {"127.0.0.1:8080",  true,  "127.0.0.1", 8080},
        {"localhost:80",    true,  "127.0.0.1", 80},
        {"0.0.0.0:0",       true,  "0.0.0.0",   0},
        {"192.168.1.20:65535", true, "192.168.1.20", 65535},
        {"127.0.0.1",       false, "", 0},
        {"127.0.0.1:",      false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1",    false, "", 0},
        {"127.0.0.1:8080x", false, "", 0},
        {":8080",           false, "", 0},
        {"example.com:80",  false, "", 0},
        {"256.1.1.1:80",    false, "", 0},
        {"[::1]:8080",      false, "", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        ListenAddress address;
        std::string error;
        EXPECT_EQ(ParseListenAddress(c.text, address, error), c.good) << c.text;
        if (c.good) {
            EXPECT_EQ(address.host, c.host) << c.text;
            EXPECT_EQ(address.port, c.port) << c.text;
        } else {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
}

TEST(ServeListen, OnlyThePageItselfMayChangeTheVehicle) {
    const ListenAddress loopback{"127.0.0.1", 8080};
    const ListenAddress everywhere{"0.0.0.0", 8080};
    struct Case {
        const ListenAddress* listen;
        const char* host;
        const char* origin;
        bool hostIsOurs;
        bool fromThePage;
    };
    // clang-format off
    const Case cases[] = {
        {&loopback,   "127.0.0.1:8080",   "http://127.0.0.1:8080",  true,  true},
        {&loopback,   "localhost:8080",   "http://localhost:8080",  true,  true},
        {&loopback,   "127.0.0.1:8080",   "",                       true,  false},  // no page at all
        {&loopback,   "127.0.0.1:8080",   "null",                   true,  false},
        {&loopback,   "127.0.0.1:8080",   "http://evil.example",    true,  false},  // another site's form
        {&loopback,   "127.0.0.1:8080",   "http://localhost:8080",  true,  false},  // not the same origin
        {&loopback,   "127.0.0.1:8080",   "https://127.0.0.1:8080", true,  false},
        {&loopback,   "127.0.0.1:8080",   "http://127.0.0.1:8080/x", true, false},
        {&loopback,   "evil.example:8080", "http://evil.example:8080", false, false},  // a name pointed at us
        {&loopback,   "127.0.0.1:8081",   "http://127.0.0.1:8081",  false, false},
        {&loopback,   "127.0.0.1",        "http://127.0.0.1",       false, false},
        {&loopback,   "",                 "",                       false, false},
        {&everywhere, "192.168.1.20:8080", "http://192.168.1.20:8080", true, true},
        {&everywhere, "car.local:8080",   "http://car.local:8080",  false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(HostIsOurs(c.host, *c.listen), c.hostIsOurs) << c.host;
        EXPECT_EQ(FromThePage(c.host, c.origin, *c.listen), c.fromThePage) << c.host << " from " << c.origin;
    }
}

TEST(ServeAssets, OnlyThePagesOwnFiles) {
    for (const char* path : {"/", "/index.html", "/app.js", "/app.css", "/favicon.svg", "/vendor/uPlot.iife.min.js"}) {
        const WebAsset* asset = FindWebAsset(path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_GT(asset->size, 100u) << path;
    }
    EXPECT_EQ(FindWebAsset("/")->data, FindWebAsset("/index.html")->data);
    for (const char* path : {"", "/../index.html", "/web/index.html", "/vendor/", "/index.html/", "/INDEX.HTML",
                             "/embed.cmake", "/package.json"}) {
        EXPECT_EQ(FindWebAsset(path), nullptr) << path;
    }
}

nlohmann::json Reading(double t) { return {{"t", t}, {"p", "RPM"}, {"v", {"800.0"}}, {"ok", true}, {"note", ""}}; }

TEST(ServeHub, AStalledBrowserIsDroppedAndTheOthersGetEveryReading) {
    DashboardHub hub;
    std::string hello;
    const auto stalled = hub.Join(hello);
    const auto reading = hub.Join(hello);
    ASSERT_TRUE(stalled && reading);
    EXPECT_EQ(hello.rfind("event: hello\ndata: {", 0), 0u);
    std::size_t received = 0;
    std::string frames;
    const std::size_t total = kClientQueueLimit + 10;
    for (std::size_t i = 0; i < total; ++i) {
        hub.AddReading(Reading(static_cast<double>(i)), {});
        // The reading browser keeps up now and then; the stalled one never reads.
        if (i % 100 == 99) {
            ASSERT_TRUE(hub.Next(*reading, frames, milliseconds(0)));
            for (std::size_t at = frames.find("event: reading"); at != std::string::npos;
                 at = frames.find("event: reading", at + 1)) {
                ++received;
            }
        }
    }
    ASSERT_TRUE(hub.Next(*reading, frames, milliseconds(0)));
    for (std::size_t at = frames.find("event: reading"); at != std::string::npos;
         at = frames.find("event: reading", at + 1)) {
        ++received;
    }
    EXPECT_EQ(received, total);
    EXPECT_FALSE(hub.Next(*stalled, frames, milliseconds(0)));
    EXPECT_EQ(hub.droppedClients(), 1u);
    EXPECT_EQ(hub.clients(), 1u);
    // The dropped browser comes back with the snapshot, its history bounded.
    const auto back = hub.Join(hello);
    ASSERT_TRUE(back);
    EXPECT_EQ(hub.Snapshot()["history"].size(), std::min(total, kHistoryLength));
}

TEST(ServeHub, StreamsAreBoundedAndEndWithTheHub) {
    DashboardHub hub;
    std::string hello;
    std::vector<std::uint64_t> open;
    for (std::size_t i = 0; i < kMostClients; ++i) {
        const auto client = hub.Join(hello);
        ASSERT_TRUE(client);
        open.push_back(*client);
    }
    EXPECT_FALSE(hub.Join(hello));
    hub.Leave(open.back());
    EXPECT_TRUE(hub.Join(hello));

    // A waiting stream wakes for the end, after the last frames.
    std::string frames;
    std::thread closer([&] {
        hub.SetState("stopped", "morvel-host has stopped");
        hub.Close();
    });
    EXPECT_TRUE(hub.Next(open.front(), frames, milliseconds(10000)));
    closer.join();
    if (frames.empty()) { ASSERT_TRUE(hub.Next(open.front(), frames, milliseconds(10000))); }
    EXPECT_NE(frames.find("\"stopped\""), std::string::npos);
    EXPECT_FALSE(hub.Next(open.front(), frames, milliseconds(10000)));
    EXPECT_FALSE(hub.Join(hello));
}

TEST(ServeHub, RequestsWaitForThePluginsThreadAndAreBounded) {
    DashboardHub hub;
    // Nobody takes it: the wait ends and the request is not done later.
    EXPECT_FALSE(hub.Ask(PageRequest::Clear, milliseconds(20)));
    EXPECT_FALSE(hub.TakeRequest());

    std::thread plugin([&] {
        for (;;) {
            if (const auto request = hub.TakeRequest()) {
                hub.Answer(request->first, {{"cleared", request->second == PageRequest::Clear}});
                return;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    });
    const auto answer = hub.Ask(PageRequest::Clear, milliseconds(10000));
    plugin.join();
    ASSERT_TRUE(answer);
    EXPECT_TRUE((*answer)["cleared"].get<bool>());

    // A full queue refuses at once.
    std::vector<std::thread> waiting;
    for (std::size_t i = 0; i < kMostPendingRequests; ++i) {
        waiting.emplace_back([&] { (void)hub.Ask(PageRequest::ReadCodes, milliseconds(60000)); });
    }
    while (hub.PendingRequests() < kMostPendingRequests) { std::this_thread::sleep_for(milliseconds(1)); }
    EXPECT_FALSE(hub.Ask(PageRequest::ReadCodes, milliseconds(2000)));
    hub.Close();
    for (std::thread& thread : waiting) { thread.join(); }
}

TEST(ServeHub, TheCsvHoldsTheSessionSoFar) {
    DashboardHub hub;
    hub.AddReading(Reading(0.5), {{0.5, "Engine speed", "800.0", "rpm", MORVEL_STATUS_OK, ""}});
    hub.AddReading(Reading(1.0), {{1.0, "Engine speed", "", "", MORVEL_STATUS_OK, "TIMEOUT"}});
    const std::string csv = hub.Csv();
    EXPECT_EQ(csv.rfind(std::string(kCsvHeader) + "\n", 0), 0u);
    EXPECT_NE(csv.find(",0.500,Engine speed,800.0,rpm,0,\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",1.000,Engine speed,,,0,TIMEOUT\n"), std::string::npos) << csv;
}

}  // namespace
}  // namespace morvel::host
