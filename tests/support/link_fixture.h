// A car on one network behind the Route Box, on the fake platform's virtual
// clock, and a link state of the test's own that every request line runs on
// (through the plug-in's entry, as OMGetData runs the host's). Each call is
// timed, and the messages the car got during it are counted.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/link_state.h"
#include "tests/support/fake_platform.h"
#include "tests/support/host.h"

namespace morvel::testing {

enum class Net { Pwm, Vpw, Iso };

const char* LoginLine(Net net);
const char* NameOf(Net net);
// A frame of `message` as the frame adapter passes it on, on `net`.
Bytes EntryOn(Net net, const std::string& message);

class LinkFixture : public ::testing::Test {
protected:
    using Part = ScriptedDevice::Part;

    struct Call {
        int status;
        std::string text;
        std::uint32_t ms;
        std::size_t requests;  // messages the car got during the call
    };

    // A fresh library and fake machine in `adapter`'s configuration, a fresh
    // link state, and the Route Box attached, on `net`.
    void Start(link::AdapterVariant adapter, Net net);
    // Frame adapter: the Route Box's acknowledgements of the line rate and of
    // the network command, and on ISO 9141-2 the initialisation's answer.
    void ExpectLoginAcks();
    // Logs in on `net` with `early` replies from then on; the car answers
    // PID 0x00 with `answer` (behind the acknowledgements on the frame adapter).
    void LogIn(link::AdapterVariant adapter, Net net, bool early, const std::vector<Part>& answer);
    // As above, one module (10) answering at once.
    void LogIn(Net net, bool early, link::AdapterVariant adapter = link::AdapterVariant::FrameProtocol);
    void UseEarlyReplies() { state_.port.replyWait = link::ReplyWait::Early; }

    // One request line on the test's state, without a callback.
    Result Send(const std::string& line);
    Call Run(const std::string& line);

    Bytes Entry(const std::string& message) const { return EntryOn(net_, message); }

    link::LinkState state_;
    std::shared_ptr<ScriptedDevice> box_;
    Net net_ = Net::Vpw;
};

}  // namespace morvel::testing
