// The virtual vehicles morvel-emulator can play, as the host names them: its
// named scenarios and scenario files, and the network each car is on.
#pragma once

#include <string>

namespace morvel::host {

struct NamedScenario {
    const char* name;     // --scenario value, passed to the emulator as it is
    const char* network;  // --network value of the car
    const char* car;      // for people
};

inline constexpr int kNamedScenarioCount = 6;
extern const NamedScenario kNamedScenarios[kNamedScenarioCount];

// The scenario the emulator reads from a file: a name with a "/" or ending in ".json".
[[nodiscard]] bool IsScenarioFile(const std::string& scenario);

// The --network value of a scenario: from the table, or from a file's
// "network" member ("vpw" when it has none). A file is read whole by the
// emulator's own reader, so a file it would refuse (not JSON, an unknown or
// repeated member, a bad PID key, a network that is no network) is refused
// here, before anything starts. False with a message in `error` for an
// unknown name or a file the emulator would refuse.
[[nodiscard]] bool ScenarioNetwork(const std::string& scenario, std::string& network, std::string& error);

// A JSON parser's message without its "[json.exception.parse_error.101] "
// prefix, which says nothing to a person.
[[nodiscard]] std::string WithoutParserPrefix(const std::string& message);

// "pwm, vpw, iso, codes, multi, tests".
[[nodiscard]] std::string ScenarioNames();

}  // namespace morvel::host
