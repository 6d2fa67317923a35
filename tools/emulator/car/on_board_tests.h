// What an ECU answers of the on-board test results (modes 05 and 06) and of the mode 09
// information beside its calibration identifiers (the CVNs and the in-use performance counters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scenario.h"

namespace morvel::emulator {

using BusMessage = std::vector<std::uint8_t>;

// Mode 06 (06 TID) and mode 05 (05 TID O2S): TID 0x00, 0x20, ... list the tests as a mode 01
// PID list does; a test is answered with one message per component (06) or the sensor's result
// (05); a test the ECU does not have is not answered. An ECU without results of the mode
// refuses it: 7F <service> 11.
void AnswerOnBoardTests(const Ecu& ecu, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                        std::size_t length, std::vector<BusMessage>& out);

// Mode 09 InfoTypes 05 (the CVN message count), 06 (the CVNs), 07 (the counters' message count)
// and 08 (the counters): true when `infoType` is one of them (the answer, if the ECU has one,
// is in `out`).
bool AnswerVerification(const Ecu& ecu, const std::uint8_t header[3], std::uint8_t infoType,
                        std::vector<BusMessage>& out);
// The bits of InfoType 00's list for those the ECU reports.
std::uint32_t VerificationInfoBits(const Ecu& ecu);

}  // namespace morvel::emulator
