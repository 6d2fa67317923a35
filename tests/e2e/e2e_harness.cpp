#include "e2e_harness.h"

#include <cstdlib>
#include <cstring>
#include <regex>

namespace morvel::e2e {
namespace {

constexpr auto kReadyTimeout = std::chrono::milliseconds(5000);

}  // namespace

const morvel::host::PluginLibrary& Plugin() {
    static const morvel::host::PluginLibrary* loaded = [] {
        auto* library = new morvel::host::PluginLibrary;
        std::string error;
        if (!library->Load(MORVEL_E2E_LIBRARY, error)) {
            ADD_FAILURE() << "cannot load " << MORVEL_E2E_LIBRARY << ": " << error;
            std::abort();
        }
        return library;
    }();
    return *loaded;
}

void EndToEnd::StartVehicle(const std::string& scenario, const std::vector<std::string>& switches) {
    // Every test of a process gets the next port, so a test never meets a
    // port setting or an environment entry that an earlier one left.
    static int testsStarted = 0;
    port_ = 1 + testsStarted++ % 8;

    std::vector<std::string> arguments{"--scenario", scenario};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    std::string error;
    ASSERT_TRUE(emulator_.Start(MORVEL_E2E_EMULATOR, arguments, kReadyTimeout, error)) << error;
    const std::string variable = "MORVEL_COM" + std::to_string(port_);
    ASSERT_EQ(setenv(variable.c_str(), emulator_.device().c_str(), 1), 0);

    const Outcome selected = RequestWithoutCallback("PORT_NUM=set|" + std::to_string(port_) + "|PORT_BAUD=set|19200");
    ASSERT_EQ(selected.status, MORVEL_STATUS_OK);
    ASSERT_EQ(selected.reply, "PORT_NUM=" + std::to_string(port_) + "|PORT_BAUD=19200|");
}

void EndToEnd::TearDown() {
    // The library state outlives the test: close the port and empty the
    // poll table for whichever test runs next in this process.
    (void)RequestWithoutCallback("LOGOUT=set");
    emulator_.Stop();
}

Outcome EndToEnd::Request(const std::string& line, const CallbackAction& action) {
    Outcome outcome;
    char reply[MORVEL_REPLY_CAPACITY];
    const morvel::host::ReplyListener listener = [&](char* text, MorvelStatus status) {
        outcome.calls.push_back({text, status});
        if (action) { action(text, status, outcome.calls.size() - 1); }
    };
    outcome.status = Plugin().Request(line, reply, &listener);
    outcome.reply = reply;
    return outcome;
}

Outcome EndToEnd::RequestWithoutCallback(const std::string& line) {
    Outcome outcome;
    char reply[MORVEL_REPLY_CAPACITY];
    outcome.status = Plugin().Request(line, reply, nullptr);
    outcome.reply = reply;
    return outcome;
}

void EndToEnd::LogIn(const std::string& loginKeyword) {
    const Outcome login = RequestWithoutCallback(loginKeyword);
    ASSERT_EQ(login.status, MORVEL_STATUS_OK);
    const std::string network = loginKeyword.substr(0, loginKeyword.find('='));
    ASSERT_EQ(login.reply, network + "=True|");
}

void StopEveryReading(char* reply, MorvelStatus, std::size_t) {
    if (reply[0] != '\0') { std::strcpy(reply, "Stop"); }
}

bool IsReading(const std::string& item, const std::string& key) {
    static const std::regex numbers("(,? *-?[0-9]+(\\.[0-9]+)?)+\\|");
    return item.rfind(key + "=", 0) == 0 &&
           std::regex_match(item.begin() + static_cast<long>(key.size()) + 1, item.end(), numbers);
}

std::vector<std::string> ItemsOf(const std::string& reply) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < reply.size()) {
        const std::size_t bar = reply.find('|', start);
        const std::size_t end = bar == std::string::npos ? reply.size() : bar + 1;
        items.push_back(reply.substr(start, end - start));
        start = end;
    }
    return items;
}

}  // namespace morvel::e2e
