// End-to-end timings: every transaction kind of transactions.cpp, run through
// libmorvel.so as a host loads it, over a pseudo-terminal to morvel-emulator,
// in real time. Each run's wall time is divided by the floor of the same run
// (floors.h): with fixed steps the sum of the pauses of its path, with early
// replies the bus time of its answer and, where the read waits for it, the
// response window after it. The table shows the median ratio and its spread,
// and the heap allocations the plug-in made during the timed calls. An early
// row's target is to take no longer than the fixed steps on the same bytes.
//
//   morvel_e2e_bench [--frame-library PATH] [--packet-library PATH]
//                    [--emulator PATH] [--runs N] [--only TEXT] [--no-header] [--verbose]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "command_line.h"
#include "floors.h"
#include "loaded_plugin.h"
#include "report.h"
#include "stats.h"
#include "transactions.h"
#include "vehicle.h"

namespace morvel_bench {
namespace {

constexpr double kRatioTarget = 1.02;
constexpr int kWarmUpRuns = 1;
constexpr int kPort = 1;

struct Options {
    std::string frameLibrary = MORVEL_BENCH_LIBRARY;
    std::string packetLibrary;
    std::string emulator = MORVEL_BENCH_EMULATOR;
    int runs = 7;
    std::string only;
    bool header = true;
    bool verbose = false;
};

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Every OMGetData call after the libraries were loaded, and what it allocated.
struct CallTally {
    unsigned long calls = 0;
    std::uint64_t allocations = 0;
};
CallTally g_tally;

MorvelStatus CountedRequest(RequestFn request, const char* line, char* reply, std::uint64_t* allocations = nullptr) {
    const AllocationWindow window;
    const MorvelStatus status = request(line, reply, nullptr);
    const std::uint64_t made = window.Count();
    ++g_tally.calls;
    g_tally.allocations += made;
    if (allocations != nullptr) { *allocations = made; }
    return status;
}

struct Measured {
    std::vector<double> wallMs;
    std::uint64_t maxAllocations = 0;
};

bool RunReal(const Options& options, const TransactionKind& kind, RequestFn request, int repetitions,
             Measured& measured, std::string& error) {
    Vehicle vehicle;
    std::vector<std::string> faults;
    if (kind.fault != nullptr) { faults.emplace_back(kind.fault); }
    if (!vehicle.Start(options.emulator, ScenarioArgument(kind), faults, kPort, request, error)) { return false; }

    char reply[MORVEL_REPLY_CAPACITY];
    bool ok = true;
    if (CountedRequest(request, ReplyWaitRequest(kind.wait), reply) != MORVEL_STATUS_OK) {
        error = std::string(ReplyWaitRequest(kind.wait)) + " failed: " + reply;
        ok = false;
    }
    if (ok && kind.setup != nullptr && CountedRequest(request, kind.setup, reply) != MORVEL_STATUS_OK) {
        error = std::string(kind.setup) + " failed: " + reply;
        ok = false;
    }
    for (int i = 0; ok && i < repetitions; ++i) {
        if (kind.before != nullptr) { (void)CountedRequest(request, kind.before, reply); }
        std::uint64_t allocations = 0;
        const double start = NowMs();
        const MorvelStatus status = CountedRequest(request, kind.timed, reply, &allocations);
        const double wall = NowMs() - start;
        if (status != MORVEL_STATUS_OK || !ReplyIsExpected(kind, reply)) {
            error = std::string(kind.timed) + ": status " + std::to_string(status) + ", " + reply;
            ok = false;
            break;
        }
        if (options.verbose) { std::fprintf(stderr, "  %s: %.3f ms  %s\n", kind.timed, wall, reply); }
        if (i < kWarmUpRuns) { continue; }
        measured.wallMs.push_back(wall);
        if (allocations > measured.maxAllocations) { measured.maxAllocations = allocations; }
    }
    // The library state outlives the vehicle: close the port and empty the
    // poll table for the next row.
    (void)CountedRequest(request, "LOGOUT=set", reply);
    vehicle.Stop();
    return ok;
}

std::string Label(const TransactionKind& kind) { return Format("%s (%s)", kind.name, ConfigurationName(kind)); }

// The floors of the measured runs, after the warm-up.
template <typename T>
std::vector<double> MeasuredFloors(const std::vector<T>& floors, std::size_t runs) {
    std::vector<double> measured;
    for (std::size_t i = 0; i < runs; ++i) { measured.push_back(static_cast<double>(floors[kWarmUpRuns + i])); }
    return measured;
}

// With fixed steps: held against the pauses of the path. With early replies:
// against the bus (and the window where it waits for one), and no longer than
// the fixed steps' floor.
Row RowOf(const TransactionKind& kind, const Floors& fixed, const Floors& own, const Measured& measured) {
    const std::size_t runs = measured.wallMs.size();
    const bool early = kind.wait == Wait::Early;
    const std::vector<double> floorMs = early ? MeasuredFloors(own.busMs, runs) : MeasuredFloors(fixed.stepsMs, runs);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < runs; ++i) { ratios.push_back(measured.wallMs[i] / floorMs[i]); }
    const Spread wall = SpreadOf(measured.wallMs);
    const Spread ratio = SpreadOf(ratios);
    const Spread floor = SpreadOf(floorMs);
    const Spread steps = SpreadOf(MeasuredFloors(fixed.stepsMs, runs));

    Row row;
    row.area = "e2e";
    row.item = Label(kind);
    row.measured = Format("%.1f ms", wall.median);
    const char* what = early ? "bus" : "floor";
    row.reference = floor.max - floor.min < 0.5 ? Format("%s %.0f ms", what, floor.median)
                                                : Format("%s %.0f-%.0f ms", what, floor.min, floor.max);
    row.detail = Format("ratio %.4f (%.4f-%.4f) n=%zu", ratio.median, ratio.min, ratio.max, ratios.size());
    row.allocs = FormatAllocations(static_cast<double>(measured.maxAllocations));
    const bool met = early ? wall.median <= steps.median : ratio.median <= kRatioTarget;
    row.target = early ? Format("<= fixed %.0f ms", steps.median) : Format("ratio <= %.2f", kRatioTarget);
    row.verdict = met && measured.maxAllocations == 0 ? Verdict::Met : Verdict::Missed;
    return row;
}

Row FailureRow(const TransactionKind& kind, const std::string& error) {
    Row row;
    row.area = "e2e";
    row.item = Label(kind);
    row.measured = "failed";
    row.detail = error.substr(0, 60);
    row.target = Format("ratio <= %.2f", kRatioTarget);
    row.verdict = Verdict::Missed;
    return row;
}

void DefineOptions(CLI::App& app, Options& options) {
    app.add_option("--frame-library", options.frameLibrary, "libmorvel.so built for the frame adapter")
        ->capture_default_str();
    app.add_option("--packet-library", options.packetLibrary, "libmorvel.so built for the packet adapter (optional)");
    app.add_option("--emulator", options.emulator, "morvel-emulator")->capture_default_str();
    app.add_option("--runs", options.runs, "measured runs per transaction kind")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    app.add_option("--only", options.only, "only the rows whose label contains this text");
    app.add_flag("!--no-header", options.header, "leave out the table's header");
    app.add_flag("--verbose", options.verbose, "name each row on stderr before it runs");
}

int Main(int argc, char** argv) {
    Options options;
    CLI::App app("Times every transaction kind through libmorvel.so against morvel-emulator.", "morvel_e2e_bench");
    DefineOptions(app, options);
    if (const auto exitStatus = ParseCommandLine(app, argc, argv)) { return *exitStatus; }
    if (!AllocationCountingWorks()) {
        std::fprintf(stderr, "morvel_e2e_bench: heap allocations are not being counted\n");
        return 1;
    }

    LoadedPlugin frame;
    LoadedPlugin packet;
    std::string error;
    if (!frame.Load(options.frameLibrary, error)) {
        std::fprintf(stderr, "morvel_e2e_bench: %s\n", error.c_str());
        return 1;
    }
    if (!options.packetLibrary.empty() && !packet.Load(options.packetLibrary, error)) {
        std::fprintf(stderr, "morvel_e2e_bench: %s\n", error.c_str());
        return 1;
    }

    if (options.header) { PrintHeader(); }
    bool allMet = true;
    for (std::size_t k = 0; k < kTransactionKindCount; ++k) {
        const TransactionKind& kind = kTransactionKinds[k];
        const LoadedPlugin& plugin = kind.build == Build::Frame ? frame : packet;
        if (plugin.request() == nullptr) { continue; }
        const std::string label = Label(kind);
        if (!options.only.empty() && label.find(options.only) == std::string::npos) { continue; }
        if (options.verbose) { std::fprintf(stderr, "%s\n", label.c_str()); }

        const int repetitions = kWarmUpRuns + options.runs;
        Floors fixed;
        Floors own;
        Measured measured;
        Row row;
        if (!ComputeFloors(kind, Wait::Fixed, repetitions, fixed, error) ||
            (kind.wait == Wait::Early && !ComputeFloors(kind, Wait::Early, repetitions, own, error))) {
            row = FailureRow(kind, "floor: " + error);
        } else if (!RunReal(options, kind, plugin.request(), repetitions, measured, error)) {
            row = FailureRow(kind, error);
        } else {
            row = RowOf(kind, fixed, own, measured);
        }
        allMet = allMet && row.verdict == Verdict::Met;
        PrintRow(row);
    }

    Row total;
    total.area = "e2e";
    total.item = "every OMGetData call after load";
    total.measured = Format("%lu calls", g_tally.calls);
    total.allocs = FormatAllocations(static_cast<double>(g_tally.allocations));
    total.target = "0 allocations";
    total.verdict = g_tally.allocations == 0 ? Verdict::Met : Verdict::Missed;
    allMet = allMet && total.verdict == Verdict::Met;
    PrintRow(total);
    return allMet ? 0 : 3;
}

}  // namespace
}  // namespace morvel_bench

int main(int argc, char** argv) { return morvel_bench::Main(argc, argv); }
