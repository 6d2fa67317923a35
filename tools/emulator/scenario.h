// What the emulator plays: the vehicle behind the Route Box (network, ECUs, the PIDs they
// answer, their trouble codes, GM modules) and the faults switched on from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::emulator {

enum class Network : std::uint8_t { Pwm, Vpw, Iso };

// Which Route Box the emulator is. Auto tells them apart by the first byte of each message.
enum class Adapter : std::uint8_t { Auto, Frame, Packet };

// Fault switches, named for what they make the Route Box or the vehicle do.
enum class Fault : std::uint8_t {
    Silence,      // nothing answers, the Route Box included
    Negative,     // every addressed ECU answers 7F <service> 12
    WrongAck,     // Route Box commands are acknowledged with a wrong byte
    BoxError,     // packets are answered with ReplyStatus 0x80
    Garbage,      // every message is answered with random non-protocol bytes
    Flood,        // every message is answered with 600 bytes (the answer, if any, then filler)
    Slow,         // every answer comes Timing::slowMs later than usual
    IsoInitFail,  // the ISO 9141-2 initialisation gets no answer
    Disconnect,   // the device vanishes at this message
};
inline constexpr std::size_t kFaultCount = 9;

struct FaultSetting {
    Fault fault = Fault::Silence;
    unsigned fromMessage = 1;  // active from this complete message on (1 = the first)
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

// An OBD-II ECU answering functional requests.
struct Ecu {
    std::uint8_t address = 0x10;
    std::uint32_t supported = 0;       // PIDs 0x01-0x20 as PID 0x00 reports them: bit 31 is PID 0x01
    std::vector<TroubleCode> stored;   // mode 03
    std::vector<TroubleCode> pending;  // mode 07
};

// A GM module answering physically addressed J2190 requests (services 0x19 and 0x14).
struct GmModule {
    std::uint8_t address = 0x10;
    std::vector<ModuleCode> codes;
};

// Reply latencies in milliseconds after the message that caused them.
struct Timing {
    std::uint32_t commandMs = 2;           // Route Box acknowledgement
    std::uint32_t j1850Ms = 10;            // J1850 PWM and VPW answers
    std::uint32_t isoMs = 30;              // ISO 9141-2 answers (P2 is 25 to 50 ms)
    std::uint32_t packetCollectMs = 20;    // the packet adapter waits this long for late ECUs
    std::uint32_t isoInitFrameMs = 300;    // 5-baud initialisation, frame adapter
    std::uint32_t isoInitPacketMs = 2000;  // initialisation before the message, packet adapter
    std::uint32_t slowMs = 700;            // the extra delay of the slow fault
};

struct Scenario {
    std::string name = "vpw";
    Network network = Network::Vpw;
    Adapter adapter = Adapter::Auto;
    std::vector<Ecu> ecus;          // 1 to 5, answering in this order
    std::vector<GmModule> modules;  // GM modules on the same network
    std::vector<FaultSetting> faults;
    Timing timing;
};

// "pwm", "vpw", "iso" (healthy car on each network, no codes), "codes" (VPW car with stored,
// pending and GM codes), "multi" (VPW, three ECUs, codes in two). A null name is "vpw". An
// unknown name sets *ok to false and returns "vpw".
Scenario ScenarioByName(const char* name, bool* ok);

// Scenario files are JSON (format in README.md). On failure `error` says where and why.
[[nodiscard]] bool LoadScenarioFile(const char* path, Scenario& out, std::string& error);
[[nodiscard]] bool ParseScenario(std::string_view json, Scenario& out, std::string& error);

// "negative", "garbage@3", "slow=1500", "slow=1500@4". A slow delay is stored in *slowMs.
[[nodiscard]] bool ParseFaultSwitch(std::string_view text, FaultSetting& out, std::uint32_t* slowMs,
                                    std::string& error);
const char* FaultName(Fault fault);

// "P0143", "C0035", "B1000", "U0100" to its two bytes.
[[nodiscard]] bool ParseTroubleCode(std::string_view text, TroubleCode& out);
std::string FormatTroubleCode(TroubleCode code);

// The bit of a PID (0x01-0x20) in the PID 0x00 bitmap.
constexpr std::uint32_t PidBit(std::uint8_t pid) {
    return (pid >= 0x01 && pid <= 0x20) ? (std::uint32_t{1} << (32 - pid)) : 0;
}

// What an engine controller and a transmission controller typically answer.
std::uint32_t EnginePids();
std::uint32_t TransmissionPids();

}  // namespace morvel::emulator
