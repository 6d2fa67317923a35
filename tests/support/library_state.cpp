#include "tests/support/library_state.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "link/frame_protocol.h"
#include "link/link_state.h"
#include "link/trace.h"
#include "plugin/poll_scheduler.h"

namespace morvel::testing {

void ResetLibrary(link::AdapterVariant adapter, bool simulation) {
    // A running trace closes its file first; the fresh state holds none.
    link::StopTrace();
    Fake().Reset();
    if (!link::SetConfiguration(adapter, simulation)) throw std::logic_error("no such configuration");
    link::State = {};
    plugin::PollTable = {};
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
        if (end == text || v > 0xFF) throw std::invalid_argument(text);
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

}  // namespace morvel::testing
