/*
 * Cuts the plug-in's reply text into items and an item's value into fields, and words statuses for
 * messages. SplitItems copies keys and values into strings of its own, so the items outlive the
 * reply buffer they came from. FindItem hands back a pointer into the caller's vector, which must
 * stay alive and unchanged while that pointer is used.
 */
#include "reply_items.h"

namespace morvel::host {
namespace {

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) { return {}; }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<ReplyItem> SplitItems(std::string_view reply) {
    std::vector<ReplyItem> items;
    while (!reply.empty()) {
        const auto bar = reply.find('|');
        const std::string_view piece = reply.substr(0, bar);
        const auto equals = piece.find('=');
        ReplyItem item;
        item.key = std::string(piece.substr(0, equals));
        // Only the first "=" splits: "A=b=c" has the value "b=c", and a piece without one is all
        // key.
        if (equals != std::string_view::npos) { item.value = std::string(piece.substr(equals + 1)); }
        // "RPM=750|TEMP=" gives RPM with 750, complete, then TEMP with an empty value, incomplete.
        item.complete = bar != std::string_view::npos;
        if (!piece.empty()) { items.push_back(std::move(item)); }
        if (bar == std::string_view::npos) { break; }
        reply.remove_prefix(bar + 1);
    }
    return items;
}

const ReplyItem* FindItem(const std::vector<ReplyItem>& items, std::string_view key) {
    for (const ReplyItem& item : items) {
        if (item.key == key) { return &item; }
    }
    return nullptr;
}

std::vector<std::string> ValueFields(std::string_view value) {
    std::vector<std::string> fields;
    for (;;) {
        const auto comma = value.find(',');
        const std::string_view field = Trim(value.substr(0, comma));
        if (!field.empty()) { fields.emplace_back(field); }
        // Tested after the field is stored, so the text behind the last comma counts too.
        if (comma == std::string_view::npos) { return fields; }
        value.remove_prefix(comma + 1);
    }
}

std::string StatusText(MorvelStatus status) {
    if (status == MORVEL_STATUS_NO_NETWORK_ANSWER) { return "no network answer"; }
    const char* text = morvel_status_text(status);
    return text != nullptr ? text : "unknown status";
}

std::string DescribeStatus(MorvelStatus status) {
    return "status " + std::to_string(status) + " (" + StatusText(status) + ")";
}

}  // namespace morvel::host
