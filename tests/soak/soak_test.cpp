// Login, reading and logout, over and over, on a real pseudo-terminal: the
// process keeps the same descriptors and does not grow. MORVEL_SOAK_CYCLES
// sets the number of cycles (default 50; the soak-labelled test runs 1000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/soak/soak_harness.h"

namespace morvel::soak {
namespace {

constexpr int kWarmUpCycles = 5;
// Resident memory may move by a few pages (the C library's buffers, the
// loader); the plug-in itself allocates nothing, so a real leak would show as
// steady growth far beyond this.
constexpr std::size_t kResidentSlackKiB = 1024;

int Cycles() {
    const char* text = std::getenv("MORVEL_SOAK_CYCLES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 50;
}

// One cycle: the step that did not do what it should, or null.
const char* Cycle(Outcome& out) {
    Plugin& plugin = Plugin::Get();
    plugin.Request("LOGIN_VPW=get", out);
    if (out.status != MORVEL_STATUS_OK || std::strcmp(out.reply, "LOGIN_VPW=True|") != 0) { return "login"; }
    plugin.Request("RPM=get", out);
    if (out.status != MORVEL_STATUS_OK || !IsReading(out.reply, "RPM")) { return "reading"; }
    plugin.Request("LOGOUT=set", out);
    if (out.status != MORVEL_STATUS_OK || std::strcmp(out.reply, "LOGOUT=true|") != 0) { return "logout"; }
    return nullptr;
}

TEST(Soak, LoginReadLogoutCycles) {
    Emulator emulator;
    std::string error;
    ASSERT_TRUE(emulator.Start({"--scenario", "vpw"}, error)) << error;
    Plugin::Get().UsePort(emulator.Link());

    Outcome out;
    for (int i = 0; i < kWarmUpCycles; ++i) {
        const char* failed = Cycle(out);
        ASSERT_EQ(failed, nullptr) << failed << ": " << out.status << " " << out.reply;
    }
    const std::size_t descriptors = OpenDescriptors();
    const std::size_t resident = ResidentKiB();

    const int cycles = Cycles();
    for (int i = 0; i < cycles; ++i) {
        const char* failed = Cycle(out);
        ASSERT_EQ(failed, nullptr) << "cycle " << i << ", " << failed << ": " << out.status << " " << out.reply;
        // The port is given back at every logout.
        ASSERT_EQ(OpenDescriptors(), descriptors) << "cycle " << i;
    }
    EXPECT_LE(ResidentKiB(), resident + kResidentSlackKiB)
        << "after " << cycles << " cycles, from " << resident << " KiB";
}

}  // namespace
}  // namespace morvel::soak
