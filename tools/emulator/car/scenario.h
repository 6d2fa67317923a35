// What the emulator plays: the vehicle behind the Route Box (network, ECUs, the PIDs they
// answer, their trouble codes, GM modules) and the faults switched on from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fault_switches.h"
#include "mode01_pids.h"
#include "wire_model.h"

namespace morvel::emulator {

// What a node (ECU or GM module) sends before it answers one service: "response pending"
// (7F <service> 78) `pending` times, `pendingMs` apart, the answer `pendingMs` after the last;
// or "busy, repeat request" (7F <service> 21) to `busy` requests in a row, and its answer to the
// next one (then the count starts again).
struct ServiceHold {
    std::uint8_t service = 0;
    std::uint32_t pending = 0;
    std::uint32_t pendingMs = kPendingGapMs;
    std::uint32_t busy = 0;
};

// Two trouble-code bytes as the vehicle sends them (SAE J2012: P0143 is 01 43).
struct TroubleCode {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
};

struct ModuleCode {
    TroubleCode code;
    std::uint8_t status = 0;  // J2190 status byte: 0x80 MIL, 0x10 history, 0x08 pending, ...
};

// A mode 01 PID's data bytes as the freeze frame keeps them.
struct FrozenValue {
    std::uint8_t pid = 0;
    std::vector<std::uint8_t> data;
};

// Mode 02 frame 0: stored with the code that lit the lamp. The PIDs the scenario gives keep its
// bytes; every other PID the ECU supports reads the drive cycle at kFreezeFrameMs.
struct FreezeFrame {
    bool stored = false;
    TroubleCode code;
    std::vector<FrozenValue> values;
};

// When the freeze frame was taken: 21 minutes into an earlier drive, warm and cruising.
inline constexpr std::uint32_t kFreezeFrameMs = 1275000;

// A mode 06 test result: one component (CID) of one test (TID); CID bit 7 set makes the limit a
// minimum, else a maximum.
struct MonitorTest {
    std::uint8_t tid = 0x01;
    std::uint8_t cid = 0x01;
    std::uint16_t value = 0;
    std::uint16_t limit = 0;
};

// A mode 05 test result of one oxygen sensor (1 to 8, in the order of PID 0x13's bits).
struct SensorTest {
    std::uint8_t tid = 0x01;
    std::uint8_t sensor = 1;
    std::uint8_t value = 0;
    std::uint8_t min = 0;
    std::uint8_t max = 0;
};

// An OBD-II ECU answering functional requests.
struct Ecu {
    std::uint8_t address = 0x10;
    std::uint32_t supported = 0;                          // the first listing's, as PID 0x00 says: bit 31 is PID 0x01
    std::vector<TroubleCode> stored;                      // mode 03
    std::vector<TroubleCode> pending;                     // mode 07
    MsRange responseMs;                                   // its response time; {0, 0}: the network's default in Timing
    std::uint32_t later[tables::kListingCount - 1] = {};  // the later listings' (PID 0x20 on), to the table's last
    FreezeFrame freezeFrame;
    std::string vin;                  // mode 09: 17 characters; empty: the ECU reports none (older cars)
    std::vector<std::string> calids;  // mode 09: up to 16 characters each
    std::vector<ServiceHold> holds;   // services it answers only after a pending or busy answer
    // On-board test results; an ECU without any refuses the mode (7F 06 11, 7F 05 11).
    std::vector<MonitorTest> monitorTests;  // mode 06
    std::vector<SensorTest> sensorTests;    // mode 05
    std::vector<std::uint32_t> cvns;        // mode 09 InfoType 06: one per calibration identifier
    std::vector<std::uint16_t> ipt;         // mode 09 InfoType 08: the in-use performance counters (16 or 20)
};

// The bit of a PID (0x01 to the PID table's last) in the list of the support PID before it
// (0x00, 0x20, 0x40: the PID table's listings).
constexpr std::uint32_t ListBit(std::uint8_t pid) {
    return (pid >= 0x01 && pid <= tables::kLastPid) ? tables::ListingBit(pid) : 0;
}
// The list a support PID reports, each with the next list's PID set when the ECU supports a
// PID above it.
std::uint32_t SupportList(const Ecu& ecu, std::uint8_t listPid);
bool Supports(const Ecu& ecu, std::uint8_t pid);
// Adds a PID (0x01 to the PID table's last) and the support PIDs that lead to it.
void Support(Ecu& ecu, std::uint8_t pid);

// A GM module answering physically addressed J2190 requests (services 0x19 and 0x14).
struct GmModule {
    std::uint8_t address = 0x10;
    std::vector<ModuleCode> codes;
    std::uint8_t endStatus = 0x00;  // the status byte of the closing message (code 00 00); real modules send 0xFF
    MsRange responseMs;             // {0, 0}: the network's default
    std::vector<ServiceHold> holds;
};

struct Scenario {
    std::string name = "vpw";
    Network network = Network::Vpw;
    Adapter adapter = Adapter::Auto;
    std::vector<Ecu> ecus;          // 1 to 5; of those ready together on J1850 the first sends first
    std::vector<GmModule> modules;  // GM modules on the same network
    std::vector<FaultSetting> faults;
    Timing timing;
    // The key bytes after the sync byte 0x55 of the 5-baud initialisation: 08 08 or 94 94 (P2
    // min 0) for a car that speaks ISO 9141-2, xx 8F (E9 8F, 6B 8F, 6D 8F, EF 8F) for one that
    // speaks ISO 14230-4 on the same K-line.
    std::uint8_t keyBytes[2] = {0x08, 0x08};
    std::uint32_t seed = 1;  // of the ECUs' response-time jitter: the same seed, the same times
};

// A K-line car whose second key byte is 0x8F speaks ISO 14230-4 (KWP2000): requests
// `C0+n 33 F1 <service> <data> <sum>` (n: the service and data bytes; 0x80+n and the ECU's
// address for a physically addressed one), answers `80+n F1 <ecu> <service> <data> <sum>`. It
// takes no ISO 9141-2 message, and an ISO 9141-2 car takes no ISO 14230-4 one.
inline constexpr std::uint8_t kKwpKeyByte = 0x8F;
inline bool SpeaksKwp(const Scenario& s) { return s.network == Network::Iso && s.keyBytes[1] == kKwpKeyByte; }

// "pwm", "vpw", "iso" (healthy car on each network, no codes), "codes" (VPW car with stored,
// pending and GM codes), "kwp" (the "iso" car with key bytes E9 8F, speaking ISO 14230-4), "multi"
// (VPW, three ECUs, codes in two, the transmission answering as late as J1850 allows), "tests"
// (VPW, an engine with on-board test results, a failing one among them, CVNs and in-use
// counters, beside a transmission that refuses the tests), all on the real timing, each with a
// VIN of its own in its engine controller. A null name is "vpw". An unknown name sets *ok to false
// and returns "vpw". They are made in scenarios/named_scenarios.cpp.
Scenario ScenarioByName(const char* name, bool* ok);

// Scenario files are JSON (format in README.md; the reader is scenarios/scenario_file.cpp). On
// failure `error` says where and why.
[[nodiscard]] bool LoadScenarioFile(const char* path, Scenario& out, std::string& error);
[[nodiscard]] bool ParseScenario(std::string_view json, Scenario& out, std::string& error);

// "P0143", "C0035", "B1000", "U0100" to its two bytes.
[[nodiscard]] bool ParseTroubleCode(std::string_view text, TroubleCode& out);
std::string FormatTroubleCode(TroubleCode code);

// The bit of a PID of the first listing (0x01 to 0x20) in the PID 0x00 bitmap.
constexpr std::uint32_t PidBit(std::uint8_t pid) {
    return (pid >= 0x01 && pid <= tables::kPidsPerListing) ? tables::ListingBit(pid) : 0;
}
// The PID 0x00 bitmap of these PIDs (of the first listing).
constexpr std::uint32_t PidSet(std::initializer_list<std::uint8_t> pids) {
    std::uint32_t bits = 0;
    for (const std::uint8_t pid : pids) { bits |= PidBit(pid); }
    return bits;
}

// What an engine controller and a transmission controller typically answer (PIDs 0x01-0x20).
std::uint32_t EnginePids();
std::uint32_t TransmissionPids();
// An engine controller: those PIDs and its later ones.
Ecu EngineEcu(std::uint8_t address);
// Clears the ECU's freeze frame, then stores one for its first stored code, if it has one: the
// first stored code is the one that stored the freeze frame.
void FreezeFirstCode(Ecu& ecu);

// SAE J1979 fills a calibration identifier to 16 characters; a VIN has 17.
inline constexpr std::size_t kCalidLength = 16;
inline constexpr std::size_t kVinLength = 17;
// The VIN's check digit (its ninth character, ISO 3779 / 49 CFR 565 weights), or '?' when a
// character is not one a VIN may hold.
char VinCheckDigit(std::string_view vin);

}  // namespace morvel::emulator
