// The two bounds every reply is built within: the host's ReplyText, which
// the plug-in must never write past, and the fixed text buffers the
// transactions write their items into. Each is driven exactly to its edge
// (one byte short of the capacity, the capacity, one byte over) inside a
// buffer with guard bytes on both sides, and the guards are checked after
// every call: a bound that is off by one writes a guard byte and fails here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "link/text_buffer.h"
#include "morvel/morvel.h"
#include "plugin/reply_text.h"

namespace morvel {
namespace {

constexpr std::size_t kGuardSize = 32;
constexpr unsigned char kGuardByte = 0xA5;
constexpr unsigned char kJunk = '#';  // what the host's buffer holds before the call: no terminator anywhere

// `Size` bytes with guard bytes before and after, filled with `fill`.
template <std::size_t Size>
struct Guarded {
    alignas(16) unsigned char area[kGuardSize + Size + kGuardSize];

    explicit Guarded(unsigned char fill) {
        std::memset(area, kGuardByte, sizeof area);
        std::memset(area + kGuardSize, fill, Size);
    }
    unsigned char* inside() { return area + kGuardSize; }

    // The guards before and after, and the inside bytes [from, to) when the
    // inside holds an object whose bytes after its buffer are guards too.
    ::testing::AssertionResult Intact(std::size_t from = 0, std::size_t to = 0) const {
        for (std::size_t i = 0; i < sizeof area; ++i) {
            const bool before = i < kGuardSize;
            const bool after = i >= kGuardSize + Size;
            const bool inner = i >= kGuardSize + from && i < kGuardSize + to;
            if ((before || after || inner) && area[i] != kGuardByte) {
                return ::testing::AssertionFailure()
                       << "guard written at " << static_cast<long>(i) - static_cast<long>(kGuardSize);
            }
        }
        return ::testing::AssertionSuccess();
    }
};

// --- The host's ReplyText ----------------------------------------------------

TEST(ReplyTextBound, AnItemGoesInWholeOnlyWhileItAndTheTerminatorFit) {
    constexpr std::size_t kCapacity = MORVEL_REPLY_CAPACITY;
    static_assert(kCapacity == 4000 + 96, "the cases behind items are counted for the 4096 bytes the host agrees to");
    struct Case {
        const char* name;
        std::size_t before;  // length of the items already in the reply
        std::size_t item;    // length of the item appended
        bool fits;
    };
    // Bytes used after the append: before + item + 1 for the terminator.
    // clang-format off
    const Case cases[] = {
    //   name                                before          item            fits
        {"one item, capacity - 1",           0,              kCapacity - 2,  true},
        {"one item, capacity",               0,              kCapacity - 1,  true},
        {"one item, capacity + 1",           0,              kCapacity,      false},
        {"behind items, capacity - 1",       4000,           94,             true},
        {"behind items, capacity",           4000,           95,             true},
        {"behind items, capacity + 1",       4000,           96,             false},
        {"into a full reply, capacity + 1",  kCapacity - 1,  1,              false},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool counted : {true, false}) {  // Append(item, n) and Append(item)
            SCOPED_TRACE(std::string(c.name) + (counted ? ", counted" : ", terminated"));
            Guarded<kCapacity> host(kJunk);
            char* buffer = reinterpret_cast<char*>(host.inside());
            plugin::ReplyText reply(buffer);
            ASSERT_TRUE(host.Intact());
            const std::string before(c.before, 'b');
            ASSERT_TRUE(reply.Append(before.c_str(), before.size()));
            ASSERT_TRUE(host.Intact());

            const std::string item(c.item, 'i');
            const bool appended = counted ? reply.Append(item.c_str(), item.size()) : reply.Append(item.c_str());
            EXPECT_TRUE(host.Intact());
            EXPECT_EQ(appended, c.fits);
            const std::string expected = c.fits ? before + item : before;
            EXPECT_EQ(reply.length(), expected.size());
            // An item refused leaves the reply as it was.
            EXPECT_EQ(std::string(buffer, expected.size() + 1), expected + '\0');  // terminated right after
        }
    }
}

// --- The transactions' text buffers ------------------------------------------

// A small capacity, so that the text array is followed by padding inside the
// object: the bytes after the last one the text may use are guard bytes too.
constexpr std::size_t kTextCapacity = 10;
using SmallText = FixedText<kTextCapacity>;
static_assert(offsetof(SmallText, length) > kTextCapacity, "no room after the text for guard bytes");

enum class Op { Char, Terminated, Counted, Other, Start };

void Apply(SmallText& text, Op op, const std::string& s) {
    switch (op) {
        case Op::Char:
            for (char c : s) { text.Append(c); }
            break;
        case Op::Terminated: text.Append(s.c_str()); break;
        case Op::Counted: text.Append(s.c_str(), s.size()); break;
        case Op::Other: {
            FixedText<64> other;
            other.Append(s.c_str());
            text.Append(other);
            break;
        }
        case Op::Start: text.Start(s.c_str()); break;
    }
}

TEST(FixedTextBound, AppendsStopAtTheCapacityAndKeepTheTerminator) {
    constexpr std::size_t kMax = kTextCapacity - 1;  // longest text: the last byte is the terminator
    struct Case {
        const char* name;
        Op op;
        std::size_t before;  // length of the text already there
        std::size_t added;   // characters appended
    };
    // Bytes the text would need after the call: before + added + 1.
    // clang-format off
    const Case cases[] = {
    //   name                                 op              before    added
        {"a character, capacity - 1",         Op::Char,       kMax - 2,  1},
        {"a character, capacity",             Op::Char,       kMax - 1,  1},
        {"a character, capacity + 1",         Op::Char,       kMax,      1},
        {"characters past the capacity",      Op::Char,       kMax - 1,  4},
        {"a text, capacity - 1",              Op::Terminated, 2,         kMax - 3},
        {"a text, capacity",                  Op::Terminated, 2,         kMax - 2},
        {"a text, capacity + 1",              Op::Terminated, 2,         kMax - 1},
        {"a counted text, capacity - 1",      Op::Counted,    3,         kMax - 4},
        {"a counted text, capacity",          Op::Counted,    3,         kMax - 3},
        {"a counted text, capacity + 1",      Op::Counted,    3,         kMax - 2},
        {"another buffer, capacity - 1",      Op::Other,      1,         kMax - 2},
        {"another buffer, capacity",          Op::Other,      1,         kMax - 1},
        {"another buffer, capacity + 1",      Op::Other,      1,         kMax},
        {"a fresh start, capacity - 1",       Op::Start,      kMax,      kMax - 1},
        {"a fresh start, capacity",           Op::Start,      kMax,      kMax},
        {"a fresh start, capacity + 1",       Op::Start,      kMax,      kMax + 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every byte the constructor leaves alone reads as a guard: the
        // unused text and the padding after it.
        Guarded<sizeof(SmallText)> storage(kGuardByte);
        SmallText* text = new (storage.inside()) SmallText;
        const std::size_t from = offsetof(SmallText, text) + kTextCapacity;
        const std::size_t to = offsetof(SmallText, length);
        ASSERT_TRUE(storage.Intact(from, to));

        const std::string before(c.before, 'b');
        Apply(*text, Op::Terminated, before);
        ASSERT_TRUE(storage.Intact(from, to));
        ASSERT_EQ(text->length, c.before);

        const std::string added(c.added, 'a');
        Apply(*text, c.op, added);
        EXPECT_TRUE(storage.Intact(from, to));
        std::string expected = (c.op == Op::Start ? "" : before) + added;
        if (expected.size() > kMax) { expected.resize(kMax); }
        EXPECT_EQ(text->length, expected.size());
        EXPECT_EQ(std::string(text->text, expected.size() + 1), expected + '\0');  // terminated right after
        text->~SmallText();
    }
}

}  // namespace
}  // namespace morvel
