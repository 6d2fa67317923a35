#include "plugin/poll_scheduler.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "link/keep_alive.h"
#include "live/parameter_read.h"
#include "platform/platform.h"

namespace morvel::plugin {

PollTableSlots PollTable = {};

// In PID order, as the PID table spells them: mostly the reply key with
// "=get" and "=stream"; slot 1 has no stream, slot 3 (fuel system status, key
// "STAT12") is streamed with "STAT=set" and has no once form, and slot 13
// (key "VS") is asked for as "MPH".
constexpr std::array<ParameterKeyword, kParameterKeywordRows> ParameterKeywords() {
    std::array<ParameterKeyword, kParameterKeywordRows> rows{};
    std::size_t at = 0;
    for (const tables::PidRow& row : tables::kPids) {
        if (HasParameterKeywords(row)) { rows[at++] = {row.once, row.repeated, row.pid}; }
    }
    return rows;
}
constexpr std::array<ParameterKeyword, kParameterKeywordRows> kParameterKeywords = ParameterKeywords();

namespace {

bool ValidSlot(int slot) { return slot >= 0 && slot < live::kSlotCount; }

constexpr char kOnceVerb[] = "get";
constexpr char kRepeatedVerb[] = "stream";

// Whether `text` is exactly `prefix` and `key` one after the other.
bool IsName(const char* text, std::size_t length, const live::SlotName& name) {
    // The first character tells most names apart, before any length is taken.
    const char first = name.prefix[0] != '\0' ? name.prefix[0] : name.key[0];
    if (first == '\0' || text[0] != first) { return false; }
    const std::size_t prefix = std::strlen(name.prefix);
    const std::size_t key = std::strlen(name.key);
    return key > 0 && length == prefix + key && std::memcmp(text, name.prefix, prefix) == 0 &&
           std::memcmp(text + prefix, name.key, key) == 0;
}

// The sleep until the next reading is due. Where it would leave a K-line
// session idle past P3 max, a keep-alive goes out in time and the sleep goes
// on; one that gets no answer is the last of this sleep (the session may be
// gone, and the reading initialises it again).
void SleepUntilDue(link::LinkState& state, std::uint32_t ms) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
        const std::uint32_t slept = platform::TickCount() - start;
        if (slept >= ms) { return; }
        const std::uint32_t left = ms - slept;
        std::uint32_t keepIn = 0;
        if (!link::KeepAliveWanted(state, left, keepIn) || keepIn >= left) {
            platform::Sleep(left);
            return;
        }
        if (keepIn > 0) { platform::Sleep(keepIn); }
        if (!link::KeepSessionAlive(state)) {
            const std::uint32_t done = platform::TickCount() - start;
            if (done < ms) { platform::Sleep(ms - done); }
            return;
        }
    }
}

void Place(int slot, std::uint32_t interval) {
    if (!ValidSlot(slot)) { return; }
    PollTable.active[slot] = 1;
    PollTable.interval[slot] = interval;
    PollTable.lastRun[slot] = 0;
}

}  // namespace

bool MatchReadingKeyword(const char* token, int& slot, bool& repeated) {
    const char* equals = std::strrchr(token, '=');
    if (equals == nullptr) { return false; }
    repeated = std::strcmp(equals + 1, kRepeatedVerb) == 0;
    if (!repeated && std::strcmp(equals + 1, kOnceVerb) != 0) { return false; }
    const auto length = static_cast<std::size_t>(equals - token);
    // The names are distinct: the verbs are looked at only for the one that matches.
    for (int s = live::kFirstLaterSlot; s < live::kSlotCount; ++s) {
        if (!IsName(token, length, live::NameOfSlot(s))) { continue; }
        const live::SlotVerbs verbs = live::VerbsOfSlot(s);
        if (verbs == live::SlotVerbs::None || (repeated && verbs != live::SlotVerbs::GetAndStream)) { continue; }
        slot = s;
        return true;
    }
    return false;
}

void ForEachReadingKeyword(void (*visit)(const char* keyword, void* context), void* context) {
    char keyword[64];
    for (int s = live::kFirstLaterSlot; s < live::kSlotCount; ++s) {
        const live::SlotVerbs verbs = live::VerbsOfSlot(s);
        if (verbs == live::SlotVerbs::None) { continue; }
        const live::SlotName name = live::NameOfSlot(s);
        std::snprintf(keyword, sizeof keyword, "%s%s=%s", name.prefix, name.key, kOnceVerb);
        visit(keyword, context);
        if (verbs != live::SlotVerbs::GetAndStream) { continue; }
        std::snprintf(keyword, sizeof keyword, "%s%s=%s", name.prefix, name.key, kRepeatedVerb);
        visit(keyword, context);
    }
}

void PlaceOnce(int slot) { Place(slot, 0); }

void PlaceRepeated(int slot, std::int32_t interval) {
    // As an unsigned interval a negative value would keep the slot from
    // falling due for weeks while the host hears nothing: read it once instead.
    Place(slot, interval < 0 ? 0 : static_cast<std::uint32_t>(interval));
}

void ClearAllSlots() {
    for (std::uint32_t& active : PollTable.active) { active = 0; }
}

MorvelStatus ServiceLoop(link::LinkState& state, ReplyText& reply, MorvelHostCallback callback,
                         TransactionBuffer& replyItem) {
    for (;;) {
        bool anyActive = false;  // the pass flag
        bool anyRead = false;
        std::uint32_t untilDue = std::numeric_limits<std::uint32_t>::max();

        for (int slot = 0; slot < live::kSlotCount; ++slot) {
            if (PollTable.active[slot] == 0) { continue; }
            const std::uint32_t now = platform::TickCount();
            anyActive = true;
            // Unsigned: stays right across the wrap of the tick count.
            const std::uint32_t elapsed = now - PollTable.lastRun[slot];
            if (elapsed < PollTable.interval[slot]) {
                const std::uint32_t wait = PollTable.interval[slot] - elapsed;
                if (wait < untilDue) { untilDue = wait; }
                continue;
            }

            const MorvelStatus status = live::ReadParameter(state, slot, replyItem);
            anyRead = true;
            // A reading that does not fit the host's buffer is not lost: the
            // slot stays as it was, due, and the next call delivers it.
            if (!reply.Append(replyItem.text, replyItem.length)) {
                if (callback != nullptr) { callback(reply.buffer(), MORVEL_STATUS_OK); }
                return MORVEL_STATUS_OK;
            }
            if (PollTable.interval[slot] != 0 && callback != nullptr) {
                PollTable.lastRun[slot] = now;  // the tick before the reading
            } else {
                PollTable.active[slot] = 0;  // without a callback every request is served once
            }

            if (callback != nullptr) {
                callback(reply.buffer(), status);
                if (reply.HostWrote("Break")) { return status; }
                if (reply.HostWrote("Stop")) { PollTable.active[slot] = 0; }
                reply.Clear();
            }
            if (status > MORVEL_STATUS_OK) { return status; }
        }

        if (callback == nullptr) { return MORVEL_STATUS_OK; }
        if (!anyActive) {
            callback(reply.buffer(), MORVEL_STATUS_OK);
            return MORVEL_STATUS_OK;
        }
        // Streams are waiting and none is due: rather than scan the table for
        // the whole interval, sleep until the earliest falls due.
        if (!anyRead) { SleepUntilDue(state, untilDue); }
    }
}

}  // namespace morvel::plugin
