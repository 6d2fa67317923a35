#include "live/parameter_catalogue.h"

namespace morvel::live {

const char* ReplyKey(int index) {
    if (index < 0 || index >= kParameterCount) { return ""; }
    return tables::PidRowOf(static_cast<std::uint8_t>(index)).key;
}

// In the first slots PID 0x20 is a parameter like the others, not a listing.
DecodeRule RuleForPid(std::uint8_t pid) {
    if (pid >= kFirstLaterPid) { return DecodeRule::NotDecoded; }
    return tables::PidRowOf(pid).rule;
}

const char* PidKey(std::uint8_t pid) {
    if (pid > kLastPid) { return ""; }
    return tables::PidRowOf(pid).key;
}

DecodeRule PidRule(std::uint8_t pid) {
    if (pid > kLastPid) { return DecodeRule::NotDecoded; }
    return tables::PidRowOf(pid).rule;
}

}  // namespace morvel::live
