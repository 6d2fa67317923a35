// Readings per second: engine speed read again and again through
// libmorvel.so, over a pseudo-terminal to morvel-emulator with its real wire
// timing, on each network, with the fixed 50 ms steps and with early replies.
// Each row is held against the floor the emulator's own wire model gives for
// the same request (the next request cannot go out before the whole answer
// is in, and on ISO 9141-2 not before P3), and shows the CPU time the host
// process spent per reading.
//
// Two more tables follow. On the emulator's cars of three modules (engine,
// transmission and an auxiliary module, bench/scenarios/multi-*.json), where
// only the engine lists engine speed, the same readings against the car of
// one module, in both wait modes: a PID one module lists is read at
// one-module speed. And on ISO 9141-2 the rate of one call a reading against
// that of one call streaming (RPM=stream|0, stopped by the host callback).
//
//   morvel_rate_bench [--frame-library PATH] [--packet-library PATH]
//                     [--emulator PATH] [--seconds S] [--no-header]
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "loaded_plugin.h"
#include "route_box.h"
#include "scenario.h"
#include "vehicle.h"

namespace morvel_bench {
namespace {

constexpr double kEarlyTarget = 0.9;  // early mode: at least this share of the floor's rate
// The frame adapter on ISO 9141-2, where the plug-in keeps P3 itself, as the K-line sees it.
constexpr double kIsoFrameEarlyTarget = 0.97;
constexpr int kPort = 1;
constexpr int kWarmUpReadings = 3;
constexpr double kModulesTarget = 0.9;  // several modules: at least this share of the one-module rate
constexpr double kCallTarget = 0.95;    // one call a reading: at least this share of a stream's rate

struct Options {
    std::string frameLibrary = MORVEL_BENCH_LIBRARY;
    std::string packetLibrary;
    std::string emulator = MORVEL_BENCH_EMULATOR;
    double seconds = 5.0;
    bool header = true;
};

struct Network {
    const char* name;
    const char* scenario;
    const char* login;
    std::vector<std::uint8_t> frameRequest;   // engine speed, as the frame adapter sends it
    std::vector<std::uint8_t> packetRequest;  // and as the packet adapter does
};

// clang-format off
const Network kNetworks[] = {
    {"J1850 PWM", "pwm", "LOGIN_PWM=get", {0x16, 0x61, 0x6A, 0xF1, 0x01, 0x0C, 0x96},
     {0x70, 0x80, 0x05, 0x61, 0x6A, 0xF1, 0x01, 0x0C, 0, 0, 0, 0, 0, 0, 0x4E}},
    {"J1850 VPW", "vpw", "LOGIN_VPW=get", {0x16, 0x68, 0x6A, 0xF1, 0x01, 0x0C, 0x8B},
     {0x70, 0x02, 0x05, 0x68, 0x6A, 0xF1, 0x01, 0x0C, 0, 0, 0, 0, 0, 0, 0xD7}},
    {"ISO 9141-2", "iso", "LOGIN_91412=get", {0x06, 0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0},
     {0x70, 0x10, 0x05, 0x68, 0x6A, 0xF1, 0x01, 0x0C, 0, 0, 0, 0, 0, 0, 0xE5}},
    // The packet adapter's Route Box offers no ISO 14230-4: a frame adapter row only.
    {"ISO 14230-4", "kwp", "LOGIN_14230=get", {0x06, 0xC2, 0x33, 0xF1, 0x01, 0x0C, 0xF3}, {}},
};
// clang-format on

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double CpuUs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The floor's rate for the scenario's ECU answering in `responseMs`.
double FloorRate(const char* scenario, const std::vector<std::uint8_t>& request, std::uint32_t responseMs) {
    bool ok = false;
    const morvel::emulator::Scenario s = morvel::emulator::ScenarioByName(scenario, &ok);
    const morvel::emulator::ExchangeTimes t = morvel::emulator::RouteBox::TimeRequest(s, request, responseMs);
    return t.answered && t.nextRequestUs > 0 ? 1e6 / static_cast<double>(t.nextRequestUs) : 0.0;
}

struct Run {
    double rate = 0;
    double cpuUsPerReading = 0;
    int readings = 0;
    int failures = 0;
};

// The host side of a stream: counts the readings and answers "Stop" to the
// first one after the deadline.
struct StreamHost {
    double startMs = 0;
    double deadlineMs = 0;
    double lastMs = 0;
    int readings = 0;
};
StreamHost g_stream;

std::int32_t MORVEL_CALL OnStreamReply(char* reply, std::int32_t status) {
    if (std::strncmp(reply, "RPM=", 4) != 0) {
        return 0;  // the final call of the request
    }
    const double now = NowMs();
    if (status == MORVEL_STATUS_OK && std::strstr(reply, "TIMEOUT") == nullptr) {
        if (g_stream.readings++ == 0) { g_stream.startMs = now; }
        g_stream.lastMs = now;
    }
    if (now >= g_stream.deadlineMs) { std::strcpy(reply, "Stop"); }
    return 0;
}

enum class Reading { OneCallEach, Stream };

bool Measure(const Options& options, const std::string& library, const Network& network, bool early, Run& run,
             std::string& error, const std::string& scenario = {}, Reading reading = Reading::OneCallEach) {
    LoadedPlugin plugin;
    if (!plugin.Load(library, error)) { return false; }
    Vehicle vehicle;
    const std::string car = scenario.empty() ? std::string(network.scenario) : scenario;
    if (!vehicle.Start(options.emulator, car, {}, kPort, plugin.request(), error)) { return false; }
    char reply[MORVEL_REPLY_CAPACITY];
    (void)plugin.request()(early ? "REPLY_WAIT=set|early" : "REPLY_WAIT=set|fixed", reply, nullptr);
    if (plugin.request()(network.login, reply, nullptr) != MORVEL_STATUS_OK) {
        error = std::string(network.login) + ": " + reply;
        return false;
    }
    for (int i = 0; i < kWarmUpReadings; ++i) { (void)plugin.request()("RPM=get", reply, nullptr); }
    if (reading == Reading::Stream) {
        g_stream = {};
        g_stream.deadlineMs = NowMs() + options.seconds * 1e3;
        const double cpuStart = CpuUs();
        do { (void)plugin.request()("RPM=stream|0", reply, OnStreamReply); } while (NowMs() < g_stream.deadlineMs);
        // Over the spans between readings, so that the first reading's wait does not count.
        run.readings = g_stream.readings;
        run.rate = g_stream.readings > 1 ? (g_stream.readings - 1) / ((g_stream.lastMs - g_stream.startMs) / 1e3) : 0;
        run.cpuUsPerReading = g_stream.readings > 0 ? (CpuUs() - cpuStart) / g_stream.readings : 0;
        (void)plugin.request()("LOGOUT=set", reply, nullptr);
        vehicle.Stop();
        return true;
    }
    const double start = NowMs();
    const double cpuStart = CpuUs();
    while (NowMs() - start < options.seconds * 1e3) {
        (void)plugin.request()("RPM=get", reply, nullptr);
        ++run.readings;
        if (std::string(reply).find("RPM= ") != 0 && std::string(reply).find("RPM=") == 0 &&
            (reply[4] < '0' || reply[4] > '9') && reply[4] != ' ') {
            ++run.failures;
        }
    }
    const double wallMs = NowMs() - start;
    run.cpuUsPerReading = (CpuUs() - cpuStart) / run.readings;
    run.rate = run.readings / (wallMs / 1e3);
    (void)plugin.request()("LOGOUT=set", reply, nullptr);
    vehicle.Stop();
    return true;
}

}  // namespace
}  // namespace morvel_bench

int main(int argc, char** argv) {
    using namespace morvel_bench;
    Options options;
    CLI::App app{"Readings per second with fixed steps and early replies, against the wire model's floor",
                 "morvel_rate_bench"};
    app.add_option("--frame-library", options.frameLibrary, "libmorvel.so built for the frame adapter");
    app.add_option("--packet-library", options.packetLibrary, "libmorvel.so built for the packet adapter");
    app.add_option("--emulator", options.emulator, "morvel-emulator");
    app.add_option("--seconds", options.seconds, "seconds of readings per row")->check(CLI::Range(0.5, 600.0));
    bool noHeader = false;
    app.add_flag("--no-header", noHeader, "leave out the table's header");
    if (const auto exit = ParseCommandLine(app, argc, argv)) { return *exit; }
    options.header = !noHeader;

    if (options.header) {
        std::printf("%-8s %-11s %10s %10s %10s %12s %11s %10s %10s  %s\n", "adapter", "network", "floor/s", "fixed/s",
                    "early/s", "early/floor", "early/fixed", "fixed us", "early us", "target");
    }
    int missed = 0;
    struct Build {
        const char* name;
        const std::string* library;
        bool packet;
    };
    const Build builds[] = {{"frame", &options.frameLibrary, false}, {"packet", &options.packetLibrary, true}};
    // The one-module rates, by adapter and network: fixed steps and early replies.
    std::map<std::string, std::pair<double, double>> oneModule;
    for (const Build& build : builds) {
        if (build.library->empty()) { continue; }
        for (const Network& network : kNetworks) {
            const std::vector<std::uint8_t>& request = build.packet ? network.packetRequest : network.frameRequest;
            if (request.empty()) { continue; }
            // The ECUs answer within their response range; the floor is taken at its middle.
            bool ok = false;
            const morvel::emulator::Scenario s = morvel::emulator::ScenarioByName(network.scenario, &ok);
            const morvel::emulator::MsRange range = morvel::emulator::ResponseRange(
                s.timing, s.network, s.ecus.empty() ? morvel::emulator::MsRange{} : s.ecus[0].responseMs);
            const double floor = FloorRate(network.scenario, request, (range.min + range.max) / 2);
            Run fixed;
            Run early;
            std::string error;
            if (!Measure(options, *build.library, network, false, fixed, error) ||
                !Measure(options, *build.library, network, true, early, error)) {
                std::fprintf(stderr, "morvel_rate_bench: %s %s: %s\n", build.name, network.name, error.c_str());
                return 1;
            }
            const bool isoFrame =
                !build.packet && (std::string(network.scenario) == "iso" || std::string(network.scenario) == "kwp");
            const double target = isoFrame ? kIsoFrameEarlyTarget : kEarlyTarget;
            const bool met = early.rate >= target * floor && early.cpuUsPerReading <= fixed.cpuUsPerReading;
            oneModule[std::string(build.name) + " " + network.scenario] = {fixed.rate, early.rate};
            if (!met) { ++missed; }
            std::printf("%-8s %-11s %10.1f %10.1f %10.1f %12.2f %11.2f %10.1f %10.1f  %s\n", build.name, network.name,
                        floor, fixed.rate, early.rate, floor > 0 ? early.rate / floor : 0.0, early.rate / fixed.rate,
                        fixed.cpuUsPerReading, early.cpuUsPerReading, met ? "met" : "MISSED");
            std::fflush(stdout);
        }
    }

    // Three modules, engine speed listed by the engine alone.
    std::printf("\n%-8s %-11s %10s %10s %11s %10s %10s %11s  %s\n", "adapter", "network", "one fixed", "three fixed",
                "fixed ratio", "one early", "three early", "early ratio", "target");
    for (const Build& build : builds) {
        if (build.library->empty()) { continue; }
        for (const Network& network : kNetworks) {
            const std::string name = network.scenario;
            if (name == "kwp") { continue; }
            const auto one = oneModule.find(std::string(build.name) + " " + name);
            if (one == oneModule.end()) { continue; }
            const std::string car = std::string(MORVEL_BENCH_SCENARIOS) + "/multi-" + name + ".json";
            Run fixed;
            Run early;
            std::string error;
            if (!Measure(options, *build.library, network, false, fixed, error, car) ||
                !Measure(options, *build.library, network, true, early, error, car)) {
                std::fprintf(stderr, "morvel_rate_bench: %s %s, three modules: %s\n", build.name, network.name,
                             error.c_str());
                return 1;
            }
            const double fixedRatio = one->second.first > 0 ? fixed.rate / one->second.first : 0.0;
            const double earlyRatio = one->second.second > 0 ? early.rate / one->second.second : 0.0;
            const bool met = fixedRatio >= kModulesTarget && earlyRatio >= kModulesTarget;
            if (!met) { ++missed; }
            std::printf("%-8s %-11s %10.1f %11.1f %11.2f %10.1f %11.1f %11.2f  %s\n", build.name, network.name,
                        one->second.first, fixed.rate, fixedRatio, one->second.second, early.rate, earlyRatio,
                        met ? "met" : "MISSED");
            std::fflush(stdout);
        }
    }

    // ISO 9141-2, early replies: one call a reading against a stream.
    std::printf("\n%-8s %-11s %10s %10s %10s  %s\n", "adapter", "network", "calls/s", "stream/s", "calls/str",
                "target");
    for (const Build& build : builds) {
        if (build.library->empty()) { continue; }
        for (const Network& network : kNetworks) {
            if (std::string(network.scenario) != "iso") { continue; }
            const auto one = oneModule.find(std::string(build.name) + " iso");
            if (one == oneModule.end()) { continue; }
            Run stream;
            std::string error;
            if (!Measure(options, *build.library, network, true, stream, error, {}, Reading::Stream)) {
                std::fprintf(stderr, "morvel_rate_bench: %s %s, stream: %s\n", build.name, network.name, error.c_str());
                return 1;
            }
            const double ratio = stream.rate > 0 ? one->second.second / stream.rate : 0.0;
            const bool met = ratio >= kCallTarget;
            if (!met) { ++missed; }
            std::printf("%-8s %-11s %10.1f %10.1f %10.2f  %s\n", build.name, network.name, one->second.second,
                        stream.rate, ratio, met ? "met" : "MISSED");
            std::fflush(stdout);
        }
    }
    return missed == 0 ? 0 : 3;
}
