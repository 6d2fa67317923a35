#include "live/parameter_read.h"

#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_decoding.h"
#include "platform/platform.h"

namespace morvel::live {
namespace {

constexpr std::uint8_t kServiceCurrentData = 0x01;
constexpr std::uint8_t kPositiveCurrentData = 0x41;
// Header (bytes 1 to 3), service, PID.
constexpr int kRequestLength = 5;
// The frame: ControlByte, the request, the check byte.
constexpr int kFrameCheckIndex = 6;
constexpr int kServiceOffset = 4;
constexpr int kPidOffset = 5;
constexpr int kDataOffset = 6;
constexpr int kDataBytes = 4;
// With canned answers every data byte reads 0xFF.
constexpr std::uint8_t kCannedData = 0xFF;

void StartItem(int index, TransactionBuffer& tb) {
    tb.Start(ReplyKey(index));
    tb.Append('=');
}

void AppendDecoded(const std::uint8_t* response, TransactionBuffer& tb) {
    DecodedText value;
    DecodeParameter(response, 0, value);
    tb.Append(value);
}

void WriteCannedFrame(std::uint8_t pid) {
    link::RxBuffer[kServiceOffset] = kPositiveCurrentData;
    link::RxBuffer[kPidOffset] = pid;
    for (int i = 0; i < kDataBytes; ++i) link::RxBuffer[kDataOffset + i] = kCannedData;
}

}  // namespace

MorvelStatus ReadParameter(int index, TransactionBuffer& tb) {
    return link::UsesPackets() ? ReadParameterPacket(index, tb) : ReadParameterFrame(index, tb);
}

MorvelStatus ReadParameterFrame(int index, TransactionBuffer& tb) {
    StartItem(index, tb);
    const auto pid = static_cast<std::uint8_t>(index);
    link::TxFrame[0] = link::IsoNetwork() ? link::kControlIsoMode01 : link::kControlJ1850Mode01;
    link::TxFrame[4] = kServiceCurrentData;
    link::TxFrame[5] = pid;
    link::SetFrameCheckByte(kFrameCheckIndex);

    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (link::SendFrame(kFrameCheckIndex) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
        const int received = link::ReceiveReply();
        // An answer cut short by a port failure is no answer, whatever its
        // first bytes say; canned answers stand whatever the line did.
        if (link::SimulationMode()) WriteCannedFrame(pid);
        else if (received < 0) return MORVEL_STATUS_PORT_RECV;
        // Only the first frame is decoded, whichever PID it carries; the
        // frames of further modules behind it are not looked at.
        if (link::RxBuffer[kServiceOffset] == kPositiveCurrentData) {
            AppendDecoded(link::RxBuffer, tb);
            tb.Append('|');
            return MORVEL_STATUS_OK;
        }
        // An answer that is not a mode 01 response (a negative response, say)
        // will not improve by asking again.
        if (received > 0) return MORVEL_STATUS_NETWORK_INVALID;
        platform::Sleep(kNoAnswerPauseMs);
    }
    tb.Append("TIMEOUT|");
    return MORVEL_STATUS_OK;
}

MorvelStatus ReadParameterPacket(int index, TransactionBuffer& tb) {
    StartItem(index, tb);
    link::TxFrame[4] = kServiceCurrentData;
    link::TxFrame[5] = static_cast<std::uint8_t>(index);

    // Only a Route Box that returned nothing (or failed) is asked again, at
    // once; any reply ends the attempts, whatever its records hold.
    int attempt = 0;
    for (;;) {
        if (link::SendPacket(kRequestLength) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
        if (link::ReceiveReply() < 0) return MORVEL_STATUS_PORT_RECV;
        if (link::ReplyCame()) break;
        if (++attempt == kReadAttempts) {
            tb.Append("No Client Response|");
            return MORVEL_STATUS_OK;
        }
    }

    // One value per module that answered, in record order. The separating
    // comma belongs to the record's place, not to what came before: when the
    // first record is not a mode 01 response the item opens with a comma.
    int decoded = 0;
    link::WalkRecords([&](const std::uint8_t* record, int slot) {
        if (record[kServiceOffset] != kPositiveCurrentData) return true;
        if (slot > 0) tb.Append(',');
        AppendDecoded(record, tb);
        ++decoded;
        return true;
    });
    if (decoded == 0) tb.Append("No Server Response");
    tb.Append('|');
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::live
