// End-to-end harness: the plug-in as built (libmorvel.so, loaded at run time
// like a host loads it) against morvel-emulator on a pseudo-terminal, through
// the real tty driver, in real time. Each test starts its own emulator behind
// a link in its own temporary directory and points its own COM port at it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulator_process.h"
#include "plugin_library.h"

namespace morvel::e2e {

// The configuration of the plug-in under test, fixed when it was built.
inline constexpr bool kPacketAdapter = MORVEL_E2E_PACKET != 0;
inline constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;

// Picks the expectation of the configuration under test.
template <typename T>
const T& ByConfiguration(const T& frame, const T& packet, const T& simulation) {
    return kSimulation ? simulation : kPacketAdapter ? packet : frame;
}

// Messages the emulator counts before the first one after a J1850 login: the
// frame adapter's line-rate and network commands and the login frame; the
// packet adapter's login packet.
inline constexpr unsigned kMessagesOfLogin = kPacketAdapter ? 1 : 3;

struct CallbackCall {
    std::string reply;
    MorvelStatus status;
};

struct Outcome {
    MorvelStatus status = -1;
    std::string reply;  // the reply buffer after the call
    std::vector<CallbackCall> calls;
};

// What the test does during a callback call: it may write "Stop" or "Break"
// into the reply. `index` counts the calls of this request from 0.
using CallbackAction = std::function<void(char* reply, MorvelStatus status, std::size_t index)>;

// The plug-in under test, loaded once per process.
const morvel::host::PluginLibrary& Plugin();

class EndToEnd : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the emulator with a scenario and extra switches ("--fault",
    // "silence@4"), points this test's COM port at it and selects the port.
    void StartVehicle(const std::string& scenario, const std::vector<std::string>& switches = {});

    // One request with a callback that records every call and then runs `action`.
    Outcome Request(const std::string& line, const CallbackAction& action = nullptr);
    // One request without a callback.
    Outcome RequestWithoutCallback(const std::string& line);

    // Logs in to the scenario's network and expects the True item.
    void LogIn(const std::string& loginKeyword = "LOGIN_VPW=get");

    morvel::host::EmulatorProcess& emulator() { return emulator_; }
    int port() const { return port_; }

private:
    morvel::host::EmulatorProcess emulator_;
    int port_ = 1;
};

// Writes "Stop" into the reply of every callback call that carries a reading.
void StopEveryReading(char* reply, MorvelStatus status, std::size_t index);

// A reply item "KEY=value|" whose value is one or more numbers (several when
// more than one module answers through the packet adapter), as the vehicle
// reports live data.
bool IsReading(const std::string& item, const std::string& key);

// The items of a reply, "KEY=value|" each, as separate strings.
std::vector<std::string> ItemsOf(const std::string& reply);

}  // namespace morvel::e2e
