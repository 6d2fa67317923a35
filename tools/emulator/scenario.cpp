/*
 * Builds the scenarios the emulator runs, either from named ones written out in code or from a
 * JSON file, and turns trouble codes and fault switches from text into values. A file's text goes
 * first through ParseJson, which gives a tree of values or an error with its place, and then
 * through FileReader::Read, which walks the tree into a local Scenario and hands it over once all
 * of it has been accepted. The reader's methods share one error string and return false at the
 * first problem. Order matters inside the reader: an ECU's PIDs and stored codes come before its
 * freeze frame, and the timing comes before the faults, because a slow switch overwrites a timing
 * value. Fault switches are parsed by one table, kFaultNames, which also supplies their names.
 */
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pid_table.h"

namespace morvel::emulator {

namespace {

// What a switch takes after '=': nothing, a number from `min` to `max`, "check" or "data", or
// a count with an optional "/GAPMS" (from 0 to `gapMax`, else `gap`). A switch whose value is
// optional takes `value` without one (slow: the scenario's slow_ms stands).
enum class Takes : std::uint8_t { Nothing, Number, Which, Pieces };

// clang-format off
struct FaultNameRow {
    // min and max bound the number after '=', and ParseFaultSwitch reads them for Number and
    // Pieces alone. optional counts for Number alone: a Pieces or Which switch is refused without
    // a value whatever this column says.
    Fault fault; const char* name; Takes takes; std::uint32_t min; std::uint32_t max; bool optional;
    // value is what the setting holds when nothing follows the name, gap what it holds when a
    // Pieces switch has no "/GAPMS". form is the text quoted in refusals, so it has to change
    // together with the limits and the Takes of its row.
    std::uint32_t value; std::uint32_t gap; std::uint32_t gapMax; const char* form;
};
// A new fault needs a row here: the assertion below compares the number of rows with kFaultCount,
// but it does not notice a fault listed twice in place of another. Lookups go by name or by the
// fault field, not by position, so the order of the rows is free.
constexpr FaultNameRow kFaultNames[] = {
  // fault               switch name      takes           min  max     optional value gap           gap max  form
  { Fault::Silence,      "silence",       Takes::Nothing, 0,   0,      false,   0,    0,            0,       "silence"                },
  { Fault::Negative,     "negative",      Takes::Nothing, 0,   0,      false,   0,    0,            0,       "negative"               },
  { Fault::WrongAck,     "wrong-ack",     Takes::Nothing, 0,   0,      false,   0,    0,            0,       "wrong-ack"              },
  { Fault::BoxError,     "box-error",     Takes::Nothing, 0,   0,      false,   0,    0,            0,       "box-error"              },
  { Fault::Garbage,      "garbage",       Takes::Nothing, 0,   0,      false,   0,    0,            0,       "garbage"                },
  { Fault::Flood,        "flood",         Takes::Nothing, 0,   0,      false,   0,    0,            0,       "flood"                  },
  { Fault::Slow,         "slow",          Takes::Number,  0,   60000,  true,    0,    0,            0,       "slow=MS"                },
  { Fault::IsoInitFail,  "iso-init-fail", Takes::Nothing, 0,   0,      false,   0,    0,            0,       "iso-init-fail"          },
  { Fault::Disconnect,   "disconnect",    Takes::Nothing, 0,   0,      false,   0,    0,            0,       "disconnect"             },
  { Fault::Late,         "late",          Takes::Number,  0,   60000,  false,   0,    0,            0,       "late=MS"                },
  { Fault::Stale,        "stale",         Takes::Nothing, 0,   0,      false,   0,    0,            0,       "stale"                  },
  { Fault::Cut,          "cut",           Takes::Number,  0,   4096,   false,   0,    0,            0,       "cut=N"                  },
  { Fault::Corrupt,      "corrupt",       Takes::Which,   0,   0,      false,   0,    0,            0,       "corrupt=check|data"     },
  { Fault::Chunked,      "chunked",       Takes::Pieces,  1,   4096,   false,   0,    kChunkGapMs,  1000,    "chunked=SIZE[/GAPMS]"   },
  { Fault::Burst,        "burst",         Takes::Number,  1,   65536,  false,   0,    0,            0,       "burst=N"                },
  { Fault::Pending,      "pending",       Takes::Pieces,  1,   100,    false,   0,    kPendingGapMs, 60000,  "pending=N[/GAPMS]"      },
  { Fault::Busy,         "busy",          Takes::Number,  1,   100,    true,    1,    0,            0,       "busy[=N]"               },
  { Fault::Noise,        "noise",         Takes::Number,  1,   64,     false,   0,    0,            0,       "noise=N"                },
  { Fault::Torn,         "torn",          Takes::Pieces,  1,   4096,   false,   0,    kTornGapMs,   1000,    "torn=N[/GAPMS]"         },
};
// clang-format on
static_assert(std::size(kFaultNames) == kFaultCount);

// Runs at compile time for the constants below, so a PID list written as numbers costs nothing at
// run time. A PID given twice changes nothing, since the bits are ORed together.
constexpr std::uint32_t PidSet(std::initializer_list<std::uint8_t> pids) {
    std::uint32_t bits = 0;
    for (const std::uint8_t pid : pids) bits |= PidBit(pid);
    return bits;
}

// An engine with two banks and two oxygen sensors per bank (PID 0x13 reports 0x33), no
// sensors 3 and 4, and PID 0x13 rather than its second layout 0x1D; PID 0x20 leads to its later
// PIDs.
constexpr std::uint32_t kEnginePids =
    PidSet({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
            0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x18, 0x19, 0x1C, 0x1E, 0x20});
// Also what "pids": "transmission" selects in a scenario file, so a change here reaches those
// files as well as the multi scenario.
constexpr std::uint32_t kTransmissionPids = PidSet({0x01, 0x0D, 0x1C});
constexpr std::uint32_t kAuxiliaryPids = PidSet({0x01, 0x1C});
// The later PIDs of a drive-by-wire engine controller before CAN: lamp and clearing counters,
// fuel level, barometer, catalyst temperatures, module voltage, absolute load, commanded
// equivalence ratio, throttle and pedal positions, ambient air.
// What the first ECU of a scenario file reports unless the file says otherwise.
constexpr char kFileVin[] = "1MVSC27L4XB601937";
constexpr char kFileCalid[] = "EC0417552A";
// PIDs 0x21 to 0x3D land in later[0] and 0x42 to 0x4E in later[1]. PID 0x40 need not be listed,
// because EngineEcu adds each entry through Support, which also marks the list PIDs leading to it.
constexpr std::uint8_t kEngineLaterPids[] = {0x21, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x3C, 0x3D, 0x42,
                                             0x43, 0x44, 0x45, 0x46, 0x49, 0x4A, 0x4C, 0x4D, 0x4E};

constexpr MsRange kLateTransmissionMs{60, 95};

// For literals in this code alone: the parse result is dropped, and a malformed text would
// silently give a default TroubleCode, since ParseTroubleCode leaves its output untouched when it
// fails.
TroubleCode Code(const char* text) {
    TroubleCode code;
    const bool ok = ParseTroubleCode(text, code);
    (void)ok;  // the named scenarios hold only well-formed codes (checked by the tests)
    return code;
}

ModuleCode Coded(const char* text, std::uint8_t status) { return ModuleCode{Code(text), status}; }

// Sets just the address and the codes; the end status, response time and holds keep GmModule's own
// defaults.
GmModule Module(std::uint8_t address, std::vector<ModuleCode> codes) {
    GmModule module;
    module.address = address;
    module.codes = std::move(codes);
    return module;
}

// The first stored code is the one that stored the freeze frame.
void FreezeFirstCode(Ecu& ecu) {
    // Starting from an empty frame means an ECU without stored codes ends up with none, and a
    // repeated call leaves nothing of an earlier code. Call it after the stored list is final,
    // because it copies the first entry and does not follow later changes.
    ecu.freezeFrame = FreezeFrame{};
    if (ecu.stored.empty()) return;
    ecu.freezeFrame.stored = true;
    ecu.freezeFrame.code = ecu.stored.front();
}

// Sets no VIN, so in the multi scenario the engine is the one ECU that is given one. The stored
// codes are moved in before FreezeFirstCode looks at them.
Ecu OtherEcu(std::uint8_t address, std::uint32_t pids, std::vector<TroubleCode> stored, const char* calid) {
    Ecu ecu;
    ecu.address = address;
    ecu.supported = pids;
    ecu.stored = std::move(stored);
    ecu.calids = {calid};
    FreezeFirstCode(ecu);
    return ecu;
}

// Invented VINs, each with its right check digit (the tests hold them to it).
Scenario Healthy(const char* name, Network network, const char* vin, const char* calid) {
    Scenario s;
    s.name = name;
    s.network = network;
    // The engine has to be the first ECU: the lines below, and Codes and Multi after them, reach
    // it as ecus[0].
    s.ecus.push_back(EngineEcu(0x10));
    s.ecus[0].vin = vin;
    s.ecus[0].calids = {calid};
    return s;
}

// The engine's codes are set after Healthy has returned, so the freeze frame has to be made here;
// it belongs to P0143, the first stored code. The modules carry their own codes, and the one at
// 0x10 shares its address with the engine ECU.
Scenario Codes() {
    Scenario s = Healthy("codes", Network::Vpw, "1MVGT35R23S772019", "CD77190325B1");
    s.ecus[0].stored = {Code("P0143"), Code("P0300"), Code("P0171"), Code("P0420")};
    s.ecus[0].pending = {Code("P0128"), Code("P0442")};
    FreezeFirstCode(s.ecus[0]);
    // Status bytes: 0xDA MIL on, failing now and stored; 0x18 stored and failed since clear;
    // 0x90 MIL on and stored; 0x10 history only; 0x12 history, last test failed; 0x4A pending,
    // failed this key cycle.
    s.modules = {
        Module(0x10, {Coded("P0143", 0xDA), Coded("P0300", 0xDA), Coded("P0171", 0x18)}),
        Module(0x18, {Coded("P0741", 0x90)}),
        Module(0x28, {Coded("C0035", 0x10), Coded("C0040", 0x12)}),
        Module(0x40, {Coded("B1000", 0x4A)}),
        Module(0x98, {}),
    };
    return s;
}

// Three ECUs answer on one network. The engine freezes P0301 and the transmission at 0x18 freezes
// P0741, while the ECU at 0x1A stores no code and so has no freeze frame.
Scenario Multi() {
    Scenario s = Healthy("multi", Network::Vpw, "1MVXL42T22A390826", "MLT4408215E");
    s.ecus[0].stored = {Code("P0301"), Code("P0302")};
    s.ecus[0].pending = {Code("P0304")};
    FreezeFirstCode(s.ecus[0]);
    s.ecus.push_back(OtherEcu(0x18, kTransmissionPids, {Code("P0741")}, "TRN0062107C"));
    s.ecus.push_back(OtherEcu(0x1A, kAuxiliaryPids, {}, "AUX1180"));
    // The transmission takes nearly all of the 100 ms J1850 gives a module to answer.
    s.ecus[1].responseMs = kLateTransmissionMs;
    return s;
}

// --- Scenario files ---------------------------------------------------------------------------

// Member order is kept, so errors name the first offending member as the file has it.
using Json = nlohmann::ordered_json;

// Levels of objects and arrays a file may open inside each other, the outermost included.
constexpr int kMaxDepth = 32;

// The value must be a string, as get_ref throws on another type, so callers test is_string first.
// The result refers into the value and lives no longer than it does.
const std::string& Text(const Json& value) { return value.get_ref<const std::string&>(); }

// A null pointer means the member is absent, which is not the same as a member whose value is JSON
// null: "vin": null gives a valid pointer, and Vin then clears the VIN. The pointer leads into the
// object and is good while that object stays unchanged.
const Json* Member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Walks the text for the parser and counts what it has read, so that a refusal of our own can
// say where it stands.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // read may be null for an iterator that needs no count, such as the one marking the end.
    // Neither pointer is owned, so the text and the counter must outlive the parse.
    CountingIterator(const char* at, std::size_t* read) : at_(at), read_(read) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        // The count lives outside the iterator, so it goes on when the parser copies or moves the
        // iterator, and ParseJson can still read it after an exception has destroyed them all.
        if (read_ != nullptr) ++*read_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        // Goes through the prefix form, so the character is counted once here too.
        ++*this;
        return before;
    }
    // Compares positions and leaves out the counters; otherwise the counting iterator would never
    // equal the end, which has none.
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    std::size_t* read_;
};

// "line 3, column 14" of the character before `offset`.
std::string Where(std::string_view text, std::size_t offset) {
    // Keeps the scan inside the text should the count ever be greater than its size.
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(std::max<std::size_t>(1, offset - lineStart));
}

// Thrown from inside the parser's callback to stop the parse at once. It is a type apart from the
// library's exceptions, so ParseJson can tell its own refusals, which carry no position, from
// syntax errors, which do.
struct Refusal {
    std::string what;
};

// Strict JSON (RFC 8259) with two refusals of our own: a member given twice in one object, and
// nesting deeper than kMaxDepth. Every error says the line and the column.
bool ParseJson(std::string_view text, Json& out, std::string& error) {
    std::size_t read = 0;
    // Works as a stack: an object pushes an empty list when it opens and pops it when it closes,
    // so back() is the innermost open object. Arrays push nothing, yet objects inside them have
    // lists of their own, so the same name may appear in sibling objects.
    std::vector<std::vector<std::string>> names;  // the member names of each object still open
    const Json::parser_callback_t check = [&names](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            // Falls through on purpose, since an object counts toward the nesting limit just as an
            // array does.
            case Json::parse_event_t::object_start: names.emplace_back(); [[fallthrough]];
            case Json::parse_event_t::array_start:
                // The outermost object or array is reported at depth 0, so 32 levels have depths 0
                // to 31 and pass, and the 33rd, at depth 32, is refused. The check runs as the
                // level opens, before anything in it is read.
                if (depth >= kMaxDepth) {
                    throw Refusal{"nested too deeply (" + std::to_string(kMaxDepth) + " levels at the most)"};
                }
                break;
            case Json::parse_event_t::key: {
                const std::string& name = Text(parsed);
                // This has to happen during the parse: in the finished tree a repeated name can no
                // longer be seen, and one of the two values would be lost without a word.
                if (std::find(names.back().begin(), names.back().end(), name) != names.back().end()) {
                    throw Refusal{"member \"" + name + "\" appears twice"};
                }
                names.back().push_back(name);
                break;
            }
            case Json::parse_event_t::object_end: names.pop_back(); break;
            default: break;
        }
        // True keeps the value just parsed; false would make the library drop it from the tree.
        return true;
    };
    try {
        // Both ends must have the same type, hence a counting iterator for the end as well, with
        // no counter because it is never advanced to read.
        out = Json::parse(CountingIterator(text.data(), &read), CountingIterator(text.data() + text.size(), nullptr),
                          check);
    } catch (const Json::parse_error& failure) {
        // "[json.exception.parse_error.101] parse error at line 2, column 11: syntax error ..."
        const std::string what = failure.what();
        // Cuts off the library's prefix so that the message begins with the position, as those
        // built by Where do. If the library words it without "line ", the whole text is kept.
        const std::size_t at = what.find("line ");
        error = at == std::string::npos ? what : what.substr(at);
        return false;
    } catch (const Refusal& refusal) {
        // The callback runs while the parser stands just behind what it has read, so the count
        // leads to the offending name or bracket.
        error = Where(text, read) + ": " + refusal.what;
        return false;
    }
    return true;
}

// A minute at most keeps every due time well inside the tick counter's half range.
constexpr std::uint32_t kMaxMs = 60000;
// Pending or busy answers before an answer, at the most.
constexpr std::uint32_t kMaxRepeats = 100;

// Turns the parsed tree into a Scenario. Each reading method takes the value, the path to it for
// messages ("ecus[1].stored") and the place for the result, and returns false once error_ has been
// set. A caller must pass that false on at once, since a later failure would overwrite the first
// message.
class FileReader {
public:
    // Keeps a reference, so the caller's string must outlive the reader. It is written when
    // something fails and left alone otherwise.
    explicit FileReader(std::string& error) : error_(error) {}

    // Returns false in all cases, so that a caller can report and leave in one statement: return
    // Fail(...).
    bool Fail(const std::string& where, const std::string& what) {
        error_ = where + ": " + what;
        return false;
    }

    // Also checks that the value is an object, so methods that call it first can use Member
    // without a test of their own. Refusing unknown names turns a misspelt optional member into an
    // error instead of a default quietly staying in force.
    bool OnlyKeys(const Json& object, const std::string& where, std::initializer_list<const char*> keys) {
        if (!object.is_object()) return Fail(where, "must be an object");
        for (const auto& [name, member] : object.items()) {
            bool known = false;
            for (const char* key : keys) known = known || name == key;
            if (!known) return Fail(where, "unknown member \"" + name + "\"");
        }
        return true;
    }

    // A number, or a string holding a decimal or 0x-prefixed hex number.
    bool Unsigned(const Json& value, const std::string& where, std::uint32_t max, std::uint32_t& out) {
        if (value.is_number()) {
            // JSON numbers: 12 is unsigned, -12 an integer, 12.5 and 1e3 floating point.
            bool whole = false;
            std::uint64_t n = 0;
            // A negative integer is a number but neither unsigned nor floating point, so it takes
            // no branch, leaves whole false and is refused with the range message.
            if (value.is_number_unsigned()) {
                n = value.get<std::uint64_t>();
                whole = n <= max;
            } else if (value.is_number_float()) {
                const double d = value.get<double>();
                // The range is tested before the cast below, because converting a double that does
                // not fit the integer type is undefined. 1e3 passes as 1000, 12.5 fails the floor
                // test.
                whole = d >= 0 && d <= max && std::floor(d) == d;
                if (whole) n = static_cast<std::uint64_t>(d);
            }
            if (!whole) return Fail(where, "must be a whole number from 0 to " + std::to_string(max));
            out = static_cast<std::uint32_t>(n);
            return true;
        }
        if (value.is_string() && !Text(value).empty()) {
            const std::string& t = Text(value);
            // More than two characters are needed, so a bare "0x" is taken as decimal and refused
            // at its x. A leading zero does not mean octal: "010" is 10.
            const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
            std::uint64_t n = 0;
            for (std::size_t i = hex ? 2 : 0; i < t.size(); ++i) {
                const char c = t[i];
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                if (digit < 0) return Fail(where, "\"" + t + "\" is not a number");
                // For "0x1F" the steps are 1 and then 1 * 16 + 15 = 31.
                n = n * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
                // Stopping here keeps n from overflowing however long the string is: before each
                // step n is at most max, below 2^32, and 16 times that fits easily in 64 bits.
                // Characters after this point are not looked at, so the error is about the range.
                if (n > max) break;
            }
            if (n > max) return Fail(where, "must be from 0 to " + std::to_string(max));
            out = static_cast<std::uint32_t>(n);
            return true;
        }
        return Fail(where, "must be a number");
    }

    // Writes out only on success, so a field keeps its default when the value is refused.
    bool Byte(const Json& value, const std::string& where, std::uint8_t& out) {
        std::uint32_t n = 0;
        if (!Unsigned(value, where, 0xFF, n)) return false;
        out = static_cast<std::uint8_t>(n);
        return true;
    }

    bool Codes(const Json& value, const std::string& where, std::vector<TroubleCode>& out) {
        if (!value.is_array()) return Fail(where, "must be a list of codes");
        // The list in the file replaces what was there; an empty list is valid and means no codes.
        out.clear();
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Json& item = value[i];
            TroubleCode code;
            if (!item.is_string() || !ParseTroubleCode(Text(item), code)) {
                return Fail(where + "[" + std::to_string(i) + "]", "must be a code such as \"P0143\"");
            }
            out.push_back(code);
        }
        return true;
    }

    // "engine", "transmission", or a list of PIDs by number or by key ("RPM", "FLI"). The
    // support PIDs 0x20 and 0x40 follow from the PIDs above them.
    bool Pids(const Json& value, const std::string& where, Ecu& ecu) {
        if (value.is_string() && Text(value) == "engine") {
            // Just the three PID lists are copied from this temporary engine; the rest of the ECU
            // being read stays as it is.
            const Ecu engine = EngineEcu(ecu.address);
            ecu.supported = engine.supported;
            ecu.later[0] = engine.later[0];
            ecu.later[1] = engine.later[1];
            return true;
        }
        // ReadEcu has already filled in the engine's lists as the default, so the later ones must
        // be emptied here, or a transmission or an explicit list would go on supporting the
        // engine's PIDs above 0x20.
        ecu.later[0] = ecu.later[1] = 0;
        if (value.is_string() && Text(value) == "transmission") {
            ecu.supported = kTransmissionPids;
            return true;
        }
        if (!value.is_array()) {
            return Fail(where, "must be \"engine\", \"transmission\" or a list of PIDs");
        }
        // Starts from nothing, so an empty list gives an ECU that supports no PID but 0x00, which
        // Supports accepts for any ECU.
        ecu.supported = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            std::uint8_t pid = 0;
            const std::string at = where + "[" + std::to_string(i) + "]";
            if (!Pid(value[i], at, pid)) return false;
            // Support sets these bits itself for a PID that needs them. Taking one from the file
            // would let an ECU announce a further list with nothing in it.
            if (IsSupportList(pid)) {
                return Fail(at, "PIDs 0x00, 0x20 and 0x40 follow from the PIDs the ECU supports");
            }
            Support(ecu, pid);
        }
        return true;
    }

    // A PID by number or by key, one the ECUs have a value for.
    bool Pid(const Json& value, const std::string& where, std::uint8_t& pid) {
        // Keys are tried first; a string that is no key may still be a number.
        if (value.is_string() && PidOfKey(Text(value), pid)) return true;
        // A string that does not start with a digit cannot be a number, so it gets a message about
        // keys instead of "is not a number". One such as "0x0C" goes on to Byte.
        if (value.is_string() && !Text(value).empty() && (Text(value)[0] < '0' || Text(value)[0] > '9')) {
            return Fail(where, "\"" + Text(value) + "\" is not the key of a PID the ECUs answer");
        }
        if (!Byte(value, where, pid)) return false;
        // pid has been written by now even though the call fails, so callers must not use it after
        // a false.
        if (PidDataLength(pid) == 0) return Fail(where, "the ECUs have no value for PID " + Hex(pid));
        return true;
    }

    // Two digits at all times, high half first: 12 gives "0x0C".
    static std::string Hex(std::uint8_t byte) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
    }

    // The first ECU reports the scenario's VIN and a calibration identifier unless it says otherwise.
    bool ReadEcu(const Json& value, const std::string& where, bool first, Ecu& ecu) {
        if (!OnlyKeys(
                value, where,
                {"address", "pids", "stored", "pending", "response_ms", "services", "vin", "calids", "freeze_frame"})) {
            return false;
        }
        const Json* address = Member(value, "address");
        if (address == nullptr) return Fail(where, "\"address\" is missing");
        if (!Byte(*address, where + ".address", ecu.address)) return false;
        // The engine's PIDs are the default for each ECU in a file, not just the first, and "pids"
        // below replaces them.
        const Ecu engine = EngineEcu(ecu.address);
        ecu.supported = engine.supported;
        ecu.later[0] = engine.later[0];
        ecu.later[1] = engine.later[1];
        if (const Json* pids = Member(value, "pids")) {
            if (!Pids(*pids, where + ".pids", ecu)) return false;
        }
        if (const Json* stored = Member(value, "stored")) {
            if (!Codes(*stored, where + ".stored", ecu.stored)) return false;
        }
        if (const Json* pending = Member(value, "pending")) {
            if (!Codes(*pending, where + ".pending", ecu.pending)) return false;
        }
        if (!Response(value, where, ecu.responseMs, ecu.holds)) return false;
        // The defaults go in before the members are read, so that "vin": null or an empty "calids"
        // list can take them away again.
        if (first) {
            ecu.vin = kFileVin;
            ecu.calids = {kFileCalid};
        }
        if (const Json* vin = Member(value, "vin")) {
            if (!Vin(*vin, where + ".vin", ecu.vin)) return false;
        }
        if (const Json* calids = Member(value, "calids")) {
            if (!Calids(*calids, where + ".calids", ecu.calids)) return false;
        }
        // Has to follow "stored", whose first code it copies, and come before "freeze_frame",
        // which replaces this default frame. That reader also checks PIDs against the lists set
        // above, so "pids" must be done by then.
        FreezeFirstCode(ecu);
        if (const Json* frame = Member(value, "freeze_frame")) {
            if (!ReadFreezeFrame(*frame, where + ".freeze_frame", ecu)) return false;
        }
        return true;
    }

    // 17 printable characters (the check digit is not checked, so a file can hold a wrong one),
    // or null for an ECU that reports none.
    bool Vin(const Json& value, const std::string& where, std::string& out) {
        // Null is the way to have the first ECU report no VIN, since leaving the member out keeps
        // the default.
        if (value.is_null()) {
            out.clear();
            return true;
        }
        if (!value.is_string() || Text(value).size() != kVinLength || !Printable(Text(value))) {
            return Fail(where, "must be 17 printable characters, or null for none");
        }
        out = Text(value);
        return true;
    }

    // An empty list is allowed and means the ECU reports none; an empty identifier inside the list
    // is refused.
    bool Calids(const Json& value, const std::string& where, std::vector<std::string>& out) {
        if (!value.is_array()) return Fail(where, "must be a list of calibration identifiers");
        out.clear();
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Json& item = value[i];
            if (!item.is_string() || Text(item).empty() || Text(item).size() > kCalidLength || !Printable(Text(item))) {
                return Fail(where + "[" + std::to_string(i) + "]", "must be 1 to 16 printable characters");
            }
            out.push_back(Text(item));
        }
        return true;
    }

    static bool Printable(const std::string& text) {
        for (const char c : text) {
            // Bytes from 0x80 up are refused whether char is signed or not: as signed they are
            // negative and fail the first test, as unsigned they fail the second. Non-ASCII text
            // in UTF-8 is therefore never accepted.
            if (c < 0x20 || c > 0x7E) return false;
        }
        return true;
    }

    // null: no freeze frame; or {"code": ..., "values": {PID: [data bytes], ...}}.
    bool ReadFreezeFrame(const Json& value, const std::string& where, Ecu& ecu) {
        // Drops the frame FreezeFirstCode made from the stored codes, so null leaves the ECU
        // without one even when it has stored codes.
        ecu.freezeFrame = FreezeFrame{};
        if (value.is_null()) return true;
        if (!OnlyKeys(value, where, {"code", "values"})) return false;
        const Json* code = Member(value, "code");
        if (code == nullptr) return Fail(where, "\"code\" is missing");
        if (!code->is_string() || !ParseTroubleCode(Text(*code), ecu.freezeFrame.code)) {
            return Fail(where + ".code", "must be a code such as \"P0300\"");
        }
        // The code is not compared with the stored list, so a file may freeze a code the ECU does
        // not store. "values" may be left out.
        ecu.freezeFrame.stored = true;
        const Json* values = Member(value, "values");
        if (values == nullptr) return true;
        if (!values->is_object()) return Fail(where + ".values", "must be an object of PIDs and their data bytes");
        for (const auto& [name, bytes] : values->items()) {
            const std::string at = where + ".values." + name;
            FrozenValue frozen;
            // A member name is text by nature, so it is wrapped in a Json value to go through the
            // same rules as a list entry: a key, a decimal or a hex number.
            if (!Pid(Json(name), at, frozen.pid)) return false;
            // Support is judged by the lists read from "pids". The support lists and PIDs 0x01 and
            // 0x02 are refused even though the ECU may support them.
            if (!Supports(ecu, frozen.pid) || IsSupportList(frozen.pid) || frozen.pid == 0x01 || frozen.pid == 0x02) {
                return Fail(at, "not a PID this ECU keeps in its freeze frame");
            }
            const std::size_t length = PidDataLength(frozen.pid);
            // The number of bytes must match exactly, so that a frozen value is neither padded nor
            // cut later on.
            if (!bytes.is_array() || bytes.size() != length) {
                return Fail(at, "must be a list of " + std::to_string(length) + " data bytes");
            }
            for (std::size_t i = 0; i < length; ++i) {
                std::uint8_t byte = 0;
                if (!Byte(bytes[i], at + "[" + std::to_string(i) + "]", byte)) return false;
                frozen.data.push_back(byte);
            }
            ecu.freezeFrame.values.push_back(std::move(frozen));
        }
        return true;
    }

    // A node's "response_ms" and "services": when it answers, and what it sends first.
    bool Response(const Json& node, const std::string& where, MsRange& responseMs, std::vector<ServiceHold>& holds) {
        // Shared by ECUs and GM modules. With "response_ms" or "services" left out, the node keeps
        // the default it came with.
        if (const Json* response = Member(node, "response_ms")) {
            if (!Range(*response, where + ".response_ms", responseMs)) return false;
        }
        const Json* services = Member(node, "services");
        if (services == nullptr) return true;
        if (!services->is_array()) return Fail(where + ".services", "must be a list");
        holds.clear();
        for (std::size_t i = 0; i < services->size(); ++i) {
            const Json& item = (*services)[i];
            const std::string at = where + ".services[" + std::to_string(i) + "]";
            if (!OnlyKeys(item, at, {"service", "pending", "pending_ms", "busy"})) return false;
            ServiceHold hold;
            const Json* service = Member(item, "service");
            if (service == nullptr) return Fail(at, "\"service\" is missing");
            if (!Byte(*service, at + ".service", hold.service)) return false;
            // A service may have one entry per node, which leaves no doubt about which hold
            // applies. Lists are short, so a scan over those already read is enough.
            for (const ServiceHold& other : holds) {
                if (other.service == hold.service) return Fail(at + ".service", "appears twice");
            }
            // Each of the three counts may be left out and then keeps the default of ServiceHold.
            if (const Json* pending = Member(item, "pending")) {
                if (!Unsigned(*pending, at + ".pending", kMaxRepeats, hold.pending)) return false;
            }
            if (const Json* gap = Member(item, "pending_ms")) {
                if (!Unsigned(*gap, at + ".pending_ms", kMaxMs, hold.pendingMs)) return false;
            }
            if (const Json* busy = Member(item, "busy")) {
                if (!Unsigned(*busy, at + ".busy", kMaxRepeats, hold.busy)) return false;
            }
            holds.push_back(hold);
        }
        return true;
    }

    // A module without "codes" is valid and has nothing to report. The codes keep the order of the
    // file.
    bool ReadModule(const Json& value, const std::string& where, GmModule& module) {
        if (!OnlyKeys(value, where, {"address", "codes", "end_status", "response_ms", "services"})) return false;
        const Json* address = Member(value, "address");
        if (address == nullptr) return Fail(where, "\"address\" is missing");
        if (!Byte(*address, where + ".address", module.address)) return false;
        if (const Json* end = Member(value, "end_status")) {
            if (!Byte(*end, where + ".end_status", module.endStatus)) return false;
        }
        if (!Response(value, where, module.responseMs, module.holds)) return false;
        const Json* codes = Member(value, "codes");
        if (codes == nullptr) return true;
        if (!codes->is_array()) return Fail(where + ".codes", "must be a list");
        for (std::size_t i = 0; i < codes->size(); ++i) {
            const Json& item = (*codes)[i];
            const std::string at = where + ".codes[" + std::to_string(i) + "]";
            if (!OnlyKeys(item, at, {"code", "status"})) return false;
            const Json* text = Member(item, "code");
            const Json* status = Member(item, "status");
            // Both are required, as a status has no sensible default; one message covers either
            // being absent.
            if (text == nullptr || status == nullptr) return Fail(at, "needs \"code\" and \"status\"");
            ModuleCode code;
            if (!text->is_string() || !ParseTroubleCode(Text(*text), code.code)) {
                return Fail(at + ".code", "must be a code such as \"B1000\"");
            }
            if (!Byte(*status, at + ".status", code.status)) return false;
            module.codes.push_back(code);
        }
        return true;
    }

    // A number of milliseconds, or [min, max].
    bool Range(const Json& value, const std::string& where, MsRange& out) {
        if (value.is_array()) {
            if (value.size() != 2) return Fail(where, "must be a number of ms or [min, max]");
            // Filled apart from out, so that a bad second number or a reversed pair leaves the old
            // range whole.
            MsRange r;
            if (!Unsigned(value[0], where + "[0]", kMaxMs, r.min)) return false;
            if (!Unsigned(value[1], where + "[1]", kMaxMs, r.max)) return false;
            // Equal ends are allowed and mean a fixed time, the same as giving a single number: 40
            // becomes {40, 40} below.
            if (r.max < r.min) return Fail(where, "[min, max] with min no greater than max");
            out = r;
            return true;
        }
        std::uint32_t ms = 0;
        if (!Unsigned(value, where, kMaxMs, ms)) return false;
        out = {ms, ms};
        return true;
    }

    bool ReadTiming(const Json& value, Timing& timing) {
        // clang-format off
    struct Row { const char* key; std::uint32_t Timing::*field; };
    // Pairs each JSON name with a pointer to the Timing field it sets, so a new plain millisecond
    // setting needs just a row. All of them share the limit of kMaxMs.
    static constexpr Row kRows[] = {
      { "command_ms",         &Timing::commandMs       },
      { "iso_p1_ms",          &Timing::isoP1Ms         },
      { "iso_p2_max_ms",      &Timing::isoP2MaxMs      },
      { "iso_p3_ms",          &Timing::isoP3Ms         },
      { "iso_p4_ms",          &Timing::isoP4Ms         },
      { "iso_p3_max_ms",      &Timing::isoP3MaxMs      },
      { "packet_collect_ms",  &Timing::packetCollectMs },
      { "iso_init_frame_ms",  &Timing::isoInitFrameMs  },
      { "iso_init_packet_ms", &Timing::isoInitPacketMs },
      { "slow_ms",            &Timing::slowMs          },
    };
    struct RangeRow { const char* key; MsRange Timing::*field; };
    // The two settings that may be ranges go through Range instead of Unsigned and so need a table
    // with another field type.
    static constexpr RangeRow kRanges[] = {
      { "j1850_ms",           &Timing::j1850ResponseMs },
      { "iso_ms",             &Timing::isoResponseMs   },
    };
        // clang-format on
        if (!value.is_object()) return Fail("timing", "must be an object");
        // The profile first, so that the members beside it change it wherever they stand.
        if (const Json* profile = Member(value, "profile")) {
            const std::string p = profile->is_string() ? Text(*profile) : "";
            if (p == "real") {
                // Replaces the whole Timing, which is why it has to run before any single member
                // is stored.
                timing = RealTiming();
            } else if (p == "fast") {
                timing = FastTiming();
            } else {
                return Fail("timing.profile", "must be \"real\" or \"fast\"");
            }
        }
        // Goes through the members as the file has them instead of calling OnlyKeys, since the
        // tables already hold the known names. The profile was dealt with above and is skipped.
        for (const auto& [name, member] : value.items()) {
            const std::string where = "timing." + name;
            if (name == "profile") continue;
            bool known = false;
            for (const Row& r : kRows) {
                if (name != r.key) continue;
                known = true;
                if (!Unsigned(member, where, kMaxMs, timing.*(r.field))) return false;
            }
            for (const RangeRow& r : kRanges) {
                if (name != r.key) continue;
                known = true;
                if (!Range(member, where, timing.*(r.field))) return false;
            }
            if (!known) return Fail("timing", "unknown member \"" + name + "\"");
        }
        return true;
    }

    // Takes the root of the tree. All its members are optional: an empty object gives a scenario
    // named "file" with one engine ECU and the defaults of Scenario for the rest.
    bool Read(const Json& root, Scenario& out) {
        if (!OnlyKeys(root, "scenario",
                      {"name", "network", "adapter", "ecus", "gm_modules", "faults", "timing", "key_bytes", "seed"})) {
            return false;
        }
        // Everything is gathered here and moved to out at the very end, so a refused file leaves
        // the caller's scenario as it was.
        Scenario s;
        s.name = "file";
        if (const Json* name = Member(root, "name")) {
            if (!name->is_string()) return Fail("name", "must be a string");
            s.name = Text(*name);
        }
        if (const Json* network = Member(root, "network")) {
            const std::string n = network->is_string() ? Text(*network) : "";
            if (n == "pwm") {
                s.network = Network::Pwm;
            } else if (n == "vpw") {
                s.network = Network::Vpw;
            } else if (n == "iso") {
                s.network = Network::Iso;
            } else {
                return Fail("network", "must be \"pwm\", \"vpw\" or \"iso\"");
            }
        }
        if (const Json* adapter = Member(root, "adapter")) {
            const std::string a = adapter->is_string() ? Text(*adapter) : "";
            if (a == "auto") {
                s.adapter = Adapter::Auto;
            } else if (a == "frame") {
                s.adapter = Adapter::Frame;
            } else if (a == "packet") {
                s.adapter = Adapter::Packet;
            } else {
                return Fail("adapter", "must be \"auto\", \"frame\" or \"packet\"");
            }
        }
        if (const Json* ecus = Member(root, "ecus")) {
            if (!ecus->is_array() || ecus->empty() || ecus->size() > 5) {
                return Fail("ecus", "must be a list of 1 to 5 ECUs");
            }
            for (std::size_t i = 0; i < ecus->size(); ++i) {
                Ecu ecu;
                const std::string at = "ecus[" + std::to_string(i) + "]";
                // The first ECU in the list, whatever its address, is the one that gets the
                // default VIN and calibration identifier.
                if (!ReadEcu((*ecus)[i], at, i == 0, ecu)) return false;
                // Each ECU needs an address of its own. The new one is compared with those already
                // accepted, so the error points at the later of the two.
                for (const Ecu& other : s.ecus) {
                    if (other.address == ecu.address) return Fail(at + ".address", "appears twice");
                }
                s.ecus.push_back(std::move(ecu));
            }
        } else {
            // The engine that stands in when "ecus" is absent. It has no stored codes, so no
            // freeze frame needs to be made.
            s.ecus.push_back(EngineEcu(0x10));
            s.ecus[0].vin = kFileVin;
            s.ecus[0].calids = {kFileCalid};
        }
        if (const Json* modules = Member(root, "gm_modules")) {
            if (!modules->is_array()) return Fail("gm_modules", "must be a list");
            for (std::size_t i = 0; i < modules->size(); ++i) {
                GmModule module;
                const std::string at = "gm_modules[" + std::to_string(i) + "]";
                if (!ReadModule((*modules)[i], at, module)) return false;
                // Compared with the other modules only; a module may have the address of an ECU,
                // as in the codes scenario.
                for (const GmModule& other : s.modules) {
                    if (other.address == module.address) return Fail(at + ".address", "appears twice");
                }
                s.modules.push_back(std::move(module));
            }
        }
        // Must be read before the faults: a switch such as "slow=500" writes slowMs, and reading
        // the timing, above all its profile, afterwards would undo that.
        if (const Json* timing = Member(root, "timing")) {
            if (!ReadTiming(*timing, s.timing)) return false;
        }
        if (const Json* keys = Member(root, "key_bytes")) {
            if (!keys->is_array() || keys->size() != 2) return Fail("key_bytes", "must be a list of two bytes");
            for (std::size_t i = 0; i < 2; ++i) {
                if (!Byte((*keys)[i], "key_bytes[" + std::to_string(i) + "]", s.keyBytes[i])) return false;
            }
        }
        if (const Json* seed = Member(root, "seed")) {
            // The whole 32-bit range is allowed, and as a string it may also be given in hex.
            if (!Unsigned(*seed, "seed", UINT32_MAX, s.seed)) return false;
        }
        if (const Json* faults = Member(root, "faults")) {
            if (!faults->is_array()) return Fail("faults", "must be a list");
            for (std::size_t i = 0; i < faults->size(); ++i) {
                const Json& item = (*faults)[i];
                const std::string at = "faults[" + std::to_string(i) + "]";
                if (!item.is_string()) return Fail(at, "must be a string such as \"negative@3\"");
                FaultSetting setting;
                std::string why;
                // Passes the scenario's own slowMs, so the value of a slow switch takes the place
                // of "slow_ms" from the timing; with several of them the last one stands. The
                // reason in why is put behind the entry's path.
                if (!ParseFaultSwitch(Text(item), setting, &s.timing.slowMs, why)) return Fail(at, why);
                s.faults.push_back(setting);
            }
        }
        out = std::move(s);
        return true;
    }

private:
    std::string& error_;
};

// Plain decimal digits only, with no sign, space or hex, unlike FileReader::Unsigned. out is
// written on success alone.
bool ParseCount(std::string_view text, std::uint32_t max, std::uint32_t& out) {
    // Nine digits reach 999999999 at the most, which fits in 32 bits, so the loop cannot overflow
    // and needs no check at each step. Leading zeros count toward the nine.
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n > max) return false;
    out = n;
    return true;
}

}  // namespace

std::uint32_t EnginePids() { return kEnginePids; }
std::uint32_t TransmissionPids() { return kTransmissionPids; }

Ecu EngineEcu(std::uint8_t address) {
    Ecu ecu;
    ecu.address = address;
    ecu.supported = kEnginePids;
    // Goes through Support instead of setting bits directly, so that the list PIDs 0x20 and 0x40
    // get marked as well.
    for (const std::uint8_t pid : kEngineLaterPids) Support(ecu, pid);
    return ecu;
}

// Each list covers 32 PIDs: the one at 0x00 covers 0x01 to 0x20, the one at 0x20 covers 0x21 to
// 0x40 and the one at 0x40 covers 0x41 to 0x60. Any other listPid gives an empty list.
std::uint32_t SupportList(const Ecu& ecu, std::uint8_t listPid) {
    switch (listPid) {
        case 0x00: return ecu.supported;
        case 0x20: return ecu.later[0];
        case 0x40: return ecu.later[1];
        default: return 0;
    }
}

bool Supports(const Ecu& ecu, std::uint8_t pid) {
    if (pid == 0x00) return true;  // PID 0x00 is always answered
    if (pid > 0x60) return false;
    // Subtracting 1 first puts a multiple of 32 at the end of its list and not at the start of the
    // next: for 0x20, 31 / 32 * 32 is 0, for 0x21, 32 / 32 * 32 is 0x20. PID 0x00 was answered
    // above, so the subtraction cannot go below zero.
    return (SupportList(ecu, static_cast<std::uint8_t>((pid - 1) / 32 * 32)) & ListBit(pid)) != 0;
}

void Support(Ecu& ecu, std::uint8_t pid) {
    // PID 0x00 has no bit in any list, and above 0x60 there is no list to hold one; both are
    // passed over without an error.
    if (pid == 0x00 || pid > 0x60) return;
    // Marks the PID that leads to this list, so that a tester going from list to list can find it.
    // For 0x42 this calls Support with 0x40, which in turn calls it with 0x20, and the recursion
    // ends there.
    if (pid > 0x20) Support(ecu, static_cast<std::uint8_t>((pid - 1) / 32 * 32));
    // Indexed by (pid - 1) / 32, the same division as in Supports: 0x20 gives 0, 0x21 gives 1 and
    // 0x60 gives 2.
    std::uint32_t* lists[3] = {&ecu.supported, &ecu.later[0], &ecu.later[1]};
    *lists[(pid - 1) / 32] |= ListBit(pid);
}

char VinCheckDigit(std::string_view vin) {
    // Letters stand for 1 to 9 in turn, I, O and Q left out; S starts again at 2.
    static constexpr char kLetters[] = "ABCDEFGHJKLMNPRSTUVWXYZ";
    // Runs parallel to kLetters, one value for each letter. P is 7 and R is 9 because the places
    // of O and Q are skipped but still counted.
    static constexpr int kValues[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    // The ninth weight is 0, so the check digit's own place does not affect the sum, and a VIN can
    // be passed in with any valid character there.
    static constexpr int kWeights[kVinLength] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    // '?' stands for no answer, here for a wrong length and below for a character with no value,
    // such as a lower-case letter or I, O and Q. It never equals a real check digit.
    if (vin.size() != kVinLength) return '?';
    int sum = 0;
    for (std::size_t i = 0; i < kVinLength; ++i) {
        const char c = vin[i];
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        // The bound leaves out the terminating zero, which sizeof counts and kValues has no entry
        // for.
        for (std::size_t l = 0; l + 1 < sizeof kLetters; ++l) {
            if (c == kLetters[l]) value = kValues[l];
        }
        if (value < 0) return '?';
        sum += value * kWeights[i];
    }
    const int digit = sum % 11;
    // The remainder runs from 0 to 10, and X is written for 10. For the VIN of the pwm scenario
    // the sum is 337, and 337 % 11 is 7, which is its ninth character.
    return digit == 10 ? 'X' : static_cast<char>('0' + digit);
}

Scenario ScenarioByName(const char* name, bool* ok) {
    // A null name counts as a request for vpw and is not an error.
    const std::string_view n = name == nullptr ? "vpw" : name;
    if (ok != nullptr) *ok = true;
    if (n == "pwm") return Healthy("pwm", Network::Pwm, "1MVPT15N7YK204731", "PWM3820E14A");
    if (n == "vpw") return Healthy("vpw", Network::Vpw, "1MVCK29UX1R118450", "VPW0914027C");
    if (n == "iso") return Healthy("iso", Network::Iso, "3MVNA11S22M055329", "ISO5521K03");
    if (n == "codes") return Codes();
    if (n == "multi") return Multi();
    if (ok != nullptr) *ok = false;
    // An unknown name still gives a usable scenario, with ok telling the difference. The inner
    // call gets a null ok, or it would set the flag back to true.
    return ScenarioByName("vpw", nullptr);
}

// On failure out is untouched and error says why; a syntax error is marked as invalid JSON, while
// a refusal by the reader begins with the path of the member.
bool ParseScenario(std::string_view text, Scenario& out, std::string& error) {
    Json root;
    std::string why;
    if (!ParseJson(text, root, why)) {
        error = "not valid JSON: " + why;
        return false;
    }
    FileReader reader(error);
    return reader.Read(root, out);
}

bool LoadScenarioFile(const char* path, Scenario& out, std::string& error) {
    // Opened in binary, so that no line-end translation alters the text the error positions are
    // counted in.
    std::ifstream file(path == nullptr ? "" : path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read ") + (path == nullptr ? "(null)" : path);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Takes the reason separately, because the final message puts the path of the file in front of
    // it.
    std::string why;
    if (!ParseScenario(text.str(), out, why)) {
        error = std::string(path) + ": " + why;
        return false;
    }
    return true;
}

namespace {
// The switch as given, quoted, then why it was refused.
std::string Refused(std::string_view text, const char* why) {
    std::string message(1, '"');
    message.append(text);
    message.append("\": ");
    message.append(why);
    return message;
}
}  // namespace

// Reads NAME[=VALUE][@MESSAGE]. For "pending=3/50@2" the fault is pending from message 2 on, with
// value 3 and a gap of 50 ms. Nothing is written to out or slowMs unless the whole switch is
// accepted; slowMs may be null for a caller that does not need it.
bool ParseFaultSwitch(std::string_view text, FaultSetting& out, std::uint32_t* slowMs, std::string& error) {
    std::string_view name = text;
    std::string_view from;
    std::string_view value;
    bool hasValue = false;
    // The message number is cut off first, so that what remains after '=' is the value alone.
    if (const auto at = name.find('@'); at != std::string_view::npos) {
        from = name.substr(at + 1);
        name = name.substr(0, at);
        if (from.empty()) {
            error = Refused(text, "a message number must follow '@'");
            return false;
        }
    }
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        // Kept apart from value, because "slow=" and "slow" both leave it empty: the first is
        // refused, the second is a valid switch.
        hasValue = true;
    }
    const FaultNameRow* row = nullptr;
    for (const FaultNameRow& r : kFaultNames) {
        if (name == r.name) row = &r;
    }
    if (row == nullptr) {
        error = "unknown fault \"" + std::string(name) + "\"";
        return false;
    }
    // Without '@' the fault applies from message 1. The value comes from the row, so "busy" alone
    // means the same as "busy=1".
    FaultSetting setting{row->fault, 1, row->value, 0};
    if (!from.empty()) {
        std::uint32_t n = 0;
        // Zero is refused because a fromMessage of 0 marks a fault that is switched off.
        if (!ParseCount(from, 1000000, n) || n == 0) {
            error = Refused(text, "the message number must be 1 or more");
            return false;
        }
        setting.fromMessage = n;
    }
    const std::string form = std::string("the form is ") + row->form;
    const auto refuse = [&](const std::string& why) {
        error = Refused(text, why.c_str());
        return false;
    };
    switch (row->takes) {
        case Takes::Nothing:
            if (hasValue) return refuse("takes no value (" + form + ")");
            break;
        case Takes::Number: {
            if (!hasValue) {
                // Leaves the row's default in place. For slow this also skips the write to slowMs,
                // so the scenario's own delay stays in force.
                if (row->optional) break;
                return refuse("needs a value: " + form);
            }
            if (!ParseCount(value, row->max, setting.value) || setting.value < row->min) {
                return refuse(form + " with a value from " + std::to_string(row->min) + " to " +
                              std::to_string(row->max));
            }
            if (row->fault == Fault::Slow && slowMs != nullptr) *slowMs = setting.value;
            break;
        }
        case Takes::Which:
            // With no value at all the text matches neither word, so "corrupt" by itself is
            // refused along with wrong words.
            if (value == "check") {
                setting.value = kCorruptCheck;
            } else if (value == "data") {
                setting.value = kCorruptData;
            } else {
                return refuse(form);
            }
            break;
        case Takes::Pieces: {
            std::string_view size = value;
            std::string_view gap;
            // The default holds when there is no slash. A slash with nothing after it is refused,
            // since ParseCount does not accept an empty text.
            setting.gapMs = row->gap;
            if (const auto slash = value.find('/'); slash != std::string_view::npos) {
                size = value.substr(0, slash);
                gap = value.substr(slash + 1);
                if (!ParseCount(gap, row->gapMax, setting.gapMs)) {
                    return refuse(form + ", GAPMS from 0 to " + std::to_string(row->gapMax));
                }
            }
            // Checked after the gap, so when both parts are wrong the message is about the gap.
            if (!hasValue || !ParseCount(size, row->max, setting.value) || setting.value < row->min) {
                return refuse(form + ", the first value from " + std::to_string(row->min) + " to " +
                              std::to_string(row->max));
            }
            break;
        }
    }
    out = setting;
    return true;
}

// The inverse of the name lookup in ParseFaultSwitch. The result points at a literal, so the
// caller need not copy or free it; a fault with no row gives "?".
const char* FaultName(Fault fault) {
    for (const FaultNameRow& r : kFaultNames) {
        if (r.fault == fault) return r.name;
    }
    return "?";
}

// Packs a code into 16 bits: the letter in the top two, the first digit in the next two and the
// last three as hex digits of four bits each. "P0143" gives 0x01 and 0x43, "B1000" gives 2 << 14 |
// 1 << 12 = 0x9000, so 0x90 and 0x00. Lower case is refused, and out is written on success alone.
bool ParseTroubleCode(std::string_view text, TroubleCode& out) {
    static constexpr char kLetters[] = "PCBU";
    if (text.size() != 5) return false;
    int letter = -1;
    for (int i = 0; i < 4; ++i) {
        if (text[0] == kLetters[i]) letter = i;
    }
    // The first digit has just two bits, so 4 and above cannot be held and would run into the
    // letter.
    if (letter < 0 || text[1] < '0' || text[1] > '3') return false;
    unsigned value = static_cast<unsigned>(letter) << 14 | static_cast<unsigned>(text[1] - '0') << 12;
    for (int i = 2; i < 5; ++i) {
        const char c = text[static_cast<std::size_t>(i)];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Positions 2, 3 and 4 are shifted by 8, 4 and 0 bits, so the first of them ends up in the
        // high byte.
        value |= digit << (4 * (4 - i));
    }
    out = TroubleCode{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return true;
}

// Undoes ParseTroubleCode, and since each bit of the two bytes is used, any pair gives a text that
// parses back to it. For 0x90 and 0x00, 0x90 >> 6 is 2, the letter B, and 9 & 3 is 1, which gives
// "B1000".
std::string FormatTroubleCode(TroubleCode code) {
    static constexpr char kLetters[] = "PCBU";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(5, ' ');
    text[0] = kLetters[code.high >> 6];
    text[1] = kDigits[(code.high >> 4) & 0x03];
    text[2] = kDigits[code.high & 0x0F];
    text[3] = kDigits[code.low >> 4];
    text[4] = kDigits[code.low & 0x0F];
    return text;
}

}  // namespace morvel::emulator
