// Which Route Box protocol the plug-in speaks and whether it answers with
// canned vehicle replies. Both are fixed when the library is built
// (MORVEL_ADAPTER, MORVEL_SIMULATION); no request changes them.
#pragma once

#include <cstdint>

namespace morvel::link {

enum class AdapterVariant : std::uint8_t { FrameProtocol, PacketProtocol };

// Where canned answers change what the plug-in does (everything is still sent
// and received; only the verdict on what came is replaced):
// - serial_port.cpp, RouteBoxCommand: every command counts as acknowledged,
//   and EnsurePortOpen moves to PortBaud whatever the box answered;
// - login.cpp: the ISO 9141-2 initialisation counts as answered, the mode 01
//   request as answered positively;
// - parameter_read.cpp, generic_codes.cpp, gm_module_codes.cpp: each
//   transaction writes its canned answer over the first frame or record that
//   came (link/answer.h, WriteCannedFrame and WriteCannedRecord);
// - plugin/command_table.cpp: which form each trouble-code command runs, and
//   which modules keep a GM clear of their own (the module table's column).

AdapterVariant CurrentAdapter();
bool SimulationMode();
inline bool UsesPackets() { return CurrentAdapter() == AdapterVariant::PacketProtocol; }

// Internal, not exported: lets the tests reach all three configurations from
// one build. Simulation is only possible with the frame protocol; the
// combination is refused and nothing changes.
[[nodiscard]] bool SetConfiguration(AdapterVariant adapter, bool simulation);

}  // namespace morvel::link
