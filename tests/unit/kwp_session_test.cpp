// A session on a K-line car that speaks ISO 14230-4 (key bytes xx 8F after
// the 5-baud initialisation), through the frame adapter: the login and every
// transaction that works on ISO 9141-2, byte for byte on the wire; the
// automatic login finding it within the session ISO 9141-2's initialisation
// opened; the packet adapter, whose Route Box offers no ISO 14230-4.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/frame_protocol.h"
#include "morvel/morvel.h"
#include "scenario.h"
#include "tests/support/emulator_device.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::IsoEntry;
using testing::kAck19200;
using testing::kAckIso;
using testing::ScriptedDevice;

// Two modules on the K-line: the engine and, answering later, the transmission.
emulator::Scenario TwoKwpModules() {
    emulator::Scenario s;
    std::string error;
    EXPECT_TRUE(emulator::ParseScenario(R"({"network": "iso", "key_bytes": ["0xE9", "0x8F"], "ecus": [
        {"address": 16, "stored": ["P0300", "P0171"], "pending": ["P0420"], "vin": "SMVDA14K35A608217",
         "calids": ["KWP7730A15"]},
        {"address": 24, "pids": "transmission", "stored": ["P0741"], "calids": ["TRN0062107C"],
         "response_ms": [45, 50]}]})",
                                        s, error))
        << error;
    return s;
}

std::shared_ptr<testing::EmulatorDevice> Attach(emulator::Scenario scenario) {
    auto car = std::make_shared<testing::EmulatorDevice>(std::move(scenario));
    Fake().Attach(car);
    return car;
}

int Initialisations(const std::vector<std::vector<std::uint8_t>>& messages) {
    int n = 0;
    for (const auto& m : messages) { n += !m.empty() && m[0] == 0x25; }
    return n;
}

TEST(KwpSession, EveryTransactionOfIso9141WorksOnIt) {
    // clang-format off
    struct Step { const char* line; const char* sent; const char* reply; };
    const Step steps[] = {
        // request line  the request on the wire (ControlByte, then the message)  the reply
        {"VIN=get",      "06 C2 33 F1 09 02 F1",        "VIN=SMVDA14K35A608217|"},
        {"CALID=get",    "06 C2 33 F1 09 04 F3",        "CALID=KWP7730A15,TRN0062107C|"},
        {"DTC03=get",    "05 C1 33 F1 03 E8",           "DTC03=,P0300,P0171,P0741,|"},
        {"DTC07=get",    "05 C1 33 F1 07 EC",           "DTC07=,P0420,|"},
        {"FF-DTC=get",   "07 C3 33 F1 02 02 00 EB",     "FF-DTC=P0300|"},
        {"CLEAR04=get",  "05 C1 33 F1 04 E9",           "CLEAR04=True|"},
        {"DTC03=get",    "05 C1 33 F1 03 E8",           "DTC03=,|"},
    };
    // clang-format on
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        const auto car = Attach(TwoKwpModules());
        if (early) { ASSERT_EQ(testing::Send("REPLY_WAIT=set|early").text, "REPLY_WAIT=early|"); }
        ASSERT_EQ(testing::Send("TRACE=set|kwp.trace").text, "TRACE=kwp.trace|");
        const testing::Exchange login = testing::Request("LOGIN_14230=get");
        EXPECT_EQ(login.status, 0);
        EXPECT_EQ(login.text, "LOGIN_14230=True|");
        ASSERT_GE(car->box().Messages().size(), 4u);
        EXPECT_EQ(car->box().Messages()[3], Hex("06 C2 33 F1 01 00 E7"))
            << "after the rate, the K-line and the 5-baud init";
        EXPECT_EQ(testing::Link().session.networkKind, link::kNetworkKwpFrame);

        // A reading of the engine alone, and one both modules answer.
        for (const char* line : {"RPM=get", "MPH=get", "RPM=get"}) {
            const testing::Exchange r = testing::Request(line, false);
            EXPECT_EQ(r.status, 0) << line;
            EXPECT_EQ(r.text.find("TIMEOUT"), std::string::npos) << line << ": " << r.text;
        }
        for (const Step& s : steps) {
            SCOPED_TRACE(s.line);
            const std::size_t before = car->box().Messages().size();
            const testing::Exchange r = testing::Request(s.line, false);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.text, s.reply);
            ASSERT_GT(car->box().Messages().size(), before);
            EXPECT_EQ(car->box().Messages()[before], Hex(s.sent));
        }
        EXPECT_EQ(Initialisations(car->box().Messages()), 1);
        const std::string trace = Fake().FileText("kwp.trace");
        EXPECT_NE(trace.find("key bytes E9 8F: ISO 14230-4"), std::string::npos) << trace;
    }
}

TEST(KwpSession, TheLoginFindsTheProtocolTheKeyBytesName) {
    // clang-format off
    struct Case { const char* keyBytes; const char* line; const char* reply; std::size_t messages; };
    const Case cases[] = {
        // the car's key bytes  login               reply                 messages sent
        {"E9 8F",               "LOGIN_14230=get",  "LOGIN_14230=True|",  4},
        {"6B 8F",               "LOGIN_14230=get",  "LOGIN_14230=True|",  4},
        {"08 08",               "LOGIN_14230=get",  "LOGIN_14230=False|", 3},  // no ISO 14230-4 request sent
        {"94 94",               "LOGIN_14230=get",  "LOGIN_14230=False|", 3},
        {"E9 8F",               "LOGIN_91412=get",  "LOGIN_91412=False|", 3},
        {"08 08",               "LOGIN_91412=get",  "LOGIN_91412=True|",  4},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyBytes) + ", " + c.line);
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        emulator::Scenario s = emulator::ScenarioByName("iso", nullptr);
        const Bytes keys = Hex(c.keyBytes);
        s.keyBytes[0] = keys[0];
        s.keyBytes[1] = keys[1];
        const auto car = Attach(s);
        const testing::Exchange r = testing::Request(std::string(c.line) + " ABOUT=get");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text.rfind(c.reply, 0), 0u) << r.text;
        EXPECT_EQ(car->box().Messages().size(), c.messages);
    }
}

// LOGIN_AUTO goes through J1850 PWM, J1850 VPW and ISO 9141-2 as before; where
// the ISO 9141-2 initialisation answered xx 8F it logs in on ISO 14230-4 in
// that same session: one 5-baud initialisation, no second network command.
TEST(KwpSession, TheAutomaticLoginFindsItInTheSessionIso9141Opened) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        const auto car = Attach(emulator::ScenarioByName("kwp", nullptr));
        if (early) { ASSERT_EQ(testing::Send("REPLY_WAIT=set|early").text, "REPLY_WAIT=early|"); }
        const testing::Exchange r = testing::Request("LOGIN_AUTO=get");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, "LOGIN_AUTO=14230|");
        const auto& m = car->box().Messages();
        EXPECT_EQ(Initialisations(m), 1);
        int kLineSelections = 0;
        for (const auto& message : m) { kLineSelections += message == Hex("01 0A"); }
        EXPECT_EQ(kLineSelections, 1);
        EXPECT_EQ(m.back(), Hex("06 C2 33 F1 01 00 E7"));
        EXPECT_EQ(testing::Link().session.networkKind, link::kNetworkKwpFrame);
        EXPECT_EQ(testing::Request("RPM=get", false).text.find("TIMEOUT"), std::string::npos);
    }
    // An ISO 9141-2 car is found as before, and a silent K-line is not tried twice.
    testing::ResetLibrary(AdapterVariant::FrameProtocol);
    auto iso = Attach(emulator::ScenarioByName("iso", nullptr));
    EXPECT_EQ(testing::Request("LOGIN_AUTO=get").text, "LOGIN_AUTO=91412|");
    testing::ResetLibrary(AdapterVariant::FrameProtocol);
    emulator::Scenario asleep = emulator::ScenarioByName("kwp", nullptr);
    asleep.faults.push_back({emulator::Fault::IsoInitFail, 1, 0, 0});
    iso = Attach(asleep);
    EXPECT_EQ(testing::Request("LOGIN_AUTO=get ABOUT=get").text.rfind("LOGIN_AUTO=False|ABOUT=", 0), 0u);
    EXPECT_EQ(Initialisations(iso->box().Messages()), 1);
}

// What the judge of ISO 14230-4 answers takes and leaves, through the frame
// adapter's entries: an answer as long as its data (more codes than three in
// one message), and nothing of ISO 9141-2's form.
TEST(KwpSession, AnswersAreTakenAsLongAsTheirFormatByteCounts) {
    // clang-format off
    struct Case { const char* line; Bytes answer; const char* reply; MorvelStatus status; };
    const Case cases[] = {
        {"DTC03=get", IsoEntry("8B F1 10 43 01 43 01 96 02 34 04 20 11 11"),
                      "DTC03=,P0143,P0196,P0234,P0420,P1111,|",   0},
        {"DTC03=get", IsoEntry("87 F1 10 43 03 00 00 00 00 00"),  "DTC03=,P0300,|", 0},
        {"ECT=get",   IsoEntry("83 F1 11 41 05 7E"),              "ECT=   187|",     0},  // 86 degrees C
        {"ECT=get",   IsoEntry("48 6B 10 41 05 7E"),              "ECT=",            MORVEL_STATUS_NETWORK_INVALID},
        {"ECT=get",   IsoEntry("84 F1 11 41 05 7E"),              "ECT=",            MORVEL_STATUS_NETWORK_INVALID},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " -> " + c.reply);
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        auto box = Fake().Attach<ScriptedDevice>();
        box->Then(kAck19200).Then(kAckIso).Then(Hex("03 55 E9 8F")).Then(IsoEntry("86 F1 10 41 00 BE 1F A8 13"));
        ASSERT_EQ(testing::Send("LOGIN_14230=get").text, "LOGIN_14230=True|");
        box->Then(c.answer).Then(c.answer).Then(c.answer);
        const testing::Exchange r = testing::Request(c.line, false);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text.rfind(c.reply, 0), 0u) << r.text;
    }
}

TEST(KwpSession, ThePacketAdapterOffersNoIso14230) {
    testing::ResetLibrary(AdapterVariant::PacketProtocol);
    auto box = Fake().Attach<ScriptedDevice>();
    const testing::Exchange r = testing::Request("LOGIN_14230=get ABOUT=get");
    EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_NOT_OFFERED);
    EXPECT_EQ(r.text, "LOGIN_14230=False|");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].status, MORVEL_STATUS_NETWORK_NOT_OFFERED);
    EXPECT_TRUE(box->Messages().empty()) << "nothing sent";
    EXPECT_EQ(Fake().SleptMs(), 0u) << "at once";
    EXPECT_STREQ(morvel_status_text(MORVEL_STATUS_NETWORK_NOT_OFFERED), "Network not offered by the Route Box");
}

}  // namespace
}  // namespace morvel
