#include "wire_model.h"

#include <algorithm>

namespace morvel::emulator {

namespace {

constexpr std::uint64_t kUsPerMs = 1000;

// J1850 PWM framing in bits: start of frame, end of data, the in-frame response byte, end of frame;
// the separation after the last bit, of which the end of frame is the first part.
constexpr std::uint64_t kPwmEndBits = 3;
constexpr std::uint64_t kPwmFramingBits = 2 + 2 + 8 + kPwmEndBits;
constexpr std::uint64_t kPwmSeparationBits = 4;
// J1850 VPW framing in microseconds, and its two symbols.
constexpr std::uint64_t kVpwStartUs = 200;
constexpr std::uint64_t kVpwEndUs = 280;
constexpr std::uint64_t kVpwSeparationUs = 300;
constexpr std::uint64_t kVpwShortUs = 64;
constexpr std::uint64_t kVpwLongUs = 128;
constexpr unsigned kIsoBitsPerByte = 10;

std::uint64_t Ms(std::uint32_t ms) { return std::uint64_t{ms} * kUsPerMs; }

}  // namespace

Timing RealTiming() { return Timing{}; }

Timing FastTiming() {
    // The emulator's first timing: answers whole at fixed delays after the message.
    Timing t;
    t.paced = false;
    t.commandMs = 2;
    t.j1850ResponseMs = {10, 10};
    t.isoResponseMs = {30, 30};
    t.isoP1Ms = 0;
    t.isoP2MaxMs = 20;
    t.isoP3Ms = 0;
    t.isoP4Ms = 0;
    t.isoP3MaxMs = 0;
    t.packetCollectMs = 20;
    t.isoInitFrameMs = 300;
    t.isoInitPacketMs = 2000;
    return t;
}

std::uint32_t LineRateOfCommand(std::uint8_t code) {
    switch (code) {
        case 0x04: return kLineRate19200;
        case 0x05: return kLineRate38400;
        case 0x06: return kLineRate57600;
        default: return 0;
    }
}

std::uint64_t BitsUs(std::uint64_t bits, std::uint32_t rate) {
    return rate == 0 ? 0 : (bits * 1000000u + rate / 2) / rate;
}

std::uint64_t SerialUs(const Timing& timing, std::size_t bytes, std::uint32_t rate) {
    return timing.paced ? BitsUs(std::uint64_t{kBitsPerSerialByte} * bytes, rate) : 0;
}

std::uint64_t VpwSymbolsUs(const BusBytes& bytes) {
    // The start of frame leaves the line passive: there a 1 is the long symbol, on an active
    // line the 0 is. Every symbol changes the line's state.
    std::uint64_t us = 0;
    bool active = false;
    for (const std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = ((byte >> bit) & 1u) != 0;
            us += one != active ? kVpwLongUs : kVpwShortUs;
            active = !active;
        }
    }
    return us;
}

std::uint64_t BusFrameUs(const Timing& timing, Network network, const BusBytes& frame, bool tester) {
    const std::size_t bytes = frame.size();
    if (!timing.paced || bytes == 0) { return 0; }
    switch (network) {
        case Network::Pwm: return BitsUs(8 * std::uint64_t{bytes} + kPwmFramingBits, kPwmBitRate);
        case Network::Vpw: return kVpwStartUs + VpwSymbolsUs(frame) + kVpwEndUs;
        case Network::Iso:
            return BitsUs(std::uint64_t{kIsoBitsPerByte} * bytes, kIsoBaudRate) +
                   (bytes - 1) * Ms(tester ? timing.isoP4Ms : timing.isoP1Ms);
    }
    return 0;
}

std::uint64_t BusGapUs(const Timing& timing, Network network) {
    if (!timing.paced) { return 0; }
    switch (network) {
        case Network::Pwm: return BitsUs(kPwmSeparationBits - kPwmEndBits, kPwmBitRate);
        case Network::Vpw: return kVpwSeparationUs - kVpwEndUs;
        case Network::Iso: return 0;  // the ECUs' own response times keep K-line messages apart
    }
    return 0;
}

MsRange ResponseRange(const Timing& timing, Network network, MsRange own) {
    if (own.min != 0 || own.max != 0) { return own; }
    return network == Network::Iso ? timing.isoResponseMs : timing.j1850ResponseMs;
}

void PlaceAnswers(const Timing& timing, Network network, std::uint64_t requestEndUs, std::vector<BusFrame>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) { frames[i].source = i; }
    if (network == Network::Iso && timing.paced) {
        // The K-line carries one message after the other, each its P2 (or its hold) after the last.
        std::uint64_t previousEnd = requestEndUs;
        for (BusFrame& f : frames) {
            f.startUs = previousEnd + (f.firstOfNode || f.holdUs == 0 ? f.responseUs : f.holdUs);
            f.endUs = f.startUs + BusFrameUs(timing, network, f.bytes, false);
            previousEnd = f.endUs;
        }
        return;
    }
    // J1850: each node's frames, in turn; a node is ready for its next frame at `ready`.
    struct Node {
        std::size_t next = 0;
        std::size_t end = 0;
        std::uint64_t ready = 0;
    };
    std::vector<Node> nodes;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i == 0 || frames[i].firstOfNode) { nodes.push_back(Node{i, i, requestEndUs + frames[i].responseUs}); }
        nodes.back().end = i + 1;
    }
    const std::uint64_t gap = BusGapUs(timing, network);
    std::uint64_t busFree = requestEndUs + gap;
    std::vector<BusFrame> placed;
    placed.reserve(frames.size());
    while (placed.size() < frames.size()) {
        // The first node in order that is ready when the bus is free sends; else the soonest ready.
        Node* sender = nullptr;
        for (Node& n : nodes) {
            if (n.next == n.end) { continue; }
            if (n.ready <= busFree) {
                sender = &n;
                break;
            }
            if (sender == nullptr || n.ready < sender->ready) { sender = &n; }
        }
        BusFrame f = std::move(frames[sender->next++]);
        f.startUs = std::max(sender->ready, busFree);
        f.endUs = f.startUs + BusFrameUs(timing, network, f.bytes, false);
        busFree = f.endUs + gap;
        if (sender->next != sender->end) { sender->ready = f.endUs + frames[sender->next].holdUs; }
        placed.push_back(std::move(f));
    }
    frames = std::move(placed);
}

std::vector<PacketReply> PacketReplies(const Timing& timing, Network network, std::uint64_t requestEndUs,
                                       const std::vector<BusFrame>& frames) {
    const std::uint64_t quiet = Ms(network == Network::Iso ? timing.isoP2MaxMs : timing.packetCollectMs);
    std::vector<PacketReply> replies;
    PacketReply reply;
    std::uint64_t close = requestEndUs + quiet;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // A frame that starts as the quiet time runs out is still inside the window (P2 max).
        if (frames[i].startUs > close && !reply.frames.empty()) {
            reply.readyUs = close;
            replies.push_back(std::move(reply));
            reply = PacketReply{};
        }
        reply.frames.push_back(i);
        close = std::max(close, frames[i].endUs + quiet);
    }
    if (!reply.frames.empty()) {
        reply.readyUs = close;
        replies.push_back(std::move(reply));
    }
    return replies;
}

ExchangeTimes TimeExchange(const Timing& timing, const ExchangeShape& shape) {
    ExchangeTimes times;
    const std::uint64_t arrived = SerialUs(timing, shape.requestBytes, shape.lineRate);
    const std::uint64_t requestEnd = arrived + BusFrameUs(timing, shape.network, shape.bus, true);

    std::vector<BusFrame> frames;
    for (const ExchangeShape::Node& node : shape.nodes) {
        for (std::size_t i = 0; i < node.frames.size(); ++i) {
            BusFrame f;
            f.bytes = node.frames[i];
            f.firstOfNode = i == 0;
            f.responseUs = node.responseUs;
            frames.push_back(std::move(f));
        }
    }
    PlaceAnswers(timing, shape.network, requestEnd, frames);
    if (frames.empty()) { return times; }

    const std::uint64_t firstByte = SerialUs(timing, 1, shape.lineRate);
    if (shape.adapter == Adapter::Packet) {
        // The first reply; a late frame would come in a later one.
        const PacketReply reply = PacketReplies(timing, shape.network, requestEnd, frames).front();
        times.firstByteUs = reply.readyUs + firstByte;
        times.lastByteUs = reply.readyUs + SerialUs(timing, kPacketReplyBytes, shape.lineRate);
        times.busEndUs = frames[reply.frames.back()].endUs;
    } else {
        // Each frame goes to the PC as its entry (length byte, frame) once it is whole on the bus.
        std::uint64_t lineFree = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::uint64_t start = std::max(frames[i].endUs, lineFree);
            if (i == 0) { times.firstByteUs = start + firstByte; }
            lineFree = start + SerialUs(timing, 1 + frames[i].bytes.size(), shape.lineRate);
        }
        times.lastByteUs = lineFree;
        times.busEndUs = frames.back().endUs;
    }
    times.answered = true;
    times.nextRequestUs = times.lastByteUs;
    if (shape.network == Network::Iso && timing.paced) {
        const std::uint64_t p3 = times.busEndUs + Ms(timing.isoP3Ms);
        if (p3 > arrived) { times.nextRequestUs = std::max(times.nextRequestUs, p3 - arrived); }
    }
    return times;
}

}  // namespace morvel::emulator
