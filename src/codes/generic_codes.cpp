// placeholder: being written
#include "codes/generic_codes.h"
namespace morvel::codes {
MorvelStatus ReadCodesPacket(CodeKind, TransactionBuffer& tb) { tb.Start("DTC03="); return 0; }
MorvelStatus ReadCodesFrame(CodeKind, TransactionBuffer& tb) { tb.Start("DTC03=,"); return 0; }
MorvelStatus ClearCodesPacket(TransactionBuffer& tb) { tb.Start("CLEAR04="); return 0; }
MorvelStatus ClearCodesFrame(TransactionBuffer& tb) { tb.Start("CLEAR04="); return 0; }
}
