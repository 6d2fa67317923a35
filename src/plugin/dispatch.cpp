#include "plugin/dispatch.h"

#include <cstring>

#include "link/text_buffer.h"
#include "plugin/command_table.h"
#include "plugin/poll_scheduler.h"
#include "plugin/reply_text.h"

namespace morvel::plugin {

// clang-format off
const char kCapabilityString[kCapabilityLength + 1] =
    "ABOUT=get|"
    "PORT_NUM=,get,set,|"
    "PORT_BAUD=,get,set,|"
    "LOGOUT=set|"
    "LOGIN_PWM=set|"
    "LOGIN_VPW=set|"
    "LOGIN_91412=set|"
    "SUP-0101-0120=get|"
    "DTC03=get|"
    "DTC07=get|"
    "CLEAR04=get|"
    "DTCGM_server_MIL=get|"
    "DTCGM_server_PENDING=get|"
    "DTCGM_server_HISTORY=get|"
    "CLEARGM_server=GET|";
// clang-format on
static_assert(sizeof kCapabilityString <= MORVEL_CAPS_CAPACITY);

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsCommandDelimiter(char c) { return c == '|' || c == ' '; }

// Walks the request copy, cutting tokens out of it in place.
class Tokens {
public:
    explicit Tokens(char* line) : cursor_(line) {}

    // The next CommandToken: a run without "|" and spaces.
    char* NextCommand() {
        while (*cursor_ != '\0' && IsCommandDelimiter(*cursor_)) ++cursor_;
        return Cut([](char c) { return IsCommandDelimiter(c); });
    }
    // The ArgumentToken of a command that takes a value: leading "|" skipped,
    // then up to the next "|"; a space is part of it.
    char* NextArgument() {
        while (*cursor_ == '|') ++cursor_;
        return Cut([](char c) { return c == '|'; });
    }

private:
    template <typename IsEnd>
    char* Cut(IsEnd isEnd) {
        if (*cursor_ == '\0') return nullptr;
        char* token = cursor_;
        while (*cursor_ != '\0' && !isEnd(*cursor_)) ++cursor_;
        if (*cursor_ != '\0') *cursor_++ = '\0';
        return token;
    }
    char* cursor_;
};

MorvelStatus Finish(ReplyText& reply, MorvelHostCallback callback, MorvelStatus status) {
    if (callback != nullptr) callback(reply.buffer(), status);
    return status;
}

}  // namespace

std::int32_t ParseDecimal(const char* text) {
    while (IsSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;  // one past INT32_MAX; INT32_MIN's magnitude
    while (*text >= '0' && *text <= '9') {
        if (value < kLimit) value = value * 10 + (*text - '0');
        ++text;
    }
    if (value > kLimit) value = kLimit;
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value >= kLimit ? kLimit - 1 : value);
}

MorvelStatus ExecuteRequest(const char* request, char* reply, MorvelHostCallback callback) {
    if (reply == nullptr) return MORVEL_STATUS_REQUEST_TOO_SHORT;
    ReplyText text(reply);
    if (request == nullptr) return MORVEL_STATUS_REQUEST_TOO_SHORT;

    // Read at most one character past the longest line.
    const void* end = std::memchr(request, '\0', kMaxRequestLength + 1);
    if (end == nullptr) return MORVEL_STATUS_REQUEST_TOO_LONG;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - request);
    if (length < kMinRequestLength) return MORVEL_STATUS_REQUEST_TOO_SHORT;

    char line[kMaxRequestLength + 1];
    std::memcpy(line, request, length + 1);
    TransactionBuffer tb;
    Request context{text, tb};

    Tokens tokens(line);
    for (char* token = tokens.NextCommand(); token != nullptr; token = tokens.NextCommand()) {
        Command command{};
        if (FindFirstGroup(token, command)) {
            std::int32_t value = 0;
            if (command.takesValue) {
                token = tokens.NextArgument();
                if (token != nullptr) value = ParseDecimal(token);
                context.argument = token;
            }
            const Outcome outcome = command.action(context, value, command.slot);
            if (outcome.ends) return Finish(text, callback, outcome.status);
            // A value-taking command that was the last token leaves nothing more to test.
            if (token == nullptr) break;
        }

        MorvelStatus status = MORVEL_STATUS_OK;
        if (RunSecondGroup(token, tb, status)) {
            (void)text.Append(tb.text, tb.length);
            return Finish(text, callback, status);
        }

        if (FindThirdGroup(token, command)) {
            const Outcome outcome = command.action(context, 0, 0);
            if (outcome.ends) return Finish(text, callback, outcome.status);
        }
    }
    return ServiceLoop(text, callback, tb);
}

}  // namespace morvel::plugin
