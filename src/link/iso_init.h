// The ISO 9141-2 initialisation through the frame adapter: the Route Box
// wakes the network at 5 baud and passes on the modules' key bytes.
#pragma once

#include "morvel/morvel.h"

namespace morvel::link {

// The initialisation of a login. Only TxFrame bytes 0, 2 and 3 are written;
// bytes 1, 4 and 5 go out as an earlier request left them. 0 when the network
// answered it; with canned answers it counts as answered.
[[nodiscard]] MorvelStatus InitialiseIso();

// The initialisation again, on a session the modules may have left: the
// request in TxFrame is kept. 0 when the network answered it.
[[nodiscard]] MorvelStatus ReinitialiseIso();

}  // namespace morvel::link
