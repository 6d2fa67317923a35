#include "floors.h"

#include <algorithm>
#include <memory>
#include <string_view>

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

// The reads whose answers come as numbered messages (mode 09). With early
// replies the frame adapter's read ends once each module has sent as many
// messages as its last whole answer had: no window follows the last frame, and
// the read ends when that frame's entry (its length byte and the message) is in.
// A mode 09 message is 11 bytes on every network: 3 header bytes, 49, the
// InfoType and the message number, 4 data bytes and the check byte.
struct NumberedAnswer {
    std::string_view request;
    std::size_t messageBytes;
};
constexpr NumberedAnswer kNumberedAnswers[] = {
    {"VIN=get", 11},
    {"CALID=get", 11},
};

const NumberedAnswer* NumberedAnswerOf(const TransactionKind& kind) {
    for (const NumberedAnswer& answer : kNumberedAnswers) {
        if (answer.request == kind.timed) { return &answer; }
    }
    return nullptr;
}

// The emulator at the far end of the line, counting the bytes the plug-in
// takes from it: every answer entry has to cross the serial line.
class CountingDevice : public morvel::testing::EmulatorDevice {
public:
    using EmulatorDevice::EmulatorDevice;
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) override {
        const std::size_t taken = EmulatorDevice::Take(out, max, nowMs);
        taken_ += taken;
        return taken;
    }
    std::size_t TakeCount() {
        const std::size_t taken = taken_;
        taken_ = 0;
        return taken;
    }

private:
    std::size_t taken_ = 0;
};

std::shared_ptr<CountingDevice> AttachCar(const TransactionKind& kind, std::string& error) {
    const std::string argument = ScenarioArgument(kind);
    emulator::Scenario scenario;
    if (argument == kind.scenario) {
        bool ok = false;
        scenario = emulator::ScenarioByName(kind.scenario, &ok);
        if (!ok) {
            error = std::string("no scenario ") + kind.scenario;
            return nullptr;
        }
    } else if (!emulator::LoadScenarioFile(argument.c_str(), scenario, error)) {
        return nullptr;
    }
    auto device = std::make_shared<CountingDevice>(std::move(scenario));
    Fake().Attach(device);
    return device;
}

// What the answer to the request written at `startUs` must take: the request,
// the modules' answer times and their frames on the bus; then, where the read
// has to wait for it (codes and clears; every read through the packet
// adapter, whose box waits it out itself before its reply), the window after
// the last frame; and with the packet adapter its reply on the serial line.
// An early read of numbered messages through the frame adapter waits for no
// window: it ends when the last frame's entry has crossed the serial line, and
// no sooner than the request's bytes and then every answer entry's
// (`requestBytes`, `answerBytes`) could cross it, one after another: on J1850
// PWM the bus carries the frames faster than 19200 bit/s takes them on.
bool BusFloorMs(const TransactionKind& kind, emulator::RouteBox& box, std::uint64_t startUs, std::size_t requestBytes,
                std::size_t answerBytes, double& floorMs) {
    const std::uint64_t endUs = box.LastAnswerEndUs();
    if (endUs <= startUs) { return false; }
    const emulator::Scenario& s = box.scenario();
    std::uint64_t us = endUs - startUs;
    const NumberedAnswer* numbered = NumberedAnswerOf(kind);
    if (kind.build == Build::Frame && kind.wait == Wait::Early && numbered != nullptr) {
        us += emulator::SerialUs(s.timing, 1 + numbered->messageBytes, box.LineRate());
        us = std::max(us, emulator::SerialUs(s.timing, requestBytes + answerBytes, box.LineRate()));
        floorMs = static_cast<double>(us) / 1000.0;
        return true;
    }
    const std::uint32_t windowMs = s.network == emulator::Network::Iso ? kIsoWindowMs : kJ1850WindowMs;
    us += std::uint64_t{windowMs} * 1000;
    if (kind.build == Build::Packet) {
        us += emulator::SerialUs(s.timing, emulator::kPacketReplyBytes, box.LineRate());
    }
    floorMs = static_cast<double>(us) / 1000.0;
    return true;
}

}  // namespace

bool ComputeFloors(const TransactionKind& kind, Wait wait, int repetitions, Floors& floors, std::string& error) {
    morvel::testing::ResetLibrary(kind.build == Build::Packet ? morvel::link::AdapterVariant::PacketProtocol
                                                              : morvel::link::AdapterVariant::FrameProtocol);
    auto device = AttachCar(kind, error);
    if (device == nullptr) { return false; }
    if (kind.fault != nullptr) {
        emulator::FaultSetting fault;
        std::uint32_t slowMs = 0;
        if (!emulator::ParseFaultSwitch(kind.fault, fault, &slowMs, error)) { return false; }
        if (slowMs != 0) { device->box().SetSlowMs(slowMs); }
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
        if (kind.before != nullptr) { (void)OMGetData(kind.before, reply, nullptr); }
        Fake().ClearLog();
        (void)device->TakeCount();
        const std::uint64_t startUs = device->box().ClockUs(Fake().Now());
        const MorvelStatus status = OMGetData(kind.timed, reply, nullptr);
        if (status != MORVEL_STATUS_OK || !ReplyIsExpected(kind, reply)) {
            error = std::string(kind.timed) + " on the virtual clock: status " + std::to_string(status) + ", " + reply;
            return false;
        }
        floors.stepsMs.push_back(Fake().SleptMs());
        double busMs = 0;
        const std::size_t requestBytes = Fake().WrittenBytes().size();
        floors.busMs.push_back(
            BusFloorMs(kind, device->box(), startUs, requestBytes, device->TakeCount(), busMs) ? busMs : 0.0);
    }
    return true;
}

}  // namespace morvel_bench
