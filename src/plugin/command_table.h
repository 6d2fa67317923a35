// The keywords of the request language and what each one does, in the three
// groups the dispatcher tests in order.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "link/text_buffer.h"
#include "morvel/morvel.h"
#include "plugin/reply_text.h"

namespace morvel::plugin {

// What a first- or third-group command does to the rest of the request.
struct Outcome {
    bool ends;
    MorvelStatus status;
};
inline constexpr Outcome kGoesOn = {false, MORVEL_STATUS_OK};

struct Request {
    // The link the request runs on (the plug-in's one state, handed down from the entry).
    link::LinkState& state;
    ReplyText& reply;
    TransactionBuffer& replyItem;
    // The ArgumentToken of a value-taking command as written; null when the
    // command was the last token.
    const char* argument = nullptr;
};

// `slot` is the PollTable slot of a parameter keyword, unused by the others.
using Action = Outcome (*)(Request& request, std::int32_t value, int slot);

struct Command {
    const char* keyword;
    bool takesValue;
    Action action;
    int slot;
};

// First group: settings, logins and the parameter keywords. False when the
// token is none of them.
[[nodiscard]] bool FindFirstGroup(const char* token, Command& found);

// Second group, chosen by the token's first character ("D" reads, "C"
// clears): runs the command's transaction into replyItem. False when the token is
// none of them (nothing ran).
[[nodiscard]] bool RunSecondGroup(link::LinkState& state, const char* token, TransactionBuffer& replyItem,
                                  MorvelStatus& status);

// Third group. False when the token is none of them.
[[nodiscard]] bool FindThirdGroup(const char* token, Command& found);

enum class Group : std::uint8_t { First, Second, Third };
// The keywords of the request language hosts have always sent (193) and the
// settings added since, with their group, in table order.
void ForEachKeyword(void (*visit)(const char* keyword, Group group, void* context), void* context);
// The scan-tool keywords added besides: LOGIN_AUTO=get and the keywords of the
// later readings, all in the first group; `keyword` lives for the call only.
// Together the two are every keyword the dispatcher accepts.
void ForEachAddedKeyword(void (*visit)(const char* keyword, Group group, void* context), void* context);

}  // namespace morvel::plugin
