#include "link/iso_init.h"

#include <cstring>

#include "link/answer.h"
#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/reply_wait.h"
#include "link/serial_port.h"
#include "link/trace.h"
#include "link/waits.h"

namespace morvel::link {
namespace {

constexpr std::uint8_t kIsoInitTarget = 0x0A;
constexpr std::uint8_t kIsoInitAddress = 0x33;
// The Route Box answers an initialisation with an entry of at least three bytes.
constexpr std::uint8_t kIsoInitialisedLength = 3;

}  // namespace

MorvelStatus InitialiseIso() {
    TxFrame[0] = kControlIsoInit;
    TxFrame[2] = kIsoInitTarget;
    TxFrame[3] = kIsoInitAddress;
    const WaitPlan plan = FrameWaitPlan();
    if (SendFrameRequest(plan, 5) != MORVEL_STATUS_OK) return MORVEL_STATUS_PORT_SEND;
    PauseBeforeReply(kWaits.isoInitPauseMs);
    const int m = ReceiveReply(Expectation{Expectation::Kind::IsoInit}, plan, kWaits.isoInitPauseMs);
    if (SimulationMode())
        RxBuffer[0] = kIsoInitialisedLength;
    else if (m < 0)
        return MORVEL_STATUS_PORT_RECV;  // what came before the failure is no answer
    // Initialised once the whole answer came: its length byte and that many bytes.
    if (RxBuffer[0] >= kIsoInitialisedLength && (SimulationMode() || m >= 1 + RxBuffer[0])) return MORVEL_STATUS_OK;
    if (m > 0) return MORVEL_STATUS_NETWORK_INVALID;
    return MORVEL_STATUS_NO_NETWORK_ANSWER;
}

MorvelStatus ReinitialiseIso() {
    std::uint8_t request[kTxFrameSize];
    std::memcpy(request, TxFrame, sizeof request);
    const MorvelStatus r = InitialiseIso();
    std::memcpy(TxFrame, request, sizeof request);
    TraceNote("initialisation again: %s", r == MORVEL_STATUS_OK ? "answered" : "no answer");
    return r;
}

}  // namespace morvel::link
