// The Route Box with a virtual vehicle behind it, as a model driven by the bytes the PC writes
// and a clock. The emulator program serves it on a pseudo-terminal; tests drive it in-process on
// a virtual clock.
//
// Messages are told apart by their first byte: 0x01 starts a two-byte Route Box command, 0x70
// ('p') a 15-byte packet of the packet adapter, anything else a frame of the frame adapter
// (its ControlByte's low nibble counts the bytes that follow). A partial message left idle for
// kInterByteTimeoutMs is dropped, so the box finds the start of the next one.
//
// Every byte takes its time on the wire (wire_model.h): the PC's bytes reach the box at the line
// rate, a request goes on the bus once it is whole, the ECUs answer after their response times,
// and the answer reaches the PC byte by byte at the line rate: the frame adapter forwards each
// ECU frame once it is whole on the bus, the packet adapter sends its reply once the bus has
// stayed quiet for its collecting time. Available and Take see the bytes that have arrived.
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

class RouteBox {
public:
    explicit RouteBox(Scenario scenario);

    // The PC's end of the line on its millisecond tick, which may wrap at 2^32.
    void Receive(std::uint8_t byte, std::uint32_t nowMs);                       // a byte the PC wrote
    std::size_t Available(std::uint32_t nowMs);                                 // bytes that reached the PC by nowMs
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs);  // PC reads them
    void Purge(std::uint32_t nowMs);                                            // PC purged its input queue
    // The tick at which the next byte reaches the PC (already past if one is waiting), or
    // UINT32_MAX when nothing is on its way.
    std::uint32_t NextEventMs();

    // The same on a microsecond clock that does not wrap, such as the emulator program's
    // monotonic clock. A box is driven by one clock or the other.
    void ReceiveUs(std::uint8_t byte, std::uint64_t nowUs);
    std::size_t AvailableUs(std::uint64_t nowUs);
    std::size_t TakeUs(std::uint8_t* out, std::size_t max, std::uint64_t nowUs);
    void PurgeUs(std::uint64_t nowUs);
    std::uint64_t NextEventUs();  // UINT64_MAX: nothing on its way

    void SetFault(Fault fault, unsigned fromMessage = 1);  // switch a fault on, with no value
    void SetFault(const FaultSetting& setting);
    void ClearFaults();
    bool Disconnected() const;                                       // the disconnect fault has fired
    const std::vector<std::vector<std::uint8_t>>& Messages() const;  // every complete message

    // The device is back after a disconnect: the box has forgotten its network, its line rate
    // and its ISO initialisation, the disconnect fault is used up, the vehicle and its codes are
    // unchanged.
    void Reconnect();
    void SetAdapter(Adapter adapter) { adapter_ = adapter; }
    void SetSlowMs(std::uint32_t ms) { scenario_.timing.slowMs = ms; }
    bool FaultActive(Fault fault, std::size_t message) const;
    std::uint32_t LineRate() const;  // the serial line's rate in force

    // The microsecond clock the box runs on for the PC's tick `nowMs`, and the end on that clock of
    // the last answer frame on the bus (0: none yet), which the benchmarks' floors count from.
    std::uint64_t ClockUs(std::uint32_t nowMs) { return ToUs(nowMs); }
    std::uint64_t LastAnswerEndUs() const { return lastAnswerEndUs_; }

    Vehicle& vehicle() { return vehicle_; }
    const Vehicle& vehicle() const { return vehicle_; }
    const Scenario& scenario() const { return scenario_; }

    // How the wire times `request` (the bytes the PC writes: a frame or a packet) on a box that is
    // ready for it (network selected, ISO 9141-2 initialised, line at `lineRate`), with every ECU
    // answering after `responseMs`: the floor the benchmarks hold their readings against. Times
    // count from the moment the PC writes the request.
    static ExchangeTimes TimeRequest(const Scenario& scenario, const std::vector<std::uint8_t>& request,
                                     std::uint32_t responseMs, std::uint32_t lineRate = kLineRate19200);

private:
    // Bytes the box will send, from `readyUs` on, in one go.
    struct Piece {
        std::uint64_t readyUs = 0;
        std::vector<std::uint8_t> bytes;
    };
    enum class Kind : std::uint8_t { None, BoxAnswer, Entries, PacketReply };
    struct Answer {
        Kind kind = Kind::None;
        std::vector<Piece> pieces;  // in readiness order
        std::uint32_t newRate = 0;  // a rate command: the line switches once its acknowledgement is out
    };
    // A piece on its way to the PC's input queue.
    struct Outgoing {
        std::uint64_t readyUs = 0;
        std::uint64_t order = 0;
        std::vector<std::uint8_t> bytes;
        std::uint32_t rate = kLineRate19200;
        std::uint32_t chunk = 0;  // 0: bytes arrive as they come off the line
        std::uint32_t chunkGapMs = 0;
    };
    struct Arrival {
        std::uint64_t atUs = 0;
        std::uint8_t byte = 0;
    };

    std::uint64_t ToUs(std::uint32_t nowMs);
    std::size_t ExpectedLength(std::uint8_t first) const;  // 0: the byte starts nothing
    void Handle(const std::vector<std::uint8_t>& message, std::uint64_t atUs);
    Answer Command(const std::vector<std::uint8_t>& m, std::uint64_t atUs, bool wrongAck);
    Answer Frame(const std::vector<std::uint8_t>& m, std::uint64_t atUs, std::size_t index);
    Answer Packet(const std::vector<std::uint8_t>& m, std::uint64_t atUs, std::size_t index);
    // The vehicle's answer to `body` put on the bus from `startUs`: where each frame lies. False if
    // the ECUs do not hear it (ISO 9141-2 P3).
    // The box adds the network's check byte to `body`. The answers come in bus order.
    bool AskVehicle(Network network, const std::uint8_t* body, std::size_t length, std::uint64_t startUs,
                    std::size_t index, std::vector<BusMessage>& answers, std::vector<BusFrame>& frames,
                    std::uint64_t& requestEndUs);
    // An ECU's response time, or a GM module's (`gm`: the answer to a GM service).
    std::uint64_t DrawResponseUs(Network network, std::uint8_t node, bool gm);
    std::vector<std::uint8_t> Noise(std::size_t message, std::size_t count) const;
    void Corrupt(Answer& a, std::uint32_t which) const;
    static void Cut(Answer& a, std::size_t keep);
    static void Tear(Answer& a, std::size_t keep, std::uint64_t gapUs);
    bool IsoReady(std::uint64_t us) const;
    bool IsoSession(std::uint64_t us);  // IsoReady, after ending a session left idle past P3 max
    void Schedule(Piece piece, std::size_t index);
    void Materialise(std::uint64_t nowUs);
    const FaultSetting& Setting(Fault fault) const;

    Scenario scenario_;
    Vehicle vehicle_;
    Adapter adapter_;
    std::array<FaultSetting, kFaultCount> faults_{};  // fromMessage 0: off

    std::vector<std::uint8_t> partial_;
    std::size_t expected_ = 0;
    std::uint64_t lastByteUs_ = 0;
    std::vector<std::vector<std::uint8_t>> messages_;
    bool disconnected_ = false;

    // The clocks and the wire.
    bool tickKnown_ = false;
    std::uint32_t lastTick_ = 0;
    std::uint64_t lastTickUs_ = 0;
    std::uint64_t fromPcStartUs_ = 0;  // the PC's line has been busy since then
    std::size_t fromPcBytes_ = 0;      // with this many bytes
    std::uint64_t fromPcFreeUs_ = 0;   // and is free again (its last byte reached the box)
    std::uint64_t toPcFreeUs_ = 0;     // the box's line to the PC is free again
    std::uint64_t lastArrivalUs_ = 0;
    std::uint64_t busFreeUs_ = 0;
    std::uint64_t lastAnswerEndUs_ = 0;  // the end of the last answer frame on the bus
    std::uint64_t klineActiveUs_ = 0;    // the end of the last request or answer heard on the K-line
    bool answeredYet_ = false;
    std::uint64_t order_ = 0;
    std::uint64_t jitter_ = 0;
    std::vector<Outgoing> waiting_;         // by readiness, then order
    std::deque<Arrival> arrivals_;          // in arrival order; the PC takes from the front
    std::vector<std::uint8_t> lastAnswer_;  // the last vehicle answer as sent, for the stale fault

    // What the box remembers between messages.
    bool selected_ = false;  // a network command was received
    Network selectedNetwork_ = Network::Vpw;
    bool isoInitialised_ = false;
    std::uint64_t isoReadyUs_ = 0;
    std::uint32_t lineRate_ = kLineRate19200;
};

}  // namespace morvel::emulator
