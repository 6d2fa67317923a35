// Puts the plug-in back into its state at load, in the configuration a test
// asks for, on a fresh fake machine.
#pragma once

#include "link/config.h"
#include "link/link_state.h"
#include "tests/support/fake_platform.h"

namespace morvel::testing {

// The link state the plug-in's requests run on (what OMGetData hands down).
link::LinkState& Link();

void ResetLibrary(link::AdapterVariant adapter = link::AdapterVariant::FrameProtocol, bool simulation = false);

// What a login leaves in `state`, without running one: `header` (three
// bytes) in the transmit buffer, the network, and with the packet adapter the
// network byte of VPW.
void SetLoginState(link::LinkState& state, std::int32_t network, const char* header);

// Strings for building hexadecimal byte lists in tests: Hex("16 68 6A").
Bytes Hex(const char* text);

// A frame as the frame adapter passes it on: its length byte, the message
// (header, service, data) and the check byte of the network.
Bytes J1850Entry(const char* message);
Bytes J1850Entry(const Bytes& message);
Bytes IsoEntry(const char* message);

// A ResponseRecord as the packet adapter sends it: its length byte, the
// message (header, service, data), zeros up to its 14 bytes.
Bytes PacketRecord(const char* message);
// A packet reply: the ReplyStatus byte, the records, and empty slots up to
// `slots` records in all (five: the whole 71-byte reply).
Bytes PacketReply(const std::vector<Bytes>& records, std::uint8_t status = 0x01, std::size_t slots = 5);

// What the Route Box and a car answer to a login: the box's acknowledgements
// of the line-rate command (19200) and of each network command, the ISO
// 9141-2 initialisation's answer, and the car's answer to PID 0x00 on J1850
// and on ISO 9141-2.
inline const Bytes kAck19200 = Hex("01 F4");
inline const Bytes kAckPwm = Hex("01 F1");
inline const Bytes kAckVpw = Hex("01 F2");
inline const Bytes kAckIso = Hex("01 FA");
inline const Bytes kIsoInitialised = Hex("03 55 08 08");
inline const Bytes kSupported = J1850Entry("48 6B 10 41 00 BE 1F A8 13");
inline const Bytes kSupportedIso = IsoEntry("48 6B 10 41 00 BE 1F A8 13");

}  // namespace morvel::testing
