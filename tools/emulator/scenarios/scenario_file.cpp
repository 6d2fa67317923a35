/*
 * Turns the JSON text of a scenario into a Scenario, checking it on the way. LoadScenarioFile
 * reads the file and passes its text to ParseScenario, which parses it and gives the root to a
 * FileReader; Read then goes down the tree, with one method for each kind of node. The methods
 * share one error string and one convention: they return false at the first problem, after storing
 * the place and the reason, and callers pass that false straight up. The result is built in a
 * local Scenario and moved to the caller's only at the end, so a failed load leaves the caller's
 * object as it was.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>

#include "pid_table.h"
#include "scenario.h"
#include "strict_json.h"
#include "tool_text.h"

namespace morvel::emulator {

namespace {

// What the first ECU of a scenario file reports unless the file says otherwise.
constexpr char kFileVin[] = "1MVSC27L4XB601937";
constexpr char kFileCalid[] = "EC0417552A";

// "PIDs 0x00, 0x20 and 0x40": the PID table's listings, which a scenario does not list itself.
std::string ListingsText() {
    std::string text = "PIDs";
    for (std::size_t i = 0; i < tables::kListingCount; ++i) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const std::uint8_t pid = tables::kListings.pid[i];
        // The separator goes in front of each PID, so the first test has to win: a table with one
        // entry gets a plain space, not " and ". With three entries, i = 0 adds a space, i = 1 a
        // comma and i = 2 the " and ".
        text += i == 0 ? " " : i + 1 == tables::kListingCount ? " and " : ", ";
        // High nibble first: 0x40 gives '4' from the shift and '0' from the mask.
        text += {'0', 'x', kDigits[pid >> 4], kDigits[pid & 0x0F]};
    }
    return text;
}

// A minute at most keeps every due time well inside the tick counter's half range.
constexpr std::uint32_t kMaxMs = 60000;
// Pending or busy answers before an answer, at the most.
constexpr std::uint32_t kMaxRepeats = 100;

// Reads one scenario. The `where` that the methods take is the path of the value inside the file,
// such as "ecus[1].services[0].pending"; callers extend it as they go down, so that a message
// points at the exact member. Output arguments may be half filled after a failure, which does no
// harm because Read then drops the whole local scenario.
class FileReader {
public:
    explicit FileReader(std::string& error) : error_(error) {}

    // Returns false in every case, so a check can report and leave in one statement. A second call
    // replaces the first message; ReadTestResults relies on that for its CVNs.
    bool Fail(const std::string& where, const std::string& what) {
        error_ = where + ": " + what;
        return false;
    }

    // Makes a misspelt member an error instead of a setting that silently has no effect: "pendng"
    // is reported by name. It also establishes that the value is an object, so the readers call it
    // before they look up members.
    bool OnlyKeys(const Json& object, const std::string& where, std::initializer_list<const char*> keys) {
        if (!object.is_object()) { return Fail(where, "must be an object"); }
        for (const auto& [name, member] : object.items()) {
            bool known = false;
            for (const char* key : keys) { known = known || name == key; }
            if (!known) { return Fail(where, "unknown member \"" + name + "\""); }
        }
        return true;
    }

    // A number, or a string holding a decimal or 0x-prefixed hex number.
    bool Unsigned(const Json& value, const std::string& where, std::uint32_t max, std::uint32_t& out) {
        // A value passes only if one of the two branches below sets `whole`. A negative integer
        // such as -12 enters neither and ends in the range message.
        if (value.is_number()) {
            // JSON numbers: 12 is unsigned, -12 an integer, 12.5 and 1e3 floating point.
            bool whole = false;
            std::uint64_t n = 0;
            if (value.is_number_unsigned()) {
                n = value.get<std::uint64_t>();
                whole = n <= max;
            } else if (value.is_number_float()) {
                const double d = value.get<double>();
                // 1e3 arrives as 1000.0 and passes, 12.5 differs from its floor and fails. The
                // range tests also protect the cast on the next line, since converting a double
                // that does not fit the integer type is undefined.
                whole = d >= 0 && d <= max && std::floor(d) == d;
                if (whole) { n = static_cast<std::uint64_t>(d); }
            }
            if (!whole) { return Fail(where, "must be a whole number from 0 to " + std::to_string(max)); }
            out = static_cast<std::uint32_t>(n);
            return true;
        }
        if (value.is_string() && !Text(value).empty()) {
            const std::string& t = Text(value);
            // More than two characters are needed, so a bare "0x" is taken as decimal and refused
            // at its 'x' instead of being read as a hex number without digits.
            const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
            std::uint64_t n = 0;
            for (std::size_t i = hex ? 2 : 0; i < t.size(); ++i) {
                const char c = t[i];
                int digit = -1;
                if (c >= '0' && c <= '9') { digit = c - '0'; }
                if (hex && c >= 'a' && c <= 'f') { digit = c - 'a' + 10; }
                if (hex && c >= 'A' && c <= 'F') { digit = c - 'A' + 10; }
                if (digit < 0) { return Fail(where, "\"" + t + "\" is not a number"); }
                // Before this step n is at most max, which fits 32 bits, so n * 16 + 15 cannot
                // overflow 64 bits.
                n = n * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
                // Stopping at the first value above max keeps a very long string of digits from
                // wrapping round to a small, acceptable number. The remaining characters are not
                // looked at: with max 255, "999z" is reported as out of range, not as malformed.
                if (n > max) { break; }
            }
            if (n > max) { return Fail(where, "must be from 0 to " + std::to_string(max)); }
            out = static_cast<std::uint32_t>(n);
            return true;
        }
        return Fail(where, "must be a number");
    }

    // The limit of 0xFF is applied to the 32-bit value, so the narrowing cast loses nothing, and
    // `out` keeps its old value on failure.
    bool Byte(const Json& value, const std::string& where, std::uint8_t& out) {
        std::uint32_t n = 0;
        if (!Unsigned(value, where, 0xFF, n)) { return false; }
        out = static_cast<std::uint8_t>(n);
        return true;
    }

    // Replaces the list instead of adding to it. An empty array is valid and means no codes; one
    // bad entry fails the whole list and is named by its index, as in "ecus[0].stored[2]".
    bool Codes(const Json& value, const std::string& where, std::vector<TroubleCode>& out) {
        if (!value.is_array()) { return Fail(where, "must be a list of codes"); }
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
        // The set of supported PIDs is held in two parts, `supported` and the `later` array, and
        // both have to be copied to get the engine's full set.
        if (value.is_string() && Text(value) == "engine") {
            const Ecu engine = EngineEcu(ecu.address);
            ecu.supported = engine.supported;
            std::copy(std::begin(engine.later), std::end(engine.later), std::begin(ecu.later));
            return true;
        }
        // ReadEcu has already filled in the engine's PIDs as the default. Without this reset, a
        // transmission or an explicit list would keep the engine's entries in `later`.
        std::fill(std::begin(ecu.later), std::end(ecu.later), 0u);
        if (value.is_string() && Text(value) == "transmission") {
            ecu.supported = TransmissionPids();
            return true;
        }
        if (!value.is_array()) { return Fail(where, "must be \"engine\", \"transmission\" or a list of PIDs"); }
        // Starts the explicit list from nothing, for the same reason as the reset of `later`
        // above. An empty array therefore gives an ECU that supports no PIDs.
        ecu.supported = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            std::uint8_t pid = 0;
            const std::string at = where + "[" + std::to_string(i) + "]";
            if (!Pid(value[i], at, pid)) { return false; }
            // The listing PIDs are refused even though they are valid numbers, because they are
            // derived from the others; accepting them would let a file contradict its own list.
            if (IsSupportList(pid)) { return Fail(at, ListingsText() + " follow from the PIDs the ECU supports"); }
            Support(ecu, pid);
        }
        return true;
    }

    // A PID by number or by key, one the ECUs have a value for.
    bool Pid(const Json& value, const std::string& where, std::uint8_t& pid) {
        // Keys are tried before numbers. "RPM" is settled here, while "0x0C" and "12" are no keys
        // and go on to Byte, which reads both as 12.
        if (value.is_string() && PidOfKey(Text(value), pid)) { return true; }
        // A string that does not begin with a digit can only have been meant as a key, so a
        // misspelt "RPN" gets a message about keys instead of one about numbers.
        if (value.is_string() && !Text(value).empty() && (Text(value)[0] < '0' || Text(value)[0] > '9')) {
            return Fail(where, "\"" + Text(value) + "\" is not the key of a PID the ECUs answer");
        }
        if (!Byte(value, where, pid)) { return false; }
        if (PidDataLength(pid) == 0) { return Fail(where, "the ECUs have no value for PID 0x" + tools::HexByte(pid)); }
        return true;
    }

    // The first ECU reports the scenario's VIN and a calibration identifier unless it says otherwise.
    bool ReadEcu(const Json& value, const std::string& where, bool first, Ecu& ecu) {
        // The order of the steps below matters: the address is needed for the engine defaults, the
        // defaults must be in place before "pids" replaces them, and the freeze frame depends on
        // both the PIDs and the stored codes.
        if (!OnlyKeys(value, where,
                      {"address", "pids", "stored", "pending", "response_ms", "services", "vin", "calids",
                       "freeze_frame", "monitor_tests", "sensor_tests", "cvns", "ipt"})) {
            return false;
        }
        const Json* address = Member(value, "address");
        if (address == nullptr) { return Fail(where, "\"address\" is missing"); }
        if (!Byte(*address, where + ".address", ecu.address)) { return false; }
        // An ECU without "pids" supports what an engine controller does. Only the PID support is
        // taken from this temporary ECU; its other fields are left behind.
        const Ecu engine = EngineEcu(ecu.address);
        ecu.supported = engine.supported;
        std::copy(std::begin(engine.later), std::end(engine.later), std::begin(ecu.later));
        if (const Json* pids = Member(value, "pids")) {
            if (!Pids(*pids, where + ".pids", ecu)) { return false; }
        }
        if (const Json* stored = Member(value, "stored")) {
            if (!Codes(*stored, where + ".stored", ecu.stored)) { return false; }
        }
        if (const Json* pending = Member(value, "pending")) {
            if (!Codes(*pending, where + ".pending", ecu.pending)) { return false; }
        }
        if (!Response(value, where, ecu.responseMs, ecu.holds)) { return false; }
        // The defaults are set before "vin" and "calids" are read, so the file can still override
        // them, and a null VIN can remove the default. Later ECUs get no identity here, which
        // keeps two ECUs from reporting the same VIN by default.
        if (first) {
            ecu.vin = kFileVin;
            ecu.calids = {kFileCalid};
        }
        if (const Json* vin = Member(value, "vin")) {
            if (!Vin(*vin, where + ".vin", ecu.vin)) { return false; }
        }
        if (const Json* calids = Member(value, "calids")) {
            if (!Calids(*calids, where + ".calids", ecu.calids)) { return false; }
        }
        // Works on the ECU as read so far, so it has to follow the PIDs and the stored codes. An
        // explicit "freeze_frame" comes after it and wins, since ReadFreezeFrame starts by
        // discarding the frame that is there.
        FreezeFirstCode(ecu);
        if (const Json* frame = Member(value, "freeze_frame")) {
            if (!ReadFreezeFrame(*frame, where + ".freeze_frame", ecu)) { return false; }
        }
        return ReadTestResults(value, where, ecu);
    }

    // A test ID of modes 05 and 06: 0x01 to 0xFF, not one of the lists (0x00, 0x20, ...).
    bool TestId(const Json& value, const std::string& where, std::uint8_t& out) {
        if (!Byte(value, where, out)) { return false; }
        // The lists sit at the multiples of 0x20: 0x21 leaves 1 and is accepted, 0x40 leaves 0 and
        // is refused.
        if (out % 0x20 == 0) { return Fail(where, "test IDs 0x00, 0x20, ... 0xE0 are the lists of the others"); }
        return true;
    }

    // "monitor_tests": [{"tid", "cid", "value", "limit"}], "sensor_tests": [{"tid", "sensor",
    // "value", "min", "max"}], "cvns": ["8 hex digits"], "ipt": [16 or 20 counts].
    bool ReadTestResults(const Json& value, const std::string& where, Ecu& ecu) {
        if (const Json* tests = Member(value, "monitor_tests")) {
            if (!tests->is_array()) { return Fail(where + ".monitor_tests", "must be a list of test results"); }
            for (std::size_t i = 0; i < tests->size(); ++i) {
                const Json& t = (*tests)[i];
                const std::string at = where + ".monitor_tests[" + std::to_string(i) + "]";
                if (!OnlyKeys(t, at, {"tid", "cid", "value", "limit"})) { return false; }
                MonitorTest test;
                std::uint32_t value16 = 0;
                std::uint32_t limit16 = 0;
                // All four members are checked for presence first, because the reads below
                // dereference the result of Member without a test of their own.
                for (const char* key : {"tid", "cid", "value", "limit"}) {
                    if (Member(t, key) == nullptr) { return Fail(at, std::string("\"") + key + "\" is missing"); }
                }
                // The chain stops at the first bad member, so the message already stored by
                // TestId, Byte or Unsigned is the one reported, and nothing is added to the list.
                if (!TestId(*Member(t, "tid"), at + ".tid", test.tid) ||
                    !Byte(*Member(t, "cid"), at + ".cid", test.cid) ||
                    !Unsigned(*Member(t, "value"), at + ".value", 0xFFFF, value16) ||
                    !Unsigned(*Member(t, "limit"), at + ".limit", 0xFFFF, limit16)) {
                    return false;
                }
                // Both values were limited to 0xFFFF when read, so the casts to 16 bits keep them
                // whole.
                test.value = static_cast<std::uint16_t>(value16);
                test.limit = static_cast<std::uint16_t>(limit16);
                ecu.monitorTests.push_back(test);
            }
        }
        if (const Json* tests = Member(value, "sensor_tests")) {
            if (!tests->is_array()) { return Fail(where + ".sensor_tests", "must be a list of test results"); }
            for (std::size_t i = 0; i < tests->size(); ++i) {
                const Json& t = (*tests)[i];
                const std::string at = where + ".sensor_tests[" + std::to_string(i) + "]";
                if (!OnlyKeys(t, at, {"tid", "sensor", "value", "min", "max"})) { return false; }
                // As with the monitor tests, this check for missing members is what makes the
                // dereferences below valid.
                for (const char* key : {"tid", "sensor", "value", "min", "max"}) {
                    if (Member(t, key) == nullptr) { return Fail(at, std::string("\"") + key + "\" is missing"); }
                }
                SensorTest test;
                if (!TestId(*Member(t, "tid"), at + ".tid", test.tid) ||
                    !Byte(*Member(t, "sensor"), at + ".sensor", test.sensor) ||
                    !Byte(*Member(t, "value"), at + ".value", test.value) ||
                    !Byte(*Member(t, "min"), at + ".min", test.min) ||
                    !Byte(*Member(t, "max"), at + ".max", test.max)) {
                    return false;
                }
                // Byte lets 0 to 255 through, so the sensor number needs its own range: 0 and 9
                // are stopped here.
                if (test.sensor < 1 || test.sensor > 8) {
                    return Fail(at + ".sensor", "must be an oxygen sensor, 1 to 8");
                }
                ecu.sensorTests.push_back(test);
            }
        }
        if (const Json* cvns = Member(value, "cvns")) {
            if (!cvns->is_array()) { return Fail(where + ".cvns", "must be a list of CVNs"); }
            ecu.cvns.clear();
            for (std::size_t i = 0; i < cvns->size(); ++i) {
                const Json& c = (*cvns)[i];
                const std::string at = where + ".cvns[" + std::to_string(i) + "]";
                std::uint32_t cvn = 0;
                // The added prefix makes Unsigned read the digits as hexadecimal; without it
                // "00000010" would become ten instead of sixteen. Eight digits cannot exceed
                // 0xFFFFFFFF. A string that brings its own prefix, such as "0x123456", has the
                // right length but fails at its 'x'. The message Unsigned stores is replaced by
                // the one below.
                if (!c.is_string() || Text(c).size() != 8 || !Unsigned(Json("0x" + Text(c)), at, 0xFFFFFFFF, cvn)) {
                    return Fail(at, "must be 8 hexadecimal digits");
                }
                ecu.cvns.push_back(cvn);
            }
        }
        if (const Json* ipt = Member(value, "ipt")) {
            // The number of counts is checked before anything is changed. Any other length, 17 for
            // instance, is refused instead of being cut or padded.
            if (!ipt->is_array() || (ipt->size() != 16 && ipt->size() != 20)) {
                return Fail(where + ".ipt", "must be a list of 16 or 20 counts");
            }
            ecu.ipt.clear();
            for (std::size_t i = 0; i < ipt->size(); ++i) {
                std::uint32_t count = 0;
                // Each count is limited to 16 bits, 65535 at most, so the cast below does not
                // change it.
                if (!Unsigned((*ipt)[i], where + ".ipt[" + std::to_string(i) + "]", 0xFFFF, count)) { return false; }
                ecu.ipt.push_back(static_cast<std::uint16_t>(count));
            }
        }
        return true;
    }

    // 17 printable characters (the check digit is not checked, so a file can hold a wrong one),
    // or null for an ECU that reports none.
    bool Vin(const Json& value, const std::string& where, std::string& out) {
        // Null has to clear the string actively, because ReadEcu has already put the default VIN
        // into the first ECU.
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

    // Drops the default identifier before reading, so "calids": [] leaves the ECU with none. Any
    // number of identifiers is accepted; only the length of each is limited.
    bool Calids(const Json& value, const std::string& where, std::vector<std::string>& out) {
        if (!value.is_array()) { return Fail(where, "must be a list of calibration identifiers"); }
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

    // Accepts ASCII from space to tilde. Bytes of 0x80 and above are refused whether char is
    // signed or not: they are either negative, thus below 0x20, or above 0x7E. An empty text
    // passes, so callers check the length themselves.
    static bool Printable(const std::string& text) {
        for (const char c : text) {
            if (c < 0x20 || c > 0x7E) { return false; }
        }
        return true;
    }

    // null: no freeze frame; or {"code": ..., "values": {PID: [data bytes], ...}}.
    bool ReadFreezeFrame(const Json& value, const std::string& where, Ecu& ecu) {
        // Discards the frame ReadEcu derived from the stored codes, so that none of its values mix
        // with those of the file. With null the work ends here and the ECU has no frame.
        ecu.freezeFrame = FreezeFrame{};
        if (value.is_null()) { return true; }
        if (!OnlyKeys(value, where, {"code", "values"})) { return false; }
        const Json* code = Member(value, "code");
        if (code == nullptr) { return Fail(where, "\"code\" is missing"); }
        if (!code->is_string() || !ParseTroubleCode(Text(*code), ecu.freezeFrame.code)) {
            return Fail(where + ".code", "must be a code such as \"P0300\"");
        }
        // Set only once the code has been read. A frame without "values" is complete at this point
        // and holds just its code.
        ecu.freezeFrame.stored = true;
        const Json* values = Member(value, "values");
        if (values == nullptr) { return true; }
        if (!values->is_object()) { return Fail(where + ".values", "must be an object of PIDs and their data bytes"); }
        for (const auto& [name, bytes] : values->items()) {
            const std::string at = where + ".values." + name;
            FrozenValue frozen;
            // Member names are strings in JSON, so the name is wrapped as a value again and Pid
            // can treat it like an entry of "pids": "RPM", "12" and "0x0C" all work.
            if (!Pid(Json(name), at, frozen.pid)) { return false; }
            // The frame can hold only PIDs the ECU supports, which is why "pids" must have been
            // read before. PIDs 0x01 and 0x02 are refused even when supported; in the standard,
            // 0x02 is the trouble code of the frame, which the "code" member gives.
            if (!Supports(ecu, frozen.pid) || IsSupportList(frozen.pid) || frozen.pid == 0x01 || frozen.pid == 0x02) {
                return Fail(at, "not a PID this ECU keeps in its freeze frame");
            }
            const std::size_t length = PidDataLength(frozen.pid);
            // The length must match exactly, and it is checked before the loop below indexes the
            // array.
            if (!bytes.is_array() || bytes.size() != length) {
                return Fail(at, "must be a list of " + std::to_string(length) + " data bytes");
            }
            for (std::size_t i = 0; i < length; ++i) {
                std::uint8_t byte = 0;
                if (!Byte(bytes[i], at + "[" + std::to_string(i) + "]", byte)) { return false; }
                frozen.data.push_back(byte);
            }
            ecu.freezeFrame.values.push_back(std::move(frozen));
        }
        return true;
    }

    // A node's "response_ms" and "services": when it answers, and what it sends first.
    bool Response(const Json& node, const std::string& where, MsRange& responseMs, std::vector<ServiceHold>& holds) {
        // Shared by ECUs and GM modules. A missing "response_ms" leaves the caller's range
        // untouched, and a missing "services" leaves its holds.
        if (const Json* response = Member(node, "response_ms")) {
            if (!Range(*response, where + ".response_ms", responseMs)) { return false; }
        }
        const Json* services = Member(node, "services");
        if (services == nullptr) { return true; }
        if (!services->is_array()) { return Fail(where + ".services", "must be a list"); }
        holds.clear();
        for (std::size_t i = 0; i < services->size(); ++i) {
            const Json& item = (*services)[i];
            const std::string at = where + ".services[" + std::to_string(i) + "]";
            if (!OnlyKeys(item, at, {"service", "pending", "pending_ms", "busy"})) { return false; }
            ServiceHold hold;
            const Json* service = Member(item, "service");
            if (service == nullptr) { return Fail(at, "\"service\" is missing"); }
            if (!Byte(*service, at + ".service", hold.service)) { return false; }
            // One service may have only one entry, since two could give conflicting counts.
            // Comparing numbers, not text, catches 25 and "0x19" as the same service.
            for (const ServiceHold& other : holds) {
                if (other.service == hold.service) { return Fail(at + ".service", "appears twice"); }
            }
            // The three members below are optional, and one left out keeps the default of
            // ServiceHold. Their limits keep times small: even 100 pending answers 60000 ms apart
            // come to 6,000,000 ms, against 2,147,483,648 for half the 32-bit tick range.
            if (const Json* pending = Member(item, "pending")) {
                if (!Unsigned(*pending, at + ".pending", kMaxRepeats, hold.pending)) { return false; }
            }
            if (const Json* gap = Member(item, "pending_ms")) {
                if (!Unsigned(*gap, at + ".pending_ms", kMaxMs, hold.pendingMs)) { return false; }
            }
            if (const Json* busy = Member(item, "busy")) {
                if (!Unsigned(*busy, at + ".busy", kMaxRepeats, hold.busy)) { return false; }
            }
            holds.push_back(hold);
        }
        return true;
    }

    // Only the address is required. A module without "codes" is valid and simply has none to
    // report, like the one at 0x98 in the named scenario "codes".
    bool ReadModule(const Json& value, const std::string& where, GmModule& module) {
        if (!OnlyKeys(value, where, {"address", "codes", "end_status", "response_ms", "services"})) { return false; }
        const Json* address = Member(value, "address");
        if (address == nullptr) { return Fail(where, "\"address\" is missing"); }
        if (!Byte(*address, where + ".address", module.address)) { return false; }
        if (const Json* end = Member(value, "end_status")) {
            if (!Byte(*end, where + ".end_status", module.endStatus)) { return false; }
        }
        if (!Response(value, where, module.responseMs, module.holds)) { return false; }
        const Json* codes = Member(value, "codes");
        if (codes == nullptr) { return true; }
        if (!codes->is_array()) { return Fail(where + ".codes", "must be a list"); }
        for (std::size_t i = 0; i < codes->size(); ++i) {
            const Json& item = (*codes)[i];
            const std::string at = where + ".codes[" + std::to_string(i) + "]";
            if (!OnlyKeys(item, at, {"code", "status"})) { return false; }
            const Json* text = Member(item, "code");
            const Json* status = Member(item, "status");
            // Neither member has a default: a code without its status byte is an error, not a code
            // with status 0.
            if (text == nullptr || status == nullptr) { return Fail(at, "needs \"code\" and \"status\""); }
            ModuleCode code;
            if (!text->is_string() || !ParseTroubleCode(Text(*text), code.code)) {
                return Fail(at + ".code", "must be a code such as \"B1000\"");
            }
            if (!Byte(*status, at + ".status", code.status)) { return false; }
            module.codes.push_back(code);
        }
        return true;
    }

    // A number of milliseconds, or [min, max].
    bool Range(const Json& value, const std::string& where, MsRange& out) {
        // [60, 95] gives a range, a plain 30 becomes the range 30 to 30. The pair is read into a
        // local first, so `out` changes only when both ends are valid and in order; equal ends are
        // allowed.
        if (value.is_array()) {
            if (value.size() != 2) { return Fail(where, "must be a number of ms or [min, max]"); }
            MsRange r;
            if (!Unsigned(value[0], where + "[0]", kMaxMs, r.min)) { return false; }
            if (!Unsigned(value[1], where + "[1]", kMaxMs, r.max)) { return false; }
            if (r.max < r.min) { return Fail(where, "[min, max] with min no greater than max"); }
            out = r;
            return true;
        }
        std::uint32_t ms = 0;
        if (!Unsigned(value, where, kMaxMs, ms)) { return false; }
        out = {ms, ms};
        return true;
    }

    // The tables tie each JSON name to a field of Timing through a pointer to member, so a new
    // setting needs only a new row. Fields the file does not name keep the value they had, or the
    // one the profile gave them.
    bool ReadTiming(const Json& value, Timing& timing) {
        // clang-format off
    struct Row { const char* key; std::uint32_t Timing::*field; };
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
    // Settings with a minimum and a maximum have their own table because their fields are of type
    // MsRange and are read by Range, which accepts a number or a pair.
    struct RangeRow { const char* key; MsRange Timing::*field; };
    static constexpr RangeRow kRanges[] = {
      { "j1850_ms",           &Timing::j1850ResponseMs },
      { "iso_ms",             &Timing::isoResponseMs   },
    };
        // clang-format on
        if (!value.is_object()) { return Fail("timing", "must be an object"); }
        // The profile first, so that the members beside it change it wherever they stand.
        if (const Json* profile = Member(value, "profile")) {
            const std::string p = profile->is_string() ? Text(*profile) : "";
            if (p == "real") {
                timing = RealTiming();
            } else if (p == "fast") {
                timing = FastTiming();
            } else {
                return Fail("timing.profile", "must be \"real\" or \"fast\"");
            }
        }
        for (const auto& [name, member] : value.items()) {
            const std::string where = "timing." + name;
            // Already applied above. Without this skip it would match no row and be reported as
            // unknown.
            if (name == "profile") { continue; }
            bool known = false;
            for (const Row& r : kRows) {
                if (name != r.key) { continue; }
                known = true;
                // For "slow_ms" the expression selects timing.slowMs, which Unsigned then writes
                // directly.
                if (!Unsigned(member, where, kMaxMs, timing.*(r.field))) { return false; }
            }
            for (const RangeRow& r : kRanges) {
                if (name != r.key) { continue; }
                known = true;
                if (!Range(member, where, timing.*(r.field))) { return false; }
            }
            // Does the work of OnlyKeys for this object, with the two tables as the list of known
            // names.
            if (!known) { return Fail("timing", "unknown member \"" + name + "\""); }
        }
        return true;
    }

    // Every member of the root is optional, so an empty object is a valid scenario. The sections
    // are read in the fixed order below, whatever their order in the file.
    bool Read(const Json& root, Scenario& out) {
        if (!OnlyKeys(root, "scenario",
                      {"name", "network", "adapter", "ecus", "gm_modules", "faults", "timing", "key_bytes", "seed"})) {
            return false;
        }
        Scenario s;
        s.name = "file";
        if (const Json* name = Member(root, "name")) {
            if (!name->is_string()) { return Fail("name", "must be a string"); }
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
            // Five is also the number of record slots in a packet reply (kRecordSlots), so each
            // ECU can have one. An empty list is an error; leaving "ecus" out is the way to get
            // the default ECU.
            if (!ecus->is_array() || ecus->empty() || ecus->size() > 5) {
                return Fail("ecus", "must be a list of 1 to 5 ECUs");
            }
            for (std::size_t i = 0; i < ecus->size(); ++i) {
                Ecu ecu;
                const std::string at = "ecus[" + std::to_string(i) + "]";
                if (!ReadEcu((*ecus)[i], at, i == 0, ecu)) { return false; }
                // Functional requests reach all ECUs, so the address is what tells their answers
                // apart. The check follows ReadEcu because the address is known only then, and it
                // names the later of the two.
                for (const Ecu& other : s.ecus) {
                    if (other.address == ecu.address) { return Fail(at + ".address", "appears twice"); }
                }
                s.ecus.push_back(std::move(ecu));
            }
        } else {
            // Without "ecus" the car has one engine controller, with the same VIN and calibration
            // identifier that ReadEcu gives to a first ECU.
            s.ecus.push_back(EngineEcu(0x10));
            s.ecus[0].vin = kFileVin;
            s.ecus[0].calids = {kFileCalid};
        }
        if (const Json* modules = Member(root, "gm_modules")) {
            if (!modules->is_array()) { return Fail("gm_modules", "must be a list"); }
            for (std::size_t i = 0; i < modules->size(); ++i) {
                GmModule module;
                const std::string at = "gm_modules[" + std::to_string(i) + "]";
                if (!ReadModule((*modules)[i], at, module)) { return false; }
                // Addresses must be unique among the modules only. A module may share its address
                // with an ECU, as the one at 0x10 does in the named scenario "codes".
                for (const GmModule& other : s.modules) {
                    if (other.address == module.address) { return Fail(at + ".address", "appears twice"); }
                }
                s.modules.push_back(std::move(module));
            }
        }
        // Must come before the faults: a switch such as "slow=1500" writes to the same slowMs, and
        // a profile read afterwards would replace the whole Timing and lose it.
        if (const Json* timing = Member(root, "timing")) {
            if (!ReadTiming(*timing, s.timing)) { return false; }
        }
        if (const Json* keys = Member(root, "key_bytes")) {
            // The exact size matters because the loop below reads elements 0 and 1 without further
            // checks.
            if (!keys->is_array() || keys->size() != 2) { return Fail("key_bytes", "must be a list of two bytes"); }
            for (std::size_t i = 0; i < 2; ++i) {
                if (!Byte((*keys)[i], "key_bytes[" + std::to_string(i) + "]", s.keyBytes[i])) { return false; }
            }
        }
        if (const Json* seed = Member(root, "seed")) {
            if (!Unsigned(*seed, "seed", UINT32_MAX, s.seed)) { return false; }
        }
        if (const Json* faults = Member(root, "faults")) {
            if (!faults->is_array()) { return Fail("faults", "must be a list"); }
            for (std::size_t i = 0; i < faults->size(); ++i) {
                const Json& item = (*faults)[i];
                const std::string at = "faults[" + std::to_string(i) + "]";
                if (!item.is_string()) { return Fail(at, "must be a string such as \"negative@3\""); }
                FaultSetting setting;
                std::string why;
                // "slow=1500@4" starts the fault at the fourth message and also stores 1500 in the
                // timing, over any "slow_ms" of the file. The reason goes to a local string so
                // that Fail can put the index of the fault in front of it.
                if (!ParseFaultSwitch(Text(item), setting, &s.timing.slowMs, why)) { return Fail(at, why); }
                s.faults.push_back(setting);
            }
        }
        // The single place where the caller's scenario is written, reached only when every section
        // has been accepted.
        out = std::move(s);
        return true;
    }

private:
    // Belongs to the caller and must outlive the reader. It is written only on failure, so after a
    // success it still holds whatever it held before.
    std::string& error_;
};

}  // namespace

// Errors of syntax get the prefix "not valid JSON", while errors of content come from the reader
// with the path of the member. The reader writes straight into `error`, so its message needs no
// copying here.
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

// Adds only the file access and the file's name to ParseScenario. Messages therefore nest from the
// outside in, for example "car.json: ecus[1].address: appears twice".
bool LoadScenarioFile(const char* path, Scenario& out, std::string& error) {
    std::ifstream file(path == nullptr ? "" : path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read ") + (path == nullptr ? "(null)" : path);
        return false;
    }
    std::ostringstream text;
    // Copies the whole file in one go. An empty file inserts nothing, and the empty text is left
    // for ParseScenario to judge.
    text << file.rdbuf();
    std::string why;
    if (!ParseScenario(text.str(), out, why)) {
        error = std::string(path) + ": " + why;
        return false;
    }
    return true;
}

}  // namespace morvel::emulator
