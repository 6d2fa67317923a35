// The edges of what the plug-in accepts, each tried on both sides: the ISO
// 9141-2 initialisation answer taken whole only with its last byte, the
// longest frame and the one byte longer, a refusal that names another
// service, the characters and fill of the VIN and the calibration
// identifiers, and the trace's buffer as it fills up within one exchange.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/trace.h"
#include "morvel/morvel.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using testing::Bytes;
using testing::Fake;
using testing::Hex;
using testing::kAck19200;
using testing::kAckIso;
using testing::kAckVpw;
using testing::kSupported;
using testing::kSupportedIso;
using testing::ScriptedDevice;

constexpr const char* kWaitModes[] = {"REPLY_WAIT=set|fixed", "REPLY_WAIT=set|early"};

std::shared_ptr<ScriptedDevice> FreshBox(const char* waitMode) {
    testing::ResetLibrary();
    auto box = Fake().Attach<ScriptedDevice>();
    EXPECT_EQ(testing::Send(waitMode).status, MORVEL_STATUS_OK);
    return box;
}

std::shared_ptr<ScriptedDevice> LoggedInVpw(const char* waitMode) {
    auto box = FreshBox(waitMode);
    box->Then(kAck19200).Then(kAckVpw).Then(kSupported);
    EXPECT_EQ(testing::Send("LOGIN_VPW=get").text, "LOGIN_VPW=True|");
    return box;
}

// --- The ISO 9141-2 initialisation answer --------------------------------------

// The Route Box answers the initialisation with a length byte and that many
// bytes. Here they come one at a time, 30 ms apart, so that every wait sees
// the answer in pieces: it is whole with its last byte, never before.
TEST(BoundariesTest, IsoInitialisationAnswerIsWholeOnlyWithItsLastByte) {
    struct Case {
        const char* name;
        Bytes answer;
        bool initialised;
    };
    // clang-format off
    const Case cases[] = {
        {"the shortest answer, whole",        Hex("03 55 08 08"),                   true},
        {"the shortest answer, a byte short", Hex("03 55 08"),                      false},
        {"the longest answer, whole",         Hex("08 55 08 08 00 00 00 00 00"),    true},
        {"the longest answer, a byte short",  Hex("08 55 08 08 00 00 00 00"),       false},
    };
    // clang-format on
    for (const char* mode : kWaitModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.name);
            auto box = FreshBox(mode);
            box->Then(kAck19200).Then(kAckIso).ThenPaced(c.answer, 20, 30).Otherwise(kSupportedIso);
            const testing::Result r = testing::Send("LOGIN_91412=get");
            if (c.initialised) {
                EXPECT_EQ(r.status, MORVEL_STATUS_OK);
                EXPECT_EQ(r.text, "LOGIN_91412=True|");
                EXPECT_EQ(box->Messages().size(), 4u);  // the request went out after the initialisation
            } else {
                EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_INVALID);
                EXPECT_EQ(box->Messages().size(), 3u);  // no request after a failed initialisation
            }
        }
    }
}

// --- Frames -------------------------------------------------------------------

// A reading accepts an answer of any length up to the longest frame, 12
// bytes behind its length byte; one byte more is not a frame at all.
TEST(BoundariesTest, TheLongestFrameIsReadAndOneByteLongerIsNot) {
    struct Case {
        const char* name;
        const char* message;
        bool read;
    };
    // clang-format off
    const Case cases[] = {
        {"the plain answer",                       "48 6B 10 41 0C 10 65",                   true},
        {"11 message bytes, the longest frame",    "48 6B 10 41 0C 10 65 00 00 00 00",       true},
        {"12 message bytes, one byte too long",    "48 6B 10 41 0C 10 65 00 00 00 00 00",    false},
    };
    // clang-format on
    for (const char* mode : kWaitModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.name);
            auto box = LoggedInVpw(mode);
            box->Otherwise(testing::J1850Entry(c.message));
            const testing::Result r = testing::Send("RPM=get");
            if (c.read) {
                EXPECT_EQ(r.status, MORVEL_STATUS_OK);
                EXPECT_EQ(r.text, "RPM=1049.3|");
            } else {
                EXPECT_EQ(r.text.find("1049"), std::string::npos) << r.text;
            }
        }
    }
}

// A negative answer refuses the request only when it names the request's
// service; one naming a service the plug-in sends for other requests (trouble
// codes, vehicle information) is another request's, and the reading goes on
// to its own answer.
TEST(BoundariesTest, ARefusalOfAnotherServiceDoesNotRefuseTheReading) {
    const Bytes answer = testing::J1850Entry("48 6B 10 41 0C 10 65");
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
    };
    const Bytes codesRefused = testing::J1850Entry("48 6B 10 7F 03 00 12");
    const Bytes informationRefused = testing::J1850Entry("48 6B 10 7F 09 02 12");
    std::vector<Case> cases = {
        {"mode 03 refused, then the answer", {codesRefused, answer}},
        {"mode 09 refused, then the answer", {informationRefused, answer}},
    };
    for (const char* mode : kWaitModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.name);
            auto box = LoggedInVpw(mode);
            for (const Bytes& reply : c.replies) { box->Then(reply); }
            const testing::Result r = testing::Send("RPM=get");
            EXPECT_EQ(r.status, MORVEL_STATUS_OK);
            EXPECT_EQ(r.text, "RPM=1049.3|");
        }
    }
    // The request's own service refused: refused at once.
    auto box = LoggedInVpw(kWaitModes[0]);
    box->Then(testing::J1850Entry("48 6B 10 7F 01 0C 12")).Otherwise(answer);
    const testing::Result r = testing::Send("RPM=get");
    EXPECT_EQ(r.status, MORVEL_STATUS_NETWORK_INVALID);
    EXPECT_EQ(r.text, "RPM=");
}

// --- VIN and calibration identifiers --------------------------------------------

// One module's numbered messages "49 <pid> <n>" of four bytes each, as frames.
Bytes InformationFrames(std::uint8_t pid, const std::string& bytes) {
    Bytes all;
    for (std::size_t n = 1; 4 * (n - 1) < bytes.size(); ++n) {
        Bytes m{0x48, 0x6B, 0x10, 0x49, pid, static_cast<std::uint8_t>(n)};
        for (std::size_t i = 0; i < 4; ++i) { m.push_back(static_cast<std::uint8_t>(bytes[4 * (n - 1) + i])); }
        const Bytes entry = testing::J1850Entry(m);
        all.insert(all.end(), entry.begin(), entry.end());
    }
    return all;
}

const std::string kFill3(3, '\0');

// The VIN: exactly three fill bytes, then 17 digits and capital letters. A
// calibration identifier: up to 16 printable characters but "|" and ",", with
// fill at either end.
TEST(BoundariesTest, VehicleInformationCharactersAndFill) {
    struct Case {
        const char* name;
        const char* keyword;
        std::string bytes;  // the 20 bytes of a VIN's five messages, the 16 of an identifier's four
        std::string item;   // after "<key>="
    };
    const std::string invalid = "Invalid Response|";
    // clang-format off
    const Case cases[] = {
        {"digits and the letters A and Z",   "VIN",   kFill3 + "0123456789ABCDXYZ",                      "0123456789ABCDXYZ|"},
        {"the first and last character Z",   "VIN",   kFill3 + "Z1234567890ABCDEZ",                      "Z1234567890ABCDEZ|"},
        {"a character after Z",              "VIN",   kFill3 + "[1234567890ABCDEF",                      invalid},
        {"a character before 0",             "VIN",   kFill3 + "/1234567890ABCDEF",                      invalid},
        {"a character before A",             "VIN",   kFill3 + "@1234567890ABCDEF",                      invalid},
        {"a character after 9",              "VIN",   kFill3 + "1234567890ABCDEF:",                      invalid},
        {"a lower-case letter",              "VIN",   kFill3 + "1234567890abcdefG",                      invalid},
        {"the reply separator",              "VIN",   kFill3 + "1234567890ABCDEF|",                      invalid},
        {"two fill bytes, 18 characters",    "VIN",   std::string(2, '\0') + "1234567890ABCDEFGH",       invalid},
        {"four fill bytes, 16 characters",   "VIN",   std::string(4, '\0') + "1234567890ABCDEF",         invalid},
        {"the last character a fill byte",   "VIN",   kFill3 + "1234567890ABCDEF" + std::string(1, '\0'), invalid},
        {"the highest and lowest printable", "CALID", "~ZAZ0123456789 z",                                 "~ZAZ0123456789 z|"},
        {"Z alone behind fill",              "CALID", std::string(15, '\0') + "Z",                        "Z|"},
        {"Z alone before fill",              "CALID", "Z" + std::string(15, '\0'),                        "Z|"},
        {"fill at both ends",                "CALID", std::string(7, '\0') + "AB" + std::string(7, '\0'), "AB|"},
        {"the reply separator",              "CALID", "ABCDEFGHIJKLMNO|",                                 invalid},
        {"the list separator",               "CALID", "ABCDEFG,IJKLMNOP",                                 invalid},
        {"a control character",              "CALID", "ABCDEFG\x1FIJKLMNOP",                              invalid},
        {"DEL",                              "CALID", "ABCDEFG\x7FIJKLMNOP",                              invalid},
        {"fill inside",                      "CALID", std::string("ABC\0EFG", 7) + "HIJKLMNOP",           invalid},
        {"only fill",                        "CALID", std::string(16, '\0'),                              invalid},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string keyword = c.keyword;
        SCOPED_TRACE(keyword + ": " + c.name);
        const bool vin = keyword == "VIN";
        ASSERT_EQ(c.bytes.size(), vin ? 20u : 16u);
        auto box = LoggedInVpw(kWaitModes[0]);
        box->Then(InformationFrames(vin ? 0x02 : 0x04, c.bytes));
        const testing::Result r = testing::Send(keyword + "=get");
        EXPECT_EQ(r.status, MORVEL_STATUS_OK);
        EXPECT_EQ(r.text, keyword + "=" + c.item);
    }
}

// --- The trace buffer -------------------------------------------------------------

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) { ++n; }
    return n;
}

// Lines gather in a fixed buffer until the exchange ends; one that would not
// fit sends the buffer out first. However many come within one exchange,
// every line reaches the file whole.
TEST(BoundariesTest, EveryTraceLineOfALongExchangeReachesTheFile) {
    struct Case {
        const char* name;
        std::size_t textLength;
        int lines;
    };
    // clang-format off
    const Case cases[] = {
        {"short lines",                10,  3000},
        {"lines of half a kilobyte",   500, 100},
        {"the longest lines",          990, 60},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetLibrary();
        ASSERT_TRUE(link::StartTrace("/logs/long.trace"));
        for (int i = 0; i < c.lines; ++i) {
            const std::string text = "line " + std::to_string(100000 + i) + " " + std::string(c.textLength, 'x');
            link::TraceNote("%s", text.c_str());
        }
        link::TraceFlush();
        link::StopTrace();
        const std::string trace = Fake().FileText("/logs/long.trace");
        for (int i = 0; i < c.lines; ++i) {
            const std::string whole =
                "line " + std::to_string(100000 + i) + " " + std::string(c.textLength, 'x') + "\n";
            ASSERT_EQ(Count(trace, whole), 1) << "line " << i;
        }
        EXPECT_EQ(Count(trace, "\n"), c.lines + 2);  // the lines, the first and the closing line
    }
}

TEST(BoundariesTest, EveryByteOfAFloodReachesTheTrace) {
    for (int count : {100, 5000, 20000}) {
        SCOPED_TRACE(count);
        testing::ResetLibrary();
        ASSERT_TRUE(link::StartTrace("/logs/flood.trace"));
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < bytes.size(); ++i) { bytes[i] = static_cast<std::uint8_t>(i * 7 + 1); }
        link::TraceRead(bytes.data(), count);
        link::TraceFlush();
        link::StopTrace();
        const std::string trace = Fake().FileText("/logs/flood.trace");
        // The bytes in order, across the continuation lines.
        std::string hex;
        for (std::size_t at = trace.find(" rx"); at != std::string::npos && at < trace.size(); ++at) {
            if (trace.compare(at, 10, "trace ends") == 0) { break; }
            const char ch = trace[at];
            if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) { hex += ch; }
            if (ch == '\n') {
                // Skip the next line's stamp.
                const std::size_t stamp = trace.find_first_not_of(' ', at + 1);
                if (stamp == std::string::npos) { break; }
                at = trace.find(' ', stamp);
                if (at == std::string::npos) { break; }
            }
        }
        std::string expected;
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (std::uint8_t b : bytes) {
            expected += kDigits[b >> 4];
            expected += kDigits[b & 0x0F];
        }
        EXPECT_EQ(hex, expected);
    }
}

}  // namespace
}  // namespace morvel
