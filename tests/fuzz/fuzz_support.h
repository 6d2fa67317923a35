// What the fuzz targets share: a reader over the fuzzer's input, a Route Box
// that answers with the fuzzer's bytes, host buffers fenced by poisoned guard
// zones, and the checks every target makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/waits.h"
#include "morvel/morvel.h"
#include "tests/support/fake_platform.h"

namespace morvel::fuzzing {

// Reads the input front to back; past its end every byte reads 0.
class InputStream {
public:
    InputStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Copies up to n bytes into out; returns how many there were.
    std::size_t Take(std::uint8_t* out, std::size_t n);
    bool Empty() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The Route Box as the fuzzer plays it. Messages are told apart as the box
// does (0x01 starts a two-byte command, 0x70 a 15-byte packet, anything else a
// frame whose ControlByte's low nibble counts the bytes that follow), and each
// complete message is answered with the next chunk of the input:
//
//   byte 0   bits 0-5: delay in 10 ms steps (0 to 630 ms), bits 6-7: length / 256
//   byte 1   length % 256 (so up to 1023 bytes, beyond what the receive buffer holds)
//   bytes    the answer; an input that runs out gives a short answer, then silence
//
// A delay past the plug-in's last poll leaves the answer queued until the
// next purge, as a late adapter does.
class FuzzDevice : public testing::Device {
public:
    explicit FuzzDevice(InputStream& input) : input_(input) {}

    void OnWrite(std::uint8_t byte, std::uint32_t nowMs) override;
    std::size_t Available(std::uint32_t nowMs) override;
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) override;
    void OnPurge(std::uint32_t nowMs) override;

    std::size_t MessageCount() const { return messages_; }

private:
    struct Pending {
        std::uint32_t at;
        std::uint8_t byte;
    };
    InputStream& input_;
    std::vector<std::uint8_t> current_;
    std::deque<Pending> incoming_;
    std::size_t messages_ = 0;
};

// A buffer of `size` bytes handed to the plug-in, with guard zones on both
// sides that AddressSanitizer reports on any access and that are also checked
// byte by byte for writes that slipped through.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    char* data() { return reinterpret_cast<char*>(storage_ + kGuard); }
    std::size_t size() const { return size_; }
    bool GuardsIntact();

private:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kPattern = 0xA5;
    std::uint8_t* storage_;
    std::size_t size_;
};

// Reports a broken invariant and aborts, which libFuzzer records as a crash.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
    if (!ok) { Fail(what); }
}

// The statuses the host contract documents: 0 to 11, 13 to 17, 19 (a
// network the Route Box does not offer) and 255 (12 and 18 are never produced).
bool DocumentedStatus(MorvelStatus status);

// Whether a text the plug-in wrote is terminated within `capacity` bytes and
// holds only printable characters: every item is made of keys, numbers and
// fixed words, never of raw adapter bytes.
bool PrintableText(const char* text, std::size_t capacity);

// The virtual milliseconds slept since the log entry `from`, without wrapping.
std::uint64_t SleptSince(std::size_t from);

// Longest waits the protocol allows, in virtual milliseconds, from which the
// targets derive their time bounds; the figures are the wait table's.
namespace bounds {
inline constexpr link::Waits kW = link::kWaits;
constexpr std::uint64_t Larger(std::uint64_t a, std::uint64_t b) { return a > b ? a : b; }
}  // namespace bounds
// A reply wait: six polls 50 ms apart for an answer to begin (a packet
// adapter that collects several modules, 712 ms at most); then, for an
// answer still arriving or one gathered from several modules, up to 2 s
// more (and one poll to see it); after a module asked for more time, up to
// 15 s from the request and the same 2 s behind it.
inline constexpr std::uint64_t kReplyBeginsMs =
    bounds::Larger(std::uint64_t{bounds::kW.pollIntervalMs} * static_cast<std::uint64_t>(bounds::kW.answerPolls), 712);
inline constexpr std::uint64_t kReplyWaitMs = kReplyBeginsMs + bounds::kW.windowBoundMs + bounds::kW.pollIntervalMs;
inline constexpr std::uint64_t kPendingReplyWaitMs =
    std::uint64_t{bounds::kW.pendingBoundMs} + bounds::kW.windowBoundMs + bounds::kW.pollIntervalMs;
inline constexpr std::uint64_t kRouteBoxCommandMs = bounds::kW.routeBoxCommandPauseMs + kReplyWaitMs;
// Three attempts, each a reply wait and, in the frame forms, a 50 ms pause;
// a module that asked for time and did not answer ends the asking, so one
// attempt at most waits for it; an ISO 9141-2 session that expired is
// initialised once again (3500 ms and a wait), and each request on ISO
// 9141-2 keeps P3 (55 ms, and a millisecond for the tick); with more than one module heard, each request
// first waits out what is left of the last answer's response window (130 ms
// at most, on J1850 VPW).
inline constexpr std::uint64_t kIsoReinitialisationMs = bounds::kW.isoInitPauseMs + kReplyWaitMs;
inline constexpr std::uint64_t kResponseWindowMs = bounds::Larger(
    std::uint64_t{bounds::kW.p2MaxJ1850Ms} + bounds::Larger(bounds::kW.frameBusPwmMs, bounds::kW.frameBusVpwMs) +
        bounds::kW.frameSerialMs + bounds::kW.windowMarginMs,
    std::uint64_t{bounds::kW.p2MaxIsoMs} + bounds::kW.frameBusIsoMs + bounds::kW.frameSerialMs +
        bounds::kW.windowMarginMs);
inline constexpr std::uint64_t kAttempts = bounds::Larger(static_cast<std::uint64_t>(bounds::kW.readAttempts),
                                                          static_cast<std::uint64_t>(bounds::kW.codeAttempts));
inline constexpr std::uint64_t kTransactionMs =
    (kAttempts - 1) * (kReplyWaitMs + bounds::kW.silencePauseMs) + (kPendingReplyWaitMs + bounds::kW.silencePauseMs) +
    kIsoReinitialisationMs + (kAttempts + 1) * (bounds::kW.isoRequestGapMs + 1 + kResponseWindowMs);
// Frame login: the line-rate handshake (two commands at most), the network
// command, the ISO 9141-2 initialisation, three attempts of 200 ms and a wait.
inline constexpr std::uint64_t kFrameLoginMs =
    2 * kRouteBoxCommandMs + kRouteBoxCommandMs + (bounds::kW.isoInitPauseMs + kReplyWaitMs) +
    static_cast<std::uint64_t>(bounds::kW.loginAttempts) * (bounds::kW.loginReplyPauseMs + kReplyWaitMs);
// Packet login on ISO 9141-2: three attempts of 3000 ms and a wait.
inline constexpr std::uint64_t kPacketLoginMs =
    static_cast<std::uint64_t>(bounds::kW.loginAttempts) * (bounds::kW.packetIsoInitPauseMs + kReplyWaitMs);
// The most one token of a request line can cost: a login, a logout, a code
// transaction or nothing.
// (A login's request too may meet a module that asks for time.)
inline constexpr std::uint64_t kTokenMs =
    (kFrameLoginMs > kPacketLoginMs ? kFrameLoginMs : kPacketLoginMs) + kPendingReplyWaitMs + kIsoReinitialisationMs;
static_assert(kTokenMs >= kTransactionMs && kTokenMs >= kRouteBoxCommandMs);

}  // namespace morvel::fuzzing
