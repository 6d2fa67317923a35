#include "supported_parameters.h"

#include "mode01_pids.h"
#include "reply_items.h"

namespace morvel::host {

// The listings and the PIDs after each, 32 apiece, are the PID table's.
bool SupportedParameters::Reports(const LiveParameter& parameter) const {
    if (parameter.pid == 0) { return true; }
    if (unknownFrom && tables::ListingOf(parameter.pid) >= *unknownFrom) { return true; }
    return keys.count(parameter.replyKey) != 0 || answeredWhenAsked.count(parameter.replyKey) != 0;
}

MorvelStatus ReadSupportedParameters(Session& session, std::uint8_t lastPid, SupportedParameters& supported) {
    for (const std::uint8_t pid : tables::kListings.pid) {
        if (pid >= lastPid && pid != 0) { break; }
        const LiveParameter& listing = *FindLiveParameterByPid(pid);
        // A listing the one before does not name is not there to ask.
        if (pid != 0 && supported.keys.count(listing.replyKey) == 0) { break; }
        const MorvelStatus status = session.Run(listing.onceKeyword);
        if (status != MORVEL_STATUS_OK) {
            supported.unknownFrom = pid;
            supported.failure = DescribeStatus(status);
            return status;
        }
        const auto items = SplitItems(session.reply());
        const ReplyItem* item = FindItem(items, listing.replyKey);
        const FieldReading reading = ReadFields(listing, item != nullptr ? item->value : "");
        if (item == nullptr || !reading.failure.empty()) {
            supported.unknownFrom = pid;
            supported.failure = item == nullptr ? "no answer" : reading.failure;
            return MORVEL_STATUS_OK;
        }
        for (const std::string& key : ValueFields(item->value)) { supported.keys.insert(key); }
    }
    return MORVEL_STATUS_OK;
}

MorvelStatus AskForTheOthers(Session& session, const std::vector<const LiveParameter*>& parameters,
                             SupportedParameters& supported) {
    for (const LiveParameter* parameter : parameters) {
        if (supported.Reports(*parameter) || parameter->onceKeyword == nullptr) { continue; }
        const MorvelStatus status = session.Run(parameter->onceKeyword);
        if (!VehicleSideOnly(status)) { return status; }
        const auto items = SplitItems(session.reply());
        const ReplyItem* item = FindItem(items, parameter->replyKey);
        if (status == MORVEL_STATUS_OK && item != nullptr && item->complete && !item->value.empty() &&
            ReadFields(*parameter, item->value).failure.empty()) {
            supported.answeredWhenAsked.insert(parameter->replyKey);
        }
    }
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::host
