// What the emulator's tests share: a PC at the other end of the Route Box model, on a millisecond
// or a microsecond clock, and the messages the plug-in sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "route_box.h"
#include "wire.h"

namespace morvel::emulator {

using Bytes = std::vector<std::uint8_t>;

// A PC on the other end of the line, with its own millisecond clock.
struct Pc {
    explicit Pc(Scenario scenario, std::uint32_t start = 1000) : box(std::move(scenario)), now(start) {}
    explicit Pc(const char* scenario, std::uint32_t start = 1000) : Pc(ScenarioByName(scenario, nullptr), start) {}

    void Write(const Bytes& bytes) {
        for (const std::uint8_t b : bytes) { box.Receive(b, now); }
    }
    // Everything that arrived within `waitMs`.
    Bytes Read(std::uint32_t waitMs) {
        now += waitMs;
        Bytes out(box.Available(now));
        out.resize(box.Take(out.data(), out.size(), now));
        return out;
    }
    Bytes Exchange(const Bytes& bytes, std::uint32_t waitMs = 300) {
        Write(bytes);
        return Read(waitMs);
    }

    RouteBox box;
    std::uint32_t now;
};

inline Bytes Packet(std::uint8_t network, const Bytes& message) {
    Bytes p{0x70, network, static_cast<std::uint8_t>(message.size())};
    p.insert(p.end(), message.begin(), message.end());
    p.resize(14, 0x00);
    p.push_back(PacketChecksum(network, message.data(), message.size()));
    return p;
}

inline Bytes J1850Frame(std::uint8_t control, const Bytes& body) {
    Bytes f{control};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(J1850Check(body.data(), body.size()));
    return f;
}

inline Bytes IsoFrame(std::uint8_t control, const Bytes& body) {
    Bytes f{control};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(IsoChecksum(body.data(), body.size()));
    return f;
}

// Every length-prefixed entry of a frame-adapter answer carries its network's check byte.
inline void ExpectEntriesChecked(const Bytes& answer, bool iso) {
    std::size_t at = 0;
    while (at < answer.size()) {
        const std::size_t length = answer[at];
        ASSERT_GE(length, 2u);
        ASSERT_LE(at + 1 + length, answer.size());
        const std::uint8_t* frame = answer.data() + at + 1;
        const std::uint8_t want = iso ? IsoChecksum(frame, length - 1) : J1850Check(frame, length - 1);
        EXPECT_EQ(frame[length - 1], want) << "entry at " << at;
        at += 1 + length;
    }
}

// A named scenario on the fast timing: each answer whole at a fixed delay after its message.
inline Scenario Fast(const char* name) {
    Scenario s = ScenarioByName(name, nullptr);
    s.timing = FastTiming();
    return s;
}

inline const Bytes kRate19200{0x01, 0x04};
inline const Bytes kSelectPwm{0x01, 0x01};
inline const Bytes kSelectVpw{0x01, 0x02};
inline const Bytes kSelectIso{0x01, 0x0A};
inline const Bytes kIsoInit{0x25, 0x00, 0x0A, 0x33, 0x00, 0x00};
inline const Bytes kVpwLogin{0x16, 0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17};
inline const Bytes kVpwRpm{0x16, 0x68, 0x6A, 0xF1, 0x01, 0x0C, 0x8B};
inline const Bytes kIsoLogin{0x06, 0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4};
inline const Bytes kPacketVpwLogin = Packet(0x02, {0x68, 0x6A, 0xF1, 0x01, 0x00});
inline const Bytes kPacketIsoLogin = Packet(0x01, {0x68, 0x6A, 0xF1, 0x01, 0x00});

// The same PC on a microsecond clock, for tests that look at when each byte arrives.
struct Timed {
    std::uint64_t atUs;  // from the moment `Listen` started
    std::uint8_t byte;
};

struct Line {
    explicit Line(Scenario scenario) : box(std::move(scenario)) {}
    explicit Line(const char* scenario) : Line(ScenarioByName(scenario, nullptr)) {}

    void Write(const Bytes& bytes) {
        for (const std::uint8_t b : bytes) { box.ReceiveUs(b, now); }
    }
    // Every byte that reaches the PC within `forUs`, with its time from now; the clock moves on by forUs.
    std::vector<Timed> Listen(std::uint64_t forUs) {
        const std::uint64_t start = now;
        const std::uint64_t end = now + forUs;
        std::vector<Timed> got;
        for (std::uint64_t at = box.NextEventUs(); at <= end; at = box.NextEventUs()) {
            std::uint8_t bytes[64];
            const std::size_t n = box.TakeUs(bytes, sizeof bytes, at);
            for (std::size_t i = 0; i < n; ++i) { got.push_back(Timed{at - start, bytes[i]}); }
        }
        now = end;
        return got;
    }
    std::vector<Timed> Exchange(const Bytes& bytes, std::uint64_t forUs) {
        Write(bytes);
        return Listen(forUs);
    }

    RouteBox box;
    std::uint64_t now = 1000000000;
};

inline Bytes BytesOf(const std::vector<Timed>& timed) {
    Bytes out;
    for (const Timed& t : timed) { out.push_back(t.byte); }
    return out;
}

}  // namespace morvel::emulator
