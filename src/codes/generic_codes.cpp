#include "codes/generic_codes.h"

#include "codes/trouble_code_text.h"
#include "link/answer.h"
#include "link/config.h"
#include "link/exchange.h"
#include "link/failure_text.h"
#include "link/frame_protocol.h"
#include "link/module_map.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"
#include "platform/platform.h"

namespace morvel::codes {
namespace {

using link::Expectation;
using link::kIncompleteResponse;
using link::kNoClientResponse;
using link::kNoCodes;
using link::kNoServerResponse;
using link::kPositiveResponse;
using link::kServiceOffset;

constexpr std::uint8_t kServiceClear = 0x04;
constexpr std::uint8_t kResponseClear = kServiceClear + kPositiveResponse;

// A code request goes out as ControlByte, header, service and check byte.
constexpr int kCodeFrameLast = 5;
constexpr int kCodePacketLength = 4;

// Frame replies to a code read: each module answers with one frame of eleven
// bytes (header, service, three code pairs, check byte) behind its length
// byte, so the frames stand 12 bytes apart; the Route Box passes on six at most.
constexpr std::uint8_t kCodeFrameLength = 0x0B;
constexpr int kMaxCodeFrames = 6;
constexpr int kFirstCode = 5;
constexpr int kCodesPerMessage = 3;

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
constexpr char kCleared[] = "True";
constexpr char kNotCleared[] = "False";

// A frame request that got nothing back waits before asking again, three
// times in all; a refusal ends it at once.
link::FrameExchange CodeFrameExchange(const Expectation& expect) {
    return {kCodeFrameLast, expect, 0, link::kWaits.silencePauseMs, link::kWaits.codeAttempts};
}

// Every module that keeps codes answers a code read; all of them are wanted.
// With the stored-code counts of every module known, the frames each sends
// are too. A module chosen: its codes alone.
Expectation CodeReadAnswer(link::LinkState& state, std::uint8_t service) {
    Expectation expect{Expectation::Kind::Frames, service, -1, 0, 0, true};
    link::ForChosenModule(state, expect);
    link::ExpectStoredCodeFrames(state, expect);
    return expect;
}

// Every module that clears answers; the line is quiet only when all have.
Expectation ClearAnswer() { return {Expectation::Kind::Frames, kServiceClear, -1, 0, 0, true}; }

Expectation RecordAnswer(std::uint8_t service) { return {Expectation::Kind::Records, service, -1, 0, 0, false}; }
Expectation RecordCodesAnswer(link::LinkState& state, std::uint8_t service) {
    Expectation expect = RecordAnswer(service);
    link::ForChosenModule(state, expect);
    return expect;
}

// Codes stand in frames of eleven bytes (header, service, three code pairs,
// check byte). A zero pair ends the codes of its frame: modules fill unused
// pairs with zeros. Frames that answer something else are passed over; at
// most six frames are read, as the Route Box passes on no more.
// On ISO 14230-4 a module's message holds as many pairs as it is long.
void AppendFrameCodes(link::LinkState& state, const Expectation& expect, TransactionBuffer& replyItem) {
    int frames = 0;
    const bool kwp = link::KwpNetwork(state);
    link::WalkFrames(state, [&](const std::uint8_t* entry, int length) {
        if ((!kwp && length != kCodeFrameLength) || !link::IsPositive(expect, entry, length)) { return true; }
        const int pairs = kwp ? (length - kFirstCode) / 2 : kCodesPerMessage;
        for (int i = 0; i < pairs; ++i) {
            const std::uint8_t* pair = &entry[kFirstCode + 2 * i];
            if (pair[0] == 0 && pair[1] == 0) { break; }
            AppendTroubleCode(replyItem, pair);
        }
        return ++frames < kMaxCodeFrames;
    });
}

void PrepareCodeFrame(link::LinkState& state, std::uint8_t isoControl, std::uint8_t j1850Control,
                      std::uint8_t service) {
    state.buffers.tx[0] = link::IsoNetwork(state) ? isoControl : j1850Control;
    state.buffers.tx[kServiceOffset] = service;
    link::SetFrameCheckByte(state, kCodeFrameLast);
}

}  // namespace

void AppendTroubleCode(TransactionBuffer& replyItem, const std::uint8_t* pair) {
    char text[kTroubleCodeTextSize];
    FormatTroubleCode(pair[0], pair[1], text);
    replyItem.Append(text);
    replyItem.Append(',');
}

MorvelStatus ReadCodesPacket(link::LinkState& state, CodeKind kind, TransactionBuffer& replyItem) {
    const ReadForm& form = FormOf(kind);
    replyItem.Start(form.packetKey);
    state.buffers.tx[kServiceOffset] = form.service;

    // Only a missing reply is asked again; a reply without codes is final.
    const link::PacketExchange exchange{kCodePacketLength, RecordCodesAnswer(state, form.service), 0,
                                        link::AskAgain::WhileNoReply, link::kWaits.codeAttempts};
    const link::PacketOutcome outcome = link::ExchangePacket(state, exchange, link::NoCannedAnswer);
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    if (!outcome.done) {
        replyItem.Append(kNoClientResponse);
        replyItem.Append('|');
        return MORVEL_STATUS_OK;
    }

    // Every pair of a matching record is reported, also a zero pair ("00000").
    bool found = false;
    link::WalkRecords(state, [&](const std::uint8_t* record, int) {
        if (!link::IsPositive(exchange.expect, record, 0)) { return true; }
        if (!found) { replyItem.Append(','); }
        found = true;
        for (int i = 0; i < kCodesPerMessage; ++i) { AppendTroubleCode(replyItem, &record[kFirstCode + 2 * i]); }
        return true;
    });
    if (!found) { replyItem.Append(kNoServerResponse); }
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ReadCodesFrame(link::LinkState& state, CodeKind kind, TransactionBuffer& replyItem) {
    const ReadForm& form = FormOf(kind);
    const std::uint8_t response = form.service + kPositiveResponse;
    replyItem.Start(form.frameKey);
    PrepareCodeFrame(state, link::kControlIsoCodes, link::kControlJ1850CodeRead, form.service);

    const Expectation expect = CodeReadAnswer(state, form.service);
    const link::FrameOutcome outcome = link::ExchangeFrame(state, CodeFrameExchange(expect), [&state, response] {
        link::WriteCannedFrame(state, response, kCannedCodes, 2 * kCodesPerMessage);
    });
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    if (outcome.answer != nullptr) {
        AppendFrameCodes(state, expect, replyItem);
    } else {
        replyItem.Append(outcome.incomplete ? kIncompleteResponse : kNoCodes);
    }
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ClearCodesPacket(link::LinkState& state, TransactionBuffer& replyItem) {
    replyItem.Start(kClearKey);
    state.buffers.tx[kServiceOffset] = kServiceClear;

    // Any attempt without a positive record is asked again, a reply without
    // one as much as a missing reply.
    const link::PacketExchange exchange{kCodePacketLength, RecordAnswer(kServiceClear), 0,
                                        link::AskAgain::WhileNoPositive, link::kWaits.codeAttempts};
    const link::PacketOutcome outcome =
        link::ExchangePacket(state, exchange, [&state] { (void)link::WriteCannedRecord(state, kResponseClear); });
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    replyItem.Append(outcome.done ? kCleared : kNoServerResponse);
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ClearCodesFrame(link::LinkState& state, TransactionBuffer& replyItem) {
    replyItem.Start(kClearKey);
    PrepareCodeFrame(state, link::kControlIsoCodes, link::kControlJ1850Clear, kServiceClear);

    const link::FrameOutcome outcome = link::ExchangeFrame(state, CodeFrameExchange(ClearAnswer()), [&state] {
        link::WriteCannedFrame(state, kResponseClear, nullptr, 0);
    });
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    replyItem.Append(outcome.answer != nullptr ? kCleared : kNotCleared);
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

}  // namespace morvel::codes
