#include "kline_keep_alive.h"

#include <cstring>

#include "parameters.h"
#include "reply_items.h"

namespace morvel::host {

bool OnTheKLine(const Session& session) {
    const Network* network = session.network();
    return network != nullptr &&
           (std::strcmp(network->option, "iso") == 0 || std::strcmp(network->option, "14230") == 0);
}

std::optional<KLineKeepAlive::Clock::time_point> KLineKeepAlive::Due(Clock::time_point next) const {
    const Clock::time_point idleSince = session_.lastCallEnded();
    if (!OnTheKLine(session_) || unanswered_ == idleSince) { return std::nullopt; }
    const Clock::time_point lastSafe = idleSince + kKLineSessionIdle - kKeepAliveMargin;
    if (next < lastSafe || Clock::now() >= lastSafe) { return std::nullopt; }
    return idleSince + kKeepAliveIdle;
}

bool KLineKeepAlive::Send() {
    const LiveParameter& listing = *FindLiveParameterByPid(0x00);
    const MorvelStatus status = session_.Run(listing.onceKeyword);
    const auto items = SplitItems(session_.reply());
    const ReplyItem* item = FindItem(items, listing.replyKey);
    const bool answered = status == MORVEL_STATUS_OK && item != nullptr && item->complete && !item->value.empty() &&
                          ReadFields(listing, item->value).failure.empty();
    unanswered_ = answered ? std::nullopt : std::optional(session_.lastCallEnded());
    return VehicleSideOnly(status);
}

}  // namespace morvel::host
