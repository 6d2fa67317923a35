#include "floors.h"

#include "link/config.h"
#include "morvel/morvel.h"
#include "route_box.h"
#include "tests/support/emulator_device.h"
#include "tests/support/library_state.h"

namespace morvel_bench {

using morvel::testing::Fake;

bool ComputeFloors(const TransactionKind& kind, int repetitions, std::vector<std::uint32_t>& floors,
                   std::string& error) {
    morvel::testing::ResetLibrary(kind.build == Build::Packet ? morvel::link::AdapterVariant::PacketProtocol
                                                              : morvel::link::AdapterVariant::FrameProtocol);
    auto device = morvel::testing::AttachEmulator(kind.scenario);
    if (kind.fault != nullptr) {
        morvel::emulator::FaultSetting fault;
        std::uint32_t slowMs = 0;
        if (!morvel::emulator::ParseFaultSwitch(kind.fault, fault, &slowMs, error)) return false;
        if (slowMs != 0) device->box().SetSlowMs(slowMs);
        device->box().SetFault(fault.fault, fault.fromMessage);
    }

    char reply[MORVEL_REPLY_CAPACITY];
    if (OMGetData("PORT_NUM=set|1|PORT_BAUD=set|19200", reply, nullptr) != MORVEL_STATUS_OK) {
        error = "selecting the port failed on the virtual clock";
        return false;
    }
    if (kind.setup != nullptr && OMGetData(kind.setup, reply, nullptr) != MORVEL_STATUS_OK) {
        error = std::string(kind.setup) + " failed on the virtual clock: " + reply;
        return false;
    }
    floors.clear();
    for (int i = 0; i < repetitions; ++i) {
        if (kind.before != nullptr) (void)OMGetData(kind.before, reply, nullptr);
        Fake().ClearLog();
        const MorvelStatus status = OMGetData(kind.timed, reply, nullptr);
        if (status != MORVEL_STATUS_OK || !ReplyIsExpected(kind, reply)) {
            error = std::string(kind.timed) + " on the virtual clock: status " + std::to_string(status) + ", " + reply;
            return false;
        }
        floors.push_back(Fake().SleptMs());
    }
    return true;
}

}  // namespace morvel_bench
