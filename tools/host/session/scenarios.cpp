/*
 * Turns a chosen scenario, either a built-in name or a JSON file, into the network option that
 * goes with it. ScenarioNetwork asks IsScenarioFile which of the two it has, then takes the option
 * from the table or loads the file with the emulator's reader and derives the option from the
 * result. The other functions shorten the reader's error text and list the names for messages.
 */
#include "scenarios.h"

#include "scenario.h"

namespace morvel::host {

// clang-format off
const NamedScenario kNamedScenarios[kNamedScenarioCount] = {
//   name      network  car
    {"pwm",    "pwm",   "engine ECU on J1850 PWM, no codes"},
    {"vpw",    "vpw",   "engine ECU on J1850 VPW, no codes"},
    {"iso",    "iso",   "engine ECU on ISO 9141-2, no codes"},
    {"kwp",    "14230", "engine ECU on ISO 14230-4 (key bytes E9 8F), no codes"},
    {"codes",  "vpw",   "J1850 VPW car with stored and pending codes and GM module codes"},
    {"multi",  "vpw",   "J1850 VPW car with engine, transmission and a third ECU"},
    {"tests",  "vpw",   "J1850 VPW car with on-board test results, a failing one among them"},
};
// clang-format on

namespace {

// The reader names the file first; the message names it already.
std::string WithoutPath(const std::string& why, const std::string& path) {
    const std::string prefix = path + ": ";
    // A reason that does not start with the path comes back whole.
    return why.compare(0, prefix.size(), prefix) == 0 ? why.substr(prefix.size()) : why;
}

// A K-line car's key bytes say which protocol it speaks.
const char* NetworkOption(const emulator::Scenario& scenario) {
    switch (scenario.network) {
        case emulator::Network::Pwm: return "pwm";
        case emulator::Network::Iso: return emulator::SpeaksKwp(scenario) ? "14230" : "iso";
        // Leaves the switch for the return below, which also covers a value outside the
        // enumerators.
        case emulator::Network::Vpw: break;
    }
    return "vpw";
}

}  // namespace

std::string WithoutParserPrefix(const std::string& message) {
    // "[json.exception.parse_error.101] parse error at line 1 ..." -> "parse error at line 1 ..."
    const auto open = message.find("[json.exception.");
    if (open == std::string::npos) { return message; }
    const auto close = message.find("] ", open);
    // The 2 is the length of "] ". Text in front of the bracket is kept, so only the tag is cut
    // out.
    return close == std::string::npos ? message : message.substr(0, open) + message.substr(close + 2);
}

bool IsScenarioFile(const std::string& scenario) {
    const std::string suffix = ".json";
    // A slash anywhere makes it a file: "./vpw" is a path, "vpw" a name. ".json" alone has nothing
    // before the suffix and counts as a name.
    return scenario.find('/') != std::string::npos ||
           (scenario.size() > suffix.size() &&
            scenario.compare(scenario.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::string ScenarioNames() {
    std::string names;
    for (const NamedScenario& scenario : kNamedScenarios) {
        names += (names.empty() ? "" : ", ") + std::string(scenario.name);
    }
    return names;
}

// Success sets only `network` and failure sets only `error`; the other one keeps what the caller
// had in it.
bool ScenarioNetwork(const std::string& scenario, std::string& network, std::string& error) {
    if (!IsScenarioFile(scenario)) {
        for (const NamedScenario& named : kNamedScenarios) {
            if (scenario == named.name) {
                network = named.network;
                return true;
            }
        }
        error = "unknown scenario \"" + scenario + "\"; the scenarios are " + ScenarioNames() +
                ", or a scenario file FILE.json";
        return false;
    }
    // The emulator's own reader: a file it would refuse is refused here,
    // before it starts, with its reason.
    emulator::Scenario parsed;
    std::string why;
    if (!emulator::LoadScenarioFile(scenario.c_str(), parsed, why)) {
        error =
            "the scenario file " + scenario + " cannot be played: " + WithoutParserPrefix(WithoutPath(why, scenario));
        return false;
    }
    network = NetworkOption(parsed);
    return true;
}

}  // namespace morvel::host
