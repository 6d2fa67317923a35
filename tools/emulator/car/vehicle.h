// The virtual vehicle: its ECUs and GM modules answer the messages that reach its network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drive_cycle.h"
#include "pid_table.h"
#include "scenario.h"

namespace morvel::emulator {

// One message on the vehicle network without its check byte: header (3 bytes), service, data.
using BusMessage = std::vector<std::uint8_t>;

// What the ECUs count for SAE J1979's lamp and clearing PIDs at one moment.
struct Counters {
    double runS = 0;   // since the engine started (PID 0x1F)
    double milKm = 0;  // with the lamp on (0x21, 0x4D)
    double milMinutes = 0;
    double clearedKm = 0;  // since the codes were cleared (0x31, 0x4E, 0x30)
    double clearedMinutes = 0;
    int warmUps = 0;
};

// What the fault switches make every addressed node answer, whatever its service: a refusal
// (7F <service> 12), or the pending and busy answers of `hold` when its counts are not 0 (they
// stand for the nodes' own holds then).
struct AnswerFaults {
    bool negative = false;
    ServiceHold hold{0, 0, kPendingGapMs, 0};
};

class Vehicle {
public:
    explicit Vehicle(const Scenario& scenario);

    // Appends the data bytes of a mode 01 PID that reads the car's state (the drive cycle's
    // sample and the counters); false for a PID the ECUs have no such value for. The PIDs it
    // answers are the ones the emulator answers besides the listings, 0x01 and 0x02 (pid_table.h).
    static bool PidData(std::uint8_t pid, const Sample& s, const Counters& c, BusMessage& m);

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
    Counters CountersAt(std::uint32_t nowMs) const;
    static Counters FrozenCounters();  // as they stood when the freeze frame was taken

    // The answers of every ECU or module that the message addresses, in bus order. Functional
    // requests (target 0x6A) reach every ECU; physical ones (header 6C <address> F1) one ECU
    // for OBD services or one GM module for services 0x19 and 0x14. With `negative` each
    // addressed node answers 7F <service> 12 instead. Mode 04 and service 0x14 clear codes;
    // mode 04 also drops the freeze frame and restarts the counters since the codes were cleared.
    std::vector<BusMessage> Answer(const std::uint8_t* message, std::size_t length, std::uint32_t nowMs, bool negative);
    // The same with the nodes' pending and busy answers: a node that holds the service first
    // sends 7F <service> 78 as often as it says, or answers 7F <service> 21 to as many requests
    // in a row. holdMs gets, for each message, how long after the node's message before it ends
    // it goes (0: at once, or its response time for the node's first).
    std::vector<BusMessage> Answer(const std::uint8_t* message, std::size_t length, std::uint32_t nowMs,
                                   const AnswerFaults& faults, std::vector<std::uint32_t>& holdMs);

private:
    // Answers for one node (`node` counts the ECUs, then the GM modules): its refusal, busy or
    // pending answers around what `produce` adds to `out`.
    template <typename Produce>
    void AnswerNode(std::size_t node, const std::vector<ServiceHold>& holds, const std::uint8_t header[3],
                    std::uint8_t service, const AnswerFaults& faults, std::vector<BusMessage>& out,
                    std::vector<std::uint32_t>& holdMs, Produce produce);
    void AnswerObd(Ecu& ecu, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                   std::size_t length, std::uint32_t nowMs, std::vector<BusMessage>& out);
    void AnswerGm(GmModule& module, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                  std::size_t length, std::vector<BusMessage>& out);
    void AnswerFreezeFrame(const Ecu& ecu, const std::uint8_t header[3], const std::uint8_t* data, std::size_t length,
                           std::vector<BusMessage>& out) const;
    void AnswerInformation(const Ecu& ecu, const std::uint8_t header[3], const std::uint8_t* data, std::size_t length,
                           std::vector<BusMessage>& out) const;
    bool MonitorsIncomplete(std::uint32_t nowMs) const;

    Network network_;
    std::vector<Ecu> ecus_;
    std::vector<GmModule> modules_;
    bool started_ = false;
    std::uint32_t startMs_ = 0;
    bool cleared_ = false;
    std::uint32_t clearedMs_ = 0;
    std::uint32_t clearedElapsedMs_ = 0;  // the codes were cleared this long after the start
    double clearedKm_ = 0;                // and this far
    bool milOn_ = false;                  // the lamp: on while codes are stored
    std::vector<std::uint32_t> busyRun_;  // per node and service: busy answers in a row so far
};

}  // namespace morvel::emulator
