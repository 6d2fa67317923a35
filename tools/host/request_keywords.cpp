#include "request_keywords.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "parameters.h"
#include "trouble_code_items.h"

namespace morvel::host {
namespace {

// The keywords that are neither live parameters nor GM module commands.
// clang-format off
const RequestKeyword kCommands[] = {
//   keyword             value  stream
    {"PORT_NUM=get",     false, false},
    {"PORT_NUM=set",     true,  false},
    {"PORT_BAUD=set",    true,  false},
    {"REPLY_WAIT=get",   false, false},
    {"REPLY_WAIT=set",   true,  false},
    {"TRACE=get",        false, false},
    {"TRACE=set",        true,  false},
    {"MODULES=get",      false, false},
    {"MODULE=get",       false, false},
    {"MODULE=set",       true,  false},
    {"LOGIN_PWM=get",    false, false},
    {"LOGIN_VPW=get",    false, false},
    {"LOGIN_91412=get",  false, false},
    {"LOGIN_AUTO=get",   false, false},
    {"LOGIN_14230=get",  false, false},
    {"LOGOUT=set",       false, false},
    {"ABOUT=get",        false, false},
    {"DTC03=get",        false, false},
    {"DTC07=get",        false, false},
    {"CLEAR04=get",      false, false},
    {"VIN=get",          false, false},
    {"CALID=get",        false, false},
    {"FF-DTC=get",       false, false},
};
// clang-format on

std::vector<RequestKeyword> AllKeywords() {
    std::vector<RequestKeyword> all(std::begin(kCommands), std::end(kCommands));
    for (const LiveParameter& parameter : kLiveParameters) {
        if (parameter.onceKeyword != nullptr) {
            all.push_back({parameter.onceKeyword, false, false});
        }
        if (parameter.repeatedKeyword != nullptr) {
            all.push_back({parameter.repeatedKeyword, true, true});
        }
        if (HeldInFreezeFrame(parameter)) {
            all.push_back({"FF-" + std::string(parameter.replyKey) + "=get", false, false});
        }
    }
    for (const GmModule& module : kGmModules) {
        for (const GmReadKind& kind : kGmReadKinds) {
            all.push_back({"DTCGM_" + std::string(module.keywordName) + kind.keywordSuffix, false, false});
        }
        all.push_back({"CLEARGM_" + std::string(module.replyName) + "=get", false, false});
    }
    return all;
}

bool IsCommandDelimiter(char c) { return c == '|' || c == ' '; }

// The number the plug-in reads from a value: blanks, a sign, the leading
// digits; nothing else counts, and it stops at the 32-bit limits.
std::int64_t AsThePluginReads(std::string_view text) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos) {
        return 0;
    }
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at++] == '-';
    }
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), std::int64_t{1} << 31);
    }
    return negative ? -value : std::min<std::int64_t>(value, INT32_MAX);
}

bool WholeMilliseconds(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return false;
    }
    text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
    return text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos &&
           std::stoll(std::string(text)) <= INT32_MAX;
}

}  // namespace

const std::vector<RequestKeyword>& RequestKeywords() {
    static const std::vector<RequestKeyword> all = AllKeywords();
    return all;
}

const RequestKeyword* FindRequestKeyword(std::string_view token) {
    const auto& all = RequestKeywords();
    const auto found =
        std::find_if(all.begin(), all.end(), [token](const RequestKeyword& row) { return row.keyword == token; });
    return found == all.end() ? nullptr : &*found;
}

std::vector<std::string> RequestLineWarnings(std::string_view line) {
    std::vector<std::string> warnings;
    size_t at = 0;
    bool afterUnknown = false;  // the number after an unknown "NOSUCH=stream" says nothing new
    for (;;) {
        while (at < line.size() && IsCommandDelimiter(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            break;
        }
        size_t end = at;
        while (end < line.size() && !IsCommandDelimiter(line[end])) {
            ++end;
        }
        const std::string token(line.substr(at, end - at));
        at = end == line.size() ? end : end + 1;
        const RequestKeyword* keyword = FindRequestKeyword(token);
        const bool number = token.find_first_not_of("0123456789") == std::string::npos;
        if (keyword == nullptr && number && afterUnknown) {
            afterUnknown = false;
            continue;
        }
        afterUnknown = keyword == nullptr;
        if (keyword == nullptr) {
            warnings.push_back("\"" + token + "\" is no keyword of the plug-in: it skips it (keywords match exactly, " +
                               "letter case included; see `morvel-host caps` and `morvel-host parameters`)");
            continue;
        }
        if (!keyword->takesValue) {
            continue;
        }
        // The value: leading bars skipped, then up to the next bar.
        while (at < line.size() && line[at] == '|') {
            ++at;
        }
        if (at == line.size()) {
            if (keyword->isStream) {
                warnings.push_back(token + " has no interval: the plug-in reads it once");
            }
            break;
        }
        end = std::min(line.find('|', at), line.size());
        const std::string_view value = line.substr(at, end - at);
        at = end == line.size() ? end : end + 1;
        if (keyword->isStream && !WholeMilliseconds(value)) {
            const std::int64_t read = AsThePluginReads(value);
            warnings.push_back("the interval \"" + std::string(value) + "\" of " + token +
                               " is no whole number of milliseconds (0 to 2147483647): the plug-in reads it as " +
                               std::to_string(read) + (read <= 0 ? ", one reading" : " ms"));
        }
    }
    return warnings;
}

}  // namespace morvel::host
