// The host keeps its own copies of the plug-in's tables (it sees only the
// public header): the parameter keywords, the GM modules, what the trace
// table needs to read the wire (the mode 01 arithmetic, the code letters and
// the packet reply's layout) and the figures of a K-line session's
// keep-alive. Each copy is held here against the plug-in's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "answer_decoding.h"
#include "codes/gm_module_codes.h"
#include "codes/trouble_code_text.h"
#include "kline_keep_alive.h"
#include "link/packet_protocol.h"
#include "link/waits.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_decoding.h"
#include "parameters.h"
#include "plugin/command_table.h"
#include "plugin/poll_scheduler.h"
#include "reply_items.h"
#include "request_keywords.h"
#include "trace_reader.h"
#include "trouble_code_items.h"
#include "unused_values.h"

namespace morvel::host {
namespace {

bool Same(const char* a, const char* b) { return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0; }

TEST(HostTables, EveryParameterKeywordOfThePluginIsAParameterOfTheHost) {
    ASSERT_LE(plugin::kParameterKeywordRows, kLiveParameterCount);
    for (const plugin::ParameterKeyword& row : plugin::kParameterKeywords) {
        const LiveParameter* found = nullptr;
        for (const LiveParameter& parameter : kLiveParameters) {
            if (Same(parameter.onceKeyword, row.once) && Same(parameter.repeatedKeyword, row.repeated)) {
                found = &parameter;
            }
        }
        ASSERT_NE(found, nullptr) << (row.once != nullptr ? row.once : row.repeated);
        EXPECT_STREQ(found->replyKey, live::ReplyKey(row.slot)) << found->word;
        EXPECT_EQ(found->pid, row.slot) << found->word;
    }
}

// What `send` warns about: the host's list of keywords is every keyword the
// plug-in accepts, no other, each taking a value where the plug-in's does.
// Between its own requests the host keeps a K-line session as the plug-in
// does inside a call.
TEST(HostTables, TheHostKeepsAKLineSessionByThePluginsFigures) {
    EXPECT_EQ(kKLineSessionIdle.count(), link::kWaits.isoSessionIdleMs);
    EXPECT_EQ(kKeepAliveIdle.count(), link::kWaits.keepAliveIdleMs);
    EXPECT_EQ(kKeepAliveMargin.count(), link::kWaits.keepAliveMarginMs);
}

TEST(HostTables, TheKeywordsSendKnowsAreThePluginsKeywords) {
    std::map<std::string, bool> plugins;  // keyword: takes a value
    const auto visit = [](const char* keyword, plugin::Group group, void* context) {
        plugin::Command command{};
        const bool takesValue =
            group == plugin::Group::First && plugin::FindFirstGroup(keyword, command) && command.takesValue;
        (*static_cast<std::map<std::string, bool>*>(context))[keyword] = takesValue;
    };
    plugin::ForEachKeyword(visit, &plugins);
    plugin::ForEachAddedKeyword(visit, &plugins);
    std::map<std::string, bool> hosts;
    for (const RequestKeyword& keyword : RequestKeywords()) {
        EXPECT_TRUE(hosts.emplace(keyword.keyword, keyword.takesValue).second) << keyword.keyword << " twice";
        // A value-taking parameter keyword is a stream with an interval.
        int slot = -1;
        bool repeated = false;
        const bool reading = plugin::MatchReadingKeyword(keyword.keyword.c_str(), slot, repeated);
        plugin::Command command{};
        const bool parameter = plugin::FindFirstGroup(keyword.keyword.c_str(), command) &&
                               (reading || command.slot != 0 || keyword.keyword.find("=stream") != std::string::npos);
        EXPECT_EQ(keyword.isStream, parameter && keyword.takesValue) << keyword.keyword;
    }
    EXPECT_EQ(hosts, plugins);
    ASSERT_NE(FindRequestKeyword("STAT=set"), nullptr);
    EXPECT_TRUE(FindRequestKeyword("STAT=set")->isStream);
    ASSERT_NE(FindRequestKeyword("TRACE=set"), nullptr);
    EXPECT_FALSE(FindRequestKeyword("TRACE=set")->isStream);
    EXPECT_EQ(FindRequestKeyword("rpm=stream"), nullptr);
}

// The later PIDs are asked for by their reply keys, "<key>=get" and
// "<key>=stream": the host has a row for every one the plug-in derives, and
// no other.
TEST(HostTables, TheLaterPidsAreTheParametersThePluginDecodes) {
    std::set<std::string> expected;
    for (int pid = live::kFirstLaterPid; pid <= live::kLastPid; ++pid) {
        const std::string key = live::PidKey(static_cast<std::uint8_t>(pid));
        int slot = -1;
        bool repeated = false;
        if (plugin::MatchReadingKeyword((key + "=get").c_str(), slot, repeated)) {
            expected.insert(key);
            EXPECT_TRUE(plugin::MatchReadingKeyword((key + "=stream").c_str(), slot, repeated) && repeated) << key;
        }
    }
    std::set<std::string> hosts;
    for (const LiveParameter& parameter : kLiveParameters) {
        if (parameter.pid < live::kFirstLaterPid) { continue; }
        hosts.insert(parameter.replyKey);
        EXPECT_STREQ(parameter.word, parameter.replyKey);
        EXPECT_STREQ(parameter.replyKey, live::PidKey(parameter.pid)) << parameter.word;
        EXPECT_EQ(std::string(parameter.onceKeyword), std::string(parameter.replyKey) + "=get");
        EXPECT_EQ(std::string(parameter.repeatedKeyword), std::string(parameter.replyKey) + "=stream");
    }
    EXPECT_EQ(hosts, expected);
    EXPECT_EQ(kLiveParameterCount, plugin::kParameterKeywordRows + static_cast<int>(expected.size()));
}

// What `info` asks of the freeze frame exists: "FF-<key>=get" for every
// parameter that holds a value.
TEST(HostTables, EveryFreezeFrameValueTheHostAsksForIsAKeywordOfThePlugin) {
    int slot = -1;
    bool repeated = false;
    EXPECT_TRUE(plugin::MatchReadingKeyword("FF-DTC=get", slot, repeated));
    for (const LiveParameter& parameter : kLiveParameters) {
        const std::string keyword = "FF-" + std::string(parameter.replyKey) + "=get";
        EXPECT_EQ(plugin::MatchReadingKeyword(keyword.c_str(), slot, repeated), HeldInFreezeFrame(parameter))
            << keyword;
    }
}

// What each of the plug-in's decode rules gives the host to show.
struct RuleShape {
    live::DecodeRule rule;
    ValueLayout layout;
    const char* unit;
};

// clang-format off
constexpr RuleShape kRuleShapes[] = {
//   rule                                    layout                          unit
    {live::DecodeRule::SupportedList,        ValueLayout::List,              ""},
    {live::DecodeRule::MonitorStatus,        ValueLayout::MonitorStatus,     ""},
    {live::DecodeRule::FuelSystemStatus,     ValueLayout::One,               ""},
    {live::DecodeRule::Percent,              ValueLayout::One,               "%"},
    {live::DecodeRule::Temperature,          ValueLayout::One,               "°F"},
    {live::DecodeRule::FuelTrim,             ValueLayout::One,               "%"},
    {live::DecodeRule::FuelPressure,         ValueLayout::One,               "psi"},
    {live::DecodeRule::ManifoldPressure,     ValueLayout::One,               "inHg"},
    {live::DecodeRule::EngineSpeed,          ValueLayout::One,               "rpm"},
    {live::DecodeRule::VehicleSpeed,         ValueLayout::One,               "mph"},
    {live::DecodeRule::SparkAdvance,         ValueLayout::One,               "°"},
    {live::DecodeRule::AirFlow,              ValueLayout::One,               "lb/min"},
    {live::DecodeRule::SecondaryAir,         ValueLayout::One,               ""},
    {live::DecodeRule::OxygenSensor,         ValueLayout::OxygenSensor,      ""},
    {live::DecodeRule::ObdRequirement,       ValueLayout::One,               ""},
    {live::DecodeRule::AuxInput,             ValueLayout::One,               ""},
    {live::DecodeRule::Distance,             ValueLayout::One,               "mi"},
    {live::DecodeRule::RailPressureVacuum,   ValueLayout::One,               "psi"},
    {live::DecodeRule::RailPressureGauge,    ValueLayout::One,               "psi"},
    {live::DecodeRule::WideRangeVoltage,     ValueLayout::WideRange,         "V"},
    {live::DecodeRule::WideRangeCurrent,     ValueLayout::WideRange,         "mA"},
    {live::DecodeRule::Count,                ValueLayout::One,               ""},
    {live::DecodeRule::VaporPressure,        ValueLayout::One,               "inH2O"},
    {live::DecodeRule::CatalystTemperature,  ValueLayout::One,               "°F"},
    {live::DecodeRule::MonitorsThisCycle,    ValueLayout::MonitorsThisCycle, ""},
    {live::DecodeRule::ModuleVoltage,        ValueLayout::One,               "V"},
    {live::DecodeRule::AbsoluteLoad,         ValueLayout::One,               "%"},
    {live::DecodeRule::EquivalenceRatio,     ValueLayout::One,               ""},
    {live::DecodeRule::Minutes,              ValueLayout::One,               "min"},
    {live::DecodeRule::SecondaryOxygenTrim,  ValueLayout::BankPair,          "%"},
};
// clang-format on

TEST(HostTables, EveryParameterIsShownTheWayThePluginDecodesIt) {
    for (const LiveParameter& parameter : kLiveParameters) {
        // The first slots keep their own rules; PID 0x20 lists the later PIDs.
        const live::DecodeRule rule =
            parameter.pid < live::kFirstLaterPid ? live::RuleForPid(parameter.pid) : live::PidRule(parameter.pid);
        const RuleShape* shape = nullptr;
        for (const RuleShape& candidate : kRuleShapes) {
            if (candidate.rule == rule) { shape = &candidate; }
        }
        ASSERT_NE(shape, nullptr) << parameter.word << " has a rule the host cannot show";
        EXPECT_EQ(parameter.layout, shape->layout) << parameter.word;
        EXPECT_STREQ(parameter.unit, shape->unit) << parameter.word;
    }
}

// The fields of a reading are the plug-in's: as many as it writes, for every
// parameter from the boundary bytes of its rule.
TEST(HostTables, EveryReadingSplitsIntoTheHostsFields) {
    for (const LiveParameter& parameter : kLiveParameters) {
        if (parameter.layout == ValueLayout::List) { continue; }
        for (std::uint8_t byte : {0x00, 0x80, 0xFF}) {
            const std::uint8_t entry[] = {9, 0x48, 0x6B, 0x10, 0x41, parameter.pid, byte, byte, byte, byte};
            live::DecodedText decoded;
            live::DecodeParameter(entry, 0, live::Rules::EveryPid, decoded);
            const FieldReading reading = ReadFields(parameter, decoded.c_str());
            EXPECT_EQ(ValueFields(decoded.c_str()).size(), FieldsOf(parameter).size())
                << parameter.word << ": " << decoded.c_str();
            EXPECT_TRUE(reading.failure.empty()) << parameter.word;
        }
    }
}

TEST(HostTables, TheGmModulesAreThePluginsInItsOrder) {
    ASSERT_EQ(kGmModuleCount, codes::kGmModuleCount);
    for (int i = 0; i < kGmModuleCount; ++i) {
        const codes::GmModule& module = codes::kGmModules[i];
        EXPECT_STREQ(kGmModules[i].keywordName, module.readName) << i;
        EXPECT_STREQ(kGmModules[i].replyName, module.tag + 1) << i;  // the tag without its "_"
        EXPECT_EQ(kGmModules[i].address, module.address) << i;
    }
    ASSERT_EQ(kGmReadKindCount, codes::kGmMaskCount);
    for (int i = 0; i < kGmReadKindCount; ++i) {
        EXPECT_STREQ(kGmReadKinds[i].keywordSuffix, codes::kGmMasks[i].keywordSuffix) << i;
        EXPECT_EQ(std::string(kGmReadKinds[i].replySuffix) + "=", codes::kGmMasks[i].keySuffix) << i;
    }
}

std::string Hex(int byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    return text;
}

// The host's words for the keys of a supported-PID listing.
std::string SupportedWords(const std::string& listing) {
    std::string words;
    for (const std::string& key : ValueFields(listing)) {
        int pid = 0;
        while (pid <= 0x20 && key != live::ReplyKey(pid)) { ++pid; }
        const LiveParameter* parameter = FindLiveParameterByPid(static_cast<std::uint8_t>(pid));
        words += " " + (parameter != nullptr ? std::string(parameter->word) : Hex(pid));
    }
    return words;
}

// What the trace table shows of a mode 01 answer, for every PID and the
// boundary bytes of every rule, from what the plug-in makes of the same bytes.
TEST(HostTables, TheTraceTableDecodesAnswersAsThePluginDoes) {
    constexpr std::uint8_t kBytes[] = {0x00, 0x01, 0x0C, 0x5A, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    for (int pid = 0; pid <= 0x21; ++pid) {
        for (std::uint8_t a : kBytes) {
            for (std::uint8_t b : kBytes) {
                // A frame entry: its length byte, header, service, PID, A to D.
                const std::uint8_t entry[] = {9, 0x48, 0x6B, 0x10, 0x41, static_cast<std::uint8_t>(pid),
                                              a, b,    0x07, 0x65};
                live::DecodedText decoded;
                live::DecodeParameter(entry, 0, live::Rules::FirstParameters, decoded);
                const std::string plugin(decoded.c_str());
                const std::string host = DescribeMessage(entry + 1, sizeof entry - 1);
                const LiveParameter* parameter = FindLiveParameterByPid(static_cast<std::uint8_t>(pid));
                const std::string name = parameter != nullptr ? parameter->word : "PID " + Hex(pid);
                const std::vector<std::string> fields = ValueFields(plugin);
                const std::string shown = "PID " + Hex(pid) + " A " + Hex(a) + " B " + Hex(b);
                bool decodes = true;
                switch (live::RuleForPid(static_cast<std::uint8_t>(pid))) {
                    case live::DecodeRule::SupportedList:
                        EXPECT_EQ(host, name + ":" + SupportedWords(plugin)) << shown;
                        break;
                    case live::DecodeRule::MonitorStatus:
                        EXPECT_EQ(host, name + ": warning light " + (fields[0] == "True" ? "on" : "off") + ", " +
                                            fields[1] + " stored codes")
                            << shown;
                        break;
                    case live::DecodeRule::OxygenSensor: {
                        // A trim byte of FF: the sensor is not used in the trim (SAE J1979),
                        // in the trace table and in what watch and info make of the reading.
                        const std::string trim = b == 0xFF ? std::string(kNotUsed) : fields[1] + " %";
                        EXPECT_EQ(host, FieldsOf(*parameter)[0].label + " " + fields[0] + " V, " +
                                            FieldsOf(*parameter)[1].label + " " + trim)
                            << shown;
                        FieldReading reading = ReadFields(*parameter, plugin);
                        MarkNotUsed(*parameter, reading);
                        EXPECT_EQ(reading.values[0], fields[0]) << shown;
                        EXPECT_EQ(reading.values[1], b == 0xFF ? std::string(kNotUsed) : fields[1]) << shown;
                        break;
                    }
                    case live::DecodeRule::Percent:
                    case live::DecodeRule::Temperature:
                    case live::DecodeRule::FuelTrim:
                    case live::DecodeRule::FuelPressure:
                    case live::DecodeRule::ManifoldPressure:
                    case live::DecodeRule::EngineSpeed:
                    case live::DecodeRule::VehicleSpeed:
                    case live::DecodeRule::SparkAdvance:
                    case live::DecodeRule::AirFlow:
                        EXPECT_EQ(host, name + " " + fields[0] + " " + parameter->unit) << shown;
                        break;
                    default:  // a status text or a code: the table shows the bytes
                        decodes = false;
                        EXPECT_EQ(host, name + ": " + Hex(a) + " " + Hex(b) + " 07 65") << shown;
                }
                // The data bytes the plug-in's rule reads are all the host's needs;
                // an answer with fewer is no reading of the PID.
                const auto needed = static_cast<std::size_t>(
                    live::DataBytesOf(static_cast<std::uint8_t>(pid), live::Rules::FirstParameters));
                if (decodes) {
                    EXPECT_EQ(DescribeMessage(entry + 1, 5 + needed), host) << shown;
                    EXPECT_EQ(DescribeMessage(entry + 1, 5 + needed - 1),
                              name + (needed == 1 ? "" : ": " + Hex(a) + (needed > 2 ? " " + Hex(b) : "")) +
                                  (needed == 4 ? " 07" : ""))
                        << shown;
                }
            }
        }
    }
}

TEST(HostTables, TheTraceTableSpellsCodesAndReadsPacketsAsThePluginDoes) {
    constexpr std::uint8_t kBytes[] = {0x00, 0x01, 0x0F, 0x10, 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
    for (std::uint8_t first : kBytes) {
        for (std::uint8_t second : kBytes) {
            char code[codes::kTroubleCodeTextSize];
            codes::FormatTroubleCode(first, second, code);
            EXPECT_EQ(TroubleCodeText(first, second), code) << Hex(first) << " " << Hex(second);
        }
    }
    EXPECT_EQ(kTraceFirstRecord, static_cast<std::size_t>(link::kFirstRecord));
    EXPECT_EQ(kTraceRecordSize, static_cast<std::size_t>(link::kRecordSize));
    EXPECT_EQ(kTraceMaxRecords, link::kMaxRecords);
}

}  // namespace
}  // namespace morvel::host
