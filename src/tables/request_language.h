// The request language as the plug-in reads it and the command-line host
// checks it: the keywords that are neither a parameter of the PID table, a
// freeze-frame value nor a GM module's command (those follow from their own
// tables), how a line splits into tokens, and how a value token reads as a
// number. Pure data and constexpr helpers, like the PID table beside it: the
// plug-in binds each command row to what it does and checks at compile time
// that its rows and these agree; the host reads these rows as they are.
//
// A new command keyword is one row here and, in the plug-in, one row naming
// its action.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvel::tables {

// A command acts when its token is read (a setting, a login, a code read);
// a reading is placed and read once the line's other tokens are used up.
enum class KeywordKind : std::uint8_t { Command, Reading };

struct KeywordRow {
    const char* keyword;
    bool takesValue;  // the next token is its value
    KeywordKind kind;
};

// In the order the host lists them: the settings, the logins, the logout and
// the about item, the trouble-code commands, then the vehicle information
// and the freeze frame's code.
// clang-format off
inline constexpr KeywordRow kCommandKeywords[] = {
//   keyword             value  kind
    {"PORT_NUM=get",     false, KeywordKind::Command},
    {"PORT_NUM=set",     true,  KeywordKind::Command},
    {"PORT_BAUD=set",    true,  KeywordKind::Command},
    {"REPLY_WAIT=get",   false, KeywordKind::Command},
    {"REPLY_WAIT=set",   true,  KeywordKind::Command},
    {"TRACE=get",        false, KeywordKind::Command},
    {"TRACE=set",        true,  KeywordKind::Command},
    {"MODULES=get",      false, KeywordKind::Command},
    {"MODULE=get",       false, KeywordKind::Command},
    {"MODULE=set",       true,  KeywordKind::Command},
    {"LOGIN_PWM=get",    false, KeywordKind::Command},
    {"LOGIN_VPW=get",    false, KeywordKind::Command},
    {"LOGIN_91412=get",  false, KeywordKind::Command},
    {"LOGIN_AUTO=get",   false, KeywordKind::Command},
    {"LOGIN_14230=get",  false, KeywordKind::Command},
    {"LOGOUT=set",       false, KeywordKind::Command},
    {"ABOUT=get",        false, KeywordKind::Command},
    {"DTC03=get",        false, KeywordKind::Command},
    {"DTC07=get",        false, KeywordKind::Command},
    {"CLEAR04=get",      false, KeywordKind::Command},
    {"VIN=get",          false, KeywordKind::Reading},
    {"CALID=get",        false, KeywordKind::Reading},
    {"FF-DTC=get",       false, KeywordKind::Reading},
    {"TESTS06=get",      false, KeywordKind::Reading},
    {"TESTS06=stream",   true,  KeywordKind::Reading},
    {"TESTS05=get",      false, KeywordKind::Reading},
    {"CVN=get",          false, KeywordKind::Reading},
    {"IPT=get",          false, KeywordKind::Reading},
};
// clang-format on

constexpr bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The index of a keyword spelled exactly so in kCommandKeywords, or -1. (An
// index rather than a pointer: a pointer's comparison with null is no constant
// expression to every compiler, under the address sanitizer for one.)
constexpr int CommandKeywordIndex(const char* keyword) {
    int index = 0;
    for (const KeywordRow& row : kCommandKeywords) {
        if (SameText(row.keyword, keyword)) { return index; }
        ++index;
    }
    return -1;
}

// --- Tokens ---------------------------------------------------------------
// A CommandToken is a run without "|" and spaces; the ArgumentToken of a
// command that takes a value begins after any "|" and runs to the next "|"
// (a space does not end it). A token ends at the delimiter behind it, which
// is passed over with it.

constexpr bool IsCommandDelimiter(char c) { return c == '|' || c == ' '; }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Where a token lies in its line.
struct Token {
    bool found;  // false when the line is used up
    std::size_t at;
    std::size_t length;
};

// Walks a line of `length` characters, which it only reads.
class TokenReader {
public:
    constexpr TokenReader(const char* line, std::size_t length) : line_(line), length_(length) {}

    constexpr Token NextCommand() {
        while (at_ != length_ && IsCommandDelimiter(line_[at_])) { ++at_; }
        return Cut(true);
    }
    constexpr Token NextArgument() {
        while (at_ != length_ && line_[at_] == '|') { ++at_; }
        return Cut(false);
    }

private:
    constexpr Token Cut(bool spaceEnds) {
        if (at_ == length_) { return {false, at_, 0}; }
        const std::size_t from = at_;
        while (at_ != length_ && line_[at_] != '|' && !(spaceEnds && line_[at_] == ' ')) { ++at_; }
        const Token cut{true, from, at_ - from};
        if (at_ != length_) {
            ++at_;  // the delimiter goes with the token
        }
        return cut;
    }
    const char* line_;
    std::size_t length_;
    std::size_t at_ = 0;
};

// --- Numbers --------------------------------------------------------------
// The value of an ArgumentToken: leading white space skipped, an optional
// sign, the decimal digits up to the first character that is none, 0 without
// digits, clamped to the 32-bit range. Reads no further than `end`.
constexpr std::int32_t ReadDecimal(const char* text, const char* end) {
    while (text != end && IsSpace(*text)) { ++text; }
    bool negative = false;
    if (text != end && (*text == '+' || *text == '-')) { negative = *text++ == '-'; }
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;  // one past INT32_MAX; INT32_MIN's magnitude
    while (text != end && *text >= '0' && *text <= '9') {
        if (value < kLimit) { value = value * 10 + (*text - '0'); }
        ++text;
    }
    if (value > kLimit) { value = kLimit; }
    if (negative) { return static_cast<std::int32_t>(-value); }
    return static_cast<std::int32_t>(value >= kLimit ? kLimit - 1 : value);
}

namespace checks {

constexpr bool KeywordsDistinct() {
    for (std::size_t i = 0; i < sizeof kCommandKeywords / sizeof kCommandKeywords[0]; ++i) {
        if (CommandKeywordIndex(kCommandKeywords[i].keyword) != static_cast<int>(i)) { return false; }
    }
    return true;
}
static_assert(KeywordsDistinct(), "kCommandKeywords: every keyword once");

}  // namespace checks

}  // namespace morvel::tables
