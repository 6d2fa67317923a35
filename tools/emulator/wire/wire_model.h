// The wire between the PC and the Route Box, and the vehicle network behind the box: how long a
// byte takes on the serial line, how long a frame takes on each network, when an ECU answers, and
// the ISO 9141-2 times P1 to P4. The Route Box model schedules every byte it receives and sends by
// these rules, and the benchmarks compute the floors of their readings from the same rules.
//
// Durations are microseconds. The serial line carries 10 bits a byte (start bit, 8 data bits,
// stop bit) at the rate in force: 19200 bit/s from power-up, 38400 or 57600 after the frame
// adapter's rate commands 01 05 and 01 06 (the acknowledgement still goes at the old rate); the
// packet adapter always runs at 19200.
//
// On the vehicle side:
// - J1850 PWM, 41.6 kbit/s (24 us a bit): start of frame 2 bits, the frame's bytes, end of data
//   2 bits, the in-frame response byte the receiver adds to every frame, end of frame 3 bits;
//   the next frame may start 4 bits after the last bit (the separation includes the end of
//   frame, so one bit more).
// - J1850 VPW, 10.4 kbit/s on average: each bit is a short (64 us) or a long (128 us) symbol
//   by its value and the line's state (the line changes state with every symbol: after the
//   start of frame a 0 is short and a 1 long, then the other way round, and so on); start of
//   frame 200 us, end of frame 280 us; the next frame may start 300 us after the last bit (the
//   separation includes the end of frame, so 20 us more).
// - ISO 9141-2, 10.4 kbaud, 10 bits a byte: the tester's request bytes are P4 apart, an ECU's
//   answer bytes P1 apart; each answer starts its ECU's response time (P2) after the end of the
//   request or of the answer before it; a request that starts less than P3 after the end of the
//   last answer is not heard by the ECUs.
// - On J1850 each ECU (or module) is ready to send its first frame its response time after the
//   end of the request, and each further frame once the one before it has ended (or a hold
//   later: the pause of a module that answers "response pending" first). When the bus is free,
//   the first node in the scenario's order that is ready sends; if none is, the one ready
//   soonest does. So a module that answers late lets the others go first.
// - On ISO 9141-2 the messages follow each other in the scenario's order, each its node's
//   response time (or its hold) after the end of the message before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvel::emulator {

enum class Network : std::uint8_t { Pwm, Vpw, Iso };

// Which Route Box the emulator is. Auto tells them apart by the first byte of each message.
enum class Adapter : std::uint8_t { Auto, Frame, Packet };

inline constexpr std::uint32_t kLineRate19200 = 19200;
inline constexpr std::uint32_t kLineRate38400 = 38400;
inline constexpr std::uint32_t kLineRate57600 = 57600;
inline constexpr unsigned kBitsPerSerialByte = 10;

// The packet adapter's packet and reply: 15 bytes out; ReplyStatus and five 14-byte records back.
inline constexpr std::size_t kPacketBytes = 15;
inline constexpr std::size_t kRecordBytes = 14;
inline constexpr std::size_t kRecordSlots = 5;
inline constexpr std::size_t kPacketReplyBytes = 1 + kRecordSlots * kRecordBytes;  // 71

inline constexpr std::uint32_t kPwmBitRate = 41600;
inline constexpr std::uint32_t kVpwBitRate = 10400;
inline constexpr std::uint32_t kIsoBaudRate = 10400;

// A closed range of milliseconds; an ECU's response time is drawn from it for every answer.
struct MsRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// What the wire takes, in milliseconds. The real timing (the default) follows the line and the
// buses as above; the fast timing has no line, bus or P3 time, so each answer arrives whole at
// its due time, for tests that want answers at once.
struct Timing {
    bool paced = true;                     // false: the fast timing
    std::uint32_t commandMs = 1;           // the Route Box's own answers (acknowledgements, failures)
    MsRange j1850ResponseMs{4, 10};        // an ECU's response time on J1850 (SAE J1979: typically 4-10)
    MsRange isoResponseMs{25, 50};         // on ISO 9141-2 (P2: 25 to 50)
    std::uint32_t isoP1Ms = 0;             // between an ECU's answer bytes (0 to 20)
    std::uint32_t isoP2MaxMs = 50;         // the packet adapter's quiet time on ISO 9141-2
    std::uint32_t isoP3Ms = 55;            // from the end of an answer to the next request
    std::uint32_t isoP4Ms = 5;             // between the tester's request bytes (0 to 20)
    std::uint32_t isoP3MaxMs = 5000;       // an idle K-line ends the session after this (0: never)
    std::uint32_t packetCollectMs = 100;   // the packet adapter's quiet time on J1850 (P2 max)
    std::uint32_t isoInitFrameMs = 2200;   // the 5-baud wake-up, frame adapter: until its answer
    std::uint32_t isoInitPacketMs = 2200;  // the same, packet adapter: before the message goes out
    std::uint32_t slowMs = 700;            // the extra delay of the slow fault
};

Timing RealTiming();
Timing FastTiming();

// The rate a Route Box rate command selects (codes 4, 5, 6), or 0 for another code.
std::uint32_t LineRateOfCommand(std::uint8_t code);

using BusBytes = std::vector<std::uint8_t>;

// Time of `bits` at `rate` bit/s, rounded to the microsecond.
std::uint64_t BitsUs(std::uint64_t bits, std::uint32_t rate);
// `bytes` on the serial line at `rate`.
std::uint64_t SerialUs(const Timing& timing, std::size_t bytes, std::uint32_t rate);
// The data bits of `bytes` on J1850 VPW, symbol by symbol, from the end of the start of frame.
std::uint64_t VpwSymbolsUs(const BusBytes& bytes);
// One frame (header, service, data, check byte) on the network, from its first bit to the end
// of its end of frame; `tester` says whether the Route Box sends it (ISO 9141-2: P4 between
// bytes) or an ECU does (P1).
std::uint64_t BusFrameUs(const Timing& timing, Network network, const BusBytes& frame, bool tester);
// The separation the network needs after a frame's end of frame before the next frame starts.
std::uint64_t BusGapUs(const Timing& timing, Network network);
// The response time range of an ECU whose own range is `own` ({0, 0}: the network's default).
MsRange ResponseRange(const Timing& timing, Network network, MsRange own);

// One exchange on an idle line, as the Route Box model times it.
struct ExchangeShape {
    Adapter adapter = Adapter::Frame;  // Frame or Packet
    Network network = Network::Vpw;
    std::uint32_t lineRate = kLineRate19200;
    std::size_t requestBytes = 7;  // what the PC writes: the frame adapter's frame, or the 15-byte packet
    BusBytes bus;                  // the request on the bus: header, service, data, check byte
    // Each answering node: its response time and its frames on the bus (with check byte).
    struct Node {
        std::uint32_t responseUs = 0;
        std::vector<BusBytes> frames;
    };
    std::vector<Node> nodes;
};

struct ExchangeTimes {
    bool answered = false;
    std::uint64_t firstByteUs = 0;    // the answer's first byte reaches the PC
    std::uint64_t lastByteUs = 0;     // its last byte
    std::uint64_t busEndUs = 0;       // the last answer frame leaves the bus
    std::uint64_t nextRequestUs = 0;  // the earliest write of the next request of the same length that the bus takes
    BusBytes received;                // RouteBox::TimeRequest: the bytes that reached the PC
};

// When each part of an exchange happens, all from the moment the PC writes the request. The
// floor of a stream of readings is nextRequestUs: the next request cannot go sooner than the
// whole answer is in, nor (ISO 9141-2) reach the bus before P3 has passed.
ExchangeTimes TimeExchange(const Timing& timing, const ExchangeShape& shape);

// An answer frame on the bus: its bytes with the check byte, whether it is the first frame of its
// node (ECU or GM module; a node's frames stand together), that node's response time, the hold
// before it (a further frame: this long after the node's frame before it ends; 0: at once), and
// where PlaceAnswers puts it.
struct BusFrame {
    BusBytes bytes;
    bool firstOfNode = true;
    std::uint64_t responseUs = 0;
    std::uint64_t holdUs = 0;
    std::size_t source = 0;  // its place in the list given to PlaceAnswers
    std::uint64_t startUs = 0;
    std::uint64_t endUs = 0;
};

// Places the frames after a request that ended on the bus at requestEndUs, as the header says
// (J1850: who is ready when the bus is free; ISO 9141-2: one after the other), and leaves them in
// the order they go on the bus, each with its `source`.
void PlaceAnswers(const Timing& timing, Network network, std::uint64_t requestEndUs, std::vector<BusFrame>& frames);

// The packet adapter's replies to one request. It sends a reply once the bus has stayed quiet for
// its quiet time after the request or after the last frame that started by the end of the quiet
// time; a frame that starts later (a late ECU) makes a reply of its own the same way. Only
// replies that carry frames are sent; `frames` holds indices into the frames given.
struct PacketReply {
    std::uint64_t readyUs = 0;
    std::vector<std::size_t> frames;
};
std::vector<PacketReply> PacketReplies(const Timing& timing, Network network, std::uint64_t requestEndUs,
                                       const std::vector<BusFrame>& frames);

}  // namespace morvel::emulator
