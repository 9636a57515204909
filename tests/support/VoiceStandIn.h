#pragma once
// The network stand-in's voice services beside a MessengerStandIn, in the
// test's process: its SIP registrar and proxy (tools/network/sip) on
// 127.0.0.1 over plain TCP, with the web services' users and sessions, and
// its voice web services (the features feed "/zcontent/", the call log,
// voicemail and call forwarding) on the stand-in's HTTPS server, fed from
// a voice store of its own in `folder`. Made before the clients talk to
// the stand-in (the routes are added to its server then).
//
//   testsupport::VoiceStandIn voice(*standIn, root + "/voice");
//   ... voice.sipPort() is the registrar's; voice.isRegistered("alice")

#include <cstdint>
#include <memory>
#include <string>

namespace network {
class SipService;
class VoiceRoutes;
class VoiceStore;
}  // namespace network

namespace testsupport {

class MessengerStandIn;

class VoiceStandIn {
  public:
    // Fails the test (and leaves started() false) when a service cannot start.
    VoiceStandIn(MessengerStandIn& web, const std::string& folder);
    ~VoiceStandIn();
    VoiceStandIn(const VoiceStandIn&) = delete;
    VoiceStandIn& operator=(const VoiceStandIn&) = delete;

    bool started() const { return started_; }
    uint16_t sipPort() const;
    // Whether a connection is registered for the user at the registrar now.
    bool isRegistered(const std::string& user) const;
    // What the features feed tells of telephone calling.
    [[nodiscard]] bool setPhoneCalling(bool on);
    // The users' voice accounts, voicemail and forwarding.
    network::VoiceStore& store() { return *store_; }
    // The account information the SIP servers send the user.
    std::string accountInformation(const std::string& user) const;

  private:
    std::unique_ptr<network::SipService> sip_;
    std::unique_ptr<network::VoiceStore> store_;
    std::unique_ptr<network::VoiceRoutes> routes_;
    bool started_ = false;
};

}  // namespace testsupport
