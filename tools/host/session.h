// What every vehicle command of the host does around its own work: pass the
// port settings to the plug-in, log in to the network, log out.
#pragma once

#include <string>

#include "plugin_library.h"

namespace morvel_host {

struct Network {
    const char* option;         // --network value
    const char* name;           // for people
    const char* login_keyword;  // "LOGIN_VPW=get"
    const char* scenario;       // the emulator's healthy car on this network
};

// pwm, vpw, iso; nullptr for anything else.
[[nodiscard]] const Network* find_network(const std::string& option);

struct Settings {
    int port = 1;
    int baud = 19200;
    const Network* network = nullptr;
};

// The device the plug-in opens for COM<port>: $MORVEL_COM<port>, else /dev/ttyS<port-1>.
[[nodiscard]] std::string port_device(int port);

class Session {
public:
    Session(const PluginLibrary& plugin, const Settings& settings) : plugin_(plugin), settings_(settings) {}

    // "PORT_NUM=set|n|PORT_BAUD=set|b"; false (with a message on stderr) when
    // the plug-in refuses either value.
    [[nodiscard]] bool configure();

    // The login of the chosen network; false with a message on stderr.
    [[nodiscard]] bool login();

    // "LOGOUT=set". A failure is reported on stderr and returns false.
    bool logout();

    // Runs a request line without a callback and returns its status; the
    // reply stays in reply().
    [[nodiscard]] MorvelStatus run(const std::string& line);
    [[nodiscard]] const char* reply() const { return reply_; }
    [[nodiscard]] char* reply_buffer() { return reply_; }

    [[nodiscard]] const Settings& settings() const { return settings_; }
    [[nodiscard]] const PluginLibrary& plugin() const { return plugin_; }

private:
    const PluginLibrary& plugin_;
    Settings settings_;
    char reply_[MORVEL_REPLY_CAPACITY] = {};
};

// Prints "morvel-host: <message>" on stderr.
void report_error(const std::string& message);

// Explains a port or Route Box failure, with a hint about where the plug-in
// looked for the port.
[[nodiscard]] std::string explain_link_failure(MorvelStatus status, int port);

}  // namespace morvel_host
