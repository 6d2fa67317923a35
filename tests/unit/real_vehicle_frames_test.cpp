// Frames recorded from real vehicles, fed to the trouble-code reads as the Route Box passes
// them on: the frame adapter's entry (its length byte, then the frame as it was on the bus, its
// own check byte included) and the packet adapter's record (the frame without its check byte).
// Each fixture names where it was published and the vehicle, where its source gives one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codes/generic_codes.h"
#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::ScriptedDevice;

struct Recorded {
    const char* vehicle;
    std::int32_t network;  // the frame adapter's network: kNetworkVpw or kNetworkIsoFrame
    const char* frame;     // as recorded: header, service, data, check byte
    const char* frameItem;
    const char* packetItem;
};

// Source of all three: the response log lines kept in the comments and tests of
// github.com/gtosoft/libvoyager, src/com/gtosoft/libvoyager/util/GTOMath.java and
// testsrc/com/gtosoft/libvoyager/test/DtcTest.java (an adapter printing headers and check
// bytes). The check bytes confirm each network: the Dakota's is the SAE J1850 CRC (J1850 VPW),
// the others' the ISO 9141-2 sum.
// clang-format off
const Recorded kRecorded[] = {
    {"2001 Dodge Dakota: P0306 and P0356 stored",
     link::kNetworkVpw,       "48 6B 10 43 03 06 03 56 00 00 DC",
     "DTC03=,P0306,P0356,|", "DTC03=,P0306,P0356,00000,|"},
    {"Nissan Maxima 2001 (the source also says Honda Accord 1997): no codes",
     link::kNetworkIsoFrame,  "48 6B 10 43 00 00 00 00 00 00 06",
     "DTC03=,|",             "DTC03=,00000,00000,00000,|"},
    {"vehicle not given: P0420 from a module at address 0x0E",
     link::kNetworkIsoFrame,  "48 6B 0E 43 04 20 00 00 00 00 28",
     "DTC03=,P0420,|",       "DTC03=,P0420,00000,00000,|"},
};
// clang-format on

class RealVehicleFrames : public ::testing::Test {
protected:
    // The state a login on `network` leaves, with the Route Box scripted to answer `reply`.
    void Connect(AdapterVariant adapter, std::int32_t network, const Bytes& reply) {
        testing::ResetLibrary(adapter);
        state_ = {};
        box = Fake().Attach<ScriptedDevice>();
        ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
        const Bytes header = Hex("68 6A F1");
        for (int i = 0; i < 3; ++i) { state_.buffers.tx[1 + i] = header[i]; }
        state_.session.networkKind = network;
        state_.session.networkCode = adapter != AdapterVariant::PacketProtocol ? 0
                                     : network == link::kNetworkIsoFrame       ? link::kCodeIsoInitialised
                                                                               : link::kCodeVpw;
        box->Then(reply);
        Fake().ClearLog();
    }

    // The link state the transactions run on: the test's own.
    link::LinkState state_;
    std::shared_ptr<ScriptedDevice> box;
    TransactionBuffer replyItem;
};

TEST_F(RealVehicleFrames, TroubleCodesReadAsTheVehicleSentThem) {
    for (const Recorded& r : kRecorded) {
        SCOPED_TRACE(r.vehicle);
        const Bytes frame = Hex(r.frame);

        Bytes entry{static_cast<std::uint8_t>(frame.size())};
        entry.insert(entry.end(), frame.begin(), frame.end());
        Connect(AdapterVariant::FrameProtocol, r.network, entry);
        EXPECT_EQ(codes::ReadCodesFrame(state_, codes::CodeKind::Stored, replyItem), MORVEL_STATUS_OK);
        EXPECT_EQ(std::string(replyItem.c_str()), r.frameItem);
        EXPECT_EQ(box->Messages().size(), 1u) << "a whole, checked answer is not asked for again";

        // The packet adapter's reply: ReplyStatus, then one record, whose first byte counts
        // the frame's bytes without the check byte, which the box has checked and dropped, and
        // four empty slots.
        Bytes reply{0x01, static_cast<std::uint8_t>(frame.size() - 1)};
        reply.insert(reply.end(), frame.begin(), frame.end() - 1);
        reply.resize(1 + link::kMaxRecords * link::kRecordSize, 0x00);
        Connect(AdapterVariant::PacketProtocol, r.network, reply);
        EXPECT_EQ(codes::ReadCodesPacket(state_, codes::CodeKind::Stored, replyItem), MORVEL_STATUS_OK);
        EXPECT_EQ(std::string(replyItem.c_str()), r.packetItem);
        EXPECT_EQ(box->Messages().size(), 1u);
    }
}

}  // namespace
}  // namespace morvel
