// The host keeps its own copies of the plug-in's tables (it sees only the
// public header): the parameter keywords and the GM modules. Each copy is
// held here against the plug-in's own table, row for row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codes/gm_module_codes.h"
#include "live/parameter_catalogue.h"
#include "parameters.h"
#include "plugin/poll_scheduler.h"
#include "trouble_code_items.h"

namespace morvel::host {
namespace {

bool Same(const char* a, const char* b) { return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0; }

TEST(HostTables, EveryParameterKeywordOfThePluginIsAParameterOfTheHost) {
    ASSERT_EQ(kLiveParameterCount, plugin::kParameterKeywordRows);
    for (const plugin::ParameterKeyword& row : plugin::kParameterKeywords) {
        const LiveParameter* found = nullptr;
        for (const LiveParameter& parameter : kLiveParameters) {
            if (Same(parameter.onceKeyword, row.once) && Same(parameter.repeatedKeyword, row.repeated)) {
                found = &parameter;
            }
        }
        ASSERT_NE(found, nullptr) << (row.once != nullptr ? row.once : row.repeated);
        EXPECT_STREQ(found->replyKey, live::ReplyKey(row.slot)) << found->word;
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
//   rule                                    layout                      unit
    {live::DecodeRule::SupportedList,        ValueLayout::List,          ""},
    {live::DecodeRule::MonitorStatus,        ValueLayout::MonitorStatus, ""},
    {live::DecodeRule::FuelSystemStatus,     ValueLayout::One,           ""},
    {live::DecodeRule::Percent,              ValueLayout::One,           "%"},
    {live::DecodeRule::Temperature,          ValueLayout::One,           "°F"},
    {live::DecodeRule::FuelTrim,             ValueLayout::One,           "%"},
    {live::DecodeRule::FuelPressure,         ValueLayout::One,           "psi"},
    {live::DecodeRule::ManifoldPressure,     ValueLayout::One,           "inHg"},
    {live::DecodeRule::EngineSpeed,          ValueLayout::One,           "rpm"},
    {live::DecodeRule::VehicleSpeed,         ValueLayout::One,           "mph"},
    {live::DecodeRule::SparkAdvance,         ValueLayout::One,           "°"},
    {live::DecodeRule::AirFlow,              ValueLayout::One,           "lb/min"},
    {live::DecodeRule::SecondaryAir,         ValueLayout::One,           ""},
    {live::DecodeRule::OxygenSensor,         ValueLayout::OxygenSensor,  ""},
    {live::DecodeRule::ObdRequirement,       ValueLayout::One,           ""},
    {live::DecodeRule::AuxInput,             ValueLayout::One,           ""},
};
// clang-format on

TEST(HostTables, EveryParameterIsShownTheWayThePluginDecodesIt) {
    for (const plugin::ParameterKeyword& row : plugin::kParameterKeywords) {
        const live::DecodeRule rule = live::RuleForPid(row.slot);
        const LiveParameter& parameter = *FindLiveParameter(live::ReplyKey(row.slot));
        const RuleShape* shape = nullptr;
        for (const RuleShape& candidate : kRuleShapes) {
            if (candidate.rule == rule) {
                shape = &candidate;
            }
        }
        ASSERT_NE(shape, nullptr) << parameter.word << " has a rule the host cannot show";
        EXPECT_EQ(parameter.layout, shape->layout) << parameter.word;
        EXPECT_STREQ(parameter.unit, shape->unit) << parameter.word;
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

}  // namespace
}  // namespace morvel::host
