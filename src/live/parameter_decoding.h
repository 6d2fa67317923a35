// One ECU answer to a mode 01 request, decoded into the value text that stands
// between "=" and "|" in the reply item, in US units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/text_buffer.h"

namespace morvel::live {

// The longest value text is that of PID 0x20 with all 32 bits set, 290
// characters; PID 0x00's is 222.
inline constexpr std::size_t kLongestValueText = 290;
inline constexpr std::size_t kDecodedTextCapacity = kLongestValueText + 2;
using DecodedText = FixedText<kDecodedTextCapacity>;

// Which rules read an answer. The first 33 parameters read PIDs 0x00 to 0x20
// as hosts have always been shown them: PID 0x20 is a parameter left
// undecoded, and no later PID is read (RuleForPid). Every later reading uses
// the rules of every PID from 0x00 to 0x60 (PidRule): the later PIDs are
// decoded and PID 0x20 lists the later PIDs supported. The two differ at PID
// 0x20 alone.
enum class Rules : std::uint8_t { FirstParameters, EveryPid };

// Reads buffer[position + 4] (service), [position + 5] (PID, chooses the rule)
// and [position + 6 .. position + 9] (data bytes A to D); the caller
// guarantees those ten bytes are readable. Cannot fail: every input yields a text.
void DecodeParameter(const std::uint8_t* buffer, std::size_t position, Rules rules, DecodedText& out);

// The data bytes after the PID that the rule of `pid` reads: an answer with
// fewer is not a reading of it.
int DataBytesOf(std::uint8_t pid, Rules rules);

}  // namespace morvel::live
