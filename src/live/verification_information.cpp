#include "live/verification_information.h"

#include <cstdint>
#include <cstdio>

#include "link/answer.h"
#include "link/exchange.h"
#include "link/failure_text.h"
#include "link/frame_protocol.h"
#include "link/module_map.h"
#include "link/packet_protocol.h"
#include "link/waits.h"
#include "live/adapter_backend.h"

namespace morvel::live {

// What one kind of this information is made of: numbered messages of four
// bytes, one item each (a CVN; two counters of 16 bits).
struct VerificationForm {
    std::uint8_t pid;
    const char* key;
    std::uint8_t leastMessages;  // a module's answer with fewer is not whole
    std::uint8_t mostMessages;   // one with more is invalid; 0: any number
    void (*append)(const std::uint8_t* bytes, int message, TransactionBuffer& replyItem);
    const char* canned;  // what a simulated vehicle reports, one module
    std::uint8_t cannedMessages;
};

namespace {

using link::Expectation;
using link::kNumberedDataBytes;
using link::NumberedMessages;

constexpr std::uint8_t kServiceVehicleInformation = 0x09;
constexpr std::uint8_t kResponseVehicleInformation = kServiceVehicleInformation + link::kPositiveResponse;
constexpr int kRequestLength = 5;
constexpr int kFrameCheckIndex = 6;
constexpr int kMessageData = 2 + kNumberedDataBytes;

void AppendCvn(const std::uint8_t* bytes, int, TransactionBuffer& replyItem) {
    char text[2 * kNumberedDataBytes + 1];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", static_cast<unsigned>(bytes[0]),
                  static_cast<unsigned>(bytes[1]), static_cast<unsigned>(bytes[2]), static_cast<unsigned>(bytes[3]));
    replyItem.Append(text);
}

// The counters in the order SAE J1979 has a spark-ignition engine send them:
// eight messages, or ten with the secondary oxygen sensors.
// clang-format off
constexpr const char* kCounterNames[] = {
    "OBDCOND",   "IGNCNTR",
    "CATCOMP1",  "CATCOND1",  "CATCOMP2",  "CATCOND2",
    "O2SCOMP1",  "O2SCOND1",  "O2SCOMP2",  "O2SCOND2",
    "EGRCOMP",   "EGRCOND",   "AIRCOMP",   "AIRCOND",
    "EVAPCOMP",  "EVAPCOND",
    "SO2SCOMP1", "SO2SCOND1", "SO2SCOMP2", "SO2SCOND2",
};
// clang-format on
constexpr int kCountersPerMessage = 2;
constexpr int kMostCounterMessages = sizeof kCounterNames / sizeof kCounterNames[0] / kCountersPerMessage;

void AppendCounters(const std::uint8_t* bytes, int message, TransactionBuffer& replyItem) {
    for (int c = 0; c < kCountersPerMessage; ++c) {
        const unsigned count = (static_cast<unsigned>(bytes[2 * c]) << 8) | bytes[2 * c + 1];
        char text[32];
        std::snprintf(text, sizeof text, "%s%s %u", c > 0 ? "," : "", kCounterNames[message * kCountersPerMessage + c],
                      count);
        replyItem.Append(text);
    }
}

// clang-format off
constexpr VerificationForm kCvn{
//  PID   key     least most                  append          canned
    0x06, kCvnKey, 1,   0,                    AppendCvn,      "\x12\x34\x56\x78", 1};
constexpr VerificationForm kIpt{
    0x08, kIptKey, 8,   kMostCounterMessages, AppendCounters,
    "\x04\xB0\x0D\x48\x01\x36\x04\x1A\x00\x00\x00\x00\x01\x52\x04\x1A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x9C\x04\x1A", 8};
// clang-format on

Expectation AnswerOf(const VerificationForm& form, Expectation::Kind kind) {
    Expectation expect{kind, kServiceVehicleInformation, form.pid, 0, 1 + kNumberedDataBytes, true};
    expect.group = 1;
    expect.groups = form.mostMessages;
    link::ForChosenModule(expect);
    return expect;
}

// Whether a module sent fewer messages than its last whole answer had (the
// counts link::ExpectNumberedMessages put in the expectation): the answer's
// last messages were lost, though the first are whole.
bool ShortOfLastWhole(const Expectation& expect, const NumberedMessages& messages) {
    for (int m = 0; m < messages.Modules(); ++m) {
        for (int i = 0; i < expect.responderCount; ++i) {
            if (expect.responders[i] == messages.Source(m) && messages.Count(m) < expect.framesEach[i]) return true;
        }
    }
    return false;
}

// Whole messages of every module, each module with at least its least: the
// item is written module by module, message by message.
void AppendVerification(const VerificationForm& form, const Expectation& expect, const NumberedMessages& messages,
                        TransactionBuffer& replyItem) {
    switch (messages.Judge(expect)) {
        case NumberedMessages::State::Empty: replyItem.Append(link::kNoServerResponse); return;
        case NumberedMessages::State::Incomplete: replyItem.Append(link::kIncompleteResponse); return;
        case NumberedMessages::State::Inconsistent: replyItem.Append(link::kInvalidResponse); return;
        case NumberedMessages::State::Whole: break;
    }
    // A module sends at least the least; a form whose messages come in two
    // sizes only (the counters: eight or ten) is whole at either size alone,
    // and at the size of the module's last whole answer once there was one.
    if (ShortOfLastWhole(expect, messages)) {
        replyItem.Append(link::kIncompleteResponse);
        return;
    }
    for (int m = 0; m < messages.Modules(); ++m) {
        const int count = messages.Count(m);
        const bool twoSizes = form.mostMessages > form.leastMessages;
        if (count < form.leastMessages || (twoSizes && count != form.leastMessages && count < form.mostMessages)) {
            replyItem.Append(link::kIncompleteResponse);
            return;
        }
    }
    bool separate = false;
    for (int m = 0; m < messages.Modules(); ++m) {
        for (int n = 1; n <= messages.Count(m); ++n) {
            if (separate) replyItem.Append(',');
            form.append(messages.Data(m, n), n - 1, replyItem);
            separate = true;
        }
    }
}

void StartItem(const VerificationForm& form, TransactionBuffer& replyItem) {
    replyItem.Start(form.key);
    replyItem.Append('=');
}

void PrepareRequest(const VerificationForm& form) {
    link::TxFrame[link::kServiceOffset] = kServiceVehicleInformation;
    link::TxFrame[link::kPidOffset] = form.pid;
}

void WriteCannedAnswer(const VerificationForm& form) {
    int at = 0;
    for (int number = 1; number <= form.cannedMessages; ++number) {
        std::uint8_t data[kMessageData] = {form.pid, static_cast<std::uint8_t>(number)};
        for (int i = 0; i < kNumberedDataBytes; ++i) {
            data[2 + i] = static_cast<std::uint8_t>(form.canned[(number - 1) * kNumberedDataBytes + i]);
        }
        at = link::WriteCannedFrameAt(at, kResponseVehicleInformation, data, kMessageData);
    }
}

}  // namespace

MorvelStatus ReadVerificationFrame(const VerificationForm& form, TransactionBuffer& replyItem) {
    StartItem(form, replyItem);
    link::TxFrame[0] = link::IsoNetwork() ? link::kControlIsoMode09 : link::kControlJ1850Mode09;
    PrepareRequest(form);
    link::SetFrameCheckByte(kFrameCheckIndex);

    // As for the calibration IDs: with early replies the wait ends once each
    // module has sent as many messages as its last whole answer had.
    Expectation expect = AnswerOf(form, Expectation::Kind::Frames);
    link::ExpectNumberedMessages(expect, form.pid);
    const link::FrameExchange exchange{kFrameCheckIndex, expect, 0, link::kWaits.silencePauseMs,
                                       link::kWaits.readAttempts};
    const link::FrameOutcome outcome = link::ExchangeFrame(exchange, [&form] { WriteCannedAnswer(form); });
    if (outcome.status != MORVEL_STATUS_OK) return outcome.status;
    if (outcome.answer == nullptr) {
        replyItem.Append(outcome.incomplete ? link::kIncompleteResponse : link::kTimeout);
        replyItem.Append('|');
        return MORVEL_STATUS_OK;
    }
    NumberedMessages messages;
    link::WalkFrames([&](const std::uint8_t* entry, int length) {
        if (link::IsPositive(expect, entry, length)) messages.Add(expect, entry);
        return true;
    });
    if (!link::SimulationMode() && !expect.sourceChosen && messages.Judge(expect) == NumberedMessages::State::Whole &&
        !ShortOfLastWhole(expect, messages)) {
        link::LearnMessageCounts(form.pid, messages);
    }
    AppendVerification(form, expect, messages, replyItem);
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

// As the VIN's packet form: the messages of every reply are kept together,
// and a reply with messages missing is asked again. The Route Box passes on
// five records at most, so the counters (eight messages or more) come whole
// only when its replies bring them in turns.
MorvelStatus ReadVerificationPacket(const VerificationForm& form, TransactionBuffer& replyItem) {
    StartItem(form, replyItem);
    PrepareRequest(form);

    const Expectation expect = AnswerOf(form, Expectation::Kind::Records);
    const link::PacketExchange exchange{kRequestLength, expect, 0, link::AskAgain::WhileNoReply,
                                        link::kWaits.readAttempts};
    NumberedMessages messages;
    const auto whole = [&] {
        if (messages.Judge(expect) != NumberedMessages::State::Whole) return false;
        for (int m = 0; m < messages.Modules(); ++m) {
            if (messages.Count(m) < form.leastMessages) return false;
        }
        return true;
    };
    const link::PacketOutcome outcome = link::ExchangePacketUntil(exchange, link::NoCannedAnswer, [&] {
        if (!link::ReplyCame()) return false;
        link::WalkRecords([&](const std::uint8_t* record, int) {
            if (link::IsPositive(expect, record, 0)) messages.Add(expect, record);
            return true;
        });
        const NumberedMessages::State state = messages.Judge(expect);
        return state == NumberedMessages::State::Empty || state == NumberedMessages::State::Inconsistent || whole();
    });
    if (outcome.status != MORVEL_STATUS_OK) return outcome.status;
    if (!outcome.done && messages.Judge(expect) == NumberedMessages::State::Empty) {
        replyItem.Append(link::kNoClientResponse);
    } else {
        AppendVerification(form, expect, messages, replyItem);
    }
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ReadCalibrationVerificationNumbers(TransactionBuffer& replyItem) {
    return Backend().readVerification(kCvn, replyItem);
}

MorvelStatus ReadInUsePerformance(TransactionBuffer& replyItem) { return Backend().readVerification(kIpt, replyItem); }

}  // namespace morvel::live
