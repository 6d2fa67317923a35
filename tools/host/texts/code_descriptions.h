// What a generic trouble code means, in the words of SAE J2012: the text a
// mechanic looks up for P0420 or U0100. Manufacturer codes (P1xxx, B1xxx ...)
// mean what their maker says and have no generic text.
#pragma once

#include <string_view>

namespace morvel::host {

struct CodeDescription {
    const char* code;  // five characters, "P0420"
    const char* text;
};

// The generic powertrain codes P0001 to P0999, the common generic P2xxx codes
// and the generic network codes U0001 to U0300 that are defined, sorted by
// code.
inline constexpr int kCodeDescriptionCount = 1414;
extern const CodeDescription kCodeDescriptions[kCodeDescriptionCount];

inline constexpr std::string_view kManufacturerSpecific = "manufacturer specific";

// The text of a code: its generic description, kManufacturerSpecific for a
// code in a maker's range, or an empty text for a generic code without one
// here (or for anything that is not a code).
[[nodiscard]] std::string_view DescribeTroubleCode(std::string_view code);

}  // namespace morvel::host
