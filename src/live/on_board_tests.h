// On-board test results as SAE J1979 carries them on J1850 and ISO 9141-2:
// mode 06, the monitors' test values against their limits, and mode 05, the
// oxygen sensors' tests. Each is a list of supported test IDs (as a mode 01
// PID list reads) and then one request per listed test; a reading is the
// whole of what every module reported, or a failure text.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "link/text_buffer.h"
#include "morvel/morvel.h"

namespace morvel::live {

inline constexpr char kMonitorTestsKey[] = "TESTS06";
inline constexpr char kOxygenSensorTestsKey[] = "TESTS05";

// "TESTS06=" and ",TT-CC VALUE max|min LIMIT pass|fail" for each component
// of each test, then ",|"; "Not Supported", a failure text, or on a failure
// of the port or an answer that is no answer the key and "=" alone.
// 0, 8, 9 or 17.
[[nodiscard]] MorvelStatus ReadMonitorTests(link::LinkState& state, TransactionBuffer& replyItem);
// "TESTS05=" and ",TT-SS VALUE MIN MAX UNIT pass|fail" for each test of each
// oxygen sensor the vehicle reports (mode 01 PID 0x13, else 0x1D), then ",|";
// the failures as ReadMonitorTests.
[[nodiscard]] MorvelStatus ReadOxygenSensorTests(link::LinkState& state, TransactionBuffer& replyItem);

// One request of these reads: `service`, `id` (the test ID, or a list's), and
// for mode 05 the oxygen sensor after it, which the answer repeats.
struct TestRequest {
    std::uint8_t service;
    std::uint8_t id;
    std::int16_t sensor;   // -1: none
    std::uint8_t minData;  // data bytes a positive answer carries after the ID (and the sensor)
    // With canned answers: one frame of `cannedLength` data bytes after the service.
    const std::uint8_t* canned;
    int cannedLength;
};

// How a request ended: its positive answers were visited; or none came, and
// `failure` names why (null when the vehicle refused the request as one it
// does not offer, 7F <service> 11 or 12).
struct TestAsk {
    MorvelStatus status;  // 0, 8, 9 or 17
    bool answered;
    const char* failure;
};

// `visit(message, context)` is called for each positive answer of the
// request (entry or record, from its byte 0), in the order they came.
using TestVisit = void (*)(const std::uint8_t* message, void* context);
// Each adapter's form (the adapter backend's entries).
[[nodiscard]] TestAsk AskTestsFrame(link::LinkState& state, const TestRequest& request, TestVisit visit, void* context);
[[nodiscard]] TestAsk AskTestsPacket(link::LinkState& state, const TestRequest& request, TestVisit visit,
                                     void* context);

}  // namespace morvel::live
