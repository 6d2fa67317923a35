// A stream slower than the K-line session lasts, against the emulator's car
// (whose modules leave the session after 5 s without a message) on the
// virtual clock: while the call sleeps until the next reading, a keep-alive
// goes out in time, so one session carries the whole stream and every
// reading comes on time. Nothing goes out between calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/waits.h"
#include "tests/support/emulator_device.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Fake;

struct Counted {
    int initialisations = 0;  // the frame adapter's 5-baud command, the packet adapter's NetworkCode 0x01
    int supportRequests = 0;  // mode 01 PID 0x00: the login's and the keep-alives
    int readings = 0;         // mode 01 PID 0x0C
};

Counted Count(const std::vector<std::vector<std::uint8_t>>& messages, std::size_t from) {
    Counted c;
    for (std::size_t i = from; i < messages.size(); ++i) {
        const std::vector<std::uint8_t>& m = messages[i];
        const bool packet = m.size() == 15 && m[0] == 0x70;
        if (packet ? m[1] == 0x01 : m[0] == 0x25) { ++c.initialisations; }
        // Packets carry the message from byte 3, frames from byte 1.
        const std::size_t service = packet ? 6 : 4;
        if (m.size() > service + 1 && m[service] == 0x01) {
            c.supportRequests += m[service + 1] == 0x00;
            c.readings += m[service + 1] == 0x0C;
        }
    }
    return c;
}

TEST(KeepAlive, OneSessionCarriesAStreamSlowerThanTheSessionLasts) {
    // clang-format off
    struct Case { AdapterVariant adapter; bool early; std::int32_t intervalMs; int keepAlives; };
    const Case cases[] = {
        // adapter                         early  interval  keep-alives in 3 gaps
        {AdapterVariant::FrameProtocol,    false, 7000,     3},
        {AdapterVariant::FrameProtocol,    true,  7000,     3},
        {AdapterVariant::FrameProtocol,    false, 12000,    9},
        {AdapterVariant::FrameProtocol,    true,  4000,     0},   // each reading keeps the session itself
        {AdapterVariant::PacketProtocol,   false, 7000,     3},
        {AdapterVariant::PacketProtocol,   true,  7000,     3},
        {AdapterVariant::PacketProtocol,   true,  4000,     0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.adapter == AdapterVariant::PacketProtocol ? "packet" : "frame") +
                     (c.early ? ", early, " : ", fixed, ") + std::to_string(c.intervalMs) + " ms");
        testing::ResetLibrary(c.adapter);
        const auto car = testing::AttachEmulator("iso");
        if (c.early) { ASSERT_EQ(testing::Send("REPLY_WAIT=set|early").text, "REPLY_WAIT=early|"); }
        ASSERT_EQ(testing::Send("LOGIN_91412=get").text, "LOGIN_91412=True|");
        const std::size_t afterLogin = car->box().Messages().size();

        testing::Host host;
        constexpr std::size_t kReadings = 4;
        host.answer = [](const testing::HostCall&, std::size_t n) { return n == kReadings ? "Stop" : nullptr; };
        const testing::Result r = testing::Send("RPM=stream|" + std::to_string(c.intervalMs), &host);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(host.calls.size(), kReadings + 1);
        for (std::size_t i = 0; i < kReadings; ++i) {
            EXPECT_EQ(host.calls[i].status, 0);
            EXPECT_EQ(host.calls[i].text.rfind("RPM=", 0), 0u);
            EXPECT_EQ(host.calls[i].text.find("TIMEOUT"), std::string::npos) << "reading " << i;
            if (i == 0) { continue; }
            // On time, not held up by a keep-alive or a new initialisation.
            // The host hears each reading once its answer is in, so two
            // callbacks are the interval apart give or take how much sooner
            // one module answered than the other time (P2: 25 to 50 ms).
            const std::uint32_t apart = host.calls[i].atMs - host.calls[i - 1].atMs;
            EXPECT_GE(apart, static_cast<std::uint32_t>(c.intervalMs) - 30) << "reading " << i;
            EXPECT_LE(apart, static_cast<std::uint32_t>(c.intervalMs) + 350) << "reading " << i;
        }
        const Counted sent = Count(car->box().Messages(), afterLogin);
        EXPECT_EQ(sent.initialisations, 0) << "one session for the whole stream";
        EXPECT_EQ(sent.readings, static_cast<int>(kReadings));
        EXPECT_EQ(sent.supportRequests, c.keepAlives);

        // Between calls the plug-in runs nothing: the session ends, and the
        // next reading initialises it again.
        const std::size_t before = car->box().Messages().size();
        Fake().Advance(2 * link::kWaits.isoSessionIdleMs);
        EXPECT_EQ(car->box().Messages().size(), before);
        const testing::Exchange later = testing::Request("RPM=get");
        EXPECT_EQ(later.text.find("TIMEOUT"), std::string::npos) << later.text;
        EXPECT_EQ(Count(car->box().Messages(), before).initialisations, 1);
    }
}

// On J1850 there is no session to keep: a slow stream sends its readings alone.
TEST(KeepAlive, J1850StreamsSendNothingBetweenTheirReadings) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol);
    const auto car = testing::AttachEmulator("vpw");
    ASSERT_EQ(testing::Send("LOGIN_VPW=get").text, "LOGIN_VPW=True|");
    const std::size_t afterLogin = car->box().Messages().size();
    testing::Host host;
    host.answer = [](const testing::HostCall&, std::size_t n) { return n == 3 ? "Stop" : nullptr; };
    EXPECT_EQ(testing::Send("RPM=stream|7000", &host).status, 0);
    EXPECT_EQ(car->box().Messages().size() - afterLogin, 3u);
}

}  // namespace
}  // namespace morvel
