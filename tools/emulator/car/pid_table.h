// The mode 01 PIDs the virtual ECUs can answer: number, the key the host shows for it, and the
// data bytes of its answer (SAE J1979). Scenario files name PIDs by number or by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mode01_pids.h"

namespace morvel::emulator {

struct PidRow {
    std::uint8_t pid;
    const char* key;
    std::uint8_t dataBytes;
};

// Every row, in PID order.
const PidRow* PidRows(std::size_t* count);

// Data bytes of the PID's answer; 0 for a PID the ECUs never answer.
std::size_t PidDataLength(std::uint8_t pid);

// The PID of a key ("RPM", "FLI"); false for a key no row has.
[[nodiscard]] bool PidOfKey(std::string_view key, std::uint8_t& pid);

// The PID table's listings (PIDs 0x00, 0x20 and 0x40) list the 32 PIDs after them; an ECU
// answers them from what it supports.
constexpr bool IsSupportList(std::uint8_t pid) { return tables::IsListing(pid); }

}  // namespace morvel::emulator
