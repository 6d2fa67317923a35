// The enhanced trouble codes of the 32 GM modules: read by status (service
// 0x19, with a plain-language reading of each status byte) and clear (service
// 0x14), physically addressed to one module, always as packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/text_buffer.h"
#include "morvel/morvel.h"

namespace morvel::codes {

struct GmModule {
    std::uint8_t address;
    const char* readName;   // as the read keywords spell it
    const char* clearName;  // as the clear keyword spells it
    const char* tag;        // as the reply items carry it, with its leading "_"
    bool cannedClear;       // with canned answers it has a GM clear of its own; the others fall back
                            // to the emission-code clear
};

struct GmStatusMask {
    std::uint8_t mask;
    const char* keywordSuffix;  // "_MIL=get"
    const char* keySuffix;      // "_MIL="
};

inline constexpr int kGmModuleCount = 32;
inline constexpr int kGmMaskCount = 3;
extern const GmModule kGmModules[kGmModuleCount];
extern const GmStatusMask kGmMasks[kGmMaskCount];

// The read keywords are "DTCGM_" + readName + keywordSuffix, the clear keywords
// "CLEARGM_" + clearName + "=get". These match a whole token against them.
const GmModule* MatchGmRead(const char* token, const GmStatusMask** mask);
const GmModule* MatchGmClear(const char* token);

// The reading of one status byte: 196 to 216 characters.
inline constexpr std::size_t kGmStatusTextCapacity = 224;
using GmStatusText = FixedText<kGmStatusTextCapacity>;
void FormatGmStatus(std::uint8_t status, GmStatusText& out);

[[nodiscard]] MorvelStatus ReadGmCodes(link::LinkState& state, const GmModule& module, std::uint8_t mask,
                                       TransactionBuffer& replyItem);
[[nodiscard]] MorvelStatus ClearGmCodes(link::LinkState& state, const GmModule& module, TransactionBuffer& replyItem);

}  // namespace morvel::codes
