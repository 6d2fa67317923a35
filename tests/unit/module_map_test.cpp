// Every module known: the modules the PID lists make known (MODULES), one
// module chosen (MODULE), the monitor status and the PID lists of several
// modules combined, and readings that end once the modules that list a PID
// have answered. Cars of two modules, the transmission answering first, on
// each network, with both ways of waiting, on the fake platform's clock.
#include "link/module_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/link_state.h"
#include "morvel/morvel.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Fake;
using testing::PacketRecord;
using testing::PacketReply;
using testing::ScriptedDevice;

enum class Net { Pwm, Vpw, Iso };
const char* NameOf(Net n) { return n == Net::Pwm ? "PWM" : n == Net::Vpw ? "VPW" : "ISO 9141-2"; }

// The engine (0x10) lists the monitor status, engine speed and more; the
// transmission (0x18) the monitor status and vehicle speed (0x0D) alone.
const char kEngineList[] = "41 00 BE 1F A8 13";
const char kTransmissionList[] = "41 00 80 08 00 00";

struct Call {
    int status;
    std::string text;
    std::uint32_t ms;
    std::size_t requests;
};

class ModuleMapTest : public ::testing::Test {
protected:
    // Logs in to a car whose transmission answers the login first.
    void LogIn(Net net, bool early, bool twoModules = true) {
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        box_ = Fake().Attach<ScriptedDevice>();
        net_ = net;
        if (early) { testing::Link().port.replyWait = link::ReplyWait::Early; }
        box_->Then(testing::kAck19200)
            .Then(net == Net::Pwm   ? testing::kAckPwm
                  : net == Net::Vpw ? testing::kAckVpw
                                    : testing::kAckIso);
        if (net == Net::Iso) { box_->Then(testing::kIsoInitialised); }
        if (twoModules) {
            box_->ThenParts({{Frame(0x18, kTransmissionList), FirstMs()}, {Frame(0x10, kEngineList), SecondMs()}});
        } else {
            box_->Then(Frame(0x10, kEngineList), FirstMs());
        }
        ASSERT_EQ(testing::Send(net == Net::Pwm   ? "LOGIN_PWM=get"
                                : net == Net::Vpw ? "LOGIN_VPW=get"
                                                  : "LOGIN_91412=get")
                      .status,
                  MORVEL_STATUS_OK);
    }
    std::uint32_t FirstMs() const { return net_ == Net::Iso ? 30 : 10; }
    std::uint32_t SecondMs() const { return net_ == Net::Iso ? 70 : 40; }
    // A frame of `module` as the frame adapter passes it on, on the network in use.
    Bytes Frame(std::uint8_t module, const char* message) const {
        char head[16];
        std::snprintf(head, sizeof head, "%s 6B %02X ", net_ == Net::Pwm ? "41" : "48", module);
        const std::string text = std::string(head) + message;
        return net_ == Net::Iso ? testing::IsoEntry(text.c_str()) : testing::J1850Entry(text.c_str());
    }
    Call Run(const char* line) {
        const std::size_t before = box_->Messages().size();
        const std::uint32_t start = Fake().Now();
        const testing::Result r = testing::Send(line);
        return {r.status, r.text, Fake().Now() - start, box_->Messages().size() - before};
    }
    // What one module that sent `message` alone would read as.
    std::string AsOneModule(const char* line, const char* message) {
        const Net net = net_;
        LogIn(net, false, false);
        box_->Then(Frame(0x10, message), FirstMs());
        return Run(line).text;
    }

    std::shared_ptr<ScriptedDevice> box_;
    Net net_ = Net::Vpw;
};

TEST_F(ModuleMapTest, TheModulesOfThePidListsAndTheModuleChosen) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol);
    Fake().Attach<ScriptedDevice>();
    EXPECT_EQ(testing::Send("MODULES=get").text, "MODULES=|");
    struct Case {
        const char* line;
        int status;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"MODULE=get",              0,                          "MODULE=00|"},
        {"MODULE=set|18",           0,                          "MODULE=18|"},
        {"MODULE=get",              0,                          "MODULE=18|"},
        {"MODULE=set| 7e |MODULE=get", 0,                       "MODULE=7E|MODULE=7E|"},
        {"MODULE=set|100",          MORVEL_STATUS_PORT_NUMBER,  ""},
        {"MODULE=set|1G",           MORVEL_STATUS_PORT_NUMBER,  ""},
        {"MODULE=set|-1",           MORVEL_STATUS_PORT_NUMBER,  ""},
        {"MODULE=set|7 E",          MORVEL_STATUS_PORT_NUMBER,  ""},
        {"MODULE=get",              0,                          "MODULE=7E|"},  // refusals change nothing
        {"MODULE=set|0",            0,                          "MODULE=00|"},
        {"MODULE=set|FF",           0,                          "MODULE=FF|"},
        {"MODULE=set",              0,                          "MODULE=00|"},  // the last token: the value 0
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const testing::Result r = testing::Send(c.line);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.text);
    }

    for (const Net net : {Net::Pwm, Net::Vpw, Net::Iso}) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(net)) + (early ? ", early" : ", fixed"));
            LogIn(net, early);
            EXPECT_EQ(Run("MODULES=get").text, "MODULES=,10,18,|");
            LogIn(net, early, false);
            EXPECT_EQ(Run("MODULES=get").text, "MODULES=,10,|");
        }
    }
}

// With no module chosen the frame adapter reports the vehicle's monitor
// status and PID lists, made of every module's: the same text as one module
// sending the combined bytes would give.
TEST_F(ModuleMapTest, TheMonitorStatusAndTheListsOfEveryModuleCombined) {
    struct Case {
        const char* line;
        const char* transmission;  // answers first
        const char* engine;
        const char* combined;
    };
    // clang-format off
    const Case cases[] = {
        // Lamp on if any; counts added; a monitor supported where any module
        // has it, complete only where every module that has it is.
        {"STAT=get", "41 01 81 07 65 21", "41 01 83 76 64 24", "41 01 84 67 65 25"},
        {"STAT=get", "41 01 00 00 00 00", "41 01 03 07 E5 00", "41 01 03 07 E5 00"},
        {"STAT=get", "41 01 7E 17 01 01", "41 01 FF 70 01 00", "41 01 FF 17 01 01"},  // 126 + 127 codes: at most 127
        {"SUP-0101-0120=get", "41 00 80 08 00 00", "41 00 BE 1F A8 13", "41 00 BE 1F A8 13"},
        {"SUP-0101-0120=get", "41 00 C1 08 00 01", "41 00 BE 1F A8 12", "41 00 FF 1F A8 13"},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const Net net : {Net::Pwm, Net::Vpw, Net::Iso}) {
            for (const bool early : {false, true}) {
                SCOPED_TRACE(std::string(c.line) + ", " + c.transmission + ", " + NameOf(net) +
                             (early ? ", early" : ", fixed"));
                net_ = net;
                const std::string expected = AsOneModule(c.line, c.combined);
                LogIn(net, early);
                box_->ThenParts({{Frame(0x18, c.transmission), FirstMs()}, {Frame(0x10, c.engine), SecondMs()}});
                const Call combined = Run(c.line);
                EXPECT_EQ(combined.status, MORVEL_STATUS_OK);
                EXPECT_EQ(combined.text, expected);
                EXPECT_EQ(combined.requests, 1u);
                // A module chosen: its own answer alone.
                LogIn(net, early);
                ASSERT_EQ(Run("MODULE=set|18").status, MORVEL_STATUS_OK);
                box_->ThenParts({{Frame(0x18, c.transmission), FirstMs()}, {Frame(0x10, c.engine), SecondMs()}});
                const std::string alone = Run(c.line).text;
                testing::Link().port.chosenModule = 0;
                EXPECT_EQ(alone, AsOneModule(c.line, c.transmission));
            }
        }
    }
}

// A PID that one module lists is read at one module's pace: the reading ends
// at its answer and the next request goes out at once, without a response
// window, in both ways of waiting; a module chosen reads its own value of a
// PID several modules list, and a PID it does not answer gives the silence
// text, not another module's value.
TEST_F(ModuleMapTest, ReadingsEndOnceTheModulesThatListThePidHaveAnswered) {
    for (const Net net : {Net::Pwm, Net::Vpw, Net::Iso}) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(net)) + (early ? ", early" : ", fixed"));
            // Engine speed: the engine alone lists it. Read as on a car of one module.
            std::uint32_t oneModule[2] = {0, 0};
            for (const bool two : {false, true}) {
                LogIn(net, early, two);
                box_->Then(Frame(0x10, "41 0C 0C 01"), FirstMs()).Then(Frame(0x10, "41 0C 1A F8"), FirstMs());
                const Call first = Run("RPM=get");
                const Call second = Run("RPM=get");
                EXPECT_EQ(first.text, "RPM= 768.3|");
                EXPECT_EQ(second.text, "RPM=1726.0|");
                if (!two) {
                    oneModule[0] = first.ms;
                    oneModule[1] = second.ms;
                } else {
                    // The first may wait out the login's window (on the K-line, in
                    // fixed steps, which count it from the poll that read the frames).
                    EXPECT_LE(first.ms, oneModule[0] + 110u);
                    EXPECT_EQ(second.ms, oneModule[1]);
                }
            }

            // Vehicle speed: both list it (the transmission and, by its list's
            // 0x1F byte, the engine). The reading waits for both, and the next one
            // is not given the late frame.
            box_->ThenParts({{Frame(0x18, "41 0D 64"), FirstMs()}, {Frame(0x10, "41 0D 32"), SecondMs()}});
            const Call speed = Run("MPH=get");
            EXPECT_EQ(speed.text, "VS=    62|");
            EXPECT_GE(speed.ms, SecondMs());
            ASSERT_EQ(Run("MODULE=set|10").status, MORVEL_STATUS_OK);
            box_->ThenParts({{Frame(0x18, "41 0D 64"), FirstMs()}, {Frame(0x10, "41 0D 32"), SecondMs()}});
            EXPECT_EQ(Run("MPH=get").text, "VS=    31|");
            // The freeze frame, whose modules no list tells: the chosen one's answer, not the first.
            box_->ThenParts({{Frame(0x18, "42 0C 00 0C 01"), FirstMs()}, {Frame(0x10, "42 0C 00 1A F8"), SecondMs()}});
            EXPECT_EQ(Run("FF-RPM=get").text, "FF-RPM=1726.0|");
            ASSERT_EQ(Run("MODULE=set|18").status, MORVEL_STATUS_OK);
            box_->Then(Frame(0x10, "41 0C 0C 01"), FirstMs());
            const Call notAnswered = Run("RPM=get");
            EXPECT_EQ(notAnswered.status, MORVEL_STATUS_OK);
            EXPECT_EQ(notAnswered.text, "RPM=TIMEOUT|");
        }
    }
}

// With early replies a code read ends once every module has sent the frames
// its stored codes make (as its monitor status counted them), and a VIN read
// once each module has sent as many messages as its last whole VIN: no
// response window after the last frame. Fixed steps keep the window.
TEST_F(ModuleMapTest, ListsEndOnceEveryModuleHasSentAllItWill) {
    for (const Net net : {Net::Pwm, Net::Vpw, Net::Iso}) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(net)) + (early ? ", early" : ", fixed"));
            LogIn(net, early);
            const std::uint32_t window = net == Net::Pwm ? 120 : net == Net::Vpw ? 130 : 107;
            const std::vector<ScriptedDevice::Part> codes = {{Frame(0x10, "43 03 01 03 00 00 00"), FirstMs()},
                                                             {Frame(0x18, "43 07 41 00 00 00 00"), SecondMs()}};
            // Before the counts are known, the window after the last frame.
            box_->ThenParts(codes);
            const Call before = Run("DTC03=get");
            EXPECT_EQ(before.text, "DTC03=,P0301,P0300,P0741,|");
            EXPECT_GE(before.ms, SecondMs() + window);
            box_->ThenParts(
                {{Frame(0x10, "41 01 82 07 65 21"), FirstMs()}, {Frame(0x18, "41 01 81 00 00 00"), SecondMs()}});
            ASSERT_EQ(Run("STAT=get").status, MORVEL_STATUS_OK);
            box_->ThenParts(codes);
            const Call counted = Run("DTC03=get");
            EXPECT_EQ(counted.text, "DTC03=,P0301,P0300,P0741,|");
            if (early) {
                EXPECT_LT(counted.ms, SecondMs() + window);
            } else {
                EXPECT_GE(counted.ms, SecondMs() + window);
            }

            // The VIN: the engine's five messages; the transmission sends none.
            static const char kVin[] =
                "\0\0\0"
                "1MVXL42T22A390826";
            Bytes messages;
            for (int n = 1; n <= 5; ++n) {
                char text[64];
                const char* c = &kVin[4 * (n - 1)];
                std::snprintf(text, sizeof text, "49 02 %02X %02X %02X %02X %02X", n, c[0], c[1], c[2], c[3]);
                const Bytes f = Frame(0x10, text);
                messages.insert(messages.end(), f.begin(), f.end());
            }
            box_->Then(messages, FirstMs()).Then(messages, FirstMs());
            const Call first = Run("VIN=get");
            const Call second = Run("VIN=get");
            EXPECT_EQ(first.text, "VIN=1MVXL42T22A390826|");
            EXPECT_EQ(second.text, "VIN=1MVXL42T22A390826|");
            EXPECT_GE(first.ms, FirstMs() + window);
            if (early) {
                EXPECT_LT(second.ms, FirstMs() + window);
            } else {
                EXPECT_GE(second.ms, FirstMs() + window);
            }
        }
    }
}

// A module that asks for time at the login before it sends its list is
// known by its list as any other: the monitor status waits for both modules
// and combines them (with early replies it would otherwise end at the first).
TEST_F(ModuleMapTest, AModuleThatAskedForTimeAtTheLoginIsKnownByItsList) {
    for (const Net net : {Net::Pwm, Net::Vpw, Net::Iso}) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(net)) + (early ? ", early" : ", fixed"));
            net_ = net;
            const std::string expected = AsOneModule("STAT=get", "41 01 84 67 65 25");
            testing::ResetLibrary(AdapterVariant::FrameProtocol);
            box_ = Fake().Attach<ScriptedDevice>();
            if (early) { testing::Link().port.replyWait = link::ReplyWait::Early; }
            box_->Then(testing::kAck19200)
                .Then(net == Net::Pwm   ? testing::kAckPwm
                      : net == Net::Vpw ? testing::kAckVpw
                                        : testing::kAckIso);
            if (net == Net::Iso) { box_->Then(testing::kIsoInitialised); }
            box_->ThenParts({{Frame(0x10, "7F 01 78"), FirstMs()},
                             {Frame(0x18, kTransmissionList), 300},
                             {Frame(0x10, kEngineList), 340}});
            ASSERT_EQ(Run(net == Net::Pwm   ? "LOGIN_PWM=get"
                          : net == Net::Vpw ? "LOGIN_VPW=get"
                                            : "LOGIN_91412=get")
                          .status,
                      MORVEL_STATUS_OK);
            EXPECT_EQ(Run("MODULES=get").text, "MODULES=,10,18,|");
            box_->ThenParts(
                {{Frame(0x18, "41 01 81 07 65 21"), FirstMs()}, {Frame(0x10, "41 01 83 76 64 24"), SecondMs()}});
            const Call status = Run("STAT=get");
            EXPECT_EQ(status.text, expected);
            EXPECT_EQ(status.requests, 1u);
        }
    }
}

// The packet adapter keeps listing every record's value; with a module
// chosen, its records alone, and "No Server Response" when it has none.
TEST(ModuleMapPacket, AModuleChosenTakesItsRecordsAlone) {
    testing::ResetLibrary(AdapterVariant::PacketProtocol);
    auto box = Fake().Attach<ScriptedDevice>();
    box->Then(PacketReply({PacketRecord("48 6B 18 41 00 80 08 00 00"), PacketRecord("48 6B 10 41 00 BE 1F A8 13")}));
    ASSERT_EQ(testing::Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
    EXPECT_EQ(testing::Send("MODULES=get").text, "MODULES=,10,18,|");
    const Bytes speeds = PacketReply({PacketRecord("48 6B 18 41 0D 64"), PacketRecord("48 6B 10 41 0D 32")});
    const Bytes codes =
        PacketReply({PacketRecord("48 6B 18 43 07 00 00 00 00 00"), PacketRecord("48 6B 10 43 01 43 01 96 00 00")});
    box->Then(speeds).Then(speeds).Then(speeds).Then(codes).Then(codes);
    EXPECT_EQ(testing::Send("MPH=get").text, "VS=    62,    31|");
    EXPECT_EQ(testing::Send("MODULE=set|10|MPH=get").text, "MODULE=10|VS=,    31|");
    EXPECT_EQ(testing::Send("MODULE=set|28|MPH=get").text, "MODULE=28|VS=No Server Response|");
    EXPECT_EQ(testing::Send("MODULE=set|18|DTC03=get").text, "MODULE=18|DTC03=,P0700,00000,00000,|");
    EXPECT_EQ(testing::Send("MODULE=set|0|DTC03=get").text, "MODULE=00|DTC03=,P0700,00000,00000,P0143,P0196,00000,|");
    box->Then(PacketReply({PacketRecord("48 6B 10 41 00 BE 1F A8 13")}));
    ASSERT_EQ(testing::Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
    EXPECT_EQ(testing::Send("MODULES=get").text, "MODULES=,10,|");
}

}  // namespace
}  // namespace morvel
