/*
 * Turns an Ecu's test results, CVNs and counters into complete bus messages appended to the
 * caller's vector; appending nothing means the ECU stays silent. AnswerOnBoardTests refuses a
 * service without results, then drops short requests, then separates list requests from single
 * tests. AnswerVerification serves four mode 09 info types, and VerificationInfoBits announces
 * them in pairs when the ECU holds their data. Both kinds of list take their bits from TestBit,
 * and nothing is kept between calls.
 */
#include "on_board_tests.h"

namespace morvel::emulator {

namespace {

constexpr std::uint8_t kServiceOxygenSensorTests = 0x05;
constexpr std::uint8_t kNegativeReply = 0x7F;
constexpr std::uint8_t kServiceNotSupported = 0x11;
constexpr std::uint8_t kListSpan = 0x20;

constexpr std::uint8_t kInfoCvnCount = 0x05;
constexpr std::uint8_t kInfoCvn = 0x06;
constexpr std::uint8_t kInfoIptCount = 0x07;
constexpr std::uint8_t kInfoIpt = 0x08;
constexpr std::uint8_t kReplyInformation = 0x49;

BusMessage Begin(const std::uint8_t header[3], std::uint8_t service) {
    return BusMessage{header[0], header[1], header[2], service};
}

// The bit of test `id` in the list of `list` (id list+1 is bit 31).
std::uint32_t TestBit(std::uint8_t list, std::uint8_t id) {
    // The sum is an int, so list 0xE0 reaches 0x100 without wrapping and still covers id 0xFF. An
    // id outside the span yields no bit, so ListOf can pass any TID.
    if (id <= list || id > list + kListSpan) { return 0; }
    // In list 0x20, id 0x21 gives bit 31 and id 0x40 gives bit 0.
    return std::uint32_t{1} << (31 - (id - list - 1));
}

// The list of `list`: the tests above it up to the next list, and the next list when a test
// lies beyond it.
template <typename Tests>
std::uint32_t ListOf(const Tests& tests, std::uint8_t list, bool (*wanted)(const typename Tests::value_type&, int),
                     int sensor) {
    std::uint32_t bits = 0;
    for (const auto& test : tests) {
        if (!wanted(test, sensor)) { continue; }
        // Seen from list 0x00, test 0x25 sets only bit 0, the entry for list 0x20. List 0xE0 has
        // no next one: 0x100 would not fit the id's byte.
        if (test.tid > list + kListSpan && list + kListSpan <= 0xE0) { bits |= TestBit(list, list + kListSpan); }
        bits |= TestBit(list, test.tid);
    }
    return bits;
}

bool AnyMonitor(const MonitorTest&, int) { return true; }
bool OfSensor(const SensorTest& test, int sensor) { return test.sensor == sensor; }

void PushList(BusMessage& m, std::uint32_t bits) {
    // High byte first, so the list's first id is the top bit of the first byte sent.
    for (int shift = 24; shift >= 0; shift -= 8) { m.push_back(static_cast<std::uint8_t>(bits >> shift)); }
}

void PushWord(BusMessage& m, std::uint32_t w) {
    m.push_back(static_cast<std::uint8_t>(w >> 8));
    m.push_back(static_cast<std::uint8_t>(w));
}

// Numbered messages of four bytes from 1.
void Numbered(const std::uint8_t header[3], std::uint8_t infoType, const std::vector<std::uint8_t>& bytes,
              std::vector<BusMessage>& out) {
    // Six bytes make two messages, the second padded with two 0x00; no bytes make no message.
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        BusMessage m = Begin(header, kReplyInformation);
        m.push_back(infoType);
        m.push_back(static_cast<std::uint8_t>(at / 4 + 1));
        for (std::size_t i = at; i < at + 4; ++i) { m.push_back(i < bytes.size() ? bytes[i] : 0x00); }
        out.push_back(std::move(m));
    }
}

}  // namespace

void AnswerOnBoardTests(const Ecu& ecu, const std::uint8_t header[3], std::uint8_t service, const std::uint8_t* data,
                        std::size_t length, std::vector<BusMessage>& out) {
    const bool sensors = service == kServiceOxygenSensorTests;
    if (sensors ? ecu.sensorTests.empty() : ecu.monitorTests.empty()) {
        out.push_back(BusMessage{header[0], header[1], header[2], kNegativeReply, service, kServiceNotSupported});
        return;
    }
    // Mode 05 also needs data[1], the sensor, which is read below without another check.
    if (length < (sensors ? 2u : 1u)) { return; }
    const std::uint8_t id = data[0];
    const std::uint8_t reply = static_cast<std::uint8_t>(service + 0x40);
    // Multiples of 0x20 are taken as list requests before any result is looked up.
    if (id % kListSpan == 0) {
        // 46 TID 00 A B C D; 45 TID O2S A B C D (the sensor repeated).
        BusMessage m = Begin(header, reply);
        m.push_back(id);
        m.push_back(sensors ? data[1] : 0x00);
        PushList(
            m, sensors ? ListOf(ecu.sensorTests, id, OfSensor, data[1]) : ListOf(ecu.monitorTests, id, AnyMonitor, 0));
        out.push_back(std::move(m));
        return;
    }
    if (sensors) {
        for (const SensorTest& test : ecu.sensorTests) {
            if (test.tid != id || test.sensor != data[1]) { continue; }
            BusMessage m = Begin(header, reply);
            m.insert(m.end(), {id, test.sensor, test.value, test.min, test.max});
            out.push_back(std::move(m));
        }
        return;
    }
    // Components share a TID, so the loop goes on after a match and sends them in stored order.
    for (const MonitorTest& test : ecu.monitorTests) {
        if (test.tid != id) { continue; }
        BusMessage m = Begin(header, reply);
        m.insert(m.end(), {id, test.cid});
        PushWord(m, test.value);
        PushWord(m, test.limit);
        out.push_back(std::move(m));
    }
}

bool AnswerVerification(const Ecu& ecu, const std::uint8_t header[3], std::uint8_t infoType,
                        std::vector<BusMessage>& out) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t cvn : ecu.cvns) {
        for (int shift = 24; shift >= 0; shift -= 8) { bytes.push_back(static_cast<std::uint8_t>(cvn >> shift)); }
    }
    std::vector<std::uint8_t> counters;
    for (const std::uint16_t count : ecu.ipt) {
        counters.push_back(static_cast<std::uint8_t>(count >> 8));
        counters.push_back(static_cast<std::uint8_t>(count));
    }
    switch (infoType) {
        case kInfoCvnCount:
        case kInfoIptCount: {
            // Each CVN is four bytes, hence one message; 16 counters are 32 bytes, hence 8
            // messages.
            const std::size_t messages = (infoType == kInfoCvnCount ? bytes.size() : counters.size()) / 4;
            // Still true with nothing appended: the info type is handled here, and the caller
            // stops at silence.
            if (messages == 0) { return true; }
            BusMessage m = Begin(header, kReplyInformation);
            m.insert(m.end(), {infoType, static_cast<std::uint8_t>(messages)});
            out.push_back(std::move(m));
            return true;
        }
        case kInfoCvn: Numbered(header, infoType, bytes, out); return true;
        case kInfoIpt: Numbered(header, infoType, counters, out); return true;
        default: return false;
    }
}

std::uint32_t VerificationInfoBits(const Ecu& ecu) {
    std::uint32_t bits = 0;
    // Info types 05 and 06 are bits 27 and 26, together 0x0C000000; 07 and 08 below add
    // 0x03000000.
    if (!ecu.cvns.empty()) { bits |= TestBit(0, kInfoCvnCount) | TestBit(0, kInfoCvn); }
    if (!ecu.ipt.empty()) { bits |= TestBit(0, kInfoIptCount) | TestBit(0, kInfoIpt); }
    return bits;
}

}  // namespace morvel::emulator
