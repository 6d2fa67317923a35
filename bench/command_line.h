// The benchmark programs' command lines, read with CLI11: --name value and
// --name=value alike, generated --help, and status 2 with a message for a
// bad option.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>

namespace morvel_bench {

// Parses argv with `app`. The exit status when the program should end at
// once: 0 after the help, 2 after a bad option.
[[nodiscard]] inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) { return app.exit(help); } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "%s: %s\nRun %s --help for the options.\n", app.get_name().c_str(), error.what(),
                     app.get_name().c_str());
        return 2;
    }
    return std::nullopt;
}

}  // namespace morvel_bench
