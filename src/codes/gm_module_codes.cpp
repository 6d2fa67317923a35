// placeholder: being written
#include "codes/gm_module_codes.h"
namespace morvel::codes {
const GmModule kGmModules[kGmModuleCount] = {};
const GmStatusMask kGmMasks[kGmMaskCount] = {};
const GmModule* MatchGmRead(const char*, const GmStatusMask**) { return nullptr; }
const GmModule* MatchGmClear(const char*) { return nullptr; }
MorvelStatus ReadGmCodes(const GmModule&, std::uint8_t, TransactionBuffer&) { return 0; }
MorvelStatus ClearGmCodes(const GmModule&, TransactionBuffer&) { return 0; }
}
