// The emulator's Route Box and virtual car as the device at the far end of
// the fake serial line, on the virtual clock.
#pragma once

#include "route_box.h"
#include "tests/support/fake_platform.h"

namespace morvel::testing {

class EmulatorDevice : public Device {
public:
    explicit EmulatorDevice(emulator::Scenario scenario) : box_(std::move(scenario)) {}
    emulator::RouteBox& box() { return box_; }

    void OnWrite(std::uint8_t byte, std::uint32_t nowMs) override { box_.Receive(byte, nowMs); }
    std::size_t Available(std::uint32_t nowMs) override { return box_.Available(nowMs); }
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) override {
        return box_.Take(out, max, nowMs);
    }
    void OnPurge(std::uint32_t nowMs) override { box_.Purge(nowMs); }

private:
    emulator::RouteBox box_;
};

// Attaches a car of the named scenario ("vpw", "codes", ...) to the fake line.
std::shared_ptr<EmulatorDevice> AttachEmulator(const char* scenario);

}  // namespace morvel::testing
