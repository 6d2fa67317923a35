// Parameter requests wait in the PollTable, one slot per ParameterIndex, until
// the end of the request line, when the ServiceLoop reads every slot that is
// due and hands each reading to the host.
#pragma once

#include <array>
#include <cstdint>

#include "link/link_state.h"
#include "link/text_buffer.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_read.h"
#include "mode01_pids.h"
#include "morvel/morvel.h"
#include "plugin/reply_text.h"

namespace morvel::plugin {

// Three parallel arrays, part of the library state: the 33 slots of the mode
// 01 parameters, then those of the readings that came later (live::kSlotCount).
struct PollTableSlots {
    std::uint32_t active[live::kSlotCount];
    std::uint32_t interval[live::kSlotCount];  // ms; 0 for a once request
    std::uint32_t lastRun[live::kSlotCount];   // tick taken just before the latest reading
};
extern PollTableSlots PollTable;

// The parameter keywords of the request language; the 54 keywords come from
// these rows (a null keyword: that form does not exist for the slot), one for
// each of the first 32 PIDs that has keywords in the PID table.
struct ParameterKeyword {
    const char* once;
    const char* repeated;
    std::uint8_t slot;
};
constexpr bool HasParameterKeywords(const tables::PidRow& row) {
    return row.pid < tables::kFirstLaterPid && (row.once != nullptr || row.repeated != nullptr);
}
constexpr int CountParameterKeywordRows() {
    int rows = 0;
    for (const tables::PidRow& row : tables::kPids) { rows += HasParameterKeywords(row) ? 1 : 0; }
    return rows;
}
inline constexpr int kParameterKeywordRows = CountParameterKeywordRows();
extern const std::array<ParameterKeyword, kParameterKeywordRows> kParameterKeywords;

// The keywords of the readings that came later, derived from their slots
// (live::NameOfSlot, live::VerbsOfSlot) rather than listed: "<key>=get" and
// "<key>=stream" for the later PIDs, "FF-<key>=get" for the freeze frame,
// "VIN=get" and "CALID=get". True when `token` is one of them, with its slot
// and whether it is the stream form, which takes an interval.
[[nodiscard]] bool MatchReadingKeyword(const char* token, int& slot, bool& repeated);
// Every one of them, in slot order; `keyword` lives for the call only.
void ForEachReadingKeyword(void (*visit)(const char* keyword, void* context), void* context);

void PlaceOnce(int slot);
// A negative interval is treated as 0: a once request.
void PlaceRepeated(int slot, std::int32_t interval);
// Logout: every active flag cleared; intervals and ticks stay.
void ClearAllSlots();

// The end-of-line step of every request that runs to its end. `reply` may
// already hold the items of the request's commands. Reads every due slot in
// slot order; without a callback in one pass, with one until no slot is left
// active, sleeping until the earliest falls due whenever none is (and
// keeping a K-line session that the sleep would let expire,
// link/keep_alive.h). A reading
// whose item does not fit the host's buffer leaves its slot as it was, ends
// the call with 0 (after the final callback) and is delivered by the next call.
// A failing reading ends the call with its status; the slots after it are
// not read in that call and stay pending, once requests included.
[[nodiscard]] MorvelStatus ServiceLoop(link::LinkState& state, ReplyText& reply, MorvelHostCallback callback,
                                       TransactionBuffer& replyItem);

}  // namespace morvel::plugin
