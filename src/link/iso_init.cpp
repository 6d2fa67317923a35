/*
 * Wakes the K-line and learns from the key bytes which protocol the car speaks. InitialiseIso
 * sends the request, checks that the reply is whole and keeps the raw key bytes in the session;
 * ReadKeyBytes works out their meaning anew whenever it is asked for. ReinitialiseIso runs the
 * same exchange around a request already waiting in the transmit buffer.
 */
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
// The Route Box answers an initialisation with an entry of at least three
// bytes: the sync byte and the two key bytes.
constexpr std::uint8_t kIsoInitialisedLength = 3;
// Byte 0 of the entry is its length and byte 1 the sync byte, so the key bytes are at 2 and 3.
constexpr int kFirstKeyByte = 2;

const char* Meaning(KeyBytesSay said) {
    switch (said) {
        case KeyBytesSay::Iso9141: return "ISO 9141-2";
        case KeyBytesSay::Iso9141AnswersAtOnce: return "ISO 9141-2, P2 min 0";
        case KeyBytesSay::Iso14230: return "ISO 14230-4";
        case KeyBytesSay::Unknown: break;
    }
    return "no protocol known by them; taken as ISO 9141-2";
}

void KeepKeyBytes(LinkState& state) {
    std::uint8_t* kept = state.session.keyBytes;
    kept[0] = state.buffers.rx[kFirstKeyByte];
    kept[1] = state.buffers.rx[kFirstKeyByte + 1];
    TraceNote("key bytes %02X %02X: %s", static_cast<unsigned>(kept[0]), static_cast<unsigned>(kept[1]),
              Meaning(ReadKeyBytes(kept[0], kept[1])));
}

}  // namespace

KeyBytesSay ReadKeyBytes(std::uint8_t first, std::uint8_t second) {
    if (first == 0x08 && second == 0x08) { return KeyBytesSay::Iso9141; }
    if (first == 0x94 && second == 0x94) { return KeyBytesSay::Iso9141AnswersAtOnce; }
    // The first byte does not matter here. The cleared pair 00 00 matches no test and reads as
    // Unknown.
    if (second == kKwpKeyByte) { return KeyBytesSay::Iso14230; }
    return KeyBytesSay::Unknown;
}

KeyBytesSay LastKeyBytes(const LinkState& state) {
    return ReadKeyBytes(state.session.keyBytes[0], state.session.keyBytes[1]);
}

void ForgetKeyBytes(LinkState& state) { state.session.keyBytes[0] = state.session.keyBytes[1] = 0; }

MorvelStatus InitialiseIso(LinkState& state) {
    // Cleared before anything is sent, so a failed initialisation cannot leave the key bytes of an
    // earlier one in force.
    ForgetKeyBytes(state);
    state.buffers.tx[0] = kControlIsoInit;
    state.buffers.tx[2] = kIsoInitTarget;
    state.buffers.tx[3] = kIsoInitAddress;
    const WaitPlan plan = FrameWaitPlan(state);
    if (SendFrameRequest(state, plan, 5) != MORVEL_STATUS_OK) { return MORVEL_STATUS_PORT_SEND; }
    PauseBeforeReply(state, kWaits.isoInitPauseMs);
    const int m = ReceiveReply(state, Expectation{Expectation::Kind::IsoInit}, plan, kWaits.isoInitPauseMs).bytes;
    if (SimulationMode()) {
        // Makes the length test below pass with canned answers. No key bytes are kept then, so
        // LastKeyBytes stays Unknown.
        state.buffers.rx[0] = kIsoInitialisedLength;
    } else if (m < 0) {
        return MORVEL_STATUS_PORT_RECV;  // what came before the failure is no answer
    }
    // Initialised once the whole answer came: its length byte and that many bytes.
    if (state.buffers.rx[0] >= kIsoInitialisedLength && (SimulationMode() || m >= 1 + state.buffers.rx[0])) {
        // The test above asks for at least 1 + 3 = 4 bytes, so both key bytes, at 2 and 3, belong
        // to this answer.
        if (!SimulationMode()) { KeepKeyBytes(state); }
        return MORVEL_STATUS_OK;
    }
    // Something came, but too short: a length byte of 3 with only 3 bytes received in all ends
    // here. Silence gives the status below.
    if (m > 0) { return MORVEL_STATUS_NETWORK_INVALID; }
    return MORVEL_STATUS_NO_NETWORK_ANSWER;
}

MorvelStatus ReinitialiseIso(LinkState& state) {
    std::uint8_t request[kTxFrameSize];
    // InitialiseIso overwrites bytes 0, 2 and 3, so the whole buffer is copied first and put back
    // whether or not the network answered.
    std::memcpy(request, state.buffers.tx, sizeof request);
    const MorvelStatus r = InitialiseIso(state);
    std::memcpy(state.buffers.tx, request, sizeof request);
    TraceNote("initialisation again: %s", r == MORVEL_STATUS_OK ? "answered" : "no answer");
    return r;
}

}  // namespace morvel::link
