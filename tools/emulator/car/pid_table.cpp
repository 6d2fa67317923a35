#include "pid_table.h"

#include <vector>

#include "drive_cycle.h"
#include "mode01_pids.h"
#include "vehicle.h"

namespace morvel::emulator {

namespace {

// The PIDs the virtual ECUs have a value for, in PID order: the listings, the monitor status and
// the freeze frame's code, which an ECU answers from its own state, and every PID whose data
// bytes Vehicle::PidData makes from the drive cycle and the counters. Their keys and data bytes
// are the shared PID table's, so a PID the emulator answers is its row there and its value in
// PidData.
const std::vector<PidRow>& Answered() {
    static const std::vector<PidRow> rows = [] {
        std::vector<PidRow> answered;
        for (const tables::PidRow& row : tables::kPids) {
            BusMessage data;
            const bool fromState = tables::IsListing(row.pid) || row.pid == 0x01 || row.pid == 0x02;
            if (fromState || Vehicle::PidData(row.pid, Sample{}, Counters{}, data)) {
                answered.push_back({row.pid, row.key, row.answerBytes});
            }
        }
        return answered;
    }();
    return rows;
}

}  // namespace

const PidRow* PidRows(std::size_t* count) {
    if (count != nullptr) { *count = Answered().size(); }
    return Answered().data();
}

std::size_t PidDataLength(std::uint8_t pid) {
    for (const PidRow& row : Answered()) {
        if (row.pid == pid) { return row.dataBytes; }
    }
    return 0;
}

bool PidOfKey(std::string_view key, std::uint8_t& pid) {
    for (const PidRow& row : Answered()) {
        if (key == row.key) {
            pid = row.pid;
            return true;
        }
    }
    return false;
}

}  // namespace morvel::emulator
