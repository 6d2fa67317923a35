#include "codes/trouble_code_text.h"

namespace morvel::codes {
namespace {

// The system a code belongs to, from the top two bits of its first byte.
constexpr char kSystemLetters[4] = {'P', 'C', 'B', 'U'};
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void FormatTroubleCode(std::uint8_t first, std::uint8_t second, char (&out)[kTroubleCodeTextSize]) {
    // Two zero bytes fill an unused code slot; modules report them as "00000",
    // without a system letter.
    if (first == 0 && second == 0) {
        for (int i = 0; i < 5; ++i) { out[i] = '0'; }
        out[5] = '\0';
        return;
    }
    out[0] = kSystemLetters[first >> 6];
    out[1] = static_cast<char>('0' + ((first >> 4) & 0x03));
    out[2] = kHexDigits[first & 0x0F];
    out[3] = kHexDigits[second >> 4];
    out[4] = kHexDigits[second & 0x0F];
    out[5] = '\0';
}

}  // namespace morvel::codes
