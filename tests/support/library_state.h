// Puts the plug-in back into its state at load, in the configuration a test
// asks for, on a fresh fake machine.
#pragma once

#include "link/config.h"
#include "tests/support/fake_platform.h"

namespace morvel::testing {

void ResetLibrary(link::AdapterVariant adapter = link::AdapterVariant::FrameProtocol, bool simulation = false);

// Strings for building hexadecimal byte lists in tests: Hex("16 68 6A").
Bytes Hex(const char* text);

// A frame as the frame adapter passes it on: its length byte, the message
// (header, service, data) and the check byte of the network.
Bytes J1850Entry(const char* message);
Bytes J1850Entry(const Bytes& message);
Bytes IsoEntry(const char* message);

}  // namespace morvel::testing
