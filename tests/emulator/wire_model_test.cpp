// The wire on a virtual clock: bytes at the line rate, frames at each network's pace, ECU
// response times from their ranges and seed, ISO 9141-2 P3, and several ECUs answering in turn.

#include "wire_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "box_fixture.h"
#include "route_box.h"

namespace morvel::emulator {
namespace {

constexpr std::uint64_t kMs = 1000;

const Bytes kPwmRpm = J1850Frame(0x16, {0x61, 0x6A, 0xF1, 0x01, 0x0C});
const Bytes kIsoRpm = IsoFrame(0x06, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
const Bytes kPacketPwmRpm = Packet(0x80, {0x61, 0x6A, 0xF1, 0x01, 0x0C});
const Bytes kPacketVpwRpm = Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
const Bytes kPacketIsoRpm = Packet(0x10, {0x68, 0x6A, 0xF1, 0x01, 0x0C});

TEST(WireModel, ASerialByteIsTenBitsAtTheLineRate) {
    const Timing t = RealTiming();
    EXPECT_EQ(SerialUs(t, 1, kLineRate19200), 521u);
    EXPECT_EQ(SerialUs(t, 1, kLineRate38400), 260u);
    EXPECT_EQ(SerialUs(t, 1, kLineRate57600), 174u);
    EXPECT_EQ(SerialUs(t, kPacketReplyBytes, kLineRate19200), 36979u) << "the packet adapter's 71-byte reply";
    EXPECT_EQ(SerialUs(FastTiming(), kPacketReplyBytes, kLineRate19200), 0u);
}

TEST(WireModel, FramesTakeTheirNetworksTime) {
    // clang-format off
    struct Case { const char* what; Network network; std::size_t bytes; bool tester; std::uint64_t us; };
    const Case cases[] = {
      // what                                             network        bytes tester  microseconds
      { "PWM request: 24 us a bit, framing and IFR byte", Network::Pwm,  6,    true,   1514  },
      { "PWM engine speed answer",                        Network::Pwm,  8,    false,  1899  },
      { "VPW request: 96 us a bit, SOF 200, EOF 280 us",  Network::Vpw,  6,    true,   5095  },
      { "VPW engine speed answer",                        Network::Vpw,  8,    false,  6634  },
      { "VPW 12-byte frame",                              Network::Vpw,  12,   false,  9711  },
      { "ISO request: 10 bits at 10.4 kbaud, P4 5 ms",    Network::Iso,  6,    true,   30769 },
      { "ISO engine speed answer, P1 0",                  Network::Iso,  8,    false,  7692  },
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BusFrameUs(RealTiming(), c.network, c.bytes, c.tester), c.us);
        EXPECT_EQ(BusFrameUs(FastTiming(), c.network, c.bytes, c.tester), 0u);
    }
    EXPECT_EQ(BusGapUs(RealTiming(), Network::Pwm), 96u);
    EXPECT_EQ(BusGapUs(RealTiming(), Network::Vpw), 300u);
}

// The floor of one engine speed reading: what the box does, and what the model says on paper.
struct FloorCase {
    const char* what;
    const char* scenario;
    Bytes request;
    Adapter adapter;
    Network network;
    double slowest;  // readings per second with the ECU at the end of its default range
    double fastest;  // and at its start
};

// clang-format off
const FloorCase kFloors[] = {
  // what               scenario  request         adapter          network        readings/s
  { "frame, PWM",       "pwm",    kPwmRpm,        Adapter::Frame,  Network::Pwm,  46.0, 63.5 },
  { "frame, VPW",       "vpw",    kVpwRpm,        Adapter::Frame,  Network::Vpw,  33.3, 41.6 },
  { "frame, ISO",       "iso",    kIsoRpm,        Adapter::Frame,  Network::Iso,  7.0,  8.4  },
  { "packet, PWM",      "pwm",    kPacketPwmRpm,  Adapter::Packet, Network::Pwm,  12.8, 13.8 },
  { "packet, VPW",      "vpw",    kPacketVpwRpm,  Adapter::Packet, Network::Vpw,  11.6, 12.4 },
  { "packet, ISO",      "iso",    kPacketIsoRpm,  Adapter::Packet, Network::Iso,  5.5,  6.3  },
};
// clang-format on

TEST(WireModel, TheBoxTimesAnExchangeAsTheModelSays) {
    for (const FloorCase& c : kFloors) {
        SCOPED_TRACE(c.what);
        const Scenario s = ScenarioByName(c.scenario, nullptr);
        const MsRange range = ResponseRange(s.timing, c.network, {});
        for (const std::uint32_t ms : {range.min, range.max}) {
            SCOPED_TRACE(ms);
            const ExchangeTimes box = RouteBox::TimeRequest(s, c.request, ms);
            ExchangeShape shape;
            shape.adapter = c.adapter;
            shape.network = c.network;
            shape.requestBytes = c.request.size();
            shape.busBytes = c.adapter == Adapter::Packet ? c.request[2] + 1u : c.request.size() - 1;
            shape.nodes = {{ms * 1000u, {8}}};  // header, 41 0C, two data bytes, check byte
            const ExchangeTimes paper = TimeExchange(s.timing, shape);
            ASSERT_TRUE(box.answered);
            ASSERT_TRUE(paper.answered);
            EXPECT_EQ(box.firstByteUs, paper.firstByteUs);
            EXPECT_EQ(box.lastByteUs, paper.lastByteUs);
            EXPECT_EQ(box.busEndUs, paper.busEndUs);
            EXPECT_EQ(box.nextRequestUs, paper.nextRequestUs);
            const double rate = 1e6 / static_cast<double>(box.nextRequestUs);
            EXPECT_NEAR(rate, ms == range.min ? c.fastest : c.slowest, 0.06);
        }
    }
}

TEST(WireTiming, BytesReachThePcAtTheLineRateInForce) {
    struct Case {
        const char* what;
        Bytes rate;  // the command after 01 04
        std::uint32_t bitsPerSecond;
    };
    const Case cases[] = {{"19200", {}, kLineRate19200},
                          {"38400", {0x01, 0x05}, kLineRate38400},
                          {"57600", {0x01, 0x06}, kLineRate57600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line("vpw");
        line.Exchange(kRate19200, 100 * kMs);
        if (!c.rate.empty()) {
            const std::vector<Timed> ack = line.Exchange(c.rate, 100 * kMs);
            ASSERT_EQ(ack.size(), 2u);
            EXPECT_EQ(ack[1].atUs - ack[0].atUs, 521u) << "the acknowledgement still goes at 19200";
        }
        EXPECT_EQ(line.box.LineRate(), c.bitsPerSecond);
        line.Exchange(kSelectVpw, 100 * kMs);
        const std::vector<Timed> login = line.Exchange(kVpwLogin, 100 * kMs);
        ASSERT_EQ(login.size(), 11u);
        const std::uint64_t byteUs = SerialUs(RealTiming(), 1, c.bitsPerSecond);
        for (std::size_t i = 1; i < login.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(login[i].atUs - login[i - 1].atUs), static_cast<double>(byteUs), 1.0) << i;
        }
    }
}

TEST(WireTiming, AnAnswerBecomesAvailableByteByByte) {
    Pc pc("vpw");
    pc.Exchange(kSelectVpw);
    pc.Write(kVpwRpm);
    std::size_t seen = 0;
    std::vector<std::size_t> counts;
    for (std::uint32_t ms = 0; ms < 100; ++ms) {
        const std::size_t n = pc.box.Available(pc.now + ms);
        EXPECT_GE(n, seen) << "bytes only come";
        EXPECT_LE(n - seen, 2u) << "at most two bytes a millisecond at 19200 bit/s";
        if (n != seen) counts.push_back(n);
        seen = n;
    }
    EXPECT_EQ(seen, 9u);
    EXPECT_GE(counts.size(), 4u) << "not all at once";

    Line packet("vpw");
    const std::vector<Timed> reply = packet.Exchange(kPacketVpwRpm, 200 * kMs);
    ASSERT_EQ(reply.size(), kPacketReplyBytes);
    EXPECT_NEAR(static_cast<double>(reply.back().atUs - reply.front().atUs), 70 * 520.8, 2.0)
        << "the packet adapter runs at 19200";
}

TEST(WireTiming, EcuResponseTimesStayInTheirRangeAndFollowTheSeed) {
    // The first answer byte of each of 40 engine speed requests, from the moment it was written.
    const auto firstBytes = [](const Scenario& s) {
        Line line(s);
        line.Exchange(kSelectVpw, 100 * kMs);
        std::vector<std::uint64_t> out;
        for (int i = 0; i < 40; ++i) {
            const std::vector<Timed> answer = line.Exchange(kVpwRpm, 200 * kMs);
            EXPECT_EQ(answer.size(), 9u);
            if (!answer.empty()) out.push_back(answer.front().atUs);
        }
        return out;
    };
    struct Case {
        const char* what;
        MsRange own;  // the ECU's range; {0, 0}: the network's default, 4 to 10 ms on J1850
        std::uint32_t min, max;
    };
    const Case cases[] = {{"its own range", {20, 40}, 20, 40}, {"the network's default", {}, 4, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = ScenarioByName("vpw", nullptr);
        s.ecus[0].responseMs = c.own;
        s.seed = 7;
        const std::uint64_t soonest = RouteBox::TimeRequest(s, kVpwRpm, c.min).firstByteUs;
        const std::uint64_t latest = RouteBox::TimeRequest(s, kVpwRpm, c.max).firstByteUs;
        const std::vector<std::uint64_t> first = firstBytes(s);
        ASSERT_EQ(first.size(), 40u);
        for (const std::uint64_t us : first) {
            EXPECT_GE(us, soonest);
            EXPECT_LE(us, latest);
        }
        const auto [low, high] = std::minmax_element(first.begin(), first.end());
        EXPECT_GT(*high - *low, (latest - soonest) / 2) << "the times spread over the range";
        EXPECT_EQ(firstBytes(s), first) << "the same seed, the same times";
        s.seed = 8;
        EXPECT_NE(firstBytes(s), first);
    }
}

TEST(WireTiming, IsoRequestsTooSoonAfterAnAnswerAreNotHeard) {
    struct Case {
        const char* what;
        bool packet;
        int offsetMs;  // when the next request is written, from the earliest the model allows
        bool answered;
    };
    const Case cases[] = {
        {"frame, 1 ms early", false, -1, false},
        {"frame, at the earliest", false, 0, true},
        {"packet, 1 ms early", true, -1, false},
        {"packet, at the earliest", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = ScenarioByName("iso", nullptr);
        s.ecus[0].responseMs = {30, 30};
        const Bytes& request = c.packet ? kPacketIsoRpm : kIsoRpm;
        const std::size_t answer = c.packet ? kPacketReplyBytes : 9;
        // The earliest next request reaches the bus P3 after the end of the answer.
        const ExchangeTimes t = RouteBox::TimeRequest(s, request, 30);
        const std::uint64_t earliest =
            t.busEndUs + s.timing.isoP3Ms * kMs - SerialUs(s.timing, request.size(), kLineRate19200);
        if (!c.packet) {
            ASSERT_EQ(t.nextRequestUs, earliest) << "the frame adapter's stream is held by P3";
        }

        Line line(s);
        if (!c.packet) line.Exchange(kSelectIso, 100 * kMs);
        line.Exchange(c.packet ? kPacketIsoLogin : kIsoInit, 3500 * kMs);
        line.Write(request);
        Bytes got = BytesOf(line.Listen(earliest + static_cast<std::uint64_t>(c.offsetMs * 1000)));
        const Bytes more = BytesOf(line.Exchange(request, 500 * kMs));
        got.insert(got.end(), more.begin(), more.end());
        EXPECT_EQ(got.size(), answer * (c.answered ? 2 : 1));
    }
}

TEST(WireTiming, SeveralEcusAnswerInTurnAtBusPace) {
    // PID 0x00 gets an answer from each of the three ECUs, 10 bytes on the bus each.
    const auto multi = [](Network network) {
        Scenario s = ScenarioByName("multi", nullptr);
        s.network = network;
        for (Ecu& ecu : s.ecus) ecu.responseMs = {2, 2};
        return s;
    };
    const std::uint64_t entryUs = SerialUs(RealTiming(), 11, kLineRate19200);
    struct Case {
        const char* what;
        Network network;
        Bytes select;
        Bytes request;
        std::uint64_t apartUs;  // between the first bytes of two entries at the PC
    };
    const Case cases[] = {
        // On VPW a frame takes longer on the bus than its entry on the line: the bus sets the pace.
        {"vpw", Network::Vpw, kSelectVpw, kVpwLogin,
         BusFrameUs(RealTiming(), Network::Vpw, 10, false) + BusGapUs(RealTiming(), Network::Vpw)},
        // On PWM the frames are quicker than the line: the entries follow back to back.
        {"pwm", Network::Pwm, kSelectPwm, J1850Frame(0x16, {0x61, 0x6A, 0xF1, 0x01, 0x00}), entryUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line(multi(c.network));
        line.Exchange(c.select, 100 * kMs);
        const std::vector<Timed> answer = line.Exchange(c.request, 200 * kMs);
        ASSERT_EQ(answer.size(), 33u);
        for (std::size_t e = 0; e < 3; ++e) {
            EXPECT_EQ(answer[e * 11].byte, 10) << "entry " << e;
            EXPECT_EQ(answer[e * 11 + 3].byte, line.box.scenario().ecus[e].address) << "in the scenario's order";
        }
        EXPECT_NEAR(static_cast<double>(answer[11].atUs - answer[0].atUs), static_cast<double>(c.apartUs), 1.0);
        EXPECT_NEAR(static_cast<double>(answer[22].atUs - answer[11].atUs), static_cast<double>(c.apartUs), 1.0);
    }

    // The packet adapter sends all three in one reply once the bus has been quiet for its collecting time.
    Line packet(multi(Network::Vpw));
    const std::vector<Timed> reply = packet.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x00}), 300 * kMs);
    ASSERT_EQ(reply.size(), kPacketReplyBytes);
    EXPECT_EQ(reply[0].byte, 3);
    ExchangeShape shape;
    shape.adapter = Adapter::Packet;
    shape.requestBytes = kPacketBytes;
    shape.busBytes = 6;
    shape.nodes = {{2 * kMs, {10}}, {2 * kMs, {10}}, {2 * kMs, {10}}};
    const ExchangeTimes paper = TimeExchange(RealTiming(), shape);
    EXPECT_EQ(reply.front().atUs, paper.firstByteUs);
}

}  // namespace
}  // namespace morvel::emulator
