/*
 * Builds functional ISO 14230-4 requests and judges answers, whole or still arriving. Both
 * directions take the message length from the low six bits of the format byte: header, counted
 * bytes and sum. No state is kept between calls, so a message can be judged again from its start
 * once more bytes are in.
 */
#include "link/kwp_message.h"

namespace morvel::link {

std::uint8_t KLineSum(const std::uint8_t* bytes, int count) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) { sum += bytes[i]; }
    // The cast keeps the low eight bits: C2 33 F1 01 00 adds up to 0x1E7 and gives 0xE7.
    return static_cast<std::uint8_t>(sum);
}

std::uint8_t KwpRequestFormat(int serviceAndData) {
    return static_cast<std::uint8_t>(kKwpFunctional | (serviceAndData & kKwpLengthBits));
}

int BuildKwpRequest(std::uint8_t service, const std::uint8_t* data, int count, std::uint8_t* out, int room) {
    const int serviceAndData = 1 + count;
    const int length = kKwpHeaderLength + serviceAndData + 1;
    // Tested before the first write, so a refused request leaves out untouched. One data byte
    // needs 3 + 2 + 1 = 6 bytes of room.
    if (count < 0 || serviceAndData > kKwpMostServiceAndData || length > room) { return 0; }
    out[0] = KwpRequestFormat(serviceAndData);
    out[1] = kKwpFunctionalTarget;
    out[2] = kKwpTester;
    out[3] = service;
    for (int i = 0; i < count; ++i) { out[4 + i] = data[i]; }
    out[length - 1] = KLineSum(out, length - 1);
    return length;
}

KwpJudgement JudgeKwpAnswer(const std::uint8_t* message, int count) {
    KwpJudgement j;
    if (count <= 0) {
        j.verdict = KwpJudgement::Verdict::Partial;
        return j;
    }
    const std::uint8_t format = message[0];
    const int serviceAndData = format & kKwpLengthBits;
    // Answers are addressed to the tester; a format byte without a count
    // announces a length byte, which ISO 14230-4 answers do not carry.
    if ((format & kKwpAddressingBits) != kKwpPhysical || serviceAndData == 0) { return j; }
    // A format byte of 0x86 announces 3 + 6 + 1 = 10 bytes.
    j.length = kKwpHeaderLength + serviceAndData + 1;
    // The target is checked as soon as it is in, so a message for another address is Foreign at
    // once instead of Partial until whole.
    if (count >= 2 && message[1] != kKwpTester) {
        j.length = 0;
        return j;
    }
    if (count < j.length) {
        j.verdict = KwpJudgement::Verdict::Partial;
        return j;
    }
    if (KLineSum(message, j.length - 1) != message[j.length - 1]) {
        j.verdict = KwpJudgement::Verdict::Corrupt;
        return j;
    }
    j.verdict = KwpJudgement::Verdict::Answer;
    j.source = message[2];
    j.serviceAndData = serviceAndData;
    return j;
}

bool KwpAnswerFills(const std::uint8_t* frame, int length) {
    const KwpJudgement j = JudgeKwpAnswer(frame, length);
    // JudgeKwpAnswer accepts bytes after the sum; the length comparison turns down an entry that
    // has them.
    return j.verdict == KwpJudgement::Verdict::Answer && j.length == length;
}

}  // namespace morvel::link
