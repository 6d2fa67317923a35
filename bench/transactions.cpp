#include "transactions.h"

#include <cstring>
#include <iterator>

namespace morvel_bench {

// A login is timed from a closed port, so that it includes opening the port
// and, with the frame adapter, the Route Box line-rate handshake. The frame
// adapter's VPW login takes three messages (line rate, network, login frame),
// so the silence switched on from message 4 meets the first read after it.
// clang-format off
const TransactionKind kTransactionKinds[] = {
//   name                 build          scenario  fault        setup            before        timed                   expect                      reject
    {"login VPW",         Build::Frame,  "vpw",    nullptr,     nullptr,         "LOGOUT=set", "LOGIN_VPW=get",        "LOGIN_VPW=True|",          nullptr},
    {"login PWM",         Build::Frame,  "pwm",    nullptr,     nullptr,         "LOGOUT=set", "LOGIN_PWM=get",        "LOGIN_PWM=True|",          nullptr},
    {"login ISO",         Build::Frame,  "iso",    nullptr,     nullptr,         "LOGOUT=set", "LOGIN_91412=get",      "LOGIN_91412=True|",        nullptr},
    {"parameter read",    Build::Frame,  "vpw",    nullptr,     "LOGIN_VPW=get", nullptr,      "RPM=get",              "RPM=",                     "TIMEOUT"},
    {"TIMEOUT read",      Build::Frame,  "vpw",    "silence@4", "LOGIN_VPW=get", nullptr,      "RPM=get",              "RPM=TIMEOUT|",             nullptr},
    {"DTC03",             Build::Frame,  "codes",  nullptr,     "LOGIN_VPW=get", nullptr,      "DTC03=get",            "DTC03=,P0143,",            nullptr},
    {"CLEAR04",           Build::Frame,  "codes",  nullptr,     "LOGIN_VPW=get", nullptr,      "CLEAR04=get",          "CLEAR04=True|",            nullptr},
    {"VIN",               Build::Frame,  "codes",  nullptr,     "LOGIN_VPW=get", nullptr,      "VIN=get",              "VIN=",                     "Response"},
    {"CALID",             Build::Frame,  "codes",  nullptr,     "LOGIN_VPW=get", nullptr,      "CALID=get",            "CALID=",                   "Response"},
    {"login VPW",         Build::Packet, "vpw",    nullptr,     nullptr,         "LOGOUT=set", "LOGIN_VPW=get",        "LOGIN_VPW=True|",          nullptr},
    {"login PWM",         Build::Packet, "pwm",    nullptr,     nullptr,         "LOGOUT=set", "LOGIN_PWM=get",        "LOGIN_PWM=True|",          nullptr},
    {"login ISO",         Build::Packet, "iso",    nullptr,     nullptr,         "LOGOUT=set", "LOGIN_91412=get",      "LOGIN_91412=True|",        nullptr},
    {"parameter read",    Build::Packet, "vpw",    nullptr,     "LOGIN_VPW=get", nullptr,      "RPM=get",              "RPM=",                     "Response"},
    {"GM read",           Build::Packet, "codes",  nullptr,     "LOGIN_VPW=get", nullptr,      "DTCGM_ENGINE_MIL=get", "DTCGM_ENGINE_MIL=,P0143,", nullptr},
};
// clang-format on
const std::size_t kTransactionKindCount = std::size(kTransactionKinds);

const char* BuildName(Build build) { return build == Build::Frame ? "frame" : "packet"; }

bool ReplyIsExpected(const TransactionKind& kind, const char* reply) {
    if (std::strncmp(reply, kind.expect, std::strlen(kind.expect)) != 0) return false;
    return kind.reject == nullptr || std::strstr(reply, kind.reject) == nullptr;
}

}  // namespace morvel_bench
