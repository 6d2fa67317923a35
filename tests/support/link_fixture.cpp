/*
 * Brings a link to the logged-in state against a scripted device, then runs single request lines
 * and measures them. A login first resets everything, then scripts the replies in the order the
 * plug-in will ask for them, and only then sends the login line. Requests go straight to
 * AnswerRequest with the fixture's state and no callback.
 */
#include "tests/support/link_fixture.h"

#include "morvel/morvel.h"
#include "plugin/dispatch.h"
#include "tests/support/library_state.h"

namespace morvel::testing {

const char* LoginLine(Net net) {
    switch (net) {
        case Net::Pwm: return "LOGIN_PWM=get";
        case Net::Vpw: return "LOGIN_VPW=get";
        case Net::Iso: return "LOGIN_91412=get";
    }
    return "";
}

const char* NameOf(Net net) { return net == Net::Pwm ? "PWM" : net == Net::Vpw ? "VPW" : "ISO 9141-2"; }

Bytes EntryOn(Net net, const std::string& message) {
    return net == Net::Iso ? IsoEntry(message.c_str()) : J1850Entry(message.c_str());
}

void LinkFixture::Start(link::AdapterVariant adapter, Net net) {
    // Must come before Attach, since the reset replaces the whole fake platform and would drop the
    // device.
    ResetLibrary(adapter);
    state_ = {};
    box_ = Fake().Attach<ScriptedDevice>();
    net_ = net;
}

void LinkFixture::ExpectLoginAcks() {
    const Bytes& ack = net_ == Net::Pwm ? kAckPwm : net_ == Net::Vpw ? kAckVpw : kAckIso;
    // Replies are matched to messages by order alone: line rate first, then the network command,
    // and for ISO the initialisation's answer third.
    box_->Then(kAck19200).Then(ack);
    if (net_ == Net::Iso) { box_->Then(kIsoInitialised); }
}

void LinkFixture::LogIn(link::AdapterVariant adapter, Net net, bool early, const std::vector<Part>& answer) {
    Start(adapter, net);
    // With the packet adapter no acknowledgements are scripted, so `answer` meets the very first
    // message.
    if (adapter == link::AdapterVariant::FrameProtocol) { ExpectLoginAcks(); }
    box_->ThenParts(answer);
    // A failed assertion leaves only this function, with early replies not yet switched on.
    ASSERT_EQ(Send(LoginLine(net)).status, MORVEL_STATUS_OK);
    if (early) { UseEarlyReplies(); }
}

void LinkFixture::LogIn(Net net, bool early, link::AdapterVariant adapter) {
    Start(adapter, net);
    if (adapter == link::AdapterVariant::PacketProtocol) {
        // One filled record; PacketReply pads the other four slots with zeros.
        box_->Then(PacketReply({PacketRecord("48 6B 10 41 00 BE 1F A8 13")}));
    } else {
        ExpectLoginAcks();
        box_->Then(Entry("48 6B 10 41 00 BE 1F A8 13"));
    }
    ASSERT_EQ(Send(LoginLine(net)).status, MORVEL_STATUS_OK);
    if (early) { UseEarlyReplies(); }
}

Result LinkFixture::Send(const std::string& line) {
    // Filled with junk, so a missing terminator shows.
    std::vector<char> reply(MORVEL_REPLY_CAPACITY, 'x');
    const int status = plugin::AnswerRequest(state_, line.c_str(), reply.data(), nullptr);
    return {status, reply.data()};
}

// Time and messages are differences taken around the request, so the login's share is left out.
// The time is virtual, and a message counts once its last byte is written.
LinkFixture::Call LinkFixture::Run(const std::string& line) {
    const std::size_t before = box_->Messages().size();
    const std::uint32_t start = Fake().Now();
    const Result r = Send(line);
    return {r.status, r.text, Fake().Now() - start, box_->Messages().size() - before};
}

}  // namespace morvel::testing
