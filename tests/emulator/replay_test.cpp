// A trace served back on a virtual clock: which bytes answer which message, and when.
#include "replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvel::emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMs = 1000;

// clang-format off
// Two readings of RPM (the second answer in two pieces), a login command, an ECT request that
// got silence, a flood continued on a second line, and lines the replay has no use for.
constexpr const char* kTrace =
    "       0 trace begins: morvel trace format 1\n"
    "       0 request LOGIN_VPW=get\n"
    "       0 open COM1: status 0\n"
    "       0 tx 01 04\n"
    "      71 rx 01 F4\n"
    "      71 route box acknowledgement, 2 bytes\n"
    "     391 request RPM=get\n"
    "     391 purge\n"
    "     391 tx 04 68 6A F1 01\n"
    "     440 rx 08 48 6B 10 41 0C 0C 01\n"
    "     440 frame at byte 0: length 8, check byte wrong, service 41, pid 0C: corrupt\n"
    "     740 wait 350 ms: no answer, 0 bytes\n"
    "     800 request RPM=get\n"
    "     800 tx 04 68 6A F1 01\n"
    "     830 rx 08 48 6B\n"
    "     845 rx 10 41 0C 0C 01 38\n"
    "     900 request ECT=get\n"
    "     900 tx 04 68 6A F1 05\n"
    "    1250 wait 350 ms: no answer, 0 bytes\n"
    "    1300 tx 02 AA BB\n"
    "    1310 rx 11 22\n"
    "    1310    ... 33 44\n"
    "    1311 something this replay does not know\n"
    "    1320 rx 55\n"
    "    1400 trace ends: size cap reached\n";
// clang-format on

struct Fixture {
    Replay replay;
    std::uint64_t nowUs = 1'000'000;

    explicit Fixture(const char* trace) {
        std::string error;
        EXPECT_TRUE(replay.Parse(trace, error)) << error;
    }
    void Send(const Bytes& message) {
        for (const std::uint8_t byte : message) { replay.ReceiveUs(byte, nowUs); }
    }
    // What reaches the PC from now until `ms` later.
    Bytes Within(std::uint64_t ms) {
        nowUs += ms * kMs;
        Bytes out(4096);
        out.resize(replay.TakeUs(out.data(), out.size(), nowUs));
        return out;
    }
};

TEST(Replay, AnswersEachMessageAtItsRecordedDelays) {
    Fixture f(kTrace);
    f.Send({0x01, 0x04});
    EXPECT_EQ(f.replay.NextEventUs(), f.nowUs + 71 * kMs);
    EXPECT_EQ(f.Within(70), Bytes{});
    EXPECT_EQ(f.Within(1), (Bytes{0x01, 0xF4}));
    EXPECT_EQ(f.replay.NextEventUs(), UINT64_MAX);

    // The first answer to RPM, then the second, in its two pieces at 30 and 45 ms; then the
    // second again, as the last one recorded.
    const Bytes rpm{0x04, 0x68, 0x6A, 0xF1, 0x01};
    f.Send(rpm);
    EXPECT_EQ(f.Within(48), Bytes{});
    EXPECT_EQ(f.Within(1), (Bytes{0x08, 0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0C, 0x01}));
    for (int time = 0; time < 2; ++time) {
        f.Send(rpm);
        EXPECT_EQ(f.Within(30), (Bytes{0x08, 0x48, 0x6B}));
        EXPECT_EQ(f.Within(14), Bytes{});
        EXPECT_EQ(f.Within(1), (Bytes{0x10, 0x41, 0x0C, 0x0C, 0x01, 0x38}));
    }
}

TEST(Replay, IsSilentWhereTheTraceIs) {
    Fixture f(kTrace);
    // Recorded without an answer, never recorded, and a message only half sent.
    for (const Bytes& message :
         {Bytes{0x04, 0x68, 0x6A, 0xF1, 0x05}, Bytes{0x04, 0x68, 0x6A, 0xF1, 0x0D}, Bytes{0x04, 0x68, 0x6A, 0xF1}}) {
        f.Send(message);
        EXPECT_EQ(f.Within(2000), Bytes{});
        EXPECT_EQ(f.replay.NextEventUs(), UINT64_MAX);
    }
    // The half message was dropped while the line was idle: the next message is heard whole.
    f.Send({0x01, 0x04});
    EXPECT_EQ(f.Within(71), (Bytes{0x01, 0xF4}));
}

TEST(Replay, JoinsAContinuedLineAndSkipsWhatItDoesNotKnow) {
    Fixture f(kTrace);
    f.Send({0x02, 0xAA, 0xBB});
    EXPECT_EQ(f.Within(10), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(f.Within(10), Bytes{0x55});
}

TEST(Replay, TellsMessagesApartAsTheRouteBoxDoes) {
    // One tx line with a command and a frame, a packet cut over two tx lines, and a second
    // session appended to the file, its stamps from 0 again.
    Fixture f(
        "       0 trace begins: morvel trace format 1\n"
        "      10 tx 01 04 02 AA BB\n"
        "      30 rx 99\n"
        "      40 tx 70 01 02 03 04 05 06\n"
        "      41 tx 07 08 09 0A 0B 0C 0D 0E\n"
        "      60 rx 77\n"
        "       0 trace begins: morvel trace format 1\n"
        "       5 tx 01 20\n"
        "       9 rx 01 E0\n");
    f.Send({0x01, 0x04});
    EXPECT_EQ(f.Within(1000), Bytes{});
    f.Send({0x02, 0xAA, 0xBB});
    EXPECT_EQ(f.Within(20), Bytes{0x99});
    f.Send({0x70, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E});
    EXPECT_EQ(f.Within(19), Bytes{0x77});
    f.Send({0x01, 0x20});
    EXPECT_EQ(f.Within(4), (Bytes{0x01, 0xE0}));
}

TEST(Replay, RefusesWhatIsNotATrace) {
    Replay replay;
    std::string error;
    EXPECT_FALSE(replay.Parse("{\"name\": \"a scenario\"}\n       5 tx 01 04\n       9 rx 01 F4\n", error));
    EXPECT_NE(error.find("trace begins"), std::string::npos) << error;
    EXPECT_FALSE(replay.Load("/nonexistent/session.trace", error));
    EXPECT_NE(error.find("cannot read /nonexistent/session.trace"), std::string::npos) << error;
}

}  // namespace
}  // namespace morvel::emulator
