#include "scenarios.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace morvel::host {

// clang-format off
const NamedScenario kNamedScenarios[kNamedScenarioCount] = {
//   name      network  car
    {"pwm",    "pwm",   "engine ECU on J1850 PWM, no codes"},
    {"vpw",    "vpw",   "engine ECU on J1850 VPW, no codes"},
    {"iso",    "iso",   "engine ECU on ISO 9141-2, no codes"},
    {"codes",  "vpw",   "J1850 VPW car with stored and pending codes and GM module codes"},
    {"multi",  "vpw",   "J1850 VPW car with engine, transmission and a third ECU"},
};
// clang-format on

bool IsScenarioFile(const std::string& scenario) {
    const std::string suffix = ".json";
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
    std::ifstream file(scenario, std::ios::binary);
    if (!file) {
        error = "cannot read the scenario file " + scenario;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Only the network matters here; the emulator checks the rest of the file.
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::parse_error& failure) {
        error = "the scenario file " + scenario + " is not valid JSON: " + failure.what();
        return false;
    }
    network = "vpw";
    if (root.is_object() && root.contains("network")) {
        const nlohmann::json& value = root["network"];
        network = value.is_string() ? value.get<std::string>() : "";
    }
    return true;
}

}  // namespace morvel::host
