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
#include "wire.h"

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
    const Bytes pwmRequest{0x61, 0x6A, 0xF1, 0x01, 0x00, 0x00};
    const Bytes vpwRequest{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0x8B};
    const Bytes vpwRpm{0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0B, 0xB8, 0x59};
    // clang-format off
    struct Case { const char* what; Network network; Bytes frame; bool tester; std::uint64_t us; };
    const Case cases[] = {
      // what                                                      network       frame                 tester  microseconds
      { "PWM request: 24 us a bit, framing and IFR byte",          Network::Pwm, pwmRequest,           true,   1514  },
      { "PWM engine speed answer",                                 Network::Pwm, Bytes(8, 0x00),       false,  1899  },
      { "VPW 0x55: eight short symbols, SOF 200 and EOF 280 us",   Network::Vpw, {0x55},               false,  992   },
      { "VPW 0xAA: eight long symbols",                            Network::Vpw, {0xAA},               false,  1504  },
      { "VPW 00 FF: half of each, every byte starts passive",      Network::Vpw, {0x00, 0xFF},         false,  2016  },
      { "VPW engine speed request",                                Network::Vpw, vpwRequest,           true,   5280  },
      { "VPW engine speed answer, 2990 rpm",                       Network::Vpw, vpwRpm,               false,  6560  },
      { "ISO request: 10 bits at 10.4 kbaud, P4 5 ms",             Network::Iso, Bytes(6, 0x00),       true,   30769 },
      { "ISO engine speed answer, P1 0",                           Network::Iso, Bytes(8, 0x00),       false,  7692  },
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BusFrameUs(RealTiming(), c.network, c.frame, c.tester), c.us);
        EXPECT_EQ(BusFrameUs(FastTiming(), c.network, c.frame, c.tester), 0u);
    }
    // The separation after the last bit includes the end of frame: one PWM bit, 20 us on VPW more.
    EXPECT_EQ(BusGapUs(RealTiming(), Network::Pwm), 24u);
    EXPECT_EQ(BusGapUs(RealTiming(), Network::Vpw), 20u);
}

// The request as the box puts it on the bus: the frame adapter's frame without its ControlByte;
// the packet's message with the network's check byte.
Bytes BusOf(const Bytes& request, Network network) {
    if (request[0] != 0x70) { return Bytes(request.begin() + 1, request.end()); }
    Bytes bus(request.begin() + 3, request.begin() + 3 + request[2]);
    bus.push_back(network == Network::Iso ? IsoChecksum(bus.data(), bus.size()) : J1850Check(bus.data(), bus.size()));
    return bus;
}

// The engine's answer frame on the bus, from what reached the PC.
Bytes EngineSpeedAnswer(const Bytes& received, Adapter adapter, Network network) {
    if (adapter == Adapter::Frame) { return Bytes(received.begin() + 1, received.begin() + 1 + received[0]); }
    Bytes message(received.begin() + 2, received.begin() + 2 + received[1]);
    return BusOf(Packet(0, message), network);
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
  { "frame, VPW",       "vpw",    kVpwRpm,        Adapter::Frame,  Network::Vpw,  33.5, 41.9 },
  { "frame, ISO",       "iso",    kIsoRpm,        Adapter::Frame,  Network::Iso,  7.0,  8.4  },
  { "packet, PWM",      "pwm",    kPacketPwmRpm,  Adapter::Packet, Network::Pwm,  6.32, 6.57 },
  { "packet, VPW",      "vpw",    kPacketVpwRpm,  Adapter::Packet, Network::Vpw,  6.02, 6.24 },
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
            shape.bus = BusOf(c.request, c.network);
            shape.nodes = {{ms * 1000u, {EngineSpeedAnswer(box.received, c.adapter, c.network)}}};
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
        if (n != seen) { counts.push_back(n); }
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
    // The first answer byte of each of 40 requests of PID 0x00 (an answer that does not change), from the moment it was
    // written.
    const auto firstBytes = [](const Scenario& s) {
        Line line(s);
        line.Exchange(kSelectVpw, 100 * kMs);
        std::vector<std::uint64_t> out;
        for (int i = 0; i < 40; ++i) {
            const std::vector<Timed> answer = line.Exchange(kVpwLogin, 200 * kMs);
            EXPECT_EQ(answer.size(), 11u);
            if (!answer.empty()) { out.push_back(answer.front().atUs); }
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
        const std::uint64_t soonest = RouteBox::TimeRequest(s, kVpwLogin, c.min).firstByteUs;
        const std::uint64_t latest = RouteBox::TimeRequest(s, kVpwLogin, c.max).firstByteUs;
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
        if (!c.packet) { ASSERT_EQ(t.nextRequestUs, earliest) << "the frame adapter's stream is held by P3"; }

        Line line(s);
        if (!c.packet) { line.Exchange(kSelectIso, 100 * kMs); }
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
        for (Ecu& ecu : s.ecus) { ecu.responseMs = {2, 2}; }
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
        {"vpw", Network::Vpw, kSelectVpw, kVpwLogin, 0},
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
        for (std::size_t e = 1; e < 3; ++e) {
            // On VPW each frame takes its own symbols' time: the next entry is whole one frame later.
            Bytes bytes;
            for (std::size_t i = e * 11 + 1; i < e * 11 + 11; ++i) { bytes.push_back(answer[i].byte); }
            const std::uint64_t apart = c.apartUs != 0 ? c.apartUs
                                                       : BusFrameUs(RealTiming(), Network::Vpw, bytes, false) +
                                                             BusGapUs(RealTiming(), Network::Vpw);
            EXPECT_NEAR(static_cast<double>(answer[e * 11].atUs - answer[(e - 1) * 11].atUs),
                        static_cast<double>(apart), 1.0)
                << "entry " << e;
        }
    }

    // The packet adapter sends all three in one reply once the bus has been quiet for its collecting time.
    Line packet(multi(Network::Vpw));
    const std::vector<Timed> reply = packet.Exchange(Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x00}), 300 * kMs);
    ASSERT_EQ(reply.size(), kPacketReplyBytes);
    EXPECT_EQ(reply[0].byte, 3);
    ExchangeShape shape;
    shape.adapter = Adapter::Packet;
    shape.requestBytes = kPacketBytes;
    shape.bus = BusOf(Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x00}), Network::Vpw);
    const Bytes records = BytesOf(reply);
    for (std::size_t r = 0; r < 3; ++r) {
        const Bytes record(records.begin() + static_cast<std::ptrdiff_t>(1 + r * kRecordBytes),
                           records.begin() + static_cast<std::ptrdiff_t>(1 + (r + 1) * kRecordBytes));
        const Bytes message(record.begin() + 1, record.begin() + 1 + record[0]);
        shape.nodes.push_back({2 * kMs, {BusOf(Packet(0x02, message), Network::Vpw)}});
    }
    const ExchangeTimes paper = TimeExchange(RealTiming(), shape);
    EXPECT_EQ(reply.front().atUs, paper.firstByteUs);
}

}  // namespace
}  // namespace morvel::emulator
