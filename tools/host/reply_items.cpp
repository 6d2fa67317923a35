#include "reply_items.h"

namespace morvel_host {
namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<ReplyItem> split_items(std::string_view reply) {
    std::vector<ReplyItem> items;
    while (!reply.empty()) {
        const auto bar = reply.find('|');
        const std::string_view piece = reply.substr(0, bar);
        const auto equals = piece.find('=');
        ReplyItem item;
        item.key = std::string(piece.substr(0, equals));
        if (equals != std::string_view::npos) {
            item.value = std::string(piece.substr(equals + 1));
        }
        item.complete = bar != std::string_view::npos;
        if (!piece.empty()) {
            items.push_back(std::move(item));
        }
        if (bar == std::string_view::npos) {
            break;
        }
        reply.remove_prefix(bar + 1);
    }
    return items;
}

std::string tidy_value(std::string_view value) {
    std::string tidy;
    while (true) {
        const auto comma = value.find(',');
        const std::string_view field = trim(value.substr(0, comma));
        if (!field.empty()) {
            if (!tidy.empty()) {
                tidy += ", ";
            }
            tidy += field;
        }
        if (comma == std::string_view::npos) {
            return tidy;
        }
        value.remove_prefix(comma + 1);
    }
}

std::string status_text(MorvelStatus status) {
    if (status == MORVEL_STATUS_NO_NETWORK_ANSWER) {
        return "no network answer";
    }
    const char* text = morvel_status_text(status);
    return text != nullptr ? text : "unknown status";
}

std::string describe_status(MorvelStatus status) {
    return "status " + std::to_string(status) + " (" + status_text(status) + ")";
}

}  // namespace morvel_host
