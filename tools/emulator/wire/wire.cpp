#include "wire.h"

#include "tool_text.h"

namespace morvel::emulator {

std::uint8_t J1850Crc(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t reg = 0xFF;
    for (std::size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (reg & 0x80) != 0;
            const bool data = ((bytes[i] >> bit) & 1) != 0;
            reg = static_cast<std::uint8_t>(reg << 1);
            if (top != data) { reg ^= 0x1D; }
        }
    }
    return reg;
}

std::uint8_t J1850Check(const std::uint8_t* bytes, std::size_t count) {
    return static_cast<std::uint8_t>(~J1850Crc(bytes, count));
}

std::uint8_t IsoChecksum(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) { sum += bytes[i]; }
    return static_cast<std::uint8_t>(sum);
}

std::uint8_t PacketChecksum(std::uint8_t networkCode, const std::uint8_t* message, std::size_t n) {
    return static_cast<std::uint8_t>(networkCode + n + IsoChecksum(message, n));
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) { return tools::HexBytes(bytes, count); }

}  // namespace morvel::emulator
