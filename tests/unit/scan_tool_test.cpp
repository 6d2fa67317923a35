// What a scan-tool user expects beyond the live values: the VIN and the
// calibration identifiers assembled from numbered messages in both adapters
// (missing, repeated, out of order, from several modules), the automatic
// login, and the keywords added to the request language.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "live/parameter_read.h"
#include "morvel/morvel.h"
#include "plugin/command_table.h"
#include "plugin/poll_scheduler.h"
#include "tests/support/host.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using link::AdapterVariant;
using testing::Bytes;
using testing::Call;
using testing::Exchange;
using testing::Fake;
using testing::Hex;
using testing::kAck19200;
using testing::kAckIso;
using testing::kAckPwm;
using testing::kAckVpw;
using testing::kIsoInitialised;
using testing::kSupported;
using testing::kSupportedIso;
using testing::ScriptedDevice;

constexpr char kVin[] = "1TESTVIN0ABC12345";
constexpr char kOtherVin[] = "2TESTVIN0ABC12345";

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) { all.insert(all.end(), p.begin(), p.end()); }
    return all;
}

// The numbered messages of one module, "49 <pid> <n>" and four bytes each,
// cut from `bytes` (fill included).
std::vector<Bytes> Numbered(std::uint8_t pid, const std::string& bytes, std::uint8_t source = 0x10) {
    // `bytes` must be a multiple of four long, since the inner loop reads four bytes for each
    // message without a bound of its own. Twenty bytes give n = 1 to 5: at n = 6 the test 20 < 20
    // ends the loop.
    std::vector<Bytes> messages;
    for (std::size_t n = 1; 4 * (n - 1) < bytes.size(); ++n) {
        Bytes m{0x48, 0x6B, source, 0x49, pid, static_cast<std::uint8_t>(n)};
        for (std::size_t i = 0; i < 4; ++i) { m.push_back(static_cast<std::uint8_t>(bytes[4 * (n - 1) + i])); }
        messages.push_back(m);
    }
    return messages;
}
// The fill goes in front, so message 1 carries 00 00 00 '1' and the others TEST, VIN0, ABC1 and
// 2345. The cases that change a byte count on this layout.
std::vector<Bytes> Vin(const std::string& vin = kVin, std::uint8_t source = 0x10) {
    return Numbered(0x02, std::string(3, '\0') + vin, source);
}
std::vector<Bytes> Calid(const std::string& padded, std::uint8_t source = 0x10) {
    return Numbered(0x04, padded, source);
}

// Message m (from 1) with data byte i (0 to 3) changed.
Bytes Changed(Bytes message, int i, std::uint8_t value) {
    // Three header bytes, 49, the PID and the number come before the data, so data byte 0 is at
    // index 6. The check byte is added later by Frames, so a changed message still arrives as a
    // valid frame and is judged by its content.
    message.at(6 + static_cast<std::size_t>(i)) = value;
    return message;
}
Bytes Renumbered(Bytes message, std::uint8_t number) {
    message.at(5) = number;
    return message;
}

// Builds the byte stream the frame adapter delivers: each entry is a length byte, the message and
// a check byte. For ISO the check is the sum of the message modulo 256, and the length is taken
// after the sum is appended and before it is put in front, so it counts the sum but not itself:
// ten message bytes give 0x0B and an entry of twelve.
Bytes Frames(const std::vector<Bytes>& messages, bool iso = false) {
    Bytes all;
    for (const Bytes& m : messages) {
        Bytes entry;
        if (iso) {
            std::uint8_t sum = 0;
            for (std::uint8_t b : m) { sum = static_cast<std::uint8_t>(sum + b); }
            entry = m;
            entry.push_back(sum);
            entry.insert(entry.begin(), static_cast<std::uint8_t>(entry.size()));
        } else {
            entry = testing::J1850Entry(m);
        }
        all.insert(all.end(), entry.begin(), entry.end());
    }
    return all;
}

// The frames with byte `at` flipped: that frame's check byte no longer fits.
Bytes Damaged(Bytes frames, std::size_t at) {
    // `at` counts through the whole stream. With entries of twelve bytes, 30 is the number byte of
    // the third message, 03 turned into 02: were the check byte ignored, it would clash with the
    // real message 2 and give Invalid Response instead of Incomplete Response.
    frames.at(at) ^= 0x01;
    return frames;
}

// A packet reply holding these messages as records, five at most.
Bytes Records(const std::vector<Bytes>& messages, std::uint8_t status = 0x01) {
    // The reply always has its full length, with unused records left zero. The byte ahead of each
    // message is 0x0B whatever the message's length, also for the seven bytes of a refusal. A
    // sixth message and later ones are dropped without notice, which the CALID case with eight
    // messages relies on.
    Bytes reply(1 + 5 * link::kRecordSize, 0);
    reply[0] = status;
    for (std::size_t r = 0; r < messages.size() && r < 5; ++r) {
        reply[1 + r * link::kRecordSize] = 0x0B;
        std::copy(messages[r].begin(), messages[r].end(), reply.begin() + 2 + static_cast<long>(r * link::kRecordSize));
    }
    return reply;
}

// Numbers count from 1 and follow the order given, so one list can reorder, omit or repeat
// messages: {1, 2, 2, 3, 4, 5} sends the second twice. A number outside the list throws from at().
std::vector<Bytes> Pick(const std::vector<Bytes>& messages, std::initializer_list<int> numbers) {
    std::vector<Bytes> picked;
    for (int n : numbers) { picked.push_back(messages.at(static_cast<std::size_t>(n - 1))); }
    return picked;
}

std::vector<Bytes> Concat(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Alternates the two lists as two modules sharing a bus would, and lets the rest of the longer one
// follow. Assembly therefore has to sort by source address, as both modules use the same message
// numbers.
std::vector<Bytes> Interleave(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
    std::vector<Bytes> all;
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
        if (i < a.size()) { all.push_back(a[i]); }
        if (i < b.size()) { all.push_back(b[i]); }
    }
    return all;
}

// A negative response (7F) from module 18 to the request 09 02. Its use here is to take up one of
// the five records.
const Bytes kRefusedByOther = Hex("48 6B 18 7F 09 02 12");

struct Case {
    const char* name;
    std::vector<Bytes> replies;  // one per request; empty: silence
    // The whole text of the reply, compared for equality.
    std::string item;
    // Requests sent after the login, repeats included; this tells an answer that ends the search
    // at once from one that is asked for again.
    std::size_t requests;
    // Stays OK even for items such as TIMEOUT or Invalid Response, which report the failure in
    // their text. The refusal on the frame adapter is the case that sets another status.
    MorvelStatus status = MORVEL_STATUS_OK;
};

class ScanToolTest : public ::testing::Test {
protected:
    // Starts from a reset library and scripts the replies in the order the login asks for them:
    // one for the packet adapter, three for a J1850 network and four for ISO 9141-2, which has an
    // initialisation as well. For the packet adapter the same reply is scripted whatever the
    // login.
    void LogIn(AdapterVariant adapter, const char* login = "LOGIN_VPW=get") {
        testing::ResetLibrary(adapter);
        box_ = Fake().Attach<ScriptedDevice>();
        if (adapter == AdapterVariant::PacketProtocol) {
            box_->Then(Records({Hex("48 6B 10 41 00 BE 1F A8 13")}));
        } else if (std::string(login) == "LOGIN_91412=get") {
            box_->Then(kAck19200).Then(kAckIso).Then(kIsoInitialised).Then(kSupportedIso);
        } else {
            box_->Then(kAck19200).Then(std::string(login) == "LOGIN_PWM=get" ? kAckPwm : kAckVpw).Then(kSupported);
        }
        ASSERT_EQ(testing::Send(login).status, MORVEL_STATUS_OK);
        // The login's own messages are counted here so that tests can subtract them.
        sent_ = box_->Messages().size();
    }
    void Run(AdapterVariant adapter, const char* keyword, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A new login for each case gives it a new device and a reset library, so neither
            // replies left unread nor messages kept from an earlier case can complete a VIN.
            LogIn(adapter);
            for (const Bytes& reply : c.replies) { box_->Then(reply); }
            const testing::Result r = testing::Send(keyword);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.text, c.item);
            EXPECT_EQ(box_->Messages().size() - sent_, c.requests);
        }
    }
    std::shared_ptr<ScriptedDevice> box_;
    std::size_t sent_ = 0;
};

const std::string kVinItem = std::string("VIN=") + kVin + "|";

// --- VIN, frame adapter ------------------------------------------------------------

TEST_F(ScanToolTest, VinFromFrames) {
    // The request counts show the rule behind these cases. Messages that are missing or damaged
    // lead to another request, three in all, whereas contradictory or impossible content ends the
    // reading after one. When the tries run out, the last one names the failure: four messages
    // followed by two silences give TIMEOUT, not Incomplete Response.
    const std::vector<Bytes> vin = Vin();
    // Message 6 repeats the data of message 5, so its number alone makes the reply invalid: a VIN
    // has just five messages.
    std::vector<Bytes> withSix = vin;
    withSix.push_back(Renumbered(vin[4], 6));
    // clang-format off
    const std::vector<Case> cases = {
        {"in order", {Frames(vin)}, kVinItem, 1},
        {"out of order", {Frames(Pick(vin, {5, 3, 1, 4, 2}))}, kVinItem, 1},
        {"behind a late answer to another request", {Join({testing::J1850Entry("48 6B 10 41 0C 0C 01"), Frames(vin)})},
         kVinItem, 1},
        {"a message repeated with the same data", {Frames(Pick(vin, {1, 2, 2, 3, 4, 5}))}, kVinItem, 1},
        {"a message repeated with other data",
         {Frames({vin[0], vin[1], Changed(vin[1], 0, 'X'), vin[2], vin[3], vin[4]})}, "VIN=Invalid Response|", 1},
        {"a sixth message", {Frames(withSix)}, "VIN=Invalid Response|", 1},
        {"a message numbered 0", {Frames({Renumbered(vin[0], 0), vin[0], vin[1], vin[2], vin[3], vin[4]})},
         "VIN=Invalid Response|", 1},
        {"a message missing every time", {Frames(Pick(vin, {1, 2, 4, 5})), Frames(Pick(vin, {1, 2, 4, 5})),
                                          Frames(Pick(vin, {1, 2, 4, 5}))},
         "VIN=Incomplete Response|", 3},
        {"a message missing the first time", {Frames(Pick(vin, {1, 2, 4, 5})), Frames(vin)}, kVinItem, 2},
        {"the last message missing", {Frames(Pick(vin, {1, 2, 3, 4})), {}, {}}, "VIN=TIMEOUT|", 3},
        {"a lower-case letter", {Frames({vin[0], Changed(vin[1], 2, 'a'), vin[2], vin[3], vin[4]})},
         "VIN=Invalid Response|", 1},
        {"the reply's separator", {Frames({vin[0], Changed(vin[1], 2, '|'), vin[2], vin[3], vin[4]})},
         "VIN=Invalid Response|", 1},
        {"a control character", {Frames({vin[0], vin[1], vin[2], Changed(vin[3], 3, 0x07), vin[4]})},
         "VIN=Invalid Response|", 1},
        {"a fill byte that is not zero", {Frames({Changed(vin[0], 1, ' '), vin[1], vin[2], vin[3], vin[4]})},
         "VIN=Invalid Response|", 1},
        {"two modules with the same VIN", {Frames(Interleave(vin, Vin(kVin, 0x18)))}, kVinItem, 1},
        {"two modules with different VINs", {Frames(Interleave(vin, Vin(kOtherVin, 0x18)))},
         "VIN=Invalid Response|", 1},
        {"a second module's messages cut short every time",
         {Frames(Concat(vin, Pick(Vin(kVin, 0x18), {1, 2}))), Frames(Concat(vin, Pick(Vin(kVin, 0x18), {1, 2}))),
          Frames(Concat(vin, Pick(Vin(kVin, 0x18), {1, 2})))},
         "VIN=Incomplete Response|", 3},
        {"behind noise", {Join({Hex("55 07 55"), Frames(vin)})}, kVinItem, 1},
        {"a damaged message every time", {Damaged(Frames(vin), 30), Damaged(Frames(vin), 30), Damaged(Frames(vin), 30)},
         "VIN=Incomplete Response|", 3},
        {"a damaged copy of a message that also came whole", {Join({Damaged(Frames(Pick(vin, {2})), 8), Frames(vin)})},
         kVinItem, 1},
        {"refused", {testing::J1850Entry("48 6B 10 7F 09 02 12")}, "VIN=", 1, MORVEL_STATUS_NETWORK_INVALID},
        {"silence", {{}, {}, {}}, "VIN=TIMEOUT|", 3},
    };
    // clang-format on
    Run(AdapterVariant::FrameProtocol, "VIN=get", cases);
}

// The wait goes on for messages still to come, as an ECU sends them at bus
// pace, with fixed steps and with early replies.
TEST_F(ScanToolTest, VinMessagesThatComeOneByOne) {
    for (const char* wait : {"REPLY_WAIT=set|fixed", "REPLY_WAIT=set|early"}) {
        SCOPED_TRACE(wait);
        LogIn(AdapterVariant::FrameProtocol);
        (void)testing::Send(wait);
        // The 60 bytes take about 177 ms from first to last (59 gaps of 3 ms), so the wait has to
        // be extended while messages arrive. Message 5 comes before message 4: a reader that
        // stopped at the highest number would lose one.
        box_->ThenPaced(Frames(Pick(Vin(), {2, 1, 3, 5, 4})), 10, 3);  // 60 bytes, 3 ms apart
        box_->ThenPaced(Frames(Calid("AAAA1111BBBB2222")), 10, 3);
        EXPECT_EQ(testing::Send("VIN=get CALID=get").text, kVinItem + "CALID=AAAA1111BBBB2222|");
        // One request for each keyword: giving up too early would show here as a repeat, even if
        // the text came out right.
        EXPECT_EQ(box_->Messages().size() - sent_, 2u);
    }
}

TEST_F(ScanToolTest, VinRequestOnEachNetwork) {
    struct Network {
        const char* login;
        const char* request;
    };
    // The header differs between PWM (61 6A F1) and the other two (68 6A F1), and so does the last
    // byte. On J1850 it is a CRC; on ISO 9141-2 it is the sum 68 + 6A + F1 + 09 + 02 = 1CE, cut to
    // CE.
    const Network networks[] = {
        {"LOGIN_PWM=get", "F6 61 6A F1 09 02 6A"},
        {"LOGIN_VPW=get", "F6 68 6A F1 09 02 77"},
        {"LOGIN_91412=get", "06 68 6A F1 09 02 CE"},
    };
    for (const Network& n : networks) {
        SCOPED_TRACE(n.login);
        LogIn(AdapterVariant::FrameProtocol, n.login);
        // The network is read from the session, so this must come after LogIn; otherwise the
        // frames would get the check byte of the wrong kind of network.
        box_->Then(Frames(Pick(Vin(), {4, 5, 1, 2, 3}), link::IsoNetwork(testing::Link())));
        EXPECT_EQ(testing::Send("VIN=get").text, kVinItem);
        EXPECT_EQ(box_->Messages().back(), Hex(n.request));
    }
}

// --- VIN, packet adapter -----------------------------------------------------------

// The Route Box passes on five records at most, just the five messages of a
// VIN: another module's answer in the same reply pushes one out. Such a
// reply is asked again, and what came is kept.
TEST_F(ScanToolTest, VinFromRecords) {
    // Three requests are the limit here too. Status 0x80 counts like silence and is asked again,
    // but a reply holding nothing except a refusal is final after one request.
    const std::vector<Bytes> vin = Vin();
    // The refusal takes the first record, so message 5 ("2345") is lost. In "pushed out, then the
    // rest" the second reply lacks message 1 instead, and the VIN is complete only because message
    // 1 was kept. Kept data is also compared: a later message 1 ending in 'Z' instead of '1' makes
    // the answer invalid.
    const Bytes pushedOut = Records({kRefusedByOther, vin[0], vin[1], vin[2], vin[3]});
    // clang-format off
    const std::vector<Case> cases = {
        {"five records in order", {Records(vin)}, kVinItem, 1},
        {"out of order", {Records(Pick(vin, {3, 1, 5, 2, 4}))}, kVinItem, 1},
        {"pushed out, then whole", {pushedOut, Records(vin)}, kVinItem, 2},
        {"pushed out, then the rest", {pushedOut, Records({kRefusedByOther, vin[4], vin[3], vin[2], vin[1]})},
         kVinItem, 2},
        {"pushed out, then nothing, then the rest", {pushedOut, {}, Records(Pick(vin, {5}))}, kVinItem, 3},
        {"pushed out every time", {pushedOut, pushedOut, pushedOut}, "VIN=Incomplete Response|", 3},
        {"again with other data", {pushedOut, Records({Changed(vin[0], 3, 'Z'), vin[1], vin[2], vin[3], vin[4]})},
         "VIN=Invalid Response|", 2},
        {"a character outside the VIN's", {Records({vin[0], vin[1], Changed(vin[2], 0, '-'), vin[3], vin[4]})},
         "VIN=Invalid Response|", 1},
        {"only a refusal", {Records({kRefusedByOther})}, "VIN=No Server Response|", 1},
        {"nothing from the Route Box", {{}, {}, {}}, "VIN=No Client Response|", 3},
        {"a Route Box failure", {Records({}, 0x80), Records({}, 0x80), Records({}, 0x80)},
         "VIN=No Client Response|", 3},
    };
    // clang-format on
    Run(AdapterVariant::PacketProtocol, "VIN=get", cases);
}

TEST_F(ScanToolTest, VinPacket) {
    LogIn(AdapterVariant::PacketProtocol);
    box_->Then(Records(Vin()));
    EXPECT_EQ(testing::Send("VIN=get").text, kVinItem);
    // The second byte is the network code, 02 on VPW. The request itself, 68 6A F1 09 02, is the
    // one the frame adapter sends, here followed by zeros up to the fixed place of the last byte.
    EXPECT_EQ(box_->Messages().back(), Hex("70 02 05 68 6A F1 09 02 00 00 00 00 00 00 D5"));
}

// --- Calibration identifiers -------------------------------------------------------

TEST_F(ScanToolTest, CalibrationIdsFromFrames) {
    // The explicit length keeps the four zeros, at which a plain string literal would end: twelve
    // characters and four fill bytes make the sixteen of one identifier.
    const std::string one("JMB*36761500\0\0\0\0", 16);
    // The second identifier has its fill in front, so message 5 is nothing but zeros and the text
    // starts in message 6. Fill has to be removed at either end, while a zero between characters
    // is an error.
    const std::vector<Bytes> two = Calid(std::string("AAAA1111BBBB2222\0\0\0\0CCCC3333DDDD", 32));
    const Bytes engine = Frames(Calid("ENGINE0000000001"));
    const Bytes transmission = Frames(Calid(one, 0x18));
    Bytes damagedTransmission = transmission;
    Bytes cutTransmission;
    constexpr std::size_t kEntry = 12;  // length byte, header, 49 04 n, four bytes, check byte
    // Offset 8 in an entry is the second data byte, so the source address 18 stays readable in
    // each damaged frame. The cut copies keep nine of twelve bytes, up to that same data byte, and
    // their length byte still promises a whole frame, so the reader has to find the start of the
    // engine's frames again.
    for (std::size_t m = 0; m < 4; ++m) {
        damagedTransmission = Damaged(damagedTransmission, m * kEntry + 8);
        cutTransmission.insert(cutTransmission.end(), transmission.begin() + static_cast<long>(m * kEntry),
                               transmission.begin() + static_cast<long>(m * kEntry + 9));
    }
    // clang-format off
    const std::vector<Case> cases = {
        {"one, filled at the end", {Frames(Calid(one))}, "CALID=JMB*36761500|", 1},
        {"sixteen characters", {Frames(Calid("1234567890ABCDEF"))}, "CALID=1234567890ABCDEF|", 1},
        {"one module each", {Frames(Interleave(Calid("ENGINE0000000001"), Calid(one, 0x18)))},
         "CALID=ENGINE0000000001,JMB*36761500|", 1},
        {"two of one module, out of order", {Frames(Pick(two, {5, 6, 7, 8, 1, 2, 3, 4}))},
         "CALID=AAAA1111BBBB2222,CCCC3333DDDD|", 1},
        {"the second cut short every time",
         {Frames(Pick(two, {1, 2, 3, 4, 5, 6})), Frames(Pick(two, {1, 2, 3, 4, 5, 6})),
          Frames(Pick(two, {1, 2, 3, 4, 5, 6}))},
         "CALID=Incomplete Response|", 3},
        // The transmission's every message damaged (a wrong check byte) or cut short, the
        // engine's whole: the engine's identifier alone would be a shorter list.
        {"one module's messages damaged every time", std::vector<Bytes>(3, Join({engine, damagedTransmission})),
         "CALID=Incomplete Response|", 3},
        {"one module's messages cut short every time", std::vector<Bytes>(3, Join({cutTransmission, engine})),
         "CALID=Incomplete Response|", 3},
        {"one module's messages damaged, then whole", {Join({engine, damagedTransmission}), Join({engine, transmission})},
         "CALID=ENGINE0000000001,JMB*36761500|", 2},
        {"a zero inside", {Frames(Calid(std::string("AB\0DEFGH12345678", 16)))}, "CALID=Invalid Response|", 1},
        {"a comma", {Frames(Calid("ABCD,FGH12345678"))}, "CALID=Invalid Response|", 1},
        {"nothing but fill", {Frames(Calid(std::string(16, '\0')))}, "CALID=Invalid Response|", 1},
    };
    // clang-format on
    Run(AdapterVariant::FrameProtocol, "CALID=get", cases);
    // Run compares texts and counts but not the bytes sent, so the request for PID 04 is checked
    // here after a login of its own.
    LogIn(AdapterVariant::FrameProtocol);
    box_->Then(Frames(Calid(one)));
    (void)testing::Send("CALID=get");
    EXPECT_EQ(box_->Messages().back(), Hex("F6 68 6A F1 09 04 39"));
}

TEST_F(ScanToolTest, CalibrationIdsFromRecords) {
    // Records keeps messages 1 to 5: the whole first identifier and "CCCC" of the second. The same
    // five come every time, so keeping them does not help, and the first identifier must not be
    // passed off as the full list.
    const std::vector<Bytes> two = Calid("AAAA1111BBBB2222CCCC3333DDDD4444");
    // clang-format off
    const std::vector<Case> cases = {
        {"one", {Records(Calid("1234567890ABCDEF"))}, "CALID=1234567890ABCDEF|", 1},
        {"two of one module: five records hold only five of their eight messages",
         {Records(two), Records(two), Records(two)}, "CALID=Incomplete Response|", 3},
    };
    // clang-format on
    Run(AdapterVariant::PacketProtocol, "CALID=get", cases);
}

// --- Automatic login -----------------------------------------------------------

struct AutoCase {
    const char* name;
    std::vector<Bytes> replies;
    // Compared with the start of the reply only, as the text of ABOUT may follow it.
    std::string item;
    MorvelStatus status;
    std::int32_t networkKind;
    // Everything sent from the first message on, with no login to subtract. VPW after PWM's
    // silence makes seven: the 19200 request, the PWM selection, three tries, the VPW selection
    // and one answered try.
    std::size_t messages;
};

TEST(AutoLogin, FrameAdapter) {
    // A wrong answer moves the search on without a repeat, so this case needs two messages fewer
    // than three silent tries do.
    const Bytes negative = testing::J1850Entry("48 6B 10 7F 01 12");
    // clang-format off
    const std::vector<AutoCase> cases = {
        {"PWM answers", {kAck19200, kAckPwm, kSupported}, "LOGIN_AUTO=PWM|", 0, link::kNetworkPwm, 3},
        {"VPW after PWM's silence", {kAck19200, kAckPwm, {}, {}, {}, kAckVpw, kSupported}, "LOGIN_AUTO=VPW|", 0,
         link::kNetworkVpw, 7},
        {"VPW after a wrong answer on PWM", {kAck19200, kAckPwm, negative, kAckVpw, kSupported}, "LOGIN_AUTO=VPW|", 0,
         link::kNetworkVpw, 5},
        {"ISO 9141-2 after both J1850 networks",
         {kAck19200, kAckPwm, {}, {}, {}, kAckVpw, {}, {}, {}, kAckIso, kIsoInitialised, kSupportedIso},
         "LOGIN_AUTO=91412|", 0, link::kNetworkIsoFrame, 12},
        {"no network answers", {kAck19200, kAckPwm, {}, {}, {}, kAckVpw, {}, {}, {}, kAckIso, {}},
         "LOGIN_AUTO=False|ABOUT=", 0, link::kNetworkIsoFrame, 11},
        {"ISO 9141-2 answers wrongly", {kAck19200, kAckPwm, {}, {}, {}, kAckVpw, {}, {}, {}, kAckIso, Hex("01 55")},
         "LOGIN_AUTO=False|", MORVEL_STATUS_NETWORK_INVALID, link::kNetworkIsoFrame, 11},
        {"no Route Box", {}, "LOGIN_AUTO=False|", MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE, 0, 1},
    };
    // clang-format on
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetLibrary(AdapterVariant::FrameProtocol);
        auto box = Fake().Attach<ScriptedDevice>();
        for (const Bytes& reply : c.replies) { box->Then(reply); }
        const Exchange r = testing::Request("LOGIN_AUTO=get ABOUT=get");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text.substr(0, c.item.size()), c.item);
        // ABOUT is answered in one situation: no network was found, yet the status is OK. A
        // successful login and a login with an error status both end the line before it.
        EXPECT_EQ(r.text.find("ABOUT=") != std::string::npos,
                  c.status == 0 && c.item.find("False") != std::string::npos);
        EXPECT_EQ(testing::Link().session.networkKind, c.networkKind);
        EXPECT_EQ(box->Messages().size(), c.messages);
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].status, c.status);
    }
}

TEST(AutoLogin, FrameAdapterStaysOnTheNetworkFound) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol);
    auto box = Fake().Attach<ScriptedDevice>();
    box->Then(kAck19200).Then(kAckPwm).ThenSilence(3).Then(kAckVpw).Then(kSupported);
    ASSERT_EQ(testing::Send("LOGIN_AUTO=get").text, "LOGIN_AUTO=VPW|");
    box->Then(testing::J1850Entry("48 6B 10 41 0C 0C 01"));
    // 0C 01 is 3073, and a quarter of that is 768.25, shown as 768.3: the half is rounded up. The
    // header 68 6A F1 in the next check proves that the request went out on VPW, since PWM would
    // have 61.
    EXPECT_EQ(testing::Send("RPM=get").text, "RPM= 768.3|");
    EXPECT_EQ(box->Messages().back(), Hex("16 68 6A F1 01 0C 8B"));
}

TEST(AutoLogin, PacketAdapter) {
    const Bytes positive = Records({Hex("48 6B 10 41 00 BE 1F A8 13")});
    // A Route Box failure is treated like silence, with three tries on each network. Unlike the
    // frame adapter, which stops after one unanswered message, this adapter goes through all three
    // networks, nine packets, before it reports that the Route Box does not respond.
    const Bytes boxFailure = Records({}, 0x80);
    struct PacketCase {
        const char* name;
        std::vector<Bytes> replies;
        std::string item;
        MorvelStatus status;
        std::vector<std::uint8_t> codes;  // the NetworkCode of every packet sent
        // Not always the last code sent: ISO 9141-2 is searched with 0x01, but the session holds
        // 0x10 once it has answered. When nothing answers, 0x01 remains.
        std::uint8_t codeAfter;
    };
    // clang-format off
    const std::vector<PacketCase> cases = {
        {"PWM answers", {positive}, "LOGIN_AUTO=PWM|", 0, {0x80}, 0x80},
        {"VPW after PWM's silence", {{}, {}, {}, positive}, "LOGIN_AUTO=VPW|", 0, {0x80, 0x80, 0x80, 0x02}, 0x02},
        {"ISO 9141-2 after silence and Route Box failures", {{}, {}, {}, boxFailure, boxFailure, boxFailure, positive},
         "LOGIN_AUTO=91412|", 0, {0x80, 0x80, 0x80, 0x02, 0x02, 0x02, 0x01}, 0x10},
        {"nothing anywhere", {}, "LOGIN_AUTO=False|", MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE,
         {0x80, 0x80, 0x80, 0x02, 0x02, 0x02, 0x01, 0x01, 0x01}, 0x01},
    };
    // clang-format on
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetLibrary(AdapterVariant::PacketProtocol);
        auto box = Fake().Attach<ScriptedDevice>();
        for (const Bytes& reply : c.replies) { box->Then(reply); }
        const Exchange r = testing::Request("LOGIN_AUTO=get");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.item);
        std::vector<std::uint8_t> codes;
        for (const Bytes& m : box->Messages()) { codes.push_back(m.at(1)); }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(testing::Link().session.networkCode, c.codeAfter);
    }
}

TEST(AutoLogin, APortFailureEndsTheSearch) {
    for (AdapterVariant adapter : {AdapterVariant::FrameProtocol, AdapterVariant::PacketProtocol}) {
        testing::ResetLibrary(adapter);
        Fake().Attach<ScriptedDevice>();
        Fake().FailAlways(Call::Open);
        const Exchange r = testing::Request("LOGIN_AUTO=get");
        EXPECT_EQ(r.status, MORVEL_STATUS_PORT_OPEN);
        EXPECT_EQ(r.text, "LOGIN_AUTO=False|");
        // A single attempt to open: a port that fails would fail for the next network too, so the
        // search does not go on.
        EXPECT_EQ(Fake().CallCount(Call::Open), 1);
    }
}

// --- The keywords added to the request language ---------------------------------

// Every added keyword; all of them belong to the first group.
std::vector<std::string> AddedKeywords() {
    std::vector<std::string> all;
    // The callback is a plain function pointer, so the lambda captures nothing and the vector
    // travels through the context pointer. ADD_FAILURE does not stop the walk; a keyword in the
    // wrong group is still collected.
    plugin::ForEachAddedKeyword(
        [](const char* keyword, plugin::Group group, void* context) {
            if (group != plugin::Group::First) { ADD_FAILURE() << keyword << " is not in the first group"; }
            static_cast<std::vector<std::string>*>(context)->push_back(keyword);
        },
        &all);
    return all;
}

TEST(AddedKeywords, DistinctFromTheOriginalsAndDerivedFromTheReadings) {
    std::set<std::string> original;
    plugin::ForEachKeyword(
        [](const char* keyword, plugin::Group, void* s) { static_cast<std::set<std::string>*>(s)->insert(keyword); },
        &original);
    const std::vector<std::string> added = AddedKeywords();
    std::set<std::string> distinct;
    for (const std::string& k : added) {
        EXPECT_TRUE(distinct.insert(k).second) << "twice: " << k;
        EXPECT_EQ(original.count(k), 0u) << k;
        EXPECT_LT(k.size(), 64u);
        // A space separates keywords in a request and '|' separates their arguments, so a keyword
        // holding either could never be matched whole.
        EXPECT_EQ(k.find_first_of("| "), std::string::npos) << k;
    }
    // LOGIN_AUTO and LOGIN_14230; get and stream for the 56 later PIDs with
    // a decoding (two listings, the monitors of this cycle and 53 values); get
    // for the 80 values of the freeze frame; VIN and CALID; the on-board tests
    // (mode 06 get and stream, mode 05 get), CVN and IPT.
    EXPECT_EQ(added.size(), 2u + 2 * 56 + 80 + 2 + 3 + 2);
    for (const char* k :
         {"LOGIN_AUTO=get", "LOGIN_14230=get", "SUP-0121-0140=get", "SUP-0141-0160=stream", "MIL_DIST=stream",
          "FF-DTC=get", "FF-RPM=get", "FF-VS=get", "FF-STAT12=get", "FF-CATEMP11=get", "VIN=get", "CALID=get",
          "TESTS06=get", "TESTS06=stream", "TESTS05=get", "CVN=get", "IPT=get"}) {
        EXPECT_EQ(distinct.count(k), 1u) << k;
    }
    // Near misses: stream forms of keywords that exist only as get, and freeze-frame forms of
    // readings that have none.
    for (const char* k : {"FF-RPM=stream", "FF-STAT=get", "FF-SUP-0101-0120=get", "FF-STAT_DC=get", "MAX_MAF=get",
                          "SUP-0161-0180=get", "VIN=stream", "FF-VIN=get", "FF-MPH=get", "Unused=get", "TESTS05=stream",
                          "CVN=stream", "FF-TESTS06=get", "FF-CVN=get"}) {
        EXPECT_EQ(distinct.count(k), 0u) << k;
    }
}

TEST(AddedKeywords, OnlyWholeKeywordsMatch) {
    // Each token is close to a keyword but wrong in its case, its length or one of its halves, so
    // a match by prefix or without regard to case would show.
    for (const char* token : {"vin=get", "VIN=Get", "VIN=get|", "VIN", "=get", "FF-=get", "FF-RPM", "RPM=get=get",
                              "XFF-RPM=get", "FF-RPMX=get", "FLI=gets", "FLI=strea"}) {
        int slot = -1;
        bool repeated = false;
        EXPECT_FALSE(plugin::MatchReadingKeyword(token, slot, repeated)) << token;
    }
}

// Alone on a line before any login, with a silent vehicle: every added keyword
// gives an item or a failure; the readings' keywords fill their slot.
TEST(AddedKeywords, EveryKeywordReachesAHandler) {
    for (const bool packets : {false, true}) {
        for (const std::string& k : AddedKeywords()) {
            SCOPED_TRACE(k);
            testing::ResetLibrary(packets ? AdapterVariant::PacketProtocol : AdapterVariant::FrameProtocol);
            Fake().Attach<ScriptedDevice>();
            // The size test comes first because k.size() - 7 would wrap around for a shorter
            // keyword and compare would then throw.
            const bool stream = k.size() > 7 && k.compare(k.size() - 7, 7, "=stream") == 0;
            // A stream needs its interval, so MIL_DIST=stream is sent as MIL_DIST=stream|1000 and
            // must come back as the bare key "MIL_DIST=", without a closing '|'.
            const Exchange r = testing::Request(stream ? k + "|1000" : k, false);
            EXPECT_TRUE(!r.text.empty() || r.status != MORVEL_STATUS_OK);
            if (k.rfind("LOGIN_", 0) == 0) {
                continue;  // a login opens the port
            }
            // The port is closed: the reading fails at its send, under its own key.
            EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);
            const std::string key = k.substr(0, k.find('='));
            EXPECT_EQ(r.text, key + "=");
        }
    }
}

// The added readings wait as the others do: a line that a failing command
// ends leaves their once requests pending, as it leaves the others'.
TEST(AddedKeywords, AFailingCommandLeavesTheirRequestsPending) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol);
    Fake().Attach<ScriptedDevice>();
    // DTC03 is the command that fails. It stands last, yet the readings before it are still unsent
    // when it ends the line.
    const Exchange r = testing::Request("VIN=get FF-RPM=get MIL_DIST=stream|1000|RPM=get DTC03=get", false);
    EXPECT_EQ(r.status, MORVEL_STATUS_PORT_SEND);  // the port was never opened
    for (int slot : {live::kVinSlot, live::kFirstFreezeFrameSlot + 0x0C, 0x0C}) {
        // Active with interval 0 means asked for once and still to be sent; a stream holds its
        // interval in milliseconds instead, here 1000.
        EXPECT_EQ(plugin::PollTable.active[slot], 1u) << slot;
        EXPECT_EQ(plugin::PollTable.interval[slot], 0u) << slot;
    }
    EXPECT_EQ(plugin::PollTable.active[live::kFirstLaterSlot + 1], 1u);  // the stream waits
    EXPECT_EQ(plugin::PollTable.interval[live::kFirstLaterSlot + 1], 1000u);
}

// New keywords in a line with the original ones change nothing of theirs: the
// original items come first, in slot order, then the new ones.
TEST(AddedKeywords, OriginalItemsKeepTheirBytesAndOrder) {
    testing::ResetLibrary(AdapterVariant::FrameProtocol, true);
    Fake().Attach<ScriptedDevice>();
    ASSERT_EQ(testing::Send("LOGIN_VPW=get").status, MORVEL_STATUS_OK);
    // The request names the keywords out of order on purpose. ECT (PID 05) comes before RPM (PID
    // 0C), and the added items follow. The simulated data bytes are all FF: FFFF / 4 = 16383.75,
    // shown as 16383.8, and 255 - 40 = 215 °C, which is 419 °F.
    EXPECT_EQ(testing::Send("VIN=get RPM=get FF-RPM=get ECT=get PORT_NUM=get").text,
              "PORT_NUM=1|ECT=   419|RPM=16383.8|FF-RPM=16383.8|VIN=SIMULATED00000001|");
    char caps[MORVEL_CAPS_CAPACITY];
    ASSERT_EQ(OMGetCaps(caps), 0);
    EXPECT_EQ(std::string(caps).find("VIN"), std::string::npos);
    // The capability text must keep its length and not mention the new keywords, as existing
    // callers may depend on it.
    EXPECT_EQ(std::string(caps).size(), 244u);
}

}  // namespace
}  // namespace morvel
