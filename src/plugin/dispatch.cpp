#include "plugin/dispatch.h"

#include <cstring>

#include "link/text_buffer.h"
#include "plugin/command_table.h"
#include "plugin/poll_scheduler.h"
#include "plugin/reply_text.h"
#include "request_language.h"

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

// Walks the request copy, cutting tokens out of it in place: each token is
// terminated where its delimiter stood.
class Tokens {
public:
    Tokens(char* line, std::size_t length) : line_(line), reader_(line, length) {}

    char* NextCommand() { return Terminated(reader_.NextCommand()); }
    char* NextArgument() { return Terminated(reader_.NextArgument()); }

private:
    char* Terminated(tables::Token token) {
        if (!token.found) { return nullptr; }
        line_[token.at + token.length] = '\0';
        return line_ + token.at;
    }
    char* line_;
    tables::TokenReader reader_;
};

MorvelStatus Finish(ReplyText& reply, MorvelHostCallback callback, MorvelStatus status) {
    if (callback != nullptr) { callback(reply.buffer(), status); }
    return status;
}

}  // namespace

std::int32_t ParseDecimal(const char* text) { return tables::ReadDecimal(text, text + std::strlen(text)); }

MorvelStatus ExecuteRequest(link::LinkState& state, const char* request, char* reply, MorvelHostCallback callback) {
    if (reply == nullptr) { return MORVEL_STATUS_REQUEST_TOO_SHORT; }
    ReplyText text(reply);
    if (request == nullptr) { return MORVEL_STATUS_REQUEST_TOO_SHORT; }

    // Read at most one character past the longest line.
    const void* end = std::memchr(request, '\0', kMaxRequestLength + 1);
    if (end == nullptr) { return MORVEL_STATUS_REQUEST_TOO_LONG; }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - request);
    if (length < kMinRequestLength) { return MORVEL_STATUS_REQUEST_TOO_SHORT; }

    char line[kMaxRequestLength + 1];
    std::memcpy(line, request, length + 1);
    TransactionBuffer replyItem;
    Request context{state, text, replyItem};

    Tokens tokens(line, length);
    for (char* token = tokens.NextCommand(); token != nullptr; token = tokens.NextCommand()) {
        Command command{};
        if (FindFirstGroup(token, command)) {
            std::int32_t value = 0;
            if (command.takesValue) {
                token = tokens.NextArgument();
                if (token != nullptr) { value = ParseDecimal(token); }
                context.argument = token;
            }
            const Outcome outcome = command.action(context, value, command.slot);
            if (outcome.ends) { return Finish(text, callback, outcome.status); }
            // A value-taking command that was the last token leaves nothing more to test.
            if (token == nullptr) { break; }
        }

        MorvelStatus status = MORVEL_STATUS_OK;
        if (RunSecondGroup(state, token, replyItem, status)) {
            (void)text.Append(replyItem.text, replyItem.length);
            return Finish(text, callback, status);
        }

        if (FindThirdGroup(token, command)) {
            const Outcome outcome = command.action(context, 0, 0);
            if (outcome.ends) { return Finish(text, callback, outcome.status); }
        }
    }
    return ServiceLoop(state, text, callback, replyItem);
}

}  // namespace morvel::plugin
