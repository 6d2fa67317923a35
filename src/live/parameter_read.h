// Reading one parameter from the vehicle into its reply item, and the slots
// of the PollTable that readings wait in.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "link/text_buffer.h"
#include "live/parameter_catalogue.h"
#include "morvel/morvel.h"

namespace morvel::live {

// The slots, in the order the ServiceLoop serves them. The first 33 are the
// mode 01 parameters of the catalogue, slot = PID. The rest came later:
// - the later PIDs 0x20 to 0x60 as PidRule decodes them (slot 32 stays PID
//   0x20 undecoded, as it always read);
// - the freeze frame (mode 02, frame 0) of every PID 0x00 to 0x60;
// - the vehicle identification number and the calibration identifiers (mode 09);
// - the on-board test results (modes 06 and 05), the calibration verification
//   numbers and the in-use performance counters (mode 09).
inline constexpr int kFirstLaterSlot = kParameterCount;
inline constexpr int kFirstFreezeFrameSlot = kFirstLaterSlot + (kLastPid - kFirstLaterPid + 1);
inline constexpr int kVinSlot = kFirstFreezeFrameSlot + kLastPid + 1;
inline constexpr int kCalidSlot = kVinSlot + 1;
inline constexpr int kMonitorTestsSlot = kCalidSlot + 1;
inline constexpr int kOxygenSensorTestsSlot = kMonitorTestsSlot + 1;
inline constexpr int kCvnSlot = kOxygenSensorTestsSlot + 1;
inline constexpr int kIptSlot = kCvnSlot + 1;
inline constexpr int kSlotCount = kIptSlot + 1;

// The reply key of a slot's reading: prefix and key, "FF-" and "RPM" for the
// freeze frame's engine speed. Both empty for a slot with no key.
struct SlotName {
    const char* prefix;
    const char* key;
};
SlotName NameOfSlot(int slot);

// The requests the host may place in a slot beyond the first 33 (those have
// the host's own words, kept by the scheduler): "<prefix><key>=get", and
// "=stream" for the later PIDs. Only what has a value is requested: a PID
// without a decoding, and in a freeze frame the listings and monitor
// statuses, which it does not hold.
enum class SlotVerbs : std::uint8_t { None, Get, GetAndStream };
SlotVerbs VerbsOfSlot(int slot);

// Writes "<key>=" and the value(s) or a failure text, and "|" on status 0, into
// replyItem from its first byte. Any slot; the form is the adapter backend's;
// simulation is handled inside the frame form. 0, 8, 9 or 17.
[[nodiscard]] MorvelStatus ReadParameter(link::LinkState& state, int slot, TransactionBuffer& replyItem);

// One reading of a mode 01 PID or of the freeze frame, in each adapter's form
// (the adapter backend's entries).
struct Reading;
[[nodiscard]] MorvelStatus ReadFrame(link::LinkState& state, const Reading& r, TransactionBuffer& replyItem);
[[nodiscard]] MorvelStatus ReadPacket(link::LinkState& state, const Reading& r, TransactionBuffer& replyItem);

}  // namespace morvel::live
