// Fault switches, named for what they make the Route Box, the vehicle or the line do: the
// table of their names and forms (which the parser, FaultName and the program's --help all
// read), and the parser of "--fault NAME[=VALUE][@N]". A new fault is one enumerator and one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace morvel::emulator {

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
    Late,         // the ECUs answer `value` ms later than usual, on the bus
    Stale,        // the previous request's answer is sent again ahead of the right one
    Cut,          // every answer is cut to its first `value` bytes
    Corrupt,      // a check byte (value kCorruptCheck) or a data byte (kCorruptData) of the answer is flipped
    Chunked,      // answers reach the PC in pieces of `value` bytes, `gapMs` apart
    Burst,        // `value` unsolicited bytes arrive on the line at this message
    Pending,      // every answering node first sends 7F <service> 78 `value` times, `gapMs` apart
    Busy,         // every addressed node answers 7F <service> 21 to `value` requests in a row
    Noise,        // `value` noise bytes ahead of every entry or reply of a vehicle answer
    Torn,         // the first entry or reply first cut to `value` bytes, then whole `gapMs` later
};

inline constexpr std::uint32_t kCorruptCheck = 0;
inline constexpr std::uint32_t kCorruptData = 1;
// A USB serial adapter's latency timer: it hands over what it holds at least this often.
inline constexpr std::uint32_t kChunkGapMs = 16;
// How far apart a module sends its "response pending" answers unless told otherwise.
inline constexpr std::uint32_t kPendingGapMs = 1000;
// How long after the torn piece of an answer the whole one comes unless told otherwise.
inline constexpr std::uint32_t kTornGapMs = 20;

// What a switch takes after '=': nothing, a number from `min` to `max`, "check" or "data", or
// a count with an optional "/GAPMS" (from 0 to `gapMax`, else `gap`). A switch whose value is
// optional takes `value` without one (slow: the scenario's slow_ms stands).
enum class Takes : std::uint8_t { Nothing, Number, Which, Pieces };

// `form` is what a refusal quotes ("the form is cut=N"); `note` what --help adds after it.
// clang-format off
struct FaultSwitchRow {
    Fault fault; const char* name; Takes takes; std::uint32_t min; std::uint32_t max; bool optional;
    std::uint32_t value; std::uint32_t gap; std::uint32_t gapMax; const char* form; const char* note;
};
inline constexpr FaultSwitchRow kFaultSwitches[] = {
  // fault               switch name      takes           min  max     optional value gap           gap max  form                     note
  { Fault::Silence,      "silence",       Takes::Nothing, 0,   0,      false,   0,    0,            0,       "silence",               ""                                           },
  { Fault::Negative,     "negative",      Takes::Nothing, 0,   0,      false,   0,    0,            0,       "negative",              ""                                           },
  { Fault::WrongAck,     "wrong-ack",     Takes::Nothing, 0,   0,      false,   0,    0,            0,       "wrong-ack",             ""                                           },
  { Fault::BoxError,     "box-error",     Takes::Nothing, 0,   0,      false,   0,    0,            0,       "box-error",             ""                                           },
  { Fault::Garbage,      "garbage",       Takes::Nothing, 0,   0,      false,   0,    0,            0,       "garbage",               ""                                           },
  { Fault::Flood,        "flood",         Takes::Nothing, 0,   0,      false,   0,    0,            0,       "flood",                 ""                                           },
  { Fault::Slow,         "slow",          Takes::Number,  0,   60000,  true,    0,    0,            0,       "slow=MS",               ""                                           },
  { Fault::IsoInitFail,  "iso-init-fail", Takes::Nothing, 0,   0,      false,   0,    0,            0,       "iso-init-fail",         ""                                           },
  { Fault::Disconnect,   "disconnect",    Takes::Nothing, 0,   0,      false,   0,    0,            0,       "disconnect",            ""                                           },
  { Fault::Late,         "late",          Takes::Number,  0,   60000,  false,   0,    0,            0,       "late=MS",               ""                                           },
  { Fault::Stale,        "stale",         Takes::Nothing, 0,   0,      false,   0,    0,            0,       "stale",                 ""                                           },
  { Fault::Cut,          "cut",           Takes::Number,  0,   4096,   false,   0,    0,            0,       "cut=N",                 ""                                           },
  { Fault::Corrupt,      "corrupt",       Takes::Which,   0,   0,      false,   0,    0,            0,       "corrupt=check|data",    ""                                           },
  { Fault::Chunked,      "chunked",       Takes::Pieces,  1,   4096,   false,   0,    kChunkGapMs,  1000,    "chunked=SIZE[/GAPMS]",  ""                                           },
  { Fault::Burst,        "burst",         Takes::Number,  1,   65536,  false,   0,    0,            0,       "burst=N",               ""                                           },
  { Fault::Pending,      "pending",       Takes::Pieces,  1,   100,    false,   0,    kPendingGapMs, 60000,  "pending=N[/GAPMS]",     "7F <service> 78 N times before each answer" },
  { Fault::Busy,         "busy",          Takes::Number,  1,   100,    true,    1,    0,            0,       "busy[=N]",              "7F <service> 21 to N requests in a row"     },
  { Fault::Noise,        "noise",         Takes::Number,  1,   64,     false,   0,    0,            0,       "noise=N",               "ahead of every entry or reply"              },
  { Fault::Torn,         "torn",          Takes::Pieces,  1,   4096,   false,   0,    kTornGapMs,   1000,    "torn=N[/GAPMS]",        "the first entry or reply cut, then whole"   },
};
// clang-format on
inline constexpr std::size_t kFaultCount = std::size(kFaultSwitches);

// Row i is the switch of the i-th fault: FaultName and the Route Box index by it.
constexpr bool RowsFollowTheFaults() {
    for (std::size_t i = 0; i < kFaultCount; ++i) {
        if (static_cast<std::size_t>(kFaultSwitches[i].fault) != i) { return false; }
    }
    return true;
}
static_assert(RowsFollowTheFaults(), "one row per fault, in the order of the enum");

struct FaultSetting {
    Fault fault = Fault::Silence;
    unsigned fromMessage = 1;  // active from this complete message on (1 = the first); burst: at it
    std::uint32_t value = 0;   // late: ms; cut: bytes kept; corrupt: which byte; chunked: piece size; burst: bytes;
                               // pending: answers 7F .. 78 before the answer; busy: requests answered 7F .. 21
    std::uint32_t gapMs = 0;   // chunked: the pause between pieces; pending: between its answers
};

// "negative", "garbage@3", "slow=1500", "slow=1500@4", "late=400", "cut=6@4", "corrupt=check",
// "chunked=4/16", "burst=4096@2", "pending=2/1500@5", "busy", "noise=1", "torn=6/20". A slow delay is stored in
// *slowMs, the other values in `out`.
[[nodiscard]] bool ParseFaultSwitch(std::string_view text, FaultSetting& out, std::uint32_t* slowMs,
                                    std::string& error);
const char* FaultName(Fault fault);

// The switch as --help and the README show it: its form, an optional value in brackets
// ("slow[=MS]", "busy[=N]").
std::string ShownForm(const FaultSwitchRow& row);
// Every switch in table order, each with its note in parentheses: "silence, negative, ...,
// torn=N[/GAPMS] (the first entry or reply cut, then whole)".
std::string FaultSwitchList();

}  // namespace morvel::emulator
