#include "pid_table.h"

#include <array>
#include <iterator>

#include "mode01_pids.h"

namespace morvel::emulator {

namespace {

// The PIDs the virtual ECUs have a value for (Vehicle::PidData, the support lists, the monitor
// status and the freeze frame's code), in PID order; their keys and data bytes are the shared PID
// table's. The later PIDs are the ones a pre-CAN engine controller of the 2000s reports, and the
// secondary oxygen sensor trims, which a scenario may list.
// clang-format off
constexpr std::uint8_t kAnswered[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x3C, 0x3D,
    0x40, 0x42, 0x43, 0x44, 0x45, 0x46, 0x49, 0x4A, 0x4C, 0x4D, 0x4E,
    0x55, 0x56, 0x57, 0x58,
};
// clang-format on

constexpr std::array<PidRow, std::size(kAnswered)> Rows() {
    std::array<PidRow, std::size(kAnswered)> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const tables::PidRow& row = tables::PidRowOf(kAnswered[i]);
        rows[i] = {row.pid, row.key, row.answerBytes};
    }
    return rows;
}
constexpr std::array<PidRow, std::size(kAnswered)> kPids = Rows();

constexpr bool InPidOrder() {
    for (std::size_t i = 1; i < std::size(kAnswered); ++i) {
        if (kAnswered[i] <= kAnswered[i - 1]) return false;
    }
    return kAnswered[std::size(kAnswered) - 1] <= tables::kLastPid;
}
static_assert(InPidOrder(), "one PID each, in PID order, all in the PID table");

}  // namespace

const PidRow* PidRows(std::size_t* count) {
    if (count != nullptr) *count = kPids.size();
    return kPids.data();
}

std::size_t PidDataLength(std::uint8_t pid) {
    for (const PidRow& row : kPids) {
        if (row.pid == pid) return row.dataBytes;
    }
    return 0;
}

bool PidOfKey(std::string_view key, std::uint8_t& pid) {
    for (const PidRow& row : kPids) {
        if (key == row.key) {
            pid = row.pid;
            return true;
        }
    }
    return false;
}

}  // namespace morvel::emulator
