#include "codes/generic_codes.h"

#include "codes/trouble_code_text.h"
#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "platform/platform.h"

namespace morvel::codes {
namespace {

using link::RxBuffer;
using link::TxFrame;

// A positive answer carries the request's service plus 0x40.
constexpr std::uint8_t kPositiveResponse = 0x40;
constexpr std::uint8_t kServiceClear = 0x04;
constexpr std::uint8_t kResponseClear = kServiceClear + kPositiveResponse;

// A code request goes out as ControlByte, header, service and check byte.
constexpr int kCodeFrameLast = 5;
constexpr int kCodePacketLength = 4;

// Frame replies to a code read: each module answers with one frame of eleven
// bytes (header, service, three code pairs, check byte) behind its length
// byte, so the frames stand 12 bytes apart; the Route Box passes on six at most.
constexpr std::uint8_t kCodeFrameLength = 0x0B;
constexpr int kFrameStride = 12;
constexpr int kMaxCodeFrames = 6;
constexpr int kServiceByte = 4;
constexpr int kFirstCode = 5;
constexpr int kCodesPerMessage = 3;

// A frame request that got nothing back waits this long before asking again.
constexpr std::uint32_t kSilencePauseMs = 50;

// The replacement ReplyStatus and record flag of a canned packet answer.
constexpr std::uint8_t kCannedMarker = 0x0B;
// The codes a simulated vehicle reports.
constexpr std::uint8_t kCannedCodes[2 * kCodesPerMessage] = {0x01, 0x43, 0x01, 0x96, 0x02, 0x34};

struct ReadForm {
    std::uint8_t service;
    const char* packetKey;
    const char* frameKey;  // the frame form writes the leading comma with the key
};

// Indexed by CodeKind.
// clang-format off
constexpr ReadForm kReadForms[] = {
//   service  packet key  frame key
    {0x03,    "DTC03=",   "DTC03=,"},   // stored
    {0x07,    "DTC07=",   "DTC07=,"},   // pending
};
// clang-format on
static_assert(static_cast<int>(CodeKind::Stored) == 0 && static_cast<int>(CodeKind::Pending) == 1);

const ReadForm& FormOf(CodeKind kind) { return kReadForms[static_cast<int>(kind)]; }

constexpr char kClearKey[] = "CLEAR04=";
constexpr char kNoClientResponse[] = "No Client Response";
constexpr char kNoServerResponse[] = "No Server Response";
constexpr char kNoCodes[] = "No Codes,";
constexpr char kCleared[] = "True";
constexpr char kNotCleared[] = "False";

// How a frame exchange ended.
struct FrameOutcome {
    MorvelStatus status;  // non-zero: the transaction ends with it, the key alone
    bool answered;        // status 0: the first frame carries the expected answer
};

// Sends TxFrame bytes 0 to 5 until the first frame that comes back carries
// `response`. Bytes that are not that answer (a negative answer, for
// instance) end the exchange at once with 17; silence is asked again after a
// pause, three times in all. With canned answers, `simulate` writes them over
// whatever came.
FrameOutcome ExchangeFrame(std::uint8_t response, void (*simulate)(std::uint8_t response)) {
    for (int attempt = 1;; ++attempt) {
        if (link::SendFrame(kCodeFrameLast) != MORVEL_STATUS_OK) return {MORVEL_STATUS_PORT_SEND, false};
        const int received = link::ReceiveReply();
        // An answer cut short by a port failure is no answer, whatever its
        // first bytes say; canned answers stand whatever the line did.
        if (link::SimulationMode()) simulate(response);
        else if (received < 0) return {MORVEL_STATUS_PORT_RECV, false};
        if (RxBuffer[kServiceByte] == response) return {MORVEL_STATUS_OK, true};
        if (received > 0) return {MORVEL_STATUS_NETWORK_INVALID, false};
        platform::Sleep(kSilencePauseMs);
        if (attempt == kCodeAttempts) return {MORVEL_STATUS_OK, false};
    }
}

void CannedCodeFrame(std::uint8_t response) {
    RxBuffer[0] = kCodeFrameLength;
    RxBuffer[kServiceByte] = response;
    for (int i = 0; i < 2 * kCodesPerMessage; ++i) RxBuffer[kFirstCode + i] = kCannedCodes[i];
}

void CannedClearFrame(std::uint8_t response) { RxBuffer[kServiceByte] = response; }

// A zero pair ends the codes of its frame: modules fill unused pairs with zeros.
void AppendFrameCodes(std::uint8_t response, TransactionBuffer& tb) {
    for (int n = 0; n < kMaxCodeFrames; ++n) {
        const std::uint8_t* frame = &RxBuffer[n * kFrameStride];
        if (frame[0] != kCodeFrameLength) return;
        if (frame[kServiceByte] != response) continue;
        for (int i = 0; i < kCodesPerMessage; ++i) {
            const std::uint8_t* pair = &frame[kFirstCode + 2 * i];
            if (pair[0] == 0 && pair[1] == 0) break;
            AppendTroubleCode(tb, pair);
        }
    }
}

void PrepareCodeFrame(std::uint8_t isoControl, std::uint8_t j1850Control, std::uint8_t service) {
    TxFrame[0] = link::IsoNetwork() ? isoControl : j1850Control;
    TxFrame[kServiceByte] = service;
    link::SetFrameCheckByte(kCodeFrameLast);
}

}  // namespace

void AppendTroubleCode(TransactionBuffer& tb, const std::uint8_t* pair) {
    char text[kTroubleCodeTextSize];
    FormatTroubleCode(pair[0], pair[1], text);
    tb.Append(text);
    tb.Append(',');
}

bool HasRecordOf(std::uint8_t service) {
    bool found = false;
    link::WalkRecords([&](const std::uint8_t* record, int) {
        found = record[kServiceByte] == service;
        return !found;
    });
    return found;
}

std::uint8_t* WriteCannedRecord(std::uint8_t service) {
    RxBuffer[0] = kCannedMarker;
    std::uint8_t* record = &RxBuffer[link::kFirstRecord];
    record[0] = kCannedMarker;
    record[kServiceByte] = service;
    return record;
}

MorvelStatus ReadCodesPacket(CodeKind kind, TransactionBuffer& tb) {
    const ReadForm& form = FormOf(kind);
    const std::uint8_t response = form.service + kPositiveResponse;
    tb.Start(form.packetKey);
    TxFrame[kServiceByte] = form.service;

    // Only a missing reply is asked again; a reply without codes is final.
    for (int attempt = 1;; ++attempt) {
        if (link::SendPacket(kCodePacketLength) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
        if (link::ReceiveReply() < 0) return MORVEL_STATUS_PORT_RECV;
        if (link::ReplyCame()) break;
        if (attempt == kCodeAttempts) {
            tb.Append(kNoClientResponse);
            tb.Append('|');
            return MORVEL_STATUS_OK;
        }
    }

    // Every pair of a matching record is reported, also a zero pair ("00000").
    bool found = false;
    link::WalkRecords([&](const std::uint8_t* record, int) {
        if (record[kServiceByte] != response) return true;
        if (!found) tb.Append(',');
        found = true;
        for (int i = 0; i < kCodesPerMessage; ++i) AppendTroubleCode(tb, &record[kFirstCode + 2 * i]);
        return true;
    });
    if (!found) tb.Append(kNoServerResponse);
    tb.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ReadCodesFrame(CodeKind kind, TransactionBuffer& tb) {
    const ReadForm& form = FormOf(kind);
    const std::uint8_t response = form.service + kPositiveResponse;
    tb.Start(form.frameKey);
    PrepareCodeFrame(link::kControlIsoCodes, link::kControlJ1850CodeRead, form.service);

    const FrameOutcome outcome = ExchangeFrame(response, CannedCodeFrame);
    if (outcome.status != MORVEL_STATUS_OK) return outcome.status;
    if (outcome.answered) {
        AppendFrameCodes(response, tb);
    } else {
        tb.Append(kNoCodes);
    }
    tb.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ClearCodesPacket(TransactionBuffer& tb) {
    tb.Start(kClearKey);
    TxFrame[kServiceByte] = kServiceClear;

    // Any attempt without a positive record is asked again, a reply without
    // one as much as a missing reply.
    for (int attempt = 1; attempt <= kCodeAttempts; ++attempt) {
        if (link::SendPacket(kCodePacketLength) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
        if (link::ReceiveReply() < 0) return MORVEL_STATUS_PORT_RECV;
        if (link::SimulationMode()) (void)WriteCannedRecord(kResponseClear);
        if (HasRecordOf(kResponseClear)) {
            tb.Append(kCleared);
            tb.Append('|');
            return MORVEL_STATUS_OK;
        }
    }
    tb.Append(kNoServerResponse);
    tb.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ClearCodesFrame(TransactionBuffer& tb) {
    tb.Start(kClearKey);
    PrepareCodeFrame(link::kControlIsoCodes, link::kControlJ1850Clear, kServiceClear);

    const FrameOutcome outcome = ExchangeFrame(kResponseClear, CannedClearFrame);
    if (outcome.status != MORVEL_STATUS_OK) return outcome.status;
    tb.Append(outcome.answered ? kCleared : kNotCleared);
    tb.Append('|');
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::codes
