#include "tests/fuzz/fuzz_support.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvel::fuzzing {

std::size_t InputStream::Take(std::uint8_t* out, std::size_t n) {
    const std::size_t count = std::min(n, size_ - std::min(pos_, size_));
    if (count > 0) { std::memcpy(out, data_ + pos_, count); }
    pos_ += count;
    return count;
}

// --- FuzzDevice ------------------------------------------------------------------

namespace {

std::size_t MessageLength(std::uint8_t first) {
    if (first == 0x01) { return 2; }
    if (first == 0x70) { return 15; }
    return 1 + (first & 0x0F);
}

bool Arrived(std::uint32_t at, std::uint32_t nowMs) { return static_cast<std::int32_t>(nowMs - at) >= 0; }

}  // namespace

void FuzzDevice::OnWrite(std::uint8_t byte, std::uint32_t nowMs) {
    current_.push_back(byte);
    if (current_.size() < MessageLength(current_[0])) { return; }
    current_.clear();
    ++messages_;
    if (input_.Empty()) {
        return;  // silence from here on
    }

    const std::uint8_t timing = input_.Byte();
    const std::size_t length = static_cast<std::size_t>(timing >> 6) * 256 + input_.Byte();
    const std::uint32_t at = nowMs + static_cast<std::uint32_t>(timing & 0x3F) * 10;
    std::uint8_t answer[1024];
    const std::size_t got = input_.Take(answer, length);
    for (std::size_t i = 0; i < got; ++i) { incoming_.push_back({at, answer[i]}); }
}

std::size_t FuzzDevice::Available(std::uint32_t nowMs) {
    std::size_t n = 0;
    for (const Pending& p : incoming_) {
        if (!Arrived(p.at, nowMs)) { break; }
        ++n;
    }
    return n;
}

std::size_t FuzzDevice::Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) {
    std::size_t n = 0;
    while (n < max && !incoming_.empty() && Arrived(incoming_.front().at, nowMs)) {
        out[n++] = incoming_.front().byte;
        incoming_.pop_front();
    }
    return n;
}

void FuzzDevice::OnPurge(std::uint32_t nowMs) {
    while (!incoming_.empty() && Arrived(incoming_.front().at, nowMs)) { incoming_.pop_front(); }
}

// --- GuardedBuffer ---------------------------------------------------------------

GuardedBuffer::GuardedBuffer(std::size_t size)
    : storage_(static_cast<std::uint8_t*>(std::malloc(size + 2 * kGuard))), size_(size) {
    std::memset(storage_, kPattern, kGuard);
    std::memset(storage_ + kGuard + size, kPattern, kGuard);
    ASAN_POISON_MEMORY_REGION(storage_, kGuard);
    ASAN_POISON_MEMORY_REGION(storage_ + kGuard + size, kGuard);
}

GuardedBuffer::~GuardedBuffer() {
    ASAN_UNPOISON_MEMORY_REGION(storage_, size_ + 2 * kGuard);
    std::free(storage_);
}

bool GuardedBuffer::GuardsIntact() {
    ASAN_UNPOISON_MEMORY_REGION(storage_, kGuard);
    ASAN_UNPOISON_MEMORY_REGION(storage_ + kGuard + size_, kGuard);
    bool intact = true;
    for (std::size_t i = 0; i < kGuard; ++i) {
        intact = intact && storage_[i] == kPattern && storage_[kGuard + size_ + i] == kPattern;
    }
    ASAN_POISON_MEMORY_REGION(storage_, kGuard);
    ASAN_POISON_MEMORY_REGION(storage_ + kGuard + size_, kGuard);
    return intact;
}

// --- Checks ----------------------------------------------------------------------

void Fail(const char* what) {
    std::fprintf(stderr, "morvel fuzz invariant broken: %s\n", what);
    std::abort();
}

bool DocumentedStatus(MorvelStatus status) {
    // 12 and 18 are never returned.
    return (status >= 0 && status <= 11) || (status >= 13 && status <= 17) ||
           status == MORVEL_STATUS_NETWORK_NOT_OFFERED || status == MORVEL_STATUS_NO_NETWORK_ANSWER;
}

bool PrintableText(const char* text, std::size_t capacity) {
    for (std::size_t i = 0; i < capacity; ++i) {
        if (text[i] == '\0') { return true; }
        if (text[i] < 0x20 || text[i] > 0x7E) { return false; }
    }
    return false;
}

std::uint64_t SleptSince(std::size_t from) {
    const std::vector<std::uint32_t>& sleeps = testing::Fake().Sleeps();
    std::uint64_t total = 0;
    for (std::size_t i = from; i < sleeps.size(); ++i) { total += sleeps[i]; }
    return total;
}

}  // namespace morvel::fuzzing
