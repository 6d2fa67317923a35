// morvel-host: a command-line host for the morvel plug-in. It loads
// libmorvel.so as a data-acquisition host does and drives it: capabilities,
// raw request lines, live parameters, trouble codes; with --emulate against a
// virtual vehicle.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "commands.h"
#include "emulator_process.h"
#include "interrupt.h"

namespace {

using namespace morvel_host;

constexpr auto kEmulatorReadyTimeout = std::chrono::milliseconds(5000);

const std::set<std::string> kCommands = {"caps", "send", "watch", "codes"};

void print_usage(std::FILE* to) {
    std::fprintf(to, R"(usage: morvel-host [OPTIONS] COMMAND [ARGUMENTS]

Loads the morvel plug-in and drives a vehicle through the Route Box.

Commands:
  caps                        list the requests the plug-in understands
  send LINE...                run request lines as they are, showing every
                              callback and the result
  watch PARAM... [--interval MS] [--duration S] [--csv FILE]
                              log in and show live values (RPM MPH ECT LOAD
                              MAP TPS ...) until the duration is over or Ctrl-C
  codes [--clear] [--modules NAME,...]
                              log in and list the stored, pending and GM module
                              trouble codes; --clear clears them first, --modules
                              reads only these GM modules (ENGINE, TRANS, ABS28, ...)

Options:
  --library PATH              the plug-in (default: libmorvel.so beside this program)
  --port N                    serial port COMn, 1 to 8 (default 1); the plug-in
                              opens $MORVEL_COMn, else /dev/ttyS<n-1>
  --baud N                    line rate after the Route Box handshake:
                              19200 (default), 38400 or 57600
  --network pwm|vpw|iso       vehicle network (default vpw)
  --emulate [SCENARIO]        run against morvel-emulator: a virtual Route Box and
                              vehicle (pwm, vpw, iso, codes, multi; default: the
                              network's car, or the car with codes for `codes`)

Example:
  morvel-host --emulate watch RPM MPH ECT --duration 5
)");
}

struct CommandLine {
    std::string library;
    Settings settings;
    bool emulate = false;
    std::string scenario;
    std::string command;
    std::vector<std::string> arguments;
};

bool parse_command_line(int argc, char** argv, CommandLine& line) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string network;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool has_value = i + 1 < words.size();
        if (word == "--help" || word == "-h") {
            print_usage(stdout);
            std::exit(kExitOk);
        } else if (word == "--library" && has_value) {
            line.library = words[++i];
        } else if (word == "--port" && has_value) {
            if (!parse_int(words[++i], line.settings.port)) {
                report_error("--port needs a number");
                return false;
            }
        } else if (word == "--baud" && has_value) {
            if (!parse_int(words[++i], line.settings.baud)) {
                report_error("--baud needs a number");
                return false;
            }
        } else if (word == "--network" && has_value) {
            network = words[++i];
        } else if (word.rfind("--emulate=", 0) == 0) {
            line.emulate = true;
            line.scenario = word.substr(std::strlen("--emulate="));
        } else if (word == "--emulate") {
            line.emulate = true;
            // The scenario is optional: the next word is one unless it is the
            // command. "codes" is both, so "--emulate codes codes" names the
            // scenario and "--emulate codes" the command.
            if (has_value && words[i + 1].rfind("--", 0) != 0 &&
                (kCommands.count(words[i + 1]) == 0 || (i + 2 < words.size() && kCommands.count(words[i + 2]) != 0))) {
                line.scenario = words[++i];
            }
        } else if (word.rfind("--", 0) == 0) {
            const bool takes_value = word == "--library" || word == "--port" || word == "--baud" || word == "--network";
            report_error(takes_value ? word + " needs a value" : "unknown option " + word);
            return false;
        } else {
            break;
        }
    }
    if (i == words.size()) {
        print_usage(stderr);
        return false;
    }
    line.command = words[i];
    line.arguments.assign(words.begin() + static_cast<long>(i) + 1, words.end());
    if (kCommands.count(line.command) == 0) {
        report_error("unknown command " + line.command + " (caps, send, watch, codes)");
        return false;
    }
    // The emulator's healthy cars are named for their network: without
    // --network the host logs in to the one the car is on.
    if (network.empty()) {
        network = line.emulate && find_network(line.scenario) != nullptr ? line.scenario : "vpw";
    }
    line.settings.network = find_network(network);
    if (line.settings.network == nullptr) {
        report_error("unknown network " + network + " (pwm, vpw or iso)");
        return false;
    }
    if (line.emulate && line.scenario.empty()) {
        line.scenario = line.command == "codes" && network == "vpw" ? "codes" : line.settings.network->scenario;
    }
    return true;
}

int run_command(const PluginLibrary& plugin, const CommandLine& line) {
    if (line.command == "caps") {
        if (!line.arguments.empty()) {
            report_error("caps takes no arguments");
            return kExitUsage;
        }
        return run_caps(plugin);
    }
    if (line.command == "send") {
        return run_send(plugin, line.settings, line.arguments);
    }
    if (line.command == "watch") {
        return run_watch(plugin, line.settings, line.arguments);
    }
    return run_codes(plugin, line.settings, line.arguments);
}

EmulatorProcess emulator;

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (!parse_command_line(argc, argv, line)) {
        return kExitUsage;
    }
    watch_interrupts([] {
        emulator.stop();
        const char message[] = "\nmorvel-host: interrupted\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
    });

    PluginLibrary plugin;
    std::string error;
    const std::string library = line.library.empty() ? default_library_path() : line.library;
    if (!plugin.load(library, error)) {
        report_error("cannot load the plug-in: " + error);
        return kExitFailure;
    }

    if (line.emulate) {
        if (!emulator.start(default_emulator_path(), {"--scenario", line.scenario}, kEmulatorReadyTimeout, error)) {
            report_error(error);
            return kExitFailure;
        }
        const std::string variable = "MORVEL_COM" + std::to_string(line.settings.port);
        setenv(variable.c_str(), emulator.device().c_str(), 1);
        std::fprintf(stderr, "morvel-host: virtual vehicle \"%s\" on %s\n", line.scenario.c_str(),
                     emulator.device().c_str());
    }
    const int status = run_command(plugin, line);
    emulator.stop();
    return status;
}
