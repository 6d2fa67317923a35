// morvel-host: a command-line host for the morvel plug-in. It loads
// libmorvel.so as a data-acquisition host does and drives it: capabilities,
// raw request lines, live parameters and their charts, trouble codes, the
// vehicle's first screen, traces of the wire; with --emulate against a
// virtual vehicle.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "emulator_process.h"
#include "interrupt.h"
#include "output_file.h"
#include "scenario.h"
#include "scenarios.h"

namespace morvel::host {
namespace {

// Passed to emulator.Start in Run; when Start fails, the run ends with kExitFailure before any
// command touches the vehicle.
constexpr auto kEmulatorReadyTimeout = std::chrono::milliseconds(5000);
// A second Ctrl-C quits at once: it logs out only when the plug-in is between
// requests, and gives the emulator this long to end before it is killed.
constexpr auto kLastLogoutPatience = std::chrono::milliseconds(0);
constexpr auto kLastEmulatorGrace = std::chrono::milliseconds(100);
// Comes to 604800 seconds, the figure the message in Seconds() spells out by hand, so the two have
// to change together.
constexpr double kLongestDurationS = 7 * 24 * 3600.0;

// Printed as it stands, line breaks included. The scenario and network names in it are kept by
// hand, unlike the --scenario help, which takes its list from ScenarioNames(); a new scenario or a
// renamed option needs an edit here too.
constexpr const char* kFooter = R"(
Without --emulate the host talks to a real Route Box on COM<port>: the device
given with --device, else $MORVEL_COM<port>, else /dev/ttyS<port-1>.
--emulate (or --scenario) runs morvel-emulator on a pseudo-terminal instead:
scenarios pwm, vpw, iso, kwp, codes, multi, tests, or a scenario file FILE.json.

Beyond the capability string the plug-in reads LOGIN_AUTO=get (the first
network that answers), VIN=get, CALID=get, the freeze frame (FF-DTC=get,
FF-<key>=get such as FF-RPM=get), and the later PIDs 0x21 to 0x60
(SUP-0121-0140=get, SUP-0141-0160=get, FLI=get, BARO=stream ...); `info`
shows them, `watch` and `send` take them.

Examples:
  morvel-host --emulate info
  morvel-host --emulate watch RPM MPH ECT --duration 5
  morvel-host --scenario iso watch RPM --csv /tmp/rpm.csv --duration 10
  morvel-host --emulate --reply-wait early watch RPM --interval 0 --duration 5 --svg /tmp/rpm.svg
  morvel-host plot /tmp/rpm.csv --svg /tmp/rpm-log.svg
  morvel-host --scenario codes codes
  morvel-host --emulate --trace /tmp/car.trace send "LOGIN_VPW=get" "RPM=get" "LOGOUT=set"
  morvel-host trace /tmp/car.trace
  morvel-host parameters
  morvel-host --scenario codes serve RPM MPH ECT --listen 127.0.0.1:8080)";

// Kept by hand for the messages of ReportParseError, and has to name the same commands as
// DefineCommands.
constexpr const char* kCommands = "caps, send, info, watch, codes, tests, serve, parameters, trace or plot";

// CLI11 holds references to these fields and writes into them during app.parse, so the object has
// to outlive the parse. Afterwards SettleVehicle fills in `emulate`, `scenario` and
// `settings.network`, CheckFiles copies `force`, and from then on Run sees it as const.
struct CommandLine {
    std::string library;
    Settings settings;
    std::string network;  // empty: the scenario's, else vpw; for info the first that answers
    // Also turned on by SettleVehicle when only --scenario was given.
    bool emulate = false;
    // Empty after parsing when not given; SettleVehicle then picks a car for an emulated run, so
    // Run can pass it to the emulator without a check.
    std::string scenario;
    std::string device;
    std::vector<std::string> faults;  // --fault: passed to the emulator as they are
    std::vector<std::string> sendLines;
    std::string tracePath;  // --trace: record the wire
    // Reaches the writers by three ways: copied into watch.overwrite and plot.overwrite by
    // CheckFiles, and handed directly to the checks and the start of the trace.
    bool force = false;
    WatchOptions watch;
    CodesOptions codes;
    TraceOptions trace;
    PlotOptions plot;
    ServeOptions serve;
};

// Decides which commands may take --fault and --trace. `caps` is absent because it loads the
// plug-in but returns before any port is set up. A new command that logs in belongs here and in
// RunOnTheVehicle, whose last line takes every unlisted name for `codes`.
bool DrivesTheVehicle(const std::string& command) {
    return command == "send" || command == "info" || command == "watch" || command == "codes" || command == "serve" ||
           command == "tests";
}

// A whole decimal number from `min` to `max`: "010" or "0x10" is not what a
// person means by ten, and a number too large to hold is out of range too.
// `what` says what the number is and which range it takes.
CLI::Validator Decimal(long long min, long long max, const std::string& what) {
    // Serves as the validator's description, which CLI11 shows in the help beside the option.
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, what](std::string& text) -> std::string {
            // The size test leaves a lone "-" to the digit check, which refuses it as no number.
            // "-5" gets through that check and is reported as out of range instead, the more
            // useful message; "+5" is refused as no number.
            const bool negative = text.size() > 1 && text.front() == '-';
            const std::string digits = negative ? text.substr(1) : text;
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
                return "\"" + text + "\" is not a whole number; " + what;
            }
            // from_chars reads base ten with no prefixes and reports overflow as an error instead
            // of wrapping, so a twenty-five digit number lands in the same message as one just
            // above `max`.
            long long value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
                return text + " is out of range; " + what;
            }
            // CLI11 converts the text after the validators have run. Writing the value back turns
            // "010" into "10", so that the later conversion cannot take the leading zero as a sign
            // of octal.
            text = std::to_string(value);
            return "";
        },
        range);
}

// A fault switch as the emulator reads it ("silence@4", "slow=1500").
CLI::Validator FaultSwitch() {
    // The parsed setting is thrown away, as only the verdict matters here: the switch stays in
    // `faults` as text and Run hands it to the emulator process. Parsing it now turns a mistyped
    // switch into a usage error before that process is started.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            emulator::FaultSetting setting;
            std::string error;
            return emulator::ParseFaultSwitch(text, setting, nullptr, error) ? "" : error;
        },
        "SWITCH");
}

// Compares the text and not a number, so "019200" is refused although its value would fit.
CLI::Validator LineRate() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return text == "19200" || text == "38400" || text == "57600"
                       ? ""
                       : "\"" + text + "\" is no line rate of the Route Box; use 19200, 38400 or 57600";
        },
        "19200|38400|57600");
}

// Seconds as a person writes them, "10" or "2.5": no exponents, no "inf".
CLI::Validator Seconds() {
    // Checks the form by hand first, because strtod alone would also take "1e3", "inf" and "0x10".
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // Without a dot, find gives npos and `whole` is the entire text. "2.5" splits into "2"
            // and "5"; "1.2.3" leaves "2.3" as the fraction, whose second dot fails the digit
            // test.
            const auto dot = text.find('.');
            const std::string whole = text.substr(0, dot);
            const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
            // Either half may be missing, so ".5" and "5." pass, but not both, which refuses "."
            // and the empty text.
            const bool plain = whole.find_first_not_of("0123456789") == std::string::npos &&
                               fraction.find_first_not_of("0123456789") == std::string::npos &&
                               !(whole.empty() && fraction.empty()) && whole.size() <= 9;
            // The bounds are tested on the value: "0.0" has a good form and is refused for being
            // zero, "604800" is accepted and "604801" is not.
            const double value = plain ? std::strtod(text.c_str(), nullptr) : 0;
            if (!plain || value <= 0 || value > kLongestDurationS) {
                return "\"" + text +
                       "\" is not a duration; give seconds above 0 and up to a week (604800), "
                       "such as 10 or 2.5";
            }
            return "";
        },
        "seconds");
}

// A module's address as the plug-in takes it: one or two hexadecimal digits,
// 01 to FF, kept as two upper-case digits ("18").
CLI::Validator ModuleAddress() {
    // Zero is refused because it is not an address to the plug-in: MODULE=set|0 goes back to the
    // answers of every module.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The lambda takes unsigned char because isxdigit is undefined for negative values,
            // which a plain char above 127 can be.
            const bool hex = !text.empty() && text.size() <= 2 &&
                             std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
            // `hex` has to be tested first: std::stoul throws on text without digits, and the
            // short circuit keeps such text from it.
            if (!hex || std::stoul(text, nullptr, 16) == 0) {
                return "a module is its address in hexadecimal, 01 to FF (10 engine, 18 transmission): " + text;
            }
            // Two digits and the terminating zero. The value is at most FF after the checks above,
            // so "a" becomes "0A" and nothing is cut off.
            char upper[3];
            std::snprintf(upper, sizeof upper, "%02lX", std::stoul(text, nullptr, 16));
            text = upper;
            return "";
        },
        "XX");
}

// NotASerialDevice gives the reason as the end of a sentence, which is why the path goes in front
// of it; an empty reason means the device is accepted.
CLI::Validator SerialDevice() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            const std::string wrong = NotASerialDevice(path);
            return wrong.empty() ? "" : path + " " + wrong;
        },
        "");
}

// A file to read whole: a regular file, not a device, a pipe or a folder,
// which could be read for ever or not at all.
CLI::Validator RegularFile(const char* what) {
    // The lambda keeps the pointer `what`, not a copy of the text, so callers have to pass a
    // string that lives as long as the app, such as a literal.
    return CLI::Validator(
        [what](std::string& path) -> std::string {
            // stat follows symbolic links, so a link to a regular file is accepted and judged by
            // its target.
            struct stat status {};
            if (stat(path.c_str(), &status) != 0) { return path + ": " + std::strerror(errno); }
            return S_ISREG(status.st_mode) ? "" : path + " is not a regular file; " + what + " is read from a file";
        },
        "");
}

// A file name given as an empty text would mean "none" without a word.
CLI::Validator NotEmpty() {
    return CLI::Validator([](std::string& text) -> std::string { return text.empty() ? "an empty name" : ""; }, "");
}

// Binds each command's arguments to its own options struct in `line`. The names given here are the
// strings that SettleVehicle, CheckFiles, Run and Main compare against, so renaming a command
// means changing those comparisons as well.
void DefineCommands(CLI::App& app, CommandLine& line) {
    app.add_subcommand("caps", "list the requests the plug-in understands");
    app.add_subcommand("parameters", "list the live parameters `watch` shows, with their fields and units");

    CLI::App* send = app.add_subcommand("send", "run request lines as they are, showing every callback and the result");
    send->add_option("LINE", line.sendLines,
                     "request lines, such as LOGIN_AUTO=get \"RPM=stream|1000\" VIN=get FF-DTC=get \"FLI=stream|500\"")
        ->required();

    app.add_subcommand("info",
                       "log in (on the first network that answers, LOGIN_AUTO=get, unless --network names one) and "
                       "show the VIN (VIN=get), calibrations (CALID=get), warning lamp, readiness monitors, stored "
                       "and pending codes with their descriptions, and the freeze frame (FF-DTC=get, FF-<key>=get)");

    CLI::App* watch = app.add_subcommand("watch", "log in and show live values until the duration is over or Ctrl-C");
    // The words are taken as typed; PrepareWatch looks them up once the parse is over, still
    // before the plug-in is loaded.
    watch
        ->add_option("PARAMETER", line.watch.words,
                     "RPM MPH ECT LOAD MAP TPS ..., and the later PIDs by their keys: FLI BARO CATEMP11 VPWR ... "
                     "(see `parameters`)")
        ->required();
    watch
        ->add_option("--interval", line.watch.intervalMs,
                     "milliseconds between readings; 0 reads as fast as the vehicle answers")
        ->check(Decimal(
            0, INT32_MAX,
            "--interval takes milliseconds from 0 (as fast as the vehicle answers) to " + std::to_string(INT32_MAX)))
        ->capture_default_str();
    // `durationS` is an optional and stays unset without the option, which keeps "until Ctrl-C"
    // apart from any number.
    watch->add_option("--duration", line.watch.durationS, "seconds from the first reading (default: until Ctrl-C)")
        ->check(Seconds());
    watch->add_option("--csv", line.watch.csvPath, "also log every reading to this CSV file")->check(NotEmpty());
    watch->add_option("--svg", line.watch.svgPath, "also draw the session as an SVG chart into this file")
        ->check(NotEmpty());

    CLI::App* codes = app.add_subcommand(
        "codes", "log in and list the stored, pending and GM module trouble codes, with the generic descriptions");
    codes->add_flag("--clear", line.codes.clear, "clear the codes first");
    codes->add_option("--modules", line.codes.modules, "read only these GM modules: ENGINE,TRANS,ABS28,...");

    app.add_subcommand("tests",
                       "log in and list the on-board test results of the monitors (TESTS06=get) and the oxygen "
                       "sensors (TESTS05=get), the failing ones first and marked");

    CLI::App* serve = app.add_subcommand(
        "serve", "log in and show live values, the info screen and the codes in a browser until Ctrl-C");
    // Not required, unlike the words of `watch`: an empty list is a valid request, for which
    // `serve` has its usual parameters.
    serve->add_option("PARAMETER", line.serve.words, "as for watch (default: RPM MPH ECT LOAD TPS IAT)");
    serve
        ->add_option("--listen", line.serve.listen,
                     "the address to serve the page on; another than 127.0.0.1 "
                     "lets other machines open it")
        ->capture_default_str();
    serve
        ->add_option("--interval", line.serve.intervalMs,
                     "milliseconds between readings; 0 reads as fast as the vehicle answers")
        ->check(Decimal(0, INT32_MAX, "--interval takes milliseconds"))
        ->capture_default_str();

    CLI::App* trace =
        app.add_subcommand("trace", "show a trace of the wire (recorded with --trace FILE) as a table of exchanges");
    // The check runs during the parse, so a missing trace file ends with kExitUsage like any other
    // mistake in the arguments.
    trace->add_option("FILE", line.trace.path, "the trace file")->required()->check(RegularFile("a trace"));
    trace->add_flag("--wide", line.trace.wide, "show every byte and every text whole");

    CLI::App* plot = app.add_subcommand("plot", "draw a CSV log of watch as an SVG chart");
    plot->add_option("CSV", line.plot.csvPath, "a log that watch --csv wrote")->required()->check(RegularFile("a log"));
    plot->add_option("--svg", line.plot.svgPath, "the chart to write")->required()->check(NotEmpty());
}

// Built from kNetworks, so a network added to that table is accepted by --network and listed in
// its help without a change here.
std::vector<std::string> NetworkChoices() {
    std::vector<std::string> choices;
    for (const Network& network : kNetworks) { choices.emplace_back(network.option); }
    return choices;
}

// These belong to the app and not to a command; they are accepted after the command's name as well
// only because Main turns fallthrough on.
void DefineOptions(CLI::App& app, CommandLine& line) {
    app.set_version_flag("--version", std::string("morvel-host ") + MORVEL_VERSION);
    app.add_option("--library", line.library, "the plug-in (default: libmorvel.so beside this program)");
    app.add_option("--port", line.settings.port, "serial port COMn")
        ->check(Decimal(1, 8, "the Route Box is on COM1 to COM8"))
        ->capture_default_str();
    app.add_option("--baud", line.settings.baud, "line rate after the Route Box handshake")
        ->check(LineRate())
        ->capture_default_str();
    // Guards only what is typed. A network named by a scenario file does not pass through here and
    // is checked in SettleVehicle.
    app.add_option("--network", line.network,
                   "vehicle network (default: the scenario's, else vpw; for `info` the first that answers)")
        ->check(CLI::IsMember(NetworkChoices()));
    CLI::Option* emulate =
        app.add_flag("--emulate", line.emulate, "run against morvel-emulator: a virtual Route Box and vehicle");
    // Not limited to the known names, because a file is allowed too; ScenarioNetwork in
    // SettleVehicle reports one it cannot use.
    CLI::Option* scenario =
        app.add_option("--scenario", line.scenario,
                       "the emulated vehicle (implies --emulate): " + ScenarioNames() +
                           " or FILE.json; default: the network's car, the car with codes for `codes` and `info`")
            ->check(NotEmpty());
    app.add_option("--fault", line.faults,
                   "switch a fault of the emulated vehicle on, as morvel-emulator --fault takes it (repeatable): "
                   "silence, negative, slow=MS, late=MS, cut=N, garbage@4 ... (see morvel-emulator --help)")
        ->check(FaultSwitch())
        ->type_name("SWITCH");
    // Excludes both options because --scenario turns emulation on only later, in SettleVehicle:
    // with the first exclusion alone, `--scenario iso --device ...` would parse. Run would then
    // set the same MORVEL_COM variable twice and the emulator's terminal would silently replace
    // the named device.
    app.add_option("--device", line.device, "the Route Box's serial device, for COM<port>")
        ->check(NotEmpty())
        ->check(SerialDevice())
        ->excludes(emulate)
        ->excludes(scenario);
    app.add_option("--reply-wait", line.settings.replyWait,
                   "how the plug-in waits for each answer: in fixed 50 ms steps, or early, as soon as it is whole")
        ->check(CLI::IsMember({"fixed", "early"}))
        ->capture_default_str();
    // Empty when not given, which Session::module() reports to the info reads: they go through the
    // modules one by one only in that case.
    app.add_option("--module", line.settings.module,
                   "take one module's answers alone (watch, serve, info, codes): its address in hexadecimal, "
                   "10 engine, 18 transmission")
        ->check(ModuleAddress());
    app.add_option("--trace", line.tracePath,
                   "record the wire into FILE (send, info, watch, codes); read it with `morvel-host trace FILE`")
        ->type_name("FILE")
        ->check(NotEmpty());
    app.add_flag("--force", line.force, "overwrite the CSV, SVG or trace file if it exists");
}

// CLI11 names two options that exclude each other in the order they were
// defined ("--scenario excludes --device"); a person reads them best in the
// order given.
std::string InTheOrderGiven(const std::string& what, int argc, char** argv) {
    // For `--device /dev/ttyS0 --scenario iso` the text "--scenario excludes --device" has its
    // names at positions 3 and 1, so they are swapped. Any message without the joint comes back
    // unchanged.
    const std::string joint = " excludes ";
    const auto at = what.find(joint);
    if (at == std::string::npos) { return what; }
    const std::string first = what.substr(0, at);
    const std::string second = what.substr(at + joint.size());
    // Gives the position of the option in argv, or argc when it is not there, so that an absent
    // name sorts last. If both are absent the positions are equal and the text stays as it was.
    const auto given = [argc, argv](const std::string& name) {
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            // rfind with position 0 tests for a prefix, which also finds the joined form
            // "--device=/dev/ttyS0". The "=" keeps a longer option that merely begins alike from
            // matching.
            if (word == name || word.rfind(name + "=", 0) == 0) { return i; }
        }
        return argc;
    };
    return given(second) < given(first) ? second + joint + first : what;
}

// The branches go from the most specific to CLI11's own words, and each of them ends in
// kExitUsage.
int ReportParseError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    const std::string what = InTheOrderGiven(error.what(), argc, argv);
    // The words CLI11 could not place, in their order on the command line.
    const std::vector<std::string> rest = app.remaining();
    // With no command recognised and a first leftover that is no option, that word is most likely
    // a mistyped command: "wach RPM" gives "unknown command wach". This has to come before the
    // branch for a missing command, which would hide the typing mistake.
    if (app.get_subcommands().empty() && !rest.empty() && rest.front().rfind('-', 0) != 0) {
        ReportError("unknown command " + rest.front() + " (" + kCommands + ")");
    } else if (what.rfind("Could not convert: --emulate", 0) == 0) {
        // This branch and the next recognise the case by CLI11's wording. Should the library word
        // it differently, the message falls through to the last branch and is shown as it is.
        ReportError("--emulate takes no value; name the virtual vehicle with --scenario NAME");
    } else if (app.get_subcommands().empty() && what.find("subcommand") != std::string::npos) {
        ReportError(std::string("a command is needed: ") + kCommands);
    } else {
        ReportError(what);
    }
    std::fprintf(stderr, "Run morvel-host --help for the options.\n");
    return kExitUsage;
}

// The network and the scenario, settled before anything starts.
bool SettleVehicle(CommandLine& line, const std::string& command) {
    // Has to come first, since the checks below read `emulate` as the final answer.
    line.emulate = line.emulate || !line.scenario.empty();
    if (!line.faults.empty() && (!line.emulate || !DrivesTheVehicle(command))) {
        ReportError(line.emulate
                        ? "--fault switches a fault of the emulated vehicle on; " + command + " uses no vehicle"
                        : "--fault switches a fault of the emulated vehicle on; give --emulate or --scenario");
        return false;
    }
    // Worked on as a copy so that `line.network` keeps what was typed: the last step for `info`
    // still has to tell a named network from a settled one.
    std::string network = line.network;
    if (line.emulate && !line.scenario.empty()) {
        std::string scenarioNetwork;
        std::string error;
        // Runs even when --network was given, so that an unusable scenario is reported now and not
        // by the emulator later.
        if (!ScenarioNetwork(line.scenario, scenarioNetwork, error)) {
            ReportError(error);
            return false;
        }
        // The order of precedence is --network, then the scenario's network, then vpw.
        if (network.empty()) { network = scenarioNetwork; }
    }
    if (network.empty()) { network = "vpw"; }
    line.settings.network = FindNetwork(network);
    if (line.settings.network == nullptr) {
        // The message can blame the scenario file because a typed network has already passed the
        // IsMember check.
        ReportError("the scenario file " + line.scenario + " names the network \"" + network + "\"; the networks are " +
                    NetworkOptions(" and "));
        return false;
    }
    // The emulator's healthy cars are named for their network.
    if (line.emulate && line.scenario.empty()) {
        // `--emulate codes` gets the scenario "codes", while `--emulate --network iso codes` gets
        // the car of the iso network. The network pointer is read here and so has to be still set;
        // it is cleared for `info` only below.
        line.scenario =
            (command == "codes" || command == "info") && network == "vpw" ? "codes" : line.settings.network->car;
        if (command == "tests" && network == "vpw") { line.scenario = "tests"; }
    }
    // info finds the network itself unless one is named.
    if (command == "info" && line.network.empty()) { line.settings.network = nullptr; }
    // For `info` without --network, `settings.network` is null at this point, which RunInfo takes
    // as the order to call LoginAuto.
    return true;
}

// This and the plug-in are globals because LastResort takes no arguments and has to reach both at
// any moment of the run.
EmulatorProcess emulator;
PluginLibrary plugin;

// Whether the command loads the plug-in; trace and plot only read a file.
std::atomic<bool> usesThePlugin{true};

// Given to WatchInterrupts by Main. It reports with write and not stdio, since the code it
// interrupts may be in the middle of a buffered print; the `(void)!` only quiets the warning about
// the unused result.
void LastResort() {
    if (!usesThePlugin.load()) {
        const char* message = "\nmorvel-host: interrupted\n";
        (void)!write(STDERR_FILENO, message, std::strlen(message));
        return;
    }
    // A second Ctrl-C: log out if the plug-in is between requests, then go.
    const bool loggedOut = plugin.RunFinalRequest("LOGOUT=set", kLastLogoutPatience);
    // Comes after the logout because the emulator is the other end of the port: once it has ended,
    // the request would have nobody to answer it.
    emulator.Stop(kLastEmulatorGrace);
    const char* message = loggedOut ? "\nmorvel-host: interrupted; logged out\n"
                                    : "\nmorvel-host: interrupted; the plug-in was busy, the port closes without "
                                      "a logout\n";
    (void)!write(STDERR_FILENO, message, std::strlen(message));
}

// Mistakes in the files named, found before anything starts.
bool CheckFiles(CommandLine& line, const std::string& command) {
    // Main calls PrepareWatch after this function, and that opens the CSV file, so the flag has to
    // be in place by then.
    line.watch.overwrite = line.force;
    line.plot.overwrite = line.force;
    if (!line.tracePath.empty()) {
        if (!DrivesTheVehicle(command)) {
            ReportError("--trace records the wire of send, info, watch and codes; " + command + " uses no wire");
            return false;
        }
        // An empty answer means the path may be used. The file itself is opened later by
        // StartTrace, which gets `force` again.
        const std::string refused = RefusedTracePath(line.tracePath, line.force);
        if (!refused.empty()) {
            ReportError(refused);
            return false;
        }
    }
    // Only the chart of `plot` is checked here; the CSV and SVG files of `watch` are the business
    // of PrepareWatch.
    if (command == "plot") {
        const std::string refused = RefusedOutputPath(line.plot.svgPath, line.force);
        // Naming the log as its own chart is refused even with --force, which would otherwise
        // allow the log to be overwritten. A reason from RefusedOutputPath is shown in preference.
        if (!refused.empty() || line.plot.svgPath == line.plot.csvPath) {
            ReportError(refused.empty() ? "the chart would replace its own log " + line.plot.csvPath : refused);
            return false;
        }
    }
    return true;
}

// Expects the plug-in loaded and the port's variable set. The final return is reached by
// elimination and stands for `codes`. The watch plan is not const because RunWatch works on the
// pending files it holds.
int RunOnTheVehicle(const CommandLine& line, const std::string& command, WatchPlan& watchPlan,
                    const CodesPlan& codesPlan, const ServePlan& servePlan) {
    if (command == "send") { return RunSend(plugin, line.settings, line.sendLines); }
    if (command == "watch") { return RunWatch(plugin, line.settings, watchPlan); }
    if (command == "info") { return RunInfo(plugin, line.settings); }
    if (command == "serve") { return RunServe(plugin, line.settings, servePlan); }
    if (command == "tests") { return RunTests(plugin, line.settings); }
    return RunCodes(plugin, line.settings, codesPlan);
}

// Goes from the commands that need least to those that need most: three return without the
// plug-in, `caps` without a port, and the others only after the device, the emulator and the trace
// are in place.
int Run(const CommandLine& line, const std::string& command, WatchPlan& watchPlan, const CodesPlan& codesPlan,
        const ServePlan& servePlan) {
    if (command == "parameters") { return RunParameters(); }
    if (command == "trace") { return RunTrace(line.trace); }
    if (command == "plot") { return RunPlot(line.plot); }
    std::string error;
    const std::string library = line.library.empty() ? DefaultLibraryPath() : line.library;
    if (!plugin.Load(library, error)) {
        ReportError("cannot load the plug-in: " + error);
        return kExitFailure;
    }
    if (command == "caps") { return RunCaps(plugin); }
    // The plug-in runs in this process, so a variable set here is one it can read: port 1 gives
    // MORVEL_COM1.
    const std::string variable = "MORVEL_COM" + std::to_string(line.settings.port);
    // The final 1 replaces a value already in the environment. Without --device the variable is
    // left alone, which keeps the fallback order described in the footer.
    if (!line.device.empty()) { setenv(variable.c_str(), line.device.c_str(), 1); }
    if (line.emulate) {
        // Each fault becomes a pair of arguments, so two faults give: --scenario iso --fault
        // silence@4 --fault slow=1500.
        std::vector<std::string> arguments{"--scenario", line.scenario};
        for (const std::string& fault : line.faults) { arguments.insert(arguments.end(), {"--fault", fault}); }
        if (!emulator.Start(DefaultEmulatorPath(), arguments, kEmulatorReadyTimeout, error)) {
            ReportError(error);
            return kExitFailure;
        }
        // Can only be set after Start, which is when the name of the emulator's pseudo-terminal is
        // known, and has to be set before the command opens the port.
        setenv(variable.c_str(), emulator.device().c_str(), 1);
        std::string faults;
        // The first fault brings the introduction and the later ones a comma: " with --fault
        // silence@4, slow=1500". Without faults the text is empty and the line below still reads
        // correctly.
        for (const std::string& fault : line.faults) { faults += (faults.empty() ? " with --fault " : ", ") + fault; }
        std::fprintf(stderr, "morvel-host: virtual vehicle \"%s\"%s on %s\n", line.scenario.c_str(), faults.c_str(),
                     emulator.device().c_str());
    }
    if (line.tracePath.empty()) { return RunOnTheVehicle(line, command, watchPlan, codesPlan, servePlan); }
    // Started before the command runs, so that its login is recorded too.
    if (!StartTrace(plugin, line.tracePath, line.force)) { return kExitFailure; }
    const int status = RunOnTheVehicle(line, command, watchPlan, codesPlan, servePlan);
    // StopTrace stands first in the condition so that it is called whatever the status. Its
    // failure turns a success into kExitFailure, but a status that already tells of trouble, such
    // as 130 after Ctrl-C, is kept.
    return StopTrace(plugin, line.tracePath) || status != kExitOk ? status : kExitFailure;
}

int Main(int argc, char** argv) {
    CommandLine line;
    CLI::App app("Loads the morvel plug-in as a data-acquisition host does and drives a vehicle through the Route Box.",
                 "morvel-host");
    app.fallthrough();  // the options may also follow the command
    // Exactly one command; this is what lets Main take the front of the list further down without
    // testing for an empty one.
    app.require_subcommand(1);
    app.footer(kFooter);
    DefineOptions(app, line);
    DefineCommands(app, line);
    try {
        // CLI11 reports help and version by throwing too, in types derived from ParseError. Their
        // handlers therefore stand before the general one, which would otherwise print them as
        // mistakes and return kExitUsage.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) { return app.exit(help); } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) { return app.exit(version); } catch (const CLI::ParseError& error) {
        return ReportParseError(app, error, argc, argv);
    }
    const std::string command = app.get_subcommands().front()->get_name();

    // Every mistake in the arguments is reported before anything starts.
    WatchPlan watchPlan;
    CodesPlan codesPlan;
    ServePlan servePlan;
    // The order matters: SettleVehicle completes the settings, CheckFiles passes on `force`, and
    // only then are the plans prepared. The chain stops at the first failure, so one mistake is
    // reported at a time. A plan whose command was not chosen stays empty.
    if (!SettleVehicle(line, command) || !CheckFiles(line, command) ||
        (command == "serve" && !PrepareServe(line.serve, servePlan)) ||
        (command == "watch" && !PrepareWatch(line.watch, watchPlan)) ||
        (command == "codes" && !PrepareCodes(line.codes, codesPlan))) {
        return kExitUsage;
    }
    // Stored before the interrupts are watched, so that LastResort finds the right answer from its
    // first possible call.
    usesThePlugin.store(command != "trace" && command != "plot" && command != "parameters");
    WatchInterrupts(LastResort);
    const int status = Run(line, command, watchPlan, codesPlan, servePlan);
    // Reached on every return from Run, including a failed start or a failed command, so the
    // emulator process does not outlive the host on those paths.
    emulator.Stop();
    return status;
}

}  // namespace
}  // namespace morvel::host

int main(int argc, char** argv) { return morvel::host::Main(argc, argv); }
