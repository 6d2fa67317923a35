#include "spinning_loop.h"

#include <cstring>

#include "link/text_buffer.h"
#include "live/parameter_read.h"
#include "platform/platform.h"

namespace morvel_bench {

MorvelStatus SpinningServiceLoop(SpinningTable& table, char* reply, MorvelHostCallback callback) {
    morvel::TransactionBuffer replyItem;
    reply[0] = '\0';
    for (;;) {
        bool anyActive = false;
        for (int slot = 0; slot < morvel::live::kParameterCount; ++slot) {
            if (table.active[slot] == 0) { continue; }
            const std::uint32_t now = morvel::platform::TickCount();
            anyActive = true;
            if (now - table.lastRun[slot] < table.interval[slot]) { continue; }

            const MorvelStatus status = morvel::live::ReadParameter(morvel::plugin::PluginState(), slot, replyItem);
            if (table.interval[slot] != 0) {
                table.lastRun[slot] = now;
            } else {
                table.active[slot] = 0;
            }
            const std::size_t length = std::strlen(reply);
            if (length + replyItem.length < MORVEL_REPLY_CAPACITY) {
                std::memcpy(reply + length, replyItem.text, replyItem.length + 1);
            }
            callback(reply, status);
            if (std::strcmp(reply, "Break") == 0) { return status; }
            if (std::strcmp(reply, "Stop") == 0) { table.active[slot] = 0; }
            reply[0] = '\0';
            if (status > MORVEL_STATUS_OK) { return status; }
        }
        // No sleep: the next pass starts at once, due slot or not.
        if (!anyActive) {
            callback(reply, MORVEL_STATUS_OK);
            return MORVEL_STATUS_OK;
        }
    }
}

}  // namespace morvel_bench
