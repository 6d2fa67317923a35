// The virtual vehicle: its ECUs and GM modules answer the messages that reach its network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drive_cycle.h"
#include "scenario.h"

namespace morvel::emulator {

// One message on the vehicle network without its check byte: header (3 bytes), service, data.
using BusMessage = std::vector<std::uint8_t>;

// Mode 01 data bytes of each PID 0x00-0x20 (SAE J1979); 0 where J1979 defines nothing here.
std::size_t PidDataLength(std::uint8_t pid);

class Vehicle {
public:
    explicit Vehicle(const Scenario& scenario);

    Network network() const { return network_; }
    std::vector<Ecu>& ecus() { return ecus_; }
    const std::vector<Ecu>& ecus() const { return ecus_; }
    std::vector<GmModule>& modules() { return modules_; }
    const std::vector<GmModule>& modules() const { return modules_; }

    // The engine starts at the first call (the first message the Route Box sees); the drive
    // cycle and the warm-up run from then on.
    void Start(std::uint32_t nowMs);
    std::uint32_t ElapsedMs(std::uint32_t nowMs) const;
    Sample SampleAt(std::uint32_t nowMs) const { return DriveCycleAt(ElapsedMs(nowMs)); }

    // The answers of every ECU or module that the message addresses, in bus order. Functional
    // requests (target 0x6A) reach every ECU; physical ones (header 6C <address> F1) one ECU
    // for OBD services or one GM module for services 0x19 and 0x14. With `negative` each
    // addressed node answers 7F <service> 12 instead. Mode 04 and service 0x14 clear codes.
    std::vector<BusMessage> Answer(const std::uint8_t* message, std::size_t length, std::uint32_t nowMs, bool negative);

private:
    void AnswerObd(Ecu& ecu, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                   std::size_t length, std::uint32_t nowMs, std::vector<BusMessage>& out);
    void AnswerGm(GmModule& module, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                  std::size_t length, std::vector<BusMessage>& out);
    bool MonitorsIncomplete(std::uint32_t nowMs) const;

    Network network_;
    std::vector<Ecu> ecus_;
    std::vector<GmModule> modules_;
    bool started_ = false;
    std::uint32_t startMs_ = 0;
    bool cleared_ = false;
    std::uint32_t clearedMs_ = 0;
};

}  // namespace morvel::emulator
