// Which Route Box protocol the plug-in speaks and whether it answers with
// canned vehicle replies. Both are fixed when the library is built
// (MORVEL_ADAPTER, MORVEL_SIMULATION); no request changes them.
#pragma once

#include <cstdint>

namespace morvel::link {

enum class AdapterVariant : std::uint8_t { FrameProtocol, PacketProtocol };

AdapterVariant CurrentAdapter();
bool SimulationMode();
inline bool UsesPackets() { return CurrentAdapter() == AdapterVariant::PacketProtocol; }

// Internal, not exported: lets the tests reach all three configurations from
// one build. Simulation is only possible with the frame protocol; the
// combination is refused and nothing changes.
[[nodiscard]] bool SetConfiguration(AdapterVariant adapter, bool simulation);

}  // namespace morvel::link
