#include "link/config.h"

namespace morvel::link {
namespace {

static_assert(!(MORVEL_DEFAULT_PACKET && MORVEL_DEFAULT_SIMULATION), "simulation works only with the frame protocol");

Configuration g_configuration = MORVEL_DEFAULT_PACKET       ? Configuration::Packet
                                : MORVEL_DEFAULT_SIMULATION ? Configuration::SimulatedFrame
                                                            : Configuration::Frame;

}  // namespace

Configuration CurrentConfiguration() { return g_configuration; }

AdapterVariant CurrentAdapter() {
    return g_configuration == Configuration::Packet ? AdapterVariant::PacketProtocol : AdapterVariant::FrameProtocol;
}

bool SimulationMode() { return g_configuration == Configuration::SimulatedFrame; }

bool SetConfiguration(AdapterVariant adapter, bool simulation) {
    if (adapter == AdapterVariant::PacketProtocol) {
        if (simulation) { return false; }
        g_configuration = Configuration::Packet;
    } else {
        g_configuration = simulation ? Configuration::SimulatedFrame : Configuration::Frame;
    }
    return true;
}

}  // namespace morvel::link
