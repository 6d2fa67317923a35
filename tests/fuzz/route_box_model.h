// The far end of the line for the session fuzzer: a Route Box (frame or
// packet adapter) with a car behind it whose values, codes and on-board test
// results the model knows (on the K-line speaking ISO 9141-2 after key bytes
// 08 08, or ISO 14230-4 after E9 8F, and ignoring the other's requests),
// answering every message the plug-in sends as the fuzzer's input says: the
// right answer, promptly or as slowly and untidily as the standard
// allows (each module up to P2 max after the frame before it, after one or
// two "response pending" answers, with a noise byte between two frames),
// another request's answer, an earlier answer again, late, cut, with one bit
// flipped, in pieces with gaps, behind or ahead of unsolicited bytes, not at
// all, or with the port failing.
//
// Every answer it sends whole and unaltered it notes in the AnswerLog, part
// by part (a frame, a ResponseRecord), under the request it answers (also
// one sent out of turn, in reply to another request): that log is what the
// plug-in's readings are held against.
//
// So that nothing it sends can pass for an answer by chance, every byte it
// makes up keeps clear of the protocol's meaningful values: data bytes, code
// bytes and unsolicited bytes are never a frame length (5 to 12) nor a
// service byte (0x41 to 0x47, 0x49, 0x54, 0x59, 0x7F; the VIN and the
// calibration identifiers keep clear of those letters); a flipped bit is
// always exactly one, inside a frame's header, data or check byte (which the
// SAE J1850 CRC-8 and the K-line's sum always catch), never in its length
// byte nor in an ISO 14230-4 format byte (which counts the bytes too), never
// while the Route Box and the plug-in disagree on the network (the check
// byte is wrong for the plug-in already, and a flip could right it), and
// never in a packet record, which carries no check byte; and an answer cut
// short is gone with the next exchange, so that nothing that follows can make
// up its missing bytes.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/meaning.h"
#include "tests/support/fake_platform.h"

namespace morvel::fuzzing {

enum class Adapter : std::uint8_t { Frame, Packet, Simulated };

inline constexpr std::uint8_t kServiceStored = 0x03;
inline constexpr std::uint8_t kServicePending = 0x07;
inline constexpr std::uint8_t kServiceFrozen = 0x02;
inline constexpr std::uint8_t kServiceInformation = 0x09;
inline constexpr std::uint8_t kPidVin = 0x02;
inline constexpr std::uint8_t kPidCalibration = 0x04;
inline constexpr std::uint8_t kPidCvn = 0x06;
inline constexpr std::uint8_t kPidCounters = 0x08;
inline constexpr std::uint8_t kServiceSensorTests = 0x05;
inline constexpr std::uint8_t kServiceMonitorTests = 0x06;

// What the car reports in mode 09: the engine's VIN, and one calibration
// identifier from each of the two modules (16 bytes, 0x00 fill around it),
// as numbered messages of four bytes.
inline constexpr char kCarVin[] = "1FMEU73E6ZUK52987";
struct CalibrationId {
    std::uint8_t module;
    const char* text;
    int leadingFill;
};
inline constexpr CalibrationId kCalibrationIds[] = {{0x10, "12580N05-PMX", 0}, {0x18, "HS-2W47R9", 2}};

// The K-line's two protocols: Iso is ISO 9141-2 on a car whose key bytes are
// 08 08, Kwp ISO 14230-4 on one whose key bytes are E9 8F (the Route Box is
// on the K-line for both).
enum class Network : std::uint8_t { Pwm, Vpw, Iso, Kwp };

// The car's on-board tests. Which modules have them depends on the seed
// (bits 4 and 5: the engine, the transmission); a module without them
// refuses the mode (7F 06 12, 7F 05 12). Only the engine has oxygen sensors
// (PID 0x13 reads sensors 1 and 2).
struct MonitorTest {
    std::uint8_t module;
    std::uint8_t tid;
    std::uint8_t cid;
    unsigned value;
    unsigned limit;
};
struct SensorTest {
    std::uint8_t tid;
    std::uint8_t sensor;
    std::uint8_t value;
    std::uint8_t min;
    std::uint8_t max;
};
struct OnBoardTests {
    bool engine06 = false;
    bool transmission06 = false;
    bool engine05 = false;
    std::vector<MonitorTest> monitor;  // in the order of the test IDs, each test's in the modules' order
    std::vector<SensorTest> sensor;    // by sensor, then test ID
    // Calibration verification numbers (one a module, the order of CALID), in-use counters (the engine's).
    std::vector<std::pair<std::uint8_t, std::uint32_t>> cvns;
    std::vector<unsigned> counters;
};
OnBoardTests TestsOfSeed(std::uint8_t seed);

// What the car sent whole and unaltered, by the request it answered. A
// request asked twice cannot be told from its earlier asking on the wire, so
// an answer counts for every later asking of the same request too.
struct AnswerLog {
    // Value texts of mode 01 and mode 02 answers, by meaning::ReadingOfSlot's numbering.
    std::map<int, std::set<std::string>> values;
    // The same by the module that sent them, and code texts by service and module.
    std::map<std::pair<int, std::uint8_t>, std::set<std::string>> moduleValues;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::set<std::string>> moduleCodes;
    std::map<std::uint8_t, std::set<std::string>> codes;  // code texts of one frame or record, by service
    int clears = 0;                                       // positive answers to a generic clear
    // GM read records, by module and status mask; GM clear answers, by module.
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<meaning::GmCode>> gm;
    std::set<std::uint8_t> gmClears;
    // Mode 09 numbered messages, by PID and module: the numbers sent whole.
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::set<int>> numbered;
    // The networks on which a whole answer to the login request (PID 0x00) came.
    std::set<Network> loginNetworks;
    // Test result entries of whole answers, by service (5, 6): the module and the entry's text.
    std::map<std::uint8_t, std::set<std::pair<std::uint8_t, std::string>>> testEntries;
    // The monitor status and PID lists (mode 01 PIDs 0x00, 0x01, 0x20, 0x40)
    // the frame adapter may make of two modules' whole answers of different
    // askings of the same request: an earlier asking's frame that comes late
    // and this asking's frame of the other module cannot be told from one
    // answer, as a single module's earlier answer cannot (the car has two
    // modules that answer them).
    std::map<int, std::set<std::string>> combinedAcrossAskings;
    // What the host is to be shown of the latest right answer to each request:
    // a line without faults must read exactly that.
    std::map<int, std::string> latestReading;
    std::map<std::uint8_t, std::string> latestCodes;  // by service, from the comma after the key
    // Each module's part of the latest right answer (none where it did not answer).
    std::map<int, std::map<std::uint8_t, std::string>> latestModuleReading;
    std::map<std::uint8_t, std::map<std::uint8_t, std::string>> latestModuleCodes;  // from the comma
    std::string latestGmRead;
};

class RouteBoxModel : public testing::Device {
public:
    // `kwp`: the car on the K-line speaks ISO 14230-4 (frame adapter only:
    // the packet adapter's Route Box speaks ISO 9141-2 to the car itself).
    RouteBoxModel(InputStream& decisions, Adapter adapter, std::uint8_t seed, bool kwp, AnswerLog& log, bool trace);

    void OnWrite(std::uint8_t byte, std::uint32_t nowMs) override;
    std::size_t Available(std::uint32_t nowMs) override;
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) override;
    void OnPurge(std::uint32_t nowMs) override;
    std::uint32_t NextArrivalMs(std::uint32_t nowMs, std::uint32_t limitMs) override;

    // Whether the line is quiet and nothing is held back for later: the next
    // exchange starts clean.
    bool Quiet(std::uint32_t nowMs) const;
    // Messages answered otherwise than right, promptly and whole, so far.
    int Faults() const { return faults_; }
    // Whether a port failure was set up: it may strike any later call.
    bool PortFailing() const { return portFailing_; }

    // One part of an answer and what it means when it arrives whole.
    struct Part {
        enum class Kind : std::uint8_t { Other, Value, Codes, Clear, GmRecord, GmClear, Numbered, Test };
        int offset = 0;
        int length = 0;
        Kind kind = Kind::Other;
        std::uint8_t key = 0;            // Codes, Test: the service; GmRecord, GmClear: the module; Numbered: the PID
        std::uint8_t mask = 0;           // GmRecord; Numbered, Test: the module
        int reading = 0;                 // Value: what it answers (meaning::ReadingOfSlot's numbering)
        int number = 0;                  // Numbered: the message number
        Network network = Network::Vpw;  // the network it was made for
        std::string text;           // Value: the value text; Codes: the codes, each followed by ","; Test: the entry
        std::uint8_t data[4] = {};  // Value: the data bytes A to D
        std::uint8_t source = 0;    // the module that sent it
        meaning::GmCode code{};
    };
    struct Answer {
        testing::Bytes bytes;
        std::vector<Part> parts;
    };

private:
    struct Pending {
        std::uint32_t at;
        std::uint8_t byte;
        bool cut = false;  // of an answer cut short: gone with the next exchange
    };
    struct Ecu {
        std::uint8_t address;
        std::bitset<meaning::kLastPid + 1> pids;    // bit n: answers PID n
        std::bitset<meaning::kLastPid + 1> frozen;  // bit n: its freeze frame holds PID n
        std::vector<std::pair<std::uint8_t, std::uint8_t>> stored;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> pending;
    };
    struct Module {
        std::uint8_t address;
        std::vector<meaning::GmCode> codes;
    };
    void OnMessage(const testing::Bytes& message, std::uint32_t nowMs);
    // The car's answer; `effects` lets it count the reading and clear codes.
    Answer Right(const testing::Bytes& message, bool effects);
    Answer Another(const testing::Bytes& message, std::uint8_t choice);
    Answer FrameAnswer(std::uint8_t service, std::uint8_t pid, std::uint8_t frame, bool effects);
    void TestAnswer(Answer& a, std::uint8_t service, std::uint8_t tid, std::uint8_t sensor);
    // The parts of `a` in `order` (indices; one may repeat, one may be missing).
    Answer Reordered(const Answer& a, const std::vector<int>& order) const;
    Answer PacketAnswer(const testing::Bytes& message, bool effects);
    Answer Refusal(const testing::Bytes& message);

    void AddFrame(Answer& a, std::uint8_t source, const testing::Bytes& body, Part part);
    void AddRecord(Answer& a, const std::uint8_t header[3], const testing::Bytes& body, Part part);
    void FinishPacket(Answer& a);
    void ValueBytes(std::uint8_t pid, std::uint8_t ecu, std::uint8_t data[4]);
    void FrozenBytes(std::uint8_t pid, std::uint8_t frame, std::uint8_t ecu, std::uint8_t data[4]);

    // Notes the parts of `a` that arrive whole: the first `upTo` bytes come,
    // the byte at `flipped` (if any) is bent.
    void Log(const Answer& a, int upTo, int flipped);
    void NoteLatest(const Answer& right);
    // A whole frame of a module's monitor status or PID list: combined with
    // the other module's whole frames of every asking so far.
    void NoteCombinedPart(const Part& part);
    void Schedule(const testing::Bytes& bytes, std::uint32_t at, bool cut = false);
    void Trace(const char* what, const testing::Bytes& bytes) const;

    InputStream& decisions_;
    Adapter adapter_;
    std::uint8_t seed_;
    AnswerLog& log_;
    bool trace_;
    Network network_ = Network::Vpw;
    bool kwp_;
    OnBoardTests tests_;
    std::vector<Ecu> ecus_;
    std::vector<Module> modules_;
    int readings_ = 0;
    int informationAskings_ = 0;  // packet adapter: which of a mode 09 answer's messages come first

    testing::Bytes current_;
    std::deque<Pending> queue_;
    std::uint32_t lastAt_ = 0;
    std::vector<Answer> late_;
    std::vector<Answer> earlier_;
    // The data bytes of every whole frame NoteCombinedPart saw, by reading and module.
    std::map<int, std::map<std::uint8_t, std::set<std::array<std::uint8_t, 4>>>> combinedParts_;
    int faults_ = 0;
    bool portFailing_ = false;
};

}  // namespace morvel::fuzzing
