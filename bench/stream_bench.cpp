// What a live stream costs the host's machine: the CPU time (user and system)
// the process uses per second of wall time while the plug-in streams engine
// speed at 1000 ms, 100 ms and 0 ms, next to the readings per second it
// delivers. In the same run the same stream is served by a loop that polls
// without sleeping (spinning_loop.h) over the same parameter read, on the same
// serial backend, against its own emulator: the baseline.
//
// An interval of 0 makes a once request (the slot is read and cleared), so at
// 0 ms the host asks again as soon as each call returns, the fastest a host
// can get readings.
//
//   morvel_stream_bench [--library PATH] [--emulator PATH] [--seconds S] [--no-header] [--verbose]
//
// Each loop streams for S seconds at each interval (default 10).
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_counter.h"
#include "command_line.h"
#include "loaded_plugin.h"
#include "morvel/morvel.h"
#include "report.h"
#include "spinning_loop.h"
#include "vehicle.h"

namespace morvel_bench {
namespace {

constexpr int kEngineSpeedSlot = 12;
constexpr double kIdleCpuTarget = 1.0;  // percent of one core, for the 1000 ms stream
constexpr int kPluginPort = 1;
constexpr int kBaselinePort = 2;
constexpr std::uint32_t kIntervals[] = {1000, 100, 0};

struct Options {
    std::string library = MORVEL_BENCH_LIBRARY;
    std::string emulator = MORVEL_BENCH_EMULATOR;
    double seconds = 10;
    bool header = true;
    bool verbose = false;
};

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The host side of a stream: counts the readings and answers "Stop" to the
// first one after the deadline.
struct Host {
    double deadlineMs = 0;
    unsigned long readings = 0;
    unsigned long failures = 0;
    double firstMs = 0;  // when the first and the latest reading came
    double lastMs = 0;
};
Host g_host;

std::int32_t MORVEL_CALL OnReply(char* reply, std::int32_t status) {
    if (std::strncmp(reply, "RPM=", 4) != 0) {
        return 0;  // the final call of a request
    }
    const double now = NowMs();
    if (status == MORVEL_STATUS_OK && std::strstr(reply, "TIMEOUT") == nullptr) {
        if (g_host.readings++ == 0) { g_host.firstMs = now; }
        g_host.lastMs = now;
    } else {
        ++g_host.failures;
    }
    if (now >= g_host.deadlineMs) { std::strcpy(reply, "Stop"); }
    return 0;
}

struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
    unsigned long readings = 0;
    unsigned long failures = 0;
    unsigned long gaps = 0;  // spans between two readings of one run, and their total length
    double gapsMs = 0;
    std::uint64_t allocations = 0;

    double CpuPercent() const { return 100.0 * cpuMs / wallMs; }
    // Over the spans between readings, so that the reading at the start of a
    // short run does not count as a whole interval.
    double ReadingsPerSecond() const { return gapsMs > 0 ? 1000.0 * static_cast<double>(gaps) / gapsMs : 0; }

    Cost& operator+=(const Cost& other) {
        wallMs += other.wallMs;
        cpuMs += other.cpuMs;
        readings += other.readings;
        failures += other.failures;
        gaps += other.gaps;
        gapsMs += other.gapsMs;
        allocations += other.allocations;
        return *this;
    }
};

// Runs `serve` (one call that streams, or one once request) until the
// deadline and measures the whole time.
template <typename Serve>
Cost Measure(double seconds, Serve&& serve) {
    g_host = Host{};
    const double start = NowMs();
    g_host.deadlineMs = start + seconds * 1000.0;
    const double cpuStart = CpuMs();
    const AllocationWindow window;
    do { serve(); } while (NowMs() < g_host.deadlineMs);
    Cost cost;
    cost.allocations = window.Count();
    cost.cpuMs = CpuMs() - cpuStart;
    cost.wallMs = NowMs() - start;
    cost.readings = g_host.readings;
    cost.failures = g_host.failures;
    if (g_host.readings > 1) {
        cost.gaps = g_host.readings - 1;
        cost.gapsMs = g_host.lastMs - g_host.firstMs;
    }
    return cost;
}

Cost StreamThroughPlugin(RequestFn request, std::uint32_t interval, double seconds) {
    const std::string line = "RPM=stream|" + std::to_string(interval);
    char reply[MORVEL_REPLY_CAPACITY];
    return Measure(seconds, [&] { (void)request(line.c_str(), reply, OnReply); });
}

Cost StreamSpinning(std::uint32_t interval, double seconds) {
    SpinningTable table;
    char reply[MORVEL_REPLY_CAPACITY];
    return Measure(seconds, [&] {
        table.active[kEngineSpeedSlot] = 1;
        table.interval[kEngineSpeedSlot] = interval;
        table.lastRun[kEngineSpeedSlot] = 0;
        (void)SpinningServiceLoop(table, reply, OnReply);
    });
}

bool LogIn(Vehicle& vehicle, const Options& options, int port, RequestFn request, std::string& error) {
    if (!vehicle.Start(options.emulator, "vpw", {}, port, request, error)) { return false; }
    char reply[MORVEL_REPLY_CAPACITY];
    if (request("LOGIN_VPW=get", reply, nullptr) != MORVEL_STATUS_OK) {
        error = std::string("login failed: ") + reply;
        return false;
    }
    return true;
}

Row RowOf(std::uint32_t interval, const Cost& plugin, const Cost& spinning) {
    Row row;
    row.area = "stream";
    row.item = Format("RPM every %u ms", interval);
    row.measured = Format("%.3g %% core", plugin.CpuPercent());
    row.reference = Format("spin %.3g %% core", spinning.CpuPercent());
    row.detail = Format("%.2f readings/s (spin %.2f)", plugin.ReadingsPerSecond(), spinning.ReadingsPerSecond());
    if (plugin.failures + spinning.failures > 0) {
        row.detail += Format(" %lu failed", plugin.failures + spinning.failures);
    }
    const double perReading = plugin.readings == 0
                                  ? static_cast<double>(plugin.allocations)
                                  : static_cast<double>(plugin.allocations) / static_cast<double>(plugin.readings);
    row.allocs = FormatAllocations(perReading);
    const bool allocationFree = plugin.allocations == 0;
    if (interval == 1000) {
        row.target = Format("<= %.0f %% core", kIdleCpuTarget);
        row.verdict = plugin.CpuPercent() <= kIdleCpuTarget && allocationFree ? Verdict::Met : Verdict::Missed;
    } else {
        row.target = "0 allocations";
        row.verdict = allocationFree ? Verdict::Met : Verdict::Missed;
    }
    if (plugin.readings == 0) { row.verdict = Verdict::Missed; }
    return row;
}

void DefineOptions(CLI::App& app, Options& options) {
    app.add_option("--library", options.library, "libmorvel.so")->capture_default_str();
    app.add_option("--emulator", options.emulator, "morvel-emulator")->capture_default_str();
    app.add_option("--seconds", options.seconds, "seconds of streaming per interval")
        ->check(CLI::Range(0.1, 3600.0))
        ->capture_default_str();
    app.add_flag("!--no-header", options.header, "leave out the table's header");
    app.add_flag("--verbose", options.verbose, "the measurements of each interval on stderr");
}

int Main(int argc, char** argv) {
    Options options;
    CLI::App app("The CPU a live stream costs through libmorvel.so, next to a loop that never sleeps.",
                 "morvel_stream_bench");
    DefineOptions(app, options);
    if (const auto exitStatus = ParseCommandLine(app, argc, argv)) { return *exitStatus; }
    if (!AllocationCountingWorks()) {
        std::fprintf(stderr, "morvel_stream_bench: heap allocations are not being counted\n");
        return 1;
    }
    std::string error;
    LoadedPlugin plugin;
    if (!plugin.Load(options.library, error)) {
        std::fprintf(stderr, "morvel_stream_bench: %s\n", error.c_str());
        return 1;
    }
    // The plug-in as loaded, and the baseline over this binary's own copy of
    // the plug-in's code on the same termios backend, each on its own vehicle.
    Vehicle pluginVehicle;
    Vehicle baselineVehicle;
    if (!LogIn(pluginVehicle, options, kPluginPort, plugin.request(), error) ||
        !LogIn(baselineVehicle, options, kBaselinePort, OMGetData, error)) {
        std::fprintf(stderr, "morvel_stream_bench: %s\n", error.c_str());
        return 1;
    }

    if (options.header) { PrintHeader(); }
    bool allMet = true;
    for (const std::uint32_t interval : kIntervals) {
        // In the order plug-in, baseline, baseline, plug-in, half the time
        // each, so that neither gains from running first or last.
        const double half = options.seconds / 2;
        Cost viaPlugin = StreamThroughPlugin(plugin.request(), interval, half);
        Cost spinning = StreamSpinning(interval, half);
        spinning += StreamSpinning(interval, half);
        viaPlugin += StreamThroughPlugin(plugin.request(), interval, half);
        if (options.verbose) {
            std::fprintf(stderr,
                         "%u ms: plug-in %.1f ms cpu in %.0f ms, %lu readings; spin %.1f ms cpu in %.0f ms, %lu\n",
                         interval, viaPlugin.cpuMs, viaPlugin.wallMs, viaPlugin.readings, spinning.cpuMs,
                         spinning.wallMs, spinning.readings);
        }
        const Row row = RowOf(interval, viaPlugin, spinning);
        allMet = allMet && row.verdict == Verdict::Met;
        PrintRow(row);
    }

    char reply[MORVEL_REPLY_CAPACITY];
    (void)plugin.request()("LOGOUT=set", reply, nullptr);
    (void)OMGetData("LOGOUT=set", reply, nullptr);
    pluginVehicle.Stop();
    baselineVehicle.Stop();
    return allMet ? 0 : 3;
}

}  // namespace
}  // namespace morvel_bench

int main(int argc, char** argv) { return morvel_bench::Main(argc, argv); }
