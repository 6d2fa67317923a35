// Hex text and trouble-code text as the emulator and the host show them. Header only: the
// host uses it without linking anything of the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvel::tools {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// "0C": two upper-case hex digits.
inline std::string HexByte(std::uint8_t byte) { return std::string{kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]}; }

// "16 68 6A F1 01 00 17": the bytes in hex, one space apart.
inline std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) { text += ' '; }
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0x0F];
    }
    return text;
}

// SAE J2012: the top two bits of the first byte name the system (P, C, B, U), the next two the
// first digit; the other three digits are hex. 01 43 is "P0143", 00 00 "P0000".
inline constexpr char kTroubleCodeSystems[] = "PCBU";

inline std::string TroubleCodeText(std::uint8_t high, std::uint8_t low) {
    std::string text(5, ' ');
    text[0] = kTroubleCodeSystems[high >> 6];
    text[1] = kHexDigits[(high >> 4) & 0x03];
    text[2] = kHexDigits[high & 0x0F];
    text[3] = kHexDigits[low >> 4];
    text[4] = kHexDigits[low & 0x0F];
    return text;
}

// "P0143", "C0035", "B1000", "U0100" to its two bytes; false for anything else (lower-case hex
// digits included).
[[nodiscard]] inline bool ParseTroubleCode(std::string_view text, std::uint8_t& high, std::uint8_t& low) {
    if (text.size() != 5) { return false; }
    int letter = -1;
    for (int i = 0; i < 4; ++i) {
        if (text[0] == kTroubleCodeSystems[i]) { letter = i; }
    }
    if (letter < 0 || text[1] < '0' || text[1] > '3') { return false; }
    unsigned value = static_cast<unsigned>(letter) << 14 | static_cast<unsigned>(text[1] - '0') << 12;
    for (int i = 2; i < 5; ++i) {
        const char c = text[static_cast<std::size_t>(i)];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value |= digit << (4 * (4 - i));
    }
    high = static_cast<std::uint8_t>(value >> 8);
    low = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace morvel::tools
