#include "tests/support/library_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "link/frame_protocol.h"
#include "link/link_state.h"
#include "link/packet_protocol.h"
#include "link/trace.h"
#include "plugin/dispatch.h"
#include "plugin/poll_scheduler.h"

namespace morvel::testing {

link::LinkState& Link() { return plugin::PluginState(); }

void ResetLibrary(link::AdapterVariant adapter, bool simulation) {
    // A running trace closes its file first; the fresh state holds none.
    link::StopTrace();
    Fake().Reset();
    if (!link::SetConfiguration(adapter, simulation)) { throw std::logic_error("no such configuration"); }
    Link() = {};
    plugin::PollTable = {};
}

void SetLoginState(link::LinkState& state, std::int32_t network, const char* header) {
    const Bytes bytes = Hex(header);
    if (bytes.size() != 3) { throw std::invalid_argument(header); }
    std::copy(bytes.begin(), bytes.end(), state.buffers.tx + 1);
    state.session.networkKind = network;
    state.session.networkCode = link::UsesPackets() ? link::kCodeVpw : 0;
}

Bytes Hex(const char* text) {
    Bytes bytes;
    while (*text != '\0') {
        if (*text == ' ') {
            ++text;
            continue;
        }
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 16);
        if (end == text || v > 0xFF) { throw std::invalid_argument(text); }
        bytes.push_back(static_cast<std::uint8_t>(v));
        text = end;
    }
    return bytes;
}

namespace {

Bytes Entry(Bytes entry, std::int32_t network) {
    entry.push_back(link::FrameCheckByte(network, entry.data(), static_cast<int>(entry.size())));
    entry.insert(entry.begin(), static_cast<std::uint8_t>(entry.size()));
    return entry;
}

}  // namespace

Bytes J1850Entry(const char* message) { return Entry(Hex(message), link::kNetworkVpw); }
Bytes J1850Entry(const Bytes& message) { return Entry(message, link::kNetworkVpw); }
Bytes IsoEntry(const char* message) { return Entry(Hex(message), link::kNetworkIsoFrame); }

Bytes PacketRecord(const char* message) {
    Bytes record = Hex(message);
    record.insert(record.begin(), static_cast<std::uint8_t>(record.size()));
    record.resize(static_cast<std::size_t>(link::kRecordSize), 0);
    return record;
}

Bytes PacketReply(const std::vector<Bytes>& records, std::uint8_t status, std::size_t slots) {
    Bytes reply{status};
    for (const Bytes& r : records) { reply.insert(reply.end(), r.begin(), r.end()); }
    reply.resize(static_cast<std::size_t>(link::kFirstRecord) + static_cast<std::size_t>(link::kRecordSize) * slots, 0);
    return reply;
}

}  // namespace morvel::testing
