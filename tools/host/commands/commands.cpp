// caps, parameters and send.
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "interrupt.h"
#include "reply_items.h"
#include "request_keywords.h"
#include "text_columns.h"

namespace morvel::host {
namespace {

constexpr const char* kSendNotice =
    "\nmorvel-host: stopping: the streams end at their next reading, then the host logs out "
    "(Ctrl-C again quits at once)\n";

// One request line as the transcript shows it: the line, each callback call
// and the result.
MorvelStatus SendLine(Session& session, const std::string& line, bool stoppable) {
    std::printf("> %s\n", line.c_str());
    std::fflush(stdout);
    const ReplyListener listener = [stoppable](char* reply, MorvelStatus status) {
        // Every call ends with a callback; when the readings before it took
        // every item, it carries none.
        std::printf("  callback: %s: \"%s\"%s\n", DescribeStatus(status).c_str(), reply,
                    reply[0] == '\0' ? " (the end of the call, no further items)" : "");
        // A reading after Ctrl-C: "Break" ends the call at once and leaves
        // the streams to the logout, however long their intervals are.
        if (stoppable && InterruptRequested() && reply[0] != '\0') {
            std::strcpy(reply, "Break");
            std::printf("  the host answers Break (Ctrl-C)\n");
        }
        std::fflush(stdout);
    };
    const MorvelStatus status = session.Run(line, listener);
    std::printf("  result: %s\n", DescribeStatus(status).c_str());
    std::fflush(stdout);
    return status;
}

}  // namespace

int RunCaps(const PluginLibrary& plugin) {
    const std::string all = plugin.Capabilities();
    std::string_view caps = all;
    while (!caps.empty()) {
        const auto bar = caps.find('|');
        const std::string_view item = caps.substr(0, bar);
        if (!item.empty()) { std::printf("%.*s\n", static_cast<int>(item.size()), item.data()); }
        if (bar == std::string_view::npos) { break; }
        caps.remove_prefix(bar + 1);
    }
    return kExitOk;
}

int RunParameters() {
    // Padded by the columns a terminal shows: "°F" is two of them, three bytes.
    constexpr std::size_t kWordWidth = 15;
    constexpr std::size_t kKeyWidth = 15;
    constexpr std::size_t kReadsWidth = 8;
    constexpr std::size_t kFieldsWidth = 41;
    constexpr std::size_t kListWidth = 76;  // a field list below its row, indented 4, in 80 columns
    std::printf("%s\n", (Pad("Parameter", kWordWidth) + Pad("Reply key", kKeyWidth) + Pad("Reads", kReadsWidth) +
                         Pad("Fields (unit)", kFieldsWidth) + "Quantity")
                            .c_str());
    for (const LiveParameter& parameter : kLiveParameters) {
        std::string fields;
        for (const ValueField& field : FieldsOf(parameter)) {
            fields += (fields.empty() ? "" : ", ") + field.label + (field.unit.empty() ? "" : " (" + field.unit + ")");
        }
        // A field list that does not fit its column goes on lines of its own.
        const bool below = DisplayWidth(fields) >= kFieldsWidth;
        const std::string row = Pad(parameter.word, kWordWidth) + Pad(parameter.replyKey, kKeyWidth) +
                                Pad(parameter.repeatedKeyword != nullptr ? "stream" : "once", kReadsWidth) +
                                Pad(below ? "see below" : fields, kFieldsWidth) + parameter.quantity;
        std::printf("%s\n", row.c_str());
        if (below) { std::printf("    %s\n", Wrap(fields, kListWidth, 4).c_str()); }
    }
    std::printf(
        "\n`watch` reads each at every interval; \"stream\" parameters can also be streamed by the plug-in\n"
        "(send \"RPM=stream|1000\"), \"once\" ones only read once per request.\n");
    return kExitOk;
}

std::string OneReadingOfEach(const std::vector<const LiveParameter*>& parameters) {
    std::string line;
    for (const LiveParameter* parameter : parameters) {
        line += parameter->onceKeyword != nullptr ? std::string(parameter->onceKeyword) + "|"
                                                  : std::string(parameter->repeatedKeyword) + "|0|";
    }
    return line;
}

int RunSend(const PluginLibrary& plugin, const Settings& settings, const std::vector<std::string>& lines) {
    // Sent as they are all the same: a person may be trying out the plug-in.
    for (const std::string& line : lines) {
        for (const std::string& warning : RequestLineWarnings(line)) { ReportError("warning: " + warning); }
    }
    Session session(plugin, settings);
    if (!session.Configure()) { return kExitFailure; }
    SetInterruptNotice(kSendNotice);
    int exitStatus = kExitOk;
    // The plug-in opens the port only in a login; a request that needs the
    // Route Box before one fails in the send, which is no fault of the line.
    bool loginSent = false;
    for (const std::string& line : lines) {
        if (InterruptRequested()) { break; }
        const MorvelStatus status = SendLine(session, line, true);
        const bool portClosed = !loginSent && (status == MORVEL_STATUS_PORT_SEND || status == MORVEL_STATUS_PORT_RECV);
        loginSent = loginSent || line.find("LOGIN_") != std::string::npos;
        if (portClosed) {
            ReportError("request \"" + line + "\" ended with " + DescribeStatus(status) +
                        "\n  no login came before it, so the port is closed: send a login first (LOGIN_VPW=get, "
                        "LOGIN_PWM=get, LOGIN_91412=get, LOGIN_14230=get or LOGIN_AUTO=get)");
            exitStatus = kExitFailure;
        } else if (status != MORVEL_STATUS_OK) {
            ReportError("request \"" + line + "\" ended with " + ExplainLinkFailure(status, settings.port));
            exitStatus = kExitFailure;
        }
    }
    SetInterruptNotice(nullptr);
    if (!InterruptRequested()) { return exitStatus; }
    // Ctrl-C: the logout clears every stream the lines started and closes the port.
    ReportStopping();
    (void)SendLine(session, "LOGOUT=set", false);
    return kExitInterrupted;
}

}  // namespace morvel::host
