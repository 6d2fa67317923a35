// The live parameters that `watch` can show, by the words a person types.
#pragma once

#include <string_view>

namespace morvel_host {

struct LiveParameter {
    const char* word;              // as the request keywords spell it ("MPH")
    const char* reply_key;         // the key its readings carry ("VS")
    const char* once_keyword;      // read once, or nullptr
    const char* repeated_keyword;  // read as a stream with an interval, or nullptr
    const char* unit;
    const char* quantity;
};

// Finds a parameter by its word or its reply key, in any letter case; an
// oxygen sensor also by its short name ("O2S11").
[[nodiscard]] const LiveParameter* find_live_parameter(std::string_view name);

// Every parameter, in the order of their PIDs.
[[nodiscard]] const LiveParameter* live_parameters_begin();
[[nodiscard]] const LiveParameter* live_parameters_end();

}  // namespace morvel_host
