// The ISO 9141-2 initialisation through the frame adapter: the Route Box
// wakes the network at 5 baud and passes on the modules' key bytes, which
// tell the protocol the car speaks on the K-line after it.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "morvel/morvel.h"

namespace morvel::link {

// Key bytes 08 08 and 94 94 (P2 min 0: a module may answer at once) say ISO
// 9141-2; a second key byte 0x8F (E9 8F, 6B 8F, 6D 8F, EF 8F) says ISO
// 14230-4. Any other pair is taken as ISO 9141-2, as before the key bytes
// were read.
enum class KeyBytesSay : std::uint8_t { Iso9141, Iso9141AnswersAtOnce, Iso14230, Unknown };
KeyBytesSay ReadKeyBytes(std::uint8_t first, std::uint8_t second);
inline constexpr std::uint8_t kKwpKeyByte = 0x8F;

// What the key bytes of the last answered initialisation said (Unknown
// before one; canned answers carry none).
KeyBytesSay LastKeyBytes(const LinkState& state);
inline bool KeyBytesSaidKwp(const LinkState& state) { return LastKeyBytes(state) == KeyBytesSay::Iso14230; }
// A network command may have reached the Route Box, whatever came back: the
// K-line session of the last initialisation is no longer the line's.
void ForgetKeyBytes(LinkState& state);

// The initialisation of a login. Only the transmit buffer's bytes 0, 2 and 3 are written;
// bytes 1, 4 and 5 go out as an earlier request left them. 0 when the network
// answered it; with canned answers it counts as answered. The key bytes of
// the answer are kept (LastKeyBytes) and named in the trace.
[[nodiscard]] MorvelStatus InitialiseIso(LinkState& state);

// The initialisation again, on a session the modules may have left: the
// request in the transmit buffer is kept. 0 when the network answered it.
[[nodiscard]] MorvelStatus ReinitialiseIso(LinkState& state);

}  // namespace morvel::link
