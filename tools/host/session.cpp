#include "session.h"

#include <cstdio>
#include <cstdlib>

#include "reply_items.h"

namespace morvel_host {
namespace {

// clang-format off
constexpr Network kNetworks[] = {
    // option  name            login keyword        emulator scenario
    {"pwm",   "J1850 PWM",    "LOGIN_PWM=get",     "pwm"},
    {"vpw",   "J1850 VPW",    "LOGIN_VPW=get",     "vpw"},
    {"iso",   "ISO 9141-2",   "LOGIN_91412=get",   "iso"},
};
// clang-format on

}  // namespace

const Network* find_network(const std::string& option) {
    for (const auto& network : kNetworks) {
        if (option == network.option) {
            return &network;
        }
    }
    return nullptr;
}

std::string port_device(int port) {
    const std::string variable = "MORVEL_COM" + std::to_string(port);
    if (const char* device = std::getenv(variable.c_str())) {
        return device;
    }
    return "/dev/ttyS" + std::to_string(port - 1);
}

void report_error(const std::string& message) { std::fprintf(stderr, "morvel-host: %s\n", message.c_str()); }

std::string explain_link_failure(MorvelStatus status, int port) {
    const std::string variable = "MORVEL_COM" + std::to_string(port);
    const std::string device = port_device(port);
    std::string text = describe_status(status);
    if (status >= MORVEL_STATUS_PORT_ALREADY_OPEN && status <= MORVEL_STATUS_PORT_STATE) {
        text += "\n  COM" + std::to_string(port) + " is " + device +
                (std::getenv(variable.c_str()) ? " (from " + variable + ")" : "") + "; set " + variable +
                " to the Route Box's serial device (for example " + variable +
                "=/dev/ttyUSB0), choose another port with --port, or try --emulate";
    } else if (status == MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE) {
        text += "\n  nothing answered on " + device + "; check that the Route Box is connected and powered";
    } else if (status == MORVEL_STATUS_PORT_SEND || status == MORVEL_STATUS_PORT_RECV) {
        text += "\n  the line to the Route Box on " + device + " failed; check the cable";
    } else if (status == MORVEL_STATUS_ROUTE_BOX_INVALID) {
        text += "\n  the device on " + device +
                " did not answer like a Route Box; check the port and the line rate (--baud)";
    }
    return text;
}

MorvelStatus Session::run(const std::string& line) { return plugin_.request(line, reply_, nullptr); }

bool Session::configure() {
    const MorvelStatus status =
        run("PORT_NUM=set|" + std::to_string(settings_.port) + "|PORT_BAUD=set|" + std::to_string(settings_.baud));
    if (status == MORVEL_STATUS_PORT_NUMBER) {
        report_error("port " + std::to_string(settings_.port) + " refused: " + describe_status(status) +
                     "; ports are 1 to 8");
        return false;
    }
    if (status == MORVEL_STATUS_PORT_BAUD) {
        report_error("line rate " + std::to_string(settings_.baud) + " refused: " + describe_status(status) +
                     "; use 19200, 38400 or 57600");
        return false;
    }
    if (status != MORVEL_STATUS_OK) {
        report_error("the port settings were refused: " + describe_status(status));
        return false;
    }
    return true;
}

bool Session::login() {
    const Network& network = *settings_.network;
    const MorvelStatus status = run(network.login_keyword);
    const std::string where = network.name + std::string(" on COM") + std::to_string(settings_.port);
    if (status != MORVEL_STATUS_OK) {
        report_error("login to " + where + " failed: " + explain_link_failure(status, settings_.port));
        return false;
    }
    // A vehicle that stays silent is not a failure of the call: the plug-in
    // answers with the False item and status 0.
    for (const auto& item : split_items(reply_)) {
        if (item.value == "True") {
            return true;
        }
    }
    report_error("login to " + where + " failed: the vehicle gave no answer (" +
                 status_text(MORVEL_STATUS_NO_NETWORK_ANSWER) +
                 "); check the ignition and the network (--network pwm|vpw|iso)");
    return false;
}

bool Session::logout() {
    const MorvelStatus status = run("LOGOUT=set");
    if (status != MORVEL_STATUS_OK) {
        report_error("logout failed: " + describe_status(status));
        return false;
    }
    return true;
}

}  // namespace morvel_host
