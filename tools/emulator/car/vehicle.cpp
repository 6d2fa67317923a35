#include "vehicle.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "on_board_tests.h"

namespace morvel::emulator {

namespace {

constexpr std::uint8_t kFunctionalTarget = 0x6A;  // SAE J1979 legislated OBD request
constexpr std::uint8_t kFunctionalReply = 0x6B;
constexpr std::uint8_t kPhysicalHeader = 0x6C;  // GM node-to-node
constexpr std::uint8_t kNegativeReply = 0x7F;
constexpr std::uint8_t kSubFunctionNotSupported = 0x12;
constexpr std::uint8_t kBusyRepeatRequest = 0x21;
constexpr std::uint8_t kResponsePending = 0x78;
constexpr std::uint8_t kGmReadByStatus = 0x19;
constexpr std::uint8_t kGmClear = 0x14;
constexpr std::uint32_t kMonitorsRerunMs = 60000;  // after a clear the monitors run again
constexpr std::uint8_t kServiceFreezeFrame = 0x02;
constexpr std::uint8_t kServiceInformation = 0x09;
constexpr std::uint8_t kFrameZero = 0x00;  // the one freeze frame SAE J1979 asks an ECU to keep

// Mode 09 PIDs (info types): message counts before the VIN and the calibration identifiers.
constexpr std::uint8_t kInfoSupported = 0x00;
constexpr std::uint8_t kInfoVinCount = 0x01;
constexpr std::uint8_t kInfoVin = 0x02;
constexpr std::uint8_t kInfoCalidCount = 0x03;
constexpr std::uint8_t kInfoCalid = 0x04;
constexpr std::size_t kInfoDataBytes = 4;  // each numbered message carries four bytes
constexpr std::size_t kVinFill = 3;        // 17 characters fill five messages behind three 0x00

// The counters of this car before the drive starts (its codes were cleared some weeks ago and
// the lamp has been on for a few days), and when the freeze frame was taken.
constexpr double kMilKmBefore = 86;
constexpr double kMilMinutesBefore = 95;
constexpr double kClearedKmBefore = 2417;
constexpr double kClearedMinutesBefore = 3390;
constexpr int kWarmUpsBefore = 57;
constexpr int kWarmUpsWithMil = 4;

constexpr double kBaroKpa = 101;
constexpr double kAmbientC = 21;
constexpr double kClosedThrottlePct = 12.5;  // the learned closed-throttle position
constexpr double kPedalIdlePct = 15.7;       // pedal sensor D at rest; sensor E reads half of D
constexpr double kTankPctAtStart = 64;
constexpr double kTankPctPerKm = 0.17;  // a 60 l tank at 10 l/100 km

double Wave(double seconds, double period) { return std::sin(6.283185307179586 * seconds / period); }

std::uint8_t Byte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

std::uint16_t Word(double value) { return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L)); }

std::uint8_t Trim(double percent) { return Byte(128.0 + percent * 1.28); }

std::uint8_t Percent(double percent) { return Byte(percent * 2.55); }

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

// Numbered messages: <reply> <pid> <number> and four bytes each, numbered from 1.
void NumberedMessages(const std::uint8_t header[3], std::uint8_t reply, std::uint8_t pid,
                      const std::vector<std::uint8_t>& bytes, std::vector<BusMessage>& out) {
    for (std::size_t at = 0; at < bytes.size(); at += kInfoDataBytes) {
        BusMessage m = Begin(header, reply);
        m.push_back(pid);
        m.push_back(static_cast<std::uint8_t>(at / kInfoDataBytes + 1));
        for (std::size_t i = at; i < at + kInfoDataBytes; ++i) { m.push_back(i < bytes.size() ? bytes[i] : 0x00); }
        out.push_back(std::move(m));
    }
}

std::vector<std::uint8_t> CalidBytes(const std::vector<std::string>& calids) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& calid : calids) {
        for (std::size_t i = 0; i < kCalidLength; ++i) {
            bytes.push_back(i < calid.size() ? static_cast<std::uint8_t>(calid[i]) : 0x00);
        }
    }
    return bytes;
}

void PushList(BusMessage& m, std::uint32_t bits) {
    for (int shift = 24; shift >= 0; shift -= 8) { m.push_back(static_cast<std::uint8_t>(bits >> shift)); }
}

// The freeze frame holds the code that stored it and the values of every PID the ECU supports,
// but neither the monitor status nor the support lists.
bool InFreezeFrame(const Ecu& ecu, std::uint8_t pid) {
    if (pid == 0x02) { return true; }
    return Supports(ecu, pid) && pid != 0x01 && !IsSupportList(pid) && PidDataLength(pid) != 0;
}

// A support list of mode 02, built as mode 01's is.
std::uint32_t FreezeFrameList(const Ecu& ecu, std::uint8_t listPid) {
    std::uint32_t bits = 0;
    for (unsigned pid = listPid + 1u; pid <= tables::kLastPid; ++pid) {
        if (!InFreezeFrame(ecu, static_cast<std::uint8_t>(pid))) { continue; }
        const unsigned bit = pid <= listPid + 32u ? pid : listPid + 32u;  // a PID beyond the next list's
        bits |= ListBit(static_cast<std::uint8_t>(bit));
    }
    return bits;
}

}  // namespace

Vehicle::Vehicle(const Scenario& scenario)
    : network_(scenario.network), ecus_(scenario.ecus), modules_(scenario.modules) {
    for (const Ecu& ecu : ecus_) { milOn_ = milOn_ || !ecu.stored.empty(); }
}

Counters Vehicle::CountersAt(std::uint32_t nowMs) const {
    const std::uint32_t elapsed = ElapsedMs(nowMs);
    const double km = DriveCycleAt(elapsed).distanceKm;
    const double minutes = elapsed / 60000.0;
    Counters c;
    c.runS = elapsed / 1000.0;
    c.milKm = milOn_ ? kMilKmBefore + km : 0;
    c.milMinutes = milOn_ ? kMilMinutesBefore + minutes : 0;
    const bool warmedUp = elapsed >= kWarmUpMs;
    if (cleared_) {
        c.clearedKm = km - clearedKm_;
        c.clearedMinutes = (elapsed - clearedElapsedMs_) / 60000.0;
        c.warmUps = clearedElapsedMs_ < kWarmUpMs && warmedUp ? 1 : 0;
    } else {
        c.clearedKm = kClearedKmBefore + km;
        c.clearedMinutes = kClearedMinutesBefore + minutes;
        c.warmUps = kWarmUpsBefore + (warmedUp ? 1 : 0);
    }
    return c;
}

Counters Vehicle::FrozenCounters() {
    // The code lit the lamp: the lamp counters start from it.
    Counters c;
    c.runS = kFreezeFrameMs / 1000.0;
    c.clearedKm = kClearedKmBefore - kMilKmBefore;
    c.clearedMinutes = kClearedMinutesBefore - kMilMinutesBefore;
    c.warmUps = kWarmUpsBefore - kWarmUpsWithMil;
    return c;
}

void Vehicle::Start(std::uint32_t nowMs) {
    if (started_) { return; }
    started_ = true;
    startMs_ = nowMs;
}

std::uint32_t Vehicle::ElapsedMs(std::uint32_t nowMs) const { return started_ ? nowMs - startMs_ : 0; }

bool Vehicle::MonitorsIncomplete(std::uint32_t nowMs) const {
    return cleared_ && nowMs - clearedMs_ < kMonitorsRerunMs;
}

std::vector<BusMessage> Vehicle::Answer(const std::uint8_t* message, std::size_t length, std::uint32_t nowMs,
                                        bool negative) {
    AnswerFaults faults;
    faults.negative = negative;
    std::vector<std::uint32_t> holdMs;
    return Answer(message, length, nowMs, faults, holdMs);
}

template <typename Produce>
void Vehicle::AnswerNode(std::size_t node, const std::vector<ServiceHold>& holds, const std::uint8_t header[3],
                         std::uint8_t service, const AnswerFaults& faults, std::vector<BusMessage>& out,
                         std::vector<std::uint32_t>& holdMs, Produce produce) {
    const auto refuse = [&](std::uint8_t code) {
        out.push_back(BusMessage{header[0], header[1], header[2], kNegativeReply, service, code});
        holdMs.push_back(0);
    };
    if (faults.negative) {
        refuse(kSubFunctionNotSupported);
        return;
    }
    ServiceHold hold = faults.hold;
    if (hold.pending == 0 && hold.busy == 0) {
        hold = ServiceHold{service, 0, 0, 0};
        for (const ServiceHold& h : holds) {
            if (h.service == service) { hold = h; }
        }
    }
    std::uint32_t& run = busyRun_[node * 256 + service];
    if (run < hold.busy) {
        ++run;
        refuse(kBusyRepeatRequest);
        return;
    }
    run = 0;
    const std::size_t first = out.size();
    produce();
    holdMs.resize(out.size(), 0);
    if (out.size() == first || hold.pending == 0) {
        return;  // a node with nothing to say says nothing
    }
    // Response pending, then the answer, each the hold after the one before.
    std::vector<BusMessage> pending(
        hold.pending, BusMessage{header[0], header[1], header[2], kNegativeReply, service, kResponsePending});
    std::vector<std::uint32_t> gaps(hold.pending, hold.pendingMs);
    gaps[0] = 0;
    holdMs[first] = hold.pendingMs;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(first), pending.begin(), pending.end());
    holdMs.insert(holdMs.begin() + static_cast<std::ptrdiff_t>(first), gaps.begin(), gaps.end());
}

std::vector<BusMessage> Vehicle::Answer(const std::uint8_t* message, std::size_t length, std::uint32_t nowMs,
                                        const AnswerFaults& faults, std::vector<std::uint32_t>& holdMs) {
    std::vector<BusMessage> out;
    holdMs.clear();
    if (message == nullptr || length < 4) { return out; }
    Start(nowMs);
    busyRun_.resize((ecus_.size() + modules_.size()) * 256, 0);
    const std::uint8_t service = message[3];
    const std::uint8_t* data = message + 4;
    const std::size_t dataLength = length - 4;
    const std::uint8_t tester = message[2];

    if (message[1] == kFunctionalTarget) {
        // The first header byte (priority and type) differs between PWM and VPW; the ECUs take the
        // request whichever form it comes in and answer in their own network's form.
        const std::uint8_t first = network_ == Network::Pwm ? 0x41 : 0x48;
        for (std::size_t e = 0; e < ecus_.size(); ++e) {
            Ecu& ecu = ecus_[e];
            const std::uint8_t header[3] = {first, kFunctionalReply, ecu.address};
            AnswerNode(e, ecu.holds, header, service, faults, out, holdMs,
                       [&] { AnswerObd(ecu, header, service, data, dataLength, nowMs, out); });
        }
        return out;
    }
    if (message[0] != kPhysicalHeader) { return out; }

    const std::uint8_t target = message[1];
    const std::uint8_t header[3] = {kPhysicalHeader, tester, target};
    if (service == kGmReadByStatus || service == kGmClear) {
        for (std::size_t m = 0; m < modules_.size(); ++m) {
            GmModule& module = modules_[m];
            if (module.address != target) { continue; }
            AnswerNode(ecus_.size() + m, module.holds, header, service, faults, out, holdMs,
                       [&] { AnswerGm(module, header, service, data, dataLength, out); });
        }
        return out;
    }
    for (std::size_t e = 0; e < ecus_.size(); ++e) {
        Ecu& ecu = ecus_[e];
        if (ecu.address != target) { continue; }
        AnswerNode(e, ecu.holds, header, service, faults, out, holdMs,
                   [&] { AnswerObd(ecu, header, service, data, dataLength, nowMs, out); });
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
            // Clearing also drops the freeze frame, puts the lamp out and restarts the counters
            // of distance, time and warm-ups since the codes were cleared.
            ecu.stored.clear();
            ecu.pending.clear();
            ecu.freezeFrame = FreezeFrame{};
            milOn_ = false;
            cleared_ = true;
            clearedMs_ = nowMs;
            clearedElapsedMs_ = ElapsedMs(nowMs);
            clearedKm_ = DriveCycleAt(clearedElapsedMs_).distanceKm;
            out.push_back(Begin(header, reply));
            return;
        case kServiceFreezeFrame: AnswerFreezeFrame(ecu, header, data, length, out); return;
        case kServiceInformation: AnswerInformation(ecu, header, data, length, out); return;
        case 0x05:
        case 0x06: AnswerOnBoardTests(ecu, header, service, data, length, out); return;
        default: return;  // other services: the ECU stays quiet
    }
    if (length < 1) { return; }
    const std::uint8_t pid = data[0];
    if (!Supports(ecu, pid)) {
        return;  // unsupported: no answer
    }

    BusMessage m = Begin(header, reply);
    m.push_back(pid);
    const bool engine = (ecu.supported & PidBit(0x0C)) != 0;
    switch (IsSupportList(pid) ? 0x00 : pid) {
        case 0x00: PushList(m, SupportList(ecu, pid)); break;  // every listing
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
        case 0x02: {  // the code that stored the freeze frame
            const TroubleCode freeze = ecu.freezeFrame.stored ? ecu.freezeFrame.code : TroubleCode{};
            m.push_back(freeze.high);
            m.push_back(freeze.low);
            break;
        }
        default:
            if (!PidData(pid, SampleAt(nowMs), CountersAt(nowMs), m)) { return; }
            break;
    }
    out.push_back(std::move(m));
}

void Vehicle::AnswerFreezeFrame(const Ecu& ecu, const std::uint8_t header[3], const std::uint8_t* data,
                                std::size_t length, std::vector<BusMessage>& out) const {
    // 02 <pid> <frame>: the answer repeats the PID and the frame number before the data.
    if (length < 2 || data[1] != kFrameZero) { return; }
    const std::uint8_t pid = data[0];
    BusMessage m = Begin(header, kServiceFreezeFrame + 0x40);
    m.push_back(pid);
    m.push_back(kFrameZero);
    const FreezeFrame& frame = ecu.freezeFrame;
    if (IsSupportList(pid)) {
        PushList(m, FreezeFrameList(ecu, pid));
    } else if (pid == 0x02) {
        // With no frame stored the code reads 00 00, and the values are not answered.
        m.push_back(frame.stored ? frame.code.high : 0x00);
        m.push_back(frame.stored ? frame.code.low : 0x00);
    } else {
        if (!frame.stored || !InFreezeFrame(ecu, pid)) { return; }
        const auto given = std::find_if(frame.values.begin(), frame.values.end(),
                                        [pid](const FrozenValue& v) { return v.pid == pid; });
        if (given != frame.values.end()) {
            m.insert(m.end(), given->data.begin(), given->data.end());
        } else if (!PidData(pid, DriveCycleAt(kFreezeFrameMs), FrozenCounters(), m)) {
            return;
        }
    }
    out.push_back(std::move(m));
}

void Vehicle::AnswerInformation(const Ecu& ecu, const std::uint8_t header[3], const std::uint8_t* data,
                                std::size_t length, std::vector<BusMessage>& out) const {
    // An ECU with neither a VIN nor a calibration identifier predates mode 09 and stays quiet.
    if (length < 1 || (ecu.vin.empty() && ecu.calids.empty())) { return; }
    const std::uint8_t reply = kServiceInformation + 0x40;
    const std::uint8_t pid = data[0];
    if (AnswerVerification(ecu, header, pid, out)) { return; }
    const bool vin = !ecu.vin.empty();
    const bool calids = !ecu.calids.empty();
    const std::size_t vinMessages = (kVinFill + kVinLength) / kInfoDataBytes;
    const std::size_t calidMessages = ecu.calids.size() * kCalidLength / kInfoDataBytes;
    BusMessage m = Begin(header, reply);
    m.push_back(pid);
    switch (pid) {
        case kInfoSupported: {
            std::uint32_t bits = 0;
            if (vin) { bits |= ListBit(kInfoVinCount) | ListBit(kInfoVin); }
            if (calids) { bits |= ListBit(kInfoCalidCount) | ListBit(kInfoCalid); }
            PushList(m, bits | VerificationInfoBits(ecu));
            break;
        }
        case kInfoVinCount:
            if (!vin) { return; }
            m.push_back(static_cast<std::uint8_t>(vinMessages));
            break;
        case kInfoCalidCount:
            if (!calids) { return; }
            m.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(calidMessages, 0xFF)));
            break;
        case kInfoVin: {
            if (!vin) { return; }
            std::vector<std::uint8_t> bytes(kVinFill, 0x00);
            bytes.insert(bytes.end(), ecu.vin.begin(), ecu.vin.end());
            NumberedMessages(header, reply, pid, bytes, out);
            return;
        }
        case kInfoCalid:
            if (!calids) { return; }
            NumberedMessages(header, reply, pid, CalidBytes(ecu.calids), out);
            return;
        default: return;
    }
    out.push_back(std::move(m));
}

// The data bytes of the PIDs that read the car's state: the drive cycle's sample and the
// counters; false for a PID the ECUs have no value for.
bool Vehicle::PidData(std::uint8_t pid, const Sample& s, const Counters& c, BusMessage& m) {
    const bool closedLoop = s.fuelSystem == kClosedLoop;
    const bool fuelCut = s.fuelSystem == kOpenLoopDriving;
    const double relativeThrottle =
        std::max(0.0, s.throttlePct - kClosedThrottlePct) * 100.0 / (100.0 - kClosedThrottlePct);
    switch (pid) {
        case 0x02: return false;  // mode 01 answers it from the stored codes; mode 02 from the frame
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
        case 0x1C: m.push_back(0x01); break;           // OBD II as California ARB requires
        case 0x1D: m.push_back(0x05); break;           // second layout: banks 1 and 2, sensor 1 each
        case 0x1E: m.push_back(0x00); break;           // power take-off inactive
        case 0x1F: PushWord(m, Word(c.runS)); break;   // run time since start, s
        case 0x21: PushWord(m, Word(c.milKm)); break;  // km with the lamp on
        case 0x2E:                                     // evaporative purge: warm, closed loop, more when driving
            m.push_back(Percent(!closedLoop ? 0.0 : s.speedKmh > 0.5 ? 30.0 + 8.0 * Wave(c.runS, 13) : 9.0));
            break;
        case 0x2F:  // fuel level, sloshing while the car moves
            m.push_back(Percent(std::clamp(
                kTankPctAtStart - kTankPctPerKm * s.distanceKm + (s.speedKmh > 0.5 ? 0.8 * Wave(c.runS, 4.3) : 0.0),
                5.0, 100.0)));
            break;
        case 0x30: m.push_back(Byte(c.warmUps)); break;
        case 0x31: PushWord(m, Word(c.clearedKm)); break;
        case 0x32: {  // tank vapour pressure, Pa in quarters: purge pulls it down
            const double pa = closedLoop && s.speedKmh > 0.5 ? -420.0 + 60.0 * Wave(c.runS, 7) : 180.0;
            const auto quarters = static_cast<std::int16_t>(std::lround(pa * 4));
            PushWord(m, static_cast<std::uint16_t>(quarters));
            break;
        }
        case 0x33: m.push_back(Byte(kBaroKpa)); break;
        case 0x3C:
        case 0x3D: {  // catalysts light off in the first minutes, hotter under load
            const double target = 330.0 + 4.5 * s.loadPct - (fuelCut ? 90.0 : 0.0) - (pid == 0x3D ? 15.0 : 0.0);
            const double degC = kAmbientC + (target - kAmbientC) * (1.0 - std::exp(-c.runS / 100.0));
            PushWord(m, Word((degC + 40.0) * 10.0));
            break;
        }
        case 0x42: PushWord(m, Word((14.1 + 0.08 * Wave(c.runS, 1.7)) * 1000)); break;  // charging, mV
        case 0x43:
            PushWord(m, Word(s.mapKpa / kBaroKpa * 85.0 * 2.55));
            break;    // air per stroke against a full cylinder
        case 0x44: {  // commanded lambda: rich when cold, lean on fuel cut
            const double lambda = closedLoop ? 1.0 : fuelCut ? 1.25 : 0.88;
            PushWord(m, Word(lambda * 32768));
            break;
        }
        case 0x45: m.push_back(Percent(relativeThrottle)); break;
        case 0x46: m.push_back(Byte(kAmbientC + 40)); break;
        case 0x49: m.push_back(Percent(kPedalIdlePct + relativeThrottle * 0.64)); break;
        case 0x4A: m.push_back(Percent((kPedalIdlePct + relativeThrottle * 0.64) / 2)); break;
        case 0x4C: m.push_back(Percent(relativeThrottle)); break;  // the throttle follows its command
        case 0x4D: PushWord(m, Word(c.milMinutes)); break;
        case 0x4E: PushWord(m, Word(c.clearedMinutes)); break;
        case 0x55:  // secondary O2 trims, A for bank 1 or 2, B for bank 3 or 4: the downstream
        case 0x57:  // sensors nudge the mixture in closed loop; an engine of two banks reads 0 % for 3 and 4
            m.push_back(Trim(closedLoop ? 1.6 * Wave(c.runS, pid == 0x55 ? 9.0 : 11.0) : 0.0));
            m.push_back(Trim(0.0));
            break;
        case 0x56:
        case 0x58:
            m.push_back(Trim(pid == 0x56 ? 0.8 : -1.6));
            m.push_back(Trim(0.0));
            break;
        default: return false;
    }
    return true;
}

void Vehicle::AnswerGm(GmModule& module, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                       std::size_t length, std::vector<BusMessage>& out) {
    const std::uint8_t reply = static_cast<std::uint8_t>(service + 0x40);
    if (service == kGmClear) {
        module.codes.clear();
        out.push_back(Begin(header, reply));
        return;
    }
    if (length < 1) { return; }
    const std::uint8_t mask = data[0];
    for (const ModuleCode& code : module.codes) {
        if ((code.status & mask) == 0) { continue; }
        BusMessage m = Begin(header, reply);
        m.push_back(code.code.high);
        m.push_back(code.code.low);
        m.push_back(code.status);
        out.push_back(std::move(m));
    }
    // GM modules close their list with a code of 00 00 (status 0xFF on real ones).
    BusMessage end = Begin(header, reply);
    end.insert(end.end(), {0x00, 0x00, module.endStatus});
    out.push_back(std::move(end));
}

}  // namespace morvel::emulator
