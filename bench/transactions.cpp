#include "transactions.h"

#include <cstring>
#include <iterator>

namespace morvel_bench {

// A login is timed from a closed port, so that it includes opening the port
// and, with the frame adapter, the Route Box line-rate handshake. The frame
// adapter's VPW login takes three messages (line rate, network, login frame),
// so the silence switched on from message 4 meets the first read after it.
//
// The reads that gather every module's answer (codes, clear, VIN, CALID) run
// on a car of three modules on each network, the transmission answering as
// late as the network allows (J1850: 60 to 95 ms of the 100; ISO 9141-2: 40
// to 50 of the 50), each with fixed steps and with early replies: the early
// row may not take longer than the fixed steps on the same bytes. The expected
// reply is the whole list, so that a run that lost a module is an error. A
// packet reply holds five records, fewer than the calibration messages of three
// modules, so the packet adapter's CALID rows read a car with one module. The
// "after login" rows time the first read after a login, which every module of
// the car answers as well.
// clang-format off
const TransactionKind kTransactionKinds[] = {
//   name                     build          wait         scenario          fault        setup              before                        timed                   expect                                                            reject
    {"login VPW",             Build::Frame,  Wait::Fixed, "vpw",            nullptr,     nullptr,           "LOGOUT=set",                 "LOGIN_VPW=get",        "LOGIN_VPW=True|",                                                nullptr},
    {"login PWM",             Build::Frame,  Wait::Fixed, "pwm",            nullptr,     nullptr,           "LOGOUT=set",                 "LOGIN_PWM=get",        "LOGIN_PWM=True|",                                                nullptr},
    {"login ISO",             Build::Frame,  Wait::Fixed, "iso",            nullptr,     nullptr,           "LOGOUT=set",                 "LOGIN_91412=get",      "LOGIN_91412=True|",                                              nullptr},
    {"login KWP",             Build::Frame,  Wait::Fixed, "kwp",            nullptr,     nullptr,           "LOGOUT=set",                 "LOGIN_14230=get",      "LOGIN_14230=True|",                                              nullptr},
    {"parameter read",        Build::Frame,  Wait::Fixed, "vpw",            nullptr,     "LOGIN_VPW=get",   nullptr,                      "RPM=get",              "RPM=",                                                           "TIMEOUT"},
    {"TIMEOUT read",          Build::Frame,  Wait::Fixed, "vpw",            "silence@4", "LOGIN_VPW=get",   nullptr,                      "RPM=get",              "RPM=TIMEOUT|",                                                   nullptr},
    {"DTC03",                 Build::Frame,  Wait::Fixed, "codes",          nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC03=get",            "DTC03=,P0143,",                                                  nullptr},
    {"CLEAR04",               Build::Frame,  Wait::Fixed, "codes",          nullptr,     "LOGIN_VPW=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"VIN",                   Build::Frame,  Wait::Fixed, "codes",          nullptr,     "LOGIN_VPW=get",   nullptr,                      "VIN=get",              "VIN=",                                                           "Response"},
    {"CALID",                 Build::Frame,  Wait::Fixed, "codes",          nullptr,     "LOGIN_VPW=get",   nullptr,                      "CALID=get",            "CALID=",                                                         "Response"},
    {"login VPW",             Build::Packet, Wait::Fixed, "vpw",            nullptr,     nullptr,           "LOGOUT=set",                 "LOGIN_VPW=get",        "LOGIN_VPW=True|",                                                nullptr},
    {"login PWM",             Build::Packet, Wait::Fixed, "pwm",            nullptr,     nullptr,           "LOGOUT=set",                 "LOGIN_PWM=get",        "LOGIN_PWM=True|",                                                nullptr},
    {"login ISO",             Build::Packet, Wait::Fixed, "iso",            nullptr,     nullptr,           "LOGOUT=set",                 "LOGIN_91412=get",      "LOGIN_91412=True|",                                              nullptr},
    {"parameter read",        Build::Packet, Wait::Fixed, "vpw",            nullptr,     "LOGIN_VPW=get",   nullptr,                      "RPM=get",              "RPM=",                                                           "Response"},
    {"GM read",               Build::Packet, Wait::Fixed, "codes",          nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTCGM_ENGINE_MIL=get", "DTCGM_ENGINE_MIL=,P0143,P0300,00000,",                           nullptr},
    {"GM read",               Build::Packet, Wait::Early, "codes",          nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTCGM_ENGINE_MIL=get", "DTCGM_ENGINE_MIL=,P0143,P0300,00000,",                           nullptr},
    {"DTC03 PWM",             Build::Frame,  Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 PWM",             Build::Frame,  Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC07 PWM",             Build::Frame,  Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "DTC07=get",            "DTC07=,P0304,|",                                                 nullptr},
    {"DTC07 PWM",             Build::Frame,  Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "DTC07=get",            "DTC07=,P0304,|",                                                 nullptr},
    {"CLEAR04 PWM",           Build::Frame,  Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"CLEAR04 PWM",           Build::Frame,  Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"VIN PWM",               Build::Frame,  Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "VIN=get",              "VIN=1MVPT15N7YK204731|",                                         nullptr},
    {"VIN PWM",               Build::Frame,  Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "VIN=get",              "VIN=1MVPT15N7YK204731|",                                         nullptr},
    {"CALID PWM",             Build::Frame,  Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "CALID=get",            "CALID=PWM3820E14A,TRN0062107C,AUX1180|",                         nullptr},
    {"CALID PWM",             Build::Frame,  Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "CALID=get",            "CALID=PWM3820E14A,TRN0062107C,AUX1180|",                         nullptr},
    {"DTC03 VPW",             Build::Frame,  Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 VPW",             Build::Frame,  Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC07 VPW",             Build::Frame,  Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC07=get",            "DTC07=,P0304,|",                                                 nullptr},
    {"DTC07 VPW",             Build::Frame,  Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC07=get",            "DTC07=,P0304,|",                                                 nullptr},
    {"CLEAR04 VPW",           Build::Frame,  Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"CLEAR04 VPW",           Build::Frame,  Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"VIN VPW",               Build::Frame,  Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "VIN=get",              "VIN=1MVXL42T22A390826|",                                         nullptr},
    {"VIN VPW",               Build::Frame,  Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "VIN=get",              "VIN=1MVXL42T22A390826|",                                         nullptr},
    {"CALID VPW",             Build::Frame,  Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "CALID=get",            "CALID=MLT4408215E,TRN0062107C,AUX1180|",                         nullptr},
    {"CALID VPW",             Build::Frame,  Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "CALID=get",            "CALID=MLT4408215E,TRN0062107C,AUX1180|",                         nullptr},
    {"DTC03 ISO",             Build::Frame,  Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 ISO",             Build::Frame,  Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC07 ISO",             Build::Frame,  Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "DTC07=get",            "DTC07=,P0304,|",                                                 nullptr},
    {"DTC07 ISO",             Build::Frame,  Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "DTC07=get",            "DTC07=,P0304,|",                                                 nullptr},
    {"CLEAR04 ISO",           Build::Frame,  Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"CLEAR04 ISO",           Build::Frame,  Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"VIN ISO",               Build::Frame,  Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "VIN=get",              "VIN=3MVNA11S22M055329|",                                         nullptr},
    {"VIN ISO",               Build::Frame,  Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "VIN=get",              "VIN=3MVNA11S22M055329|",                                         nullptr},
    {"CALID ISO",             Build::Frame,  Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "CALID=get",            "CALID=ISO5521K03,TRN0062107C,AUX1180|",                          nullptr},
    {"CALID ISO",             Build::Frame,  Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "CALID=get",            "CALID=ISO5521K03,TRN0062107C,AUX1180|",                          nullptr},
    {"DTC03 KWP",             Build::Frame,  Wait::Fixed, "multi-kwp.json", nullptr,     "LOGIN_14230=get", nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 KWP",             Build::Frame,  Wait::Early, "multi-kwp.json", nullptr,     "LOGIN_14230=get", nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"CLEAR04 KWP",           Build::Frame,  Wait::Fixed, "multi-kwp.json", nullptr,     "LOGIN_14230=get", nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"CLEAR04 KWP",           Build::Frame,  Wait::Early, "multi-kwp.json", nullptr,     "LOGIN_14230=get", nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"VIN KWP",               Build::Frame,  Wait::Fixed, "multi-kwp.json", nullptr,     "LOGIN_14230=get", nullptr,                      "VIN=get",              "VIN=SMVDA14K35A608217|",                                         nullptr},
    {"VIN KWP",               Build::Frame,  Wait::Early, "multi-kwp.json", nullptr,     "LOGIN_14230=get", nullptr,                      "VIN=get",              "VIN=SMVDA14K35A608217|",                                         nullptr},
    {"CALID KWP",             Build::Frame,  Wait::Fixed, "multi-kwp.json", nullptr,     "LOGIN_14230=get", nullptr,                      "CALID=get",            "CALID=KWP7730A15,TRN0062107C,AUX1180|",                          nullptr},
    {"CALID KWP",             Build::Frame,  Wait::Early, "multi-kwp.json", nullptr,     "LOGIN_14230=get", nullptr,                      "CALID=get",            "CALID=KWP7730A15,TRN0062107C,AUX1180|",                          nullptr},
    {"DTC03 PWM after login", Build::Frame,  Wait::Fixed, "multi-pwm.json", nullptr,     nullptr,           "LOGOUT=set|LOGIN_PWM=get",   "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 PWM after login", Build::Frame,  Wait::Early, "multi-pwm.json", nullptr,     nullptr,           "LOGOUT=set|LOGIN_PWM=get",   "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 VPW after login", Build::Frame,  Wait::Fixed, "multi-vpw.json",nullptr,     nullptr,           "LOGOUT=set|LOGIN_VPW=get",   "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 VPW after login", Build::Frame,  Wait::Early, "multi-vpw.json",nullptr,     nullptr,           "LOGOUT=set|LOGIN_VPW=get",   "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 ISO after login", Build::Frame,  Wait::Fixed, "multi-iso.json", nullptr,     nullptr,           "LOGOUT=set|LOGIN_91412=get", "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 ISO after login", Build::Frame,  Wait::Early, "multi-iso.json", nullptr,     nullptr,           "LOGOUT=set|LOGIN_91412=get", "DTC03=get",            "DTC03=,P0301,P0302,P0741,|",                                     nullptr},
    {"DTC03 PWM",             Build::Packet, Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,00000,00000,00000,00000,P0741,00000,00000,|", nullptr},
    {"DTC03 PWM",             Build::Packet, Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,00000,00000,00000,00000,P0741,00000,00000,|", nullptr},
    {"DTC07 PWM",             Build::Packet, Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "DTC07=get",            "DTC07=,P0304,00000,00000,00000,00000,00000,00000,00000,00000,|", nullptr},
    {"DTC07 PWM",             Build::Packet, Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "DTC07=get",            "DTC07=,P0304,00000,00000,00000,00000,00000,00000,00000,00000,|", nullptr},
    {"CLEAR04 PWM",           Build::Packet, Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"CLEAR04 PWM",           Build::Packet, Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"VIN PWM",               Build::Packet, Wait::Fixed, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "VIN=get",              "VIN=1MVPT15N7YK204731|",                                         nullptr},
    {"VIN PWM",               Build::Packet, Wait::Early, "multi-pwm.json", nullptr,     "LOGIN_PWM=get",   nullptr,                      "VIN=get",              "VIN=1MVPT15N7YK204731|",                                         nullptr},
    {"CALID PWM one module",  Build::Packet, Wait::Fixed, "pwm",            nullptr,     "LOGIN_PWM=get",   nullptr,                      "CALID=get",            "CALID=PWM3820E14A|",                                             nullptr},
    {"CALID PWM one module",  Build::Packet, Wait::Early, "pwm",            nullptr,     "LOGIN_PWM=get",   nullptr,                      "CALID=get",            "CALID=PWM3820E14A|",                                             nullptr},
    {"DTC03 VPW",             Build::Packet, Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,00000,00000,00000,00000,P0741,00000,00000,|", nullptr},
    {"DTC03 VPW",             Build::Packet, Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,00000,00000,00000,00000,P0741,00000,00000,|", nullptr},
    {"DTC07 VPW",             Build::Packet, Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC07=get",            "DTC07=,P0304,00000,00000,00000,00000,00000,00000,00000,00000,|", nullptr},
    {"DTC07 VPW",             Build::Packet, Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "DTC07=get",            "DTC07=,P0304,00000,00000,00000,00000,00000,00000,00000,00000,|", nullptr},
    {"CLEAR04 VPW",           Build::Packet, Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"CLEAR04 VPW",           Build::Packet, Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"VIN VPW",               Build::Packet, Wait::Fixed, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "VIN=get",              "VIN=1MVXL42T22A390826|",                                         nullptr},
    {"VIN VPW",               Build::Packet, Wait::Early, "multi-vpw.json",nullptr,     "LOGIN_VPW=get",   nullptr,                      "VIN=get",              "VIN=1MVXL42T22A390826|",                                         nullptr},
    {"CALID VPW one module",  Build::Packet, Wait::Fixed, "vpw",            nullptr,     "LOGIN_VPW=get",   nullptr,                      "CALID=get",            "CALID=VPW0914027C|",                                             nullptr},
    {"CALID VPW one module",  Build::Packet, Wait::Early, "vpw",            nullptr,     "LOGIN_VPW=get",   nullptr,                      "CALID=get",            "CALID=VPW0914027C|",                                             nullptr},
    {"DTC03 ISO",             Build::Packet, Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,00000,P0741,00000,00000,00000,00000,00000,|", nullptr},
    {"DTC03 ISO",             Build::Packet, Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "DTC03=get",            "DTC03=,P0301,P0302,00000,P0741,00000,00000,00000,00000,00000,|", nullptr},
    {"DTC07 ISO",             Build::Packet, Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "DTC07=get",            "DTC07=,P0304,00000,00000,00000,00000,00000,00000,00000,00000,|", nullptr},
    {"DTC07 ISO",             Build::Packet, Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "DTC07=get",            "DTC07=,P0304,00000,00000,00000,00000,00000,00000,00000,00000,|", nullptr},
    {"CLEAR04 ISO",           Build::Packet, Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"CLEAR04 ISO",           Build::Packet, Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "CLEAR04=get",          "CLEAR04=True|",                                                  nullptr},
    {"VIN ISO",               Build::Packet, Wait::Fixed, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "VIN=get",              "VIN=3MVNA11S22M055329|",                                         nullptr},
    {"VIN ISO",               Build::Packet, Wait::Early, "multi-iso.json", nullptr,     "LOGIN_91412=get", nullptr,                      "VIN=get",              "VIN=3MVNA11S22M055329|",                                         nullptr},
    {"CALID ISO one module",  Build::Packet, Wait::Fixed, "iso",            nullptr,     "LOGIN_91412=get", nullptr,                      "CALID=get",            "CALID=ISO5521K03|",                                              nullptr},
    {"CALID ISO one module",  Build::Packet, Wait::Early, "iso",            nullptr,     "LOGIN_91412=get", nullptr,                      "CALID=get",            "CALID=ISO5521K03|",                                              nullptr},
};
// clang-format on
const std::size_t kTransactionKindCount = std::size(kTransactionKinds);

const char* BuildName(Build build) { return build == Build::Frame ? "frame" : "packet"; }

const char* ConfigurationName(const TransactionKind& kind) {
    if (kind.wait == Wait::Fixed) { return BuildName(kind.build); }
    return kind.build == Build::Frame ? "frame, early" : "packet, early";
}

const char* ReplyWaitRequest(Wait wait) {
    return wait == Wait::Fixed ? "REPLY_WAIT=set|fixed" : "REPLY_WAIT=set|early";
}

std::string ScenarioArgument(const TransactionKind& kind) {
    const std::string scenario = kind.scenario;
    const bool file = scenario.size() > 5 && scenario.compare(scenario.size() - 5, 5, ".json") == 0;
    return file ? std::string(MORVEL_BENCH_SCENARIOS) + "/" + scenario : scenario;
}

bool ReplyIsExpected(const TransactionKind& kind, const char* reply) {
    if (std::strncmp(reply, kind.expect, std::strlen(kind.expect)) != 0) { return false; }
    return kind.reject == nullptr || std::strstr(reply, kind.reject) == nullptr;
}

}  // namespace morvel_bench
