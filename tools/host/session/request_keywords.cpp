/*
 * Holds one table of the keywords a request line may carry and checks a line against it.
 * AllKeywords merges the language's own command table with keywords derived from the live
 * parameters and the GM modules, so a new row in one of those tables is known here without a
 * change. RequestLineWarnings walks the line with the token reader, looks each command up and
 * reads a value only where the keyword takes one; a wrong takesValue would make it judge a value
 * as a command.
 */
#include "request_keywords.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "parameters.h"
#include "request_language.h"
#include "trouble_code_items.h"

namespace morvel::host {
namespace {

std::vector<RequestKeyword> AllKeywords() {
    // The keywords that are neither live parameters nor GM module commands:
    // the request language's own table.
    std::vector<RequestKeyword> all;
    for (const tables::KeywordRow& row : tables::kCommandKeywords) {
        const std::string_view keyword = row.keyword;
        // 7 is the length of "=stream"; the size test asks for at least one character in front of
        // it and keeps the subtraction from wrapping.
        const bool isStream = keyword.size() > 7 && keyword.substr(keyword.size() - 7) == "=stream";
        all.push_back({row.keyword, row.takesValue, isStream});
    }
    for (const LiveParameter& parameter : kLiveParameters) {
        if (parameter.onceKeyword != nullptr) { all.push_back({parameter.onceKeyword, false, false}); }
        if (parameter.repeatedKeyword != nullptr) { all.push_back({parameter.repeatedKeyword, true, true}); }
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

// The number the plug-in reads from a value.
std::int64_t AsThePluginReads(std::string_view text) {
    return tables::ReadDecimal(text.data(), text.data() + text.size());
}

bool WholeMilliseconds(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) { return false; }
    text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
    // The length test must come first: ten digits fit std::stoll, which throws on a number too
    // large for it. 2147483648 passes the length test and fails the last one; "-5" fails on its
    // sign.
    return text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos &&
           std::stoll(std::string(text)) <= INT32_MAX;
}

}  // namespace

const std::vector<RequestKeyword>& RequestKeywords() {
    // Built on the first call and kept unchanged until the program ends, so pointers from
    // FindRequestKeyword stay valid.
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
    tables::TokenReader tokens(line.data(), line.size());
    bool afterUnknown = false;  // the number after an unknown "NOSUCH=stream" says nothing new
    for (;;) {
        const tables::Token command = tokens.NextCommand();
        if (!command.found) { break; }
        const std::string token(line.substr(command.at, command.length));
        const RequestKeyword* keyword = FindRequestKeyword(token);
        const bool number = token.find_first_not_of("0123456789") == std::string::npos;
        // "NOSUCH=stream|500|600" warns of NOSUCH, passes over 500 and clears the flag, then warns
        // of 600.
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
        if (!keyword->takesValue) { continue; }
        // The value: leading bars skipped, then up to the next bar.
        const tables::Token argument = tokens.NextArgument();
        // Without a value there is nothing left to walk, so the loop ends; only a stream keyword
        // gets a warning for it.
        if (!argument.found) {
            if (keyword->isStream) { warnings.push_back(token + " has no interval: the plug-in reads it once"); }
            break;
        }
        const std::string_view value = line.substr(argument.at, argument.length);
        if (keyword->isStream && !WholeMilliseconds(value)) {
            // Text without leading digits reads as 0, which the message words as one reading.
            const std::int64_t read = AsThePluginReads(value);
            warnings.push_back("the interval \"" + std::string(value) + "\" of " + token +
                               " is no whole number of milliseconds (0 to 2147483647): the plug-in reads it as " +
                               std::to_string(read) + (read <= 0 ? ", one reading" : " ms"));
        }
    }
    return warnings;
}

}  // namespace morvel::host
