// Port failures injected exhaustively, as the host sees them through OMGetData:
// the n-th write failing or short, the n-th purge, poll or read failing, for
// every n of every message of the logins, reads, clears, GM requests and the
// logout, in each configuration; and every failure of opening and configuring
// the port. Each time: the exact status, the port given up, and the next
// login opening it afresh.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/serial_port.h"
#include "morvel/morvel.h"
#include "tests/support/emulator_device.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Call;
using testing::Device;
using testing::Fake;

enum class Config { Frame, Packet, Simulated };

void Reset(Config config) {
    testing::ResetLibrary(config == Config::Packet ? AdapterVariant::PacketProtocol : AdapterVariant::FrameProtocol,
                          config == Config::Simulated);
}

// Where on the line a platform call fell: the message of the request it
// belongs to (a write or purge to the message being sent, a poll or read to
// the message whose answer is awaited) and how many bytes of that answer
// were already stored.
struct Site {
    int message;
    int stored;
};

// The emulator's car at the far end, with every call the plug-in makes of
// the line noted down, so that a run without faults tells where each call falls.
class TappedDevice : public Device {
public:
    explicit TappedDevice(std::shared_ptr<Device> inner) : inner_(std::move(inner)) {}

    void OnWrite(std::uint8_t byte, std::uint32_t nowMs) override {
        writes.push_back({messages_, 0});
        if (need_ == 0) { need_ = byte == 0x01 ? 2 : byte == 0x70 ? 15 : 1 + (byte & 0x0F); }
        if (--need_ == 0) {
            ++messages_;
            stored_ = 0;
        }
        inner_->OnWrite(byte, nowMs);
    }
    std::size_t Available(std::uint32_t nowMs) override {
        polls.push_back({messages_ - 1, stored_});
        return inner_->Available(nowMs);
    }
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) override {
        reads.push_back({messages_ - 1, stored_});
        const std::size_t n = inner_->Take(out, max, nowMs);
        stored_ += static_cast<int>(n);
        return n;
    }
    void OnPurge(std::uint32_t nowMs) override {
        purges.push_back({messages_, 0});
        inner_->OnPurge(nowMs);
    }

    // From here on, calls belong to the request under test.
    void StartRecording() {
        writes.clear();
        polls.clear();
        reads.clear();
        purges.clear();
        messages_ = 0;
    }
    int Messages() const { return messages_; }

    std::vector<Site> writes, polls, reads, purges;

private:
    std::shared_ptr<Device> inner_;
    int need_ = 0;
    int messages_ = 0;
    int stored_ = 0;
};

std::shared_ptr<TappedDevice> AttachCar(const char* scenario) {
    bool ok = false;
    auto car = std::make_shared<testing::EmulatorDevice>(emulator::ScenarioByName(scenario, &ok));
    EXPECT_TRUE(ok) << scenario;
    auto tap = std::make_shared<TappedDevice>(car);
    Fake().Attach(tap);
    return tap;
}

// What a failure during one message of the exchange makes of the request.
// `answered` applies to a poll or read that fails once the first `judged`
// bytes of the answer are in. An answer cut short by a port failure is no
// answer, even when the byte that decides it (byte 4, the service; byte 0 of
// the ISO initialisation's answer) had already arrived.
struct Message {
    const char* what;
    MorvelStatus write;  // a write fails or is short
    MorvelStatus purge;  // the purge before it fails (-1: none is made)
    MorvelStatus wait;   // a poll fails while the answer is awaited, or a read before `judged` bytes
    MorvelStatus answered;
    int judged;  // 0: the answer is judged only after the whole reply
};

// clang-format off
//                                   what                                      write  purge  wait  answered  judged
// Frame adapter.
constexpr Message kRate          = {"line-rate command",                       8,     8,     9,    9,        0};
// With 38400 or 57600 the next command meets the port that a failure closed.
constexpr Message kRateThenNext  = {"19200 command before the chosen rate",    8,     8,     8,    8,        0};
constexpr Message kNetwork       = {"network command",                         8,     8,     9,    9,        0};
constexpr Message kIsoInit       = {"ISO 9141-2 initialisation",               8,     8,     9,    9,        1};
constexpr Message kFrame         = {"frame",                                   8,     8,     9,    9,        5};
// The logout does not need the Route Box's answer.
constexpr Message kLogout        = {"logout's line-rate command",              0,     0,     0,    0,        0};
// Packet adapter: the reply is judged after ReceiveReply, whole.
constexpr Message kPacket        = {"packet",                                  8,     8,     9,    9,        0};
// Canned answers: the Route Box's verdicts are not waited for, so a failure
// of the line-rate handshake shows when the line is set to the chosen rate,
// and the canned frames stand whatever the line did.
constexpr Message kCannedRate    = {"line-rate command, canned",               6,     6,     6,    6,        0};
constexpr Message kCannedNetwork = {"network command, canned",                 8,     8,     8,    8,        0};
constexpr Message kCannedIsoInit = {"ISO 9141-2 initialisation, canned",       8,     8,     8,    8,        0};
constexpr Message kCannedFrame   = {"frame, canned",                           8,     8,     0,    0,        0};
// clang-format on

struct Scenario {
    const char* name;
    Config config;
    const char* car;    // the emulator's scenario
    const char* setup;  // run before the request under test, faultless; may be empty
    const char* line;
    const char* item;  // the reply's item starts with this, and is exactly it after a failure
    std::vector<Message> messages;
};

const char* LoginOf(const Scenario& s) { return std::string(s.car) == "iso" ? "LOGIN_91412=get" : "LOGIN_VPW=get"; }

// clang-format off
const Scenario kScenarios[] = {
//   name                     config             car      setup                   line                      item
    {"frame login",           Config::Frame,     "codes", "",                     "LOGIN_VPW=get",          "LOGIN_VPW=",           {kRate, kNetwork, kFrame}},
    {"frame login at 38400",  Config::Frame,     "codes", "PORT_BAUD=set|38400",  "LOGIN_VPW=get",          "LOGIN_VPW=",           {kRateThenNext, kRate, kNetwork, kFrame}},
    {"frame ISO login",       Config::Frame,     "iso",   "",                     "LOGIN_91412=get",        "LOGIN_91412=",         {kRate, kNetwork, kIsoInit, kFrame}},
    {"frame reading",         Config::Frame,     "codes", "LOGIN_VPW=get",        "RPM=get",                "RPM=",                 {kFrame}},
    {"frame stored codes",    Config::Frame,     "codes", "LOGIN_VPW=get",        "DTC03=get",              "DTC03=,",              {kFrame}},
    {"frame pending codes",   Config::Frame,     "codes", "LOGIN_VPW=get",        "DTC07=get",              "DTC07=,",              {kFrame}},
    {"frame clear",           Config::Frame,     "codes", "LOGIN_VPW=get",        "CLEAR04=get",            "CLEAR04=",             {kFrame}},
    {"frame logout",          Config::Frame,     "codes", "LOGIN_VPW=get",        "LOGOUT=set",             "LOGOUT=true|",         {kLogout}},
    {"packet login",          Config::Packet,    "codes", "",                     "LOGIN_VPW=get",          "LOGIN_VPW=",           {kPacket}},
    {"packet ISO login",      Config::Packet,    "iso",   "",                     "LOGIN_91412=get",        "LOGIN_91412=",         {kPacket}},
    {"packet reading",        Config::Packet,    "codes", "LOGIN_VPW=get",        "RPM=get",                "RPM=",                 {kPacket}},
    {"packet stored codes",   Config::Packet,    "codes", "LOGIN_VPW=get",        "DTC03=get",              "DTC03=",               {kPacket}},
    {"packet pending codes",  Config::Packet,    "codes", "LOGIN_VPW=get",        "DTC07=get",              "DTC07=",               {kPacket}},
    {"packet clear",          Config::Packet,    "codes", "LOGIN_VPW=get",        "CLEAR04=get",            "CLEAR04=",             {kPacket}},
    {"packet GM read",        Config::Packet,    "codes", "LOGIN_VPW=get",        "DTCGM_ENGINE_MIL=get",   "DTCGM_ENGINE_MIL=",    {kPacket}},
    {"packet GM clear",       Config::Packet,    "codes", "LOGIN_VPW=get",        "CLEARGM_ENGINE=get",     "CLEARGM_ENGINE",       {kPacket}},
    {"packet logout",         Config::Packet,    "codes", "LOGIN_VPW=get",        "LOGOUT=set",             "LOGOUT=true|",         {kLogout}},
    {"canned login",          Config::Simulated, "codes", "",                     "LOGIN_VPW=get",          "LOGIN_VPW=",           {kCannedRate, kCannedNetwork, kCannedFrame}},
    {"canned ISO login",      Config::Simulated, "iso",   "",                     "LOGIN_91412=get",        "LOGIN_91412=",         {kCannedRate, kCannedNetwork, kCannedIsoInit, kCannedFrame}},
    {"canned reading",        Config::Simulated, "codes", "LOGIN_VPW=get",        "RPM=get",                "RPM=",                 {kCannedFrame}},
    {"canned stored codes",   Config::Simulated, "codes", "LOGIN_VPW=get",        "DTC03=get",              "DTC03=,",              {kCannedFrame}},
    {"canned clear",          Config::Simulated, "codes", "LOGIN_VPW=get",        "CLEAR04=get",            "CLEAR04=",             {kPacket}},
    {"canned GM read",        Config::Simulated, "codes", "LOGIN_VPW=get",        "DTCGM_ENGINE_MIL=get",   "DTCGM_ENGINE_MIL=",    {kPacket}},
    {"canned GM clear",       Config::Simulated, "codes", "LOGIN_VPW=get",        "CLEARGM_ENGINE=get",     "CLEARGM_ENGINE",       {kPacket}},
    {"canned generic clear",  Config::Simulated, "codes", "LOGIN_VPW=get",        "CLEARGM_BODY=get",       "CLEAR04=",             {kCannedFrame}},
};
// clang-format on

enum class Fault { FailedWrite, ShortWrite, Purge, Poll, Read };

const char* Name(Fault f) {
    switch (f) {
        case Fault::FailedWrite: return "write fails";
        case Fault::ShortWrite: return "write is short";
        case Fault::Purge: return "purge fails";
        case Fault::Poll: return "poll fails";
        case Fault::Read: return "read fails";
    }
    return "";
}

const std::vector<Site>& SitesOf(const TappedDevice& tap, Fault f) {
    switch (f) {
        case Fault::FailedWrite:
        case Fault::ShortWrite: return tap.writes;
        case Fault::Purge: return tap.purges;
        case Fault::Poll: return tap.polls;
        case Fault::Read: return tap.reads;
    }
    return tap.writes;
}

// The status a fault at `site` (the n-th call of its kind) must give.
MorvelStatus Expected(const Scenario& s, Fault f, const Site& site, std::size_t n, bool openedByRequest) {
    // A login that finds the port closed opens it first, and that open purges.
    if (f == Fault::Purge && openedByRequest && n == 1) { return MORVEL_STATUS_PORT_PURGE; }
    const Message& m = s.messages.at(static_cast<std::size_t>(site.message));
    switch (f) {
        case Fault::FailedWrite:
        case Fault::ShortWrite: return m.write;
        case Fault::Purge: return m.purge;
        default: return m.judged > 0 && site.stored >= m.judged ? m.answered : m.wait;
    }
}

struct Prepared {
    std::shared_ptr<TappedDevice> tap;
    bool portWasClosed;
};

Prepared Prepare(const Scenario& s) {
    Reset(s.config);
    Prepared p{AttachCar(s.car), false};
    if (*s.setup != '\0') { EXPECT_EQ(testing::Request(s.setup).status, MORVEL_STATUS_OK) << s.setup; }
    p.tap->StartRecording();
    Fake().ClearLog();
    p.portWasClosed = !link::PortIsOpen(testing::Link());
    return p;
}

void Arm(Fault f, std::size_t n) {
    const int nth = static_cast<int>(n);
    switch (f) {
        case Fault::FailedWrite: Fake().FailOn(Call::Write, nth); break;
        // Short writes are counted from the machine's start.
        case Fault::ShortWrite: Fake().ShortWriteOn(Fake().CallCount(Call::Write) + nth); break;
        case Fault::Purge: Fake().FailOn(Call::Purge, nth); break;
        case Fault::Poll: Fake().FailOn(Call::QueuedInput, nth); break;
        case Fault::Read: Fake().FailOn(Call::Read, nth); break;
    }
}

// After a failure the host logs in again, a moment later, and the port is
// opened afresh.
void ExpectAFreshLogin(const Scenario& s) {
    Fake().Advance(1000);
    const std::size_t opens = Fake().OpenedNames().size();
    const testing::Exchange login = testing::Request(LoginOf(s));
    EXPECT_EQ(login.status, MORVEL_STATUS_OK) << login.text;
    EXPECT_EQ(Fake().OpenedNames().size(), opens + 1);
    EXPECT_TRUE(Fake().DeviceOpen());
}

TEST(FaultInjection, EveryCallOfEveryMessageFailingInTurn) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        // Without faults: the request succeeds, and the calls it makes are noted.
        const Prepared clean = Prepare(s);
        const testing::Exchange ok = testing::Request(s.line);
        ASSERT_EQ(ok.status, MORVEL_STATUS_OK) << ok.text;
        ASSERT_EQ(ok.calls.front().text.rfind(s.item, 0), 0u) << ok.calls.front().text;
        ASSERT_EQ(clean.tap->Messages(), static_cast<int>(s.messages.size()));
        const TappedDevice record = *clean.tap;

        for (Fault f : {Fault::FailedWrite, Fault::ShortWrite, Fault::Purge, Fault::Poll, Fault::Read}) {
            const std::vector<Site>& sites = SitesOf(record, f);
            for (std::size_t n = 1; n <= sites.size(); ++n) {
                const Site& site = sites[n - 1];
                SCOPED_TRACE(std::string(Name(f)) + ", call " + std::to_string(n) + " (" +
                             s.messages.at(static_cast<std::size_t>(site.message)).what + ", " +
                             std::to_string(site.stored) + " bytes in)");
                const Prepared p = Prepare(s);
                const MorvelStatus expected = Expected(s, f, site, n, p.portWasClosed);
                ASSERT_GE(expected, 0) << "a fault where the table has no call";
                Arm(f, n);

                const testing::Exchange r = testing::Request(s.line);
                EXPECT_EQ(r.status, expected);
                ASSERT_FALSE(r.calls.empty());
                EXPECT_EQ(r.calls.back().status, r.status);
                const std::string& item = r.calls.front().text;
                if (r.status == MORVEL_STATUS_OK) {
                    EXPECT_EQ(item.rfind(s.item, 0), 0u) << item;
                } else if (std::string(s.item).rfind("LOGIN_", 0) == 0) {
                    EXPECT_EQ(item, std::string(s.item) + "False|");
                } else {
                    EXPECT_EQ(item, s.item);  // the key alone
                }
                EXPECT_FALSE(link::PortIsOpen(testing::Link()));
                EXPECT_FALSE(Fake().DeviceOpen());
                ExpectAFreshLogin(s);
            }
        }
    }
}

// --- Opening and configuring the port ------------------------------------------------

struct PortFailure {
    const char* name;
    Call call;
    int n;  // the n-th call of the login
    std::uint32_t openError;
    MorvelStatus expected;
    bool frameOnly;  // the packet adapter sets the line once
};

TEST(FaultInjection, OpeningAndConfiguringThePortInEachConfiguration) {
    // clang-format off
    const PortFailure failures[] = {
    //   name                              call                n  open error                     status                            frame only
        {"device missing",                 Call::Open,          1, platform::kErrorFileNotFound,  MORVEL_STATUS_PORT_OPEN,          false},
        {"device vanished (error 55)",     Call::Open,          1, platform::kErrorDevNotExist,   MORVEL_STATUS_PORT_ALREADY_OPEN,  false},
        {"busy",                           Call::Open,          1, platform::kErrorAccessDenied,  MORVEL_STATUS_PORT_OPEN,          false},
        {"time-outs",                      Call::SetTimeouts,   1, 0,                             MORVEL_STATUS_PORT_TIMEOUTS,      false},
        {"queue sizes",                    Call::SetQueueSizes, 1, 0,                             MORVEL_STATUS_PORT_BUFFERS,       false},
        {"purge at open",                  Call::Purge,         1, 0,                             MORVEL_STATUS_PORT_PURGE,         false},
        {"reading the line state",         Call::GetLineState,  1, 0,                             MORVEL_STATUS_PORT_STATE,         false},
        {"writing the line state",         Call::SetLineState,  1, 0,                             MORVEL_STATUS_PORT_STATE,         false},
        {"reading it for the chosen rate", Call::GetLineState,  2, 0,                             MORVEL_STATUS_PORT_STATE,         true},
        {"writing it for the chosen rate", Call::SetLineState,  2, 0,                             MORVEL_STATUS_PORT_STATE,         true},
    };
    // clang-format on
    for (Config config : {Config::Frame, Config::Packet, Config::Simulated}) {
        for (const PortFailure& f : failures) {
            if (f.frameOnly && config == Config::Packet) { continue; }
            SCOPED_TRACE(std::string(f.name) + (config == Config::Packet      ? ", packet adapter"
                                                : config == Config::Simulated ? ", canned answers"
                                                                              : ", frame adapter"));
            Reset(config);
            AttachCar("codes");
            Fake().SetOpenError(f.openError);
            Fake().FailOn(f.call, f.n);
            const testing::Exchange r = testing::Request("PORT_BAUD=set|57600|LOGIN_VPW=get");
            EXPECT_EQ(r.status, f.expected);
            EXPECT_EQ(r.text, "PORT_BAUD=57600|LOGIN_VPW=False|");
            ASSERT_EQ(r.calls.size(), 1u);
            EXPECT_EQ(r.calls[0].status, f.expected);
            EXPECT_FALSE(link::PortIsOpen(testing::Link()));
            EXPECT_FALSE(Fake().DeviceOpen());
            // Nothing is sent on a port that is not set up.
            if (f.n == 1) { EXPECT_TRUE(Fake().WrittenBytes().empty()); }

            const std::size_t opens = Fake().OpenedNames().size();
            EXPECT_EQ(testing::Request("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
            EXPECT_EQ(Fake().OpenedNames().size(), opens + 1);
            EXPECT_EQ(Fake().Line().baudRate, config == Config::Packet ? 19200u : 57600u);
        }
    }
}

TEST(FaultInjection, AFailedCloseOnTheWayOutChangesNothing) {
    // The port is given up whether or not closing it works, and the status is
    // that of the failure that closed it.
    for (Config config : {Config::Frame, Config::Packet}) {
        SCOPED_TRACE(config == Config::Packet ? "packet adapter" : "frame adapter");
        Reset(config);
        AttachCar("codes");
        ASSERT_EQ(testing::Request("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
        Fake().FailOn(Call::Write, 2);
        Fake().FailOn(Call::Close, 1);
        const testing::Exchange r = testing::Request("RPM=get");
        EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.calls.front().text, "RPM=");
        EXPECT_FALSE(link::PortIsOpen(testing::Link()));
        EXPECT_FALSE(Fake().DeviceOpen());
        // Later requests fail at their send until a login opens the port again.
        EXPECT_EQ(testing::Request("DTC03=get").status, MORVEL_STATUS_PORT_SEND);
        Fake().Advance(1000);  // the Route Box drops the frame it got half of
        const std::size_t opens = Fake().OpenedNames().size();
        EXPECT_EQ(testing::Request("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
        EXPECT_EQ(Fake().OpenedNames().size(), opens + 1);
        EXPECT_EQ(testing::Request("RPM=get").status, MORVEL_STATUS_OK);
    }
}

}  // namespace
}  // namespace morvel
