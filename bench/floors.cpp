#include "floors.h"

#include <memory>

#include "link/config.h"
#include "morvel/morvel.h"
#include "route_box.h"
#include "scenario.h"
#include "tests/support/emulator_device.h"
#include "tests/support/library_state.h"

namespace morvel_bench {

namespace {

using morvel::testing::Fake;
namespace emulator = morvel::emulator;

// The time a further module may still begin its answer after the last frame (P2 max).
constexpr std::uint32_t kJ1850WindowMs = 100;
constexpr std::uint32_t kIsoWindowMs = 50;

std::shared_ptr<morvel::testing::EmulatorDevice> AttachCar(const TransactionKind& kind, std::string& error) {
    const std::string argument = ScenarioArgument(kind);
    if (argument == kind.scenario) return morvel::testing::AttachEmulator(kind.scenario);
    emulator::Scenario scenario;
    if (!emulator::LoadScenarioFile(argument.c_str(), scenario, error)) return nullptr;
    auto device = std::make_shared<morvel::testing::EmulatorDevice>(std::move(scenario));
    Fake().Attach(device);
    return device;
}

// The bus time of the answer to the request written at `startUs`, with the window after it.
bool BusFloorMs(const TransactionKind& kind, emulator::RouteBox& box, std::uint64_t startUs, double& floorMs) {
    const std::uint64_t endUs = box.LastAnswerEndUs();
    if (endUs <= startUs) return false;
    const emulator::Scenario& s = box.scenario();
    const std::uint32_t windowMs = s.network == emulator::Network::Iso ? kIsoWindowMs : kJ1850WindowMs;
    std::uint64_t us = endUs - startUs + std::uint64_t{windowMs} * 1000;
    if (kind.build == Build::Packet) us += emulator::SerialUs(s.timing, emulator::kPacketReplyBytes, box.LineRate());
    floorMs = static_cast<double>(us) / 1000.0;
    return true;
}

}  // namespace

bool ComputeFloors(const TransactionKind& kind, Wait wait, int repetitions, Floors& floors, std::string& error) {
    morvel::testing::ResetLibrary(kind.build == Build::Packet ? morvel::link::AdapterVariant::PacketProtocol
                                                              : morvel::link::AdapterVariant::FrameProtocol);
    auto device = AttachCar(kind, error);
    if (device == nullptr) return false;
    if (kind.fault != nullptr) {
        emulator::FaultSetting fault;
        std::uint32_t slowMs = 0;
        if (!emulator::ParseFaultSwitch(kind.fault, fault, &slowMs, error)) return false;
        if (slowMs != 0) device->box().SetSlowMs(slowMs);
        device->box().SetFault(fault.fault, fault.fromMessage);
    }

    char reply[MORVEL_REPLY_CAPACITY];
    if (OMGetData("PORT_NUM=set|1|PORT_BAUD=set|19200", reply, nullptr) != MORVEL_STATUS_OK ||
        OMGetData(ReplyWaitRequest(wait), reply, nullptr) != MORVEL_STATUS_OK) {
        error = "selecting the port and the wait mode failed on the virtual clock";
        return false;
    }
    if (kind.setup != nullptr && OMGetData(kind.setup, reply, nullptr) != MORVEL_STATUS_OK) {
        error = std::string(kind.setup) + " failed on the virtual clock: " + reply;
        return false;
    }
    floors = Floors{};
    for (int i = 0; i < repetitions; ++i) {
        if (kind.before != nullptr) (void)OMGetData(kind.before, reply, nullptr);
        Fake().ClearLog();
        const std::uint64_t startUs = device->box().ClockUs(Fake().Now());
        const MorvelStatus status = OMGetData(kind.timed, reply, nullptr);
        if (status != MORVEL_STATUS_OK || !ReplyIsExpected(kind, reply)) {
            error = std::string(kind.timed) + " on the virtual clock: status " + std::to_string(status) + ", " + reply;
            return false;
        }
        floors.stepsMs.push_back(Fake().SleptMs());
        double busMs = 0;
        floors.busMs.push_back(BusFloorMs(kind, device->box(), startUs, busMs) ? busMs : 0.0);
    }
    return true;
}

}  // namespace morvel_bench
