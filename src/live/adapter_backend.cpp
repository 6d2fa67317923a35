#include "live/adapter_backend.h"

#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/login.h"
#include "live/on_board_tests.h"
#include "live/parameter_read.h"
#include "live/vehicle_information.h"
#include "live/verification_information.h"

namespace morvel::live {
namespace {

using codes::CodeKind;
using codes::GmModule;

// The frame adapter has no GM forms: a GM read reports the stored emission
// codes, a GM clear clears the emission codes.
MorvelStatus StoredCodesInstead(link::LinkState& state, const GmModule&, std::uint8_t, TransactionBuffer& replyItem) {
    return codes::ReadCodesFrame(state, CodeKind::Stored, replyItem);
}
MorvelStatus EmissionClearInstead(link::LinkState& state, const GmModule&, TransactionBuffer& replyItem) {
    return codes::ClearCodesFrame(state, replyItem);
}

// With canned answers only some modules have a GM clear of their own (the
// module table says which); the others fall back to the emission-code clear.
MorvelStatus GmClearSimulated(link::LinkState& state, const GmModule& module, TransactionBuffer& replyItem) {
    return module.cannedClear ? codes::ClearGmCodes(state, module, replyItem)
                              : codes::ClearCodesFrame(state, replyItem);
}

// A network where no vehicle answered: nothing or a wrong answer (frame
// adapter); nothing, a Route Box failure or no positive record (packet
// adapter, whose box says nothing when no module is on the network). A port
// failure, or a frame adapter's Route Box that does not take the network
// command, is no reason to try another network.
bool NoVehicleFrame(MorvelStatus status) {
    return status == MORVEL_STATUS_NO_NETWORK_ANSWER || status == MORVEL_STATUS_NETWORK_INVALID;
}
bool NoVehiclePacket(MorvelStatus status) {
    return status == MORVEL_STATUS_NO_NETWORK_ANSWER || status == MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE ||
           status == MORVEL_STATUS_ROUTE_BOX_INVALID;
}

// Each row, line by line: the networks' codes, the login and what counts as
// no vehicle; the reading and the vehicle information, a request of the
// on-board tests and the verification information; the code read, the
// generic clear, the GM read and the GM clear.
// clang-format off
constexpr AdapterBackend kFrameBackend{
    {link::kNetworkPwm, link::kNetworkVpw, link::kNetworkIsoFrame, link::kNetworkKwpFrame}, link::LoginFrame, NoVehicleFrame,
    ReadFrame,  ReadInformationFrame,   AskTestsFrame,  ReadVerificationFrame,
    codes::ReadCodesFrame,  codes::ClearCodesFrame,  StoredCodesInstead,  EmissionClearInstead,
};
// Canned answers: the frame adapter's logins, readings and code reads; the
// generic clear and the GM reads run the packet forms, answered with canned
// records, and so does the GM clear of a module that has a canned one.
constexpr AdapterBackend kSimulatedFrameBackend{
    {link::kNetworkPwm, link::kNetworkVpw, link::kNetworkIsoFrame, link::kNetworkKwpFrame}, link::LoginFrame, NoVehicleFrame,
    ReadFrame,  ReadInformationFrame,   AskTestsFrame,  ReadVerificationFrame,
    codes::ReadCodesFrame,  codes::ClearCodesPacket, codes::ReadGmCodes,  GmClearSimulated,
};
constexpr AdapterBackend kPacketBackend{
    {link::kNetworkPwm, link::kNetworkVpw, link::kNetworkIsoPacket, link::kNetworkKwpPacket}, link::LoginPacket, NoVehiclePacket,
    ReadPacket, ReadInformationPacket,  AskTestsPacket, ReadVerificationPacket,
    codes::ReadCodesPacket, codes::ClearCodesPacket, codes::ReadGmCodes,  codes::ClearGmCodes,
};
// clang-format on

// Indexed by link::Configuration.
constexpr const AdapterBackend* kBackends[link::kConfigurationCount] = {&kFrameBackend, &kSimulatedFrameBackend,
                                                                        &kPacketBackend};
static_assert(kBackends[static_cast<int>(link::Configuration::Frame)] == &kFrameBackend);
static_assert(kBackends[static_cast<int>(link::Configuration::SimulatedFrame)] == &kSimulatedFrameBackend);
static_assert(kBackends[static_cast<int>(link::Configuration::Packet)] == &kPacketBackend);

}  // namespace

const AdapterBackend& Backend() { return *kBackends[static_cast<int>(link::CurrentConfiguration())]; }

}  // namespace morvel::live
