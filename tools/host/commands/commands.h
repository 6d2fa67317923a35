// The host's commands. Each checks what a person asked for before anything
// starts (Prepare...), then runs against the plug-in and returns the process
// exit status.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "info_screen.h"
#include "output_file.h"
#include "parameters.h"
#include "plugin_library.h"
#include "session.h"
#include "trouble_code_items.h"

namespace morvel::host {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// caps: the capability string, one item a line.
[[nodiscard]] int RunCaps(const PluginLibrary& plugin);

// parameters: what `watch` can show.
[[nodiscard]] int RunParameters();

// send: request lines as they are, with every callback call shown.
[[nodiscard]] int RunSend(const PluginLibrary& plugin, const Settings& settings, const std::vector<std::string>& lines);

struct WatchOptions {
    std::vector<std::string> words;
    int intervalMs = 500;
    std::optional<double> durationS;
    std::string csvPath;
    std::string svgPath;
    bool overwrite = false;  // of the CSV and SVG files
};

// A watch ready to run: its parameters found, the CSV file open, the SVG
// file's temporary beside it.
struct WatchPlan {
    WatchOptions options;
    std::vector<const LiveParameter*> parameters;
    PendingFile csv;  // takes its name at the first row
    PendingFile svg;
};

[[nodiscard]] bool PrepareWatch(const WatchOptions& options, WatchPlan& plan);
[[nodiscard]] int RunWatch(const PluginLibrary& plugin, const Settings& settings, WatchPlan& plan);

struct CodesOptions {
    bool clear = false;
    std::optional<std::string> modules;  // "ENGINE,ABS28"; every module without it
};

struct CodesPlan {
    bool clear = false;
    std::vector<const GmModule*> modules;
};

[[nodiscard]] bool PrepareCodes(const CodesOptions& options, CodesPlan& plan);
[[nodiscard]] int RunCodes(const PluginLibrary& plugin, const Settings& settings, const CodesPlan& plan);

// info: the network, the VIN and calibrations, the warning lamp and the
// readiness monitors, the stored and pending codes and the freeze frame, on
// one screen. Without a network in the settings, the first that answers.
[[nodiscard]] int RunInfo(const PluginLibrary& plugin, const Settings& settings);

// tests: the on-board test results (TESTS06, TESTS05) as one table, the
// failing ones first and marked.
[[nodiscard]] int RunTests(const PluginLibrary& plugin, const Settings& settings);

// The reads of the info screen on a logged-in session, each into `readings`
// (whose where and network the caller sets), stopping at Ctrl-C. The status
// of a read that failed in the port or the Route Box, after which nothing
// more was read; else 0.
[[nodiscard]] MorvelStatus ReadInfo(Session& session, InfoReadings& readings);

// The same reads one piece at a time (a request, or a module's choice and its
// first read), so that a caller can read the screen between other work: the
// dashboard between its rounds of live values. Run to the end, the pieces
// send exactly the requests ReadInfo sends.
class InfoReader {
public:
    InfoReader(Session& session, InfoReadings readings);
    ~InfoReader();
    InfoReader(const InfoReader&) = delete;
    InfoReader& operator=(const InfoReader&) = delete;

    // Runs the next piece; false when none was left: the screen is read, a
    // read failed in the port or the Route Box, or Ctrl-C.
    bool Step();
    [[nodiscard]] bool done() const;
    [[nodiscard]] const InfoReadings& readings() const;
    [[nodiscard]] InfoReadings& readings();
    // The status of the read that failed in the port or the Route Box, else 0.
    [[nodiscard]] MorvelStatus linkStatus() const;

private:
    struct Pieces;
    std::unique_ptr<Pieces> pieces_;
};

// serve: the dashboard in a browser. It logs in, serves the page on the
// listen address and streams readings of the parameters at the interval to
// every browser until Ctrl-C, then logs out; a port or Route Box that fails,
// or a vehicle that stops answering, is shown on the page and logged in to
// again by itself.
struct ServeOptions {
    std::vector<std::string> words;  // none: the engine's usual ones, as far as the vehicle reports them
    int intervalMs = 500;
    std::string listen = "127.0.0.1:8080";
};

struct ServePlan {
    ServeOptions options;
    std::vector<const LiveParameter*> parameters;
    bool named = false;  // the parameters were named on the command line
    std::string listenHost;
    int listenPort = 0;
};

[[nodiscard]] bool PrepareServe(const ServeOptions& options, ServePlan& plan);
[[nodiscard]] int RunServe(const PluginLibrary& plugin, const Settings& settings, const ServePlan& plan);

// One reading of each parameter as one request line: the once form where
// there is one, else the repeated form with interval 0, which the plug-in
// reads once as well.
[[nodiscard]] std::string OneReadingOfEach(const std::vector<const LiveParameter*>& parameters);

// trace: a trace of the wire as a table of exchanges.
struct TraceOptions {
    std::string path;
    bool wide = false;  // every byte and every text whole, the columns as they come
};

[[nodiscard]] int RunTrace(const TraceOptions& options);

// plot: the chart of a CSV log that `watch` wrote.
struct PlotOptions {
    std::string csvPath;
    std::string svgPath;
    bool overwrite = false;
};

[[nodiscard]] int RunPlot(const PlotOptions& options);

}  // namespace morvel::host
