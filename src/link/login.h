// Logging in to one vehicle network and out again. A login opens the port if
// needed, names the network to the Route Box, initialises ISO 9141-2 where it
// must, and proves the link with mode 01 PID 0x00. It leaves the network
// in the session and the header in the transmit buffer that every later request sends with.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "morvel/morvel.h"

namespace morvel::link {

// network: kNetworkPwm, kNetworkVpw, kNetworkIsoFrame or kNetworkKwpFrame.
// On the K-line the key bytes of the initialisation must name the login's
// protocol (08 08, 94 94 or another pair ISO 9141-2, xx 8F ISO 14230-4),
// else the login ends with 255 as when the car does not answer.
[[nodiscard]] MorvelStatus LoginFrame(LinkState& state, std::int32_t network);
// network: kNetworkPwm, kNetworkVpw, kNetworkIsoPacket or kNetworkKwpPacket;
// the last ends at once with MORVEL_STATUS_NETWORK_NOT_OFFERED.
[[nodiscard]] MorvelStatus LoginPacket(LinkState& state, std::int32_t network);

// Tells the Route Box to go back to 19200 (its answer is not needed) and
// closes the port. 0, or 7 when closing failed (the port is marked closed).
[[nodiscard]] MorvelStatus Logout(LinkState& state);

}  // namespace morvel::link
