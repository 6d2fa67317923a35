// Which Route Box protocol the plug-in speaks and whether it answers with
// canned vehicle replies. Both are fixed when the library is built
// (MORVEL_ADAPTER, MORVEL_SIMULATION); no request changes them.
#pragma once

#include <cstdint>

namespace morvel::link {

enum class AdapterVariant : std::uint8_t { FrameProtocol, PacketProtocol };

// The three configurations a library can be in, decided together when the
// configuration is set: tables of what each one does are indexed by it
// (live/adapter_backend.h holds the transactions each runs).
enum class Configuration : std::uint8_t { Frame, SimulatedFrame, Packet };
inline constexpr int kConfigurationCount = 3;

// The adapter backend (live/adapter_backend.h) decides which login, reading
// and trouble-code transaction runs. Below it, canned answers still change
// what the plug-in does (everything is still sent and received; only the
// verdict on what came is replaced):
// - route_box.cpp, RouteBoxCommand: every command counts as acknowledged,
//   and EnsurePortOpen moves to the host's baud rate whatever the box answered;
// - iso_init.cpp: the ISO 9141-2 initialisation counts as answered;
// - exchange.h, ExchangeFrame and ExchangePacket: the transaction's canned
//   answer is written over the first frame or record that came (link/answer.h,
//   WriteCannedFrame and WriteCannedRecord), and neither a busy module nor an
//   expired ISO 9141-2 session is asked again.
// The adapter for its part still decides, in route_box.cpp, whether
// EnsurePortOpen runs the line-rate handshake. The response window, the
// serial time of a reply and which ISO 9141-2 session can expire come with
// the exchange's wait plan (link/waits.h), which the protocol it speaks makes.

Configuration CurrentConfiguration();
AdapterVariant CurrentAdapter();
bool SimulationMode();
inline bool UsesPackets() { return CurrentAdapter() == AdapterVariant::PacketProtocol; }

// Internal, not exported: lets the tests reach all three configurations from
// one build. Simulation is only possible with the frame protocol; the
// combination is refused and nothing changes.
[[nodiscard]] bool SetConfiguration(AdapterVariant adapter, bool simulation);

}  // namespace morvel::link
