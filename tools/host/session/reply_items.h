// Reading the plug-in's reply text: items KEY=value, each ended by "|".
#pragma once

#include <morvel/morvel.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvel::host {

struct ReplyItem {
    std::string key;
    std::string value;
    bool complete = true;  // false for a trailing item without its "|" (a failed reading)
};

// Splits a reply into its items. A failing transaction leaves its key and "="
// without the closing "|"; that piece comes back as an incomplete item.
[[nodiscard]] std::vector<ReplyItem> SplitItems(std::string_view reply);

// The first item with this key, or nullptr.
[[nodiscard]] const ReplyItem* FindItem(const std::vector<ReplyItem>& items, std::string_view key);

// The comma-separated fields of a value without their padding, empty fields
// left out (", 0.450,  0.00," -> "0.450", "0.00").
[[nodiscard]] std::vector<std::string> ValueFields(std::string_view value);

// "status 2 (Comm Port open I/O)"; 255 reads "no network answer".
[[nodiscard]] std::string DescribeStatus(MorvelStatus status);

// The text of a status alone, "no network answer" for 255, "unknown status"
// for anything without a text.
[[nodiscard]] std::string StatusText(MorvelStatus status);

}  // namespace morvel::host
