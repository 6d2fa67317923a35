// The on-board test results (modes 06 and 05) and the rest of mode 09 (the
// calibration verification numbers and the in-use performance counters), as a
// technician reads them: the supported-test lists, each listed test asked,
// several modules, refusals, silence and damaged answers, with both adapters.
//
// Shapes from public sources: on a J1850 VPW engine controller of the LS1
// family the request of a test is 68 6A F1 06 <TID> and its answer holds every
// component of the test, eleven for TID 02 (pcmhacking.net, "Reading mode $06
// data from LS1 style controller"); freediag's scan tool reads the supported
// tests of modes 05 and 06 from the byte after the one behind the test ID
// (scantool/scantool.c, do_j1979_getmodeinfo(5, 3) and (6, 3)), and the NB
// Miata's engine controller answers mode 05's list of supported tests to
// "05 00 xx" whatever the second byte, and test 01 of sensors 1 and 2 to
// "05 01 01" and "05 01 02" (ecuhacking101.blogspot.com, "NB Miata - OBD
// Mode 5", 2011).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "morvel/morvel.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::kAck19200;
using testing::kAckVpw;
using testing::kSupported;
using testing::ScriptedDevice;

// Parts are concatenated in the order given, and an empty part adds nothing. Frames joined this
// way make one scripted reply, the answer to a single request, while separate elements of
// Case::replies answer separate requests.
Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) { all.insert(all.end(), p.begin(), p.end()); }
    return all;
}

// Frames of the engine (0x10) or another module, each its own entry.
Bytes Frames(const std::vector<const char*>& messages) {
    // Each message becomes an entry of its own before joining, so a reply can hold frames of
    // several modules, or one damaged entry beside whole ones.
    std::vector<Bytes> entries;
    for (const char* m : messages) { entries.push_back(testing::J1850Entry(m)); }
    return Join(entries);
}

// A packet reply of these messages as records, five at most.
Bytes Records(const std::vector<const char*>& messages) {
    // The packet counterpart of Frames: the records go into a single PacketReply instead of being
    // joined end to end, so one call is the whole answer to one request.
    std::vector<Bytes> records;
    for (const char* m : messages) { records.push_back(testing::PacketRecord(m)); }
    return testing::PacketReply(records);
}

Bytes Damaged(Bytes frames, std::size_t at) {
    // The flip of the lowest bit leaves the length as it was, so the entry is wrong in content and
    // not cut short. The parameter is a copy, so shared constants such as kTest01 stay whole for
    // the other rows. The index counts from the start of the entry that J1850Entry built, and at()
    // throws if it lies past the end.
    frames.at(at) ^= 0x01;
    return frames;
}

// One row of a table that Run plays. The status comes last with a default, so rows that end well
// can leave it out and those that expect an error name it.
struct Case {
    const char* name;
    std::vector<Bytes> replies;  // one per request; empty: silence
    // The whole text the library returns, with its closing bar. Rows that expect an error status
    // have the bare keyword and equals sign instead, such as "TESTS06=".
    std::string item;
    // Requests sent after the login, repeats included: three silent replies to the first request
    // make 3, not 1.
    std::size_t requests;
    MorvelStatus status = MORVEL_STATUS_OK;
};

// Holds the scripted device and the mark that separates the login's messages from those of the
// reading. LogIn must come before replies are queued and before Sent is used, since it replaces
// the device and sets the mark.
class OnBoardTestsTest : public ::testing::Test {
protected:
    void LogIn(AdapterVariant adapter) {
        // Starts from a reset library, so that what one row taught it about the modules or their
        // message counts does not reach the next.
        testing::ResetLibrary(adapter);
        box_ = Fake().Attach<ScriptedDevice>();
        if (adapter == AdapterVariant::PacketProtocol) {
            // The login takes one reply here, the record with the supported PIDs; the frame
            // adapter below takes three, two acknowledgements and then the list.
            box_->Then(Records({"48 6B 10 41 00 BE 1F A8 13"}));
        } else {
            box_->Then(kAck19200).Then(kAckVpw).Then(kSupported);
        }
        // A failed ASSERT returns from LogIn alone, not from the test that called it, and sent_
        // then keeps its former value.
        ASSERT_EQ(testing::Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
        // Taken after the login, so that the counts and Sent leave out the login's own messages.
        sent_ = box_->Messages().size();
    }
    // Plays each row on a fresh login and compares status, text and number of requests. The count
    // shows what the text can't: whether a refusal ended the reading at once or the request was
    // repeated.
    void Run(AdapterVariant adapter, const char* keyword, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            LogIn(adapter);
            // Queued only now, because the login draws its replies from the same script and would
            // otherwise use up the row's first ones.
            for (const Bytes& reply : c.replies) { box_->Then(reply); }
            const testing::Result r = testing::Send(keyword);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.text, c.item);
            EXPECT_EQ(box_->Messages().size() - sent_, c.requests);
        }
    }
    // The messages sent since the login, without their check bytes (frames).
    std::vector<Bytes> Sent(bool frames) const {
        std::vector<Bytes> out;
        for (std::size_t i = sent_; i < box_->Messages().size(); ++i) {
            Bytes m = box_->Messages()[i];
            // Dropping the last byte lets the expected frames be written without working out their
            // check bytes. Packets are kept whole, with their last byte.
            if (frames) { m.pop_back(); }
            out.push_back(m);
        }
        return out;
    }
    // Shared with the fake platform's device, so a test can queue more replies and read the sent
    // messages while the library is using it.
    std::shared_ptr<ScriptedDevice> box_;
    // Index of the first message after the login in the device's list of messages.
    std::size_t sent_ = 0;
};

// --- Mode 06 ---------------------------------------------------------------------

// Tests 0x01 and 0x05 listed; their answers; test 0x05's limit a minimum.
const Bytes kList0105 = Frames({"48 6B 10 46 00 00 88 00 00 00"});
// Test 01, component 0x11, value 0x0123 = 291, limit 0x0400 = 1024. The component's top bit is
// clear, so the limit is a maximum, and 291 passes.
const Bytes kTest01 = Frames({"48 6B 10 46 01 11 01 23 04 00"});
// Component 0x81 has its top bit set, so the limit 0x0078 = 120 is a minimum, and the value 0x0050
// = 80 fails.
const Bytes kTest05 = Frames({"48 6B 10 46 05 81 00 50 00 78"});
// The list's 0x88 is 1000 1000 in binary; counted from the high bit, these are tests 01 and 05.
// Test and component are printed in hexadecimal, value and limit in decimal.
const char kItem0105[] = "TESTS06=,01-11 291 max 1024 pass,05-81 80 min 120 fail,|";

// A request without a usable answer is sent up to three times: "a listed test silent" expects 4,
// one for the list and three for test 01. A refusal with 11 or 12 counts as an answer and is not
// repeated, while one with 22 ends in an error status. In "a second list" the mask's last bit
// stands for 0x20, which is itself a list; its 0x80 names test 0x21, so the requests are 00, 20,
// 01 and 21. The module's address goes before an entry only when more than one module has tests.
TEST_F(OnBoardTestsTest, MonitorTestsFromFrames) {
    // clang-format off
    const std::vector<Case> cases = {
        {"two tests of one module", {kList0105, kTest01, kTest05}, kItem0105, 3},
        {"behind a late answer to another request",
         {Join({Frames({"48 6B 10 41 0C 0C 01"}), kList0105}), kTest01, Join({Frames({"48 6B 10 41 0D 00"}), kTest05})},
         kItem0105, 3},
        {"the list a second time, after silence", {{}, kList0105, kTest01, kTest05}, kItem0105, 4},
        {"every component of a test, as an LS1 answers TID 02",
         {Frames({"48 6B 10 46 00 00 40 00 00 00"}),
          Frames({"48 6B 10 46 02 01 00 10 00 20", "48 6B 10 46 02 02 00 11 00 20", "48 6B 10 46 02 03 00 12 00 20",
                  "48 6B 10 46 02 04 00 13 00 20", "48 6B 10 46 02 05 00 14 00 20", "48 6B 10 46 02 06 00 15 00 20",
                  "48 6B 10 46 02 07 00 16 00 20", "48 6B 10 46 02 08 00 17 00 20", "48 6B 10 46 02 09 00 18 00 20",
                  "48 6B 10 46 02 0A 00 19 00 20", "48 6B 10 46 02 66 00 21 00 20"})},
         "TESTS06=,02-01 16 max 32 pass,02-02 17 max 32 pass,02-03 18 max 32 pass,02-04 19 max 32 pass,"
         "02-05 20 max 32 pass,02-06 21 max 32 pass,02-07 22 max 32 pass,02-08 23 max 32 pass,02-09 24 max 32 pass,"
         "02-0A 25 max 32 pass,02-66 33 max 32 fail,|", 2},
        {"a second list, asked before the tests",
         {Frames({"48 6B 10 46 00 00 80 00 00 01"}), Frames({"48 6B 10 46 20 00 80 00 00 00"}), kTest01,
          Frames({"48 6B 10 46 21 82 FF FF FF FF"})},
         "TESTS06=,01-11 291 max 1024 pass,21-82 65535 min 65535 pass,|", 4},
        {"two modules with tests: each entry names its module",
         {Frames({"48 6B 10 46 00 00 80 00 00 00", "48 6B 18 46 00 00 40 00 00 00"}), kTest01,
          Frames({"48 6B 18 46 02 01 00 00 00 00"})},
         "TESTS06=,10:01-11 291 max 1024 pass,18:02-01 0 max 0 pass,|", 3},
        {"another module refuses mode 06", {Join({Frames({"48 6B 18 7F 06 11"}), kList0105}), kTest01, kTest05},
         kItem0105, 3},
        {"another module lists no test", {Join({kList0105, Frames({"48 6B 18 46 00 00 00 00 00 00"})}), kTest01, kTest05},
         kItem0105, 3},
        {"a listed test refused: no entries of it", {kList0105, Frames({"48 6B 10 7F 06 12"}), kTest05},
         "TESTS06=,05-81 80 min 120 fail,|", 3},
        {"every listed test refused", {kList0105, Frames({"48 6B 10 7F 06 12"}), Frames({"48 6B 10 7F 06 12"})},
         "TESTS06=Not Supported|", 3},
        {"mode 06 refused", {Frames({"48 6B 10 7F 06 11"})}, "TESTS06=Not Supported|", 1},
        {"test 00 refused", {Frames({"48 6B 10 7F 06 12"})}, "TESTS06=Not Supported|", 1},
        {"no test listed", {Frames({"48 6B 10 46 00 00 00 00 00 00"})}, "TESTS06=Not Supported|", 1},
        {"refused for another reason", {Frames({"48 6B 10 7F 06 22"})}, "TESTS06=", 1, MORVEL_STATUS_NETWORK_INVALID},
        {"silence", {{}, {}, {}}, "TESTS06=TIMEOUT|", 3},
        {"a listed test silent", {kList0105, {}, {}, {}}, "TESTS06=TIMEOUT|", 4},
        {"a listed test damaged every time", {kList0105, Damaged(kTest01, 6), Damaged(kTest01, 6), Damaged(kTest01, 6)},
         "TESTS06=", 4, MORVEL_STATUS_NETWORK_INVALID},
        {"a second module's frame damaged among the components every time",
         {kList0105, Join({kTest01, Damaged(Frames({"48 6B 18 46 01 11 00 00 00 00"}), 5)}),
          Join({kTest01, Damaged(Frames({"48 6B 18 46 01 11 00 00 00 00"}), 5)}),
          Join({kTest01, Damaged(Frames({"48 6B 18 46 01 11 00 00 00 00"}), 5)})},
         "TESTS06=Incomplete Response|", 4},
        {"an answer a byte short is none", {Frames({"48 6B 10 46 00 00 88 00 00"}), Frames({"48 6B 10 46 00 00 88 00 00"}),
                                            Frames({"48 6B 10 46 00 00 88 00 00"})}, "TESTS06=", 3,
         MORVEL_STATUS_NETWORK_INVALID},
    };
    // clang-format on
    Run(AdapterVariant::FrameProtocol, "TESTS06=get", cases);
}

// Each entry's verdict at the edges of its limit and of the 16-bit numbers.
TEST_F(OnBoardTestsTest, MonitorVerdicts) {
    // The rows fix three rules. A value equal to its limit passes, whether maximum or minimum;
    // component 0x7F is the last with a maximum and 0x80 the first with a minimum; and the numbers
    // are unsigned, so FF FF reads as 65535 and not as -1.
    struct Verdict {
        const char* answer;
        const char* entry;
    };
    // clang-format off
    const Verdict verdicts[] = {
        {"48 6B 10 46 01 01 04 00 04 00", "01-01 1024 max 1024 pass"},
        {"48 6B 10 46 01 01 04 01 04 00", "01-01 1025 max 1024 fail"},
        {"48 6B 10 46 01 7F 00 00 00 00", "01-7F 0 max 0 pass"},
        {"48 6B 10 46 01 7F FF FF 00 00", "01-7F 65535 max 0 fail"},
        {"48 6B 10 46 01 80 00 00 00 00", "01-80 0 min 0 pass"},
        {"48 6B 10 46 01 80 00 00 00 01", "01-80 0 min 1 fail"},
        {"48 6B 10 46 01 FF FF FF FF FF", "01-FF 65535 min 65535 pass"},
        {"48 6B 10 46 01 FF FF FE FF FF", "01-FF 65534 min 65535 fail"},
    };
    // clang-format on
    for (const Verdict& v : verdicts) {
        SCOPED_TRACE(v.answer);
        LogIn(AdapterVariant::FrameProtocol);
        // The mask 0x80 lists test 01 alone, so the reading asks one test and its text holds the
        // single entry under check.
        box_->Then(Frames({"48 6B 10 46 00 00 80 00 00 00"})).Then(Frames({v.answer}));
        EXPECT_EQ(testing::Send("TESTS06=get").text, std::string("TESTS06=,") + v.entry + ",|");
    }
}

TEST_F(OnBoardTestsTest, MonitorRequestsOnTheWire) {
    LogIn(AdapterVariant::FrameProtocol);
    // The three replies answer the list, test 01 and test 05, in the order in which the requests
    // are expected below.
    box_->Then(kList0105).Then(kTest01).Then(kTest05);
    (void)testing::Send("TESTS06=get");
    // The low digit of the first byte matches the number of bytes behind it, the removed check
    // byte included: five shown and one removed give F6.
    const std::vector<Bytes> sent{Hex("F6 68 6A F1 06 00"), Hex("F6 68 6A F1 06 01"), Hex("F6 68 6A F1 06 05")};
    EXPECT_EQ(Sent(true), sent);

    // This login replaces the device and moves the mark, so Sent now holds the packet adapter's
    // messages alone.
    LogIn(AdapterVariant::PacketProtocol);
    box_->Then(Records({"48 6B 10 46 00 00 88 00 00 00"}))
        .Then(Records({"48 6B 10 46 01 11 01 23 04 00"}))
        .Then(Records({"48 6B 10 46 05 81 00 50 00 78"}));
    // The same tests give the same text through either adapter; only the wrapping of the messages
    // differs.
    EXPECT_EQ(testing::Send("TESTS06=get").text, kItem0105);
    // An ASSERT, since the next line indexes the second message and must not run on a shorter
    // list.
    ASSERT_EQ(Sent(false).size(), 3u);
    // The third byte counts the bytes of the message, here five from 68 to 01. Zeros then fill the
    // message's room up to eleven bytes, so the packet keeps its length whatever the request.
    EXPECT_EQ(Sent(false)[1], Hex("70 02 05 68 6A F1 06 01 00 00 00 00 00 00 D1"));
}

// Entries follow the order of the records, so module 18 comes before 10 when its record does. Both
// modules list test 01, yet it is asked once, which makes two requests in all. A reply that lacks
// the answer ends the reading after one request, whereas no reply at all is asked for three times
// and has a text of its own.
TEST_F(OnBoardTestsTest, MonitorTestsFromRecords) {
    // clang-format off
    const std::vector<Case> cases = {
        {"two tests",
         {Records({"48 6B 10 46 00 00 88 00 00 00"}), Records({"48 6B 10 46 01 11 01 23 04 00"}),
          Records({"48 6B 10 46 05 81 00 50 00 78"})}, kItem0105, 3},
        {"two modules in one reply",
         {Records({"48 6B 10 46 00 00 80 00 00 00", "48 6B 18 46 00 00 80 00 00 00"}),
          Records({"48 6B 18 46 01 01 00 05 00 04", "48 6B 10 46 01 11 01 23 04 00"})},
         "TESTS06=,18:01-01 5 max 4 fail,10:01-11 291 max 1024 pass,|", 2},
        {"refused", {Records({"48 6B 10 7F 06 11"})}, "TESTS06=Not Supported|", 1},
        {"a reply without the answer", {Records({"48 6B 10 41 0C 0C 01"})}, "TESTS06=No Server Response|", 1},
        {"nothing from the Route Box", {{}, {}, {}}, "TESTS06=No Client Response|", 3},
        {"a listed test without a reply", {Records({"48 6B 10 46 00 00 80 00 00 00"}), {}, {}, {}},
         "TESTS06=No Client Response|", 4},
    };
    // clang-format on
    Run(AdapterVariant::PacketProtocol, "TESTS06=get", cases);
}

// A stream of the test results reads them again at its interval.
TEST_F(OnBoardTestsTest, MonitorTestsStream) {
    LogIn(AdapterVariant::FrameProtocol);
    // Two whole readings of three replies each: the stream asks for the list again every time, not
    // just for the tests.
    box_->Then(kList0105).Then(kTest01).Then(kTest05).Then(kList0105).Then(kTest01).Then(kTest05);
    testing::Host host;
    // The host answers Stop when n is 2 and null otherwise, so the stream lasts long enough for
    // the two readings that were scripted.
    host.answer = [](const testing::HostCall&, std::size_t n) { return n == 2 ? "Stop" : nullptr; };
    const testing::Result r = testing::Send("TESTS06=stream|1000", &host);
    EXPECT_EQ(r.status, MORVEL_STATUS_OK);
    // Guards the indexing below, and allows calls beyond the two that are compared.
    ASSERT_GE(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].text, kItem0105);
    EXPECT_EQ(host.calls[1].text, kItem0105);
    // The times come from the fake platform's clock. Only a lower bound is checked, as the
    // requests of a reading take time of their own.
    EXPECT_GE(host.calls[1].atMs - host.calls[0].atMs, 1000u);
}

// A module's refusal of mode 06 that comes late, in the next request's wait,
// is that request's stale bytes, not its refusal: the reading is asked again.
TEST_F(OnBoardTestsTest, ALateRefusalOfTheTestsIsPassedOver) {
    // One refusal of mode 06 and one of mode 05, as both kinds of test request can leave a late
    // one behind.
    for (const char* late : {"48 6B 18 7F 06 11", "48 6B 18 7F 05 12"}) {
        SCOPED_TRACE(late);
        LogIn(AdapterVariant::FrameProtocol);
        // The first request gets nothing but the stale refusal, and the answer is there for the
        // second. It holds 0x0C01 = 3073 quarter turns, 768.25, shown as 768.3.
        box_->Then(Frames({late})).Then(Frames({"48 6B 10 41 0C 0C 01"}));
        const testing::Result r = testing::Send("RPM=get");
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.text, "RPM= 768.3|");
        // Two requests show that the refusal was neither taken as the answer nor enough to end the
        // reading.
        EXPECT_EQ(box_->Messages().size() - sent_, 2u);
    }
}

// --- Mode 05 ---------------------------------------------------------------------

TEST_F(OnBoardTestsTest, OxygenSensorTestsFromFrames) {
    // PID 0x13 gives the sensors as bits from the lowest: 0x03 is sensors 1 and 2, and 0x04 of PID
    // 0x1D is sensor 3. The lists of all sensors are asked first, then the tests sensor by sensor,
    // so two sensors with tests 01 and 02 and test 01 take 1 + 2 + 3 = 6 requests. An answer
    // carries value, minimum and maximum: in test 06, 0x33 = 51 at 0.004 s is 0.204, above 0x32 =
    // 0.200, and fails.
    const Bytes twoSensors = Frames({"48 6B 10 41 13 03"});
    // clang-format off
    const std::vector<Case> cases = {
        {"two sensors, each its own list",
         {twoSensors, Frames({"48 6B 10 45 00 01 C0 00 00 00"}), Frames({"48 6B 10 45 00 02 80 00 00 00"}),
          Frames({"48 6B 10 45 01 01 5A 00 00"}), Frames({"48 6B 10 45 02 01 43 00 00"}),
          Frames({"48 6B 10 45 01 02 5A 00 00"})},
         "TESTS05=,01-01 0.450 0.000 0.000 V pass,02-01 0.335 0.000 0.000 V pass,01-02 0.450 0.000 0.000 V pass,|", 6},
        {"the scaling of the standard tests, counts for the others",
         {Frames({"48 6B 10 41 13 01"}), Frames({"48 6B 10 45 00 01 1F E0 00 00"}),
          Frames({"48 6B 10 45 04 01 FF 00 FF"}), Frames({"48 6B 10 45 05 01 19 0A 32"}),
          Frames({"48 6B 10 45 06 01 33 0A 32"}), Frames({"48 6B 10 45 07 01 14 00 4F"}),
          Frames({"48 6B 10 45 08 01 A6 63 BD"}), Frames({"48 6B 10 45 09 01 0A 05 1E"}),
          Frames({"48 6B 10 45 0A 01 00 01 FF"}), Frames({"48 6B 10 45 0B 01 0C 00 1E"})},
         "TESTS05=,04-01 1.275 0.000 1.275 V pass,05-01 0.100 0.040 0.200 s pass,06-01 0.204 0.040 0.200 s fail,"
         "07-01 0.100 0.000 0.395 V pass,08-01 0.830 0.495 0.945 V pass,09-01 0.40 0.20 1.20 s pass,"
         "0A-01 0.00 0.04 10.20 s fail,0B-01 12 0 30 counts pass,|", 10},
        {"sensors from PID 0x1D when PID 0x13 is not answered",
         {{}, {}, {}, Frames({"48 6B 10 41 1D 04"}), Frames({"48 6B 10 45 00 03 80 00 00 00"}),
          Frames({"48 6B 10 45 01 03 5A 00 00"})},
         "TESTS05=,01-03 0.450 0.000 0.000 V pass,|", 6},
        {"a sensor without tests", {twoSensors, Frames({"48 6B 10 45 00 01 80 00 00 00"}),
                                    Frames({"48 6B 10 7F 05 12"}), Frames({"48 6B 10 45 01 01 5A 00 00"})},
         "TESTS05=,01-01 0.450 0.000 0.000 V pass,|", 4},
        {"mode 05 refused", {twoSensors, Frames({"48 6B 10 7F 05 11"}), Frames({"48 6B 10 7F 05 11"})},
         "TESTS05=Not Supported|", 3},
        {"no sensor", {Frames({"48 6B 10 41 13 00"}), Frames({"48 6B 10 41 1D 00"})}, "TESTS05=Not Supported|", 2},
        {"no sensor reported", {{}, {}, {}, {}, {}, {}}, "TESTS05=TIMEOUT|", 6},
        {"a listed test silent", {Frames({"48 6B 10 41 13 01"}), Frames({"48 6B 10 45 00 01 80 00 00 00"}), {}, {}, {}},
         "TESTS05=TIMEOUT|", 5},
        {"an answer of another sensor is none",
         {Frames({"48 6B 10 41 13 01"}), Frames({"48 6B 10 45 00 01 80 00 00 00"}),
          Frames({"48 6B 10 45 01 02 5A 00 00"}), Frames({"48 6B 10 45 01 02 5A 00 00"}),
          Frames({"48 6B 10 45 01 02 5A 00 00"})},
         "TESTS05=", 5, MORVEL_STATUS_NETWORK_INVALID},
    };
    // clang-format on
    Run(AdapterVariant::FrameProtocol, "TESTS05=get", cases);

    // A login after the table, so that the mark covers this one reading and its requests can be
    // compared byte for byte.
    LogIn(AdapterVariant::FrameProtocol);
    box_->Then(Frames({"48 6B 10 41 13 01"}))
        .Then(Frames({"48 6B 10 45 00 01 80 00 00 00"}))
        .Then(Frames({"48 6B 10 45 01 01 5A 00 00"}));
    (void)testing::Send("TESTS05=get");
    // A request of mode 05 names the sensor behind the test, one byte more than the request for
    // the PID, hence F7 after F6.
    const std::vector<Bytes> sent{Hex("F6 68 6A F1 01 13"), Hex("F7 68 6A F1 05 00 01"), Hex("F7 68 6A F1 05 01 01")};
    EXPECT_EQ(Sent(true), sent);
}

// The value 0x5A is 90, at 0.005 V a count 0.450 V. Both limits are 0 and the verdict is still
// pass, so for this test the value is not held against them. In the second row the one sensor's
// refusal ends the reading, without a repeat.
TEST_F(OnBoardTestsTest, OxygenSensorTestsFromRecords) {
    // clang-format off
    const std::vector<Case> cases = {
        {"one sensor", {Records({"48 6B 10 41 13 01"}), Records({"48 6B 10 45 00 01 80 00 00 00"}),
                        Records({"48 6B 10 45 01 01 5A 00 00"})},
         "TESTS05=,01-01 0.450 0.000 0.000 V pass,|", 3},
        {"refused", {Records({"48 6B 10 41 13 01"}), Records({"48 6B 10 7F 05 11"})}, "TESTS05=Not Supported|", 2},
    };
    // clang-format on
    Run(AdapterVariant::PacketProtocol, "TESTS05=get", cases);
    LogIn(AdapterVariant::PacketProtocol);
    box_->Then(Records({"48 6B 10 41 13 01"})).Then(Records({"48 6B 10 7F 05 11"}));
    (void)testing::Send("TESTS05=get");
    ASSERT_EQ(Sent(false).size(), 2u);
    // Six message bytes this time, the sensor being the last, so the count is 06 and one zero
    // fewer follows than in the request of mode 06.
    EXPECT_EQ(Sent(false)[1], Hex("70 02 06 68 6A F1 05 00 01 00 00 00 00 00 D1"));
}

// --- Mode 09: CVN and IPT -------------------------------------------------------

TEST_F(OnBoardTestsTest, CalibrationVerificationNumbers) {
    // clang-format off
    const std::vector<Case> cases = {
        {"one", {Frames({"48 6B 10 49 06 01 1A 2B 3C 4D"})}, "CVN=1A2B3C4D|", 1},
        {"two of one module out of order, one of another",
         {Frames({"48 6B 10 49 06 02 00 00 00 01", "48 6B 18 49 06 01 FF FF FF FF", "48 6B 10 49 06 01 1A 2B 3C 4D"})},
         "CVN=1A2B3C4D,00000001,FFFFFFFF|", 1},
        {"the transmission before the engine: listed by address, as CALID lists them",
         {Frames({"48 6B 18 49 06 01 FF FF FF FF", "48 6B 10 49 06 01 1A 2B 3C 4D"})}, "CVN=1A2B3C4D,FFFFFFFF|", 1},
        {"a gap every time",
         {Frames({"48 6B 10 49 06 01 1A 2B 3C 4D", "48 6B 10 49 06 03 00 00 00 01"}),
          Frames({"48 6B 10 49 06 01 1A 2B 3C 4D", "48 6B 10 49 06 03 00 00 00 01"}),
          Frames({"48 6B 10 49 06 01 1A 2B 3C 4D", "48 6B 10 49 06 03 00 00 00 01"})},
         "CVN=Incomplete Response|", 3},
        {"a number twice with other data",
         {Frames({"48 6B 10 49 06 01 1A 2B 3C 4D", "48 6B 10 49 06 01 1A 2B 3C 4E"})}, "CVN=Invalid Response|", 1},
        {"refused", {Frames({"48 6B 10 7F 09 06 12"})}, "CVN=", 1, MORVEL_STATUS_NETWORK_INVALID},
        {"silence", {{}, {}, {}}, "CVN=TIMEOUT|", 3},
    };
    // clang-format on
    Run(AdapterVariant::FrameProtocol, "CVN=get", cases);
    // The four bytes behind the message number print as eight hexadecimal digits. Silence is told
    // apart by adapter: No Client Response here, TIMEOUT with frames.
    Run(AdapterVariant::PacketProtocol, "CVN=get",
        {{"one record", {Records({"48 6B 10 49 06 01 1A 2B 3C 4D"})}, "CVN=1A2B3C4D|", 1},
         {"nothing from the Route Box", {{}, {}, {}}, "CVN=No Client Response|", 3}});
    // The calibration identifiers in the same order, whichever module answered first.
    Run(AdapterVariant::FrameProtocol, "CALID=get",
        {{"the transmission first",
          {Frames({"48 6B 18 49 04 01 54 52 4E 31", "48 6B 18 49 04 02 00 00 00 00", "48 6B 18 49 04 03 00 00 00 00",
                   "48 6B 18 49 04 04 00 00 00 00", "48 6B 10 49 04 01 45 4E 47 31", "48 6B 10 49 04 02 00 00 00 00",
                   "48 6B 10 49 04 03 00 00 00 00", "48 6B 10 49 04 04 00 00 00 00"})},
          "CALID=ENG1,TRN1|",
          1}});
    LogIn(AdapterVariant::FrameProtocol);
    box_->Then(Frames({"48 6B 10 49 06 01 1A 2B 3C 4D"}));
    (void)testing::Send("CVN=get");
    // A single request brings the numbers, however many messages a module answers with; unlike
    // modes 05 and 06, no list is asked first.
    EXPECT_EQ(Sent(true), std::vector<Bytes>{Hex("F6 68 6A F1 09 06")});
}

// Gives the first messages of an answer, numbered from 1. Each holds two 16-bit counters: message
// 1 has 0x04B0 = 1200 and 0x0D48 = 3400. The argument must lie between 0 and 11, the number of
// messages in the table.
std::vector<const char*> Counters(int messages) {
    static const char* const kMessages[] = {
        "48 6B 10 49 08 01 04 B0 0D 48", "48 6B 10 49 08 02 01 36 04 1A", "48 6B 10 49 08 03 00 00 00 00",
        "48 6B 10 49 08 04 01 52 04 1A", "48 6B 10 49 08 05 00 00 00 00", "48 6B 10 49 08 06 00 00 00 00",
        "48 6B 10 49 08 07 00 00 00 00", "48 6B 10 49 08 08 00 9C 04 1A", "48 6B 10 49 08 09 00 20 04 1A",
        "48 6B 10 49 08 0A 00 21 04 1A", "48 6B 10 49 08 0B 00 00 00 00",
    };
    // The pointers are to string literals, which last for the whole program, so the returned
    // vector may outlive the call.
    return std::vector<const char*>(kMessages, kMessages + messages);
}

// The counters of messages 1 to 8 in order, two to a message. Zero counters are listed too, so a
// name's place does not depend on the values.
const char kSixteenCounters[] =
    "OBDCOND 1200,IGNCNTR 3400,CATCOMP1 310,CATCOND1 1050,CATCOMP2 0,CATCOND2 0,O2SCOMP1 338,O2SCOND1 1050,"
    "O2SCOMP2 0,O2SCOND2 0,EGRCOMP 0,EGRCOND 0,AIRCOMP 0,AIRCOND 0,EVAPCOMP 156,EVAPCOND 1050";

// Message n holds counters 2n-1 and 2n, so eight messages end at the sixteenth and ten at the
// twentieth. Seven give 14, too few, and eleven give 22, more than there are names for, which is
// invalid and not incomplete.
TEST_F(OnBoardTestsTest, InUsePerformanceCounters) {
    // clang-format off
    const std::vector<Case> cases = {
        {"sixteen counters", {Frames(Counters(8))}, std::string("IPT=") + kSixteenCounters + "|", 1},
        {"twenty", {Frames(Counters(10))},
         std::string("IPT=") + kSixteenCounters + ",SO2SCOMP1 32,SO2SCOND1 1050,SO2SCOMP2 33,SO2SCOND2 1050|", 1},
        {"fewer than sixteen", {Frames(Counters(7))}, "IPT=Incomplete Response|", 1},
        // Eight messages or ten: nine are ten with the last lost.
        {"eighteen counters", {Frames(Counters(9))}, "IPT=Incomplete Response|", 1},
        {"more than twenty", {Frames(Counters(11))}, "IPT=Invalid Response|", 1},
    };
    // clang-format on
    Run(AdapterVariant::FrameProtocol, "IPT=get", cases);
    // Five records at most: the counters never come whole through the packet adapter.
    const Bytes five = Records({Counters(5)[0], Counters(5)[1], Counters(5)[2], Counters(5)[3], Counters(5)[4]});
    // Each of the three replies stops at message 5, so the repeats bring nothing new and the
    // reading gives up after the third.
    Run(AdapterVariant::PacketProtocol, "IPT=get",
        {{"five records of eight messages", {five, five, five}, "IPT=Incomplete Response|", 3}});

    // Once the engine's whole answer had ten messages, eight are ten with the
    // last two lost (an answer cut after its eighth frame), in both ways of
    // waiting; a CVN of one module is one.
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "fixed");
        LogIn(AdapterVariant::FrameProtocol);
        // Set after LogIn, which resets the library; set before, the choice would not be sure to
        // last until the readings.
        if (early) { testing::Link().port.replyWait = link::ReplyWait::Early; }
        box_->Then(Frames(Counters(10))).Then(Frames(Counters(8))).Then(Frames(Counters(10)));
        EXPECT_EQ(testing::Send("IPT=get").text,
                  std::string("IPT=") + kSixteenCounters + ",SO2SCOMP1 32,SO2SCOND1 1050,SO2SCOMP2 33,SO2SCOND2 1050|");
        // Eight messages read as sixteen counters in the table above, but here ten are known. The
        // reading ends without a repeat: a second request would have drawn the ten messages queued
        // next and given the whole text.
        EXPECT_EQ(testing::Send("IPT=get").text, "IPT=Incomplete Response|");
        EXPECT_EQ(testing::Send("IPT=get").text,
                  std::string("IPT=") + kSixteenCounters + ",SO2SCOMP1 32,SO2SCOND1 1050,SO2SCOMP2 33,SO2SCOND2 1050|");
        // One message is whole for this reading, although the counters before it had ten: the
        // count learned for one kind of answer is not applied to another.
        box_->Then(Frames({"48 6B 10 49 06 01 1A 2B 3C 4D"})).Then(Frames({"48 6B 10 49 06 01 1A 2B 3C 4D"}));
        // The keyword named twice in one line gives one item, and the second reply is left for the
        // line after.
        EXPECT_EQ(testing::Send("CVN=get CVN=get").text, "CVN=1A2B3C4D|");
        EXPECT_EQ(testing::Send("CVN=get").text, "CVN=1A2B3C4D|");
        // So with the calibration identifiers: two, then the first alone.
        const Bytes two =
            Frames({"48 6B 10 49 04 01 45 4E 47 31", "48 6B 10 49 04 02 00 00 00 00", "48 6B 10 49 04 03 00 00 00 00",
                    "48 6B 10 49 04 04 00 00 00 00", "48 6B 10 49 04 05 45 4E 47 32", "48 6B 10 49 04 06 00 00 00 00",
                    "48 6B 10 49 04 07 00 00 00 00", "48 6B 10 49 04 08 00 00 00 00"});
        // Four messages of four bytes make one identifier, ENG1 filled up with zeros. It is whole
        // in itself, so only the eight messages seen before can show that the second identifier is
        // lost.
        const Bytes first = Frames({"48 6B 10 49 04 01 45 4E 47 31", "48 6B 10 49 04 02 00 00 00 00",
                                    "48 6B 10 49 04 03 00 00 00 00", "48 6B 10 49 04 04 00 00 00 00"});
        box_->Then(two).Then(first).Then(two);
        EXPECT_EQ(testing::Send("CALID=get").text, "CALID=ENG1,ENG2|");
        EXPECT_EQ(testing::Send("CALID=get").text, "CALID=Incomplete Response|");
        EXPECT_EQ(testing::Send("CALID=get").text, "CALID=ENG1,ENG2|");
    }
}

// --- Canned answers ----------------------------------------------------------------

TEST(OnBoardTestsSimulated, CannedAnswers) {
    // With the second argument true the library answers from its own canned texts; the device
    // attached next has no replies queued, and the login succeeds all the same.
    testing::ResetLibrary(AdapterVariant::FrameProtocol, true);
    Fake().Attach<ScriptedDevice>();
    ASSERT_EQ(testing::Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
    // Several keywords in one line give their items in the order asked, each closed by its own
    // bar.
    EXPECT_EQ(testing::Send("TESTS06=get TESTS05=get CVN=get").text,
              "TESTS06=,01-11 291 max 1024 pass,|TESTS05=,01-01 0.450 0.000 0.000 V pass,|CVN=12345678|");
    EXPECT_EQ(testing::Send("IPT=get").text, std::string("IPT=") + kSixteenCounters + "|");
}

}  // namespace
}  // namespace morvel
