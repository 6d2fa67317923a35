// The two functions the host calls.
#include <cstddef>
#include <cstring>

#include "link/link_state.h"
#include "link/serial_port.h"
#include "link/trace.h"
#include "morvel/morvel.h"
#include "plugin/dispatch.h"

namespace morvel {
namespace {

// The plug-in's one link state, from the load on: what the host set, the
// session, the two buffers and the trace. Every request runs on it, handed
// down from here; nothing below reaches for it.
link::LinkState TheState;

}  // namespace

link::LinkState& plugin::PluginState() { return TheState; }
link::TraceLog& link::TheTraceLog() { return TheState.trace; }

}  // namespace morvel

namespace morvel::plugin {
namespace {

// Whether the request line names a login, the only request that opens the
// port. It reads no further than the plug-in reads a line: 256 characters.
bool NamesALogin(const char* request) {
    if (request == nullptr) { return false; }
    constexpr char kLogin[] = "LOGIN_";
    constexpr std::size_t kLength = sizeof kLogin - 1;
    for (std::size_t i = 0; i + kLength <= MORVEL_REQUEST_MAX_LENGTH + 1 && request[i] != '\0'; ++i) {
        if (std::strncmp(request + i, kLogin, kLength) == 0) { return true; }
    }
    return false;
}

}  // namespace

MorvelStatus AnswerRequest(link::LinkState& state, const char* request, char* reply, MorvelHostCallback callback) {
    // A trace that MORVEL_TRACE asks for begins with the login that opens the
    // port, before its line, so that the trace holds that line too.
    if (!link::PortIsOpen(state) && NamesALogin(request)) { link::TraceFromEnvironment(); }
    link::TraceRequest(request);
    const MorvelStatus status = ExecuteRequest(state, request, reply, callback);
    link::TraceStatus(status);
    return status;
}

}  // namespace morvel::plugin

extern "C" {

MORVEL_EXPORT int32_t MORVEL_CALL OMGetCaps(char* caps) {
    if (caps != nullptr) {
        std::memcpy(caps, morvel::plugin::kCapabilityString, sizeof morvel::plugin::kCapabilityString);
    }
    return 0;
}

MORVEL_EXPORT int32_t MORVEL_CALL OMGetData(const char* request, char* reply, MorvelHostCallback callback) {
    return morvel::plugin::AnswerRequest(morvel::plugin::PluginState(), request, reply, callback);
}

}  // extern "C"
