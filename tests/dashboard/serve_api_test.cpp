// morvel-host serve end to end: the program as a person starts it, against
// the emulated car, driven over HTTP the way the page drives it, and by
// requests no page would send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "emulator_process.h"
#include "host_run.h"

namespace morvel::host {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kPatience = std::chrono::seconds(30);
// With canned answers the plug-in reads no car: no codes, no silence, no box that goes.
constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;

// morvel-host serve on a port the system picks, its stderr kept in a file.
class ServeProcess {
public:
    explicit ServeProcess(const std::vector<std::string>& arguments) {
        char pattern[] = "/tmp/morvel-serve-test-XXXXXX";
        const int errFile = mkstemp(pattern);
        errPath_ = pattern;
        int out[2];
        if (errFile < 0 || pipe(out) != 0) {
            return;
        }
        std::vector<std::string> words{MORVEL_E2E_HOST};
        words.insert(words.end(), arguments.begin(), arguments.end());
        words.insert(words.end(), {"--listen", "127.0.0.1:0"});
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(errFile, STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(errFile);
        // "open http://127.0.0.1:PORT/"
        std::string line;
        char c = 0;
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline && read(out[0], &c, 1) == 1) {
            if (c == '\n') {
                std::smatch match;
                if (std::regex_match(line, match, std::regex(R"(open http://127\.0\.0\.1:(\d+)/)"))) {
                    port_ = std::stoi(match[1]);
                    break;
                }
                line.clear();
            } else {
                line += c;
            }
        }
        out_ = out[0];
    }
    ~ServeProcess() {
        if (pid_ > 0 && exitStatus_ == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
        unlink(errPath_.c_str());
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] std::string errors() const {
        std::ifstream file(errPath_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Ctrl-C, and the exit status (-1 when it had to be killed).
    int Interrupt() {
        kill(pid_, SIGINT);
        const auto deadline = Clock::now() + kPatience;
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exitStatus_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exitStatus_ = -1;
        return exitStatus_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    int exitStatus_ = -2;
    std::string errPath_;
};

struct Event {
    std::string name;
    json data;
};

// One browser's event stream, read on a thread of its own.
class EventStream {
public:
    explicit EventStream(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(30, 0);
        thread_ = std::thread([this] {
            (void)client_.Get("/api/events", [this](const char* data, size_t size) {
                const std::lock_guard lock(mutex_);
                buffer_.append(data, size);
                for (size_t end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
                    Take(buffer_.substr(0, end));
                    buffer_.erase(0, end + 2);
                }
                changed_.notify_all();
                return !stop_;
            });
        });
    }
    ~EventStream() {
        stop_ = true;
        client_.stop();
        thread_.join();
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Waits until the events so far satisfy `enough`; the events.
    std::vector<Event> WaitFor(const std::function<bool(const std::vector<Event>&)>& enough) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kPatience, [&] { return enough(events_); });
        return events_;
    }

private:
    void Take(const std::string& frame) {
        Event event;
        std::istringstream lines(frame);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("event: ", 0) == 0) {
                event.name = line.substr(7);
            } else if (line.rfind("data: ", 0) == 0) {
                event.data = json::parse(line.substr(6));
            }
        }
        if (!event.name.empty()) {
            events_.push_back(event);
        }
    }

    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::vector<Event> events_;
    std::atomic<bool> stop_{false};
};

std::vector<json> Readings(const std::vector<Event>& events) {
    std::vector<json> readings;
    for (const Event& event : events) {
        if (event.name == "reading") {
            readings.push_back(event.data);
        }
    }
    return readings;
}

auto ReadingsAtLeast(size_t count) {
    return [count](const std::vector<Event>& events) { return Readings(events).size() >= count; };
}

json Snapshot(int port) {
    httplib::Client client("127.0.0.1", port);
    const auto response = client.Get("/api/snapshot");
    return response && response->status == 200 ? json::parse(response->body) : json();
}

// Waits for the snapshot to satisfy `ready`.
json SnapshotWhen(int port, const std::function<bool(const json&)>& ready) {
    const auto deadline = Clock::now() + kPatience;
    json snapshot;
    while (Clock::now() < deadline) {
        snapshot = Snapshot(port);
        if (!snapshot.is_null() && ready(snapshot)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return snapshot;
}

// A request as bytes on a socket of its own; what came back before the
// server closed it or `waitS` seconds passed without a byte.
// With `enough`, it hangs up as soon as the answer holds that text.
std::string RawExchange(int port, const std::string& request, int waitS = 2, const std::string& enough = "") {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "";
    }
    timeval timeout{waitS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    (void)!write(fd, request.data(), request.size());
    std::string answer;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        answer.append(chunk, static_cast<size_t>(got));
        if (!enough.empty() && answer.find(enough) != std::string::npos) {
            break;
        }
    }
    close(fd);
    return answer;
}

bool NumberBetween(const json& text, double low, double high) {
    const std::string value = text.get<std::string>();
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    return !value.empty() && *end == '\0' && number >= low && number <= high;
}

TEST(ServeApi, EveryReadingReachesEveryBrowserWithTheCarsValues) {
    ServeProcess serve({"--scenario", "vpw", "serve", "RPM", "ECT", "--interval", "100"});
    ASSERT_GT(serve.port(), 0) << serve.errors();
    httplib::Client client("127.0.0.1", serve.port());
    const auto page = client.Get("/");
    ASSERT_TRUE(page) << serve.errors();
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>morvel dashboard</title>"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(client.Get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    EventStream first(serve.port());
    EventStream second(serve.port());
    const std::vector<Event> a = first.WaitFor(ReadingsAtLeast(30));
    const std::vector<Event> b = second.WaitFor(ReadingsAtLeast(30));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.front().name, "hello");
    EXPECT_EQ(Snapshot(serve.port())["parameters"].size(), 2u);

    // The car's values, in the ranges of an idling engine; the canned
    // answers hold every byte FF, the top of each range.
    const double highestRpm = kSimulation ? 16383.8 : 8000;  // 16383.75 to one decimal
    const double highestEct = kSimulation ? 419 : 260;
    const std::vector<json> readings = Readings(a);
    ASSERT_GE(readings.size(), 30u) << serve.errors();
    for (const json& reading : readings) {
        ASSERT_TRUE(reading["ok"].get<bool>()) << reading;
        const bool rpm = reading["p"] == "RPM";
        EXPECT_TRUE(NumberBetween(reading["v"][0], rpm ? 500 : -40, rpm ? highestRpm : highestEct)) << reading;
    }
    // Each reading the host took reached both browsers, in order: the
    // snapshot's history holds every reading, and the streams match it.
    const json history = Snapshot(serve.port())["history"];
    std::vector<json> taken(history.begin(), history.end());
    const auto sameReadings = [&](const std::vector<json>& streamed) {
        const auto start = std::find(taken.begin(), taken.end(), streamed.front());
        ASSERT_NE(start, taken.end());
        ASSERT_LE(static_cast<size_t>(taken.end() - start), taken.size());
        for (size_t i = 0; i < streamed.size() && start + static_cast<long>(i) < taken.end(); ++i) {
            ASSERT_EQ(streamed[i], *(start + static_cast<long>(i))) << "reading " << i;
        }
    };
    sameReadings(readings);
    sameReadings(Readings(b));
    // The times rise with every reading.
    for (size_t i = 1; i < readings.size(); ++i) {
        EXPECT_GT(readings[i]["t"].get<double>(), readings[i - 1]["t"].get<double>());
    }

    // The session's CSV holds every reading so far.
    const auto csv = client.Get("/api/session.csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    EXPECT_EQ(csv->body.rfind("time,elapsed_s,parameter,value,unit,status,note\n", 0), 0u);
    EXPECT_GE(static_cast<size_t>(std::count(csv->body.begin(), csv->body.end(), '\n')), readings.size());
    EXPECT_NE(csv->get_header_value("Content-Disposition").find("attachment"), std::string::npos);

    EXPECT_EQ(serve.Interrupt(), 0) << serve.errors();
}

TEST(ServeApi, OnlyThePageClearsTheCodesAndTheBrowsersSeeThemGo) {
    if (kSimulation) {
        GTEST_SKIP() << "canned answers: no emulated car behind the plug-in";
    }
    ServeProcess serve({"--scenario", "codes", "serve", "RPM", "--interval", "200"});
    ASSERT_GT(serve.port(), 0) << serve.errors();
    const json withCodes =
        SnapshotWhen(serve.port(), [](const json& s) { return s["info"].is_object() && !s["info"]["codes"].empty(); });
    ASSERT_TRUE(withCodes["info"].is_object()) << serve.errors();
    const json& codes = withCodes["info"]["codes"];
    EXPECT_EQ(codes[0], json({{"code", "P0143"},
                              {"module", "10 engine"},
                              {"kind", "stored"},
                              {"description", "O2 Sensor Circuit Low Voltage (Bank 1 Sensor 3)"}}));
    EXPECT_NE(withCodes["info"]["text"].get<std::string>().find("Freeze frame, stored with P0143"), std::string::npos);

    EventStream stream(serve.port());
    (void)stream.WaitFor([](const std::vector<Event>& events) { return !events.empty(); });
    httplib::Client client("127.0.0.1", serve.port());
    const std::string page = "http://" + serve.host();
    struct Refused {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const Refused refused[] = {
        {"no Origin (not from a page)", {}, 403},
        {"another site's page", {{"Origin", "http://evil.example"}}, 403},
        {"an opaque origin", {{"Origin", "null"}}, 403},
        {"a name pointed at the server",
         {{"Host", "evil.example:" + std::to_string(serve.port())},
          {"Origin", "http://evil.example:" + std::to_string(serve.port())}},
         400},
    };
    for (const Refused& r : refused) {
        const auto response = client.Post("/api/clear", r.headers, "{}", "application/json");
        ASSERT_TRUE(response) << r.what;
        EXPECT_EQ(response->status, r.status) << r.what;
    }
    EXPECT_EQ(client.Get("/api/clear")->status, 404);  // a link cannot clear either
    EXPECT_FALSE(Snapshot(serve.port())["info"]["codes"].empty()) << "a refused request cleared the codes";

    const auto cleared = client.Post("/api/clear", {{"Origin", page}}, "{}", "application/json");
    ASSERT_TRUE(cleared);
    ASSERT_EQ(cleared->status, 200) << cleared->body << serve.errors();
    const json answer = json::parse(cleared->body);
    EXPECT_TRUE(answer["cleared"].get<bool>()) << answer;
    EXPECT_TRUE(answer["done"].get<bool>()) << answer;
    EXPECT_TRUE(Snapshot(serve.port())["info"]["codes"].empty());
    // The browser already open sees the codes go.
    const std::vector<Event> events = stream.WaitFor([](const std::vector<Event>& e) {
        return std::any_of(e.begin(), e.end(),
                           [](const Event& x) { return x.name == "info" && x.data["codes"].empty(); });
    });
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const Event& x) { return x.name == "info" && x.data["codes"].empty(); }));
    // A new read of the codes finds none; the readings went on around both.
    const auto reread = client.Post("/api/codes", {{"Origin", page}}, "{}", "application/json");
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->status, 200);
    EXPECT_NE(serve.errors().find("the page asked to clear the trouble codes"), std::string::npos);
    EXPECT_EQ(serve.Interrupt(), 0) << serve.errors();
}

// The page says plainly what is wrong: the car silent while the Route Box
// answers, or the Route Box gone from its port; and the host reads on by
// itself once the car or the box is back.
TEST(ServeApi, TheStateSaysWhetherTheCarIsSilentOrTheAdapterGone) {
    if (kSimulation) {
        GTEST_SKIP() << "canned answers: no emulated car behind the plug-in";
    }
    struct Case {
        const char* what;
        std::vector<std::string> emulator;
        std::vector<std::string> states;  // in this order, others between them
        bool readsAgain;
    };
    const Case cases[] = {
        {"the car stops answering", {"--fault", "silence@80"}, {"connected", "silent"}, false},
        {"the Route Box goes and comes back",
         {"--fault", "disconnect@80", "--reconnect-ms", "1500"},
         {"connected", "adapter-gone", "connected"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatorProcess emulator;
        std::string error;
        std::vector<std::string> arguments{"--scenario", "vpw"};
        arguments.insert(arguments.end(), c.emulator.begin(), c.emulator.end());
        ASSERT_TRUE(emulator.Start(MORVEL_E2E_EMULATOR, arguments, std::chrono::milliseconds(5000), error)) << error;
        ServeProcess serve({"--device", emulator.device(), "--network", "vpw", "serve", "RPM", "--interval", "50"});
        ASSERT_GT(serve.port(), 0) << serve.errors();
        EventStream stream(serve.port());
        const auto statesSeen = [](const std::vector<Event>& events) {
            std::vector<std::string> states;
            for (const Event& event : events) {
                const json* state = event.name == "state"   ? &event.data
                                    : event.name == "hello" ? &event.data["state"]
                                                            : nullptr;
                if (state != nullptr && (states.empty() || states.back() != (*state)["state"])) {
                    states.push_back((*state)["state"]);
                }
            }
            return states;
        };
        const auto inOrder = [&](const std::vector<Event>& events) {
            const std::vector<std::string> seen = statesSeen(events);
            auto at = seen.begin();
            for (const std::string& wanted : c.states) {
                at = std::find(at, seen.end(), wanted);
                if (at == seen.end()) {
                    return false;
                }
                ++at;
            }
            return true;
        };
        std::vector<Event> events = stream.WaitFor(inOrder);
        ASSERT_TRUE(inOrder(events)) << testing::PrintToString(statesSeen(events)) << serve.errors();
        if (c.readsAgain) {
            const size_t before = Readings(events).size();
            events = stream.WaitFor(ReadingsAtLeast(before + 5));
            const std::vector<json> readings = Readings(events);
            ASSERT_GE(readings.size(), before + 5);
            EXPECT_TRUE(readings.back()["ok"].get<bool>()) << readings.back();
        } else {
            const std::vector<json> readings = Readings(events);
            ASSERT_FALSE(readings.empty());
            EXPECT_FALSE(readings.back()["ok"].get<bool>()) << readings.back();
            EXPECT_FALSE(readings.back()["note"].get<std::string>().empty());
        }
        EXPECT_EQ(serve.Interrupt(), 0) << serve.errors();
        emulator.Stop();
    }
}

// Mistakes on the command line are reported before anything starts; an
// address that cannot be had ends the command before the login.
TEST(ServeApi, MistakesAreReportedBeforeAnythingStarts) {
    // A port another program listens on.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int busyPort = ntohs(address.sin_port);
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        const char* message;
    };
    const Case cases[] = {
        {{"--emulate", "serve", "--listen", "example.com:80"}, 2, "is not an IPv4 address of this machine"},
        {{"--emulate", "serve", "--listen", "8080"}, 2, "is not ADDRESS:PORT"},
        {{"--emulate", "serve", "NOSUCH"}, 2, "unknown parameter NOSUCH"},
        {{"--emulate", "serve", "--interval", "fast"}, 2, "--interval takes milliseconds"},
        {{"--emulate", "serve", "--listen", "127.0.0.1:" + std::to_string(busyPort)}, 1, "cannot listen on 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        const HostRun run = RunHost(c.arguments);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("open http"), std::string::npos) << run.out;
    }
    close(taken);
}

TEST(ServeApi, MalformedRequestsAndPathsOutsideThePageGetNothing) {
    ServeProcess serve({"--scenario", "vpw", "serve", "RPM"});
    ASSERT_GT(serve.port(), 0) << serve.errors();
    const std::string host = "Host: " + serve.host() + "\r\nConnection: close\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;  // the start of the answer
    };
    const Case cases[] = {
        {"not HTTP", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"a foreign Host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400"},
        {"dot segments", "GET /../../../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"encoded dots", "GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"encoded slashes", "GET /vendor/..%2f..%2f..%2fCMakeLists.txt HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"backslashes", "GET /..\\..\\etc\\passwd HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"a NUL", "GET /index.html%00.js HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"an absolute path", "GET //etc/passwd HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"the sources", "GET /embed.cmake HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"a huge body",
         "POST /api/clear HTTP/1.1\r\n" + host + "Origin: http://" + serve.host() +
             "\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'),
         "HTTP/1.1 413"},
        {"a bad length", "POST /api/clear HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n", "HTTP/1.1 400"},
        {"an endless header", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(100000, 'a') + "\r\n\r\n",
         "HTTP/1.1 4"},
    };
    for (const Case& c : cases) {
        const std::string answer = RawExchange(serve.port(), c.request);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.what << ": " << answer.substr(0, 200);
        EXPECT_EQ(answer.find("root:"), std::string::npos) << c.what;
    }
    // A request cut off in the middle, then the page still comes.
    (void)RawExchange(serve.port(), "GET /app.js HTTP/1.1\r\nHo");
    httplib::Client client("127.0.0.1", serve.port());
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(serve.Interrupt(), 0) << serve.errors();
}

TEST(ServeApi, ABrowserThatVanishesLeavesTheOthersReading) {
    ServeProcess serve({"--scenario", "vpw", "serve", "RPM", "--interval", "100"});
    ASSERT_GT(serve.port(), 0) << serve.errors();
    EventStream staying(serve.port());
    (void)staying.WaitFor(ReadingsAtLeast(2));
    for (int i = 0; i < 3; ++i) {
        // A stream opened and dropped without a word.
        const std::string answer = RawExchange(
            serve.port(), "GET /api/events HTTP/1.1\r\nHost: " + serve.host() + "\r\n\r\n", 5, "event: reading");
        EXPECT_NE(answer.find("event: hello"), std::string::npos) << answer.substr(0, 300);
    }
    const size_t before = Readings(staying.WaitFor(ReadingsAtLeast(0))).size();
    EXPECT_GE(Readings(staying.WaitFor(ReadingsAtLeast(before + 20))).size(), before + 20) << serve.errors();
    const json settled = SnapshotWhen(serve.port(), [](const json& s) { return s["clients"] == 1; });
    EXPECT_EQ(settled["clients"], 1) << "the vanished browsers' streams were never closed";
    EXPECT_EQ(serve.Interrupt(), 0) << serve.errors();
    EXPECT_NE(serve.errors().find("stopping"), std::string::npos);
}

}  // namespace
}  // namespace morvel::host
