// Check bytes and hex text shared by the Route Box model and the emulator program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvel::emulator {

// SAE J1850 CRC-8 register after `count` bytes: polynomial 0x1D, initial value 0xFF, no
// reflection. The check byte on the bus is its complement (J1850Check).
std::uint8_t J1850Crc(const std::uint8_t* bytes, std::size_t count);
std::uint8_t J1850Check(const std::uint8_t* bytes, std::size_t count);

// ISO 9141-2 checksum: plain sum modulo 256.
std::uint8_t IsoChecksum(const std::uint8_t* bytes, std::size_t count);

// Packet adapter checksum: NetworkCode + length + message bytes, modulo 256. The leading 'p'
// and the zero fill are not covered.
std::uint8_t PacketChecksum(std::uint8_t networkCode, const std::uint8_t* message, std::size_t n);

// "16 68 6A F1 01 00 17"
std::string Hex(const std::uint8_t* bytes, std::size_t count);

}  // namespace morvel::emulator
