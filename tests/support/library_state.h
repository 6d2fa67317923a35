// Puts the plug-in back into its state at load, in the configuration a test
// asks for, on a fresh fake machine.
#pragma once

#include "link/config.h"
#include "tests/support/fake_platform.h"

namespace morvel::testing {

void ResetLibrary(link::AdapterVariant adapter = link::AdapterVariant::FrameProtocol, bool simulation = false);

// Strings for building hexadecimal byte lists in tests: Hex("16 68 6A").
Bytes Hex(const char* text);

}  // namespace morvel::testing
