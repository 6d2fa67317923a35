// Which transaction each trouble-code command runs in each configuration, seen
// from the host through OMGetData; and the keyword table as a whole.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codes/gm_module_codes.h"
#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "morvel/morvel.h"
#include "plugin/command_table.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::ScriptedDevice;

enum class Config { Packet, Frame, Simulated };

const char* Name(Config c) {
    switch (c) {
        case Config::Packet: return "packet adapter";
        case Config::Frame: return "frame adapter";
        case Config::Simulated: return "frame adapter, simulated vehicle";
    }
    return "";
}

// A logged-in VPW link in the given configuration, with a silent vehicle.
std::shared_ptr<ScriptedDevice> Connect(Config config) {
    const bool packets = config == Config::Packet;
    testing::ResetLibrary(packets ? AdapterVariant::PacketProtocol : AdapterVariant::FrameProtocol,
                          config == Config::Simulated);
    auto box = Fake().Attach<ScriptedDevice>();
    EXPECT_EQ(link::OpenPort(testing::Link(), 1), MORVEL_STATUS_OK);
    testing::SetLoginState(testing::Link(), link::kNetworkVpw, "68 6A F1");
    return box;
}

using testing::Exchange;
using testing::Request;

std::string StatusText(std::uint8_t status) {
    codes::GmStatusText text;
    codes::FormatGmStatus(status, text);
    return text.c_str();
}

// Stored read and generic clear in the frame form: what the frame adapter
// answers a GM command with.
constexpr char kStoredFrame[] = "F5 68 6A F1 03 CD";
constexpr char kClearFrame[] = "15 68 6A F1 04 9E";

TEST(CodeRouting, EveryCellOfTheTable) {
    struct Cell {
        const char* keyword;
        Config config;
        std::string reply;
        const char* request;  // the first message on the line
    };
    const std::string s80 = StatusText(0x80);
    // clang-format off
    const Cell cells[] = {
        {"DTC03=get", Config::Packet, "DTC03=No Client Response|", "70 02 04 68 6A F1 03 00 00 00 00 00 00 00 CC"},
        {"DTC03=get", Config::Frame, "DTC03=,No Codes,|", kStoredFrame},
        {"DTC03=get", Config::Simulated, "DTC03=,P0143,P0196,P0234,|", kStoredFrame},
        {"DTC07=get", Config::Packet, "DTC07=No Client Response|", "70 02 04 68 6A F1 07 00 00 00 00 00 00 00 D0"},
        {"DTC07=get", Config::Frame, "DTC07=,No Codes,|", "F5 68 6A F1 07 B9"},
        {"DTC07=get", Config::Simulated, "DTC07=,P0143,P0196,P0234,|", "F5 68 6A F1 07 B9"},
        {"CLEAR04=get", Config::Packet, "CLEAR04=No Server Response|", "70 02 04 68 6A F1 04 00 00 00 00 00 00 00 CD"},
        {"CLEAR04=get", Config::Frame, "CLEAR04=False|", kClearFrame},
        // The simulated generic clear is the packet form, answered with a canned record.
        {"CLEAR04=get", Config::Simulated, "CLEAR04=True|", "70 00 04 68 6A F1 04 00 00 00 00 00 00 00 CB"},
        {"DTCGM_BODY_MIL=get", Config::Packet, "DTCGM_BODY_MIL=No Client Response|",
         "70 02 07 6C 40 F1 19 80 FF 00 00 00 00 00 3E"},
        {"DTCGM_BODY_MIL=get", Config::Frame, "DTC03=,No Codes,|", kStoredFrame},
        {"DTCGM_BODY_MIL=get", Config::Simulated, "DTCGM_BODY_MIL=,P0143," + s80 + "|",
         "70 00 07 6C 40 F1 19 80 FF 00 00 00 00 00 3C"},
        {"DTCGM_ENGINE_PENDING=get", Config::Frame, "DTC03=,No Codes,|", kStoredFrame},
        {"DTCGM_DRIVERDOOR_HISTORY=get", Config::Packet, "DTCGM_DRIVEDOOR_HISTORY=No Client Response|",
         "70 02 07 6C A0 F1 19 10 FF 00 00 00 00 00 2E"},
        {"CLEARGM_BODY=get", Config::Packet, "CLEARGM_BODY=No Client Response|",
         "70 02 04 6C 40 F1 14 00 00 00 00 00 00 00 B7"},
        {"CLEARGM_BODY=get", Config::Frame, "CLEAR04=False|", kClearFrame},
        {"CLEARGM_BODY=get", Config::Simulated, "CLEAR04=True|", kClearFrame},
        {"CLEARGM_ENGINE=get", Config::Packet, "CLEARGM_ENGINE=No Client Response|",
         "70 02 04 6C 10 F1 14 00 00 00 00 00 00 00 87"},
        {"CLEARGM_ENGINE=get", Config::Frame, "CLEAR04=False|", kClearFrame},
        {"CLEARGM_ENGINE=get", Config::Simulated, "CLEARGM_ENGINE=True|",
         "70 00 04 6C 10 F1 14 00 00 00 00 00 00 00 85"},
        {"CLEARGM_DRIVEDOOR=get", Config::Packet, "CLEARGM_DRIVEDOOR=No Client Response|",
         "70 02 04 6C A0 F1 14 00 00 00 00 00 00 00 17"},
    };
    // clang-format on
    for (const Cell& c : cells) {
        SCOPED_TRACE(std::string(c.keyword) + ", " + Name(c.config));
        auto box = Connect(c.config);
        const Exchange r = Request(c.keyword);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.text, c.reply);
        ASSERT_FALSE(box->Messages().empty());
        EXPECT_EQ(box->Messages()[0], Hex(c.request));
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].status, MORVEL_STATUS_OK);
    }
}

// With canned answers only modules 0x10, 0x18, 0x1A and 0x28 are cleared by a
// GM clear; every other module's clear is the emission-code clear. Reads run
// as GM reads for every module.
TEST(CodeRouting, EveryModuleInEveryConfiguration) {
    const std::set<int> simulatedGmClears = {0x10, 0x18, 0x1A, 0x28};
    const std::pair<const char*, std::uint8_t> masks[] = {{"_MIL", 0x80}, {"_PENDING", 0x08}, {"_HISTORY", 0x10}};
    for (Config config : {Config::Packet, Config::Frame, Config::Simulated}) {
        for (const codes::GmModule& m : codes::kGmModules) {
            for (const auto& [suffix, mask] : masks) {
                const std::string keyword = std::string("DTCGM_") + m.readName + suffix + "=get";
                SCOPED_TRACE(keyword + ", " + Name(config));
                auto box = Connect(config);
                const Exchange r = Request(keyword);
                ASSERT_FALSE(box->Messages().empty());
                const Bytes& sent = box->Messages()[0];
                if (config == Config::Frame) {
                    EXPECT_EQ(r.text, "DTC03=,No Codes,|");
                    EXPECT_EQ(sent, Hex(kStoredFrame));
                } else {
                    const std::string key = std::string("DTCGM") + m.tag + suffix + "=";
                    EXPECT_EQ(r.text.substr(0, key.size() + 1), key + (config == Config::Simulated ? "," : "N"));
                    EXPECT_EQ(Bytes(sent.begin() + 3, sent.begin() + 10),
                              (Bytes{0x6C, m.address, 0xF1, 0x19, mask, 0xFF, 0x00}));
                }
            }
            const std::string keyword = std::string("CLEARGM_") + m.clearName + "=get";
            SCOPED_TRACE(keyword + ", " + Name(config));
            auto box = Connect(config);
            const Exchange r = Request(keyword);
            ASSERT_FALSE(box->Messages().empty());
            const Bytes& sent = box->Messages()[0];
            const bool gmClear =
                config == Config::Packet || (config == Config::Simulated && simulatedGmClears.count(m.address) > 0);
            if (gmClear) {
                EXPECT_EQ(r.text, std::string("CLEARGM") + m.tag +
                                      (config == Config::Packet ? "=No Client Response|" : "=True|"));
                EXPECT_EQ(Bytes(sent.begin() + 3, sent.begin() + 7), (Bytes{0x6C, m.address, 0xF1, 0x14}));
            } else {
                EXPECT_EQ(r.text, config == Config::Simulated ? "CLEAR04=True|" : "CLEAR04=False|");
                EXPECT_EQ(sent, Hex(kClearFrame));
            }
        }
    }
}

TEST(CodeRouting, ACodeCommandEndsTheRequestWithItsStatus) {
    // Items before it stay; tokens after it are not examined.
    auto box = Connect(Config::Simulated);
    Exchange r = Request("PORT_NUM=get|DTC03=get|ABOUT=get|LOGOUT=set");
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    EXPECT_EQ(r.text, "PORT_NUM=1|DTC03=,P0143,P0196,P0234,|");
    EXPECT_TRUE(link::PortIsOpen(testing::Link()));

    // The value of a parameter stream is tested as a command too.
    box = Connect(Config::Simulated);
    r = Request("RPM=stream|CLEARGM_ENGINE=get");
    EXPECT_EQ(r.text, "CLEARGM_ENGINE=True|");

    // Before a login the port is closed: every code command fails at its send.
    for (Config config : {Config::Packet, Config::Frame, Config::Simulated}) {
        for (const char* keyword : {"DTC03=get", "DTC07=get", "CLEAR04=get", "DTCGM_BODY_MIL=get", "CLEARGM_ENGINE=get",
                                    "CLEARGM_BODY=get"}) {
            SCOPED_TRACE(std::string(keyword) + ", " + Name(config));
            Connect(config);
            (void)link::ClosePort(testing::Link());
            r = Request(keyword);
            EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);
            ASSERT_EQ(r.calls.size(), 1u);
            EXPECT_EQ(r.calls[0].status, MORVEL_STATUS_PORT_SEND);
            EXPECT_EQ(r.text.find('|'), std::string::npos);  // the key alone
            EXPECT_FALSE(r.text.empty());
        }
    }

    // A near miss is no command: the line runs to its end.
    for (const char* token :
         {"CLEARGM_DRIVERDOOR=get", "DTCGM_DRIVEDOOR_MIL=get", "dtc03=get", "DTC03=get,", "CLEARGM_ENGINE=GET"}) {
        SCOPED_TRACE(token);
        box = Connect(Config::Packet);
        r = Request(token);
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.text, "");
        EXPECT_TRUE(box->Messages().empty());
    }
}

// After a GM transaction the generic requests go out with the functional
// header 68 6A F1, whatever the login left.
TEST(CodeRouting, GenericRequestsAfterAGmRequest) {
    auto box = Connect(Config::Packet);
    testing::Link().buffers.tx[1] = 0x61;  // as a J1850 PWM login leaves it
    box->Then(Hex("01"));                  // a reply without records
    ASSERT_EQ(Request("DTCGM_ABS29_MIL=get").text, "DTCGM_ABS29_MIL=No Server Response|");
    ASSERT_EQ(Request("DTC03=get").text, "DTC03=No Client Response|");
    ASSERT_EQ(box->Messages().size(), 4u);
    EXPECT_EQ(box->Messages()[1], Hex("70 02 04 68 6A F1 03 00 00 00 00 00 00 00 CC"));
}

// --- The keyword table -----------------------------------------------------------

struct Keyword {
    std::string text;
    plugin::Group group;
};

std::vector<Keyword> AllKeywords() {
    std::vector<Keyword> all;
    plugin::ForEachKeyword(
        [](const char* keyword, plugin::Group group, void* context) {
            static_cast<std::vector<Keyword>*>(context)->push_back({keyword, group});
        },
        &all);
    return all;
}

TEST(KeywordTable, OneHundredNinetyThreeDistinctKeywords) {
    const std::vector<Keyword> all = AllKeywords();
    // The 193 keywords hosts have always sent, and the settings added since:
    // REPLY_WAIT=get, REPLY_WAIT=set, TRACE=get, TRACE=set, MODULES=get,
    // MODULE=get and MODULE=set.
    constexpr std::size_t kSettingsAdded = 7;
    EXPECT_EQ(all.size(), 193u + kSettingsAdded);
    std::set<std::string> distinct;
    int counts[3] = {};
    for (const Keyword& k : all) {
        EXPECT_TRUE(distinct.insert(k.text).second) << "twice: " << k.text;
        ++counts[static_cast<int>(k.group)];
        if (k.group == plugin::Group::Second) { EXPECT_TRUE(k.text[0] == 'D' || k.text[0] == 'C') << k.text; }
    }
    EXPECT_EQ(counts[static_cast<int>(plugin::Group::First)], 6 + 54 + static_cast<int>(kSettingsAdded));
    EXPECT_EQ(counts[static_cast<int>(plugin::Group::Second)], 2 + 96 + 1 + 32);
    EXPECT_EQ(counts[static_cast<int>(plugin::Group::Third)], 2);
    for (const char* k : {"DTCGM_DRIVERDOOR_MIL=get", "DTCGM_DRIVERDOOR_PENDING=get", "DTCGM_DRIVERDOOR_HISTORY=get",
                          "CLEARGM_DRIVEDOOR=get", "DTCGM_IMMOBILE_HISTORY=get", "CLEARGM_ENGINE=get"}) {
        EXPECT_EQ(distinct.count(k), 1u) << k;
    }
}

TEST(KeywordTable, EveryKeywordReachesAHandler) {
    // Alone on a line before any login, with a silent vehicle: a keyword gives
    // an item, a failure or a transaction; a token that is none gives nothing.
    for (Config config : {Config::Packet, Config::Frame, Config::Simulated}) {
        for (const Keyword& k : AllKeywords()) {
            SCOPED_TRACE(k.text + ", " + Name(config));
            Connect(config);
            (void)link::ClosePort(testing::Link());
            const Exchange r = Request(k.text);
            EXPECT_TRUE(!r.text.empty() || r.status != MORVEL_STATUS_OK);
            if (k.group == plugin::Group::Second) {
                EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);  // its transaction ran and found the port closed
                EXPECT_TRUE(r.text.starts_with(k.text[0] == 'D' ? "DTC" : "CLEAR")) << r.text;
            }
        }
        Connect(config);
        (void)link::ClosePort(testing::Link());
        const Exchange none = Request("DTCGM_server_MIL=get");
        EXPECT_EQ(none.status, MORVEL_STATUS_OK);
        EXPECT_EQ(none.text, "");
    }
}

// The configuration is set whole: the adapter and the canned answers together
// pick the transactions, and the one combination there is not (canned answers
// with the packet adapter) is refused and leaves the configuration in force.
TEST(Configuration, SetWholeOrNotAtAll) {
    using link::Configuration;
    struct Ask {
        AdapterVariant adapter;
        bool simulation;
        bool taken;
        Configuration result;  // when taken
    };
    // clang-format off
    const Ask asks[] = {
        {AdapterVariant::FrameProtocol,  false, true,  Configuration::Frame},
        {AdapterVariant::FrameProtocol,  true,  true,  Configuration::SimulatedFrame},
        {AdapterVariant::PacketProtocol, false, true,  Configuration::Packet},
        {AdapterVariant::PacketProtocol, true,  false, Configuration::Frame},
    };
    // clang-format on
    for (const Ask& before : asks) {
        if (!before.taken) { continue; }
        for (const Ask& ask : asks) {
            SCOPED_TRACE(std::to_string(static_cast<int>(before.result)) + " then " +
                         std::to_string(static_cast<int>(ask.adapter)) + (ask.simulation ? " simulated" : ""));
            ASSERT_TRUE(link::SetConfiguration(before.adapter, before.simulation));
            EXPECT_EQ(link::SetConfiguration(ask.adapter, ask.simulation), ask.taken);
            const Configuration now = ask.taken ? ask.result : before.result;
            EXPECT_EQ(link::CurrentConfiguration(), now);
            EXPECT_EQ(link::UsesPackets(), now == Configuration::Packet);
            EXPECT_EQ(link::SimulationMode(), now == Configuration::SimulatedFrame);
        }
    }
    testing::ResetLibrary();
}

}  // namespace
}  // namespace morvel
