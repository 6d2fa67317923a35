// placeholder: being written
#include "live/parameter_read.h"
namespace morvel::live {
MorvelStatus ReadParameter(int, TransactionBuffer& tb) { tb.Start("N/A|"); return 0; }
}
