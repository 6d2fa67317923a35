// A wire as late, cut and noisy as a real one: under each of the emulator's
// answer faults, every value the host is given belongs to its own request and
// every code list is the car's whole list; a failure text is the only other
// thing it may see. Answers that arrive whole within the waits are not lost.
#include <cstdlib>
#include <ostream>

#include "e2e_harness.h"

namespace morvel::e2e {
namespace {

// What the "codes" car shows while it idles (the first 20 s of its drive):
// ranges that do not overlap, so a value under another parameter's key
// cannot pass for its own.
struct Plausible {
    const char* key;
    double low;
    double high;
};
constexpr Plausible kIdle[] = {
    {"LOAD", 10.0, 45.0},    // percent
    {"ECT", 50.0, 110.0},    // degrees Fahrenheit, a cold engine warming
    {"RPM", 600.0, 1400.0},  // idle speed
    {"VS", 0.0, 0.0},        // standing
};
constexpr const char* kFailureTexts[] = {"TIMEOUT", "No Client Response", "No Server Response", "Incomplete Response"};

struct AnswerFault {
    const char* name;
    const char* fault;  // from the first message after the login on
    bool mustAnswer;    // the answer still arrives whole within the waits
    bool checkable;     // false: the packet adapter's records carry no check byte to catch it
};

void PrintTo(const AnswerFault& value, std::ostream* out) { *out << value.name; }

class VerifiedAnswers : public EndToEnd, public ::testing::WithParamInterface<AnswerFault> {
protected:
    void CheckSession(const AnswerFault& c, bool early);
};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, VerifiedAnswers, ::testing::Values(
    //          name               fault                    must come  can be caught
    AnswerFault{"late",            "late=400",              false,  true},
    AnswerFault{"stale",           "stale",                 true,   true},
    AnswerFault{"cut",             "cut=6",                 false,  true},
    AnswerFault{"corrupt_check",   "corrupt=check",         false,  !kPacketAdapter},
    AnswerFault{"corrupt_data",    "corrupt=data",          false,  !kPacketAdapter},
    AnswerFault{"chunked",         "chunked=8/16",          true,   true},
    AnswerFault{"burst",           "burst=40",              false,  true}),
    [](const ::testing::TestParamInfo<AnswerFault>& param) { return std::string(param.param.name); });
// clang-format on

const Plausible* RangeOf(const std::string& key) {
    for (const Plausible& p : kIdle) {
        if (key == p.key) { return &p; }
    }
    return nullptr;
}

bool IsFailureText(const std::string& value) {
    for (const char* text : kFailureTexts) {
        if (value == text) { return true; }
    }
    return false;
}

TEST_P(VerifiedAnswers, NoValueButItsOwnAndNoCodesButTheWholeList) { CheckSession(GetParam(), false); }
TEST_P(VerifiedAnswers, TheSameWithEarlyReplies) { CheckSession(GetParam(), true); }

void VerifiedAnswers::CheckSession(const AnswerFault& c, bool early) {
    if (kSimulation) { GTEST_SKIP() << "canned answers stand whatever the line brings"; }
    if (!c.checkable) { GTEST_SKIP() << "a record's data byte altered on the line cannot be told from a right one"; }
    StartVehicle("codes", {"--fault", std::string(c.fault) + "@" + std::to_string(kMessagesOfLogin + 1)});
    if (early) { ASSERT_EQ(Request("REPLY_WAIT=set|early").status, MORVEL_STATUS_OK); }
    LogIn();

    int answered = 0;
    for (int round = 0; round < 3; ++round) {
        const Outcome read = Request("LOAD=get|ECT=get|RPM=get|MPH=get");
        // Bytes that came but answer nothing refuse the reading: 17, its key alone, the request ends.
        const bool refused = read.status == MORVEL_STATUS_NETWORK_INVALID && !c.mustAnswer;
        if (!refused) { EXPECT_EQ(read.status, MORVEL_STATUS_OK); }
        int items = 0;
        for (const CallbackCall& call : read.calls) {
            for (const std::string& item : ItemsOf(call.reply)) {
                ++items;
                const std::size_t eq = item.find('=');
                ASSERT_NE(eq, std::string::npos) << item;
                const std::string key = item.substr(0, eq);
                const std::string value = item.back() == '|' ? item.substr(eq + 1, item.size() - eq - 2) : "";
                const Plausible* range = RangeOf(key);
                ASSERT_NE(range, nullptr) << "a reading nobody asked for: " << item;
                if (IsFailureText(value)) { continue; }
                if (refused && item == key + "=") { continue; }
                char* end = nullptr;
                const double v = std::strtod(value.c_str(), &end);
                EXPECT_TRUE(end != value.c_str() && *end == '\0') << item;
                EXPECT_GE(v, range->low) << item;
                EXPECT_LE(v, range->high) << item;
                ++answered;
            }
        }
        if (refused) {
            EXPECT_LE(items, 4) << read.reply;
        } else {
            EXPECT_EQ(items, 4) << read.reply;
        }
    }
    if (c.mustAnswer) { EXPECT_EQ(answered, 12); }

    const Outcome codes = Request("DTC03=get");
    ASSERT_FALSE(codes.calls.empty());
    const std::string list = codes.calls.back().reply;
    const std::string whole =
        kPacketAdapter ? "DTC03=,P0143,P0300,P0171,P0420,00000,00000,|" : "DTC03=,P0143,P0300,P0171,P0420,|";
    if (c.mustAnswer) {
        EXPECT_EQ(codes.status, MORVEL_STATUS_OK);
        EXPECT_EQ(list, whole);
        return;
    }
    // Else the whole list or a failure: a silence text, or 17 with the key alone.
    const std::string key = kPacketAdapter ? "DTC03=" : "DTC03=,";
    const std::string value = list.size() > key.size() + 1 ? list.substr(key.size(), list.size() - key.size() - 1) : "";
    if (codes.status == MORVEL_STATUS_NETWORK_INVALID) {
        EXPECT_EQ(list, key);
    } else {
        EXPECT_EQ(codes.status, MORVEL_STATUS_OK);
        EXPECT_TRUE(list == whole || IsFailureText(value) || value == "No Codes,") << list;
    }
}

}  // namespace
}  // namespace morvel::e2e
