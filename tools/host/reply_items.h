// Reading the plug-in's reply text: items KEY=value, each ended by "|".
#pragma once

#include <morvel/morvel.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvel_host {

struct ReplyItem {
    std::string key;
    std::string value;
    bool complete = true;  // false for a trailing item without its "|" (a failed reading)
};

// Splits a reply into its items. A failing transaction leaves its key and "="
// without the closing "|"; that piece comes back as an incomplete item.
[[nodiscard]] std::vector<ReplyItem> split_items(std::string_view reply);

// A value for people: the comma-separated fields without their padding, joined
// by ", " (" 768.3" -> "768.3"; ", 0.450,  0.00," -> "0.450, 0.00").
[[nodiscard]] std::string tidy_value(std::string_view value);

// "status 2 (Comm Port open I/O)"; 255 reads "no network answer".
[[nodiscard]] std::string describe_status(MorvelStatus status);

// The text of a status alone, "no network answer" for 255, "unknown status"
// for anything without a text.
[[nodiscard]] std::string status_text(MorvelStatus status);

}  // namespace morvel_host
