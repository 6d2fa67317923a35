// The request language as the host sees it through the two exports: length
// checks, tokens, the settings, the about item, callbacks and statuses.
#include "plugin/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "morvel/morvel.h"
#include "plugin/poll_scheduler.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using testing::Exchange;

Exchange Send(const std::string& line, bool withCallback = true) { return testing::Request(line, withCallback); }

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ResetLibrary(); }
};

TEST_F(DispatchTest, CapabilityStringIsExact) {
    char caps[MORVEL_CAPS_CAPACITY + 8];
    std::memset(caps, 'x', sizeof caps);
    EXPECT_EQ(OMGetCaps(caps), 0);
    const std::string expected =
        "ABOUT=get|PORT_NUM=,get,set,|PORT_BAUD=,get,set,|LOGOUT=set|LOGIN_PWM=set|LOGIN_VPW=set|"
        "LOGIN_91412=set|SUP-0101-0120=get|DTC03=get|DTC07=get|CLEAR04=get|DTCGM_server_MIL=get|"
        "DTCGM_server_PENDING=get|DTCGM_server_HISTORY=get|CLEARGM_server=GET|";
    EXPECT_EQ(std::string(caps), expected);
    EXPECT_EQ(expected.size(), 244u);
    EXPECT_EQ(caps[245], 'x');  // nothing past the terminator
    EXPECT_EQ(OMGetCaps(nullptr), 0);
}

TEST_F(DispatchTest, LengthLimits) {
    struct Case {
        std::size_t length;
        int result;
    };
    for (const Case c : {Case{0, 13}, Case{4, 13}, Case{5, 0}, Case{255, 0}, Case{256, 14}, Case{4000, 14}}) {
        SCOPED_TRACE(c.length);
        const Exchange r = Send(std::string(c.length, '|'));
        EXPECT_EQ(r.status, c.result);
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.calls.size(), c.result == 0 ? 1u : 0u);
    }
}

TEST_F(DispatchTest, ALongLineIsReadOnlyAsFarAsTheLimit) {
    // 256 characters and no terminator in reach: the plug-in must not look further.
    std::vector<char> line(256, 'A');
    char reply[MORVEL_REPLY_CAPACITY];
    EXPECT_EQ(OMGetData(line.data(), reply, nullptr), 14);
}

TEST_F(DispatchTest, NullPointersFailWithoutWriting) {
    char reply[MORVEL_REPLY_CAPACITY] = "untouched";
    testing::Host host;
    EXPECT_NE(OMGetData("PORT_NUM=get", nullptr, testing::CallbackFor(host)), 0);
    EXPECT_NE(OMGetData(nullptr, reply, testing::CallbackFor(host)), 0);
    EXPECT_STREQ(reply, "");
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(DispatchTest, SettingsAndTheirItems) {
    struct Case {
        const char* line;
        const char* reply;
        int result;
        std::int32_t port;
        std::int32_t baud;
    };
    // clang-format off
    const Case cases[] = {
        {"PORT_NUM=set|3|PORT_BAUD=set|38400", "PORT_NUM=3|PORT_BAUD=38400|", 0, 3, 38400},
        {"PORT_NUM=set 3", "PORT_NUM=3|", 0, 3, 19200},
        {"PORT_NUM=set||3", "PORT_NUM=3|", 0, 3, 19200},
        {"PORT_NUM=set|  +8", "PORT_NUM=8|", 0, 8, 19200},
        {"PORT_NUM=set|3x", "PORT_NUM=3|", 0, 3, 19200},
        {"PORT_NUM=set|0", "", 10, 1, 19200},
        {"PORT_NUM=set|9", "", 10, 1, 19200},
        {"PORT_NUM=set|-3", "", 10, 1, 19200},
        {"PORT_NUM=set|99999999999999", "", 10, 1, 19200},
        {"PORT_NUM=set", "", 10, 1, 19200},  // the last token reads 0
        {"PORT_NUM=set|4|PORT_BAUD=set|9600", "PORT_NUM=4|", 11, 4, 19200},
        {"PORT_BAUD=set|57600|PORT_NUM=get", "PORT_BAUD=57600|PORT_NUM=1|", 0, 1, 57600},
        // A space does not end a value: "57600 PORT_NUM=get" is one token.
        {"PORT_BAUD=set|57600 PORT_NUM=get", "PORT_BAUD=57600|", 0, 1, 57600},
        {"PORT_BAUD=set|0", "", 11, 1, 19200},
        {"PORT_BAUD=get", "", 0, 1, 19200},  // listed by the caps, but no such command
        {"port_num=get", "", 0, 1, 19200},
        {"PORT_NUM=getx PORT_NUM=get", "PORT_NUM=1|", 0, 1, 19200},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testing::ResetLibrary();
        const Exchange r = Send(c.line);
        EXPECT_EQ(r.status, c.result);
        EXPECT_EQ(r.text, c.reply);
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].text, c.reply);
        EXPECT_EQ(r.calls[0].status, c.result);
        EXPECT_EQ(testing::Link().port.number, c.port);
        EXPECT_EQ(testing::Link().port.baud, c.baud);
    }
}

TEST_F(DispatchTest, ArgumentTokenRunsToTheNextBarAndSwallowsSpaces) {
    // "3 RPM=get" is the value: the port becomes 3 and nothing is placed in slot 12.
    const Exchange r = Send("PORT_NUM=set|3 RPM=get", false);
    EXPECT_EQ(r.text, "PORT_NUM=3|");
    EXPECT_EQ(testing::Link().port.number, 3);
    EXPECT_EQ(plugin::PollTable.active[12], 0u);
}

TEST_F(DispatchTest, AboutAndPortItemsKeepRequestOrder) {
    const std::string about = Send("ABOUT=get").text;
    ASSERT_EQ(about.rfind("ABOUT= Rev3 11-15-04, ", 0), 0u);
    ASSERT_EQ(about.back(), '|');
    EXPECT_EQ(about.find('|'), about.size() - 1);
    EXPECT_EQ(Send("PORT_NUM=get ABOUT=get").text, "PORT_NUM=1|" + about);
    EXPECT_EQ(Send("ABOUT=get|PORT_NUM=get").text, about + "PORT_NUM=1|");
}

TEST_F(DispatchTest, ValueTokenIsTestedAgainstTheLaterGroups) {
    // The value of "PORT_NUM=set" is the token "ABOUT=get" (0): the request
    // ends with 10 before the about item could be appended.
    Exchange r = Send("PORT_NUM=set|ABOUT=get");
    EXPECT_EQ(r.status, 10);
    // A first-group value token that is a third-group keyword runs it.
    testing::ResetLibrary();
    r = Send("RPM=stream|ABOUT=get", false);
    EXPECT_EQ(r.text.rfind("ABOUT= Rev3", 0), 0u);
}

TEST_F(DispatchTest, TheWholeLineFitsTheReplyEvenWhenEveryTokenIsAnItem) {
    std::string line;
    while (line.size() + 10 <= 255) { line += "ABOUT=get|"; }
    const Exchange r = Send(line, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.text.size(), static_cast<std::size_t>(MORVEL_REPLY_CAPACITY));
    EXPECT_EQ(r.text.size() % Send("ABOUT=get").text.size(), 0u);
}

// Every item of a reply is whole or absent, however full the reply gets:
// the longest items (a trace item names a file of up to 255 characters, the
// about item has 104) fill it, and what no longer fits is left out whole
// while a smaller item behind it may still go in.
TEST_F(DispatchTest, AFullReplyHoldsOnlyWholeItems) {
    const std::string about = Send("ABOUT=get").text;
    struct Case {
        std::size_t pathLength;
        int traceGets;      // "TRACE=get" tokens first
        const char* after;  // then these tokens, one space apart
    };
    // clang-format off
    const Case cases[] = {
        {220, 25, ""},                                                   // 18 fit, 9 bytes left
        {245, 24, ""},                                                   // the longest name a line can set
        {220, 17, "ABOUT=get ABOUT=get PORT_NUM=get REPLY_WAIT=get TRACE=get"},
        {240, 16, "ABOUT=get TRACE=get PORT_NUM=get TRACE=get"},
        {244, 15, "ABOUT=get ABOUT=get TRACE=get ABOUT=get PORT_NUM=get"},
        {230, 20, "TRACE=set|"},                                         // the stop's item still fits
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pathLength << " x " << c.traceGets << " " << c.after);
        testing::ResetLibrary();
        const std::string path = "/t/" + std::string(c.pathLength - 3, 'p');
        ASSERT_EQ(Send("TRACE=set|" + path, false).text, "TRACE=" + path + "|");

        std::vector<std::string> tokens(static_cast<std::size_t>(c.traceGets), "TRACE=get");
        for (std::string rest = c.after; !rest.empty();) {
            const std::size_t space = rest.find(' ');
            tokens.push_back(rest.substr(0, space));
            rest = space == std::string::npos ? "" : rest.substr(space + 1);
        }
        // What the reply must be: each token's item in order, where it fits whole
        // with the terminator behind it.
        std::string line;
        std::string expected;
        std::string trace = path;
        for (const std::string& token : tokens) {
            line += (line.empty() ? "" : " ") + token;
            std::string item;
            if (token == "TRACE=get") { item = "TRACE=" + trace + "|"; }
            if (token == "TRACE=set|") { item = "TRACE=" + (trace = "off") + "|"; }
            if (token == "ABOUT=get") { item = about; }
            if (token == "PORT_NUM=get") { item = "PORT_NUM=1|"; }
            if (token == "REPLY_WAIT=get") { item = "REPLY_WAIT=fixed|"; }
            ASSERT_FALSE(item.empty()) << token;
            if (expected.size() + item.size() < static_cast<std::size_t>(MORVEL_REPLY_CAPACITY)) { expected += item; }
        }
        ASSERT_LE(line.size(), static_cast<std::size_t>(MORVEL_REQUEST_MAX_LENGTH));
        const Exchange r = Send(line, false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, expected);
        EXPECT_EQ(r.text.find("TRACE=|"), std::string::npos);
        EXPECT_GT(r.text.size() + 262, static_cast<std::size_t>(MORVEL_REPLY_CAPACITY)) << "the reply was not filled";
    }
}

// A reading behind a full reply is not cut either: it stays due and comes
// whole with the next call.
TEST_F(DispatchTest, AReadingThatNoLongerFitsComesWholeWithTheNextCall) {
    auto box = testing::Fake().Attach<testing::ScriptedDevice>();
    box->Then(testing::kAck19200).Then(testing::kAckVpw).Then(testing::kSupported);
    ASSERT_EQ(Send("LOGIN_VPW=get", false).text, "LOGIN_VPW=True|");
    box->Then(testing::kSupported).Then(testing::kSupported).Then(testing::kSupported);
    const std::string listing = Send("SUP-0101-0120=get", false).text;
    ASSERT_EQ(listing.rfind("SUP-0101-0120=,STAT,", 0), 0u);

    const std::string path = "/t/" + std::string(217, 'p');  // 18 trace items leave 9 bytes
    ASSERT_EQ(Send("TRACE=set|" + path, false).text, "TRACE=" + path + "|");
    std::string line;
    std::string traces;
    for (int i = 0; i < 18; ++i) {
        line += "TRACE=get ";
        traces += "TRACE=" + path + "|";
    }
    const Exchange full = Send(line + "SUP-0101-0120=get", false);
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.text, traces);
    EXPECT_EQ(Send("PORT_NUM=get", false).text, "PORT_NUM=1|" + listing);
}

TEST_F(DispatchTest, DecimalValues) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // clang-format off
    const Case cases[] = {
        {"0", 0},           {"42", 42},         {"  \t 42", 42},         {"+7", 7},
        {"-7", -7},         {"12ab", 12},       {"ab", 0},               {"", 0},
        {"- 5", 0},         {"2147483647", 2147483647}, {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},       {"-2147483649", -2147483647 - 1},
        {"99999999999999999999999", 2147483647}, {"1 000", 1},
    };
    // clang-format on
    for (const Case& c : cases) { EXPECT_EQ(plugin::ParseDecimal(c.text), c.value) << c.text; }
}

TEST_F(DispatchTest, StatusTexts) {
    EXPECT_STREQ(morvel_status_text(0), "No Errors");
    EXPECT_STREQ(morvel_status_text(9), "Comm Port recv.");
    EXPECT_STREQ(morvel_status_text(18), "Invalid stream size");
    EXPECT_STREQ(morvel_status_text(19), "Network not offered by the Route Box");
    EXPECT_EQ(morvel_status_text(20), nullptr);
    EXPECT_EQ(morvel_status_text(255), nullptr);
    EXPECT_EQ(morvel_status_text(-1), nullptr);
}

}  // namespace
}  // namespace morvel
