#include "plugin/command_table.h"

#include <cstdio>
#include <cstring>

#include "codes/generic_codes.h"
#include "codes/gm_module_codes.h"
#include "link/iso_init.h"
#include "link/line_rate.h"
#include "link/login.h"
#include "link/module_map.h"
#include "link/serial_port.h"
#include "link/trace.h"
#include "live/adapter_backend.h"
#include "plugin/poll_scheduler.h"
#include "request_language.h"

namespace morvel::plugin {
namespace {

// The about item: the fixed revision text, then our own description.
constexpr char kAboutItem[] =
    "ABOUT= Rev3 11-15-04, morvel OBD-II diagnostics for the Route Box: live data, trouble codes, GM modules|";

Outcome Ends(MorvelStatus status) { return {true, status}; }

// Setting items are small; the host contract guarantees room for them.
void AppendSetting(Request& request, const char* format, std::int32_t value) {
    char item[64];
    std::snprintf(item, sizeof item, format, static_cast<int>(value));
    (void)request.reply.Append(item);
}

Outcome PortNumberGet(Request& request, std::int32_t, int) {
    link::LinkState& state = request.state;
    AppendSetting(request, "PORT_NUM=%d|", state.port.number);
    return kGoesOn;
}

Outcome PortNumberSet(Request& request, std::int32_t value, int) {
    link::LinkState& state = request.state;
    // A rejected value is not stored: the next open uses the last good one.
    if (value < 1 || value > 8) { return Ends(MORVEL_STATUS_PORT_NUMBER); }
    state.port.number = value;
    AppendSetting(request, "PORT_NUM=%d|", value);
    return kGoesOn;
}

Outcome PortBaudSet(Request& request, std::int32_t value, int) {
    link::LinkState& state = request.state;
    if (!link::IsLineRate(value)) { return Ends(MORVEL_STATUS_PORT_BAUD); }
    state.port.baud = value;
    AppendSetting(request, "PORT_BAUD=%d|", value);
    return kGoesOn;
}

// How the plug-in waits for answers: "fixed" steps (the default at load) or
// "early", ending each wait once the answer is whole. Any other word leaves
// the setting as it is; either way the item names the setting in force.
void AppendReplyWait(link::LinkState& state, Request& request) {
    (void)request.reply.Append(link::EarlyReplies(state) ? "REPLY_WAIT=early|" : "REPLY_WAIT=fixed|");
}

Outcome ReplyWaitGet(Request& request, std::int32_t, int) {
    link::LinkState& state = request.state;
    AppendReplyWait(state, request);
    return kGoesOn;
}

// The argument is its first word: leading and trailing spaces do not count.
bool ArgumentIs(const char* argument, const char* word) {
    if (argument == nullptr) { return false; }
    while (*argument == ' ') { ++argument; }
    const std::size_t n = std::strlen(word);
    if (std::strncmp(argument, word, n) != 0) { return false; }
    for (argument += n; *argument == ' '; ++argument) {}
    return *argument == '\0';
}

Outcome ReplyWaitSet(Request& request, std::int32_t, int) {
    link::LinkState& state = request.state;
    if (ArgumentIs(request.argument, "early")) { state.port.replyWait = link::ReplyWait::Early; }
    if (ArgumentIs(request.argument, "fixed")) { state.port.replyWait = link::ReplyWait::Fixed; }
    AppendReplyWait(state, request);
    return kGoesOn;
}

// The trace of the wire: "TRACE=set|FILE" starts it into FILE, "TRACE=set|"
// stops it. The item names the trace in force: its file, "off", "failed"
// (the file could not be opened or written) or "full" (its size cap reached).
// It is built whole first and goes into the reply in one piece or not at all.
void AppendTrace(Request& request) {
    const char* state = "off";
    switch (link::CurrentTrace()) {
        case link::TraceState::On: state = link::TracePath(); break;
        case link::TraceState::Off: state = "off"; break;
        case link::TraceState::Failed: state = "failed"; break;
        case link::TraceState::Full: state = "full"; break;
    }
    constexpr char kKey[] = "TRACE=";
    char item[sizeof kKey - 1 + link::kTracePathMax + 2];
    std::size_t length = sizeof kKey - 1;
    std::memcpy(item, kKey, length);
    for (std::size_t i = 0; state[i] != '\0' && i < link::kTracePathMax; ++i) { item[length++] = state[i]; }
    item[length++] = '|';
    (void)request.reply.Append(item, length);
}

Outcome TraceGet(Request& request, std::int32_t, int) {
    AppendTrace(request);
    return kGoesOn;
}

Outcome TraceSet(Request& request, std::int32_t, int) {
    // The file is the argument without its leading and trailing spaces.
    char path[link::kTracePathMax + 1] = {};
    const char* from = request.argument != nullptr ? request.argument : "";
    while (*from == ' ') { ++from; }
    std::size_t length = std::strlen(from);
    while (length > 0 && from[length - 1] == ' ') { --length; }
    if (length > link::kTracePathMax) { length = link::kTracePathMax; }
    std::memcpy(path, from, length);
    // The file is named in printable ASCII: anything else is no path a host
    // meant, and the reply names the file back.
    bool printable = true;
    for (std::size_t i = 0; i < length; ++i) { printable = printable && path[i] >= 0x20 && path[i] < 0x7F; }
    if (length == 0) {
        link::StopTrace();
    } else if (!printable) {
        link::RefuseTrace();
    } else {
        (void)link::StartTrace(path);
    }
    AppendTrace(request);
    return kGoesOn;
}

// The modules the vehicle's PID lists made known since the login, ascending:
// "MODULES=,10,18,|", or "MODULES=|" when none is known.
Outcome ModulesGet(Request& request, std::int32_t, int) {
    link::LinkState& state = request.state;
    char item[16 + 3 * link::kKnownModules] = "MODULES=";
    std::size_t at = std::strlen(item);
    for (int i = 0; i < link::KnownModuleCount(state); ++i) {
        at += static_cast<std::size_t>(
            std::snprintf(item + at, sizeof item - at, ",%02X", link::KnownModuleAddress(state, i)));
    }
    if (link::KnownModuleCount(state) > 0) { item[at++] = ','; }
    item[at++] = '|';
    item[at] = '\0';
    (void)request.reply.Append(item);
    return kGoesOn;
}

void AppendModule(link::LinkState& state, Request& request) {
    char item[16];
    std::snprintf(item, sizeof item, "MODULE=%02X|", static_cast<unsigned>(state.port.chosenModule));
    (void)request.reply.Append(item);
}

Outcome ModuleGet(Request& request, std::int32_t, int) {
    link::LinkState& state = request.state;
    AppendModule(state, request);
    return kGoesOn;
}

// One or two hexadecimal digits, either case, spaces around them allowed:
// the module's address, 0 for every module (also when the keyword is the
// last token). Anything else is refused, as a port number outside 1 to 8 is,
// and the setting stays.
bool ParseModule(const char* argument, std::uint8_t& module) {
    module = 0;
    if (argument == nullptr) {
        return true;  // the last token: the value 0
    }
    while (*argument == ' ') { ++argument; }
    unsigned value = 0;
    int digits = 0;
    for (; digits < 3; ++digits, ++argument) {
        const char c = *argument;
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
        if (d < 0) { break; }
        value = value * 16 + static_cast<unsigned>(d);
    }
    while (*argument == ' ') { ++argument; }
    if (digits < 1 || digits > 2 || *argument != '\0') { return false; }
    module = static_cast<std::uint8_t>(value);
    return true;
}

Outcome ModuleSet(Request& request, std::int32_t, int) {
    link::LinkState& state = request.state;
    std::uint8_t module = 0;
    if (!ParseModule(request.argument, module)) { return Ends(MORVEL_STATUS_PORT_NUMBER); }
    state.port.chosenModule = module;
    AppendModule(state, request);
    return kGoesOn;
}

// A login ends the request unless the network simply did not answer (255),
// in which case the False item stays and the request goes on.
Outcome Login(Request& request, const char* trueItem, const char* falseItem, live::Network network) {
    const MorvelStatus status = live::LogIn(request.state, network);
    (void)request.reply.Append(status == MORVEL_STATUS_OK ? trueItem : falseItem);
    if (status >= MORVEL_STATUS_NO_NETWORK_ANSWER) { return kGoesOn; }
    return Ends(status);
}

Outcome LoginPwm(Request& request, std::int32_t, int) {
    return Login(request, "LOGIN_PWM=True|", "LOGIN_PWM=False|", live::Network::Pwm);
}
Outcome LoginVpw(Request& request, std::int32_t, int) {
    return Login(request, "LOGIN_VPW=True|", "LOGIN_VPW=False|", live::Network::Vpw);
}
Outcome LoginIso(Request& request, std::int32_t, int) {
    return Login(request, "LOGIN_91412=True|", "LOGIN_91412=False|", live::Network::Iso);
}
Outcome LoginKwp(Request& request, std::int32_t, int) {
    return Login(request, "LOGIN_14230=True|", "LOGIN_14230=False|", live::Network::Kwp);
}

// The networks in the order the automatic login tries them: a J1850 login
// that finds nothing gives up within two seconds, while the ISO 9141-2
// initialisation alone takes three and a half. ISO 14230-4 comes last: it
// goes on in the session of the ISO 9141-2 login where the key bytes said
// so, and without one it initialises the K-line itself.
struct AutoNetwork {
    const char* item;
    live::Network network;
    bool afterKwpKeyBytes;  // tried only where the K-line's key bytes named ISO 14230-4
};
// clang-format off
constexpr AutoNetwork kAutoNetworks[] = {
//   item                  network             after key bytes xx 8F only
    {"LOGIN_AUTO=PWM|",    live::Network::Pwm, false},
    {"LOGIN_AUTO=VPW|",    live::Network::Vpw, false},
    {"LOGIN_AUTO=91412|",  live::Network::Iso, false},
    {"LOGIN_AUTO=14230|",  live::Network::Kwp, true},
};
// clang-format on

// Logs in on the first network that answers and stays there; a network where
// no vehicle answered (the adapter backend says which failures mean that) is
// passed over, any other failure ends the search: no other network would do
// better. When none answers, the False item stands and the last network's
// status is treated as a single login treats it: 255 lets the request go on,
// any other ends it.
Outcome LoginAuto(Request& request, std::int32_t, int) {
    link::LinkState& state = request.state;
    MorvelStatus status = MORVEL_STATUS_NO_NETWORK_ANSWER;
    for (const AutoNetwork& network : kAutoNetworks) {
        if (network.afterKwpKeyBytes && !link::KeyBytesSaidKwp(state)) { break; }
        status = live::LogIn(state, network.network);
        if (status == MORVEL_STATUS_OK) {
            (void)request.reply.Append(network.item);
            return Ends(status);
        }
        if (!live::Backend().noVehicleOnNetwork(status)) { break; }
    }
    (void)request.reply.Append("LOGIN_AUTO=False|");
    if (status >= MORVEL_STATUS_NO_NETWORK_ANSWER) { return kGoesOn; }
    return Ends(status);
}

Outcome ParameterOnce(Request&, std::int32_t, int slot) {
    PlaceOnce(slot);
    return kGoesOn;
}
Outcome ParameterRepeated(Request&, std::int32_t value, int slot) {
    PlaceRepeated(slot, value);
    return kGoesOn;
}

Outcome Logout(Request& request, std::int32_t, int) {
    link::LinkState& state = request.state;
    const MorvelStatus status = link::Logout(state);
    ClearAllSlots();
    if (status != MORVEL_STATUS_OK) {
        (void)request.reply.Append("LOGOUT=false|");
        return Ends(status);
    }
    (void)request.reply.Append("LOGOUT=true|");
    return kGoesOn;
}

Outcome About(Request& request, std::int32_t, int) {
    (void)request.reply.Append(kAboutItem, sizeof kAboutItem - 1);
    return kGoesOn;
}

// clang-format off
constexpr Command kFirstGroup[] = {
//   keyword            value  action
    {"PORT_NUM=get",    false, PortNumberGet, 0},
    {"PORT_NUM=set",    true,  PortNumberSet, 0},
    {"PORT_BAUD=set",   true,  PortBaudSet,   0},
    {"REPLY_WAIT=get",  false, ReplyWaitGet,  0},
    {"REPLY_WAIT=set",  true,  ReplyWaitSet,  0},
    {"TRACE=get",       false, TraceGet,      0},
    {"TRACE=set",       true,  TraceSet,      0},
    {"MODULES=get",     false, ModulesGet,    0},
    {"MODULE=get",      false, ModuleGet,     0},
    {"MODULE=set",      true,  ModuleSet,     0},
    {"LOGIN_PWM=get",   false, LoginPwm,      0},
    {"LOGIN_VPW=get",   false, LoginVpw,      0},
    {"LOGIN_91412=get", false, LoginIso,      0},
};

// First-group commands added to the request language since; the capability
// string does not list them.
constexpr Command kAddedFirstGroup[] = {
    {"LOGIN_AUTO=get",  false, LoginAuto,     0},
    {"LOGIN_14230=get", false, LoginKwp,      0},
};

constexpr Command kThirdGroup[] = {
    {"LOGOUT=set",      false, Logout,        0},
    {"ABOUT=get",       false, About,         0},
};
// clang-format on

// --- Second group: trouble codes --------------------------------------------

struct CodeRequest {
    const codes::GmModule* module;
    std::uint8_t mask;
};

using Transaction = MorvelStatus (*)(link::LinkState& state, const CodeRequest& request, TransactionBuffer& replyItem);

// Each runs the form of the adapter backend in force.
MorvelStatus Stored(link::LinkState& state, const CodeRequest&, TransactionBuffer& replyItem) {
    return live::Backend().readCodes(state, codes::CodeKind::Stored, replyItem);
}
MorvelStatus Pending(link::LinkState& state, const CodeRequest&, TransactionBuffer& replyItem) {
    return live::Backend().readCodes(state, codes::CodeKind::Pending, replyItem);
}
MorvelStatus Clear(link::LinkState& state, const CodeRequest&, TransactionBuffer& replyItem) {
    return live::Backend().clearCodes(state, replyItem);
}
MorvelStatus GmRead(link::LinkState& state, const CodeRequest& request, TransactionBuffer& replyItem) {
    return live::Backend().readGmCodes(state, *request.module, request.mask, replyItem);
}
MorvelStatus GmClear(link::LinkState& state, const CodeRequest& request, TransactionBuffer& replyItem) {
    return live::Backend().clearGmCodes(state, *request.module, replyItem);
}

struct CodeCommand {
    const char* keyword;  // null for the GM rows, whose keywords come from the module table
    Transaction run;
};

// clang-format off
constexpr CodeCommand kReadCommands[] = {
//   keyword        transaction
    {"DTC03=get",   Stored},
    {"DTC07=get",   Pending},
};
constexpr CodeCommand kGmReadCommand =
    {nullptr,       GmRead};

constexpr CodeCommand kClearCommands[] = {
    {"CLEAR04=get", Clear},
};
constexpr CodeCommand kGmClearCommand =
    {nullptr,       GmClear};
// clang-format on

// The request language's table (src/tables/request_language.h) and these
// rows agree: every row here is a command there, taking a value exactly where
// it does, and every command there has its row here. A keyword the host knows
// is thus one the plug-in runs.
// (The table's rows are walked here rather than found by pointer: a
// sanitizing compiler does not take a pointer's comparison with null as a
// constant.)
constexpr bool CommandInLanguage(const char* keyword, bool takesValue) {
    for (const tables::KeywordRow& word : tables::kCommandKeywords) {
        if (tables::SameText(word.keyword, keyword)) {
            return word.kind == tables::KeywordKind::Command && word.takesValue == takesValue;
        }
    }
    return false;
}
template <std::size_t N>
constexpr bool InLanguage(const Command (&rows)[N]) {
    for (const Command& row : rows) {
        if (!CommandInLanguage(row.keyword, row.takesValue)) { return false; }
    }
    return true;
}
template <std::size_t N>
constexpr bool InLanguage(const CodeCommand (&rows)[N]) {
    for (const CodeCommand& row : rows) {
        if (!CommandInLanguage(row.keyword, false)) { return false; }
    }
    return true;
}
template <typename Row, std::size_t N>
constexpr bool HasRow(const Row (&rows)[N], const char* keyword) {
    for (const Row& row : rows) {
        if (tables::SameText(row.keyword, keyword)) { return true; }
    }
    return false;
}
constexpr bool EveryCommandHasARow() {
    for (const tables::KeywordRow& row : tables::kCommandKeywords) {
        if (row.kind != tables::KeywordKind::Command) { continue; }
        if (!HasRow(kFirstGroup, row.keyword) && !HasRow(kAddedFirstGroup, row.keyword) &&
            !HasRow(kThirdGroup, row.keyword) && !HasRow(kReadCommands, row.keyword) &&
            !HasRow(kClearCommands, row.keyword)) {
            return false;
        }
    }
    return true;
}
static_assert(InLanguage(kFirstGroup) && InLanguage(kAddedFirstGroup) && InLanguage(kThirdGroup) &&
                  InLanguage(kReadCommands) && InLanguage(kClearCommands),
              "every command row is a command of the request language's table, with its value");
static_assert(EveryCommandHasARow(), "every command of the request language's table has its row here");

template <std::size_t N>
const CodeCommand* FindCode(const CodeCommand (&rows)[N], const char* token) {
    for (const CodeCommand& row : rows) {
        if (std::strcmp(row.keyword, token) == 0) { return &row; }
    }
    return nullptr;
}

template <std::size_t N>
bool FindCommand(const Command (&rows)[N], const char* token, Command& found) {
    for (const Command& row : rows) {
        if (std::strcmp(row.keyword, token) == 0) {
            found = row;
            return true;
        }
    }
    return false;
}

}  // namespace

bool FindFirstGroup(const char* token, Command& found) {
    if (FindCommand(kFirstGroup, token, found) || FindCommand(kAddedFirstGroup, token, found)) { return true; }
    for (const ParameterKeyword& row : kParameterKeywords) {
        if (row.once != nullptr && std::strcmp(row.once, token) == 0) {
            found = {row.once, false, ParameterOnce, row.slot};
            return true;
        }
        if (row.repeated != nullptr && std::strcmp(row.repeated, token) == 0) {
            found = {row.repeated, true, ParameterRepeated, row.slot};
            return true;
        }
    }
    int slot = 0;
    bool repeated = false;
    if (MatchReadingKeyword(token, slot, repeated)) {
        found = {token, repeated, repeated ? ParameterRepeated : ParameterOnce, slot};
        return true;
    }
    return false;
}

bool RunSecondGroup(link::LinkState& state, const char* token, TransactionBuffer& replyItem, MorvelStatus& status) {
    CodeRequest request{nullptr, 0};
    const CodeCommand* command = nullptr;
    if (token[0] == 'D') {
        command = FindCode(kReadCommands, token);
        const codes::GmStatusMask* mask = nullptr;
        if (command == nullptr && (request.module = codes::MatchGmRead(token, &mask)) != nullptr) {
            request.mask = mask->mask;
            command = &kGmReadCommand;
        }
    } else if (token[0] == 'C') {
        command = FindCode(kClearCommands, token);
        if (command == nullptr && (request.module = codes::MatchGmClear(token)) != nullptr) {
            command = &kGmClearCommand;
        }
    }
    if (command == nullptr) { return false; }
    status = command->run(state, request, replyItem);
    return true;
}

bool FindThirdGroup(const char* token, Command& found) { return FindCommand(kThirdGroup, token, found); }

void ForEachKeyword(void (*visit)(const char* keyword, Group group, void* context), void* context) {
    for (const Command& row : kFirstGroup) { visit(row.keyword, Group::First, context); }
    for (const ParameterKeyword& row : kParameterKeywords) {
        if (row.once != nullptr) { visit(row.once, Group::First, context); }
        if (row.repeated != nullptr) { visit(row.repeated, Group::First, context); }
    }
    for (const CodeCommand& row : kReadCommands) { visit(row.keyword, Group::Second, context); }
    char keyword[64];
    for (const codes::GmModule& module : codes::kGmModules) {
        for (const codes::GmStatusMask& mask : codes::kGmMasks) {
            std::snprintf(keyword, sizeof keyword, "DTCGM_%s%s", module.readName, mask.keywordSuffix);
            visit(keyword, Group::Second, context);
        }
    }
    for (const CodeCommand& row : kClearCommands) { visit(row.keyword, Group::Second, context); }
    for (const codes::GmModule& module : codes::kGmModules) {
        std::snprintf(keyword, sizeof keyword, "CLEARGM_%s=get", module.clearName);
        visit(keyword, Group::Second, context);
    }
    for (const Command& row : kThirdGroup) { visit(row.keyword, Group::Third, context); }
}

void ForEachAddedKeyword(void (*visit)(const char* keyword, Group group, void* context), void* context) {
    for (const Command& row : kAddedFirstGroup) { visit(row.keyword, Group::First, context); }
    struct Forward {
        void (*visit)(const char*, Group, void*);
        void* context;
    } forward{visit, context};
    ForEachReadingKeyword(
        [](const char* keyword, void* f) {
            const Forward& to = *static_cast<Forward*>(f);
            to.visit(keyword, Group::First, to.context);
        },
        &forward);
}

}  // namespace morvel::plugin
