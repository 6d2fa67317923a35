#include <utility>
#include <vector>

#include "scenario.h"

namespace morvel::emulator {

namespace {

constexpr std::uint32_t kAuxiliaryPids = PidSet({0x01, 0x1C});

constexpr MsRange kLateTransmissionMs{60, 95};

TroubleCode Code(const char* text) {
    TroubleCode code;
    const bool ok = ParseTroubleCode(text, code);
    (void)ok;  // the named scenarios hold only well-formed codes (checked by the tests)
    return code;
}

ModuleCode Coded(const char* text, std::uint8_t status) { return ModuleCode{Code(text), status}; }

GmModule Module(std::uint8_t address, std::vector<ModuleCode> codes) {
    GmModule module;
    module.address = address;
    module.codes = std::move(codes);
    return module;
}

Ecu OtherEcu(std::uint8_t address, std::uint32_t pids, std::vector<TroubleCode> stored, const char* calid) {
    Ecu ecu;
    ecu.address = address;
    ecu.supported = pids;
    ecu.stored = std::move(stored);
    ecu.calids = {calid};
    FreezeFirstCode(ecu);
    return ecu;
}

// Invented VINs, each with its right check digit (the tests hold them to it).
Scenario Healthy(const char* name, Network network, const char* vin, const char* calid) {
    Scenario s;
    s.name = name;
    s.network = network;
    s.ecus.push_back(EngineEcu(0x10));
    s.ecus[0].vin = vin;
    s.ecus[0].calids = {calid};
    return s;
}

// A K-line car of the 2000s that answers the 5-baud initialisation with key bytes E9 8F and then
// speaks ISO 14230-4.
Scenario Kwp() {
    Scenario s = Healthy("kwp", Network::Iso, "SMVDA14K35A608217", "KWP7730A15");
    s.keyBytes[0] = 0xE9;
    s.keyBytes[1] = kKwpKeyByte;
    return s;
}

Scenario Codes() {
    Scenario s = Healthy("codes", Network::Vpw, "1MVGT35R23S772019", "CD77190325B1");
    s.ecus[0].stored = {Code("P0143"), Code("P0300"), Code("P0171"), Code("P0420")};
    s.ecus[0].pending = {Code("P0128"), Code("P0442")};
    FreezeFirstCode(s.ecus[0]);
    // Status bytes: 0xDA MIL on, failing now and stored; 0x18 stored and failed since clear;
    // 0x90 MIL on and stored; 0x10 history only; 0x12 history, last test failed; 0x4A pending,
    // failed this key cycle.
    s.modules = {
        Module(0x10, {Coded("P0143", 0xDA), Coded("P0300", 0xDA), Coded("P0171", 0x18)}),
        Module(0x18, {Coded("P0741", 0x90)}),
        Module(0x28, {Coded("C0035", 0x10), Coded("C0040", 0x12)}),
        Module(0x40, {Coded("B1000", 0x4A)}),
        Module(0x98, {}),
    };
    return s;
}

Scenario Multi() {
    Scenario s = Healthy("multi", Network::Vpw, "1MVXL42T22A390826", "MLT4408215E");
    s.ecus[0].stored = {Code("P0301"), Code("P0302")};
    s.ecus[0].pending = {Code("P0304")};
    FreezeFirstCode(s.ecus[0]);
    s.ecus.push_back(OtherEcu(0x18, TransmissionPids(), {Code("P0741")}, "TRN0062107C"));
    s.ecus.push_back(OtherEcu(0x1A, kAuxiliaryPids, {}, "AUX1180"));
    // The transmission takes nearly all of the 100 ms J1850 gives a module to answer.
    s.ecus[1].responseMs = kLateTransmissionMs;
    return s;
}

// An engine whose monitors have run: most tests pass, the catalyst's oxygen storage test
// (mode 06 TID 0x05, a minimum) and the downstream sensor's highest voltage (mode 05 TID 0x08 of
// sensor 2) fail; the transmission has no test results and refuses both modes.
Scenario Tests() {
    Scenario s = Healthy("tests", Network::Vpw, "1MVTS46E25K118207", "TST5518302A");
    Ecu& engine = s.ecus[0];
    engine.monitorTests = {
        {0x01, 0x11, 291, 1024},  // TID 0x01 and a limit that is a maximum
        {0x02, 0x01, 3, 40},     {0x02, 0x02, 0, 40},
        {0x02, 0x03, 41, 40},    {0x05, 0x81, 80, 120},  // a minimum, not reached
        {0x21, 0x01, 500, 650},                          // beyond the first list
    };
    engine.sensorTests = {
        {0x01, 1, 0x5A, 0x00, 0x00}, {0x02, 1, 0x5A, 0x00, 0x00}, {0x05, 1, 25, 0, 50},        {0x09, 1, 10, 5, 30},
        {0x01, 2, 0x5A, 0x00, 0x00}, {0x07, 2, 0x14, 0x00, 0x4F}, {0x08, 2, 0x50, 0x63, 0xBD},
    };
    engine.cvns = {0x1A2B3C4D};
    engine.ipt = {1200, 3400, 310, 1050, 0, 0, 338, 1050, 0, 0, 0, 0, 0, 0, 156, 1050};
    s.ecus.push_back(OtherEcu(0x18, TransmissionPids(), {}, "TRN0062107C"));
    s.ecus[1].cvns = {0x00C0FFEE};
    return s;
}

}  // namespace

Scenario ScenarioByName(const char* name, bool* ok) {
    const std::string_view n = name == nullptr ? "vpw" : name;
    if (ok != nullptr) { *ok = true; }
    if (n == "pwm") { return Healthy("pwm", Network::Pwm, "1MVPT15N7YK204731", "PWM3820E14A"); }
    if (n == "vpw") { return Healthy("vpw", Network::Vpw, "1MVCK29UX1R118450", "VPW0914027C"); }
    if (n == "iso") { return Healthy("iso", Network::Iso, "3MVNA11S22M055329", "ISO5521K03"); }
    if (n == "kwp") { return Kwp(); }
    if (n == "codes") { return Codes(); }
    if (n == "multi") { return Multi(); }
    if (n == "tests") { return Tests(); }
    if (ok != nullptr) { *ok = false; }
    return ScenarioByName("vpw", nullptr);
}

}  // namespace morvel::emulator
