// Values the vehicle marks as not in use. SAE J1979 gives an oxygen sensor's
// short-term fuel trim byte (PIDs 0x14 to 0x1B) the value 0xFF when the
// sensor is not used in the trim calculation; the plug-in writes every byte
// as its number, 0xFF as a trim of 99.22 %, which the host shows as "not
// used" instead.
#pragma once

#include <cstdint>
#include <string>

#include "parameters.h"

namespace morvel::host {

inline constexpr const char* kNotUsed = "not used";

// Whether the PID's data byte `index` (0 for A) of value 0xFF means "not used".
[[nodiscard]] bool ByteMarksNotUsed(std::uint8_t pid, std::size_t index);

// The reading with every field the vehicle marked as not used (one module's
// value of several, too) reading "not used".
void MarkNotUsed(const LiveParameter& parameter, FieldReading& reading);

// A field's unit, or none for a value that is no reading ("not used").
[[nodiscard]] std::string UnitOfValue(const std::string& value, const std::string& unit);

}  // namespace morvel::host
