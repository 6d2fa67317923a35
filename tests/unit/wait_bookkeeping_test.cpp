// The bookkeeping behind the waits, seen from the host: which request waits
// for which module's response window and for how long, how long an answer
// that keeps coming is read, how often a module may ask for time, how the
// packet adapter's replies are joined and taken, and when a quiet K-line
// session counts as ended. Each case is a run of calls through the plug-in's
// entry, on a link state of the test's own and the fake platform's virtual
// clock, with the bytes the adapter sends and the time each call takes pinned.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
using testing::EntryOn;
using Net = testing::Net;

// One call: the adapter's reply to each request it sends (its parts), the
// line, and what the host gets back and when.
struct Step {
    std::vector<std::vector<Part>> replies;
    std::string line;
    std::string text;  // empty: any value of the reading, not a failure
    std::uint32_t ms;
};

class WaitBookkeepingTest : public testing::LinkFixture {
protected:
    void Play(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE("call " + std::to_string(i + 1) + ": " + s.line);
            for (const std::vector<Part>& reply : s.replies) {
                if (reply.empty()) {
                    box_->ThenSilence();
                } else {
                    box_->ThenParts(reply);
                }
            }
            const Call r = Run(s.line);
            EXPECT_EQ(r.status, MORVEL_STATUS_OK);
            if (s.text.empty()) {
                // Any reading of the PID asked for: its value, not a failure.
                EXPECT_EQ(r.text.find("TIMEOUT"), std::string::npos) << r.text;
                EXPECT_EQ(r.text.find("Response"), std::string::npos) << r.text;
            } else {
                EXPECT_EQ(r.text, s.text);
            }
            EXPECT_EQ(r.ms, s.ms);
        }
    }
};

// Two modules answer the login and every reading: the engine (10) at 10 ms,
// the transmission (18) at 30 ms.
std::vector<Part> TwoModuleLogin(Net net) {
    return {{EntryOn(net, "48 6B 10 41 00 BF FF B8 12"), 10}, {EntryOn(net, "48 6B 18 41 00 BF FF B8 12"), 30}};
}

std::string PidHex(int pid) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", pid);
    return hex;
}

Bytes CodesOf(Net net, int module, int code) {
    return EntryOn(net, "48 6B " + PidHex(module) + " 43 01 " + PidHex(code) + " 00 00 00 00");
}

// A code list that keeps coming, a frame every 95 ms from one module after
// another (each inside the window of the one before), is read until 2 s after
// its modules could begin: the request's six polls, or the last response
// pending; what came by then is the list (the first six codes: the rest is
// past what the reply holds). A frame damaged on the line costs no more than
// the attempts' windows.
TEST_F(WaitBookkeepingTest, AnAnswerThatKeepsComingIsReadUntilItsBound) {
    struct Case {
        const char* name;
        std::vector<std::vector<Part>> replies;
        const char* text;
        std::uint32_t fixedMs;
        std::uint32_t earlyMs;
    };
    const Net net = Net::Vpw;
    std::vector<Part> endless;
    for (int i = 0; i < 21; ++i) {
        endless.push_back({CodesOf(net, 0x10 + i, i), static_cast<std::uint32_t>(10 + 95 * i)});
    }
    std::vector<Part> afterPending = {{EntryOn(net, "48 6B 10 7F 03 78"), 20}};
    for (int i = 0; i < 12; ++i) {
        afterPending.push_back({CodesOf(net, 0x10 + i, i), static_cast<std::uint32_t>(2500 + 95 * i)});
    }
    Bytes damaged = EntryOn(net, "48 6B 10 43 01 43 00 00 00 00");
    damaged.back() ^= 0xFF;
    const char kFirstSix[] = "DTC03=,P0100,P0101,P0102,P0103,P0104,P0105,|";
    // clang-format off
    const Case cases[] = {
        {"21 modules, 95 ms apart", {endless}, kFirstSix, 2150, 2040},
        {"response pending, then 12 modules from 2.5 s", {afterPending}, kFirstSix, 3750, 3675},
        {"a damaged frame late in the polls, then silence", {{{damaged, 250}}, {}, {}}, "DTC03=,No Codes,|", 1200, 1130},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", early" : ", fixed"));
            LogIn(AdapterVariant::FrameProtocol, net, early, TwoModuleLogin(net));
            Play({{c.replies, "DTC03=get", c.text, early ? c.earlyMs : c.fixedMs}});
        }
    }
}

// A busy module ("7F <service> 21") ends the attempt at once: it is asked
// again straight away, not after the attempt's polls, for a reading and for
// the numbered messages of the vehicle identification number.
TEST_F(WaitBookkeepingTest, ABusyModuleIsAskedAgainAtOnce) {
    struct Case {
        const char* line;
        std::vector<std::vector<Part>> replies;
        const char* text;
        std::uint32_t fixedMs;
        std::uint32_t earlyMs;
    };
    const Net net = Net::Vpw;
    // clang-format off
    const Case cases[] = {
        {"RPM=get",
         {{{EntryOn(net, "48 6B 10 7F 01 21"), 20}},
          {{EntryOn(net, "48 6B 10 41 0C 10 00"), 20}, {EntryOn(net, "48 6B 18 41 0C 10 00"), 40}}},
         "RPM=1024.0|", 350, 190},
        {"VIN=get",
         {{{EntryOn(net, "48 6B 10 7F 09 21"), 20}},
          {{EntryOn(net, "48 6B 10 49 02 01 00 00 00 31"), 20}, {EntryOn(net, "48 6B 10 49 02 02 41 42 43 44"), 30},
           {EntryOn(net, "48 6B 10 49 02 03 45 46 47 48"), 40}, {EntryOn(net, "48 6B 10 49 02 04 4A 4B 4C 4D"), 50},
           {EntryOn(net, "48 6B 10 49 02 05 4E 50 52 53"), 60}}},
         "VIN=1ABCDEFGHJKLMNPRS|", 500, 340},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.line) + (early ? ", early" : ", fixed"));
            LogIn(AdapterVariant::FrameProtocol, net, early, TwoModuleLogin(net));
            Play({{c.replies, c.line, c.text, early ? c.earlyMs : c.fixedMs}});
        }
    }
}

// Packet adapter, a car of three modules: a reply whose record asks for time
// is joined with the reply behind it. A module's request for time gives way
// to its own later answer, or to its answer in the same reply, so that the
// five slots hold answers; a module that asks for time again extends the
// wait by its own time, another module's reply does not; a busy module is
// asked again. The box's whole reply
// is waited for as long as three modules, the quiet after them and the
// reply's time on the serial line may take.
TEST_F(WaitBookkeepingTest, PacketRepliesThatAskForTimeAreJoined) {
    const Bytes pending = PacketRecord("48 6B 10 7F 03 78");
    const Bytes engine = PacketRecord("48 6B 10 43 01 43 00 00 00 00");
    const Bytes gearbox = PacketRecord("48 6B 18 43 07 41 00 00 00 00");
    const Bytes m28 = PacketRecord("48 6B 28 43 01 01 00 00 00 00");
    const Bytes m38 = PacketRecord("48 6B 38 43 01 02 00 00 00 00");
    const Bytes m40 = PacketRecord("48 6B 40 43 01 03 00 00 00 00");
    const Bytes busy = PacketRecord("48 6B 10 7F 03 21");
    struct Case {
        const char* name;
        std::vector<std::vector<Part>> replies;
        const char* text;
        std::uint32_t fixedMs;
        std::uint32_t earlyMs;
    };
    // clang-format off
    const Case cases[] = {
        {"asks for time twice, answers after 8 s",
         {{{PacketReply({pending, gearbox}), 100}, {PacketReply({pending}), 4000}, {PacketReply({engine}), 8000}}},
         "DTC03=,P0741,00000,00000,P0143,00000,00000,|", 8050, 8000},
        {"asks for time beside four answers",
         {{{PacketReply({pending, gearbox, m28, m38, m40}), 100}, {PacketReply({engine}), 1000}}},
         "DTC03=,P0741,00000,00000,P0101,00000,00000,P0102,00000,00000,P0103,00000,00000,P0143,00000,00000,|", 1050, 1000},
        {"answers, then asks for time after its answer",
         {{{PacketReply({engine, pending, m28}), 100}, {PacketReply({pending, gearbox}), 1000}}},
         "DTC03=,P0143,00000,00000,P0101,00000,00000,P0741,00000,00000,|", 1050, 1000},
        {"two modules ask for time, one of them twice",
         {{{PacketReply({gearbox, PacketRecord("48 6B 18 7F 03 78")}), 100}, {PacketReply({engine, pending}), 1000},
           {PacketReply({m28}), 1500}}},
         "DTC03=,P0741,00000,00000,P0143,00000,00000,|", 1050, 1000},
        {"asks for time once, another module's reply meanwhile, answers after its time",
         {{{PacketReply({pending, gearbox}), 100}, {PacketReply({m28}), 4000}, {PacketReply({engine}), 7000}}},
         "DTC03=No Client Response|", 5150, 5103},
        {"busy alone, then answers", {{{PacketReply({busy}), 100}}, {{PacketReply({engine, gearbox}), 100}}},
         "DTC03=,P0143,00000,00000,P0741,00000,00000,|", 300, 206},
        {"asks for time, then busy, then answers",
         {{{PacketReply({pending}), 100}, {PacketReply({busy}), 1000}}, {{PacketReply({engine, gearbox}), 100}}},
         "DTC03=,P0143,00000,00000,P0741,00000,00000,|", 1200, 1103},
    };
    // clang-format on
    const Bytes login =
        PacketReply({PacketRecord("48 6B 10 41 00 BE 1F A8 13"), PacketRecord("48 6B 18 41 00 80 08 00 00"),
                     PacketRecord("48 6B 28 41 00 80 00 00 00")});
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (early ? ", early" : ", fixed"));
            LogIn(AdapterVariant::PacketProtocol, Net::Vpw, early, {{login, 385}});
            Play({{c.replies, "DTC03=get", c.text, early ? c.earlyMs : c.fixedMs}});
        }
    }
    // The reply of three modules, as late as the box may begin it: three
    // modules of P2 max and their bus time, P2 max of quiet, the reply's time
    // on the serial line and a margin (PWM 456 ms); fixed steps look for it at
    // the polls up to then. A reply begun later is no answer of this attempt.
    struct Late {
        Net net;
        bool early;
        std::uint32_t atMs;
        const char* text;
        std::uint32_t ms;
    };
    const char kThree[] = "DTC03=,P0143,00000,00000,P0741,00000,00000,P0101,00000,00000,|";
    // clang-format off
    const Late late[] = {
        {Net::Pwm, false, 450, kThree, 500},
        {Net::Pwm, false, 455, "DTC03=No Client Response|", 1500},
        {Net::Vpw, true, 470, kThree, 473},
        {Net::Vpw, true, 482, kThree, 485},
        {Net::Vpw, true, 490, kThree, 493},
    };
    // clang-format on
    for (const Late& l : late) {
        SCOPED_TRACE(std::string("the whole reply at ") + std::to_string(l.atMs) + " ms" +
                     (l.early ? ", early" : ", fixed"));
        LogIn(AdapterVariant::PacketProtocol, l.net, l.early, {{login, 385}});
        Play({{{{{PacketReply({engine, gearbox, m28}), l.atMs}}}, "DTC03=get", l.text, l.ms}});
    }
}

// Packet adapter: bytes of two replies that came in one go, one of them cut
// short (at byte 10 of 71, inside its first record; at 30 or 60, behind it).
// The whole reply among them is read when it answers this request, and so is
// the cut one whose record came whole; when neither answers (a reading of
// another PID behind the reading cut inside its record, or behind an empty
// reply) the call ends at once with the vehicle's answer not this request's,
// not after the attempts' waits.
TEST_F(WaitBookkeepingTest, PacketRepliesRunTogetherAreTakenWhole) {
    const Bytes rpm = PacketReply({PacketRecord("48 6B 10 41 0C 10 65")});
    const Bytes other = PacketReply({PacketRecord("48 6B 10 41 0D 10")});
    const Bytes nothing = PacketReply({}, 0x00);
    struct Case {
        const char* name;
        const Bytes* cut;  // its first `at` bytes
        int at;
        const Bytes* whole;
        bool cutFirst;
        const char* text;
        std::uint32_t fixedMs;
        std::uint32_t earlyMs;
    };
    const char kRpm[] = "RPM=1049.3|";
    const char kNotThis[] = "RPM=No Server Response|";
    // clang-format off
    const Case cases[] = {
        {"another PID's reply cut, then the reading",   &other,   10, &rpm,   true,  kRpm,     100, 53},
        {"another PID's reply cut, then the reading",   &other,   30, &rpm,   true,  kRpm,     150, 53},
        {"another PID's reply cut, then the reading",   &other,   60, &rpm,   true,  kRpm,     150, 53},
        {"the reading, then another PID's reply cut",   &other,   10, &rpm,   false, kRpm,     150, 53},
        {"the reading, then another PID's reply cut",   &other,   30, &rpm,   false, kRpm,     150, 53},
        {"the reading, then another PID's reply cut",   &other,   60, &rpm,   false, kRpm,     150, 53},
        {"the reading cut, then another PID's reply",   &rpm,     10, &other, true,  kNotThis, 100, 53},
        {"the reading cut, then another PID's reply",   &rpm,     30, &other, true,  kRpm,     150, 53},
        {"the reading cut, then another PID's reply",   &rpm,     60, &other, true,  kRpm,     150, 53},
        {"an empty reply cut, then another PID's reply", &nothing, 10, &other, true,  kNotThis, 150, 53},
        {"an empty reply cut, then another PID's reply", &nothing, 30, &other, true,  kNotThis, 150, 53},
        {"an empty reply cut, then another PID's reply", &nothing, 60, &other, true,  kNotThis, 150, 53},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + " at byte " + std::to_string(c.at) + (early ? ", early" : ", fixed"));
            LogIn(AdapterVariant::PacketProtocol, Net::Vpw, early,
                  {{PacketReply({PacketRecord("48 6B 10 41 00 BE 1F A8 13")}), 0}});
            Bytes bytes(c.cut->begin(), c.cut->begin() + c.at);
            bytes.insert(c.cutFirst ? bytes.end() : bytes.begin(), c.whole->begin(), c.whole->end());
            Play({{{{{bytes, 50}}}, "RPM=get", c.text, early ? c.earlyMs : c.fixedMs}});
        }
    }
}

// J1850, two modules, readings of PIDs beyond the lists the login read (so
// neither module is known to list them). With early replies each ends at the
// engine's answer; the transmission's comes 2 ms later, in the next call's
// wait, and is passed over. Only a request that a late frame could answer
// waits for its window (the same PID again), until more windows are open than
// are kept: then a request waits for the last of them to close, once, and
// after it the count starts again. With fixed steps every window has closed
// by the next request but one.
TEST_F(WaitBookkeepingTest, OpenResponseWindowsAreCountedAndClosed) {
    struct Pid {
        int pid;
        const char* name;
        const char* data;
    };
    // clang-format off
    const Pid pids[] = {
        {0x2C, "EGR_PCT", "40"}, {0x2D, "EGR_ERR", "40"}, {0x2E, "EVAP_PCT", "40"}, {0x2F, "FLI", "40"},
        {0x30, "WARM_UPS", "40"}, {0x33, "BARO", "40"}, {0x21, "MIL_DIST", "00 40"}, {0x22, "FRP", "00 40"},
        {0x31, "CLR_DIST", "00 40"}, {0x32, "EVAP_VP", "00 40"}, {0x23, "FRP_D", "00 40"},
    };
    // Every PID once, both modules answering; then four readings the engine alone answers.
    const int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 0, 10, 10};
    struct Case {
        Net net;
        bool early;
        std::uint32_t ms[15];
    };
    const Case cases[] = {
        {Net::Pwm, false, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 120, 100, 100, 220}},
        {Net::Pwm, true,  {10, 10, 10, 10, 10, 10, 10, 10, 130, 10, 10, 120, 10, 10, 130}},
        {Net::Vpw, false, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 130, 100, 100, 230}},
        {Net::Vpw, true,  {10, 10, 10, 10, 10, 10, 10, 10, 140, 10, 10, 130, 10, 10, 140}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.net == Net::Pwm ? "PWM" : "VPW") + (c.early ? ", early" : ", fixed"));
        LogIn(AdapterVariant::FrameProtocol, c.net, c.early,
              {{EntryOn(c.net, "48 6B 10 41 00 BE 1F A8 13"), 10}, {EntryOn(c.net, "48 6B 18 41 00 80 00 00 01"), 30}});
        std::vector<Step> steps;
        for (int i = 0; i < 15; ++i) {
            const Pid& p = pids[order[i]];
            const std::string tail = PidHex(p.pid) + " " + p.data;
            std::vector<Part> parts = {{EntryOn(c.net, "48 6B 10 41 " + tail), 10}};
            if (i <= 10) { parts.push_back({EntryOn(c.net, "48 6B 18 41 " + tail), 12}); }
            steps.push_back({{parts}, std::string(p.name) + "=get", "", c.ms[i]});
        }
        Play(steps);
    }
}

// Packet adapter, ISO 9141-2: how long the K-line has been idle is counted
// from its last message, which the Route Box's reply follows by P2 max of
// quiet and the reply's time on the serial line; with fixed steps the reply
// may also have waited up to a poll before it was read. A request once the
// K-line has been idle 5 s goes out as the packet that has the box initialise
// first; 10 ms sooner it is the plain request. The edge, counted from the end
// of the call that read the reply, lies 50 ms sooner with fixed steps.
TEST_F(WaitBookkeepingTest, TheIsoSessionsIdleTimeWithEachWaitMode) {
    const Bytes rpm = PacketReply({PacketRecord("48 6B 10 41 0C 10 65")});
    const Bytes initialising = Hex("70 01 05 68 6A F1 01 0C 00 00 00 00 00 00 D6");
    struct Case {
        bool early;
        std::uint32_t afterMs;
        bool initialises;
    };
    const Case cases[] = {{false, 4860, false}, {false, 4870, true}, {true, 4910, false}, {true, 4920, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.afterMs) + " ms" + (c.early ? ", early" : ", fixed"));
        LogIn(AdapterVariant::PacketProtocol, Net::Iso, c.early,
              {{PacketReply({PacketRecord("48 6B 10 41 00 BE 1F A8 13")}), 0}});
        box_->Then(rpm, 60);
        ASSERT_EQ(Run("RPM=get").text, "RPM=1049.3|");
        Fake().Advance(c.afterMs);
        // The first attempt goes unanswered; the second is the initialising one, or the same request.
        box_->ThenSilence().Then(rpm, 60);
        EXPECT_EQ(Run("RPM=get").text, "RPM=1049.3|");
        EXPECT_EQ(box_->Messages().back() == initialising, c.initialises);
    }
}

// A code list of two modules whose second frame is cut (to 3 or 9 bytes, on
// every attempt) is "Incomplete Response" once the attempts are
// over, never the engine's codes alone: the first answer is not the whole
// list. Whole, the same frames give both modules' codes.
TEST_F(WaitBookkeepingTest, ACodeListWithACutFrameIsIncomplete) {
    struct Case {
        Net net;
        std::uint32_t fixedMs;
        std::uint32_t earlyMs;
    };
    const Case cases[] = {{Net::Pwm, 1350, 1140}, {Net::Vpw, 1350, 1140}, {Net::Iso, 1457, 1247}};
    for (const Case& c : cases) {
        for (const bool early : {false, true}) {
            for (const std::size_t keep : {std::size_t{3}, std::size_t{9}, std::size_t{0}}) {  // 0: whole
                SCOPED_TRACE(std::to_string(static_cast<int>(c.net)) + ", " + std::to_string(keep) + " bytes" +
                             (early ? ", early" : ", fixed"));
                LogIn(AdapterVariant::FrameProtocol, c.net, early, TwoModuleLogin(c.net));
                const Bytes engine = EntryOn(c.net, "48 6B 10 43 01 43 00 00 00 00");
                Bytes gearbox = EntryOn(c.net, "48 6B 18 43 07 41 00 00 00 00");
                if (keep > 0) { gearbox.resize(keep); }
                const std::vector<Part> reply = {{engine, 10}, {gearbox, 30}};
                if (keep > 0) {
                    Play({{{reply, reply, reply},
                           "DTC03=get",
                           "DTC03=,Incomplete Response|",
                           early ? c.earlyMs : c.fixedMs}});
                } else {
                    box_->ThenParts(reply);
                    EXPECT_EQ(Run("DTC03=get").text, "DTC03=,P0143,P0741,|");
                }
            }
        }
    }
}

}  // namespace
}  // namespace morvel
