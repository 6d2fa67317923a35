// Vehicle information (SAE J1979 mode 09): the vehicle identification number
// and the calibration identifiers of the modules, each an answer of several
// numbered messages that is read whole or not at all.
#pragma once

#include <cstdint>

#include "link/answer.h"
#include "link/link_state.h"
#include "link/text_buffer.h"
#include "morvel/morvel.h"

namespace morvel::live {

inline constexpr char kVinKey[] = "VIN";
inline constexpr char kCalidKey[] = "CALID";

// "VIN=" and the 17 characters, or a failure text, and "|" on status 0.
// 0, 8, 9 or 17 (frame adapter: the vehicle refused the request).
[[nodiscard]] MorvelStatus ReadVin(link::LinkState& state, TransactionBuffer& replyItem);
// "CALID=" and every module's calibration identifiers, comma separated, or a
// failure text, and "|" on status 0. As ReadVin.
[[nodiscard]] MorvelStatus ReadCalibrationIds(link::LinkState& state, TransactionBuffer& replyItem);

// One kind of vehicle information read in each adapter's form (the adapter
// backend's entries).
struct InformationForm;
[[nodiscard]] MorvelStatus ReadInformationFrame(link::LinkState& state, const InformationForm& form,
                                                TransactionBuffer& replyItem);
[[nodiscard]] MorvelStatus ReadInformationPacket(link::LinkState& state, const InformationForm& form,
                                                 TransactionBuffer& replyItem);

// The one exchange of every kind of mode 09 information made of numbered
// messages (link/answer.h): the VIN and calibration identifiers here, the
// verification numbers and counters (live/verification_information.h). It
// sends the request of `pid`, asks as each adapter's rules say and gathers
// the messages of every module; the kinds only judge and write the items.
struct NumberedAsk {
    std::uint8_t pid;
    std::uint8_t group;   // messages per item
    std::uint8_t groups;  // items one module may send; 0: any number
    // Packet replies: the reply is asked again until each module that
    // answered has sent this many messages (0: any whole answer).
    std::uint8_t leastMessages;
    // What a simulated vehicle reports: `cannedMessages` messages of four
    // data bytes each, one module.
    const char* canned;
    std::uint8_t cannedMessages;
};
struct NumberedAnswer {
    // Not 0: the port failed, or the vehicle refused (the item is dropped).
    MorvelStatus status = MORVEL_STATUS_OK;
    // Status 0: the failure text that takes the place of the item (none
    // came, messages missing, fewer than the module's last whole answer since
    // the login had, or two that disagree), or null when `messages` are a
    // whole answer for the kind to judge and write. Such an answer alone
    // teaches each module's count of messages.
    const char* failure = nullptr;
    link::Expectation expect;
    link::NumberedMessages messages;
};
[[nodiscard]] NumberedAnswer ExchangeNumberedFrame(link::LinkState& state, const NumberedAsk& ask);
[[nodiscard]] NumberedAnswer ExchangeNumberedPacket(link::LinkState& state, const NumberedAsk& ask);

// The item of an answer after its key: the failure text, or what `append`
// writes of the whole messages, and "|"; a status other than 0 ends the item
// at its key.
template <typename Append>
[[nodiscard]] MorvelStatus WriteNumbered(const NumberedAnswer& answer, TransactionBuffer& replyItem, Append&& append) {
    if (answer.status != MORVEL_STATUS_OK) { return answer.status; }
    if (answer.failure != nullptr) {
        replyItem.Append(answer.failure);
    } else {
        append();
    }
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::live
