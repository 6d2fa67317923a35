// The serial line to the Route Box: configuration, reply collection, the
// Route Box's own commands and the line-rate handshake, on the virtual clock.
#include "link/serial_port.h"

#include <gtest/gtest.h>

#include "link/answer.h"
#include "link/config.h"
#include "link/reply_wait.h"
#include "link/route_box.h"
#include "link/waits.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

// What a Route Box command waits for: any two bytes or more end the wait.
const link::Expectation kRouteBoxReply{link::Expectation::Kind::Acknowledgement};

using link::AdapterVariant;
using testing::Bytes;
using testing::Call;
using testing::Fake;
using testing::Hex;
using testing::ScriptedDevice;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    // The library and the fake machine at load, and a fresh link state.
    void Reset(AdapterVariant adapter = AdapterVariant::FrameProtocol, bool simulation = false) {
        testing::ResetLibrary(adapter, simulation);
        state_ = {};
    }
    std::shared_ptr<ScriptedDevice> Box() { return Fake().Attach<ScriptedDevice>(); }

    // The link state every case runs on: the test's own.
    link::LinkState state_;
};

TEST_F(SerialPortTest, OpenConfiguresThePortNamedByThePortNumber) {
    ASSERT_EQ(link::OpenPort(state_, 3), MORVEL_STATUS_OK);
    EXPECT_TRUE(link::PortIsOpen(state_));
    EXPECT_EQ(Fake().OpenedNames().back(), "COM3:");
    const platform::CommTimeouts& t = Fake().Timeouts();
    EXPECT_EQ(t.readIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.readTotalTimeoutMultiplier + t.readTotalTimeoutConstant + t.writeTotalTimeoutMultiplier +
                  t.writeTotalTimeoutConstant,
              0u);
    EXPECT_EQ(Fake().InQueueSize(), 256u);
    EXPECT_EQ(Fake().OutQueueSize(), 16u);
    EXPECT_EQ(Fake().LastPurgeMask(), 0x0Fu);
}

struct OpenFailure {
    const char* name;
    Call call;
    std::uint32_t openError;
    MorvelStatus expected;
};

TEST_F(SerialPortTest, EveryOpenFailureHasItsStatusAndLeavesThePortClosed) {
    const OpenFailure cases[] = {
        {"device missing", Call::Open, platform::kErrorFileNotFound, MORVEL_STATUS_PORT_OPEN},
        {"error 55", Call::Open, platform::kErrorDevNotExist, MORVEL_STATUS_PORT_ALREADY_OPEN},
        {"busy", Call::Open, platform::kErrorAccessDenied, MORVEL_STATUS_PORT_OPEN},
        {"time-outs", Call::SetTimeouts, 0, MORVEL_STATUS_PORT_TIMEOUTS},
        {"queue sizes", Call::SetQueueSizes, 0, MORVEL_STATUS_PORT_BUFFERS},
        {"purge", Call::Purge, 0, MORVEL_STATUS_PORT_PURGE},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Fake().SetOpenError(c.openError);
        Fake().FailOn(c.call, 1);
        EXPECT_EQ(link::OpenPort(state_, 1), c.expected);
        EXPECT_FALSE(link::PortIsOpen(state_));
        EXPECT_FALSE(Fake().DeviceOpen());
        // The next attempt opens afresh.
        EXPECT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    }
}

TEST_F(SerialPortTest, LineSettingsAre8N1WithoutFlowControlDtrOnRtsOff) {
    ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    ASSERT_EQ(link::SetLineSettings(state_, 38400), MORVEL_STATUS_OK);
    const platform::LineState& s = Fake().Line();
    EXPECT_EQ(s.baudRate, 38400u);
    EXPECT_EQ(s.byteSize, 8);
    EXPECT_EQ(s.parity, platform::kNoParity);
    EXPECT_EQ(s.stopBits, platform::kOneStopBit);
    EXPECT_FALSE(s.parityCheck || s.ctsFlow || s.dsrFlow || s.dsrSensitivity || s.outX || s.inX || s.nullStrip);
    EXPECT_EQ(s.dtrControl, platform::kDtrControlEnable);
    EXPECT_EQ(s.rtsControl, platform::kRtsControlDisable);

    for (Call call : {Call::GetLineState, Call::SetLineState}) {
        ASSERT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_OK);
        Fake().FailOn(call, 1);
        EXPECT_EQ(link::SetLineSettings(state_, 19200), MORVEL_STATUS_PORT_STATE);
        EXPECT_FALSE(link::PortIsOpen(state_));
        Reset();
        ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    }
}

TEST_F(SerialPortTest, ReceiveWithNothingQueuedGivesUpAfterSixPolls) {
    Box();
    ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    state_.buffers.rx[3] = 0xAA;
    state_.buffers.rx[200] = 0xAA;
    EXPECT_EQ(link::ReceiveReply(state_, kRouteBoxReply, link::WaitPlan{}).bytes, 0);
    EXPECT_EQ(Fake().Sleeps(), (std::vector<std::uint32_t>(link::kWaits.answerPolls, link::kWaits.pollIntervalMs)));
    EXPECT_EQ(Fake().CallCount(Call::QueuedInput), link::kWaits.answerPolls);
    // The whole buffer is cleared, so nothing of an earlier reply can be read again.
    for (std::uint8_t b : state_.buffers.rx) { ASSERT_EQ(b, 0); }
}

TEST_F(SerialPortTest, ReceiveEndsOneSleepAfterTheFirstBytesAndDrainsAll) {
    auto box = Box();
    ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    // A frame written now, answered 120 ms later: seen by the poll at 150 ms.
    box->Then(Hex("05 48 6B 10 41 00"), 120);
    for (std::uint8_t b : Hex("01 02")) { ASSERT_TRUE(link::WriteByte(state_, b)); }
    const std::uint32_t start = Fake().Now();
    EXPECT_EQ(link::ReceiveReply(state_, kRouteBoxReply, link::WaitPlan{}).bytes, 6);
    EXPECT_EQ(Fake().Now() - start, 200u);
    EXPECT_EQ(Bytes(state_.buffers.rx, state_.buffers.rx + 6), Hex("05 48 6B 10 41 00"));
}

TEST_F(SerialPortTest, ReplyThatArrivesDuringTheLastSleepStaysQueuedForThePurge) {
    auto box = Box();
    ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    box->Then(Hex("01 F4"), 260);
    (void)link::WriteByte(state_, 0x01);
    (void)link::WriteByte(state_, 0x04);
    EXPECT_EQ(link::ReceiveReply(state_, kRouteBoxReply, link::WaitPlan{}).bytes, 0);
    ASSERT_TRUE(link::PurgePort(state_));
    EXPECT_EQ(link::ReceiveReply(state_, kRouteBoxReply, link::WaitPlan{}).bytes, 0);
}

TEST_F(SerialPortTest, AFloodIsStoredUpToTheBufferAndNoFurther) {
    auto box = Box();
    ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    box->Then(Bytes(600, 0x5A));
    (void)link::WriteByte(state_, 0x01);
    (void)link::WriteByte(state_, 0x04);
    EXPECT_EQ(link::ReceiveReply(state_, kRouteBoxReply, link::WaitPlan{}).bytes, 256);
    for (std::uint8_t b : state_.buffers.rx) { ASSERT_EQ(b, 0x5A); }
}

TEST_F(SerialPortTest, APollOrReadFailureClosesThePort) {
    for (Call call : {Call::QueuedInput, Call::Read}) {
        Reset();
        auto box = Box();
        ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
        box->Then(Hex("01 F4"));
        (void)link::WriteByte(state_, 0x01);
        (void)link::WriteByte(state_, 0x04);
        Fake().FailOn(call, call == Call::QueuedInput ? 2 : 1);
        EXPECT_EQ(link::ReceiveReply(state_, kRouteBoxReply, link::WaitPlan{}).bytes, -1);
        EXPECT_FALSE(link::PortIsOpen(state_));
    }
}

struct CommandCase {
    const char* name;
    std::vector<Bytes> replies;  // one per message
    bool simulation;
    MorvelStatus expected;
    bool openAfter;
};

TEST_F(SerialPortTest, RouteBoxCommandVerdicts) {
    const CommandCase cases[] = {
        {"acknowledged", {Hex("01 F5")}, false, MORVEL_STATUS_OK, true},
        {"first byte not examined", {Hex("77 F5")}, false, MORVEL_STATUS_OK, true},
        {"wrong acknowledgement", {Hex("01 F4")}, false, MORVEL_STATUS_ROUTE_BOX_INVALID, true},
        {"three bytes", {Hex("01 F5 00")}, false, MORVEL_STATUS_ROUTE_BOX_INVALID, true},
        {"one byte", {Hex("01")}, false, MORVEL_STATUS_ROUTE_BOX_INVALID, true},
        {"silence", {{}}, false, MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE, false},
        {"silence, simulated", {{}}, true, MORVEL_STATUS_OK, true},
        {"wrong, simulated", {Hex("01 00 00")}, true, MORVEL_STATUS_OK, true},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(AdapterVariant::FrameProtocol, c.simulation);
        auto box = Box();
        for (const Bytes& r : c.replies) { box->Then(r); }
        ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
        EXPECT_EQ(link::RouteBoxCommand(state_, link::kRate38400), c.expected);
        EXPECT_EQ(link::PortIsOpen(state_), c.openAfter);
        EXPECT_EQ(Fake().WrittenBytes(), Hex("01 05"));
        // 20 ms between the command and the first poll.
        EXPECT_EQ(Fake().Sleeps().front(), link::kWaits.routeBoxCommandPauseMs);
        if (c.simulation) { EXPECT_EQ(state_.buffers.rx[1], 0xF5); }
    }
}

TEST_F(SerialPortTest, RouteBoxCommandWriteFailureIsASendFailure) {
    for (int n : {1, 2}) {
        Reset(AdapterVariant::FrameProtocol, true);
        ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
        Fake().FailOn(Call::Write, n);
        EXPECT_EQ(link::RouteBoxCommand(state_, link::kRate19200), MORVEL_STATUS_PORT_SEND);
        EXPECT_FALSE(link::PortIsOpen(state_));
    }
    Reset();
    ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    Fake().ShortWriteOn(1);
    EXPECT_EQ(link::RouteBoxCommand(state_, link::kRate19200), MORVEL_STATUS_PORT_SEND);
    EXPECT_FALSE(link::PortIsOpen(state_));
}

struct HandshakeCase {
    std::int32_t baud;
    const char* sent;
    std::uint32_t finalRate;
};

TEST_F(SerialPortTest, HandshakeAnnounces19200FirstThenTheChosenRate) {
    const HandshakeCase cases[] = {
        {19200, "01 04", 19200},
        {38400, "01 04 01 05", 38400},
        {57600, "01 04 01 06", 57600},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.baud);
        Reset();
        Box()->Then(Hex("01 F4")).Then(Hex(c.baud == 38400 ? "01 F5" : "01 F6"));
        state_.port.baud = c.baud;
        EXPECT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_OK);
        EXPECT_EQ(Fake().WrittenBytes(), Hex(c.sent));
        EXPECT_EQ(Fake().Line().baudRate, c.finalRate);
    }
}

TEST_F(SerialPortTest, EnsurePortOpenOnAnOpenPortDoesNothing) {
    Box()->Then(Hex("01 F4"));
    ASSERT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_OK);
    Fake().ClearLog();
    state_.port.baud = 57600;
    EXPECT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_OK);
    EXPECT_TRUE(Fake().WrittenBytes().empty());
    EXPECT_TRUE(Fake().Sleeps().empty());
    EXPECT_EQ(Fake().Line().baudRate, 19200u);
}

TEST_F(SerialPortTest, PacketAdapterStaysAt19200WithoutRouteBoxCommands) {
    Reset(AdapterVariant::PacketProtocol);
    Box();
    state_.port.baud = 57600;
    EXPECT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_OK);
    EXPECT_TRUE(Fake().WrittenBytes().empty());
    EXPECT_EQ(Fake().Line().baudRate, 19200u);
}

TEST_F(SerialPortTest, HandshakeFailures) {
    // No Route Box: 15 and the port closed.
    Box();
    EXPECT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE);
    EXPECT_FALSE(link::PortIsOpen(state_));

    // No Route Box with 38400: the second command meets the closed port.
    Reset();
    Box();
    state_.port.baud = 38400;
    EXPECT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_PORT_SEND);
    EXPECT_FALSE(link::PortIsOpen(state_));

    // A wrong acknowledgement of code 5: 16, open at 19200, and the next
    // EnsurePortOpen finds it open without repeating the handshake.
    Reset();
    Box()->Then(Hex("01 F4")).Then(Hex("01 F4"));
    state_.port.baud = 38400;
    EXPECT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_ROUTE_BOX_INVALID);
    EXPECT_TRUE(link::PortIsOpen(state_));
    EXPECT_EQ(Fake().Line().baudRate, 19200u);
    Fake().ClearLog();
    EXPECT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_OK);
    EXPECT_TRUE(Fake().WrittenBytes().empty());

    // In simulation the PC side moves to the rate whatever the box said.
    Reset(AdapterVariant::FrameProtocol, true);
    Box();
    state_.port.baud = 57600;
    EXPECT_EQ(link::EnsurePortOpen(state_), MORVEL_STATUS_OK);
    EXPECT_EQ(Fake().WrittenBytes(), Hex("01 04 01 06"));
    EXPECT_EQ(Fake().Line().baudRate, 57600u);
}

}  // namespace
}  // namespace morvel
