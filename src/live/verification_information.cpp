#include "live/verification_information.h"

#include <cstdint>
#include <cstdio>

#include "link/answer.h"
#include "link/failure_text.h"
#include "live/adapter_backend.h"
#include "live/vehicle_information.h"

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

NumberedAsk AskOf(const VerificationForm& form) {
    return {form.pid, 1, form.mostMessages, form.leastMessages, form.canned, form.cannedMessages};
}

// Whole messages of every module, each module with at least its least: the
// item is written module by module, message by message.
void AppendVerification(const VerificationForm& form, const NumberedMessages& messages, TransactionBuffer& replyItem) {
    // A module sends at least the least; a form whose messages come in two
    // sizes only (the counters: eight or ten) is whole at either size alone
    // (and at the size of the module's last whole answer once there was one:
    // the exchange's judge).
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
            if (separate) { replyItem.Append(','); }
            form.append(messages.Data(m, n), n - 1, replyItem);
            separate = true;
        }
    }
}

void StartItem(const VerificationForm& form, TransactionBuffer& replyItem) {
    replyItem.Start(form.key);
    replyItem.Append('=');
}

MorvelStatus WriteVerification(const VerificationForm& form, const NumberedAnswer& answer,
                               TransactionBuffer& replyItem) {
    return WriteNumbered(answer, replyItem,
                         [&form, &answer, &replyItem] { AppendVerification(form, answer.messages, replyItem); });
}

}  // namespace

// As the calibration IDs: with early replies the frame adapter's wait ends
// once each module has sent as many messages as its last whole answer had;
// the packet adapter's replies are asked again until each module has sent
// its least.
MorvelStatus ReadVerificationFrame(link::LinkState& state, const VerificationForm& form, TransactionBuffer& replyItem) {
    StartItem(form, replyItem);
    return WriteVerification(form, ExchangeNumberedFrame(state, AskOf(form)), replyItem);
}

MorvelStatus ReadVerificationPacket(link::LinkState& state, const VerificationForm& form,
                                    TransactionBuffer& replyItem) {
    StartItem(form, replyItem);
    return WriteVerification(form, ExchangeNumberedPacket(state, AskOf(form)), replyItem);
}

MorvelStatus ReadCalibrationVerificationNumbers(link::LinkState& state, TransactionBuffer& replyItem) {
    return Backend().readVerification(state, kCvn, replyItem);
}

MorvelStatus ReadInUsePerformance(link::LinkState& state, TransactionBuffer& replyItem) {
    return Backend().readVerification(state, kIpt, replyItem);
}

}  // namespace morvel::live
