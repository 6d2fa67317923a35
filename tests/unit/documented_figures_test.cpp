// What the header, the README and the docs tell a host in figures, held
// against the tables the plug-in runs on: the reference of the later mode 01
// PIDs against the PID table, row for row, and every wait the text states
// against the wait table. A change to either table that leaves the text
// behind fails here and says which line to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/frame_protocol.h"
#include "link/waits.h"
#include "mode01_pids.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

std::string FileText(const std::string& relative) {
    std::ifstream in(std::string(MORVEL_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with its lines joined and every run of white space one space; the
// header's comment leaders go too, so that a phrase may run across lines.
std::string Flowing(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::size_t from = line.find_first_not_of(' ');
        if (from != std::string::npos && line.compare(from, 2, "* ") == 0) { from += 2; }
        if (from != std::string::npos && line.compare(from, 1, "*") == 0 && line.size() == from + 1) { from += 1; }
        out += " " + (from == std::string::npos ? "" : line.substr(from));
    }
    std::string flowing;
    for (const char c : out) {
        if (c == ' ' || c == '\t') {
            if (!flowing.empty() && flowing.back() != ' ') { flowing += ' '; }
        } else {
            flowing += c;
        }
    }
    return flowing;
}

// --- The header's reference of the later PIDs ---------------------------------

// A unit as the header spells it, in ASCII.
std::string HeaderUnit(const char* unit) {
    const std::string text = unit;
    if (text.empty()) { return "-"; }
    if (text == "°F") { return "degF"; }
    return text;
}

// What a PID's value reads as, in printf's terms, or how it is shown
// otherwise: the listings, the monitor fields, a PID listed only.
std::string HeaderForm(const tables::PidRow& row) {
    const tables::RuleRow& rule = tables::RuleOf(row.rule);
    if (row.rule == tables::Rule::NotDecoded) { return "listed only"; }
    char one[16];
    char two[16];
    std::snprintf(one, sizeof one, "%%6.%df", rule.decimals);
    std::snprintf(two, sizeof two, "%%6.%df", rule.secondDecimals);
    switch (rule.layout) {
        case tables::Layout::List: return "keys";
        case tables::Layout::MonitorsThisCycle: return "monitors";
        case tables::Layout::WideRange:
        case tables::Layout::BankPair:
        case tables::Layout::OxygenSensor: return std::string(",") + one + "," + two + ",";
        case tables::Layout::MonitorStatus: return "monitors";
        case tables::Layout::One: return one;
    }
    return "?";
}

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) { text.append(width - text.size(), ' '); }
    return text + " ";
}

// The header's line for a PID: number, key, unit, form, what it is.
std::string HeaderLine(const tables::PidRow& row) {
    char pid[8];
    std::snprintf(pid, sizeof pid, "0x%02X", row.pid);
    const bool number = tables::RuleOf(row.rule).value != nullptr;
    std::string line = " *   " + Padded(pid, 4) + Padded(row.key, tables::kLongestKey) +
                       Padded(number ? HeaderUnit(tables::RuleOf(row.rule).unit) : "-", 5) +
                       Padded(HeaderForm(row), 13) + row.quantity;
    return line;
}

TEST(DocumentedFigures, TheHeaderListsEveryLaterPidAsTheTableHasIt) {
    std::vector<std::string> expected;
    for (const tables::PidRow& row : tables::kPids) {
        if (row.pid >= tables::kFirstLaterPid) { expected.push_back(HeaderLine(row)); }
    }
    std::vector<std::string> found;
    std::istringstream header(FileText("include/morvel/morvel.h"));
    for (std::string line; std::getline(header, line);) {
        if (line.rfind(" *   0x", 0) == 0) { found.push_back(line); }
    }
    std::string block;
    for (const std::string& line : expected) { block += line + "\n"; }
    EXPECT_EQ(found, expected) << "the reference in include/morvel/morvel.h reads, from the PID table:\n" << block;
}

// The range of the later PIDs and the listings, wherever the text names them.
TEST(DocumentedFigures, TheTextNamesThePidRangeAndTheListingsOfTheTable) {
    char last[8];
    std::snprintf(last, sizeof last, "0x%02X", tables::kLastPid);
    std::string later;  // the later listings: "0x20 and 0x40"
    for (std::size_t i = 1; i < tables::kListingCount; ++i) {
        char pid[8];
        std::snprintf(pid, sizeof pid, "0x%02X", tables::kListings.pid[i]);
        later += (i == 1 ? "" : i + 1 == tables::kListingCount ? " and " : ", ") + std::string(pid);
    }
    const std::string range = "0x21 to " + std::string(last);
    const std::pair<const char*, std::string> phrases[] = {
        {"include/morvel/morvel.h", "Later mode 01 PIDs, " + range},
        {"README.md", "the later mode 01 PIDs " + range + " ("},
        {"tools/host/commands/main.cpp", "and the later PIDs " + range + " ("},
        {"README.md", "(PID 0x00's list, and those of PIDs " + later + " for the later PIDs"},
    };
    for (const auto& [file, text] : phrases) {
        EXPECT_NE(Flowing(FileText(file)).find(text), std::string::npos)
            << file << " should say, from the PID table: " << text;
    }
}

// --- The waits as the text states them ----------------------------------------

std::string Ms(std::uint32_t ms) { return std::to_string(ms) + " ms"; }
std::string Seconds(std::uint32_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') { fraction.pop_back(); }
        text += "." + fraction;
    }
    return text + " s";
}

std::string Count(int n) {
    static const char* const kWords[] = {"no", "one", "two", "three", "four", "five", "six"};
    return n >= 0 && n < 7 ? kWords[n] : std::to_string(n);
}

std::uint32_t WindowOf(std::int32_t network) {
    testing::ResetLibrary();
    link::LinkState state;
    testing::SetLoginState(state, network, "68 6A F1");
    return link::FrameWaitPlan(state).windowMs;
}

TEST(DocumentedFigures, EveryWaitTheTextStatesIsTheWaitTable) {
    const link::Waits& w = link::kWaits;
    const std::string pwm = Ms(WindowOf(link::kNetworkPwm));
    const std::string vpw = Ms(WindowOf(link::kNetworkVpw));
    const std::string iso = Ms(WindowOf(link::kNetworkIsoFrame));
    testing::ResetLibrary();
    struct Phrase {
        const char* file;
        std::string text;
    };
    const Phrase phrases[] = {
        // The response windows, and what they are made of.
        {"README.md", "(" + pwm + " on J1850 PWM, " + vpw + " on VPW, " + iso + " on ISO 9141-2)"},
        {"include/morvel/morvel.h", "(J1850 PWM " + pwm + ", J1850 VPW " + vpw + ", ISO 9141-2 " + iso +
                                        "; a module may begin up to " + Ms(w.p2MaxJ1850Ms) +
                                        " after the request on J1850 and " + Ms(w.p2MaxIsoMs) +
                                        " after the frame before it on ISO 9141-2)"},
        {"docs/performance.md", "(J1850 PWM " + pwm + ", VPW " + vpw + ", ISO 9141-2 " + iso + ";"},
        {"docs/performance.md", "(J1850 PWM " + pwm + ", J1850 VPW " + vpw + ", ISO 9141-2 " + iso + ")"},
        {"docs/security.md", "(J1850 PWM " + pwm + ", VPW " + vpw + ", ISO 9141-2 " + iso + ": P2 max,"},
        {"docs/security.md", "waits out what is left of the last answer's response window (at most " +
                                 Ms(std::max({WindowOf(link::kNetworkPwm), WindowOf(link::kNetworkVpw),
                                              WindowOf(link::kNetworkIsoFrame)})) +
                                 ")"},
        {"docs/security.md", "A transaction makes at most " + Count(std::max(w.readAttempts, w.codeAttempts)) +
                                 " attempts with a " + Ms(w.silencePauseMs) + " pause after each silent one"},
        // The bound of a multi-module wait.
        {"include/morvel/morvel.h",
         "such a wait ends at the latest " + Seconds(w.windowBoundMs) + " after its modules could begin"},
        // Fixed steps.
        {"include/morvel/morvel.h", "fixed steps take them in whole " + Ms(w.pollIntervalMs) + " polls"},
        {"include/morvel/morvel.h", "instead of in fixed " + Ms(w.pollIntervalMs) + " steps"},
        {"README.md", "instead of in fixed " + Ms(w.pollIntervalMs) + " steps"},
        // Response pending.
        {"include/morvel/morvel.h", "each such answer extends the wait to " + Seconds(w.pendingExtensionMs) +
                                        " after it, and the whole wait ends at the latest " +
                                        Seconds(w.pendingBoundMs) + " after the request"},
        {"README.md", "up to " + Seconds(w.pendingExtensionMs) + " after each such answer and " +
                          Seconds(w.pendingBoundMs) + " in all"},
        // Packet replies taken early.
        {"include/morvel/morvel.h",
         "a reply is taken once the line has been quiet " + Ms(w.quietAfterReplyMs) + " behind its 71 bytes"},
        // ISO 9141-2: the gap between answer and request, the session's idle
        // limit, the initialisations.
        {"include/morvel/morvel.h", "K-line no sooner than " + Ms(w.isoRequestGapMs) + " after the last answer"},
        {"include/morvel/morvel.h",
         "when the K-line stays idle longer than " + Seconds(w.isoSessionIdleMs) + " (P3 max)"},
        {"include/morvel/morvel.h",
         "runs the initialisation again (the " + Seconds(w.isoInitPauseMs) + " of the login's)"},
        {"include/morvel/morvel.h", "(waited for " + Seconds(w.packetIsoInitPauseMs) + ", as the login's)"},
        {"include/morvel/morvel.h",
         "then ISO 9141-2 (whose initialisation alone takes " + Seconds(w.isoInitPauseMs) + ")"},
    };
    for (const Phrase& phrase : phrases) {
        EXPECT_NE(Flowing(FileText(phrase.file)).find(phrase.text), std::string::npos)
            << phrase.file << " should say, from the wait table: " << phrase.text;
    }
}

}  // namespace
}  // namespace morvel
