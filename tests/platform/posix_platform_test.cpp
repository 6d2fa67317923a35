// The termios backend on a real pseudo-terminal: the same calls the link
// makes on a serial port, and one whole login against a scripted Route Box
// on the other end of the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/config.h"
#include "link/serial_port.h"
#include "morvel/morvel.h"
#include "platform/platform.h"
#include "plugin/dispatch.h"

namespace morvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) { return; }
        path_ = ::ptsname(master_);
        // Keep a raw slave open so the line exists before and after the plug-in's opens.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
    }
    ~Pty() {
        if (slave_ >= 0) { ::close(slave_); }
        if (master_ >= 0) { ::close(master_); }
    }
    const std::string& path() const { return path_; }
    int master() const { return master_; }

    // Reads exactly n bytes the plug-in wrote, waiting at most a second.
    Bytes ReadFromPlugin(std::size_t n) const {
        Bytes bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (bytes.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) { continue; }
            std::uint8_t b[64];
            const ssize_t got = ::read(master_, b, std::min(sizeof b, n - bytes.size()));
            if (got > 0) { bytes.insert(bytes.end(), b, b + got); }
        }
        return bytes;
    }
    void Answer(const Bytes& bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

class PosixPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(pty_.path().empty());
        ::setenv("MORVEL_COM4", pty_.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("MORVEL_COM4"); }
    Pty pty_;
};

TEST_F(PosixPlatformTest, SerialCallsOnAPseudoTerminal) {
    const platform::Handle h = platform::OpenDevice("COM4:");
    ASSERT_NE(h, platform::kInvalidHandle);
    EXPECT_TRUE(platform::SetTimeouts(h, {0xFFFFFFFFu, 0, 0, 0, 0}));
    EXPECT_TRUE(platform::SetQueueSizes(h, 256, 16));
    EXPECT_TRUE(platform::Purge(h, 0x0F));

    platform::LineState line{};
    ASSERT_TRUE(platform::GetLineState(h, line));
    line.baudRate = 38400;
    line.byteSize = 8;
    line.dtrControl = platform::kDtrControlEnable;
    line.rtsControl = platform::kRtsControlDisable;
    EXPECT_TRUE(platform::SetLineState(h, line));  // no modem lines on a pty: not an error
    platform::LineState back{};
    ASSERT_TRUE(platform::GetLineState(h, back));
    EXPECT_EQ(back.baudRate, 38400u);

    const std::uint8_t out[3] = {0x01, 0x0A, 0x0D};
    std::uint32_t written = 0;
    ASSERT_TRUE(platform::Write(h, out, 3, written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(pty_.ReadFromPlugin(3), (Bytes{0x01, 0x0A, 0x0D}));  // raw: no newline translation

    pty_.Answer({0x01, 0xF4, 0x0A});
    std::uint32_t queued = 0;
    for (int i = 0; i < 100 && queued < 3; ++i) {
        ASSERT_TRUE(platform::QueuedInput(h, queued));
        if (queued < 3) { platform::Sleep(5); }
    }
    EXPECT_EQ(queued, 3u);
    std::uint8_t in[4] = {};
    std::uint32_t got = 0;
    ASSERT_TRUE(platform::Read(h, in, 1, got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(in[0], 0x01);

    EXPECT_TRUE(platform::Purge(h, 0x0F));
    ASSERT_TRUE(platform::QueuedInput(h, queued));
    EXPECT_EQ(queued, 0u);
    ASSERT_TRUE(platform::Read(h, in, 1, got));  // nothing queued: returns at once
    EXPECT_EQ(got, 0u);

    // Exclusive: a second open of the same device is refused as busy.
    EXPECT_EQ(platform::OpenDevice("COM4:"), platform::kInvalidHandle);
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);

    EXPECT_TRUE(platform::Close(h));
    // Released: it opens again.
    const platform::Handle again = platform::OpenDevice("COM4:");
    EXPECT_NE(again, platform::kInvalidHandle);
    EXPECT_TRUE(platform::Close(again));
}

TEST_F(PosixPlatformTest, OpenErrorsLookLikeWindowsOnes) {
    ::setenv("MORVEL_COM5", "/nonexistent/tty", 1);
    EXPECT_EQ(platform::OpenDevice("COM5:"), platform::kInvalidHandle);
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    ::unsetenv("MORVEL_COM5");
    EXPECT_EQ(platform::OpenDevice("LPT1:"), platform::kInvalidHandle);
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
}

TEST_F(PosixPlatformTest, AVanishedDeviceFailsThePoll) {
    Pty* doomed = new Pty;
    ::setenv("MORVEL_COM6", doomed->path().c_str(), 1);
    const platform::Handle h = platform::OpenDevice("COM6:");
    ASSERT_NE(h, platform::kInvalidHandle);
    delete doomed;  // the other end goes away
    std::uint32_t queued = 0;
    EXPECT_FALSE(platform::QueuedInput(h, queued));
    (void)platform::Close(h);
    ::unsetenv("MORVEL_COM6");
}

TEST_F(PosixPlatformTest, TickCountAdvancesWithSleep) {
    const std::uint32_t start = platform::TickCount();
    platform::Sleep(30);
    const std::uint32_t elapsed = platform::TickCount() - start;
    EXPECT_GE(elapsed, 30u);
}

// One whole VPW login through the exported function: the handshake, the
// network command and the request, answered by a peer thread.
TEST_F(PosixPlatformTest, LoginOverARealLine) {
    ASSERT_TRUE(link::SetConfiguration(link::AdapterVariant::FrameProtocol, false));
    std::atomic<bool> ok{true};
    std::thread peer([&] {
        const std::pair<Bytes, Bytes> script[] = {
            {{0x01, 0x04}, {0x01, 0xF4}},
            {{0x01, 0x02}, {0x01, 0xF2}},
            {{0x16, 0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17},
             {0x0A, 0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0xCB}},
            {{0x01, 0x04}, {0x01, 0xF4}},
        };
        for (const auto& [expected, answer] : script) {
            const Bytes got = pty_.ReadFromPlugin(expected.size());
            if (got != expected) {
                ok = false;
                return;
            }
            pty_.Answer(answer);
        }
    });
    char reply[MORVEL_REPLY_CAPACITY];
    EXPECT_EQ(OMGetData("PORT_NUM=set|4", reply, nullptr), 0);
    EXPECT_EQ(OMGetData("LOGIN_VPW=get", reply, nullptr), 0);
    EXPECT_STREQ(reply, "LOGIN_VPW=True|");
    EXPECT_EQ(OMGetData("LOGOUT=set", reply, nullptr), 0);
    EXPECT_STREQ(reply, "LOGOUT=true|");
    peer.join();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(link::PortIsOpen(plugin::PluginState()));
}

}  // namespace
}  // namespace morvel
