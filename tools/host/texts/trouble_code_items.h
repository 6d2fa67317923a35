// Reading the trouble-code items of the plug-in: the generic stored and
// pending codes ("DTC03=,P0143,|") and the GM module reads
// ("DTCGM_ENGINE_MIL=,P0143, passed last test, ...|").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::host {

struct TroubleCode {
    std::string code;        // five characters, "P0143"
    std::string statusText;  // GM reads: the module's reading of the status byte, if given
};

struct CodeReading {
    std::vector<TroubleCode> codes;
    std::string note;  // what the vehicle side reported instead, "No Server Response"
};

// The value of a generic read (after "DTC03=" or "DTC07="). The packet
// adapter pads each module's answer to three codes with "00000"; those are
// not codes and are left out.
[[nodiscard]] CodeReading ReadGenericCodes(std::string_view value);

// The value of a GM read (after "DTCGM_<MODULE>_<KIND>="). The item holds the
// codes in order and, at each change of status byte, the status text of the
// group before the change, written after the first code of the new group;
// the last group's text closes the item only when both bytes of its last code
// are non-zero. The texts are given back to the codes they describe; a code
// whose text the module never sent keeps an empty one. The 00 00 record that
// closes a module's list is not a code and is left out.
[[nodiscard]] CodeReading ReadGmCodes(std::string_view value);

// The GM modules by the name their read keywords carry, and the name their
// reply keys carry (the driver's door module is spelled differently).
struct GmModule {
    const char* keywordName;  // "DTCGM_<keywordName>_MIL=get"
    const char* replyName;    // "DTCGM_<replyName>_MIL="
    std::uint8_t address;     // on the vehicle network
};

// The three GM reads of each module: keyword suffix and reply key suffix.
struct GmReadKind {
    const char* keywordSuffix;  // "_MIL=get"
    const char* replySuffix;    // "_MIL"
    const char* label;          // for people
};

inline constexpr int kGmModuleCount = 32;
inline constexpr int kGmReadKindCount = 3;
extern const GmModule kGmModules[kGmModuleCount];
extern const GmReadKind kGmReadKinds[kGmReadKindCount];

}  // namespace morvel::host
