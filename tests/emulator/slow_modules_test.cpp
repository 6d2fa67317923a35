// Modules as slow and as awkward as real ones may be: late answers on J1850, the packet
// adapter's whole response window, response pending and busy answers, ISO 9141-2 sessions that
// expire, other key bytes and the GM closing status of real modules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "route_box.h"
#include "wire.h"

namespace morvel::emulator {
namespace {

// Times in these tests are in microseconds, so 300 * kMs is a span of 300 ms.
constexpr std::uint64_t kMs = 1000;

// The frame adapter's entries: each ECU frame with its arrival time (of its last byte).
struct Entry {
    std::uint64_t atUs;
    Bytes frame;  // header, service, data, check byte
};

// Walks the byte stream by its length bytes: a length byte of 11 is followed by 11 frame bytes, so
// the next entry starts 12 further on. A zero length or one that runs past the end fails the test
// but doesn't stop it, and the entries read so far are returned. Callers therefore check the count
// before they index. Frames returned here are never empty, which the tests rely on when they cut
// off or read the last byte.
std::vector<Entry> EntriesOf(const std::vector<Timed>& answer) {
    std::vector<Entry> out;
    for (std::size_t at = 0; at < answer.size();) {
        const std::size_t length = answer[at].byte;
        if (length == 0 || at + 1 + length > answer.size()) {
            ADD_FAILURE() << "entry at " << at << " is cut";
            break;
        }
        // The length byte sits at `at`, so at + length is the frame's last byte, whose arrival
        // time stands for the whole entry.
        Entry e{answer[at + length].atUs, {}};
        for (std::size_t i = at + 1; i <= at + length; ++i) { e.frame.push_back(answer[i].byte); }
        out.push_back(e);
        at += 1 + length;
    }
    return out;
}

// A scenario that doesn't parse fails the test with the parser's message, but the function still
// returns s. EXPECT is needed here because gtest's ASSERT macros only work in functions that
// return void.
Scenario Parsed(const char* json) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(ParseScenario(json, s, error)) << error;
    return s;
}

const Bytes kVpwCodes = J1850Frame(0x15, {0x68, 0x6A, 0xF1, 0x03});
const Bytes kVpwClear = J1850Frame(0x15, {0x68, 0x6A, 0xF1, 0x04});

TEST(SlowModules, TheLateTransmissionOfMultiAnswersInsideTheWindowAfterTheOthers) {
    // 40 code reads: the transmission's frame always comes last, 60 to 95 ms after the request
    // (plus its time on the bus and the line), and the other two never wait for it.
    for (const Adapter adapter : {Adapter::Frame, Adapter::Packet}) {
        SCOPED_TRACE(adapter == Adapter::Frame ? "frame" : "packet");
        Scenario s = ScenarioByName("multi", nullptr);
        s.adapter = adapter;
        Line line(s);
        // Only the frame adapter is sent a select command first; the packet adapter goes straight
        // to its requests.
        if (adapter == Adapter::Frame) { line.Exchange(kSelectVpw, 100 * kMs); }
        // Starting at the opposite extremes lets the first read set both values.
        std::uint64_t soonest = UINT64_MAX;
        std::uint64_t latest = 0;
        for (int read = 0; read < 40; ++read) {
            if (adapter == Adapter::Frame) {
                // The limits below are the same for all 40 reads, so arrival times have to count
                // from the start of each exchange, not from the start of the test.
                const std::vector<Entry> entries = EntriesOf(line.Exchange(kVpwCodes, 300 * kMs));
                ASSERT_EQ(entries.size(), 3u);
                // Byte 2 is the third header byte, the sender's address, which tells the
                // transmission from the other two.
                EXPECT_EQ(entries[2].frame[2], 0x18) << "read " << read;
                EXPECT_LT(entries[1].atUs, 50 * kMs) << "the others go first";
                soonest = std::min(soonest, entries[2].atUs);
                latest = std::max(latest, entries[2].atUs);
            } else {
                // One reply with all three: the box waits for the bus to stay quiet 100 ms.
                const std::vector<Timed> reply = line.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x03}), 400 * kMs);
                ASSERT_EQ(reply.size(), kPacketReplyBytes) << "read " << read;
                EXPECT_EQ(reply[0].byte, 3);
                // A reply is a count byte followed by records of fixed size, each led by its own
                // length byte. Skipping the count, two records, then the length and two header
                // bytes of the third lands on that record's sender address.
                EXPECT_EQ(reply[1 + 2 * kRecordBytes + 3].byte, 0x18);
            }
        }
        if (adapter == Adapter::Frame) {
            EXPECT_GT(soonest, 60 * kMs);
            EXPECT_LT(latest, 125 * kMs) << "95 ms at the most, and the request's and the frame's own time";
            // A fixed response time would pass both limits above, but would leave almost no
            // distance between the soonest and the latest.
            EXPECT_GT(latest - soonest, 20 * kMs) << "its response time spreads over its range";
        }
    }
}

TEST(SlowModules, ThePacketAdapterWaitsOutTheWindowAfterTheLastFrame) {
    // A module at 95 ms makes one reply of both answers; one past the window a reply of its own.
    struct Case {
        std::uint32_t lateMs;
        std::size_t replies;
    };
    // The first module answers early. At 95 ms the second frame falls inside the 100 ms quiet time
    // and joins the reply; at 150 ms the quiet time has run out, so the first answer has already
    // gone out alone.
    for (const Case c : {Case{95, 1}, Case{150, 2}}) {
        SCOPED_TRACE(c.lateMs);
        Scenario s = ScenarioByName("multi", nullptr);
        s.ecus.pop_back();
        // Equal ends of the range pin the response time, so the case doesn't depend on where in a
        // range it would fall.
        s.ecus[1].responseMs = {c.lateMs, c.lateMs};
        s.adapter = Adapter::Packet;
        Line line(s);
        const std::vector<Timed> got = line.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x03}), 600 * kMs);
        ASSERT_EQ(got.size(), c.replies * kPacketReplyBytes);
        EXPECT_EQ(got[0].byte, c.replies == 1 ? 2 : 1);
        // The reply starts once the bus has been quiet for 100 ms after the last frame in it.
        EXPECT_GT(got[0].atUs, (c.replies == 1 ? c.lateMs + 100 : 100) * kMs);
    }
}

TEST(SlowModules, PendingAndBusyAnswersComeBeforeTheAnswer) {
    // clang-format off
    struct Case {
        const char* what;
        const char* json;            // the scenario; the request is a clear (mode 04) on VPW
        std::vector<FaultSetting> faults;
        std::vector<Bytes> firstRequest;   // the entries' frames without check byte, first request
        // Item i is the gap between entries i and i + 1, so a case with a single entry leaves this
        // empty.
        std::vector<std::uint32_t> apartMs;  // between the entries, at the least
        // The same clear sent again: a pending hold repeats on it, while a single busy answer is
        // used up by the first request.
        std::vector<Bytes> secondRequest;
    };
    // A negative response is 7F, the service it refuses, then a code: 78 says the answer is still
    // to come, 21 says busy, ask again. A positive answer has the service plus 0x40, so 04 gives
    // 44.
    const Bytes pending{0x48, 0x6B, 0x10, 0x7F, 0x04, 0x78};
    const Bytes busy{0x48, 0x6B, 0x10, 0x7F, 0x04, 0x21};
    const Bytes cleared{0x48, 0x6B, 0x10, 0x44};
    const Case cases[] = {
      { "the ECU's own hold on the clear",
        R"({"ecus": [{"address": 16, "services": [{"service": 4, "pending": 2, "pending_ms": 700}]}]})", {},
        {pending, pending, cleared}, {700, 700}, {pending, pending, cleared} },
      { "the pending switch, every service",
        R"({"ecus": [{"address": 16}]})", {FaultSetting{Fault::Pending, 1, 1, 300}},
        {pending, cleared}, {300}, {pending, cleared} },
      { "busy once, then the answer when asked again",
        R"({"ecus": [{"address": 16, "services": [{"service": 4, "busy": 1}]}]})", {},
        {busy}, {}, {cleared} },
      { "the busy switch",
        R"({"ecus": [{"address": 16}]})", {FaultSetting{Fault::Busy, 1, 1, 0}},
        {busy}, {}, {cleared} },
      { "a hold on another service changes nothing",
        R"({"ecus": [{"address": 16, "services": [{"service": 3, "pending": 3, "busy": 2}]}]})", {},
        {cleared}, {}, {cleared} },
    };
    // clang-format on
    const auto withoutCheck = [](const std::vector<Entry>& entries) {
        std::vector<Bytes> out;
        for (const Entry& e : entries) { out.emplace_back(e.frame.begin(), e.frame.end() - 1); }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = Parsed(c.json);
        // One stored code gives the clear something to erase, so the ECU's state shows whether it
        // was carried out and not only what was answered.
        s.ecus[0].stored = {TroubleCode{0x03, 0x00}};
        s.faults = c.faults;
        Line line(s);
        line.Exchange(kSelectVpw, 100 * kMs);
        // The longest case holds twice for 700 ms, so its answer comes after 1400 ms and fits well
        // within the 3000 ms.
        const std::vector<Entry> first = EntriesOf(line.Exchange(kVpwClear, 3000 * kMs));
        EXPECT_EQ(withoutCheck(first), c.firstRequest);
        // The comparison above doesn't end the test when it fails, so the second condition keeps a
        // short answer from being indexed past its end.
        for (std::size_t i = 0; i < c.apartMs.size() && i + 1 < first.size(); ++i) {
            EXPECT_GE(first[i + 1].atUs - first[i].atUs, c.apartMs[i] * kMs) << "entry " << i + 1;
            EXPECT_LT(first[i + 1].atUs - first[i].atUs, (c.apartMs[i] + 20) * kMs) << "entry " << i + 1;
        }
        const bool clearedFirst = c.firstRequest.back() == cleared;
        EXPECT_EQ(line.box.vehicle().ecus()[0].stored.empty(), clearedFirst) << "a busy ECU clears nothing";
        EXPECT_EQ(withoutCheck(EntriesOf(line.Exchange(kVpwClear, 3000 * kMs))), c.secondRequest);
        EXPECT_TRUE(line.box.vehicle().ecus()[0].stored.empty());
        // The comparisons above leave the check bytes out, so they are verified here against the
        // rest of each frame.
        for (const Entry& e : first) { EXPECT_EQ(e.frame.back(), J1850Check(e.frame.data(), e.frame.size() - 1)); }
    }
}

TEST(SlowModules, ResponsePendingReachesThePacketAdapterAsRepliesOfTheirOwn) {
    Scenario s = ScenarioByName("codes", nullptr);
    s.adapter = Adapter::Packet;
    s.faults = {FaultSetting{Fault::Pending, 1, 1, 500}};
    Line line(s);
    const std::vector<Timed> got = line.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x04}), 1500 * kMs);
    ASSERT_EQ(got.size(), 2 * kPacketReplyBytes);
    const Bytes replies = BytesOf(got);
    // Index 4 is past the count, the length and two header bytes, so these four are the sender,
    // 7F, the service and the pending code. One further on, index 5 of the second reply is its
    // service byte.
    EXPECT_EQ(Bytes(replies.begin() + 4, replies.begin() + 8), (Bytes{0x10, 0x7F, 0x04, 0x78}));
    EXPECT_EQ(replies[kPacketReplyBytes + 5], 0x44);
    EXPECT_GT(got[kPacketReplyBytes].atUs - got[0].atUs, 400 * kMs);
}

TEST(SlowModules, AnIsoSessionLeftIdlePastFiveSecondsEnds) {
    const Bytes isoRpm = IsoFrame(0x06, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
    const Bytes packetRpm = Packet(0x10, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
    struct Case {
        const char* what;
        bool packet;
        std::uint64_t idleMs;  // after the last answer
        bool answered;
    };
    const Case cases[] = {
        {"frame, 4.9 s idle", false, 4900, true},
        {"frame, 5.1 s idle", false, 5100, false},
        {"packet, 4.9 s idle", true, 4900, true},
        {"packet, 5.1 s idle", true, 5100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line("iso");
        if (!c.packet) { line.Exchange(kSelectIso, 100 * kMs); }
        line.Exchange(c.packet ? kPacketIsoLogin : kIsoInit, 3000 * kMs);
        const Bytes& request = c.packet ? packetRpm : isoRpm;
        ASSERT_FALSE(line.Exchange(request, 1000 * kMs).empty());
        // The exchange before has already used 1000 ms, so an idle time of 4900 leaves 3900 to
        // listen. idleMs must not go below 1000, or the unsigned subtraction wraps round.
        line.Listen(c.idleMs * kMs - 1000 * kMs);
        EXPECT_EQ(line.Exchange(request, 1000 * kMs).empty(), !c.answered);
        if (c.answered) { continue; }
        // A request that got no answer must not bring the session back, so a second one has to
        // stay silent too.
        EXPECT_TRUE(line.Exchange(request, 1000 * kMs).empty()) << "silent until a new initialisation";
        line.Exchange(c.packet ? kPacketIsoLogin : kIsoInit, 3000 * kMs);
        EXPECT_FALSE(line.Exchange(request, 1000 * kMs).empty());
    }
    Scenario never = ScenarioByName("iso", nullptr);
    // Zero turns the limit off; it doesn't mean a session that ends at once. The 60 s of silence
    // below are far past the five seconds that end a session in the cases above.
    never.timing.isoP3MaxMs = 0;
    Line line(never);
    line.Exchange(kSelectIso, 100 * kMs);
    line.Exchange(kIsoInit, 3000 * kMs);
    line.Listen(60000 * kMs);
    EXPECT_FALSE(line.Exchange(isoRpm, 1000 * kMs).empty()) << "iso_p3_max_ms 0: the session never ends";
}

TEST(SlowModules, KeyBytesAndTheGmClosingStatusAreTheScenarios) {
    Line iso(Parsed(R"({"network": "iso", "key_bytes": ["0x94", "0x94"]})"));
    iso.Exchange(kSelectIso, 100 * kMs);
    // A length byte of 3, the sync byte 0x55, then the two key bytes as the scenario gives them.
    EXPECT_EQ(BytesOf(iso.Exchange(kIsoInit, 3000 * kMs)), (Bytes{0x03, 0x55, 0x94, 0x94}));

    Pc pc(Parsed(R"({"gm_modules": [{"address": 64, "codes": [{"code": "B1000", "status": "0x4A"}],
                                      "end_status": "0xFF"}]})"));
    const Bytes a = pc.Exchange(Packet(0x02, {0x6C, 0x40, 0xF1, 0x19, 0xFF, 0xFF, 0x00}));
    ASSERT_EQ(a.size(), kPacketReplyBytes);
    // One record for the stored code and one for the closing status.
    EXPECT_EQ(a[0], 2);
    // The second record: 7 bytes follow its length, namely the header, 0x19 + 0x40 = 0x59, an
    // all-zero code and the scenario's end status.
    EXPECT_EQ(Bytes(a.begin() + 1 + kRecordBytes, a.begin() + 1 + kRecordBytes + 8),
              (Bytes{7, 0x6C, 0xF1, 0x40, 0x59, 0x00, 0x00, 0xFF}));
}

TEST(SlowModules, NoiseBetweenFramesAndTornAnswers) {
    Scenario s = ScenarioByName("multi", nullptr);
    s.faults = {FaultSetting{Fault::Noise, 1, 2, 0}};
    Line frames(s);
    frames.Exchange(kSelectVpw, 100 * kMs);
    const Bytes noisy = BytesOf(frames.Exchange(kVpwCodes, 300 * kMs));
    // Per entry two noise bytes, one length byte and 11 frame bytes, 14 in all and 42 for three
    // entries. EntriesOf can't be used here, as it would take the noise for a length.
    ASSERT_EQ(noisy.size(), 3u * (2 + 12));
    for (std::size_t e = 0; e < 3; ++e) {
        const std::size_t at = e * 14;
        EXPECT_NE(noisy[at], 0x0B) << "noise that is no length byte, ahead of entry " << e;
        EXPECT_EQ(noisy[at + 2], 0x0B);
        // Two noise bytes, the length and three header bytes come first, so offset 6 is the
        // service: 03 + 0x40.
        EXPECT_EQ(noisy[at + 6], 0x43);
    }

    Scenario p = ScenarioByName("vpw", nullptr);
    p.faults = {FaultSetting{Fault::Torn, 1, 6, 20}};
    Line packet(p);
    const std::vector<Timed> got = packet.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x0C}), 400 * kMs);
    ASSERT_EQ(got.size(), 6 + kPacketReplyBytes);
    const Bytes bytes = BytesOf(got);
    // The torn piece is the first 6 bytes of the same reply, which then comes again from its
    // start.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), Bytes(bytes.begin() + 6, bytes.begin() + 12));
    EXPECT_GE(got[6].atUs - got[0].atUs, 20 * kMs) << "the whole reply comes its gap after the torn one";
    EXPECT_EQ(bytes[6 + 5], 0x41);
}

TEST(SlowModules, AGmModulesOwnResponseTime) {
    // The ECU and the GM module share address 16 but not their response time, so the test shows
    // that the time goes with the module that answers and not with the address.
    Scenario s = Parsed(R"({"ecus": [{"address": 16, "response_ms": 5}],
                           "gm_modules": [{"address": 16, "response_ms": 80}]})");
    Line line(s);
    line.Exchange(kSelectVpw, 100 * kMs);
    const std::vector<Entry> obd = EntriesOf(line.Exchange(kVpwLogin, 300 * kMs));
    ASSERT_EQ(obd.size(), 1u);
    EXPECT_LT(obd[0].atUs, 30 * kMs);
    const std::vector<Entry> gm =
        EntriesOf(line.Exchange(J1850Frame(0x18, {0x6C, 0x10, 0xF1, 0x19, 0xFF, 0xFF, 0x00}), 300 * kMs));
    ASSERT_EQ(gm.size(), 1u);
    EXPECT_GT(gm[0].atUs, 80 * kMs);
}

}  // namespace
}  // namespace morvel::emulator
