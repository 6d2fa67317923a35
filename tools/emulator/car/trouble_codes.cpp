/*
 * Converts trouble codes between text and two bytes through the tools helpers; a failed parse
 * leaves the caller's code unchanged.
 */
#include "scenario.h"
#include "tool_text.h"

namespace morvel::emulator {

bool ParseTroubleCode(std::string_view text, TroubleCode& out) {
    TroubleCode code;
    if (!tools::ParseTroubleCode(text, code.high, code.low)) { return false; }
    out = code;
    return true;
}

std::string FormatTroubleCode(TroubleCode code) { return tools::TroubleCodeText(code.high, code.low); }

}  // namespace morvel::emulator
