// The Route Box with a virtual vehicle behind it, as a model driven by the bytes the PC writes
// and a millisecond clock. The emulator program serves it on a pseudo-terminal; tests drive it
// in-process on a virtual clock.
//
// Messages are told apart by their first byte: 0x01 starts a two-byte Route Box command, 0x70
// ('p') a 15-byte packet of the packet adapter, anything else a frame of the frame adapter
// (its ControlByte's low nibble counts the bytes that follow). A partial message left idle for
// kInterByteTimeoutMs is dropped, so the box finds the start of the next one.
//
// Every answer is scheduled at a due time after the message that caused it and becomes
// available to the PC all at once. Times are millisecond ticks that may wrap at 2^32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "scenario.h"
#include "vehicle.h"

namespace morvel::emulator {

inline constexpr std::uint32_t kInterByteTimeoutMs = 250;
inline constexpr std::size_t kFloodBytes = 600;
inline constexpr std::size_t kPacketBytes = 15;
inline constexpr std::size_t kRecordBytes = 14;
inline constexpr std::size_t kRecordSlots = 5;
inline constexpr std::size_t kPacketReplyBytes = 1 + kRecordSlots * kRecordBytes;  // 71

class RouteBox {
public:
    explicit RouteBox(Scenario scenario);

    void Receive(std::uint8_t byte, std::uint32_t nowMs);                       // a byte the PC wrote
    std::size_t Available(std::uint32_t nowMs) const;                           // bytes that reached the PC by nowMs
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs);  // PC reads them
    void Purge(std::uint32_t nowMs);                                            // PC purged its input queue
    void SetFault(Fault fault, unsigned fromMessage = 1);                       // switch a fault on
    void ClearFaults();
    bool Disconnected() const;  // the disconnect fault has fired
    // The due time of the earliest answer not yet taken (already past if one is waiting), or
    // UINT32_MAX when nothing is scheduled.
    std::uint32_t NextEventMs() const;
    const std::vector<std::vector<std::uint8_t>>& Messages() const;  // every complete message

    // One whole due answer, for a writer that sends each answer in one write. False if none.
    bool TakeReply(std::uint32_t nowMs, std::vector<std::uint8_t>& out);
    // The device is back after a disconnect: the box has forgotten its network and its ISO
    // initialisation, the disconnect fault is used up, the vehicle and its codes are unchanged.
    void Reconnect();
    void SetAdapter(Adapter adapter) { adapter_ = adapter; }
    void SetSlowMs(std::uint32_t ms) { scenario_.timing.slowMs = ms; }
    bool FaultActive(Fault fault, std::size_t message) const;

    Vehicle& vehicle() { return vehicle_; }
    const Vehicle& vehicle() const { return vehicle_; }
    const Scenario& scenario() const { return scenario_; }

private:
    struct Answer {
        bool any = false;
        std::vector<std::uint8_t> bytes;
        std::uint32_t latencyMs = 0;
    };
    struct Reply {
        std::uint32_t dueMs = 0;
        std::vector<std::uint8_t> bytes;
        std::size_t taken = 0;
    };

    std::size_t ExpectedLength(std::uint8_t first) const;  // 0: the byte starts nothing
    void Handle(const std::vector<std::uint8_t>& message, std::uint32_t nowMs);
    Answer Command(const std::vector<std::uint8_t>& m, bool wrongAck);
    Answer Frame(const std::vector<std::uint8_t>& m, std::uint32_t nowMs, bool negative, bool initFail);
    Answer Packet(const std::vector<std::uint8_t>& m, std::uint32_t nowMs, bool negative, bool initFail, bool boxError);
    std::vector<std::uint8_t> Garbage(std::size_t message) const;
    bool IsoReady(std::uint32_t nowMs) const;
    void Schedule(std::vector<std::uint8_t> bytes, std::uint32_t dueMs);

    Scenario scenario_;
    Vehicle vehicle_;
    Adapter adapter_;
    std::array<unsigned, kFaultCount> faultFrom_{};  // 0: off

    std::vector<std::uint8_t> partial_;
    std::size_t expected_ = 0;
    std::uint32_t lastByteMs_ = 0;
    std::vector<std::vector<std::uint8_t>> messages_;
    std::deque<Reply> replies_;  // in due order
    bool disconnected_ = false;

    // What the box remembers between messages.
    bool selected_ = false;  // a network command was received
    Network selectedNetwork_ = Network::Vpw;
    bool isoInitialised_ = false;
    std::uint32_t isoReadyMs_ = 0;
    std::uint8_t lineRateCode_ = 4;  // 19200
};

}  // namespace morvel::emulator
