// The host's ReplyText, seen through the capacity the host contract fixes.
// Items go in whole or not at all, and the text is always terminated.
#pragma once

#include <cstddef>
#include <cstring>

#include "morvel/morvel.h"

namespace morvel::plugin {

class ReplyText {
public:
    explicit ReplyText(char* buffer) : buffer_(buffer) { Clear(); }

    char* buffer() const { return buffer_; }
    std::size_t length() const { return length_; }

    void Clear() {
        length_ = 0;
        buffer_[0] = '\0';
    }
    // Appends a whole item with its terminator, or nothing when it would not fit.
    [[nodiscard]] bool Append(const char* item, std::size_t n) {
        if (n >= MORVEL_REPLY_CAPACITY - length_) { return false; }
        std::memcpy(buffer_ + length_, item, n);
        length_ += n;
        buffer_[length_] = '\0';
        return true;
    }
    [[nodiscard]] bool Append(const char* item) { return Append(item, std::strlen(item)); }

    // What the host left in the buffer during a callback, compared exactly
    // (terminator included) and without reading past the word.
    bool HostWrote(const char* word) const {
        const std::size_t n = std::strlen(word);
        return std::memcmp(buffer_, word, n) == 0 && buffer_[n] == '\0';
    }

private:
    char* buffer_;
    std::size_t length_ = 0;
};

}  // namespace morvel::plugin
