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

// With canned answers the plug-in reads no car: no codes, no silence, no box that goes.
constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;
// With canned answers every request waits out its whole reply wait before the
// canned answer stands (300 ms), and the canned lists name every PID, so the
// info screen, read in pieces between the rounds (the freeze frame's eighty
// values among it), takes about 30 s of reads and some 40 s to come whole.
constexpr auto kPatience = std::chrono::seconds(kSimulation ? 90 : 30);

// morvel-host serve on a port the system picks, its stderr kept in a file.
class ServeProcess {
public:
    explicit ServeProcess(const std::vector<std::string>& arguments, const std::string& listen = "127.0.0.1:0") {
        char pattern[] = "/tmp/morvel-serve-test-XXXXXX";
        const int errFile = mkstemp(pattern);
        errPath_ = pattern;
        int out[2];
        if (errFile < 0 || pipe(out) != 0) { return; }
        std::vector<std::string> words{MORVEL_E2E_HOST};
        words.insert(words.end(), arguments.begin(), arguments.end());
        words.insert(words.end(), {"--listen", listen});
        std::vector<char*> argv;
        for (std::string& word : words) { argv.push_back(word.data()); }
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
        // "open http://127.0.0.1:PORT/"; beyond this machine, "open http://0.0.0.0:PORT/?token=..."
        const std::regex printed(listen.rfind("127.", 0) == 0 ? R"(open http://127\.0\.0\.1:(\d+)/())"
                                                              : R"(open http://[\d.]+:(\d+)/\?token=([0-9a-f]{32}))");
        std::string line;
        char c = 0;
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline && read(out[0], &c, 1) == 1) {
            if (c == '\n') {
                std::smatch match;
                if (std::regex_match(line, match, printed)) {
                    port_ = std::stoi(match[1]);
                    token_ = match[2];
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
        if (out_ >= 0) { close(out_); }
        unlink(errPath_.c_str());
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& token() const { return token_; }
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
    std::string token_;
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
            (void)client_.Get("/api/events", [this](const char* data, std::size_t size) {
                const std::lock_guard lock(mutex_);
                buffer_.append(data, size);
                for (std::size_t end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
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
        if (!event.name.empty()) { events_.push_back(event); }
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
        if (event.name == "reading") { readings.push_back(event.data); }
    }
    return readings;
}

auto ReadingsAtLeast(std::size_t count) {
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
        if (!snapshot.is_null() && ready(snapshot)) { break; }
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
        answer.append(chunk, static_cast<std::size_t>(got));
        if (!enough.empty() && answer.find(enough) != std::string::npos) { break; }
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
        ASSERT_LE(static_cast<std::size_t>(taken.end() - start), taken.size());
        for (std::size_t i = 0; i < streamed.size() && start + static_cast<long>(i) < taken.end(); ++i) {
            ASSERT_EQ(streamed[i], *(start + static_cast<long>(i))) << "reading " << i;
        }
    };
    sameReadings(readings);
    sameReadings(Readings(b));
    // The times rise with every reading.
    for (std::size_t i = 1; i < readings.size(); ++i) {
        EXPECT_GT(readings[i]["t"].get<double>(), readings[i - 1]["t"].get<double>());
    }

    // The session's CSV holds every reading so far.
    const auto csv = client.Get("/api/session.csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    EXPECT_EQ(csv->body.rfind("time,elapsed_s,parameter,value,unit,status,note\n", 0), 0u);
    EXPECT_GE(static_cast<std::size_t>(std::count(csv->body.begin(), csv->body.end(), '\n')), readings.size());
    EXPECT_NE(csv->get_header_value("Content-Disposition").find("attachment"), std::string::npos);

    EXPECT_EQ(serve.Interrupt(), 0) << serve.errors();
}

TEST(ServeApi, OnlyThePageClearsTheCodesAndTheBrowsersSeeThemGo) {
    if (kSimulation) { GTEST_SKIP() << "canned answers: no emulated car behind the plug-in"; }
    ServeProcess serve({"--scenario", "codes", "serve", "RPM", "--interval", "200"});
    ASSERT_GT(serve.port(), 0) << serve.errors();
    // The live values come first; the info screen, which takes seconds, after them.
    EventStream first(serve.port());
    const std::vector<Event> opening = first.WaitFor([](const std::vector<Event>& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const Event& e) { return e.name == "info" && e.data.contains("text"); });
    });
    const auto firstOf = [&](const std::function<bool(const Event&)>& what) {
        return std::find_if(opening.begin(), opening.end(), what) - opening.begin();
    };
    const auto reading = firstOf([](const Event& e) { return e.name == "reading"; });
    const auto info = firstOf([](const Event& e) { return e.name == "info" && e.data.contains("text"); });
    const auto pending = firstOf([](const Event& e) { return e.name == "info" && e.data.value("reading", false); });
    ASSERT_LT(info, static_cast<long>(opening.size())) << serve.errors();
    EXPECT_LT(pending, reading) << "the page was not told the info screen is still being read";
    EXPECT_LT(reading, info) << "the info screen was read before the first live value";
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

// What the page says, in the order it says it, for a car and a Route Box
// that fail in one way.
struct StateCase {
    const char* what;
    std::vector<std::string> emulator;
    const char* network;              // the host's --network
    std::vector<std::string> states;  // in this order, others between them
    const char* detail;               // in the last state's sentence
    bool readsAgain;
};

void ExpectStates(const StateCase& c) {
    SCOPED_TRACE(c.what);
    EmulatorProcess emulator;
    std::string error;
    std::vector<std::string> arguments{"--scenario", "vpw"};
    arguments.insert(arguments.end(), c.emulator.begin(), c.emulator.end());
    ASSERT_TRUE(emulator.Start(MORVEL_E2E_EMULATOR, arguments, std::chrono::milliseconds(5000), error)) << error;
    ServeProcess serve({"--device", emulator.device(), "--network", c.network, "serve", "RPM", "--interval", "50"});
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
            if (at == seen.end()) { return false; }
            ++at;
        }
        return true;
    };
    std::vector<Event> events = stream.WaitFor(inOrder);
    ASSERT_TRUE(inOrder(events)) << testing::PrintToString(statesSeen(events)) << serve.errors();
    std::string lastDetail;
    for (const Event& event : events) {
        if (event.name == "state" || event.name == "hello") {
            lastDetail = (event.name == "state" ? event.data : event.data["state"])["detail"];
        }
    }
    EXPECT_NE(lastDetail.find(c.detail), std::string::npos) << lastDetail;
    if (c.states.size() == 1) {
        // It never logged in: no readings.
    } else if (c.readsAgain) {
        const std::size_t before = Readings(events).size();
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

// The page says plainly what is wrong: the car silent while the Route Box
// answers, or the Route Box gone from its port; and the host reads on by
// itself once the car or the box is back.
TEST(ServeApi, TheStateSaysWhetherTheCarIsSilentOrTheAdapterGone) {
    if (kSimulation) { GTEST_SKIP() << "canned answers: no emulated car behind the plug-in"; }
    const StateCase cases[] = {
        {"the car stops answering", {"--fault", "silence@80"}, "vpw", {"connected", "silent"}, "", false},
        {"the Route Box goes and comes back",
         {"--fault", "disconnect@80", "--reconnect-ms", "1500"},
         "vpw",
         {"connected", "adapter-gone", "connected"},
         "",
         true},
    };
    for (const StateCase& c : cases) { ExpectStates(c); }
}

// A login that fails says why: the Route Box silent on its port, or the car
// on another network than the one named.
TEST(ServeApi, AFailedLoginSaysWhy) {
    if (kSimulation) { GTEST_SKIP() << "canned answers: no emulated car behind the plug-in"; }
    const StateCase cases[] = {
        {"the Route Box never answers", {"--fault", "silence"}, "vpw", {"adapter-gone"}, "nothing answered", false},
        {"the car is on another network",
         {},
         "pwm",
         {"wrong-network"},
         "answers on J1850 VPW, not on J1850 PWM",
         false},
    };
    for (const StateCase& c : cases) { ExpectStates(c); }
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

// The server's resident memory in kB.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) { return std::stol(line.substr(6)); }
    }
    return -1;
}

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `head`, then `piece` again and again until the server stops taking
// them or `most` bytes went; the answer it gave, and the bytes sent.
std::pair<std::string, std::size_t> Flood(int port, const std::string& head, const std::string& piece,
                                          std::size_t most) {
    const int fd = ConnectTo(port);
    timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::size_t sent = 0;
    (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    while (sent < most) {
        const ssize_t got = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (got <= 0) { break; }
        sent += static_cast<std::size_t>(got);
    }
    std::string answer;
    char chunk[4096];
    for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return {answer, sent};
}

// An attacker's connections on this machine, each in its own way, and the
// page and its stream go on as if they were not there; the bodies and heads
// past their caps are refused without being read whole.
TEST(ServeApi, HostileConnectionsHoldNothingTheBrowserNeeds) {
    ServeProcess serve({"--scenario", "vpw", "serve", "RPM", "--interval", "100"});
    ASSERT_GT(serve.port(), 0) << serve.errors();
    const std::string host = "Host: " + serve.host() + "\r\n";
    EventStream stream(serve.port());
    (void)stream.WaitFor(ReadingsAtLeast(2));
    const long residentBefore = ResidentKb(serve.pid());

    // 200 connections that hold on: idle ones, heads a byte at a time, and
    // bodies a byte at a time. They stop by themselves after a few seconds.
    struct Hostile {
        const char* what;
        std::string opening;  // sent at once
        std::string trickle;  // then a byte of it every 200 ms
    };
    const Hostile kinds[] = {
        {"idle", "", ""},
        {"a slow head", "GET / HTTP/1.1\r\n" + host, std::string(100, 'X')},
        {"a slow body", "POST /api/clear HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n", std::string(100, 'x')},
        {"a slow chunked body", "POST /api/codes HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
         std::string(100, '1')},
    };
    std::vector<std::pair<int, const Hostile*>> hostile;
    for (int i = 0; i < 200; ++i) {
        const Hostile& kind = kinds[i % std::size(kinds)];
        const int fd = ConnectTo(serve.port());
        ASSERT_GE(fd, 0);
        (void)send(fd, kind.opening.data(), kind.opening.size(), MSG_NOSIGNAL);
        hostile.emplace_back(fd, &kind);
    }
    std::atomic<bool> done{false};
    std::thread trickler([&] {
        for (std::size_t at = 0; at < 20 && !done; ++at) {
            for (const auto& [fd, kind] : hostile) {
                if (at < kind->trickle.size()) { (void)send(fd, &kind->trickle[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT); }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The page and the API answer while they are all open; each time taken
    // is printed (docs/security.md has the figures).
    httplib::Client client("127.0.0.1", serve.port());
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(2, 0);
    for (const char* path : {"/", "/app.js", "/api/snapshot", "/", "/api/snapshot"}) {
        const auto start = Clock::now();
        const auto response = client.Get(path);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ASSERT_TRUE(response) << path << " got no answer with 200 hostile connections open";
        EXPECT_EQ(response->status, 200) << path;
        std::printf("%s with 200 hostile connections open: %.1f ms\n", path, ms);
    }
    const std::size_t before = Readings(stream.WaitFor(ReadingsAtLeast(0))).size();
    EXPECT_GE(Readings(stream.WaitFor(ReadingsAtLeast(before + 5))).size(), before + 5) << "the stream stalled";
    EventStream another(serve.port());
    EXPECT_FALSE(another.WaitFor(ReadingsAtLeast(1)).empty()) << "no new stream with 200 hostile connections open";
    done = true;
    trickler.join();
    for (const auto& [fd, kind] : hostile) { close(fd); }

    // Floods: each refused when its cap is reached, not after the whole of it.
    struct Flooding {
        const char* what;
        std::string head;
        std::string piece;
        const char* status;
    };
    const Flooding floods[] = {
        {"a chunked body of up to 256 MB",
         "POST /api/clear HTTP/1.1\r\n" + host + "Origin: http://" + serve.host() +
             "\r\nTransfer-Encoding: chunked\r\n\r\n",
         "200\r\n" + std::string(512, 'x') + "\r\n", "HTTP/1.1 413"},
        {"300,000 headers and more", "GET / HTTP/1.1\r\n" + host, "X-Header: value\r\n", "HTTP/1.1 431"},
        {"an endless request line", "GET /", std::string(4096, 'a'), "HTTP/1.1 431"},
    };
    for (const Flooding& f : floods) {
        const auto [answer, sent] = Flood(serve.port(), f.head, f.piece, 256u << 20);
        EXPECT_EQ(answer.rfind(f.status, 0), 0u) << f.what << ": " << answer.substr(0, 200);
        EXPECT_LT(sent, 128u << 20) << f.what << ": the server read on past its refusal";
        const long resident = ResidentKb(serve.pid());
        EXPECT_LT(resident - residentBefore, 32 * 1024)
            << f.what << ": the server grew from " << residentBefore << " kB to " << resident << " kB";
    }
    EXPECT_EQ(client.Get("/")->status, 200);
    EXPECT_EQ(serve.Interrupt(), 0) << serve.errors();
}

// On an address beyond this machine the host warns, prints a token in the
// address, and lets in only what carries it; changes still need the page's
// Origin. The test listens on every address but speaks only over loopback.
TEST(ServeApi, BeyondThisMachineEveryRequestNeedsTheToken) {
    ServeProcess serve({"--scenario", "vpw", "serve", "RPM", "--interval", "200"}, "0.0.0.0:0");
    ASSERT_GT(serve.port(), 0) << serve.errors();
    ASSERT_EQ(serve.token().size(), 32u);
    EXPECT_NE(serve.errors().find("warning: the dashboard listens on 0.0.0.0, beyond this machine"), std::string::npos)
        << serve.errors();
    httplib::Client client("127.0.0.1", serve.port());
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(),
                            0);  // a change waits behind the info screen's reading
    const std::string cookie = "morvel_token_" + std::to_string(serve.port()) + "=" + serve.token();
    const std::string origin = "http://" + serve.host();
    struct Case {
        const char* what;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"the page without the token", "/", {}, 401},
        {"the page with a wrong token", "/?token=" + std::string(32, '0'), {}, 401},
        {"the API without it", "/api/snapshot", {}, 401},
        {"the stream without it", "/api/events", {}, 401},
        {"the log without it", "/api/session.csv", {}, 401},
        {"a cookie of another port", "/api/snapshot", {{"Cookie", "morvel_token_1=" + serve.token()}}, 401},
        {"the API with the cookie", "/api/snapshot", {{"Cookie", cookie}}, 200},
    };
    for (const Case& c : cases) {
        const auto response = client.Get(c.path, c.headers);
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
    }
    // The first visit with the token sets the cookie the page's own requests carry.
    const auto page = client.Get("/?token=" + serve.token());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const std::string setCookie = page->get_header_value("Set-Cookie");
    EXPECT_EQ(setCookie.rfind(cookie + ";", 0), 0u) << setCookie;
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos) << setCookie;
    // A change waits behind the info screen's reading: let that end first.
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
        const auto snapshot = client.Get("/api/snapshot", {{"Cookie", cookie}});
        ASSERT_TRUE(snapshot);
        const json info = json::parse(snapshot->body).value("info", json());
        if (info.is_object() && !info.value("reading", false) && info.contains("text")) { break; }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A change with the token but from no page is refused, with both it goes.
    const auto noOrigin = client.Post("/api/codes", {{"Cookie", cookie}}, "{}", "application/json");
    ASSERT_TRUE(noOrigin);
    EXPECT_EQ(noOrigin->status, 403);
    const auto noToken = client.Post("/api/codes", {{"Origin", origin}}, "{}", "application/json");
    ASSERT_TRUE(noToken);
    EXPECT_EQ(noToken->status, 401);
    const auto both = client.Post("/api/codes", {{"Cookie", cookie}, {"Origin", origin}}, "{}", "application/json");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->status, 200) << both->body;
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
    const std::size_t before = Readings(staying.WaitFor(ReadingsAtLeast(0))).size();
    EXPECT_GE(Readings(staying.WaitFor(ReadingsAtLeast(before + 20))).size(), before + 20) << serve.errors();
    const json settled = SnapshotWhen(serve.port(), [](const json& s) { return s["clients"] == 1; });
    EXPECT_EQ(settled["clients"], 1) << "the vanished browsers' streams were never closed";
    EXPECT_EQ(serve.Interrupt(), 0) << serve.errors();
    // Said once: the notice at Ctrl-C, not again when the host winds down.
    const std::string said = serve.errors();
    const std::size_t first = said.find("morvel-host: stopping");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("morvel-host: stopping", first + 1), std::string::npos) << said;
}

}  // namespace
}  // namespace morvel::host
