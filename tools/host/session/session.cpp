/*
 * Carries a vehicle session from the port settings through login to logout, and turns failures
 * into messages that say what to check. A Session sends each request through Run, which puts the
 * answer into the one buffer reply_, so a reply must be read or copied before the next Run.
 * Configure comes first, then Login when a network was chosen or LoginAuto when none was;
 * LoginAuto stores the network it finds in the settings, where Where reads it. The trace functions
 * stand outside the class and talk to the plug-in with buffers of their own.
 */
#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "reply_items.h"

namespace morvel::host {

// clang-format off
const Network kNetworks[kNetworkCount] = {
//   option   name                                   login keyword      LOGIN_AUTO answer  emulated car
    {"pwm",   "J1850 PWM",                           "LOGIN_PWM=get",   "PWM",             "pwm"},
    {"vpw",   "J1850 VPW",                           "LOGIN_VPW=get",   "VPW",             "vpw"},
    {"iso",   "ISO 9141-2",                          "LOGIN_91412=get", "91412",           "iso"},
    {"14230", "ISO 14230-4 (5-baud initialisation)", "LOGIN_14230=get", "14230",           "kwp"},
};
// clang-format on

namespace {

// The longest trace file name the plug-in takes, as its header says.
constexpr std::size_t kTracePathMost = 255;

std::string PortVariable(int port) { return "MORVEL_COM" + std::to_string(port); }

}  // namespace

// Returns a pointer into the constant table, so it stays valid for the whole run. The table needs
// as many rows as kNetworkCount says: a row left out would have null texts, which must not be
// compared with a string.
const Network* FindNetwork(const std::string& option) {
    for (const auto& network : kNetworks) {
        if (option == network.option) { return &network; }
    }
    return nullptr;
}

std::string NetworkOptions(const char* last) {
    std::string options;
    for (int i = 0; i < kNetworkCount; ++i) {
        // With `last` as " or " the separators make "pwm, vpw, iso or 14230"; with nullptr a bar
        // goes between the options.
        const char* between = i == 0 ? "" : last == nullptr ? "|" : i + 1 == kNetworkCount ? last : ", ";
        options += between + std::string(kNetworks[i].option);
    }
    return options;
}

// The plug-in takes an empty variable for an unset one.
std::string PortDevice(int port) {
    const char* device = std::getenv(PortVariable(port).c_str());
    if (device != nullptr && device[0] != '\0') { return device; }
    // COM ports count from 1 and ttyS devices from 0: COM3 is /dev/ttyS2 when MORVEL_COM3 is unset
    // or empty.
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string DescribePortDevice(int port) {
    const std::string variable = PortVariable(port);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) { return PortDevice(port); }
    // An empty variable is named in the text although the default device is used, so that a person
    // who set it wrongly can see why.
    return PortDevice(port) + (value[0] == '\0' ? " (" + variable + " is empty)" : " (from " + variable + ")");
}

std::string NotASerialDevice(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a serial device is judged by its target. Passing
    // the last test shows only that the path is a character device, not that a Route Box is on it.
    if (stat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? "does not exist" : std::string("cannot be read: ") + std::strerror(errno);
    }
    if (S_ISREG(status.st_mode)) { return "is a regular file, not a serial device"; }
    if (S_ISDIR(status.st_mode)) { return "is a directory, not a serial device"; }
    if (!S_ISCHR(status.st_mode)) { return "is not a serial device"; }
    return "";
}

void ReportError(const std::string& message) { std::fprintf(stderr, "morvel-host: %s\n", message.c_str()); }

std::string MissingDeviceHint(int port) {
    const std::string variable = PortVariable(port);
    const std::string wrong = NotASerialDevice(PortDevice(port));
    // The "which ..." clause is left out when the device passes the check, as for a port that
    // exists but would not open.
    return "COM" + std::to_string(port) + " is " + DescribePortDevice(port) +
           (wrong.empty() ? "" : ", which " + wrong) + "; give the Route Box's serial device with --device (or set " +
           variable + ", for example " + variable + "=/dev/ttyUSB0), choose another port with --port, or try --emulate";
}

std::string ExplainLinkFailure(MorvelStatus status, int port) {
    const std::string device = DescribePortDevice(port);
    std::string text = DescribeStatus(status);
    // After a port that would not open, the next request fails in the send
    // or the read: the cause is still the device.
    const bool linkFailure = status == MORVEL_STATUS_PORT_SEND || status == MORVEL_STATUS_PORT_RECV ||
                             status == MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE;
    // The order of the branches matters. A silent Route Box on a missing /dev/ttyS0 gets the
    // device hint here; only when the path is a character device do the hints about power and
    // cable below apply. The range relies on the numeric order of the status constants: a status
    // placed between the two ends would count as a port failure too.
    if ((status >= MORVEL_STATUS_PORT_ALREADY_OPEN && status <= MORVEL_STATUS_PORT_STATE) ||
        (linkFailure && !NotASerialDevice(PortDevice(port)).empty())) {
        text += "\n  " + MissingDeviceHint(port);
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

MorvelStatus Session::Run(const std::string& line) {
    const MorvelStatus status = plugin_.Request(line, reply_, nullptr);
    // Taken after the call returns and whatever its status, so a failed request also moves the
    // time on.
    lastCallEnded_ = std::chrono::steady_clock::now();
    return status;
}

MorvelStatus Session::Run(const std::string& line, const ReplyListener& listener) {
    // The listener is passed by address, so it must live at least until the call returns.
    const MorvelStatus status = plugin_.Request(line, reply_, &listener);
    lastCallEnded_ = std::chrono::steady_clock::now();
    return status;
}

std::string Session::Where() const {
    const std::string port = " on COM" + std::to_string(settings_.port);
    return settings_.network != nullptr ? settings_.network->name + port : "the network that answers" + port;
}

bool Session::Configure() {
    // Both settings go in one line, for example "PORT_NUM=set|1|PORT_BAUD=set|19200"; the status
    // then tells which of them was refused.
    const MorvelStatus status =
        Run("PORT_NUM=set|" + std::to_string(settings_.port) + "|PORT_BAUD=set|" + std::to_string(settings_.baud));
    if (status == MORVEL_STATUS_PORT_NUMBER) {
        ReportError("port " + std::to_string(settings_.port) + " refused: " + DescribeStatus(status) +
                    "; ports are 1 to 8");
        return false;
    }
    if (status == MORVEL_STATUS_PORT_BAUD) {
        ReportError("line rate " + std::to_string(settings_.baud) + " refused: " + DescribeStatus(status) +
                    "; use 19200, 38400 or 57600");
        return false;
    }
    if (status != MORVEL_STATUS_OK) {
        ReportError("the port settings were refused: " + DescribeStatus(status));
        return false;
    }
    // Fixed steps are the plug-in's own setting; an older plug-in without the
    // setting waits so anyway.
    const std::string wanted = "REPLY_WAIT=" + settings_.replyWait + "|";
    // For early replies status 0 is not enough: the answer must also repeat the setting,
    // "REPLY_WAIT=early|". For fixed steps the answer's text is not looked at.
    if (Run("REPLY_WAIT=set|" + settings_.replyWait) != MORVEL_STATUS_OK ||
        (earlyReplies() && std::string(reply_) != wanted)) {
        ReportError("the plug-in does not offer early replies (REPLY_WAIT=set|early answered \"" + std::string(reply_) +
                    "\"); leave out --reply-wait early");
        return false;
    }
    // Every module is the plug-in's own setting: only a module chosen is sent.
    if (!settings_.module.empty() && (Run("MODULE=set|" + settings_.module) != MORVEL_STATUS_OK ||
                                      std::string(reply_) != "MODULE=" + settings_.module + "|")) {
        ReportError("the plug-in does not take module " + settings_.module + " (MODULE=set|" + settings_.module +
                    " answered \"" + std::string(reply_) + "\"); leave out --module");
        return false;
    }
    return true;
}

bool Session::Login() {
    // Needs a chosen network: settings_.network is followed without a test for nullptr. With none
    // chosen, LoginAuto must run instead.
    const MorvelStatus status = Run(settings_.network->loginKeyword);
    if (status != MORVEL_STATUS_OK) {
        ReportError("login to " + Where() + " failed: " + ExplainLinkFailure(status, settings_.port));
        return false;
    }
    // A vehicle that stays silent is not a failure of the call: the plug-in
    // answers with the False item and status 0.
    for (const auto& item : SplitItems(reply_)) {
        // The key is not compared, so one loop serves the login keywords of all networks. The
        // value must be exactly "True".
        if (item.value == "True") { return true; }
    }
    ReportError("login to " + Where() + " failed: the vehicle gave no answer (" +
                StatusText(MORVEL_STATUS_NO_NETWORK_ANSWER) + "); check the ignition and the network (--network " +
                NetworkOptions(nullptr) + ")");
    return false;
}

bool Session::LoginAuto() {
    const MorvelStatus status = Run(kAutoLoginKeyword);
    // The vector needs a name of its own because `item` points into it; searching a temporary
    // would leave the pointer dangling.
    const auto items = SplitItems(reply_);
    const ReplyItem* item = FindItem(items, kAutoLoginKey);
    const std::string answer = item != nullptr ? item->value : "";
    for (const Network& network : kNetworks) {
        // The answer counts only together with status 0. "VPW", for instance, selects the vpw row,
        // and from then on Where names J1850 VPW.
        if (status == MORVEL_STATUS_OK && answer == network.autoAnswer) {
            settings_.network = &network;
            return true;
        }
    }
    // No vehicle answered on any network: the plug-in ends with the status of
    // the last login, 255 for an ISO 9141-2 vehicle that stayed silent.
    if (answer == "False" && (status == MORVEL_STATUS_OK || status == MORVEL_STATUS_NO_NETWORK_ANSWER)) {
        ReportError("no vehicle answered on J1850 PWM, J1850 VPW, ISO 9141-2 or ISO 14230-4 on COM" +
                    std::to_string(settings_.port) + "; check the ignition, or name the network with --network");
        return false;
    }
    // With status 0 the answer was neither a known network nor "False", so the raw reply is shown
    // in place of a link hint.
    ReportError("finding the network failed: " + (status != MORVEL_STATUS_OK
                                                      ? ExplainLinkFailure(status, settings_.port)
                                                      : "the plug-in answered \"" + std::string(reply_) + "\""));
    return false;
}

bool Session::Logout() {
    const MorvelStatus status = Run("LOGOUT=set");
    if (status != MORVEL_STATUS_OK) {
        ReportError("logout failed: " + DescribeStatus(status));
        return false;
    }
    return true;
}

std::string RefusedTracePath(const std::string& path, bool overwrite) {
    // Must stay the first test: front() and back() below are undefined on an empty string.
    if (path.empty()) { return "--trace needs a file name"; }
    if (path.front() == ' ' || path.back() == ' ') {
        return "the trace file \"" + path + "\" begins or ends with a blank, which the plug-in leaves out";
    }
    // A name such as "a|b.trace" would end at the bar, and the rest would be read as a further
    // part of the request.
    if (path.find('|') != std::string::npos) {
        return "the trace file " + path + " has a \"|\" in its name, which ends a value of a request line";
    }
    // 255 characters pass and 256 are refused. size() counts bytes, so a letter that takes two
    // bytes in UTF-8 counts twice.
    if (path.size() > kTracePathMost) {
        return "the trace file's name is " + std::to_string(path.size()) + " characters long; the plug-in takes " +
               std::to_string(kTracePathMost);
    }
    // What is left to check holds for any output file, `overwrite` included.
    return RefusedOutputPath(path, overwrite);
}

bool StartTrace(const PluginLibrary& plugin, const std::string& path, bool overwrite) {
    if (overwrite) {
        unlink(path.c_str());  // a regular file, as RefusedTracePath made sure
    }
    char reply[MORVEL_REPLY_CAPACITY] = {};
    const MorvelStatus status = plugin.Request("TRACE=set|" + path, reply, nullptr);
    // The echoed name is compared as well as the status, so a trace started under a different or
    // shortened name counts as a failure.
    if (status != MORVEL_STATUS_OK || std::string(reply) != "TRACE=" + path + "|") {
        ReportError("the plug-in did not start the trace into " + path + " (it answered \"" + reply + "\", " +
                    DescribeStatus(status) + ")");
        return false;
    }
    return true;
}

bool StopTrace(const PluginLibrary& plugin, const std::string& path) {
    char reply[MORVEL_REPLY_CAPACITY] = {};
    (void)plugin.Request("TRACE=get", reply, nullptr);
    // The state is asked for before the trace is ended, and copied because the next request writes
    // into the same buffer. The statuses of both calls are ignored: the outcome is judged by the
    // text alone.
    const std::string state = reply;
    (void)plugin.Request("TRACE=set|", reply, nullptr);
    if (state == "TRACE=failed|") {
        ReportError("writing the trace into " + path + " failed on the way; it holds the session up to there");
        return false;
    }
    if (state == "TRACE=full|") {
        ReportError("the trace in " + path + " reached its size cap (64 MiB) and ended there");
    }
    std::fprintf(stderr, "morvel-host: the trace of the wire is in %s; read it with: morvel-host trace %s\n",
                 path.c_str(), path.c_str());
    return true;
}

}  // namespace morvel::host
