// The two functions the host calls.
#include <cstring>

#include "link/trace.h"
#include "morvel/morvel.h"
#include "plugin/dispatch.h"

extern "C" {

MORVEL_EXPORT int32_t MORVEL_CALL OMGetCaps(char* caps) {
    if (caps != nullptr) std::memcpy(caps, morvel::plugin::kCapabilityString, sizeof morvel::plugin::kCapabilityString);
    return 0;
}

MORVEL_EXPORT int32_t MORVEL_CALL OMGetData(const char* request, char* reply, MorvelHostCallback callback) {
    morvel::link::TraceRequest(request);
    const int32_t status = morvel::plugin::ExecuteRequest(request, reply, callback);
    morvel::link::TraceStatus(status);
    return status;
}

}  // extern "C"
