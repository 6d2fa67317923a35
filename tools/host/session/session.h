// What every vehicle command of the host does around its own work: pass the
// port settings to the plug-in, log in to the network, log out.
#pragma once

#include <chrono>
#include <string>

#include "plugin_library.h"

namespace morvel::host {

struct Network {
    const char* option;        // --network value
    const char* name;          // for people
    const char* loginKeyword;  // "LOGIN_VPW=get"
    const char* autoAnswer;    // what LOGIN_AUTO=get answers when it found this network
    const char* car;           // the emulator's healthy car on it
};

// Logs in on the first network where a vehicle answers: PWM, VPW, then ISO.
inline constexpr const char* kAutoLoginKeyword = "LOGIN_AUTO=get";
inline constexpr const char* kAutoLoginKey = "LOGIN_AUTO";

inline constexpr int kNetworkCount = 4;
extern const Network kNetworks[kNetworkCount];

// pwm, vpw, iso, 14230; nullptr for anything else.
[[nodiscard]] const Network* FindNetwork(const std::string& option);
// "pwm, vpw, iso or 14230" (with `last` between the last two) and "pwm|vpw|iso|14230".
[[nodiscard]] std::string NetworkOptions(const char* last);

struct Settings {
    int port = 1;
    int baud = 19200;
    const Network* network = nullptr;  // nullptr: the first that answers (LOGIN_AUTO)
    std::string replyWait = "fixed";   // REPLY_WAIT: "fixed" steps, or "early" ends
    std::string module;                // MODULE: one module's answers ("18"); empty: every module
};

// The device the plug-in opens for COM<port>, and where that came from:
// "/dev/ttyUSB0 (from MORVEL_COM1)", "/dev/ttyS0".
[[nodiscard]] std::string PortDevice(int port);
[[nodiscard]] std::string DescribePortDevice(int port);

// Why `path` cannot be a Route Box's line ("is a regular file, not a serial
// device"), or an empty text when it may be one.
[[nodiscard]] std::string NotASerialDevice(const std::string& path);

// Statuses after which a session goes on: the vehicle refused or garbled one
// answer. Anything else is the port or the Route Box.
[[nodiscard]] inline bool VehicleSideOnly(MorvelStatus status) {
    return status == MORVEL_STATUS_OK || status == MORVEL_STATUS_NETWORK_INVALID ||
           status == MORVEL_STATUS_NO_NETWORK_ANSWER;
}

class Session {
public:
    Session(const PluginLibrary& plugin, const Settings& settings) : plugin_(plugin), settings_(settings) {}

    // "PORT_NUM=set|n|PORT_BAUD=set|b", then "REPLY_WAIT=set|fixed" or
    // "|early", and with --module "MODULE=set|XX"; false (with a message on
    // stderr) when the plug-in refuses a port setting, does not offer early
    // replies or refuses the module.
    [[nodiscard]] bool Configure();

    // The login of the chosen network; false with a message on stderr.
    [[nodiscard]] bool Login();
    // LOGIN_AUTO=get: the login of the first network where a vehicle answers,
    // which becomes the session's network; false with a message on stderr.
    [[nodiscard]] bool LoginAuto();

    // "LOGOUT=set": clears every stream and closes the port. A failure is
    // reported on stderr and returns false.
    bool Logout();

    // Runs a request line without a callback and returns its status; the
    // reply stays in reply().
    [[nodiscard]] MorvelStatus Run(const std::string& line);
    // With a listener for its callback calls.
    [[nodiscard]] MorvelStatus Run(const std::string& line, const ReplyListener& listener);
    [[nodiscard]] const char* reply() const { return reply_; }
    // When the last call returned: the vehicle's line has been idle at least since then.
    [[nodiscard]] std::chrono::steady_clock::time_point lastCallEnded() const { return lastCallEnded_; }

    // "J1850 VPW on COM1"; before LoginAuto has found the network, "the
    // network that answers on COM1".
    [[nodiscard]] std::string Where() const;
    [[nodiscard]] int port() const { return settings_.port; }
    [[nodiscard]] bool earlyReplies() const { return settings_.replyWait == "early"; }
    [[nodiscard]] const Network* network() const { return settings_.network; }
    // The module the host chose (--module), upper case; empty for every module.
    [[nodiscard]] const std::string& module() const { return settings_.module; }

private:
    const PluginLibrary& plugin_;
    Settings settings_;
    char reply_[MORVEL_REPLY_CAPACITY] = {};
    std::chrono::steady_clock::time_point lastCallEnded_{};
};

// The trace of the wire the host asks the plug-in for (--trace FILE):
// "TRACE=set|FILE" before anything else. An existing regular file is removed
// first when `overwrite` (the plug-in appends to a file that exists); false,
// with a message on stderr, when the plug-in could not start the trace.
[[nodiscard]] bool StartTrace(const PluginLibrary& plugin, const std::string& path, bool overwrite);
// At the end: says whether the trace filled up or failed on the way, then
// "TRACE=set|". False when the trace could not be written whole.
bool StopTrace(const PluginLibrary& plugin, const std::string& path);

// Why `path` cannot take a trace, or an empty text: the plug-in reads the
// file name up to the next "|", at most 255 characters, and writes only into
// a regular file.
[[nodiscard]] std::string RefusedTracePath(const std::string& path, bool overwrite);

// Prints "morvel-host: <message>" on stderr.
void ReportError(const std::string& message);

// Where the plug-in looked for COM<port> and how to point it at the Route
// Box: "COM1 is /dev/x (from MORVEL_COM1), which does not exist; give the
// Route Box's serial device with --device (or set MORVEL_COM1, ...), choose
// another port with --port, or try --emulate".
[[nodiscard]] std::string MissingDeviceHint(int port);

// Explains a port or Route Box failure, with a hint about where the plug-in
// looked for the port. A send, read or Route Box failure on a device that is
// missing or no serial device gets the same hint as a port that would not
// open: it is what follows one.
[[nodiscard]] std::string ExplainLinkFailure(MorvelStatus status, int port);

}  // namespace morvel::host
