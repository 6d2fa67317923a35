// DecodeParameter over arbitrary ECU answers, and the two texts built from
// single answer bytes: the trouble-code text and the GM status reading.
// Input: byte 0 the position of the answer in the buffer (0 to 15), then the
// answer's ten bytes (service at 4, PID at 5, data A to D at 6 to 9). The
// buffer holds exactly position + 10 bytes, fenced by poisoned guard zones.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codes/gm_module_codes.h"
#include "codes/trouble_code_text.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_decoding.h"
#include "tests/fuzz/fuzz_support.h"

namespace morvel::fuzzing {
namespace {

// The longest value text: PID 0x00 with all 32 support bits set.
constexpr std::size_t kLongestValue = 222;
// The GM status readings are 196 to 216 characters.
constexpr std::size_t kShortestStatus = 196;
constexpr std::size_t kLongestStatus = 216;

template <std::size_t N>
void CheckText(const FixedText<N>& text, const char* what) {
    Check(text.length < N && text.text[text.length] == '\0' && std::strlen(text.text) == text.length, what);
    Check(PrintableText(text.text, N), what);
}

bool IsNumeric(live::DecodeRule rule) {
    switch (rule) {
        case live::DecodeRule::Percent:
        case live::DecodeRule::Temperature:
        case live::DecodeRule::FuelTrim:
        case live::DecodeRule::FuelPressure:
        case live::DecodeRule::ManifoldPressure:
        case live::DecodeRule::EngineSpeed:
        case live::DecodeRule::VehicleSpeed:
        case live::DecodeRule::SparkAdvance:
        case live::DecodeRule::AirFlow: return true;
        default: return false;
    }
}

void CheckTroubleCode(std::uint8_t first, std::uint8_t second) {
    char code[codes::kTroubleCodeTextSize];
    std::memset(code, 'x', sizeof code);
    codes::FormatTroubleCode(first, second, code);
    Check(code[5] == '\0' && std::strlen(code) == 5, "a trouble code is five characters");
    if (first == 0 && second == 0) {
        Check(std::strcmp(code, "00000") == 0, "two zero bytes read 00000");
        return;
    }
    Check(std::strchr("PCBU", code[0]) != nullptr && code[1] >= '0' && code[1] <= '3', "system letter and digit");
    for (int i = 2; i < 5; ++i) { Check(std::strchr("0123456789ABCDEF", code[i]) != nullptr, "upper-case hex digits"); }
}

}  // namespace
}  // namespace morvel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvel;
    using namespace morvel::fuzzing;
    if (size < 1) { return 0; }
    const std::size_t position = data[0] % 16;
    GuardedBuffer buffer(position + 10);
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    std::memset(bytes, 0, buffer.size());
    std::memcpy(bytes, data + 1, std::min(size - 1, buffer.size()));

    live::DecodedText value;
    live::DecodeParameter(bytes, position, live::Rules::FirstParameters, value);
    CheckText(value, "the value text is terminated, printable and within its buffer");
    Check(value.length >= 1 && value.length <= kLongestValue,
          "a value text of one character (no PID supported) to the longest list");
    if (IsNumeric(live::RuleForPid(bytes[position + 5]))) {
        Check(value.length >= 6, "numbers are at least six characters wide");
    }
    Check(buffer.GuardsIntact(), "decoding only reads");

    const std::uint8_t* answer = bytes + position;
    CheckTroubleCode(answer[6], answer[7]);
    codes::GmStatusText status;
    codes::FormatGmStatus(answer[6], status);
    CheckText(status, "the status reading is terminated, printable and within its buffer");
    Check(status.length >= kShortestStatus && status.length <= kLongestStatus, "a status reading of 196 to 216");
    Check(status.text[0] == ' ' && std::strcmp(status.text + status.length - 2, ", ") == 0,
          "a status reading opens with a space and ends with a comma and a space");
    return 0;
}
