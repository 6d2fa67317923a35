#include "live/vehicle_information.h"

#include <cstddef>
#include <cstdint>

#include "link/answer.h"
#include "link/config.h"
#include "link/exchange.h"
#include "link/failure_text.h"
#include "link/frame_protocol.h"
#include "link/module_map.h"
#include "link/packet_protocol.h"
#include "link/waits.h"
#include "live/adapter_backend.h"
#include "live/parameter_read.h"

namespace morvel::live {

// What one kind of vehicle information is made of. Each item is `group`
// messages of four bytes: the VIN's 17 characters behind exactly three fill
// bytes of 0x00; a calibration identifier's up to 16 characters with 0x00
// fill at either end.
struct InformationForm {
    std::uint8_t pid;
    const char* key;
    std::uint8_t group;   // messages per item
    std::uint8_t groups;  // items one module may send; 0: any number
    int leadingFill;      // fill bytes the item must begin with; -1: fill at either end, any amount
    int characters;       // characters an item must have; 0: at least one
    bool (*valid)(std::uint8_t c);
    bool sameFromEveryModule;  // one item for the whole vehicle, whichever modules report it
    const char* canned;        // what a simulated vehicle reports: one item, fill included
};

namespace {

using link::Expectation;
using link::kNumberedDataBytes;
using link::NumberedMessages;

using link::kServiceVehicleInformation;
constexpr std::uint8_t kResponseVehicleInformation = kServiceVehicleInformation + link::kPositiveResponse;
// Header (bytes 1 to 3), service, PID; the frame adds its check byte.
constexpr int kRequestLength = 5;
constexpr int kFrameCheckIndex = 6;
// A numbered message: the PID, its number and four data bytes.
constexpr int kMessageData = 2 + kNumberedDataBytes;

bool VinCharacter(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }
// Any printable character but the reply's own separators.
bool CalibrationCharacter(std::uint8_t c) { return c >= 0x20 && c <= 0x7E && c != '|' && c != ','; }

// clang-format off
constexpr InformationForm kVin{
//  PID   key        group groups fill characters valid                 same   canned
    0x02, kVinKey,   5,    1,     3,   17,        VinCharacter,         true,  "\0\0\0SIMULATED00000001"};
constexpr InformationForm kCalibrationIds{
    0x04, kCalidKey, 4,    0,     -1,  0,         CalibrationCharacter, false, "SIMULATEDCAL0001"};
// clang-format on

constexpr int ItemBytes(const InformationForm& form) { return form.group * kNumberedDataBytes; }

NumberedAsk AskOf(const InformationForm& form) {
    return {form.pid, form.group, form.groups, 0, form.canned, form.group};
}

Expectation AnswerOf(const link::LinkState& state, const NumberedAsk& ask, Expectation::Kind kind) {
    Expectation expect{kind, kServiceVehicleInformation, ask.pid, 0, 1 + kNumberedDataBytes, true};
    expect.group = ask.group;
    expect.groups = ask.groups;
    link::ForChosenModule(state, expect);
    return expect;
}

struct Text {
    const std::uint8_t* bytes;
    int length;
};

// The characters of item `item` of module m, without its fill; false when
// the item is not one.
bool ItemText(const InformationForm& form, const NumberedMessages& messages, int m, int item, Text& text) {
    const std::uint8_t* bytes = messages.Data(m, item * form.group + 1);
    int begin = 0;
    int end = ItemBytes(form);
    if (form.leadingFill >= 0) {
        for (; begin < form.leadingFill; ++begin) {
            if (bytes[begin] != 0) { return false; }
        }
    } else {
        while (begin < end && bytes[begin] == 0) { ++begin; }
        while (end > begin && bytes[end - 1] == 0) { --end; }
    }
    const int length = end - begin;
    if (length == 0 || (form.characters > 0 && length != form.characters)) { return false; }
    for (int i = begin; i < end; ++i) {
        if (!form.valid(bytes[i])) { return false; }
    }
    text = {bytes + begin, length};
    return true;
}

bool SameText(const Text& a, const Text& b) {
    if (a.length != b.length) { return false; }
    for (int i = 0; i < a.length; ++i) {
        if (a.bytes[i] != b.bytes[i]) { return false; }
    }
    return true;
}

// Every item is checked before any is written: the reply never holds part
// of an answer. Modules that report a VIN must all report the same one;
// every module's calibration identifiers are listed, module by module.
void AppendInformation(const InformationForm& form, const NumberedMessages& messages, TransactionBuffer& replyItem) {
    Text first{nullptr, 0};
    for (int m = 0; m < messages.Modules(); ++m) {
        for (int item = 0; item < messages.Count(m) / form.group; ++item) {
            Text text{nullptr, 0};
            const bool valid = ItemText(form, messages, m, item, text);
            if (!valid || (form.sameFromEveryModule && first.bytes != nullptr && !SameText(first, text))) {
                replyItem.Append(link::kInvalidResponse);
                return;
            }
            if (first.bytes == nullptr) { first = text; }
        }
    }
    if (form.sameFromEveryModule) {
        replyItem.Append(reinterpret_cast<const char*>(first.bytes), static_cast<std::size_t>(first.length));
        return;
    }
    bool separate = false;
    for (int m = 0; m < messages.Modules(); ++m) {
        for (int item = 0; item < messages.Count(m) / form.group; ++item) {
            Text text{nullptr, 0};
            (void)ItemText(form, messages, m, item, text);
            if (separate) { replyItem.Append(','); }
            replyItem.Append(reinterpret_cast<const char*>(text.bytes), static_cast<std::size_t>(text.length));
            separate = true;
        }
    }
}

void StartItem(const InformationForm& form, TransactionBuffer& replyItem) {
    replyItem.Start(form.key);
    replyItem.Append('=');
}

void PrepareRequest(link::LinkState& state, const NumberedAsk& ask) {
    state.buffers.tx[link::kServiceOffset] = kServiceVehicleInformation;
    state.buffers.tx[link::kPidOffset] = ask.pid;
}

// The canned answer takes the place of what came: one module's messages, in order.
void WriteCannedAnswer(link::LinkState& state, const NumberedAsk& ask) {
    int at = 0;
    for (int number = 1; number <= ask.cannedMessages; ++number) {
        std::uint8_t data[kMessageData] = {ask.pid, static_cast<std::uint8_t>(number)};
        for (int i = 0; i < kNumberedDataBytes; ++i) {
            data[2 + i] = static_cast<std::uint8_t>(ask.canned[(number - 1) * kNumberedDataBytes + i]);
        }
        at = link::WriteCannedFrameAt(state, at, kResponseVehicleInformation, data, kMessageData);
    }
}

// A packet reply ends the asking unless it leaves a module's answer with
// messages missing, or with fewer than the least.
bool EnoughMessages(const NumberedAsk& ask, const NumberedAnswer& answer) {
    switch (answer.messages.Judge(answer.expect)) {
        case NumberedMessages::State::Incomplete: return false;
        case NumberedMessages::State::Whole: break;
        case NumberedMessages::State::Empty:
        case NumberedMessages::State::Inconsistent: return true;
    }
    for (int m = 0; m < answer.messages.Modules(); ++m) {
        if (answer.messages.Count(m) < ask.leastMessages) { return false; }
    }
    return true;
}

MorvelStatus WriteInformation(const InformationForm& form, const NumberedAnswer& answer, TransactionBuffer& replyItem) {
    return WriteNumbered(answer, replyItem,
                         [&form, &answer, &replyItem] { AppendInformation(form, answer.messages, replyItem); });
}

// Whether a module sent fewer messages than its last whole answer since the
// login had (the counts link::ExpectNumberedMessages put in the expectation):
// the answer's last messages were lost, though the first are whole.
bool ShortOfLastWhole(const Expectation& expect, const NumberedMessages& messages) {
    for (int m = 0; m < messages.Modules(); ++m) {
        for (int i = 0; i < expect.responderCount; ++i) {
            if (expect.responders[i] == messages.Source(m) && messages.Count(m) < expect.framesEach[i]) { return true; }
        }
    }
    return false;
}

// The failure text of messages that are no whole answer, or null.
const char* NumberedFailure(const Expectation& expect, const NumberedMessages& messages) {
    switch (messages.Judge(expect)) {
        case NumberedMessages::State::Empty: return link::kNoServerResponse;
        case NumberedMessages::State::Incomplete: return link::kIncompleteResponse;
        case NumberedMessages::State::Inconsistent: return link::kInvalidResponse;
        case NumberedMessages::State::Whole: break;
    }
    return ShortOfLastWhole(expect, messages) ? link::kIncompleteResponse : nullptr;
}

}  // namespace

NumberedAnswer ExchangeNumberedFrame(link::LinkState& state, const NumberedAsk& ask) {
    NumberedAnswer answer;
    state.buffers.tx[0] = link::IsoNetwork(state) ? link::kControlIsoMode09 : link::kControlJ1850Mode09;
    PrepareRequest(state, ask);
    link::SetFrameCheckByte(state, kFrameCheckIndex);

    // The wait goes on until every module's messages are in (with early
    // replies, once each module has sent as many as its last whole answer
    // had); an answer that stays incomplete is no answer, and is asked again.
    answer.expect = AnswerOf(state, ask, Expectation::Kind::Frames);
    link::ExpectNumberedMessages(state, answer.expect, ask.pid);
    const link::FrameExchange exchange{kFrameCheckIndex, answer.expect, 0, link::kWaits.silencePauseMs,
                                       link::kWaits.readAttempts};
    const link::FrameOutcome outcome =
        link::ExchangeFrame(state, exchange, [&state, &ask] { WriteCannedAnswer(state, ask); });
    answer.status = outcome.status;
    if (outcome.status != MORVEL_STATUS_OK) { return answer; }
    if (outcome.answer == nullptr) {
        answer.failure = outcome.incomplete ? link::kIncompleteResponse : link::kTimeout;
        return answer;
    }
    link::WalkFrames(state, [&](const std::uint8_t* entry, int length) {
        if (link::IsPositive(answer.expect, entry, length)) { answer.messages.Add(answer.expect, entry); }
        return true;
    });
    answer.failure = NumberedFailure(answer.expect, answer.messages);
    if (!link::SimulationMode() && !answer.expect.sourceChosen && answer.failure == nullptr) {
        link::LearnMessageCounts(state, ask.pid, answer.messages);
    }
    return answer;
}

// The Route Box passes on five records at most: a VIN, five messages, comes
// whole only when its module answers alone, and a module's calibration
// identifiers only when no more than five messages are in the reply; the
// counters (eight messages or more) only when its replies bring them in
// turns. A reply with messages missing is asked again; the vehicle's
// information does not change between two requests, so the messages of every
// reply are kept together, and a message that comes again with other data
// makes the answer inconsistent.
NumberedAnswer ExchangeNumberedPacket(link::LinkState& state, const NumberedAsk& ask) {
    NumberedAnswer answer;
    PrepareRequest(state, ask);

    answer.expect = AnswerOf(state, ask, Expectation::Kind::Records);
    const link::PacketExchange exchange{kRequestLength, answer.expect, 0, link::AskAgain::WhileNoReply,
                                        link::kWaits.readAttempts};
    const link::PacketOutcome outcome = link::ExchangePacketUntil(state, exchange, link::NoCannedAnswer, [&] {
        if (!link::ReplyCame(state)) { return false; }
        link::WalkRecords(state, [&](const std::uint8_t* record, int) {
            if (link::IsPositive(answer.expect, record, 0)) { answer.messages.Add(answer.expect, record); }
            return true;
        });
        // A reply without a message of the answer ends the asking, as it does a reading's.
        return EnoughMessages(ask, answer);
    });
    answer.status = outcome.status;
    if (outcome.status == MORVEL_STATUS_OK) {
        const bool noReply = !outcome.done && answer.messages.Judge(answer.expect) == NumberedMessages::State::Empty;
        answer.failure = noReply ? link::kNoClientResponse : NumberedFailure(answer.expect, answer.messages);
    }
    return answer;
}

MorvelStatus ReadInformationFrame(link::LinkState& state, const InformationForm& form, TransactionBuffer& replyItem) {
    StartItem(form, replyItem);
    return WriteInformation(form, ExchangeNumberedFrame(state, AskOf(form)), replyItem);
}

MorvelStatus ReadInformationPacket(link::LinkState& state, const InformationForm& form, TransactionBuffer& replyItem) {
    StartItem(form, replyItem);
    return WriteInformation(form, ExchangeNumberedPacket(state, AskOf(form)), replyItem);
}

MorvelStatus ReadVin(link::LinkState& state, TransactionBuffer& replyItem) {
    return Backend().readInformation(state, kVin, replyItem);
}

MorvelStatus ReadCalibrationIds(link::LinkState& state, TransactionBuffer& replyItem) {
    return Backend().readInformation(state, kCalibrationIds, replyItem);
}

}  // namespace morvel::live
