// ISO 14230-4 (KWP2000) messages on the K-line, as cars that answer the
// 5-baud initialisation with key bytes xx 8F speak them. The header's first
// byte, the format byte, carries the addressing in its top two bits and the
// count of service and data bytes in the other six; then the target and the
// source, the service, the data and the sum of every byte before it:
//   request  C0+n 33 F1 <service> <data> <sum>   (functional, to every module)
//   answer   80+n F1 <module> <service> <data> <sum>
// The timing is ISO 9141-2's: P2 25 to 50 ms, P3 55 ms to 5 s.
#pragma once

#include <cstdint>

namespace morvel::link {

inline constexpr std::uint8_t kKwpFunctional = 0xC0;
inline constexpr std::uint8_t kKwpPhysical = 0x80;
inline constexpr std::uint8_t kKwpAddressingBits = 0xC0;
inline constexpr std::uint8_t kKwpLengthBits = 0x3F;
inline constexpr std::uint8_t kKwpFunctionalTarget = 0x33;
inline constexpr std::uint8_t kKwpTester = 0xF1;
inline constexpr int kKwpHeaderLength = 3;
// A format byte counts at most 63 service and data bytes; a message with
// more carries a length byte of its own, a form ISO 14230-4 does not use.
inline constexpr int kKwpMostServiceAndData = 0x3F;
// Header, one to 63 service and data bytes, the sum.
inline constexpr int kKwpShortestMessage = kKwpHeaderLength + 1 + 1;
inline constexpr int kKwpLongestMessage = kKwpHeaderLength + kKwpMostServiceAndData + 1;

// The sum of `count` bytes modulo 256: the check byte of both K-line protocols.
std::uint8_t KLineSum(const std::uint8_t* bytes, int count);

// The format byte of a functional request of `serviceAndData` bytes (1 to 63).
std::uint8_t KwpRequestFormat(int serviceAndData);

// Writes `C0+n 33 F1 <service> <data> <sum>` (n = 1 + count) from out[0]
// and returns its length, or 0 when it does not fit in `room` bytes or n
// would be over 63 (nothing is written then).
int BuildKwpRequest(std::uint8_t service, const std::uint8_t* data, int count, std::uint8_t* out, int room);

// What the first `count` bytes of a message from its format byte on are.
struct KwpJudgement {
    enum class Verdict : std::uint8_t {
        Answer,   // a whole answer to the tester with its right sum: `length` bytes
        Partial,  // the start of one: `length` bytes when whole (0 while not even the format byte came)
        Corrupt,  // a whole message of an answer's form whose sum is wrong
        Foreign,  // no answer to the tester: another format or target, or a separate length byte
    };
    Verdict verdict = Verdict::Foreign;
    int length = 0;           // the whole message's bytes: header, service, data and the sum
    std::uint8_t source = 0;  // Answer: the module that sent it
    int serviceAndData = 0;   // Answer: the service and data bytes, from byte 3 on
};
KwpJudgement JudgeKwpAnswer(const std::uint8_t* message, int count);

// Whether the frame the Route Box passed on as one entry of `length` bytes
// (header to sum) is one whole answer as its format byte counts it.
bool KwpAnswerFills(const std::uint8_t* frame, int length);

}  // namespace morvel::link
