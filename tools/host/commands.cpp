// caps and send, and the argument parsing the commands share.
#include "commands.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "interrupt.h"
#include "reply_items.h"

namespace morvel_host {

// Turns argument text into numbers and carries out two commands: listing the plug-in's
// capabilities and sending request lines as typed. The parsers accept text only if from_chars
// consumes it to the end, so "12x" fails. run_send configures a session, then hands each line in
// order to the plug-in with that session's reply buffer, printing callbacks and results as they
// come.
bool parse_int(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && next == end && !text.empty();
}

// Fractions such as "1.5" pass; "1.5s" and negative numbers do not. A rejected "-1" has already
// been written to value, so use value only on true.
bool parse_seconds(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && next == end && !text.empty() && value >= 0;
}

int run_caps(const PluginLibrary& plugin) {
    const std::string all = plugin.capabilities();
    std::string_view caps = all;
    while (!caps.empty()) {
        const auto bar = caps.find('|');
        const std::string_view item = caps.substr(0, bar);
        if (!item.empty()) {
            // A string_view has no terminating null, so its length is passed along.
            std::printf("%.*s\n", static_cast<int>(item.size()), item.data());
        }
        if (bar == std::string_view::npos) {
            break;
        }
        caps.remove_prefix(bar + 1);
    }
    return kExitOk;
}

int run_send(const PluginLibrary& plugin, const Settings& settings, const std::vector<std::string>& lines) {
    if (lines.empty()) {
        report_error("send needs at least one request line, for example: send LOGIN_VPW=get");
        return kExitUsage;
    }
    Session session(plugin, settings);
    // There is no login here; the lines have to bring their own, such as LOGIN_VPW=get.
    if (!session.configure()) {
        return kExitFailure;
    }
    const ReplyListener listener = [](char* reply, MorvelStatus status) {
        std::printf("  callback: %s: \"%s\"\n", describe_status(status).c_str(), reply);
        std::fflush(stdout);
    };
    int exit_status = kExitOk;
    for (const std::string& line : lines) {
        if (interrupt_requested()) {
            std::fprintf(stderr, "%s\n", kStoppingMessage);
            return kExitInterrupted;
        }
        std::printf("> %s\n", line.c_str());
        std::fflush(stdout);
        const MorvelStatus status = plugin.request(line, session.reply_buffer(), &listener);
        std::printf("  result: %s\n", describe_status(status).c_str());
        std::fflush(stdout);
        // A failed line does not stop later ones; the failure is remembered for the final exit
        // status.
        if (status != MORVEL_STATUS_OK) {
            report_error("request \"" + line + "\" ended with " + describe_status(status));
            exit_status = kExitFailure;
        }
    }
    return exit_status;
}

}  // namespace morvel_host
