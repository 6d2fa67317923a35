// The emission trouble codes every OBD-II module keeps: stored (mode 03) and
// pending (mode 07) reads and the clear (mode 04), each in a packet form and a
// frame form. Each writes its reply item into replyItem from its first byte.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "link/text_buffer.h"
#include "morvel/morvel.h"

namespace morvel::codes {

enum class CodeKind : std::uint8_t { Stored, Pending };

[[nodiscard]] MorvelStatus ReadCodesPacket(link::LinkState& state, CodeKind kind, TransactionBuffer& replyItem);
[[nodiscard]] MorvelStatus ReadCodesFrame(link::LinkState& state, CodeKind kind, TransactionBuffer& replyItem);
[[nodiscard]] MorvelStatus ClearCodesPacket(link::LinkState& state, TransactionBuffer& replyItem);
[[nodiscard]] MorvelStatus ClearCodesFrame(link::LinkState& state, TransactionBuffer& replyItem);

// --- Shared with the GM module transactions ----------------------------------

// Appends the five-character text of the code at pair[0], pair[1] and a comma.
void AppendTroubleCode(TransactionBuffer& replyItem, const std::uint8_t* pair);

}  // namespace morvel::codes
