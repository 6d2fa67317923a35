// One ECU answer to a mode 01 request, decoded into the value text that stands
// between "=" and "|" in the reply item, in US units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/text_buffer.h"

namespace morvel::live {

// The longest value text is 222 characters (PID 0x00 with all 32 bits set).
inline constexpr std::size_t kDecodedTextCapacity = 224;
using DecodedText = FixedText<kDecodedTextCapacity>;

// Reads buffer[position + 4] (service), [position + 5] (PID, chooses the rule)
// and [position + 6 .. position + 9] (data bytes A to D); the caller
// guarantees those ten bytes are readable. Cannot fail: every input yields a text.
void DecodeParameter(const std::uint8_t* buffer, std::size_t position, DecodedText& out);

// The data bytes after the PID that the rule of `pid` reads: an answer with
// fewer is not a reading of it.
int DataBytesOf(std::uint8_t pid);

}  // namespace morvel::live
