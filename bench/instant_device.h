// A Route Box for the microbenchmarks that answers at once and never
// allocates: its own two-byte commands with their acknowledgement, every other
// message (a frame or a packet) with the reply it was given. Messages are told
// apart as the Route Box does: 0x01 starts a command, 0x70 a 15-byte packet,
// anything else a frame whose ControlByte's low nibble counts the bytes behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/support/fake_platform.h"

namespace morvel_bench {

class InstantDevice : public morvel::testing::Device {
public:
    static constexpr std::size_t kMaxReply = 256;

    void Answer(const std::uint8_t* bytes, std::size_t n) {
        replyLength_ = n < kMaxReply ? n : kMaxReply;
        std::memcpy(reply_, bytes, replyLength_);
    }

    void OnWrite(std::uint8_t byte, std::uint32_t) override {
        if (received_ == 0) { expected_ = byte == 0x01 ? 2 : byte == 0x70 ? 15 : 1 + (byte & 0x0F); }
        last_ = byte;
        if (++received_ < expected_) { return; }
        received_ = 0;
        if (expected_ == 2) {
            const std::uint8_t ack[2] = {0x01, static_cast<std::uint8_t>(last_ - 0x10)};
            Queue(ack, 2);
        } else {
            Queue(reply_, replyLength_);
        }
    }
    std::size_t Available(std::uint32_t) override { return queued_ - taken_; }
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t) override {
        const std::size_t n = queued_ - taken_ < max ? queued_ - taken_ : max;
        std::memcpy(out, pending_ + taken_, n);
        taken_ += n;
        return n;
    }
    void OnPurge(std::uint32_t) override { queued_ = taken_ = 0; }

private:
    void Queue(const std::uint8_t* bytes, std::size_t n) {
        std::memcpy(pending_, bytes, n);
        queued_ = n;
        taken_ = 0;
    }

    std::uint8_t reply_[kMaxReply] = {};
    std::size_t replyLength_ = 0;
    std::uint8_t pending_[kMaxReply] = {};
    std::size_t queued_ = 0;
    std::size_t taken_ = 0;
    std::size_t received_ = 0;
    std::size_t expected_ = 0;
    std::uint8_t last_ = 0;
};

}  // namespace morvel_bench
