// The closing record of a GM module's list (code 00 00) carries a status byte that means
// nothing; real modules send it as FF, others as 00. Reads and clears of modules whose closing
// record says FF give the very texts and statuses of modules whose closing record says 00: in
// both wait modes, with each adapter, for a module with codes, one with a single code and one
// with none, before and after a clear.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

struct EndStatus {
    const char* name;
    const char* byte;  // as the scenario file gives it
};

// In the order they run: the reads of every mask, the clear, and the reads after it.
const char* const kRequests[] = {
    "DTCGM_ENGINE_MIL=get",   "DTCGM_ENGINE_PENDING=get", "DTCGM_ENGINE_HISTORY=get", "DTCGM_BODY_PENDING=get",
    "DTCGM_HVAC_HISTORY=get", "CLEARGM_ENGINE=get",       "DTCGM_ENGINE_HISTORY=get", "DTCGM_BODY_PENDING=get",
};

// An engine controller with stored codes, and GM modules with three codes, one code and none,
// each closing its list with `endStatus`.
std::string Scenario(const char* endStatus) {
    const std::string end = std::string(R"(, "end_status": ")") + endStatus + R"("})";
    return R"({"network": "vpw", "ecus": [{"address": "0x10", "stored": ["P0143", "P0300", "P0171"]}], )"
           R"("gm_modules": [)"
           R"({"address": "0x10", "codes": [{"code": "P0143", "status": "0xDA"}, {"code": "P0300", "status": "0xDA"},)"
           R"( {"code": "P0171", "status": "0x18"}])" +
           end + R"(, {"address": "0x40", "codes": [{"code": "B1000", "status": "0x4A"}])" + end +
           R"(, {"address": "0x98", "codes": [])" + end + "]}\n";
}

class GmEndStatus : public EndToEnd, public ::testing::WithParamInterface<std::string> {
protected:
    // Every request's outcome against modules that close their lists with `status`.
    std::vector<Outcome> ReadAndClear(const EndStatus& status) {
        const std::string path = ::testing::TempDir() + "gm-end-" + std::to_string(getpid()) + "-" + status.name + "-" +
                                 GetParam() + ".json";
        std::ofstream(path) << Scenario(status.byte);
        std::vector<Outcome> outcomes;
        StartVehicle(path);
        if (::testing::Test::HasFatalFailure()) { return outcomes; }
        EXPECT_EQ(RequestWithoutCallback("REPLY_WAIT=set|" + GetParam()).reply, "REPLY_WAIT=" + GetParam() + "|");
        LogIn();
        if (::testing::Test::HasFatalFailure()) { return outcomes; }
        for (const char* request : kRequests) { outcomes.push_back(RequestWithoutCallback(request)); }
        (void)RequestWithoutCallback("LOGOUT=set");
        emulator().Stop();
        std::remove(path.c_str());
        return outcomes;
    }
};

TEST_P(GmEndStatus, AClosingRecordOfFFReadsAndClearsAsOneOf00) {
    if (kSimulation) { GTEST_SKIP() << "the simulation answers with its canned frames"; }
    const std::vector<Outcome> zero = ReadAndClear({"end00", "0x00"});
    const std::vector<Outcome> ff = ReadAndClear({"endFF", "0xFF"});
    ASSERT_EQ(zero.size(), std::size(kRequests));
    ASSERT_EQ(ff.size(), std::size(kRequests));

    // What the car with 00 reads is the modules' lists (the frame adapter answers a GM read
    // with the stored-code read and a GM clear with the emission-code clear).
    const std::string key = "DTCGM_ENGINE_MIL=,";
    EXPECT_EQ(zero[0].reply.rfind(kPacketAdapter ? key + "P0143,P0300,00000," : "DTC03=,P0143,P0300,P0171,|", 0), 0u)
        << zero[0].reply;
    EXPECT_EQ(zero[4].reply, kPacketAdapter ? "DTCGM_HVAC_HISTORY=,00000,|" : "DTC03=,P0143,P0300,P0171,|");
    EXPECT_EQ(zero[5].reply, kPacketAdapter ? "CLEARGM_ENGINE=True|" : "CLEAR04=True|");
    for (std::size_t i = 0; i < std::size(kRequests); ++i) {
        SCOPED_TRACE(kRequests[i]);
        EXPECT_EQ(zero[i].status, MORVEL_STATUS_OK) << zero[i].reply;
        EXPECT_EQ(ff[i].status, zero[i].status);
        EXPECT_EQ(ff[i].reply, zero[i].reply);
    }
}

INSTANTIATE_TEST_SUITE_P(WaitModes, GmEndStatus, ::testing::Values(std::string("fixed"), std::string("early")),
                         [](const auto& test) { return test.param; });

}  // namespace
}  // namespace morvel::e2e
