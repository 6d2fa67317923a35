// placeholder: being written
#include "plugin/poll_scheduler.h"
namespace morvel::plugin {
PollTableSlots PollTable = {};
const ParameterKeyword kParameterKeywords[kParameterKeywordRows] = {};
void PlaceOnce(int) {}
void PlaceRepeated(int, std::int32_t) {}
void ClearAllSlots() {}
MorvelStatus ServiceLoop(ReplyText& reply, MorvelHostCallback callback, TransactionBuffer&) {
    if (callback != nullptr) callback(reply.buffer(), 0);
    return 0;
}
}
