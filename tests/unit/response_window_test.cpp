// Cars as slow and as untidy as the standard lets them be: several modules,
// the last one late inside the response window; response pending; a busy
// module; refusals; noise between frames; packet replies cut short or behind
// a stray byte; an ISO 9141-2 session that expired. Each case runs with both
// ways of waiting, on the fake platform's virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "link/frame_protocol.h"
#include "link/serial_port.h"
#include "morvel/morvel.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"
#include "tests/support/link_fixture.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::PacketRecord;
using testing::PacketReply;
using testing::ScriptedDevice;
using Part = ScriptedDevice::Part;
using testing::LoginLine;
using testing::NameOf;
using Net = testing::Net;

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) { all.insert(all.end(), p.begin(), p.end()); }
    return all;
}

class ResponseWindowTest : public testing::LinkFixture {
protected:
    void ExpectInitialisedAgain(const Bytes& rpm, const Bytes& asked, const Bytes& initialising);
};

const char kCodesOfTwoModules[] = "DTC03=,P0143,P0196,P0234,P0101,P1234,|";

// A second module that answers late, anywhere inside the response window
// (J1850: up to P2 max after the request, then its frame's time on the bus
// and on the serial line; ISO 9141-2: up to P2 max after the frame before
// it), is in the list, on every network and with both ways of waiting. Its
// frame does not land in a later request, and a later list that it is not
// part of does not get it.
TEST_F(ResponseWindowTest, ALateModuleIsInTheListAndInNoLaterOne) {
    struct Case {
        Net net;
        std::uint32_t firstMs;
        std::vector<std::uint32_t> secondMs;
    };
    const Case cases[] = {
        {Net::Pwm, 10, {30, 60, 95, 115}},
        {Net::Vpw, 10, {30, 60, 95, 120}},
        {Net::Iso, 30, {60, 90, 120}},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t late : c.secondMs) {
            for (const bool early : {false, true}) {
                SCOPED_TRACE(std::string(NameOf(c.net)) + ", second module at " + std::to_string(late) + " ms" +
                             (early ? ", early" : ", fixed"));
                LogIn(c.net, early);
                const Bytes first = Entry("48 6B 10 43 01 43 01 96 02 34");
                const Bytes second = Entry("48 6B 18 43 01 01 12 34 00 00");
                box_->ThenParts({{first, c.firstMs}, {second, late}});
                const Call codes = Run("DTC03=get");
                EXPECT_EQ(codes.text, kCodesOfTwoModules);
                EXPECT_EQ(codes.requests, 1u);
                // The window closes only once it has passed after the last frame.
                EXPECT_GE(codes.ms, late + 100);

                box_->Then(Entry("48 6B 10 41 0C 0C 01"), 10);
                EXPECT_EQ(Run("RPM=get").text, "RPM= 768.3|");
                box_->Then(first, 10);
                EXPECT_EQ(Run("DTC03=get").text, "DTC03=,P0143,P0196,P0234,|");
            }
        }
    }
}

// Another module's answer to a reading, late inside the window, must not be
// taken for the next reading's. When both modules list the PID (engine
// speed), the reading waits for both answers; when the lists that would say
// are not known (fuel level, 0x2F, in the lists of 0x21 to 0x40 that no one
// asked for), the reading ends at its first answer and the next request waits
// until the window has closed, the purge before it dropping the late frame.
// A car with one module is read back to back, without either wait.
TEST_F(ResponseWindowTest, AnotherModulesLateReadingIsNotTheNextOne) {
    struct Case {
        Net net;
        std::uint32_t firstMs;
        std::vector<std::uint32_t> secondMs;
    };
    const Case cases[] = {
        {Net::Pwm, 10, {60, 115}},
        {Net::Vpw, 10, {60, 120}},
        {Net::Iso, 30, {90, 120}},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t late : c.secondMs) {
            for (const bool early : {false, true}) {
                for (const bool listed : {true, false}) {
                    SCOPED_TRACE(std::string(NameOf(c.net)) + ", second module at " + std::to_string(late) + " ms" +
                                 (early ? ", early" : ", fixed") + (listed ? ", engine speed" : ", fuel level"));
                    Start(AdapterVariant::FrameProtocol, c.net);
                    if (early) { UseEarlyReplies(); }
                    ExpectLoginAcks();
                    // Both modules answer the login, the second at the end of its
                    // window, listing the monitor status and engine speed.
                    // (or the list of PIDs 0x21 to 0x40).
                    box_->ThenParts(
                        {{Entry("48 6B 10 41 00 BE 1F A8 13"), c.firstMs},
                         {Entry(listed ? "48 6B 18 41 00 80 10 00 00" : "48 6B 18 41 00 80 00 00 01"), late}});
                    ASSERT_EQ(Send(LoginLine(c.net)).status, MORVEL_STATUS_OK);

                    if (listed) {
                        box_->ThenParts(
                            {{Entry("48 6B 10 41 0C 0C 01"), c.firstMs}, {Entry("48 6B 18 41 0C 10 65"), late}});
                    } else {
                        box_->ThenParts({{Entry("48 6B 10 41 2F 80"), c.firstMs}, {Entry("48 6B 18 41 2F 40"), late}});
                    }
                    const Call first = Run(listed ? "RPM=get" : "FLI=get");
                    EXPECT_EQ(first.text, listed ? "RPM= 768.3|" : "FLI=  50.2|");
                    // Both modules list engine speed: the reading waits for both;
                    // fuel level, early, ends at the first answer.
                    if (listed) {
                        EXPECT_GE(first.ms, late);
                    } else if (early) {
                        EXPECT_LT(first.ms, late);
                    }
                    box_->Then(Entry(listed ? "48 6B 10 41 0C 1A F8" : "48 6B 10 41 2F C0"), c.firstMs);
                    const Call next = Run(listed ? "RPM=get" : "FLI=get");
                    EXPECT_EQ(next.text, listed ? "RPM=1726.0|" : "FLI=  75.3|");
                    EXPECT_EQ(next.requests, 1u);
                }
            }
        }
    }
    LogIn(Net::Vpw, true);
    box_->Then(Entry("48 6B 10 41 0C 0C 01"), 10).Then(Entry("48 6B 10 41 0C 1A F8"), 10);
    EXPECT_EQ(Run("RPM=get").ms, 10u);
    const Call next = Run("RPM=get");
    EXPECT_EQ(next.text, "RPM=1726.0|");
    EXPECT_EQ(next.ms, 10u);
}

// With several modules heard, only a request that another module's late frame
// could answer waits for the window on J1850: a reading of another PID goes
// out at once (the late frame then comes in its wait and is passed over);
// the same PID waits. On the K-line every request waits, as the line is not
// free before.
TEST_F(ResponseWindowTest, OnJ1850OnlyTheSamePidWaitsForTheWindow) {
    for (const Net net : {Net::Pwm, Net::Vpw, Net::Iso}) {
        SCOPED_TRACE(NameOf(net));
        const std::uint32_t firstMs = net == Net::Iso ? 30 : 10;
        Start(AdapterVariant::FrameProtocol, net);
        UseEarlyReplies();
        ExpectLoginAcks();
        // Both list PIDs 0x21 to 0x40, whose lists no one asked for: who answers fuel level is not known.
        box_->ThenParts({{Entry("48 6B 10 41 00 BE 1F A8 13"), firstMs}, {Entry("48 6B 18 41 00 80 00 00 01"), 60}});
        ASSERT_EQ(Send(LoginLine(net)).status, MORVEL_STATUS_OK);

        box_->ThenParts({{Entry("48 6B 10 41 2F 80"), firstMs}, {Entry("48 6B 18 41 2F 40"), 60}});
        EXPECT_EQ(Run("FLI=get").text, "FLI=  50.2|");
        box_->Then(Entry("48 6B 10 41 05 50"), firstMs);
        const Call other = Run("ECT=get");
        EXPECT_EQ(other.text, "ECT=   104|");
        EXPECT_EQ(other.requests, 1u);
        // The fuel level reading's window is 120-130 ms on J1850 and 107 ms on the K-line after its late frame.
        if (net == Net::Iso) {
            EXPECT_GT(other.ms, 107u);
        } else {
            EXPECT_LT(other.ms, 100u);
        }
        box_->Then(Entry("48 6B 10 41 2F C0"), firstMs);
        const Call same = Run("FLI=get");
        EXPECT_EQ(same.text, "FLI=  75.3|");
        EXPECT_EQ(same.requests, 1u);
    }
}

// Readings of several PIDs in turn on a car whose lists cannot tell who
// answers them (the lists of PIDs 0x21 to 0x40 were not read), the
// transmission answering each late inside its window: more PIDs than the
// windows table holds, each read again while its window is still open. Every
// reading is the engine's own, from one request, however the open windows
// are kept; a request of a PID whose window is closed or was never open goes
// out at once on J1850.
TEST_F(ResponseWindowTest, EveryReadingIsItsOwnWhateverWindowsAreOpen) {
    struct Pid {
        const char* line;
        const char* engine;
        const char* transmission;
        const char* item;
    };
    // clang-format off
    const Pid pids[] = {
        {"FLI=get",      "48 6B 10 41 2F 80",    "48 6B 18 41 2F 40",    "FLI=  50.2|"},
        {"BARO=get",     "48 6B 10 41 33 64",    "48 6B 18 41 33 32",    "BARO=  29.6|"},
        {"EGR_PCT=get",  "48 6B 10 41 2C 33",    "48 6B 18 41 2C 99",    "EGR_PCT=  20.0|"},
        {"EVAP_PCT=get", "48 6B 10 41 2E 66",    "48 6B 18 41 2E CC",    "EVAP_PCT=  40.0|"},
        {"WARM_UPS=get", "48 6B 10 41 30 11",    "48 6B 18 41 30 22",    "WARM_UPS=    17|"},
    };
    // clang-format on
    for (const Net net : {Net::Pwm, Net::Vpw}) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(net)) + (early ? ", early" : ", fixed"));
            Start(AdapterVariant::FrameProtocol, net);
            if (early) { UseEarlyReplies(); }
            ExpectLoginAcks();
            box_->ThenParts({{Entry("48 6B 10 41 00 BE 1F A8 13"), 10}, {Entry("48 6B 18 41 00 80 00 00 01"), 60}});
            ASSERT_EQ(Send(LoginLine(net)).status, MORVEL_STATUS_OK);
            // Three rounds: every PID read while the windows of the others are open.
            for (std::uint32_t round = 0; round < 3; ++round) {
                for (const Pid& pid : pids) {
                    SCOPED_TRACE(std::string(pid.line) + ", round " + std::to_string(round));
                    box_->ThenParts({{Entry(pid.engine), 10}, {Entry(pid.transmission), 60 + 10 * round}});
                    const Call r = Run(pid.line);
                    EXPECT_EQ(r.text, pid.item);
                    EXPECT_EQ(r.requests, 1u);
                    // Early, the first round's readings go out at once: no window of their PID is open.
                    if (early && round == 0) { EXPECT_LT(r.ms, 60u); }
                }
            }
        }
    }
}

// Two ISO 9141-2 modules send four calibration messages each, in turn, P2
// apart: the wait goes on while they come, in both ways of waiting, and the
// request is not sent again inside P3.
TEST_F(ResponseWindowTest, TwoIsoModulesCalibrationIdentifiers) {
    const char* text[2] = {"AAAA1111BBBB2222", "CCCC3333DDDD4444"};
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        LogIn(Net::Iso, early);
        std::vector<Part> parts;
        std::uint32_t at = 40;
        for (int n = 1; n <= 4; ++n) {
            for (int m = 0; m < 2; ++m) {
                char message[64];
                const char* t = text[m] + (n - 1) * 4;
                std::snprintf(message, sizeof message, "48 6B %s 49 04 %02X %02X %02X %02X %02X", m == 0 ? "10" : "18",
                              n, t[0], t[1], t[2], t[3]);
                parts.push_back({Entry(message), at});
                at += 60;  // P2 of 45 ms, 11 bytes on the K-line, the serial line
            }
        }
        box_->ThenParts(parts);
        const Call c = Run("CALID=get");
        EXPECT_EQ(c.text, "CALID=AAAA1111BBBB2222,CCCC3333DDDD4444|");
        EXPECT_EQ(c.requests, 1u);
        EXPECT_GE(c.ms, at - 60 + 100);
    }
}

// Response pending: each "7F <service> 78" gives the module up to 5 s more;
// the answer then counts as usual. However often a module asks for more
// time, the wait ends 15 s after the request at the latest. With a module
// chosen the request still goes to every module, and another module that
// asks for time is waited for as much: asked again before the frames came,
// the chosen module's list would hold the frames of both askings (the module
// that asked for time answers a second asking at once).
TEST_F(ResponseWindowTest, ResponsePendingIsWaitedFor) {
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::pair<const char*, std::uint32_t>> parts;
        int status;
        const char* text;
        std::uint32_t atLeastMs;
        std::uint32_t atMostMs;
        std::vector<std::pair<const char*, std::uint32_t>> again = {};  // the answer to a second asking
    };
    // clang-format off
    const Case cases[] = {
        {"a clear that takes six seconds", "CLEAR04=get",
         {{"48 6B 10 7F 04 78", 20}, {"48 6B 10 7F 04 78", 3000}, {"48 6B 10 44", 6000}}, 0, "CLEAR04=True|", 6000, 6400},
        {"a reading", "RPM=get", {{"48 6B 10 7F 01 78", 20}, {"48 6B 10 41 0C 0C 01", 1500}}, 0, "RPM= 768.3|", 1500,
         1600},
        {"one module of two", "DTC03=get",
         {{"48 6B 10 43 01 43 01 96 02 34", 10}, {"48 6B 18 7F 03 78", 20}, {"48 6B 18 43 01 01 12 34 00 00", 900}}, 0,
         kCodesOfTwoModules, 900, 1200},
        {"pending, then nothing", "CLEAR04=get", {{"48 6B 10 7F 04 78", 20}}, MORVEL_STATUS_NETWORK_INVALID, "",
         5020, 5400},
        {"pending for ever", "CLEAR04=get",
         {{"48 6B 10 7F 04 78", 20}, {"48 6B 10 7F 04 78", 4000}, {"48 6B 10 7F 04 78", 8000},
          {"48 6B 10 7F 04 78", 12000}, {"48 6B 10 7F 04 78", 16000}}, MORVEL_STATUS_NETWORK_INVALID, "", 15000,
         15400},
        {"a module chosen, another asks for time twice", "MODULE=set|18|DTC03=get",
         {{"48 6B 10 7F 03 78", 10}, {"48 6B 10 7F 03 78", 250}, {"48 6B 10 43 03 00 01 71 04 20", 420},
          {"48 6B 10 43 12 34 00 00 00 00", 480}, {"48 6B 18 43 18 70 00 00 00 00", 540}}, 0,
         "MODULE=18|DTC03=,P1870,|", 540, 800,
         {{"48 6B 10 43 03 00 01 71 04 20", 10}, {"48 6B 10 43 12 34 00 00 00 00", 70},
          {"48 6B 18 43 18 70 00 00 00 00", 130}}},
        {"a module chosen, another asks for time on a reading", "MODULE=set|18|MPH=get",
         {{"48 6B 10 7F 01 78", 10}, {"48 6B 10 41 0D 32", 400}, {"48 6B 18 41 0D 64", 440}}, 0,
         "MODULE=18|VS=    62|", 440, 500, {{"48 6B 10 41 0D 32", 10}, {"48 6B 18 41 0D 64", 40}}},
        {"a module chosen, it asks for time", "MODULE=set|18|DTC03=get",
         {{"48 6B 10 43 01 43 01 96 02 34", 10}, {"48 6B 18 7F 03 78", 20}, {"48 6B 18 43 01 01 12 34 00 00", 900}}, 0,
         "MODULE=18|DTC03=,P0101,P1234,|", 900, 1200},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", early" : ", fixed"));
            LogIn(Net::Vpw, early);
            std::vector<Part> parts;
            for (const auto& [message, ms] : c.parts) { parts.push_back({Entry(message), ms}); }
            box_->ThenParts(parts);
            if (!c.again.empty()) {
                std::vector<Part> again;
                for (const auto& [message, ms] : c.again) { again.push_back({Entry(message), ms}); }
                box_->ThenParts(again);
            }
            const Call r = Run(c.line);
            EXPECT_EQ(r.status, c.status);
            if (c.status == 0) { EXPECT_EQ(r.text, c.text); }
            EXPECT_EQ(r.requests, 1u);
            EXPECT_GE(r.ms, c.atLeastMs);
            EXPECT_LE(r.ms, c.atMostMs);
        }
    }
}

// With the packet adapter a reply whose record asks for more time is
// followed by the reply that answers; one that never comes ends the asking.
// A module that asks for time beside another one's answer is waited for, and
// the list holds both (with a module chosen, its own records alone, after the
// same wait); a busy module is asked again. Nothing of the first
// reply is lost, nothing of the later one left for the next request.
TEST_F(ResponseWindowTest, ResponsePendingAndBusyThroughThePacketAdapter) {
    const Bytes pending = PacketReply({PacketRecord("48 6B 10 7F 04 78")});
    const Bytes engineCodes = PacketRecord("48 6B 10 43 01 43 03 00 00 00");
    const Bytes gearboxCodes = PacketRecord("48 6B 18 43 07 41 00 00 00 00");
    const Bytes engineBusy = PacketRecord("48 6B 10 7F 03 21");
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::vector<Part>> replies;  // the parts of each request's reply
        const char* text;
        std::size_t requests;
        std::uint32_t atLeastMs;
        std::uint32_t atMostMs;
    };
    // clang-format off
    const Case cases[] = {
        {"a clear that takes its time", "CLEAR04=get",
         {{{pending, 100}, {PacketReply({PacketRecord("48 6B 10 44")}), 2500}}}, "CLEAR04=True|", 1, 2500, 2900},
        {"pending, then nothing", "CLEAR04=get", {{{pending, 100}}}, "CLEAR04=No Server Response|", 1, 5000, 5400},
        {"one module of two asks for time on a read", "DTC03=get",
         {{{PacketReply({PacketRecord("48 6B 10 7F 03 78"), gearboxCodes}), 100}, {PacketReply({engineCodes}), 2000}}},
         "DTC03=,P0741,00000,00000,P0143,P0300,00000,|", 1, 2000, 2400},
        {"one module of two asks for time twice on a clear", "CLEAR04=get",
         {{{PacketReply({PacketRecord("48 6B 10 7F 04 78"), PacketRecord("48 6B 18 44")}), 100},
           {pending, 1500}, {PacketReply({PacketRecord("48 6B 10 44")}), 3000}}},
         "CLEAR04=True|", 1, 3000, 3400},
        {"one module of two asks for time and never answers", "DTC03=get",
         {{{PacketReply({PacketRecord("48 6B 10 7F 03 78"), gearboxCodes}), 100}}}, "DTC03=No Client Response|", 1, 5000,
         5400},
        {"a module chosen, another asks for time on a read", "MODULE=set|18|DTC03=get",
         {{{PacketReply({PacketRecord("48 6B 10 7F 03 78"), gearboxCodes}), 100}, {PacketReply({engineCodes}), 2000}}},
         "MODULE=18|DTC03=,P0741,00000,00000,|", 1, 2000, 2400},
        {"one module busy, then both answer", "DTC03=get",
         {{{PacketReply({engineBusy, gearboxCodes}), 100}}, {{PacketReply({engineCodes, gearboxCodes}), 100}}},
         "DTC03=,P0143,P0300,00000,P0741,00000,00000,|", 2, 0, 1000},
        {"one module busy every time", "DTC03=get",
         std::vector<std::vector<Part>>(3, {{PacketReply({engineBusy, gearboxCodes}), 100}}),
         "DTC03=No Client Response|", 3, 0, 1500},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", early" : ", fixed"));
            LogIn(Net::Vpw, early, AdapterVariant::PacketProtocol);
            for (const std::vector<Part>& reply : c.replies) { box_->ThenParts(reply); }
            const Call r = Run(c.line);
            EXPECT_EQ(r.status, MORVEL_STATUS_OK);
            EXPECT_EQ(r.text, c.text);
            EXPECT_EQ(r.requests, c.requests);
            EXPECT_GE(r.ms, c.atLeastMs);
            EXPECT_LE(r.ms, c.atMostMs);
            // The next request, of any module, reads its own reply.
            ASSERT_EQ(Send("MODULE=set|0").status, MORVEL_STATUS_OK);
            box_->Then(PacketReply({PacketRecord("48 6B 10 41 0C 10 65")}), 10);
            EXPECT_EQ(Run("RPM=get").text, "RPM=1049.3|");
        }
    }
}

// A busy module ("7F <service> 21") is asked again within the attempts; any
// other refusal is final at once. A refusal that names another service the
// plug-in sends is an earlier request's, and is passed over; one whose byte
// 5 names no such service refuses this request, as does J1979's form.
TEST_F(ResponseWindowTest, BusyRefusedAndOthersRefusals) {
    const Bytes rpm = testing::J1850Entry("48 6B 10 41 0C 0C 01");
    const Bytes busy = testing::J1850Entry("48 6B 10 7F 01 21");
    struct Case {
        const char* name;
        const char* line;
        std::vector<Bytes> replies;
        int status;
        const char* text;
        std::size_t requests;
    };
    const Case cases[] = {
        {"busy, then the answer", "RPM=get", {busy, rpm}, 0, "RPM= 768.3|", 2},
        {"busy every time", "RPM=get", {busy, busy, busy}, MORVEL_STATUS_NETWORK_INVALID, "RPM=", 3},
        {"one module busy, then both answer",
         "DTC03=get",
         {Join({testing::J1850Entry("48 6B 10 43 01 43 01 96 02 34"), testing::J1850Entry("48 6B 18 7F 03 21")}),
          Join({testing::J1850Entry("48 6B 10 43 01 43 01 96 02 34"),
                testing::J1850Entry("48 6B 18 43 01 01 12 34 00 00")})},
         0,
         kCodesOfTwoModules,
         2},
        {"one module busy every time", "DTC03=get",
         std::vector<Bytes>(
             3, Join({testing::J1850Entry("48 6B 10 43 01 43 01 96 02 34"), testing::J1850Entry("48 6B 18 7F 03 21")})),
         0, "DTC03=,Incomplete Response|", 3},
        {"general reject", "RPM=get", {testing::J1850Entry("48 6B 10 7F 01 10")}, 17, "RPM=", 1},
        {"service not supported", "RPM=get", {testing::J1850Entry("48 6B 10 7F 01 11")}, 17, "RPM=", 1},
        {"sub-function not supported", "RPM=get", {testing::J1850Entry("48 6B 10 7F 01 12")}, 17, "RPM=", 1},
        {"conditions not correct", "CLEAR04=get", {testing::J1850Entry("48 6B 10 7F 04 22")}, 17, "CLEAR04=", 1},
        // Byte 4 is 0x7F and byte 5 is the PID, not a service.
        {"byte 4 is 7F, byte 5 names no service", "RPM=get", {testing::J1850Entry("48 6B 10 7F 0C 12")}, 17, "RPM=", 1},
        {"a login refused with zeros",
         "LOGIN_VPW=get",
         {testing::kAckVpw, testing::J1850Entry("48 6B 10 7F 00 00")},
         17,
         "LOGIN_VPW=False|",
         2},
        {"a clear's late refusal ahead of the answer",
         "RPM=get",
         {Join({testing::J1850Entry("48 6B 10 7F 04 22"), rpm})},
         0,
         "RPM= 768.3|",
         1},
        // Bytes came in the last attempt, and none answered this request.
        {"only a clear's late refusal", "RPM=get", std::vector<Bytes>(3, testing::J1850Entry("48 6B 10 7F 04 22")), 17,
         "RPM=", 3},
        {"garbage every time", "RPM=get", std::vector<Bytes>(3, Hex("13 57 9B DF")), 17, "RPM=", 3},
        {"garbage, then silence", "RPM=get", {Hex("13 57 9B DF"), {}, {}}, 0, "RPM=TIMEOUT|", 3},
    };
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", early" : ", fixed"));
            LogIn(Net::Vpw, early);
            for (const Bytes& b : c.replies) { box_->Then(b, 10); }
            const Call r = Run(c.line);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.text, c.text);
            EXPECT_EQ(r.requests, c.requests);
        }
    }
}

// A noise byte between two modules' code frames is passed over (the bytes of
// the report that lost the second module's codes); a damaged frame among them
// leaves the list not whole.
TEST_F(ResponseWindowTest, NoiseBetweenCodeFrames) {
    const Bytes noisy = Hex("0B 48 6B 10 43 01 43 01 96 02 34 31 00 0B 48 6B 18 43 01 01 12 34 00 00 72");
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        LogIn(Net::Vpw, early);
        box_->Then(noisy, 10);
        const Call r = Run("DTC03=get");
        EXPECT_EQ(r.text, kCodesOfTwoModules);
        EXPECT_EQ(r.requests, 1u);
    }
}

// The packet adapter's replies are taken whole and aligned: a reply cut
// short is not joined with the whole one behind it, whether the two come
// apart or in one go, and a stray byte ahead of a reply is skipped; the start
// of another reply behind a whole one does not displace it. Bytes that make
// no whole reply (garbage, with a byte that could pass for a ReplyStatus)
// are no reply.
TEST_F(ResponseWindowTest, PacketRepliesWholeAndAligned) {
    const Bytes whole = PacketReply({PacketRecord("48 6B 10 41 0C 10 65")});
    const Bytes codes =
        PacketReply({PacketRecord("48 6B 10 43 01 43 03 00 00 00"), PacketRecord("48 6B 18 43 07 41 00 00 00 00")});
    const Bytes torn(whole.begin(), whole.begin() + 6);
    const char kRpm[] = "RPM=1049.3|";
    const char kCodes[] = "DTC03=,P0143,P0300,00000,P0741,00000,00000,|";
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::vector<Part>> replies;  // the parts of each request's reply
        int status;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"a cut reply, then a whole one", "RPM=get", {{{Hex("01 07 48 6B 10 41 0C"), 10}, {whole, 30}}}, 0, kRpm},
        {"a cut reply and a whole one in one go", "RPM=get", {{{Join({torn, whole}), 10}}}, 0, kRpm},
        {"a cut reply of codes, then the whole one", "DTC03=get",
         {{{Bytes(codes.begin(), codes.begin() + 6), 10}, {codes, 20}}}, 0, kCodes},
        {"a stray byte ahead", "RPM=get", {{{Join({Hex("33"), whole}), 10}}}, 0, kRpm},
        {"a stray byte, then the reply", "RPM=get", {{{Hex("33"), 5}, {whole, 20}}}, 0, kRpm},
        {"the start of another reply behind", "RPM=get", {{{Join({whole, Hex("01 07 48 6B 18")}), 10}}}, 0, kRpm},
        // The emulator's garbage: its last byte alone would read as a reply without records.
        {"garbage every time", "RPM=get",
         std::vector<std::vector<Part>>(3, {{Hex("60 57 D3 F8 31 F7 42 D8 75 0C BD E0 DB A2 A4 26 20 69 31 E4 55 B9 "
                                                 "6F A8 C3 A3 EA"), 10}}),
         MORVEL_STATUS_NETWORK_INVALID, "RPM="},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", early" : ", fixed"));
            LogIn(Net::Vpw, early, AdapterVariant::PacketProtocol);
            for (const std::vector<Part>& reply : c.replies) { box_->ThenParts(reply); }
            const Call r = Run(c.line);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.text, c.text);
            EXPECT_EQ(r.requests, c.replies.size());
            // Nothing of it is left for the next request.
            box_->Then(whole, 10);
            EXPECT_EQ(Run("RPM=get").text, kRpm);
        }
    }
}

// ISO 9141-2 modules leave the session after 5 s without a message. A request
// that then goes unanswered initialises the network again and is asked once
// more in the same call, with the trace saying so; a shorter pause, or a
// J1850 network, does not.
TEST_F(ResponseWindowTest, AnExpiredIsoSessionIsInitialisedAgain) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        LogIn(Net::Iso, early);
        ASSERT_EQ(Send("TRACE=set|session.trace").text, "TRACE=session.trace|");
        Fake().Advance(6000);
        box_->ThenSilence().Then(testing::kIsoInitialised, 300).Then(Entry("48 6B 10 41 0C 0C 01"), 40);
        const std::size_t before = box_->Messages().size();
        EXPECT_EQ(Run("RPM=get").text, "RPM= 768.3|");
        const std::vector<Bytes>& m = box_->Messages();
        ASSERT_EQ(m.size() - before, 3u);
        EXPECT_EQ(m[before], Hex("06 68 6A F1 01 0C D0"));
        EXPECT_EQ(m[before + 1], Hex("25 68 0A 33 01 0C"));  // bytes 1, 4 and 5 as the request left them
        EXPECT_EQ(m[before + 2], Hex("06 68 6A F1 01 0C D0"));
        EXPECT_NE(Fake().FileText("session.trace").find("initialising again"), std::string::npos);

        Fake().Advance(4000);
        EXPECT_EQ(Run("RPM=get").text, "RPM=TIMEOUT|");
        EXPECT_EQ(box_->Messages().size() - before, 3u + 3u);
    }
    LogIn(Net::Vpw, false);
    Fake().Advance(6000);
    const Call r = Run("RPM=get");
    EXPECT_EQ(r.text, "RPM=TIMEOUT|");
    EXPECT_EQ(r.requests, 3u);
}

// The packet adapter initialises the network itself when a packet names it
// not yet initialised: after 5 s idle, a request that goes unanswered is sent
// once more that way, and the next one as before.
TEST_F(ResponseWindowTest, AnExpiredIsoSessionIsInitialisedAgainThroughThePacketAdapter) {
    const Bytes rpm = PacketReply({PacketRecord("48 6B 10 41 0C 10 65")});
    const Bytes asked = Hex("70 10 05 68 6A F1 01 0C 00 00 00 00 00 00 E5");
    const Bytes initialising = Hex("70 01 05 68 6A F1 01 0C 00 00 00 00 00 00 D6");
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        LogIn(Net::Iso, early, AdapterVariant::PacketProtocol);
        ASSERT_EQ(Send("TRACE=set|session.trace").text, "TRACE=session.trace|");
        Fake().Advance(6000);
        box_->ThenSilence().Then(rpm, 2900).Then(rpm, 60);
        ASSERT_NO_FATAL_FAILURE(ExpectInitialisedAgain(rpm, asked, initialising));
        // A box that reports the session's end as a failure (ReplyStatus 0x80) rather than with
        // silence leads to the same initialisation.
        Fake().Advance(6000);
        box_->Then(PacketReply({}, 0x80)).Then(rpm, 2900).Then(rpm, 60);
        ASSERT_NO_FATAL_FAILURE(ExpectInitialisedAgain(rpm, asked, initialising));
    }
}

void ResponseWindowTest::ExpectInitialisedAgain(const Bytes&, const Bytes& asked, const Bytes& initialising) {
    {
        const std::size_t before = box_->Messages().size();
        EXPECT_EQ(Run("RPM=get").text, "RPM=1049.3|");
        EXPECT_EQ(Run("RPM=get").text, "RPM=1049.3|");
        const std::vector<Bytes>& m = box_->Messages();
        ASSERT_EQ(m.size() - before, 3u);
        EXPECT_EQ(m[before], asked);
        EXPECT_EQ(m[before + 1], initialising);
        EXPECT_EQ(m[before + 2], asked);
        EXPECT_NE(Fake().FileText("session.trace").find("initialising again"), std::string::npos);

        // A shorter pause: no new initialisation.
        Fake().Advance(4000);
        const Call r = Run("RPM=get");
        EXPECT_EQ(r.text, "RPM=No Client Response|");
        EXPECT_EQ(r.requests, 3u);
        EXPECT_EQ(box_->Messages().back(), asked);
    }
}

// A packet adapter that collects the answers until the bus has been quiet for
// P2 max after the last module replies later than six polls on a car of three
// modules answering 95 ms apart (the last at 285 ms, the reply at 385 ms and
// 37 ms on the serial line). The wait covers it, in both ways of waiting: each
// reply is its own request's, none is left on the line for the next one.
TEST_F(ResponseWindowTest, APacketBoxThatCollectsForTheWholeWindowIsWaitedFor) {
    const Bytes stored =
        PacketReply({PacketRecord("48 6B 10 43 01 43 00 00 00 00"), PacketRecord("48 6B 18 43 07 41 00 00 00 00"),
                     PacketRecord("48 6B 28 43 00 00 00 00 00 00")});
    const Bytes pending =
        PacketReply({PacketRecord("48 6B 10 47 01 28 00 00 00 00"), PacketRecord("48 6B 18 47 00 00 00 00 00 00"),
                     PacketRecord("48 6B 28 47 00 00 00 00 00 00")});
    for (const Net net : {Net::Pwm, Net::Vpw}) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(net)) + (early ? ", early" : ", fixed"));
            Start(AdapterVariant::PacketProtocol, net);
            if (early) { UseEarlyReplies(); }
            box_->Then(
                PacketReply({PacketRecord("48 6B 10 41 00 BE 1F A8 13"), PacketRecord("48 6B 18 41 00 80 08 00 00"),
                             PacketRecord("48 6B 28 41 00 80 00 00 00")}),
                385);
            ASSERT_EQ(Send(LoginLine(net)).status, MORVEL_STATUS_OK);
            ASSERT_EQ(Send("MODULES=get").text, "MODULES=,10,18,28,|");
            box_->Then(stored, 385).Then(pending, 385);
            const Call codes = Run("DTC03=get");
            EXPECT_EQ(codes.text, "DTC03=,P0143,00000,00000,P0741,00000,00000,00000,00000,00000,|");
            EXPECT_EQ(codes.requests, 1u);
            EXPECT_LT(codes.ms, 500u);  // it ends at the reply
            const Call next = Run("DTC07=get");
            EXPECT_EQ(next.text, "DTC07=,P0128,00000,00000,00000,00000,00000,00000,00000,00000,|");
            EXPECT_EQ(next.requests, 1u);
            // Silence costs no more than the bound: three modules of P2 max and their bus time,
            // P2 max quiet and the reply's time on the serial line.
            const Call silent = Run("DTC03=get");
            EXPECT_EQ(silent.text, "DTC03=No Client Response|");
            EXPECT_LE(silent.ms, 3u * 600u);
        }
    }
}

// The 5 s count from the K-line's last message, not from the reply's arrival:
// the packet adapter's Route Box sends its reply only after the bus has been
// quiet for 50 ms, and the reply takes 37 ms on the serial line. A request
// just under 5 s after the reply came, but over 5 s after the bus's last
// message, finds the session ended and is sent again to initialise it.
TEST_F(ResponseWindowTest, TheIsoIdleTimeCountsFromTheBus) {
    const Bytes rpm = PacketReply({PacketRecord("48 6B 10 41 0C 10 65")});
    const Bytes initialising = Hex("70 01 05 68 6A F1 01 0C 00 00 00 00 00 00 D6");
    struct Case {
        std::uint32_t afterReplyMs;  // from the call's end: the reply's arrival, 3 ms more early
        bool initialises;
    };
    const Case cases[] = {{4960, true}, {4800, false}};
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::to_string(c.afterReplyMs) + " ms" + (early ? ", early" : ", fixed"));
            LogIn(Net::Iso, early, AdapterVariant::PacketProtocol);
            box_->Then(rpm, 60);
            ASSERT_EQ(Run("RPM=get").text, "RPM=1049.3|");
            Fake().Advance(c.afterReplyMs);
            // The first attempt goes unanswered; the second is the initialising one, or the same request.
            box_->ThenSilence().Then(rpm, c.initialises ? 2900 : 60);
            const Call r = Run("RPM=get");
            EXPECT_EQ(r.text, "RPM=1049.3|");
            EXPECT_EQ(r.requests, 2u);
            EXPECT_EQ(box_->Messages().back() == initialising, c.initialises);
        }
    }
}

// Key bytes 94 94 (P2 min 0) initialise the network as 08 08 do.
TEST_F(ResponseWindowTest, KeyBytes9494) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        Start(AdapterVariant::FrameProtocol, Net::Iso);
        if (early) { UseEarlyReplies(); }
        box_->Then(testing::kAck19200)
            .Then(testing::kAckIso)
            .Then(Hex("03 55 94 94"), 300)
            .Then(testing::kSupportedIso, 5);
        EXPECT_EQ(Send("LOGIN_91412=get").text, "LOGIN_91412=True|");
    }
}

}  // namespace
}  // namespace morvel
