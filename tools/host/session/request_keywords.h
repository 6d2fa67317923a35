// The keywords of the plug-in's request language as the host knows them, and
// what `send` warns about before it sends a line as it is: a token the
// plug-in skips without a word, and a stream interval that is not a number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::host {

struct RequestKeyword {
    std::string keyword;  // "RPM=stream"
    bool takesValue;      // the plug-in reads the next token as its value
    bool isStream;        // the value is an interval in milliseconds
};

// Every keyword the plug-in accepts: its settings, logins and trouble-code
// commands, the live parameters, the freeze frame, VIN and CALID, the GM
// module reads and clears.
[[nodiscard]] const std::vector<RequestKeyword>& RequestKeywords();

// The keyword spelled exactly so (letter case included), or nullptr.
[[nodiscard]] const RequestKeyword* FindRequestKeyword(std::string_view token);

// What in `line` the plug-in would not take as a person likely meant it, one
// sentence each: an unknown token (skipped), a stream without an interval or
// with one that is no whole number of milliseconds (read as the number its
// leading digits make, 0 for none: one reading; a negative one: one reading).
// The line is split as the plug-in splits it.
[[nodiscard]] std::vector<std::string> RequestLineWarnings(std::string_view line);

}  // namespace morvel::host
