// The frame and record walkers of every reader over whatever the adapter
// sends: one transaction (a parameter read, DTC03, DTC07, CLEAR04, a GM read
// or clear, as the command table routes it in the configuration) on an open
// port after a login, with the Route Box answering the fuzzer's bytes. Input:
//
//   byte 0    configuration: frame adapter, packet adapter, frame with canned answers
//   byte 1    the network the login chose: J1850 PWM, J1850 VPW, ISO 9141-2
//   bytes 2-3 the transaction: a parameter index 0 to 32, then every code keyword
//   then      the Route Box's answers (fuzz_support.h)
#include <cstdint>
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
                if (group == plugin::Group::Second) static_cast<std::vector<std::string>*>(context)->push_back(keyword);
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
void LogIn(const Network& network) {
    if (link::OpenPort(1) != MORVEL_STATUS_OK) Fail("the fake port opens");
    link::NetworkKind = link::UsesPackets() ? network.packetKind : network.frameKind;
    link::NetworkCode = network.packetCode;
    std::memcpy(&link::TxFrame[1], network.header, 3);
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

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
    selector = (selector * 256 + in.Byte()) % (live::kParameterCount + keywords.size());

    testing::ResetLibrary(
        configuration == 1 ? link::AdapterVariant::PacketProtocol : link::AdapterVariant::FrameProtocol,
        configuration == 2);
    testing::Fake().Attach(std::make_shared<FuzzDevice>(in));
    LogIn(network);
    const std::size_t sleepsBefore = testing::Fake().Sleeps().size();

    auto tb = std::make_unique<TransactionBuffer>();
    MorvelStatus status = -1;
    const bool reading = selector < static_cast<std::size_t>(live::kParameterCount);
    const char* gmKeyword = nullptr;
    if (reading) {
        status = live::ReadParameter(static_cast<int>(selector), *tb);
        Check(StartsWith(tb->text, live::ReplyKey(static_cast<int>(selector))) &&
                  tb->text[std::strlen(live::ReplyKey(static_cast<int>(selector)))] == '=',
              "a reading carries its slot's key");
        Check(tb->length <= kLongestReading, "no reading is longer than five modules' answers");
    } else {
        const std::string& keyword = keywords[selector - live::kParameterCount];
        Check(plugin::RunSecondGroup(keyword.c_str(), *tb, status), "every code keyword runs a transaction");
        Check(tb->length <= kLongestCodeItem, "no code item is longer than five GM codes with their readings");
        if (StartsWith(keyword.c_str(), "DTCGM") || StartsWith(keyword.c_str(), "CLEARGM")) gmKeyword = keyword.c_str();
    }

    // The port is open and never fails here, so only the vehicle's answers
    // decide: bytes that answer nothing are a failure, except under canned answers.
    Check(status == MORVEL_STATUS_OK || (!link::SimulationMode() && status == MORVEL_STATUS_NETWORK_INVALID),
          "only 0, or 17 outside canned answers, from a working port");
    Check(tb->text[tb->length] == '\0' && std::strlen(tb->text) == tb->length, "the item is terminated");
    Check(PrintableText(tb->text, TransactionBuffer::kCapacity), "the item is printable text");
    Check(tb->length > 0 && (tb->text[tb->length - 1] == '|') == (status == MORVEL_STATUS_OK),
          "an item ends in \"|\" exactly when its status is 0");
    Check(SleptSince(sleepsBefore) <= kTransactionMs, "three attempts at most, each a reply wait and a pause");

    // On ISO 14230-4 the format byte counts each request's service and data.
    const bool formatByte = network.header[0] == 0xC0 && !link::UsesPackets();
    const bool headerKept =
        formatByte ? (link::TxFrame[1] & 0xC0) == 0xC0 && std::memcmp(&link::TxFrame[2], &network.header[1], 2) == 0
                   : std::memcmp(&link::TxFrame[1], network.header, 3) == 0;
    const std::uint8_t functional[3] = {0x68, 0x6A, 0xF1};
    const bool headerFunctional = std::memcmp(&link::TxFrame[1], functional, 3) == 0;
    Check(headerKept || (gmKeyword != nullptr && headerFunctional), "only a GM request leaves another header");
    return 0;
}
