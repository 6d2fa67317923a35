#include <cstddef>

#include "scenario.h"

namespace morvel::emulator {

namespace {

// An engine with two banks and two oxygen sensors per bank (PID 0x13 reports 0x33), no
// sensors 3 and 4, and PID 0x13 rather than its second layout 0x1D; PID 0x20 leads to its later
// PIDs.
constexpr std::uint32_t kEnginePids =
    PidSet({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
            0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x18, 0x19, 0x1C, 0x1E, 0x20});
constexpr std::uint32_t kTransmissionPids = PidSet({0x01, 0x0D, 0x1C});
// The later PIDs of a drive-by-wire engine controller before CAN: lamp and clearing counters,
// fuel level, barometer, catalyst temperatures, module voltage, absolute load, commanded
// equivalence ratio, throttle and pedal positions, ambient air.
constexpr std::uint8_t kEngineLaterPids[] = {0x21, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x3C, 0x3D, 0x42,
                                             0x43, 0x44, 0x45, 0x46, 0x49, 0x4A, 0x4C, 0x4D, 0x4E};

}  // namespace

std::uint32_t EnginePids() { return kEnginePids; }
std::uint32_t TransmissionPids() { return kTransmissionPids; }

Ecu EngineEcu(std::uint8_t address) {
    Ecu ecu;
    ecu.address = address;
    ecu.supported = kEnginePids;
    for (const std::uint8_t pid : kEngineLaterPids) { Support(ecu, pid); }
    return ecu;
}

std::uint32_t SupportList(const Ecu& ecu, std::uint8_t listPid) {
    if (!tables::IsListing(listPid)) { return 0; }
    const std::size_t index = tables::ListingIndex(listPid);
    return index == 0 ? ecu.supported : ecu.later[index - 1];
}

bool Supports(const Ecu& ecu, std::uint8_t pid) {
    if (pid == 0x00) {
        return true;  // PID 0x00 is always answered
    }
    if (pid > tables::kLastPid) { return false; }
    return (SupportList(ecu, tables::ListingOf(pid)) & ListBit(pid)) != 0;
}

void Support(Ecu& ecu, std::uint8_t pid) {
    if (pid == 0x00 || pid > tables::kLastPid) { return; }
    const std::uint8_t listing = tables::ListingOf(pid);
    if (listing != 0x00) { Support(ecu, listing); }
    const std::size_t index = tables::ListingIndex(listing);
    (index == 0 ? ecu.supported : ecu.later[index - 1]) |= ListBit(pid);
}

char VinCheckDigit(std::string_view vin) {
    // Letters stand for 1 to 9 in turn, I, O and Q left out; S starts again at 2.
    static constexpr char kLetters[] = "ABCDEFGHJKLMNPRSTUVWXYZ";
    static constexpr int kValues[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    static constexpr int kWeights[kVinLength] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    if (vin.size() != kVinLength) { return '?'; }
    int sum = 0;
    for (std::size_t i = 0; i < kVinLength; ++i) {
        const char c = vin[i];
        int value = -1;
        if (c >= '0' && c <= '9') { value = c - '0'; }
        for (std::size_t l = 0; l + 1 < sizeof kLetters; ++l) {
            if (c == kLetters[l]) { value = kValues[l]; }
        }
        if (value < 0) { return '?'; }
        sum += value * kWeights[i];
    }
    const int digit = sum % 11;
    return digit == 10 ? 'X' : static_cast<char>('0' + digit);
}

// The first stored code is the one that stored the freeze frame.
void FreezeFirstCode(Ecu& ecu) {
    ecu.freezeFrame = FreezeFrame{};
    if (ecu.stored.empty()) { return; }
    ecu.freezeFrame.stored = true;
    ecu.freezeFrame.code = ecu.stored.front();
}

}  // namespace morvel::emulator
