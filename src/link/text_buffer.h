// Bounded, always-terminated text, the shape of every buffer the plug-in
// builds replies in. Appends stop at the capacity instead of running past it;
// the buffers are sized so that no item the vehicle can produce reaches it.
#pragma once

#include <cstddef>
#include <cstring>

namespace morvel {

template <std::size_t Capacity>
struct FixedText {
    static_assert(Capacity > 1);
    static constexpr std::size_t kCapacity = Capacity;

    // Only the terminated text is ever read, so the rest is left as it is:
    // clearing 2 KB on every request would cost more than the request.
    char text[Capacity];
    std::size_t length = 0;

    FixedText() { text[0] = '\0'; }

    void Clear() {
        length = 0;
        text[0] = '\0';
    }
    // Replaces the content: a transaction writes its reply key from the first byte.
    void Start(const char* s) {
        Clear();
        Append(s);
    }
    void Append(const char* s) {
        while (*s != '\0' && length + 1 < Capacity) { text[length++] = *s++; }
        text[length] = '\0';
    }
    void Append(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && s[i] != '\0' && length + 1 < Capacity; ++i) { text[length++] = s[i]; }
        text[length] = '\0';
    }
    template <std::size_t N>
    void Append(const FixedText<N>& other) {
        Append(other.text, other.length);
    }
    void Append(char c) {
        if (length + 1 < Capacity) { text[length++] = c; }
        text[length] = '\0';
    }
    const char* c_str() const { return text; }
};

// Every transaction writes its reply item into this buffer of one request.
inline constexpr std::size_t kTransactionBufferSize = 2048;
using TransactionBuffer = FixedText<kTransactionBufferSize>;

}  // namespace morvel
