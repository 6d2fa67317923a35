// The emission trouble-code reads (stored, pending) and the clear, in the
// packet form and the frame form, against a scripted Route Box.
#include "codes/generic_codes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/answer.h"
#include "link/config.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"
#include "tests/support/library_state.h"

namespace morvel {
namespace {

using codes::CodeKind;
using link::AdapterVariant;
using testing::Bytes;
using testing::Call;
using testing::Fake;
using testing::Hex;
using testing::ScriptedDevice;

using Transaction = MorvelStatus (*)(link::LinkState& state, TransactionBuffer& replyItem);
// Binds the code kind so that the read fits the two-argument Transaction pointer the tables hold.
// The request carries service 0x03 and only records of service 0x43, the request plus 0x40, give
// codes. A refusal counts as a reply here: the item reads "No Server Response" and nothing is
// asked again.
MorvelStatus StoredPacket(link::LinkState& state, TransactionBuffer& replyItem) {
    return codes::ReadCodesPacket(state, CodeKind::Stored, replyItem);
}
// Same path with service 0x07 and answers of 0x47. The item key changes with the kind as well,
// from DTC03 to DTC07.
MorvelStatus PendingPacket(link::LinkState& state, TransactionBuffer& replyItem) {
    return codes::ReadCodesPacket(state, CodeKind::Pending, replyItem);
}
// The frame form treats the same answers differently from the packet form: a zero pair ends a
// frame instead of being written as 00000, and a negative answer ends the read at once with
// MORVEL_STATUS_NETWORK_INVALID.
MorvelStatus StoredFrame(link::LinkState& state, TransactionBuffer& replyItem) {
    return codes::ReadCodesFrame(state, CodeKind::Stored, replyItem);
}
MorvelStatus PendingFrame(link::LinkState& state, TransactionBuffer& replyItem) {
    return codes::ReadCodesFrame(state, CodeKind::Pending, replyItem);
}
// Succeeds only when some record carries service 0x44, wherever it stands in the reply. A reply
// without one, even a refusal, leads to another attempt, up to three.
MorvelStatus ClearPacket(link::LinkState& state, TransactionBuffer& replyItem) {
    return codes::ClearCodesPacket(state, replyItem);
}
// Unlike the packet clear, a refusal ends this one at the first message with an error status.
// Three silent attempts give CLEAR04=False with an OK status.
MorvelStatus ClearFrame(link::LinkState& state, TransactionBuffer& replyItem) {
    return codes::ClearCodesFrame(state, replyItem);
}

// One ECU's ResponseRecord: flag, header, service, data.
Bytes Record(std::uint8_t service, const char* data) {
    // The first byte must not be zero in a used record, since a slot of zero bytes ends the list.
    // With six data bytes the record holds 11 bytes before padding.
    Bytes r = {0x0A, 0x48, 0x6B, 0x10, service};
    for (std::uint8_t b : Hex(data)) { r.push_back(b); }
    // Slots have a fixed size, so the n-th record starts at 1 + 14n behind the status byte: the
    // fourth at 43, the fifth at 57. Shorter data is padded with zeros, which a code read then
    // sees as zero pairs.
    r.resize(link::kRecordSize, 0x00);
    return r;
}

// ReplyStatus and the records of a packet reply.
Bytes Packet(const std::vector<Bytes>& records, std::uint8_t replyStatus = 0x01) {
    // With the default 0x01 the records are judged. The scenarios pass 0x80 for a box error, after
    // which the records are ignored, however good they are, and the request is sent again.
    Bytes b = {replyStatus};
    for (const Bytes& r : records) { b.insert(b.end(), r.begin(), r.end()); }
    return b;
}

// One network frame behind its length byte: header, service, data, check byte.
Bytes Frame(std::uint8_t service, const char* data, std::uint8_t length = 0x0B) {
    // The length byte counts the message and its check byte but not itself. For 0x0B that is three
    // header bytes, the service, six data bytes and the check, so the frame takes 12 bytes on the
    // line.
    Bytes message = {0x48, 0x6B, 0x10, service};
    for (std::uint8_t b : Hex(data)) { message.push_back(b); }
    // This cuts as well as pads. With length 0x0A the sixth data byte is dropped, and with 0x07
    // only two remain, which gives frames that are well formed but of another length than a code
    // answer has.
    message.resize(length - 1u, 0x00);
    // The check byte is computed before the length byte is put in front, because it covers the
    // message alone. It is the VPW one, so these frames suit only a connection on that network.
    const std::uint8_t check = link::FrameCheckByte(link::kNetworkVpw, message.data(), length - 1);
    message.insert(message.begin(), length);
    message.push_back(check);
    return message;
}

// Damages one byte without touching the check byte, so the frame no longer matches it. Index 0 is
// the length byte and 5 the first data byte: Flip(frame, 6) turns the code bytes 01 96 into 01 97.
Bytes Flip(Bytes b, std::size_t at) {
    b.at(at) ^= 0x01;
    return b;
}

// Keeps the first bytes only, and length must not exceed the size of b. Cutting a 12-byte frame to
// 11 leaves all the codes in place and removes just the check byte.
Bytes Cut(const Bytes& b, std::size_t length) { return Bytes(b.begin(), b.begin() + static_cast<long>(length)); }

// Makes one answer out of several frames or records, which arrive together after a single message.
// Separate entries in a scenario's replies answer separate messages instead.
Bytes Join(const std::vector<Bytes>& parts) {
    Bytes b;
    for (const Bytes& p : parts) { b.insert(b.end(), p.begin(), p.end()); }
    return b;
}

// Runs the transactions directly on a link state of its own, with no login exchange. A test calls
// Connect first, then scripts the answers or arms a failure, then runs the transaction and looks
// at the status, the item and the messages the box received. Connect may be called repeatedly
// within one test, and each call starts from a clean library, link state and box.
class GenericCodesTest : public ::testing::Test {
protected:
    // The state a login leaves: port open, header and network set.
    void Connect(AdapterVariant adapter, bool simulation = false, std::int32_t network = link::kNetworkVpw) {
        testing::ResetLibrary(adapter, simulation);
        // Also empties the session's record of requests sent, so a late answer in one scenario
        // cannot be matched to a request of the scenario before it.
        state_ = {};
        box = Fake().Attach<ScriptedDevice>();
        // The box has to be attached before the port is opened. A failed ASSERT leaves only
        // Connect, not the test that called it, so the test's later checks will fail too.
        ASSERT_EQ(link::OpenPort(state_, 1), MORVEL_STATUS_OK);
        testing::SetLoginState(state_, network, network == link::kNetworkPwm ? "61 6A F1" : "68 6A F1");
        // Comes last, so that the sleeps and calls made while opening the port do not count in
        // what a test measures afterwards.
        Fake().ClearLog();
    }
    void Script(const std::vector<Bytes>& replies) {
        // The first reply answers the first message, the second the next, and so on. An empty
        // entry is a silent attempt, which is how a scenario lets only the third attempt succeed.
        for (const Bytes& r : replies) { box->Then(r); }
    }
    std::vector<Bytes> Sent() const { return box->Messages(); }
    // Bytes 1 to 3 of the send buffer hold the header the login left. Later requests are built on
    // it, so the tests check that a transaction leaves it unchanged.
    Bytes Header() const { return Bytes(state_.buffers.tx + 1, state_.buffers.tx + 4); }

    // The link state the transactions run on: the test's own.
    link::LinkState state_;
    // Replaced by each Connect, so the messages it has noted are those of the current connection
    // only.
    std::shared_ptr<ScriptedDevice> box;
    TransactionBuffer replyItem;
};

// One row of a table: the transaction, what the box answers, and what must come out. The message
// count matters as much as the item, since the same text can come from an answer accepted at once
// or from a later attempt.
struct Scenario {
    const char* name;
    Transaction run;
    std::vector<Bytes> replies;  // one per message sent; silence after them
    MorvelStatus status;
    const char* item;
    std::size_t messages;
};

// --- Packet forms --------------------------------------------------------------

TEST_F(GenericCodesTest, PacketReadsAndClear) {
    // Three code pairs, of which two are zero: the packet form writes them all, as
    // P0143,00000,00000. The top two bits of a pair's first byte choose the letter, so in the rows
    // below 42 34 is C0234, 90 00 is B1000 and C1 00 is U0100.
    const Bytes p0143 = Record(0x43, "01 43 00 00 00 00");
    // clang-format off
    const std::vector<Scenario> cases = {
        {"zero pairs are written", StoredPacket, {Packet({p0143})}, 0, "DTC03=,P0143,00000,00000,|", 1},
        {"pending", PendingPacket, {Packet({Record(0x47, "01 96 02 34 C1 00")})}, 0, "DTC07=,P0196,P0234,U0100,|", 1},
        {"two modules: one comma, codes in record order", StoredPacket,
         {Packet({Record(0x43, "01 43 01 96 02 34"), Record(0x43, "12 34 42 34 90 00")})}, 0,
         "DTC03=,P0143,P0196,P0234,P1234,C0234,B1000,|", 1},
        {"records of another service are passed over", StoredPacket,
         {Packet({Record(0x47, "01 96 00 00 00 00"), p0143, Record(0x7F, "03 12")})}, 0,
         "DTC03=,P0143,00000,00000,|", 1},
        // The pending codes were asked for earlier (below): their records may be a late reply.
        {"only records of another request: a late reply, asked again", StoredPacket,
         {Packet({Record(0x47, "01 43 00 00 00 00")})}, 0, "DTC03=No Client Response|", 3},
        // A service the plug-in never sent answers no earlier request: the reply is this one's.
        {"records of a service never sent", StoredPacket,
         {Packet({Record(0x62, "F1 90 31 47 31"), Record(0x62, "F1 90 4A 43")})}, 0, "DTC03=No Server Response|", 1},
        {"records of a service never sent every time", StoredPacket,
         std::vector<Bytes>(3, Packet({Record(0x62, "F1 90 31 47 31")})), 0, "DTC03=No Server Response|", 1},
        {"a refusal of a service never sent", PendingPacket, {Packet({Record(0x7F, "22 11")})}, 0,
         "DTC07=No Server Response|", 1},
        {"a mode 01 answer of a PID never asked for", StoredPacket, {Packet({Record(0x41, "0C 0C 01")})}, 0,
         "DTC03=No Server Response|", 1},
        // The last attempt's bytes decide: bytes came, none answered.
        {"records of another request every time", StoredPacket,
         std::vector<Bytes>(3, Packet({Record(0x47, "01 43 00 00 00 00")})), MORVEL_STATUS_NETWORK_INVALID, "DTC03=", 3},
        {"bytes that are no reply every time", StoredPacket, std::vector<Bytes>(3, Hex("60 57 D3 F8 31")),
         MORVEL_STATUS_NETWORK_INVALID, "DTC03=", 3},
        {"bytes, then silence at the last attempt", StoredPacket, {Hex("60 57 D3 F8 31")}, 0,
         "DTC03=No Client Response|", 3},
        {"a refusal is a reply", StoredPacket, {Packet({Record(0x7F, "03 12")})}, 0, "DTC03=No Server Response|", 1},
        {"reply without records", StoredPacket, {Packet({})}, 0, "DTC03=No Server Response|", 1},
        {"silence: three attempts", StoredPacket, {}, 0, "DTC03=No Client Response|", 3},
        {"box error every time", PendingPacket, {Packet({p0143}, 0x80), Packet({p0143}, 0x80), Packet({p0143}, 0x80)},
         0, "DTC07=No Client Response|", 3},
        {"third attempt answers", StoredPacket, {{}, Packet({p0143}, 0x80), Packet({p0143})}, 0,
         "DTC03=,P0143,00000,00000,|", 3},
        {"sixth record never read", StoredPacket,
         {Join({Packet({Record(0x43, "01 01 00 00 00 00"), Record(0x43, "01 02 00 00 00 00"),
                        Record(0x43, "01 03 00 00 00 00"), Record(0x43, "01 04 00 00 00 00"),
                        Record(0x43, "01 05 00 00 00 00"), Record(0x43, "01 06 00 00 00 00")})})},
         0,
         "DTC03=,P0101,00000,00000,P0102,00000,00000,P0103,00000,00000,P0104,00000,00000,P0105,00000,00000,|", 1},
        {"an empty slot ends the records", StoredPacket,
         {Join({Packet({p0143}), Bytes(link::kRecordSize, 0x00), Record(0x43, "01 96 00 00 00 00")})}, 0,
         "DTC03=,P0143,00000,00000,|", 1},
        {"clear", ClearPacket, {Packet({Record(0x7F, "04 22"), Record(0x44, "")})}, 0, "CLEAR04=True|", 1},
        {"clear asks again after a reply without 0x44", ClearPacket,
         {Packet({Record(0x7F, "04 22")}), {}, Packet({Record(0x44, "")})}, 0, "CLEAR04=True|", 3},
        {"clear never confirmed", ClearPacket,
         {Packet({Record(0x7F, "04 22")}), Packet({}, 0x80), Packet({Record(0x43, "")})}, 0,
         "CLEAR04=No Server Response|", 3},
        {"clear, silence", ClearPacket, {}, 0, "CLEAR04=No Server Response|", 3},
    };
    // clang-format on
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(AdapterVariant::PacketProtocol);
        // Must stand between Connect, which empties the session, and the run. Without this note a
        // reply holding only 0x47 records would answer no known earlier request, and the stored
        // read would accept it after one message as "No Server Response" instead of asking again.
        link::NoteRequestSent(state_.session, {link::Expectation::Kind::Records, 0x07});
        Script(c.replies);
        EXPECT_EQ(c.run(state_, replyItem), c.status);
        EXPECT_EQ(std::string(replyItem.c_str()), c.item);
        EXPECT_EQ(Sent().size(), c.messages);
        EXPECT_EQ(Header(), Hex("68 6A F1"));
        // No pauses of their own: only the reply waits, 300 ms for each silence.
        for (std::uint32_t ms : Fake().Sleeps()) { EXPECT_EQ(ms, link::kWaits.pollIntervalMs); }
    }
}

// Nothing is scripted, so each transaction meets silence and sends its packet three times. The
// last byte is the low byte of the sum of everything between it and the leading 0x70: 02 + 04 + 68
// + 6A + F1 + 03 is 0x1CC, hence CC.
TEST_F(GenericCodesTest, PacketRequestsCarryTheServiceAfterTheLoginsHeader) {
    struct Case {
        Transaction run;
        const char* packet;
    };
    // clang-format off
    const Case cases[] = {
        {StoredPacket, "70 02 04 68 6A F1 03 00 00 00 00 00 00 00 CC"},
        {PendingPacket, "70 02 04 68 6A F1 07 00 00 00 00 00 00 00 D0"},
        {ClearPacket, "70 02 04 68 6A F1 04 00 00 00 00 00 00 00 CD"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        Connect(AdapterVariant::PacketProtocol);
        (void)c.run(state_, replyItem);
        ASSERT_EQ(Sent().size(), 3u);
        // Every attempt must repeat the packet byte for byte, so an attempt may not leave anything
        // behind that changes the next one.
        for (const Bytes& m : Sent()) { EXPECT_EQ(m, Hex(c.packet)); }
        const link::Waits& w = link::kWaits;
        // Three attempts of six polls at 50 ms make 900 ms. The packet form adds no pause after a
        // silent attempt, unlike the frame form.
        EXPECT_EQ(Fake().SleptMs(), w.codeAttempts * w.answerPolls * w.pollIntervalMs);
    }
}

// --- Frame forms ---------------------------------------------------------------

TEST_F(GenericCodesTest, FrameReadsAndClear) {
    // The same six data bytes as in the packet test, but here the item is only P0143, because the
    // second pair is zero and ends the frame.
    const Bytes f0143 = Frame(0x43, "01 43 00 00 00 00");
    // clang-format off
    const std::vector<Scenario> cases = {
        {"a zero pair ends the frame", StoredFrame, {f0143}, 0, "DTC03=,P0143,|", 1},
        {"first pair zero: nothing from that frame", StoredFrame, {Frame(0x43, "00 00 01 96 02 34")}, 0, "DTC03=,|", 1},
        // Only both bytes zero end the frame: P0087 starts with a zero byte, P0100 ends with one.
        {"a code with one zero byte is a code", StoredFrame, {Frame(0x43, "00 87 01 00 00 00")}, 0,
         "DTC03=,P0087,P0100,|", 1},
        // Only a pair of two zero bytes ends a frame: codes with one zero byte are codes.
        {"codes with a zero byte", StoredFrame, {Frame(0x43, "00 87 01 00 01 43")}, 0, "DTC03=,P0087,P0100,P0143,|", 1},
        // Between two modules' frames, room for a frame (six bytes) with a byte that could be its
        // length makes the list not whole; five bytes are noise.
        {"six bytes between frames: a frame may be lost", StoredFrame,
         std::vector<Bytes>(3, Join({f0143, Hex("05 11 22 33 44 55"), Frame(0x43, "01 96 00 00 00 00")})), 0,
         "DTC03=,Incomplete Response|", 3},
        {"five bytes between frames are noise", StoredFrame,
         {Join({f0143, Hex("05 11 22 33 44"), Frame(0x43, "01 96 00 00 00 00")})}, 0, "DTC03=,P0143,P0196,|", 1},
        {"pending", PendingFrame, {Frame(0x47, "01 96 02 34 C1 00")}, 0, "DTC07=,P0196,P0234,U0100,|", 1},
        {"frames of several modules, other services passed over", StoredFrame,
         {Join({f0143, Frame(0x47, "01 96 00 00 00 00"), Frame(0x43, "12 34 42 34 90 00")})}, 0,
         "DTC03=,P0143,P1234,C0234,B1000,|", 1},
        {"a frame of another length is passed over", StoredFrame,
         {Join({f0143, Frame(0x43, "01 96 00 00 00 00", 0x0A), Frame(0x43, "02 34 00 00 00 00")})}, 0,
         "DTC03=,P0143,P0234,|", 1},
        // One module's frame damaged: the list would be short of its codes, so
        // it is asked again; when the last attempt's is not whole either, the
        // item says so rather than give a shorter list.
        {"a corrupt frame spoils the list", StoredFrame,
         {Join({f0143, Flip(Frame(0x43, "01 96 00 00 00 00"), 6), Frame(0x43, "02 34 00 00 00 00")})}, 0,
         "DTC03=,No Codes,|", 3},
        {"a corrupt frame in every attempt", StoredFrame,
         std::vector<Bytes>(3, Join({f0143, Flip(Frame(0x43, "01 96 00 00 00 00"), 6)})), 0,
         "DTC03=,Incomplete Response|", 3},
        {"noise behind the frames is passed over", StoredFrame, {Join({f0143, Bytes(20, 0x55)})}, 0, "DTC03=,P0143,|", 1},
        {"a noise byte between two modules' frames", StoredFrame,
         {Join({f0143, Hex("00"), Frame(0x43, "01 96 02 34 00 00")})}, 0, "DTC03=,P0143,P0196,P0234,|", 1},
        {"a frame cut short is none", StoredFrame, {Cut(f0143, 11)}, 0, "DTC03=,No Codes,|", 3},

        {"seventh frame never read", StoredFrame,
         {Join({Frame(0x43, "01 01 00 00 00 00"), Frame(0x43, "01 02 00 00 00 00"), Frame(0x43, "01 03 00 00 00 00"),
                Frame(0x43, "01 04 00 00 00 00"), Frame(0x43, "01 05 00 00 00 00"), Frame(0x43, "01 06 00 00 00 00"),
                Frame(0x43, "01 07 00 00 00 00")})},
         0, "DTC03=,P0101,P0102,P0103,P0104,P0105,P0106,|", 1},
        {"right service, wrong length byte", StoredFrame, {Frame(0x43, "01 43 00 00 00 00", 0x07)}, 0, "DTC03=,|", 1},
        {"negative answer: 17 at once", StoredFrame, {testing::J1850Entry("48 6B 10 7F 03 12")}, MORVEL_STATUS_NETWORK_INVALID,
         "DTC03=,", 1},
        {"a stored answer to a pending read is a late one", PendingFrame, {f0143}, 0, "DTC07=,No Codes,|", 3},
        {"silence: three attempts", StoredFrame, {}, 0, "DTC03=,No Codes,|", 3},
        {"third attempt answers", PendingFrame, {{}, {}, Frame(0x47, "01 43 00 00 00 00")}, 0, "DTC07=,P0143,|", 3},
        {"clear", ClearFrame, {testing::J1850Entry("48 6B 10 44")}, 0, "CLEAR04=True|", 1},
        {"clear refused: 17 at once", ClearFrame, {testing::J1850Entry("48 6B 10 7F 04 22")}, MORVEL_STATUS_NETWORK_INVALID,
         "CLEAR04=", 1},
        {"clear, second attempt answers", ClearFrame, {{}, testing::J1850Entry("48 6B 10 44")}, 0, "CLEAR04=True|", 2},
        {"clear, silence", ClearFrame, {}, 0, "CLEAR04=False|", 3},
    };
    // clang-format on
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(AdapterVariant::FrameProtocol);
        // Attempts beyond the scripted replies meet silence, and the last attempt decides the
        // item. That is why one damaged answer followed by silence ends in "No Codes", while the
        // same damage in all three attempts ends in "Incomplete Response".
        Script(c.replies);
        EXPECT_EQ(c.run(state_, replyItem), c.status);
        EXPECT_EQ(std::string(replyItem.c_str()), c.item);
        EXPECT_EQ(Sent().size(), c.messages);
        EXPECT_EQ(Header(), Hex("68 6A F1"));
    }
}

// The low four bits of the control byte count the bytes that follow: 5 for header, service and
// check. On ISO 9141-2 the check byte is the low byte of the message's sum, control byte left out:
// 68 + 6A + F1 + 03 is 0x1C6, hence C6. The J1850 networks use a CRC instead, and there reads and
// clears also differ in the upper half of the control byte.
TEST_F(GenericCodesTest, FramesCarryTheControlByteAndCheckByteOfTheNetwork) {
    struct Case {
        const char* name;
        std::int32_t network;
        Transaction run;
        const char* frame;
    };
    // clang-format off
    const Case cases[] = {
        {"stored, VPW", link::kNetworkVpw, StoredFrame, "F5 68 6A F1 03 CD"},
        {"stored, ISO 9141-2", link::kNetworkIsoFrame, StoredFrame, "05 68 6A F1 03 C6"},
        {"pending, ISO 9141-2", link::kNetworkIsoFrame, PendingFrame, "05 68 6A F1 07 CA"},
        {"clear, VPW", link::kNetworkVpw, ClearFrame, "15 68 6A F1 04 9E"},
        {"clear, ISO 9141-2", link::kNetworkIsoFrame, ClearFrame, "05 68 6A F1 04 C7"},
        // Before any login the J1850 forms apply.
        {"stored, no login", 0, StoredFrame, "F5 68 6A F1 03 CD"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(AdapterVariant::FrameProtocol, false, c.network);
        (void)c.run(state_, replyItem);
        // Silence again takes all three attempts, and each must send the same frame.
        ASSERT_EQ(Sent().size(), 3u);
        for (const Bytes& m : Sent()) { EXPECT_EQ(m, Hex(c.frame)); }
        // Each silent attempt: the reply wait, then a pause of 50 ms.
        const link::Waits& w = link::kWaits;
        // Three times 300 ms of polling plus 50 ms of pause make 1050 ms, and the pause follows
        // the last attempt too.
        EXPECT_EQ(Fake().SleptMs(), w.codeAttempts * (w.answerPolls * w.pollIntervalMs + w.silencePauseMs));
    }

    // On J1850 PWM the check byte covers the PWM header the login left.
    Connect(AdapterVariant::FrameProtocol, false, link::kNetworkPwm);
    (void)StoredFrame(state_, replyItem);
    // Copied out as a whole, since only the first of the three attempts is looked at.
    const Bytes sent = Sent().at(0);
    const std::uint8_t expected[4] = {0x61, 0x6A, 0xF1, 0x03};
    EXPECT_EQ(sent[0], 0xF5);
    // The check byte is the complement of what J1850Crc returns. The operator ~ works on an int,
    // so the cast back to a byte is needed for the comparison: ~0x32 is -51, and only the cast
    // makes it 0xCD.
    EXPECT_EQ(sent[5], static_cast<std::uint8_t>(~link::J1850Crc(expected, 4)));
    EXPECT_EQ(Header(), Hex("61 6A F1"));
}

// The frames of two modules at 8 ms a byte: the line runs dry twice before
// the second one is whole, and its codes are not lost.
TEST_F(GenericCodesTest, FramesStillArrivingAreReadToTheirEnd) {
    Connect(AdapterVariant::FrameProtocol);
    // Both frames together are 24 bytes, which at this pace take about 190 ms, several polls long.
    // A read that stopped the first time the line ran dry would lose the second frame.
    box->ThenPaced(Join({Frame(0x43, "01 43 00 00 00 00"), Frame(0x43, "02 34 00 00 00 00")}), 40, 8);
    EXPECT_EQ(StoredFrame(state_, replyItem), MORVEL_STATUS_OK);
    EXPECT_EQ(std::string(replyItem.c_str()), "DTC03=,P0143,P0234,|");
    // One message shows that the list was completed by waiting longer, not by asking again.
    EXPECT_EQ(Sent().size(), 1u);
}

// --- Canned answers ------------------------------------------------------------

TEST_F(GenericCodesTest, SimulatedVehicleAnswersWhateverCameBack) {
    // clang-format off
    const std::vector<Scenario> cases = {
        {"stored", StoredFrame, {}, 0, "DTC03=,P0143,P0196,P0234,|", 1},
        {"pending", PendingFrame, {testing::J1850Entry("48 6B 10 7F 07 12")}, 0, "DTC07=,P0143,P0196,P0234,|", 1},
        // Received bytes stay where the canned ones do not fall.
        {"a received second frame is read", StoredFrame,
         {Join({Frame(0x43, "0A BC 00 00 00 00"), Frame(0x43, "12 34 00 00 00 00")})}, 0,
         "DTC03=,P0143,P0196,P0234,P1234,|", 1},
        {"frame clear", ClearFrame, {}, 0, "CLEAR04=True|", 1},
        {"packet clear", ClearPacket, {}, 0, "CLEAR04=True|", 1},
    };
    // clang-format on
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(AdapterVariant::FrameProtocol, true);
        // The canned frame is laid over the first 12 received bytes. In the row with two frames it
        // hides 0A BC, so P0ABC is not reported, while the second frame, from byte 12 on, survives
        // and adds P1234.
        Script(c.replies);
        EXPECT_EQ(c.run(state_, replyItem), c.status);
        EXPECT_EQ(std::string(replyItem.c_str()), c.item);
        // The request still goes out on the line, once: the canned answer satisfies the first
        // attempt even if the box was silent or refused.
        EXPECT_EQ(Sent().size(), c.messages);
    }
}

// --- Port failures -------------------------------------------------------------

struct FormCase {
    const char* name;
    AdapterVariant adapter;
    bool simulation;
    Transaction run;
    // What the item holds after a port failure. The frame reads have their comma already, while
    // the packet reads and both clears leave the key alone.
    const char* key;
    // Sets how many writes there are to fail, and also tells the forms apart in the read test: 15
    // is a packet, 6 a frame.
    int bytesPerMessage;
};

// The simulated rows run on the frame adapter, even the packet clear, which sends its 15-byte
// packet there all the same.
const FormCase kForms[] = {
    {"stored, packet", AdapterVariant::PacketProtocol, false, StoredPacket, "DTC03=", 15},
    {"pending, packet", AdapterVariant::PacketProtocol, false, PendingPacket, "DTC07=", 15},
    {"clear, packet", AdapterVariant::PacketProtocol, false, ClearPacket, "CLEAR04=", 15},
    {"clear, packet, simulated", AdapterVariant::FrameProtocol, true, ClearPacket, "CLEAR04=", 15},
    {"stored, frame", AdapterVariant::FrameProtocol, false, StoredFrame, "DTC03=,", 6},
    {"pending, frame", AdapterVariant::FrameProtocol, false, PendingFrame, "DTC07=,", 6},
    {"clear, frame", AdapterVariant::FrameProtocol, false, ClearFrame, "CLEAR04=", 6},
    {"stored, frame, simulated", AdapterVariant::FrameProtocol, true, StoredFrame, "DTC03=,", 6},
    {"clear, frame, simulated", AdapterVariant::FrameProtocol, true, ClearFrame, "CLEAR04=", 6},
};

// Each byte is a write of its own, so three silent attempts give 45 writes for a packet form and
// 18 for a frame form, and each of them is made to fail once.
TEST_F(GenericCodesTest, EveryFailedWriteOfEveryAttemptIsASendFailure) {
    for (const FormCase& form : kForms) {
        // Canned answers end at the first attempt; silence takes three.
        const int attempts = form.simulation ? 1 : 3;
        for (int n = 1; n <= attempts * form.bytesPerMessage; ++n) {
            SCOPED_TRACE(std::string(form.name) + ", write " + std::to_string(n));
            // A fresh connection for each n, because every failure closes the port.
            Connect(form.adapter, form.simulation);
            Fake().FailOn(Call::Write, n);
            EXPECT_EQ(form.run(state_, replyItem), MORVEL_STATUS_PORT_SEND);
            EXPECT_EQ(std::string(replyItem.c_str()), form.key);
            EXPECT_FALSE(link::PortIsOpen(state_));
        }
        SCOPED_TRACE(form.name);
        Connect(form.adapter, form.simulation);
        // The purge comes before the first byte of a message. Its failure is reported as a send
        // failure and nothing reaches the box, which the empty list of messages below confirms for
        // both runs.
        Fake().FailOn(Call::Purge, 1);
        EXPECT_EQ(form.run(state_, replyItem), MORVEL_STATUS_PORT_SEND);
        EXPECT_EQ(std::string(replyItem.c_str()), form.key);

        // A closed port fails at the send: no login, no transaction.
        EXPECT_EQ(form.run(state_, replyItem), MORVEL_STATUS_PORT_SEND);
        EXPECT_TRUE(Sent().empty());
    }
}

// A failed poll or read closes the port in every form. Only the status differs: forms with a
// canned frame still report OK, the others a receive failure.
TEST_F(GenericCodesTest, EveryFailedReadIsAReceiveFailureExceptUnderCannedFrames) {
    for (const FormCase& form : kForms) {
        // The simulated packet clear is not among these. It succeeds without any answer from the
        // box, but a port failure during the wait still shows in its status.
        const bool cannedFrame = form.simulation && form.bytesPerMessage == 6;
        // Silence: six polls per attempt, and any of them may fail.
        for (int n = 1; n <= (form.simulation ? 6 : 18); ++n) {
            SCOPED_TRACE(std::string(form.name) + ", poll " + std::to_string(n));
            Connect(form.adapter, form.simulation);
            Fake().FailOn(Call::QueuedInput, n);
            const MorvelStatus status = form.run(state_, replyItem);
            // Checked before the status, as it holds in both cases: an OK from a canned frame does
            // not mean that the port is still open.
            EXPECT_FALSE(link::PortIsOpen(state_));
            if (cannedFrame) {
                // The canned frame always matches, so only a send failure ends these.
                EXPECT_EQ(status, MORVEL_STATUS_OK);
            } else {
                EXPECT_EQ(status, MORVEL_STATUS_PORT_RECV);
                EXPECT_EQ(std::string(replyItem.c_str()), form.key);
            }
        }
        // A failure while the reply is being read.
        SCOPED_TRACE(form.name);
        Connect(form.adapter, form.simulation);
        // The 0x43 answer also serves the pending and clear forms. The read fails before the
        // answer is complete, so its service does not matter to the expected status.
        box->Then(form.bytesPerMessage == 15 ? Packet({Record(0x43, "01 43 00 00 00 00")})
                                             : Frame(0x43, "01 43 00 00 00 00"));
        Fake().FailOn(Call::Read, 3);
        EXPECT_EQ(form.run(state_, replyItem), cannedFrame ? MORVEL_STATUS_OK : MORVEL_STATUS_PORT_RECV);
        EXPECT_FALSE(link::PortIsOpen(state_));
    }
}

// --- Replies of earlier requests -----------------------------------------------

TEST_F(GenericCodesTest, AShortReplyAfterALongerOneReportsOnlyItsOwnCodes) {
    // Both reads of each form must run on one connection, since another Connect would empty the
    // buffers and leave no old bytes to be mistaken for new ones.
    Connect(AdapterVariant::PacketProtocol);
    std::vector<Bytes> five;
    for (const char* data :
         {"01 01 01 02 01 03", "01 04 01 05 01 06", "01 07 01 08 01 09", "01 10 01 11 01 12", "01 13 01 14 01 15"}) {
        five.push_back(Record(0x43, data));
    }
    // Three records end short of the slots at 43 and 57, where the longer reply had its last two.
    const Bytes p0234 = Record(0x43, "02 34 00 00 00 00");
    box->Then(Packet(five)).Then(Packet({p0234, p0234, p0234}));
    ASSERT_EQ(StoredPacket(state_, replyItem), MORVEL_STATUS_OK);
    // Five records of three codes give 15 codes of six characters, such as "P0101,", so 90 behind
    // the fixed 8. This confirms that the long reply really filled all five slots before the short
    // one comes.
    ASSERT_EQ(std::string(replyItem.c_str()).size(), std::string("DTC03=,|").size() + 15 * 6);
    ASSERT_EQ(StoredPacket(state_, replyItem), MORVEL_STATUS_OK);
    // Old bytes left in the slot at 43 would show up here as P0110, P0111 and P0112.
    EXPECT_EQ(std::string(replyItem.c_str()), "DTC03=,P0234,00000,00000,P0234,00000,00000,P0234,00000,00000,|");

    // The same check for the frame form, which starts over on the other adapter with an empty
    // buffer.
    Connect(AdapterVariant::FrameProtocol);
    std::vector<Bytes> six;
    for (const char* data : {"01 01 01 02 01 03", "01 04 01 05 01 06", "01 07 01 08 01 09", "01 10 01 11 01 12",
                             "01 13 01 14 01 15", "01 16 01 17 01 18"}) {
        six.push_back(Frame(0x47, data));
    }
    // Two frames end at offset 24, where the longer reply's third frame stood.
    box->Then(Join(six)).Then(Join({Frame(0x47, "02 34 00 00 00 00"), Frame(0x47, "C1 00 00 00 00 00")}));
    ASSERT_EQ(PendingFrame(state_, replyItem), MORVEL_STATUS_OK);
    // Six frames of three codes are the most a read takes: 18 codes, 108 characters behind the
    // fixed 8.
    ASSERT_EQ(std::string(replyItem.c_str()).size(), std::string("DTC07=,|").size() + 18 * 6);
    ASSERT_EQ(PendingFrame(state_, replyItem), MORVEL_STATUS_OK);
    // Had the earlier third frame still been there, P0107, P0108 and P0109 would follow. It would
    // pass the check byte, so only clearing or bounding the buffer keeps it out.
    EXPECT_EQ(std::string(replyItem.c_str()), "DTC07=,P0234,U0100,|");
}

TEST_F(GenericCodesTest, TheItemReplacesWhatTheBufferHeld) {
    Connect(AdapterVariant::FrameProtocol, true);
    // Leaves the item of another request in the buffer. The transaction has to start the item
    // anew, because appending would give the host two items in one.
    replyItem.Start("RPM=   768|");
    ASSERT_EQ(ClearFrame(state_, replyItem), MORVEL_STATUS_OK);
    EXPECT_EQ(std::string(replyItem.c_str()), "CLEAR04=True|");
}

}  // namespace
}  // namespace morvel
