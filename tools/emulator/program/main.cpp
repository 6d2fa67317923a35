// morvel-emulator: a Route Box with a virtual vehicle behind it, served on a pseudo-terminal
// (or a serial device) for the plug-in to talk to.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fault_switches.h"
#include "replay.h"
#include "route_box.h"
#include "serial_line.h"
#include "wire.h"

namespace {

using namespace morvel::emulator;

constexpr int kExitUsage = 2;

// `text` broken into lines of at most `width` characters, at spaces.
std::string Wrapped(const std::string& text, std::size_t width) {
    std::string lines;
    std::size_t lineStart = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) { end = text.size(); }
        if (start != 0 && lines.size() - lineStart + 1 + (end - start) > width) {
            lines += '\n';
            lineStart = lines.size();
        } else if (start != 0) {
            lines += ' ';
        }
        lines.append(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

// The text under the options: the fault switches as the fault table has them.
std::string Footer() {
    constexpr std::size_t kWidth = 96;
    return Wrapped(
               "Scenarios: pwm, vpw, iso, kwp, codes, multi, tests, or a scenario file (a value ending in .json or "
               "holding a /). Faults: " +
                   FaultSwitchList() +
                   "; @N switches one on from the N-th message the box receives. multi's transmission "
                   "answers 60-95 ms after a request, near the 100 ms J1850 allows; an ISO 9141-2 session "
                   "left idle 5 s ends. A scenario file gives each ECU and GM module its response_ms and "
                   "services (pending or busy answers per service), each GM module its end_status, the car "
                   "its key_bytes (xx 8F: the K-line car speaks ISO 14230-4).",
               kWidth) +
           "\n" +
           Wrapped(
               "--replay FILE serves a trace of the plug-in instead: each message it recorded is answered "
               "as it was then, at the same delays; anything else gets silence.",
               kWidth) +
           "\nPrints READY <path> once the line is up, and serves until SIGINT or SIGTERM.";
}

constexpr int kWriteStallMs = 200;  // a reader that takes nothing for this long loses the answer

struct Options {
    std::string scenario = "vpw";
    std::vector<std::string> faults;
    std::string link;
    std::string device;
    std::string adapter;
    std::string timing;
    std::string replay;
    std::uint32_t reconnectMs = 500;
    bool verbose = false;
};

// A fault switch is checked as it is read, so a mistake is reported before anything starts.
CLI::Validator FaultSwitch() {
    return CLI::Validator(
        [](std::string& text) {
            FaultSetting setting;
            std::string error;
            return ParseFaultSwitch(text, setting, nullptr, error) ? std::string() : error;
        },
        "NAME[=VALUE][@N]");
}

void DefineOptions(CLI::App& app, Options& o) {
    app.set_version_flag("--version", std::string("morvel-emulator ") + MORVEL_VERSION);
    CLI::Option* scenario =
        app.add_option("--scenario", o.scenario, "a named scenario or a JSON scenario file")->capture_default_str();
    CLI::Option* fault = app.add_option("--fault", o.faults, "switch a fault on (repeatable)")->check(FaultSwitch());
    app.add_option("--link", o.link, "keep a symbolic link at this path to the line")
        ->check(CLI::Validator([](std::string& v) { return v.empty() ? "needs a path" : ""; }, "PATH"));
    app.add_option("--device", o.device,
                   "serve this serial device (raw 8N1, 19200 bit/s) instead of a pseudo-terminal");
    CLI::Option* adapter = app.add_option("--adapter", o.adapter, "auto (default), frame or packet")
                               ->check(CLI::IsMember({"auto", "frame", "packet"}));
    CLI::Option* timing =
        app.add_option("--timing", o.timing, "real (default) or fast: each answer whole at a fixed delay")
            ->check(CLI::IsMember({"real", "fast"}));
    app.add_option("--reconnect-ms", o.reconnectMs, "after the disconnect fault, how long the device stays away")
        ->check(CLI::Range(0u, 999999u))
        ->capture_default_str();
    app.add_option("--replay", o.replay, "serve a trace of the plug-in as the vehicle and the Route Box")
        ->excludes(scenario)
        ->excludes(fault)
        ->excludes(adapter)
        ->excludes(timing);
    app.add_flag("--verbose", o.verbose, "log every message received and every byte sent, in hex, on standard error");
}

// Reads the arguments into `o`. Nothing to go on, or the status to exit with: 0 after the help or
// the version, 2 after a bad argument.
std::optional<int> ParseArgs(int argc, char** argv, Options& o) {
    CLI::App app("A Route Box with a virtual vehicle behind it, on a pseudo-terminal or a serial device.",
                 "morvel-emulator");
    app.footer(Footer());
    DefineOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) { return app.exit(help); } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& failure) {
        std::fprintf(stderr, "morvel-emulator: %s\nRun morvel-emulator --help for the options.\n", failure.what());
        return kExitUsage;
    }
    return std::nullopt;
}

std::uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void Log(bool verbose, const std::string& text) {
    if (verbose) { std::fprintf(stderr, "morvel-emulator: %s\n", text.c_str()); }
}

bool IsFile(const std::string& scenario) {
    return scenario.find('/') != std::string::npos ||
           (scenario.size() > 5 && scenario.compare(scenario.size() - 5, 5, ".json") == 0);
}

// Box: a RouteBox, or a Replay of a trace.
template <typename Box>
void LogNewMessages(const Box& box, std::size_t& logged, bool verbose) {
    const auto& messages = box.Messages();
    for (; logged < messages.size(); ++logged) {
        Log(verbose, "rx " + Hex(messages[logged].data(), messages[logged].size()));
    }
}

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count, bool verbose) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) { continue; }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kWriteStallMs) > 0) { continue; }
        }
        // Nobody drains the line (the PC side is closed and its queue is full): the rest is lost,
        // as on a real wire.
        Log(verbose, "line full: " + std::to_string(count - done) + " bytes dropped");
        return;
    }
}

bool Disconnected(const RouteBox& box) { return box.Disconnected(); }
bool Disconnected(const Replay&) { return false; }  // a trace has no disconnect to replay

enum class End { Signal, Disconnect, Failure };

// Bytes go to the line at the times the wire model (or the trace) gives them, so the PC sees
// them arrive at the line rate, frame by frame, as from a real Route Box.
template <typename Box>
End Serve(const SerialLine& line, Box& box, int signalFd, bool verbose, std::size_t& logged) {
    std::uint8_t out[512];
    for (;;) {
        timespec wait{};
        timespec* timeout = nullptr;
        if (const std::uint64_t next = box.NextEventUs(); next != UINT64_MAX) {
            const std::uint64_t now = NowUs();
            const std::uint64_t us = next > now ? next - now : 0;
            wait.tv_sec = static_cast<time_t>(us / 1000000u);
            wait.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
            timeout = &wait;
        }
        pollfd fds[2] = {{line.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (ppoll(fds, 2, timeout, nullptr) < 0) {
            if (errno == EINTR) { continue; }
            std::perror("morvel-emulator: poll");
            return End::Failure;
        }
        if ((fds[1].revents & POLLIN) != 0) { return End::Signal; }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint8_t bytes[256];
            const ssize_t n = read(line.fd(), bytes, sizeof bytes);
            if (n > 0) {
                const std::uint64_t now = NowUs();
                for (ssize_t i = 0; i < n && !Disconnected(box); ++i) { box.ReceiveUs(bytes[i], now); }
                LogNewMessages(box, logged, verbose);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::fprintf(stderr, "morvel-emulator: the line failed: %s\n",
                             n == 0 ? "end of file" : std::strerror(errno));
                return End::Failure;
            }
        } else if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            std::fprintf(stderr, "morvel-emulator: the line hung up\n");
            return End::Failure;
        }
        if (Disconnected(box)) { return End::Disconnect; }
        const std::uint64_t now = NowUs();
        for (std::size_t n = box.TakeUs(out, sizeof out, now); n != 0; n = box.TakeUs(out, sizeof out, now)) {
            Log(verbose, "tx " + Hex(out, n));
            WriteAll(line.fd(), out, n, verbose);
        }
    }
}

bool Announce(SerialLine& line, const Options& o, std::string& error) {
    const bool opened = o.device.empty() ? line.OpenPty(error) : line.OpenDevice(o.device, error);
    if (!opened) { return false; }
    // The link is checked again: something may have taken its place since the start.
    if (!o.link.empty() && !PointLink(o.link, line.path(), error)) { return false; }
    std::printf("READY %s\n", o.link.empty() ? line.path().c_str() : o.link.c_str());
    std::fflush(stdout);
    return true;
}

// Signals arrive as readable data, so the loop never misses one between two polls.
int StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int signalFd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) { std::perror("morvel-emulator: signalfd"); }
    signal(SIGPIPE, SIG_IGN);
    return signalFd;
}

// Serves `box` on the line until a signal or a failure; after the disconnect fault the line comes
// back behind the link.
template <typename Box>
int Run(Box& box, const Options& o, const std::string& what) {
    const int signalFd = StopSignals();
    if (signalFd < 0) { return 1; }
    std::string error;
    SerialLine line;
    std::size_t logged = 0;
    int status = 0;
    for (;;) {
        if (!Announce(line, o, error)) {
            std::fprintf(stderr, "morvel-emulator: %s\n", error.c_str());
            status = 1;
            break;
        }
        Log(o.verbose, "serving " + line.path() + " with " + what);
        const End end = Serve(line, box, signalFd, o.verbose, logged);
        if (end == End::Failure) { status = 1; }
        if (end != End::Disconnect) { break; }

        Log(o.verbose, "disconnect");
        line.Close();
        if (!o.link.empty()) { RemoveLink(o.link, line.path()); }
        if (o.link.empty() || !o.device.empty()) {
            break;  // nothing to point a new line at
        }
        pollfd p{signalFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(o.reconnectMs)) > 0) {
            break;  // stopped while away
        }
        if constexpr (std::is_same_v<Box, RouteBox>) { box.Reconnect(); }
    }
    line.Close();
    if (!o.link.empty()) { RemoveLink(o.link, line.path()); }
    close(signalFd);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const std::optional<int> exit = ParseArgs(argc, argv, o)) { return *exit; }
    std::string error;
    const auto refuse = [&error] {
        std::fprintf(stderr, "morvel-emulator: %s\n", error.c_str());
        return kExitUsage;
    };
    // Nothing starts while an argument is wrong: the link's place and the device are checked first.
    if (!o.link.empty() && !LinkMayBeMade(o.link, o.device, error)) { return refuse(); }
    if (!o.device.empty() && !IsSerialDevice(o.device, error)) { return refuse(); }

    if (!o.replay.empty()) {
        Replay replay;
        if (!replay.Load(o.replay, error)) { return refuse(); }
        return Run(replay, o, "the trace " + o.replay);
    }

    Scenario scenario;
    if (IsFile(o.scenario)) {
        if (!LoadScenarioFile(o.scenario.c_str(), scenario, error)) { return refuse(); }
    } else {
        bool known = false;
        scenario = ScenarioByName(o.scenario.c_str(), &known);
        if (!known) {
            error = "unknown scenario \"" + o.scenario + "\" (pwm, vpw, iso, codes, multi, tests, or a .json file)";
            return refuse();
        }
    }
    if (!o.timing.empty()) {
        const std::uint32_t slowMs = scenario.timing.slowMs;
        scenario.timing = o.timing == "fast" ? FastTiming() : RealTiming();
        scenario.timing.slowMs = slowMs;
    }
    for (const std::string& text : o.faults) {
        FaultSetting setting;
        if (!ParseFaultSwitch(text, setting, &scenario.timing.slowMs, error)) { return refuse(); }
        scenario.faults.push_back(setting);
    }
    if (o.adapter == "frame") { scenario.adapter = Adapter::Frame; }
    if (o.adapter == "packet") { scenario.adapter = Adapter::Packet; }
    if (o.adapter == "auto") { scenario.adapter = Adapter::Auto; }
    RouteBox box(std::move(scenario));

    return Run(box, o, "scenario " + box.scenario().name);
}
