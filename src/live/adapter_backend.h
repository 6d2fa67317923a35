// What each configuration runs for the transactions the two Route Box
// protocols do differently: one const table of them per configuration, chosen
// by the configuration when it is set, so no transaction asks which adapter
// is attached. It sits in `live`, the highest subsystem that reads it; the
// command table above reads it for the logins and the trouble codes.
#pragma once

#include <cstdint>

#include "codes/generic_codes.h"
#include "codes/gm_module_codes.h"
#include "link/link_state.h"
#include "link/text_buffer.h"
#include "morvel/morvel.h"

namespace morvel::live {

struct Reading;
struct InformationForm;
struct TestRequest;
struct TestAsk;
struct VerificationForm;

// The networks as the request language names them.
enum class Network : std::uint8_t { Pwm, Vpw, Iso, Kwp };
inline constexpr int kNetworkCount = 4;

struct AdapterBackend {
    // The login takes the adapter's own code of each network, indexed by Network.
    std::int32_t networkCodes[kNetworkCount];
    MorvelStatus (*login)(link::LinkState& state, std::int32_t network);
    // Whether a login that failed with `status` found no vehicle on its
    // network (the automatic login then tries the next one).
    bool (*noVehicleOnNetwork)(MorvelStatus status);

    MorvelStatus (*read)(link::LinkState& state, const Reading& reading, TransactionBuffer& replyItem);
    MorvelStatus (*readInformation)(link::LinkState& state, const InformationForm& form, TransactionBuffer& replyItem);
    // One request of the on-board test results; the verification numbers and counters.
    TestAsk (*askTests)(link::LinkState& state, const TestRequest& request,
                        void (*visit)(const std::uint8_t* message, void* context), void* context);
    MorvelStatus (*readVerification)(link::LinkState& state, const VerificationForm& form,
                                     TransactionBuffer& replyItem);

    MorvelStatus (*readCodes)(link::LinkState& state, codes::CodeKind kind, TransactionBuffer& replyItem);
    MorvelStatus (*clearCodes)(link::LinkState& state, TransactionBuffer& replyItem);
    MorvelStatus (*readGmCodes)(link::LinkState& state, const codes::GmModule& module, std::uint8_t mask,
                                TransactionBuffer& replyItem);
    MorvelStatus (*clearGmCodes)(link::LinkState& state, const codes::GmModule& module, TransactionBuffer& replyItem);
};

// The backend of the configuration in force.
const AdapterBackend& Backend();

[[nodiscard]] inline MorvelStatus LogIn(link::LinkState& state, Network network) {
    const AdapterBackend& backend = Backend();
    return backend.login(state, backend.networkCodes[static_cast<int>(network)]);
}

}  // namespace morvel::live
