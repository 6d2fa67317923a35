#include "tests/support/host.h"

#include <cstring>

#include "morvel/morvel.h"
#include "tests/support/fake_platform.h"

namespace morvel::testing {
namespace {

Host* g_host = nullptr;

int32_t MORVEL_CALL Callback(char* reply, int32_t status) {
    g_host->calls.push_back({reply, status, Fake().Now()});
    if (g_host->answer) {
        if (const char* word = g_host->answer(g_host->calls.back(), g_host->calls.size())) { std::strcpy(reply, word); }
    }
    return 0;
}

}  // namespace

MorvelHostCallback CallbackFor(Host& host) {
    g_host = &host;
    return Callback;
}

Result Send(const std::string& line, Host* host) {
    g_host = host;
    // Filled with junk, so a missing terminator shows.
    std::vector<char> reply(MORVEL_REPLY_CAPACITY, 'x');
    const int status = OMGetData(line.c_str(), reply.data(), host != nullptr ? Callback : nullptr);
    return {status, reply.data()};
}

Exchange Request(const std::string& line, bool withCallback) {
    Host host;
    Result result = Send(line, withCallback ? &host : nullptr);
    return {result.status, std::move(result.text), std::move(host.calls)};
}

}  // namespace morvel::testing
