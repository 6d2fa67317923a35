// Request lines through OMGetData, as a host sends them, in each of the three
// configurations, against a Route Box that answers with the fuzzer's bytes,
// with and without a callback that writes "Stop", "Break" or junk into the
// reply. Input:
//
//   byte 0   configuration: frame adapter, packet adapter, frame with canned answers
//   byte 1   bits 0-2 what the callback does (none, nothing, "Stop", "Break",
//            junk, junk without a terminator up to the capacity, a mix);
//            bit 3 log in first; bits 4-5 the network; bit 6 a second line;
//            bit 7 log in at 57600
//   byte 2   callback calls allowed before the callback writes "Break" (1 to 8)
//   byte 3   seed of the junk
//   then     each line: two bytes of length (0 to 511), the characters; a line
//            of 256 characters or more comes without a terminator
//   then     the Route Box's answers (fuzz_support.h)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "link/config.h"
#include "live/parameter_catalogue.h"
#include "plugin/poll_scheduler.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/library_state.h"

namespace morvel::fuzzing {
namespace {

enum class HostAction : std::uint8_t { None, Nothing, Stop, Break, Junk, UnterminatedJunk, Mixed };

struct Host {
    HostAction action = HostAction::None;
    int allowedCalls = 1;
    std::uint32_t junkState = 1;
    GuardedBuffer* reply = nullptr;
    int calls = 0;
    MorvelStatus lastStatus = -1;
    bool hostWroteLast = false;
    char lastWrite[MORVEL_REPLY_CAPACITY];
};
Host g_host;

std::uint32_t NextJunk() {
    // xorshift32: cheap, and the same input always gives the same junk.
    std::uint32_t x = g_host.junkState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return g_host.junkState = x;
}

void WriteJunk(char* reply, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) { reply[i] = static_cast<char>(1 + NextJunk() % 255); }
}

// MORVEL_FUZZ_TRACE=1 shows each line and its reply when an input is replayed.
bool Tracing() {
    static const bool tracing = std::getenv("MORVEL_FUZZ_TRACE") != nullptr;
    return tracing;
}

int32_t MORVEL_CALL OnCallback(char* reply, int32_t status) {
    Check(reply == g_host.reply->data(), "the callback gets the host's own buffer");
    Check(g_host.reply->GuardsIntact(), "nothing written outside the reply buffer before a callback");
    Check(PrintableText(reply, MORVEL_REPLY_CAPACITY), "the reply handed to the callback is terminated text");
    Check(DocumentedStatus(status), "the callback gets a documented status");
    ++g_host.calls;
    g_host.lastStatus = status;
    if (Tracing()) {
        std::fprintf(stderr, "  callback %d, status %d: %.200s\n", g_host.calls, static_cast<int>(status), reply);
    }

    HostAction action = g_host.action;
    if (action == HostAction::Mixed) { action = static_cast<HostAction>(1 + NextJunk() % 5); }
    // A stream goes on for as long as the host lets it: end it after a few readings.
    if (g_host.calls >= g_host.allowedCalls) { action = HostAction::Break; }
    switch (action) {
        case HostAction::Stop: std::strcpy(reply, "Stop"); break;
        case HostAction::Break: std::strcpy(reply, "Break"); break;
        case HostAction::Junk: {
            const std::size_t length = NextJunk() % MORVEL_REPLY_CAPACITY;
            WriteJunk(reply, length);
            reply[length] = '\0';
            break;
        }
        case HostAction::UnterminatedJunk: WriteJunk(reply, MORVEL_REPLY_CAPACITY); break;
        default: g_host.hostWroteLast = false; return 0;
    }
    g_host.hostWroteLast = true;
    std::memcpy(g_host.lastWrite, reply, MORVEL_REPLY_CAPACITY);
    return 0;
}

// CommandTokens and ArgumentTokens together are never more than the runs of
// characters other than "|" and space.
std::uint64_t TokenRuns(const char* line, std::size_t length) {
    std::uint64_t runs = 0;
    bool inRun = false;
    for (std::size_t i = 0; i < length; ++i) {
        const bool delimiter = line[i] == '|' || line[i] == ' ';
        if (!delimiter && !inRun) { ++runs; }
        inRun = !delimiter;
    }
    return runs;
}

// The longest interval the ServiceLoop may have waited for in this call. It
// waits for the earliest active slot, and the intervals it reads are those
// the line's tokens left: none is longer than the longest of them all.
std::uint64_t LongestInterval() {
    std::uint64_t longest = 0;
    for (std::uint32_t interval : plugin::PollTable.interval) { longest = std::max<std::uint64_t>(longest, interval); }
    return longest;
}

void RunLine(const char* line, std::size_t readable, bool withCallback) {
    const std::size_t length = strnlen(line, readable);
    g_host.calls = 0;
    g_host.lastStatus = -1;
    g_host.hostWroteLast = false;
    const std::size_t sleepsBefore = testing::Fake().Sleeps().size();

    char* reply = g_host.reply->data();
    const MorvelStatus status = OMGetData(line, reply, withCallback ? OnCallback : nullptr);

    Check(g_host.reply->GuardsIntact(), "nothing written outside the reply buffer");
    if (Tracing()) {
        std::fprintf(stderr, "%.*s -> %d, %d callback calls: %.200s\n", static_cast<int>(length), line,
                     static_cast<int>(status), g_host.calls, reply);
    }
    Check(DocumentedStatus(status), "a documented status");
    const bool hostText = g_host.hostWroteLast && std::memcmp(reply, g_host.lastWrite, MORVEL_REPLY_CAPACITY) == 0;
    if (!hostText) { Check(PrintableText(reply, MORVEL_REPLY_CAPACITY), "the reply is terminated text"); }

    if (length < 5 || length > 255) {
        Check(status == (length < 5 ? MORVEL_STATUS_REQUEST_TOO_SHORT : MORVEL_STATUS_REQUEST_TOO_LONG),
              "a line out of length is refused by its length");
        Check(reply[0] == '\0' && g_host.calls == 0, "a refused line leaves the reply empty, no callback");
        return;
    }
    Check(status != MORVEL_STATUS_REQUEST_TOO_SHORT && status != MORVEL_STATUS_REQUEST_TOO_LONG,
          "a line of 5 to 255 characters is executed");
    if (withCallback) {
        Check(g_host.calls >= 1 && g_host.lastStatus == status, "the last callback call carries the result");
        Check(g_host.calls <= g_host.allowedCalls, "\"Break\" ends the call at once");
    }

    const std::uint64_t calls = static_cast<std::uint64_t>(g_host.calls);
    std::uint64_t bound = TokenRuns(line, length) * kTokenMs + (live::kParameterCount + calls) * kTransactionMs;
    if (withCallback) { bound += (calls + 1) * LongestInterval(); }
    Check(SleptSince(sleepsBefore) <= bound, "a request ends within the waits of its tokens and readings");
}

struct Line {
    std::unique_ptr<GuardedBuffer> text;
    std::size_t readable = 0;
};

// A line shorter than 256 characters comes with its terminator; a longer one
// as 256 characters and nothing after them, so that a read past the limit
// lands in the guard zone.
Line ReadLine(InputStream& in) {
    std::size_t length = in.Byte();
    length += static_cast<std::size_t>(in.Byte() & 1) * 256;
    Line line;
    line.readable = length >= 256 ? 256 : length + 1;
    line.text = std::make_unique<GuardedBuffer>(line.readable);
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(line.text->data());
    std::memset(bytes, 'A', line.readable);
    in.Take(bytes, std::min(length, line.readable));
    if (length < 256) { bytes[length] = 0; }
    return line;
}

constexpr const char* kLogins[4][2] = {
    {"LOGIN_PWM=get", "PORT_BAUD=set|57600|LOGIN_PWM=get"},
    {"LOGIN_VPW=get", "PORT_BAUD=set|57600|LOGIN_VPW=get"},
    {"LOGIN_91412=get", "PORT_BAUD=set|57600|LOGIN_91412=get"},
    {"LOGIN_VPW=get", "PORT_BAUD=set|57600|LOGIN_VPW=get"},
};

}  // namespace
}  // namespace morvel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvel;
    using namespace morvel::fuzzing;
    InputStream in(data, size);
    const std::uint8_t configuration = in.Byte() % 3;
    const std::uint8_t flags = in.Byte();
    g_host.action = static_cast<HostAction>(std::min(flags & 7, 6));
    g_host.allowedCalls = 1 + in.Byte() % 8;
    g_host.junkState = 1u + in.Byte();
    const bool logIn = (flags & 0x08) != 0;
    const bool secondLine = (flags & 0x40) != 0;
    const char* login = kLogins[(flags >> 4) & 3][(flags >> 7) & 1];

    Line first = ReadLine(in);
    Line second;
    if (secondLine) { second = ReadLine(in); }

    testing::ResetLibrary(
        configuration == 1 ? link::AdapterVariant::PacketProtocol : link::AdapterVariant::FrameProtocol,
        configuration == 2);
    testing::Fake().Attach(std::make_shared<FuzzDevice>(in));
    GuardedBuffer reply(MORVEL_REPLY_CAPACITY);
    g_host.reply = &reply;
    const bool withCallback = g_host.action != HostAction::None;

    if (logIn) { RunLine(login, std::strlen(login) + 1, withCallback); }
    RunLine(first.text->data(), first.readable, withCallback);
    if (secondLine) { RunLine(second.text->data(), second.readable, withCallback); }
    g_host.reply = nullptr;
    return 0;
}
