// The host's commands. Each returns the process exit status.
#pragma once

#include <string>
#include <vector>

#include "plugin_library.h"
#include "session.h"

namespace morvel_host {

// Declares one function per command, the exit statuses they return and the number parsers they
// share.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Follows the shell convention of 128 plus the signal number, here 2 for SIGINT.
constexpr int kExitInterrupted = 130;

[[nodiscard]] int run_caps(const PluginLibrary& plugin);
[[nodiscard]] int run_send(const PluginLibrary& plugin, const Settings& settings,
                           const std::vector<std::string>& lines);
[[nodiscard]] int run_watch(const PluginLibrary& plugin, const Settings& settings,
                            const std::vector<std::string>& arguments);
[[nodiscard]] int run_codes(const PluginLibrary& plugin, const Settings& settings,
                            const std::vector<std::string>& arguments);

// Strict decimal parsing of a whole argument.
[[nodiscard]] bool parse_int(const std::string& text, int& value);
// Zero is accepted, negative numbers are not; value is meaningful only when the result is true.
[[nodiscard]] bool parse_seconds(const std::string& text, double& value);

}  // namespace morvel_host
