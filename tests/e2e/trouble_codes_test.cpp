// Stored, pending and GM module trouble codes, and clearing them, against the
// emulator's car with codes.
#include <ostream>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

// The GM status texts of the status bytes in the car with codes.
const std::string kStatusDA =
    " failed last test, passed some tests since clear, failed final exam, stored in memory as a "
    "failure,  passed some tests since key on, failed during current key on, and requesting "
    "warning light on, ";
const std::string kStatus18 =
    " passed last test, passed some tests since clear, failed final exam, stored in memory as a "
    "failure,  passed some tests since key on, no test failures since key on, and no request for "
    "warning lamp, ";
const std::string kStatus08 =
    " passed last test, passed some tests since clear, pending final failure since clear, not "
    "stored in memory, passed some tests since key on, no test failures since key on, and no "
    "request for warning lamp, ";
const std::string kStatus80 =
    " passed last test, passed some tests since clear, no test failures since clear, not stored "
    "in memory, passed some tests since key on, no test failures since key on, and requesting "
    "warning light on, ";

struct CodeRead {
    const char* name;
    const char* request;
    std::string frame;   // the frame adapter: codes until a zero pair
    std::string packet;  // the packet adapter: three pairs per module, zero pairs included
    std::string simulation;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CodeRead& value, std::ostream* out) { *out << value.name; }

class TroubleCodeReads : public EndToEnd, public ::testing::WithParamInterface<CodeRead> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(CarWithCodes, TroubleCodeReads, ::testing::Values(
    // The simulation writes its canned frame over the first one the car sent;
    // the car's second frame (P0420) stays behind it and is read as well.
    CodeRead{"Stored", "DTC03=get",
             "DTC03=,P0143,P0300,P0171,P0420,|",
             "DTC03=,P0143,P0300,P0171,P0420,00000,00000,|",
             "DTC03=,P0143,P0196,P0234,P0420,|"},
    CodeRead{"Pending", "DTC07=get",
             "DTC07=,P0128,P0442,|",
             "DTC07=,P0128,P0442,00000,|",
             "DTC07=,P0143,P0196,P0234,|"},
    // Without the packet adapter a GM read is answered by the stored-code read.
    // A module ends its list with a 00 00 record; its change of status brings
    // the text of the codes before it, and being zero it gets none of its own.
    CodeRead{"GmEngineMil", "DTCGM_ENGINE_MIL=get",
             "DTC03=,P0143,P0300,P0171,P0420,|",
             "DTCGM_ENGINE_MIL=,P0143,P0300,00000," + kStatusDA + "|",
             "DTCGM_ENGINE_MIL=,P0143," + kStatus80 + "|"},
    // A change of status: the first group's text follows the first code of the next.
    CodeRead{"GmEnginePending", "DTCGM_ENGINE_PENDING=get",
             "DTC03=,P0143,P0300,P0171,P0420,|",
             "DTCGM_ENGINE_PENDING=,P0143,P0300,P0171," + kStatusDA + "00000," + kStatus18 + "|",
             "DTCGM_ENGINE_PENDING=,P0143," + kStatus08 + "|"}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(TroubleCodeReads, ReportEveryCodeOfTheCar) {
    ASSERT_NO_FATAL_FAILURE(StartVehicle("codes"));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome read = Request(GetParam().request);
    EXPECT_EQ(read.status, MORVEL_STATUS_OK);
    EXPECT_EQ(read.reply, ByConfiguration(GetParam().frame, GetParam().packet, GetParam().simulation));
    // A trouble-code read ends the request: one callback call, with its item.
    ASSERT_EQ(read.calls.size(), 1u);
    EXPECT_EQ(read.calls[0].reply, read.reply);
}

TEST_F(EndToEnd, GmReadOfAModuleThatIsNotFittedSaysSo) {
    if (!kPacketAdapter) { GTEST_SKIP() << "GM modules are read through the packet adapter"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("codes"));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome read = RequestWithoutCallback("DTCGM_RADIO_HISTORY=get");
    EXPECT_EQ(read.status, MORVEL_STATUS_OK);
    EXPECT_TRUE(read.reply == "DTCGM_RADIO_HISTORY=No Server Response|" ||
                read.reply == "DTCGM_RADIO_HISTORY=No Client Response|")
        << read.reply;
}

TEST_F(EndToEnd, ClearedCodesAreGoneFromTheNextRead) {
    if (kSimulation) { GTEST_SKIP() << "the simulation answers every read with the same codes"; }
    ASSERT_NO_FATAL_FAILURE(StartVehicle("codes"));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const Outcome clear = RequestWithoutCallback("CLEAR04=get");
    EXPECT_EQ(clear.status, MORVEL_STATUS_OK);
    EXPECT_EQ(clear.reply, "CLEAR04=True|");

    const Outcome read = RequestWithoutCallback("DTC03=get");
    EXPECT_EQ(read.status, MORVEL_STATUS_OK);
    EXPECT_EQ(read.reply, kPacketAdapter ? "DTC03=,00000,00000,00000,|" : "DTC03=,|");
}

}  // namespace
}  // namespace morvel::e2e
