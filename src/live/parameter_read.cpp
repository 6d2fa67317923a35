#include "live/parameter_read.h"

#include "link/answer.h"
#include "link/config.h"
#include "link/exchange.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_decoding.h"
#include "platform/platform.h"

namespace morvel::live {
namespace {

using link::kDataOffset;
using link::kPidOffset;
using link::kPositiveCurrentData;
using link::kServiceCurrentData;
using link::kServiceOffset;

// Header (bytes 1 to 3), service, PID.
constexpr int kRequestLength = 5;
// The frame: ControlByte, the request, the check byte.
constexpr int kFrameCheckIndex = 6;
constexpr int kDataBytes = 4;
// With canned answers every data byte reads 0xFF.
constexpr std::uint8_t kCannedData = 0xFF;
// An entry or record copied out for decoding: the decoder reads ten bytes from
// its start, which a short frame at the end of RxBuffer would not have.
constexpr int kDecodeWindow = kDataOffset + kDataBytes;

void StartItem(int index, TransactionBuffer& tb) {
    tb.Start(ReplyKey(index));
    tb.Append('=');
}

link::Expectation AnswerOf(std::uint8_t pid, link::Expectation::Kind kind) {
    return {kind, kServiceCurrentData, pid, 0, static_cast<std::uint8_t>(DataBytesOf(pid)), false};
}

// Decodes one answer, `available` bytes of which belong to it (past them the
// decoder reads zeros, never a neighbour's bytes).
void AppendDecoded(const std::uint8_t* response, int available, TransactionBuffer& tb) {
    std::uint8_t window[kDecodeWindow] = {};
    for (int i = 0; i < available && i < kDecodeWindow; ++i) window[i] = response[i];
    DecodedText value;
    DecodeParameter(window, 0, value);
    tb.Append(value);
}

}  // namespace

MorvelStatus ReadParameter(int index, TransactionBuffer& tb) {
    return link::UsesPackets() ? ReadParameterPacket(index, tb) : ReadParameterFrame(index, tb);
}

MorvelStatus ReadParameterFrame(int index, TransactionBuffer& tb) {
    StartItem(index, tb);
    const auto pid = static_cast<std::uint8_t>(index);
    link::TxFrame[0] = link::IsoNetwork() ? link::kControlIsoMode01 : link::kControlJ1850Mode01;
    link::TxFrame[kServiceOffset] = kServiceCurrentData;
    link::TxFrame[kPidOffset] = pid;
    link::SetFrameCheckByte(kFrameCheckIndex);

    // The first frame that answers this PID is decoded; late answers to other
    // requests and the frames of further modules are not looked at.
    const link::FrameExchange exchange{kFrameCheckIndex, AnswerOf(pid, link::Expectation::Kind::Frames), 0, kNoAnswerPauseMs, kReadAttempts};
    const link::FrameOutcome outcome = link::ExchangeFrame(exchange, [pid] {
        const std::uint8_t canned[1 + kDataBytes] = {pid, kCannedData, kCannedData, kCannedData, kCannedData};
        link::WriteCannedFrame(kPositiveCurrentData, canned, 1 + kDataBytes);
    });
    if (outcome.status != MORVEL_STATUS_OK) return outcome.status;
    if (outcome.answer == nullptr) {
        tb.Append("TIMEOUT|");
        return MORVEL_STATUS_OK;
    }
    // The entry's length byte counts the frame; the check byte is no data.
    AppendDecoded(outcome.answer, outcome.answer[0], tb);
    tb.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ReadParameterPacket(int index, TransactionBuffer& tb) {
    StartItem(index, tb);
    const auto pid = static_cast<std::uint8_t>(index);
    link::TxFrame[kServiceOffset] = kServiceCurrentData;
    link::TxFrame[kPidOffset] = pid;

    // Only a Route Box that returned nothing (or failed) is asked again, at
    // once; any reply to this request ends the attempts, whatever its records hold.
    const link::Expectation expect = AnswerOf(pid, link::Expectation::Kind::Records);
    const link::PacketExchange exchange{kRequestLength, expect, 0, link::AskAgain::WhileNoReply, kReadAttempts};
    const link::PacketOutcome outcome = link::ExchangePacket(exchange, link::NoCannedAnswer);
    if (outcome.status != MORVEL_STATUS_OK) return outcome.status;
    if (!outcome.done) {
        tb.Append("No Client Response|");
        return MORVEL_STATUS_OK;
    }

    // One value per module that answered this PID, in record order. The
    // separating comma belongs to the record's place, not to what came before:
    // when the first record is not this PID's answer the item opens with a comma.
    int decoded = 0;
    link::WalkRecords([&](const std::uint8_t* record, int slot) {
        if (!link::IsPositive(expect, record, 0)) return true;
        if (slot > 0) tb.Append(',');
        AppendDecoded(record, link::kRecordSize, tb);
        ++decoded;
        return true;
    });
    if (decoded == 0) tb.Append("No Server Response");
    tb.Append('|');
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::live
