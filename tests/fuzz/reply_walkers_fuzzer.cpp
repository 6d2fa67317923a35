// The frame and record walkers of every reader over whatever the adapter
// sends: one transaction (a parameter read, DTC03, DTC07, CLEAR04, a GM read
// or clear, as the command table routes it in the configuration) on an open
// port after a login, with the Route Box answering the fuzzer's bytes. Input:
//
//   byte 0    configuration: frame adapter, packet adapter, frame with canned answers
//   byte 1    the network the login chose: J1850 PWM, J1850 VPW, ISO 9141-2
//   bytes 2-3 the transaction: a parameter index 0 to 32, then every code keyword,
//             then the on-board tests of modes 06 and 05, the CVNs and the counters
//   then      the Route Box's answers (fuzz_support.h)
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_read.h"
#include "plugin/command_table.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/library_state.h"

namespace morvel::fuzzing {
namespace {

// The longest items: a parameter answered by five modules (index 0, every
// support bit set) and a GM read of five codes whose status bytes all differ.
constexpr std::size_t kLongestReading = 1129;
constexpr std::size_t kLongestCodeItem = 1137;

const std::vector<std::string>& CodeKeywords() {
    static const std::vector<std::string> keywords = [] {
        std::vector<std::string> all;
        plugin::ForEachKeyword(
            [](const char* keyword, plugin::Group group, void* context) {
                if (group == plugin::Group::Second) {
                    static_cast<std::vector<std::string>*>(context)->push_back(keyword);
                }
            },
            &all);
        return all;
    }();
    return keywords;
}

struct Network {
    std::int32_t frameKind;
    std::int32_t packetKind;
    std::uint8_t packetCode;  // as a successful login leaves it
    std::uint8_t header[3];
};
// clang-format off
constexpr Network kNetworks[] = {
//   frame kind               packet kind               packet code  header
    {link::kNetworkPwm,       link::kNetworkPwm,        0x80,        {0x61, 0x6A, 0xF1}},
    {link::kNetworkVpw,       link::kNetworkVpw,        0x02,        {0x68, 0x6A, 0xF1}},
    {link::kNetworkIsoFrame,  link::kNetworkIsoPacket,  0x10,        {0x68, 0x6A, 0xF1}},
    // ISO 14230-4 only through the frame adapter; the packet adapter's K-line is ISO 9141-2.
    {link::kNetworkKwpFrame,  link::kNetworkIsoPacket,  0x10,        {0xC0, 0x33, 0xF1}},
};
// clang-format on

// What a login leaves behind, without the login's own exchange.
void LogIn(link::LinkState& state, const Network& network) {
    if (link::OpenPort(state, 1) != MORVEL_STATUS_OK) { Fail("the fake port opens"); }
    state.session.networkKind = link::UsesPackets() ? network.packetKind : network.frameKind;
    state.session.networkCode = network.packetCode;
    std::memcpy(&state.buffers.tx[1], network.header, 3);
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The readings of several requests each, after the code keywords.
constexpr int kMultiRequestReadings[] = {live::kMonitorTestsSlot, live::kOxygenSensorTestsSlot, live::kCvnSlot,
                                         live::kIptSlot};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) { return parts; }
        at = end + 1;
    }
}

bool Hex2(const std::string& text) {
    return text.size() == 2 && std::isxdigit(static_cast<unsigned char>(text[0])) &&
           std::isxdigit(static_cast<unsigned char>(text[1])) && !std::islower(static_cast<unsigned char>(text[0])) &&
           !std::islower(static_cast<unsigned char>(text[1]));
}

bool Decimal(const std::string& text, double& value) {
    if (text.empty() || text.size() > 9) { return false; }
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') { return false; }
    }
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

// An entry of TESTS06 or TESTS05 means what its numbers say: a test ID, a
// component or sensor, numbers in range, and the verdict that its value and
// limits give.
void CheckTestEntry(const std::string& entry, bool monitors) {
    std::vector<std::string> words = Split(entry, ' ');
    Check(!words.empty(), "a test entry has words");
    std::string head = words[0];
    if (head.size() == 8 && head[2] == ':') {
        Check(Hex2(head.substr(0, 2)), "a module prefix is its address in hex");
        head = head.substr(3);
    }
    Check(head.size() == 5 && head[2] == '-' && Hex2(head.substr(0, 2)) && Hex2(head.substr(3, 2)),
          "a test entry begins with TT-CC or TT-SS in hex");
    Check(head.substr(0, 2) != "00" && head.substr(0, 2) != "20" && head.substr(0, 2) != "40" &&
              head.substr(0, 2) != "60" && head.substr(0, 2) != "80" && head.substr(0, 2) != "A0" &&
              head.substr(0, 2) != "C0" && head.substr(0, 2) != "E0",
          "no list is reported as a test");
    const std::string verdict = words.back();
    Check(verdict == "pass" || verdict == "fail", "a test entry ends in pass or fail");
    double value = 0;
    double low = 0;
    double high = 0;
    if (monitors) {
        Check(words.size() == 5 && (words[2] == "max" || words[2] == "min"), "TT-CC VALUE max|min LIMIT verdict");
        Check(Decimal(words[1], value) && Decimal(words[3], high) && value <= 65535 && high <= 65535,
              "a monitor's value and limit are 16-bit numbers");
        const bool minimum = words[2] == "min";
        Check(minimum == ((std::strtoul(head.substr(3, 2).c_str(), nullptr, 16) & 0x80) != 0),
              "CID bit 7 makes the limit a minimum");
        Check((verdict == "pass") == (minimum ? value >= high : value <= high), "the verdict is the limit's");
        return;
    }
    Check(words.size() == 6 && (words[4] == "V" || words[4] == "s" || words[4] == "counts"),
          "TT-SS VALUE MIN MAX UNIT verdict");
    Check(Decimal(words[1], value) && Decimal(words[2], low) && Decimal(words[3], high), "numbers");
    const unsigned sensor = static_cast<unsigned>(std::strtoul(head.substr(3, 2).c_str(), nullptr, 16));
    Check(sensor >= 1 && sensor <= 8, "a sensor is one of eight");
    Check((verdict == "pass") == ((low == 0 && high == 0) || (value >= low && value <= high)),
          "the verdict is the limits'");
}

void CheckTestItem(const char* key, const std::string& value) {
    if (value.empty() || value[0] != ',') {
        return;  // a failure text
    }
    Check(value.size() >= 2 && value.back() == ',', "the entries end with a comma");
    const std::vector<std::string> entries = Split(value.substr(1, value.size() - 2), ',');
    for (const std::string& entry : entries) { CheckTestEntry(entry, std::strcmp(key, "TESTS06") == 0); }
}

}  // namespace
}  // namespace morvel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvel;
    using namespace morvel::fuzzing;
    InputStream in(data, size);
    const std::uint8_t configuration = in.Byte() % 3;
    const Network& network = kNetworks[in.Byte() % std::size(kNetworks)];
    const std::vector<std::string>& keywords = CodeKeywords();
    std::size_t selector = in.Byte();
    const std::size_t codeEnd = live::kParameterCount + keywords.size();
    selector = (selector * 256 + in.Byte()) % (codeEnd + std::size(kMultiRequestReadings));

    testing::ResetLibrary(
        configuration == 1 ? link::AdapterVariant::PacketProtocol : link::AdapterVariant::FrameProtocol,
        configuration == 2);
    testing::Fake().Attach(std::make_shared<FuzzDevice>(in));
    // The transactions run on a link state of the target's own, fresh for each input.
    link::LinkState state;
    LogIn(state, network);
    const std::size_t sleepsBefore = testing::Fake().Sleeps().size();

    auto replyItem = std::make_unique<TransactionBuffer>();
    MorvelStatus status = -1;
    const bool reading = selector < static_cast<std::size_t>(live::kParameterCount);
    const char* gmKeyword = nullptr;
    if (reading) {
        status = live::ReadParameter(state, static_cast<int>(selector), *replyItem);
        Check(StartsWith(replyItem->text, live::ReplyKey(static_cast<int>(selector))) &&
                  replyItem->text[std::strlen(live::ReplyKey(static_cast<int>(selector)))] == '=',
              "a reading carries its slot's key");
        Check(replyItem->length <= kLongestReading, "no reading is longer than five modules' answers");
    } else if (selector >= codeEnd) {
        const int slot = kMultiRequestReadings[selector - codeEnd];
        const char* key = live::NameOfSlot(slot).key;
        status = live::ReadParameter(state, slot, *replyItem);
        Check(StartsWith(replyItem->text, key) && replyItem->text[std::strlen(key)] == '=',
              "a reading carries its slot's key");
        if (status == MORVEL_STATUS_OK && replyItem->length > std::strlen(key) + 1) {
            const std::string value(replyItem->text + std::strlen(key) + 1, replyItem->length - std::strlen(key) - 2);
            if (slot == live::kMonitorTestsSlot || slot == live::kOxygenSensorTestsSlot) { CheckTestItem(key, value); }
        }
    } else {
        const std::string& keyword = keywords[selector - live::kParameterCount];
        Check(plugin::RunSecondGroup(state, keyword.c_str(), *replyItem, status),
              "every code keyword runs a transaction");
        Check(replyItem->length <= kLongestCodeItem, "no code item is longer than five GM codes with their readings");
        if (StartsWith(keyword.c_str(), "DTCGM") || StartsWith(keyword.c_str(), "CLEARGM")) {
            gmKeyword = keyword.c_str();
        }
    }

    // The port is open and never fails here, so only the vehicle's answers
    // decide: bytes that answer nothing are a failure, except under canned answers.
    Check(status == MORVEL_STATUS_OK || (!link::SimulationMode() && status == MORVEL_STATUS_NETWORK_INVALID),
          "only 0, or 17 outside canned answers, from a working port");
    Check(replyItem->text[replyItem->length] == '\0' && std::strlen(replyItem->text) == replyItem->length,
          "the item is terminated");
    Check(PrintableText(replyItem->text, TransactionBuffer::kCapacity), "the item is printable text");
    Check(replyItem->length > 0 && (replyItem->text[replyItem->length - 1] == '|') == (status == MORVEL_STATUS_OK),
          "an item ends in \"|\" exactly when its status is 0");
    // The multi-request readings ask once per list and test, each within the bound.
    if (selector < codeEnd) {
        Check(SleptSince(sleepsBefore) <= kTransactionMs, "three attempts at most, each a reply wait and a pause");
    }

    // On ISO 14230-4 the format byte counts each request's service and data.
    const bool formatByte = network.header[0] == 0xC0 && !link::UsesPackets();
    const bool headerKept = formatByte ? (state.buffers.tx[1] & 0xC0) == 0xC0 &&
                                             std::memcmp(&state.buffers.tx[2], &network.header[1], 2) == 0
                                       : std::memcmp(&state.buffers.tx[1], network.header, 3) == 0;
    const std::uint8_t functional[3] = {0x68, 0x6A, 0xF1};
    const bool headerFunctional = std::memcmp(&state.buffers.tx[1], functional, 3) == 0;
    Check(headerKept || (gmKeyword != nullptr && headerFunctional), "only a GM request leaves another header");
    return 0;
}
