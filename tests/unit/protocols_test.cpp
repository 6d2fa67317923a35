// The two Route Box message formats: check bytes, packet layout and the
// record walk, as the bytes on the wire and in the receive buffer show them.
#include <gtest/gtest.h>

#include <cstring>

#include "link/answer.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Call;
using testing::Fake;
using testing::Hex;
using testing::ScriptedDevice;

// J1850Crc returns the shift register before its final inversion, so a caller has to complement
// the result to get the byte that goes on the wire. For the digits 1 to 9 the register is 0xB4,
// and its complement is the published check value 0x4B. The register 0xF5 for 61 6A F1 01 00
// likewise becomes the check byte 0x0A in the next test's first case.
TEST(FrameProtocol, J1850CrcCheckValueAndWorkedRegister) {
    const std::uint8_t digits[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(static_cast<std::uint8_t>(~link::J1850Crc(digits, 9)), 0x4B);
    const Bytes frame = Hex("61 6A F1 01 00");
    EXPECT_EQ(link::J1850Crc(frame.data(), 5), 0xF5);
    // With no bytes to shift in, the register keeps its starting value of 0xFF.
    EXPECT_EQ(link::J1850Crc(frame.data(), 0), 0xFF);
}

TEST(FrameProtocol, CheckByteFollowsTheNetworkOfTheLastLogin) {
    struct Case {
        std::int32_t kind;
        const char* frame;  // header, service, PID; the check byte is appended
        std::uint8_t check;
    };
    // The first byte of each frame stays out of the check byte. In the first ISO case 68 + 6A + F1
    // + 01 + 0C is 0x1D0, kept as 0xD0; counting the leading 06 would give 0xD6.
    const Case cases[] = {
        {0, "16 61 6A F1 01 00", 0x0A},  // before any login: J1850
        {link::kNetworkPwm, "16 61 6A F1 01 0C", 0x96},
        {link::kNetworkVpw, "16 68 6A F1 01 0C", 0x8B},
        {link::kNetworkIsoFrame, "06 68 6A F1 01 0C", 0xD0},
        {link::kNetworkIsoFrame, "05 68 6A F1 03", 0xC6},
        {link::kNetworkVpw, "F5 68 6A F1 03", 0xCD},
        {link::kNetworkVpw, "15 68 6A F1 04", 0x9E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        testing::ResetLibrary();
        link::LinkState state;
        state.session.networkKind = c.kind;
        const Bytes frame = Hex(c.frame);
        std::memcpy(state.buffers.tx, frame.data(), frame.size());
        // The length passed in counts the leading byte, so six bytes fill tx[0] to tx[5] and the
        // check byte lands in tx[6].
        link::SetFrameCheckByte(state, static_cast<int>(frame.size()));
        EXPECT_EQ(state.buffers.tx[frame.size()], c.check);
    }
}

// The purge comes before the first write, so a closed port shows up as a purge failure and nothing
// is written.
TEST(FrameProtocol, SendFrameFailsAtThePurgeOnAClosedPort) {
    testing::ResetLibrary();
    link::LinkState state;
    EXPECT_EQ(link::SendFrame(state, 6), MORVEL_STATUS_PORT_PURGE);
    EXPECT_EQ(Fake().CallCount(Call::Write), 0);
}

class PacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ResetLibrary(AdapterVariant::PacketProtocol);
        box_ = Fake().Attach<ScriptedDevice>();
        // A fatal failure here keeps the test body from running on a port that did not open.
        ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    }
    std::shared_ptr<ScriptedDevice> box_;
    // The link state every case runs on: the test's own.
    link::LinkState state_;
};

TEST_F(PacketTest, EveryPacketIsFifteenBytesWithFillAndChecksum) {
    struct Case {
        std::uint8_t code;
        const char* message;
        const char* packet;
    };
    // A packet is 0x70, the network code, the message length, the message padded with zeros up to
    // byte 13, and the checksum. The checksum is the low byte of the sum of everything after the
    // 0x70: in the first case 02 + 04 + 68 + 6A + F1 + 03 is 0x1CC, sent as 0xCC.
    const Case cases[] = {
        {0x02, "68 6A F1 03", "70 02 04 68 6A F1 03 00 00 00 00 00 00 00 CC"},
        {0x10, "68 6A F1 01 0C", "70 10 05 68 6A F1 01 0C 00 00 00 00 00 00 E5"},
        {0x80, "61 6A F1 01 0C", "70 80 05 61 6A F1 01 0C 00 00 00 00 00 00 4E"},
        {0x02, "6C 10 F1 19 80 FF 00", "70 02 07 6C 10 F1 19 80 FF 00 00 00 00 00 0E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        Fake().ClearLog();
        state_.session.networkCode = c.code;
        const Bytes message = Hex(c.message);
        // The message goes in from tx[1] because SendPacket puts its length in tx[0], which the
        // last check of the loop reads back.
        std::memcpy(state_.buffers.tx + 1, message.data(), message.size());
        ASSERT_EQ(link::SendPacket(state_, static_cast<int>(message.size())), MORVEL_STATUS_OK);
        EXPECT_EQ(Fake().WrittenBytes(), Hex(c.packet));
        EXPECT_EQ(state_.buffers.tx[0], message.size());
    }
}

TEST_F(PacketTest, NetworkCodeMovesTheChecksumByTheSameAmount) {
    const Bytes message = Hex("68 6A F1 01 00");
    std::memcpy(state_.buffers.tx + 1, message.data(), message.size());
    state_.session.networkCode = 0x01;
    ASSERT_EQ(link::SendPacket(state_, 5), MORVEL_STATUS_OK);
    // This byte has to be copied before the log is cleared for the second packet.
    const std::uint8_t first = Fake().WrittenBytes().back();
    Fake().ClearLog();
    state_.session.networkCode = 0x10;
    ASSERT_EQ(link::SendPacket(state_, 5), MORVEL_STATUS_OK);
    // The codes differ by 0x10 - 0x01 = 0x0F. The cast brings the difference back to eight bits,
    // so it also holds if the sum wraps between the two packets.
    EXPECT_EQ(static_cast<std::uint8_t>(Fake().WrittenBytes().back() - first), 0x0F);
}

std::vector<int> WalkedSlots(const link::LinkState& state) {
    std::vector<int> slots;
    link::WalkRecords(state, [&](const std::uint8_t*, int slot) {
        slots.push_back(slot);
        // True lets the walk go on to the next slot, so the list ends where WalkRecords itself
        // stops.
        return true;
    });
    return slots;
}

TEST_F(PacketTest, RecordWalk) {
    struct Case {
        const char* name;
        std::uint8_t status;
        std::vector<int> filled;  // slots whose byte 0 is non-zero
        std::vector<int> walked;
    };
    // The status byte is judged before the slots: 0x00 and 0x80 yield no records even though slots
    // are filled. Otherwise the walk ends at the first slot whose byte 0 is zero, so filled slots
    // 2 and 3 behind an empty slot 1 are not reached.
    const Case cases[] = {
        {"nothing came", 0x00, {0, 1}, {}},
        {"box error", 0x80, {0, 1, 2}, {}},
        {"one record", 0x01, {0}, {0}},
        {"five records, no sixth", 0x05, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {"stops at the first empty slot", 0x03, {0, 2, 3}, {0}},
        {"first slot empty", 0x0A, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(state_.buffers.rx, 0, sizeof state_.buffers.rx);
        state_.buffers.rx[0] = c.status;
        for (int slot : c.filled) { state_.buffers.rx[1 + 14 * slot] = 0x0B; }
        // Five records of 14 bytes after the status byte end at rx[70]. This byte is non-zero and
        // inside rxLength, so only the limit of five slots can end the walk in the full case.
        state_.buffers.rx[71] = 0x0B;  // where a sixth record would start
        state_.buffers.rxLength = 72;
        EXPECT_EQ(WalkedSlots(state_), c.walked);
    }
}

TEST_F(PacketTest, WriteFailureOnAnyByteClosesThePort) {
    // One round for each byte of the packet: the bytes go out in separate writes, and a failure at
    // any of the 15 must give the same status and close the port.
    for (int n = 1; n <= 15; ++n) {
        SCOPED_TRACE(n);
        // The round before closed the port, so each round after the first has to open it again.
        if (!link::PortIsOpen(state_)) { ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK); }
        Fake().FailOn(Call::Write, n);
        EXPECT_EQ(link::SendPacket(state_, 4), MORVEL_STATUS_PORT_SEND);
        EXPECT_FALSE(link::PortIsOpen(state_));
        Fake().FailOn(Call::Write, 0);
    }
    ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
    // The failure is set up after the port is open, so that it meets the purge SendPacket makes
    // ahead of its first byte. It has its own status but closes the port just as a failed write
    // does.
    Fake().FailOn(Call::Purge, 1);
    EXPECT_EQ(link::SendPacket(state_, 4), MORVEL_STATUS_PORT_PURGE);
    EXPECT_FALSE(link::PortIsOpen(state_));
}

}  // namespace
}  // namespace morvel
