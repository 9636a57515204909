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
#include <optional>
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
    // A user's Farline balance, in hundredths.
    [[nodiscard]] bool setBalance(const std::string& user, int64_t cents);
    // The address a user's voicemail goes to ("" for none), and the choice.
    std::string voicemailAddress(const std::string& user) const;
    [[nodiscard]] bool chooseVoicemailAddress(const std::string& user, const std::string& address);
    // The number a user's calls are forwarded to; none while forwarding is off.
    std::optional<std::string> forwardingNumber(const std::string& user) const;
    [[nodiscard]] bool setForwarding(const std::string& user, bool on, const std::string& number);
    // The account information the SIP servers send the user.
    std::string accountInformation(const std::string& user) const;

  private:
    std::unique_ptr<network::SipService> sip_;
    std::unique_ptr<network::VoiceStore> store_;
    std::unique_ptr<network::VoiceRoutes> routes_;
    bool started_ = false;
};

}  // namespace testsupport
