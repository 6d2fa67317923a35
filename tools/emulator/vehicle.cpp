#include "vehicle.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace morvel::emulator {

namespace {

// clang-format off
constexpr std::uint8_t kPidLength[0x21] = {
  // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
     4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1,   // 0x00-0x0F
     2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2,   // 0x10-0x1F
     4,                                                // 0x20
};
// clang-format on

constexpr std::uint8_t kFunctionalTarget = 0x6A;  // SAE J1979 legislated OBD request
constexpr std::uint8_t kFunctionalReply = 0x6B;
constexpr std::uint8_t kPhysicalHeader = 0x6C;  // GM node-to-node
constexpr std::uint8_t kNegativeReply = 0x7F;
constexpr std::uint8_t kSubFunctionNotSupported = 0x12;
constexpr std::uint8_t kGmReadByStatus = 0x19;
constexpr std::uint8_t kGmClear = 0x14;
constexpr std::uint32_t kMonitorsRerunMs = 60000;  // after a clear the monitors run again

std::uint8_t Byte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

std::uint16_t Word(double value) { return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L)); }

std::uint8_t Trim(double percent) { return Byte(128.0 + percent * 1.28); }

void PushWord(BusMessage& m, std::uint16_t w) {
    m.push_back(static_cast<std::uint8_t>(w >> 8));
    m.push_back(static_cast<std::uint8_t>(w));
}

BusMessage Begin(const std::uint8_t header[3], std::uint8_t service) {
    return BusMessage{header[0], header[1], header[2], service};
}

// Each frame carries three codes, zero-padded; a node without codes sends one frame of zeros.
void CodeFrames(const std::uint8_t header[3], std::uint8_t reply, const std::vector<TroubleCode>& codes,
                std::vector<BusMessage>& out) {
    std::size_t i = 0;
    do {
        BusMessage m = Begin(header, reply);
        for (int slot = 0; slot < 3; ++slot, ++i) {
            const TroubleCode code = i < codes.size() ? codes[i] : TroubleCode{};
            m.push_back(code.high);
            m.push_back(code.low);
        }
        out.push_back(std::move(m));
    } while (i < codes.size());
}

}  // namespace

std::size_t PidDataLength(std::uint8_t pid) { return pid < std::size(kPidLength) ? kPidLength[pid] : 0; }

Vehicle::Vehicle(const Scenario& scenario)
    : network_(scenario.network), ecus_(scenario.ecus), modules_(scenario.modules) {}

void Vehicle::Start(std::uint32_t nowMs) {
    if (started_) return;
    started_ = true;
    startMs_ = nowMs;
}

std::uint32_t Vehicle::ElapsedMs(std::uint32_t nowMs) const { return started_ ? nowMs - startMs_ : 0; }

bool Vehicle::MonitorsIncomplete(std::uint32_t nowMs) const {
    return cleared_ && nowMs - clearedMs_ < kMonitorsRerunMs;
}

std::vector<BusMessage> Vehicle::Answer(const std::uint8_t* message, std::size_t length, std::uint32_t nowMs,
                                        bool negative) {
    std::vector<BusMessage> out;
    if (message == nullptr || length < 4) return out;
    Start(nowMs);
    const std::uint8_t service = message[3];
    const std::uint8_t* data = message + 4;
    const std::size_t dataLength = length - 4;
    const std::uint8_t tester = message[2];

    if (message[1] == kFunctionalTarget) {
        // The first header byte (priority and type) differs between PWM and VPW; the ECUs take the
        // request whichever form it comes in and answer in their own network's form.
        const std::uint8_t first = network_ == Network::Pwm ? 0x41 : 0x48;
        for (Ecu& ecu : ecus_) {
            const std::uint8_t header[3] = {first, kFunctionalReply, ecu.address};
            if (negative) {
                out.push_back(
                    BusMessage{header[0], header[1], header[2], kNegativeReply, service, kSubFunctionNotSupported});
            } else {
                AnswerObd(ecu, header, service, data, dataLength, nowMs, out);
            }
        }
        return out;
    }
    if (message[0] != kPhysicalHeader) return out;

    const std::uint8_t target = message[1];
    const std::uint8_t header[3] = {kPhysicalHeader, tester, target};
    if (service == kGmReadByStatus || service == kGmClear) {
        for (GmModule& module : modules_) {
            if (module.address != target) continue;
            if (negative) {
                out.push_back(
                    BusMessage{header[0], header[1], header[2], kNegativeReply, service, kSubFunctionNotSupported});
            } else {
                AnswerGm(module, header, service, data, dataLength, out);
            }
        }
        return out;
    }
    for (Ecu& ecu : ecus_) {
        if (ecu.address != target) continue;
        if (negative) {
            out.push_back(
                BusMessage{header[0], header[1], header[2], kNegativeReply, service, kSubFunctionNotSupported});
        } else {
            AnswerObd(ecu, header, service, data, dataLength, nowMs, out);
        }
    }
    return out;
}

void Vehicle::AnswerObd(Ecu& ecu, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                        std::size_t length, std::uint32_t nowMs, std::vector<BusMessage>& out) {
    const std::uint8_t reply = static_cast<std::uint8_t>(service + 0x40);
    switch (service) {
        case 0x01: break;
        case 0x03: CodeFrames(header, reply, ecu.stored, out); return;
        case 0x07: CodeFrames(header, reply, ecu.pending, out); return;
        case 0x04:
            ecu.stored.clear();
            ecu.pending.clear();
            cleared_ = true;
            clearedMs_ = nowMs;
            out.push_back(Begin(header, reply));
            return;
        default: return;  // other services: the ECU stays quiet
    }
    if (length < 1) return;
    const std::uint8_t pid = data[0];
    if (pid != 0x00 && (ecu.supported & PidBit(pid)) == 0) return;  // unsupported: no answer

    BusMessage m = Begin(header, reply);
    m.push_back(pid);
    const Sample s = SampleAt(nowMs);
    const bool engine = (ecu.supported & PidBit(0x0C)) != 0;
    switch (pid) {
        case 0x00:
        case 0x20: {
            const std::uint32_t bits = pid == 0x00 ? ecu.supported : 0;
            for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<std::uint8_t>(bits >> shift));
            break;
        }
        case 0x01: {
            const std::size_t count = std::min<std::size_t>(ecu.stored.size(), 0x7F);
            const bool incomplete = MonitorsIncomplete(nowMs);
            // Engines run misfire, fuel system and component monitors continuously, and catalyst,
            // evaporative system, secondary air, oxygen sensors and their heaters once per trip.
            const std::uint8_t continuous = engine ? 0x07 : 0x04;
            const std::uint8_t once = engine ? ((ecu.supported & PidBit(0x12)) != 0 ? 0x6D : 0x65) : 0x00;
            m.push_back(static_cast<std::uint8_t>((count != 0 ? 0x80 : 0x00) | count));
            m.push_back(static_cast<std::uint8_t>(continuous | (incomplete ? (continuous << 4) : 0)));
            m.push_back(once);
            m.push_back(incomplete ? once : 0x00);
            break;
        }
        case 0x02: {
            const TroubleCode freeze = ecu.stored.empty() ? TroubleCode{} : ecu.stored.front();
            m.push_back(freeze.high);
            m.push_back(freeze.low);
            break;
        }
        case 0x03:
            m.push_back(s.fuelSystem);
            m.push_back(0x00);
            break;  // one fuel system
        case 0x04: m.push_back(Byte(s.loadPct * 2.55)); break;
        case 0x05: m.push_back(Byte(s.coolantC + 40)); break;
        case 0x06: m.push_back(Trim(s.shortTrimPct[0])); break;
        case 0x07: m.push_back(Trim(s.longTrimPct[0])); break;
        case 0x08: m.push_back(Trim(s.shortTrimPct[1])); break;
        case 0x09: m.push_back(Trim(s.longTrimPct[1])); break;
        case 0x0A: m.push_back(Byte(s.fuelKpa / 3)); break;
        case 0x0B: m.push_back(Byte(s.mapKpa)); break;
        case 0x0C: PushWord(m, Word(s.rpm * 4)); break;
        case 0x0D: m.push_back(Byte(s.speedKmh)); break;
        case 0x0E: m.push_back(Byte(s.sparkDeg * 2 + 128)); break;
        case 0x0F: m.push_back(Byte(s.intakeC + 40)); break;
        case 0x10: PushWord(m, Word(s.mafGps * 100)); break;
        case 0x11: m.push_back(Byte(s.throttlePct * 2.55)); break;
        case 0x12: m.push_back(s.secondaryAir); break;
        case 0x13: m.push_back(0x33); break;  // bank 1 and bank 2, sensors 1 and 2
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17:
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B: {
            const int bank = (pid - 0x14) / 4;
            const int sensor = (pid - 0x14) % 4;
            m.push_back(Byte(s.o2Volts[bank][sensor == 0 ? 0 : 1] / 0.005));
            m.push_back(sensor == 0 ? Trim(s.shortTrimPct[bank]) : 0xFF);  // 0xFF: not used for trim
            break;
        }
        case 0x1C: m.push_back(0x01); break;                             // OBD II as California ARB requires
        case 0x1D: m.push_back(0x05); break;                             // second layout: banks 1 and 2, sensor 1 each
        case 0x1E: m.push_back(0x00); break;                             // power take-off inactive
        case 0x1F: PushWord(m, Word(ElapsedMs(nowMs) / 1000.0)); break;  // run time since start, s
        default: return;
    }
    out.push_back(std::move(m));
}

void Vehicle::AnswerGm(GmModule& module, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                       std::size_t length, std::vector<BusMessage>& out) {
    const std::uint8_t reply = static_cast<std::uint8_t>(service + 0x40);
    if (service == kGmClear) {
        module.codes.clear();
        out.push_back(Begin(header, reply));
        return;
    }
    if (length < 1) return;
    const std::uint8_t mask = data[0];
    for (const ModuleCode& code : module.codes) {
        if ((code.status & mask) == 0) continue;
        BusMessage m = Begin(header, reply);
        m.push_back(code.code.high);
        m.push_back(code.code.low);
        m.push_back(code.status);
        out.push_back(std::move(m));
    }
    // GM modules close their list with a code of 00 00.
    BusMessage end = Begin(header, reply);
    end.insert(end.end(), {0x00, 0x00, 0x00});
    out.push_back(std::move(end));
}

}  // namespace morvel::emulator
