#include "tests/support/emulator_device.h"

#include <stdexcept>

namespace morvel::testing {

std::shared_ptr<EmulatorDevice> AttachEmulator(const char* scenario) {
    bool ok = false;
    auto device = std::make_shared<EmulatorDevice>(emulator::ScenarioByName(scenario, &ok));
    if (!ok) { throw std::invalid_argument(scenario); }
    Fake().Attach(device);
    return device;
}

}  // namespace morvel::testing
