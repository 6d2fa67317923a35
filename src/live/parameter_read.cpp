#include "live/parameter_read.h"

#include "link/answer.h"
#include "link/exchange.h"
#include "link/failure_text.h"
#include "link/frame_protocol.h"
#include "link/module_map.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"
#include "live/adapter_backend.h"
#include "live/on_board_tests.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_decoding.h"
#include "live/vehicle_information.h"
#include "live/verification_information.h"
#include "platform/platform.h"

namespace morvel::live {

// One reading: a mode 01 PID, or a PID of the freeze frame (mode 02, whose
// request and answer carry the frame number after the PID).
struct Reading {
    std::uint8_t service;
    std::uint8_t pid;
    const char* prefix;
    const char* key;
    Rules rules;
};

namespace {

using link::kDataOffset;
using link::kPidOffset;
using link::kPositiveResponse;
using link::kServiceCurrentData;
using link::kServiceOffset;

constexpr std::uint8_t kServiceFreezeFrame = link::kServiceFreezeFrameData;
// Frame 0, the only one SAE J1979 asks a module to keep: the one stored with
// the code that lit the warning lamp.
constexpr std::uint8_t kFreezeFrame = 0x00;
constexpr char kFreezeFramePrefix[] = "FF-";

constexpr int kDataBytes = 4;
// With canned answers every data byte reads 0xFF.
constexpr std::uint8_t kCannedData = 0xFF;
// An answer laid out for the decoder: it reads ten bytes from its start,
// which a short frame at the end of the receive buffer would not have.
constexpr int kDecodeWindow = kDataOffset + kDataBytes;

bool FreezeFrame(const Reading& r) { return r.service == kServiceFreezeFrame; }
int FrameNumberBytes(const Reading& r) { return FreezeFrame(r) ? 1 : 0; }
// Header (bytes 1 to 3), service, PID, and the frame number if any.
int RequestLength(const Reading& r) { return 5 + FrameNumberBytes(r); }

Reading CatalogueReading(int index) {
    return {kServiceCurrentData, static_cast<std::uint8_t>(index), "", ReplyKey(index), Rules::FirstParameters};
}

void StartItem(const Reading& r, TransactionBuffer& replyItem) {
    replyItem.Start(r.prefix);
    replyItem.Append(r.key);
    replyItem.Append('=');
}

link::Expectation AnswerOf(const link::LinkState& state, const Reading& r, link::Expectation::Kind kind) {
    link::Expectation expect{kind, r.service, r.pid, 0, 0, false};
    expect.minData = static_cast<std::uint8_t>(DataBytesOf(r.pid, r.rules));
    if (FreezeFrame(r)) { expect.frame = kFreezeFrame; }
    link::ForChosenModule(state, expect);
    // The modules that list a PID are the ones that answer it.
    if (kind == link::Expectation::Kind::Frames && !FreezeFrame(r)) {
        link::ExpectModulesListing(state, expect, r.pid);
    }
    return expect;
}

// Several modules answer the PID lists and the monitor status; with no
// module chosen the frame adapter reports the vehicle's, as SAE J1979 makes
// it of the modules': a PID is supported where any module lists it; the lamp
// is on if any module's is, the stored codes are added, and a monitor is
// supported where any module has it and complete only where every module
// that has it says so. `into` holds the data bytes A to D so far.
constexpr std::uint8_t kLampOn = 0x80;
constexpr std::uint8_t kCodeCount = 0x7F;
constexpr std::uint8_t kContinuousSupported = 0x07;
constexpr int kContinuousIncompleteShift = 4;
constexpr std::uint8_t kFirstByteKept = 0x88;  // B: the ignition type and the reserved bit, the first module's

void CombineMonitorStatus(std::uint8_t* into, const std::uint8_t* from) {
    const int codes = (into[0] & kCodeCount) + (from[0] & kCodeCount);
    into[0] = static_cast<std::uint8_t>(((into[0] | from[0]) & kLampOn) | (codes > kCodeCount ? kCodeCount : codes));
    const auto incomplete = [](std::uint8_t b) {
        return static_cast<std::uint8_t>((b >> kContinuousIncompleteShift) & b & kContinuousSupported);
    };
    const auto continuous = static_cast<std::uint8_t>((into[1] | from[1]) & kContinuousSupported);
    const auto open = static_cast<std::uint8_t>(incomplete(into[1]) | incomplete(from[1]));
    into[1] = static_cast<std::uint8_t>((into[1] & kFirstByteKept) | continuous | open << kContinuousIncompleteShift);
    into[3] = static_cast<std::uint8_t>((into[2] & into[3]) | (from[2] & from[3]));
    into[2] = static_cast<std::uint8_t>(into[2] | from[2]);
}

void CombineLists(std::uint8_t* into, const std::uint8_t* from) {
    for (int i = 0; i < kDataBytes; ++i) { into[i] = static_cast<std::uint8_t>(into[i] | from[i]); }
}

using Combine = void (*)(std::uint8_t* into, const std::uint8_t* from);

Combine CombinerOf(const link::LinkState& state, const Reading& r) {
    if (r.service != kServiceCurrentData || link::ModuleChosen(state)) { return nullptr; }
    if (link::IsPidList(r.pid)) { return CombineLists; }
    return r.pid == link::kPidMonitorStatus ? CombineMonitorStatus : nullptr;
}

// Decodes one answer, `available` bytes of which belong to it (past them the
// decoder reads zeros, never a neighbour's bytes). A freeze-frame answer is
// laid out as the mode 01 answer it keeps, so that it reads exactly as the
// live value does.
void AppendDecoded(const Reading& r, const std::uint8_t* response, int available, TransactionBuffer& replyItem) {
    std::uint8_t window[kDecodeWindow] = {};
    for (int i = 0; i < kDecodeWindow; ++i) {
        const int from = i < kDataOffset ? i : i + FrameNumberBytes(r);
        if (from < available) { window[i] = response[from]; }
    }
    DecodedText value;
    DecodeParameter(window, 0, r.rules, value);
    replyItem.Append(value);
}

}  // namespace

MorvelStatus ReadFrame(link::LinkState& state, const Reading& r, TransactionBuffer& replyItem) {
    StartItem(r, replyItem);
    const bool iso = link::IsoNetwork(state);
    const int checkIndex = 1 + RequestLength(r);
    if (FreezeFrame(r)) {
        state.buffers.tx[0] = iso ? link::kControlIsoMode02 : link::kControlJ1850Mode02;
        state.buffers.tx[kDataOffset] = kFreezeFrame;
    } else {
        state.buffers.tx[0] = iso ? link::kControlIsoMode01 : link::kControlJ1850Mode01;
    }
    state.buffers.tx[kServiceOffset] = r.service;
    state.buffers.tx[kPidOffset] = r.pid;
    link::SetFrameCheckByte(state, checkIndex);

    // The first frame that answers this PID is decoded; late answers to other
    // requests and the frames of further modules are not looked at.
    const link::FrameExchange exchange{checkIndex, AnswerOf(state, r, link::Expectation::Kind::Frames), 0,
                                       link::kWaits.silencePauseMs, link::kWaits.readAttempts};
    const link::FrameOutcome outcome = link::ExchangeFrame(state, exchange, [&state, &r] {
        const int head = 1 + FrameNumberBytes(r);  // the PID and the frame number, if any
        std::uint8_t canned[2 + kDataBytes] = {r.pid, kFreezeFrame};
        for (int i = head; i < head + kDataBytes; ++i) { canned[i] = kCannedData; }
        link::WriteCannedFrame(state, static_cast<std::uint8_t>(r.service + kPositiveResponse), canned,
                               head + kDataBytes);
    });
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    if (outcome.answer == nullptr) {
        replyItem.Append(link::kTimeout);
        replyItem.Append('|');
        return MORVEL_STATUS_OK;
    }
    // The entry's length byte counts the frame; the check byte is no data.
    if (const Combine combine = CombinerOf(state, r)) {
        std::uint8_t combined[kDecodeWindow] = {};
        const int available = outcome.answer[0] < kDecodeWindow ? outcome.answer[0] : kDecodeWindow;
        for (int i = 0; i < available; ++i) { combined[i] = outcome.answer[i]; }
        // Each module's answer once: a module that answered twice is one module.
        std::uint8_t sources[link::kResponders] = {outcome.answer[link::kSourceOffset]};
        int heard = 1;
        link::WalkFrames(state, [&](const std::uint8_t* entry, int length) {
            if (!link::IsPositive(exchange.expect, entry, length)) { return true; }
            for (int i = 0; i < heard; ++i) {
                if (sources[i] == entry[link::kSourceOffset]) { return true; }
            }
            if (heard == link::kResponders) { return false; }
            sources[heard++] = entry[link::kSourceOffset];
            combine(&combined[kDataOffset], &entry[kDataOffset]);
            return true;
        });
        AppendDecoded(r, combined, available, replyItem);
    } else {
        AppendDecoded(r, outcome.answer, outcome.answer[0], replyItem);
    }
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

MorvelStatus ReadPacket(link::LinkState& state, const Reading& r, TransactionBuffer& replyItem) {
    StartItem(r, replyItem);
    state.buffers.tx[kServiceOffset] = r.service;
    state.buffers.tx[kPidOffset] = r.pid;
    if (FreezeFrame(r)) { state.buffers.tx[kDataOffset] = kFreezeFrame; }

    // Only a Route Box that returned nothing (or failed) is asked again, at
    // once; any reply to this request ends the attempts, whatever its records hold.
    const link::Expectation expect = AnswerOf(state, r, link::Expectation::Kind::Records);
    const link::PacketExchange exchange{RequestLength(r), expect, 0, link::AskAgain::WhileNoReply,
                                        link::kWaits.readAttempts};
    const link::PacketOutcome outcome = link::ExchangePacket(state, exchange, link::NoCannedAnswer);
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    if (!outcome.done) {
        replyItem.Append(link::kNoClientResponse);
        replyItem.Append('|');
        return MORVEL_STATUS_OK;
    }

    // One value per module that answered this PID, in record order. The
    // separating comma belongs to the record's place, not to what came before:
    // when the first record is not this PID's answer the item opens with a comma.
    int decoded = 0;
    link::WalkRecords(state, [&](const std::uint8_t* record, int slot) {
        if (!link::IsPositive(expect, record, 0)) { return true; }
        if (slot > 0) { replyItem.Append(','); }
        AppendDecoded(r, record, link::kRecordSize, replyItem);
        ++decoded;
        return true;
    });
    if (decoded == 0) { replyItem.Append(link::kNoServerResponse); }
    replyItem.Append('|');
    return MORVEL_STATUS_OK;
}

namespace {

MorvelStatus Read(link::LinkState& state, const Reading& r, TransactionBuffer& replyItem) {
    return Backend().read(state, r, replyItem);
}

bool InFreezeFrame(int slot) { return slot >= kFirstFreezeFrameSlot && slot < kVinSlot; }
bool Later(int slot) { return slot >= kFirstLaterSlot && slot < kFirstFreezeFrameSlot; }

std::uint8_t PidOfSlot(int slot) {
    if (InFreezeFrame(slot)) { return static_cast<std::uint8_t>(slot - kFirstFreezeFrameSlot); }
    return static_cast<std::uint8_t>(slot - kFirstLaterSlot + kFirstLaterPid);
}

// A freeze frame keeps the values of its moment: neither the PID listings
// nor the monitor statuses are in it.
bool HeldInFreezeFrame(DecodeRule rule) {
    switch (rule) {
        case DecodeRule::NotDecoded:
        case DecodeRule::SupportedList:
        case DecodeRule::MonitorStatus:
        case DecodeRule::MonitorsThisCycle: return false;
        default: return true;
    }
}

}  // namespace

SlotName NameOfSlot(int slot) {
    if (slot >= 0 && slot < kParameterCount) { return {"", ReplyKey(slot)}; }
    if (Later(slot)) { return {"", PidKey(PidOfSlot(slot))}; }
    if (InFreezeFrame(slot)) { return {kFreezeFramePrefix, PidKey(PidOfSlot(slot))}; }
    if (slot == kVinSlot) { return {"", kVinKey}; }
    if (slot == kCalidSlot) { return {"", kCalidKey}; }
    if (slot == kMonitorTestsSlot) { return {"", kMonitorTestsKey}; }
    if (slot == kOxygenSensorTestsSlot) { return {"", kOxygenSensorTestsKey}; }
    if (slot == kCvnSlot) { return {"", kCvnKey}; }
    if (slot == kIptSlot) { return {"", kIptKey}; }
    return {"", ""};
}

SlotVerbs VerbsOfSlot(int slot) {
    if (Later(slot)) {
        return PidRule(PidOfSlot(slot)) == DecodeRule::NotDecoded ? SlotVerbs::None : SlotVerbs::GetAndStream;
    }
    if (InFreezeFrame(slot)) { return HeldInFreezeFrame(PidRule(PidOfSlot(slot))) ? SlotVerbs::Get : SlotVerbs::None; }
    // The monitors' test results change as the monitors run: a host may watch them.
    if (slot == kMonitorTestsSlot) { return SlotVerbs::GetAndStream; }
    if (slot >= kVinSlot && slot < kSlotCount) { return SlotVerbs::Get; }
    return SlotVerbs::None;
}

MorvelStatus ReadParameter(link::LinkState& state, int slot, TransactionBuffer& replyItem) {
    if (slot == kVinSlot) { return ReadVin(state, replyItem); }
    if (slot == kCalidSlot) { return ReadCalibrationIds(state, replyItem); }
    if (slot == kMonitorTestsSlot) { return ReadMonitorTests(state, replyItem); }
    if (slot == kOxygenSensorTestsSlot) { return ReadOxygenSensorTests(state, replyItem); }
    if (slot == kCvnSlot) { return ReadCalibrationVerificationNumbers(state, replyItem); }
    if (slot == kIptSlot) { return ReadInUsePerformance(state, replyItem); }
    if (Later(slot)) {
        return Read(state, {kServiceCurrentData, PidOfSlot(slot), "", PidKey(PidOfSlot(slot)), Rules::EveryPid},
                    replyItem);
    }
    if (InFreezeFrame(slot)) {
        return Read(
            state, {kServiceFreezeFrame, PidOfSlot(slot), kFreezeFramePrefix, PidKey(PidOfSlot(slot)), Rules::EveryPid},
            replyItem);
    }
    return Read(state, CatalogueReading(slot), replyItem);
}

}  // namespace morvel::live
