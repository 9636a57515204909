#pragma once
// A fixture that signs registration services in to the network stand-in's
// SIP servers, run in process (SipStandIn: alice and bob have an open
// messenger session, dave has none), for tests that need users registered
// as the calling SDK registers them.
//
// Each sign-in makes a protocol service (a thread of its own) and a
// registration service over it (a thread of its own), and logs the user
// in through the st_reg_ functions: the REGISTER, the 401, the client's
// answer from inside the callback (the Z-Cookie of the user's web session
// answering the challenge; the digest's password is the user's ID), the
// authorised REGISTER and its 200. The server's domain kDomain resolves to
// 127.0.0.1 and is a name of the stand-in's certificate, which the
// services trust as the network's authority: the connections go over TLS
// to the stand-in's TLS port unless a test names plain TCP (`road`), which
// goes to its plain port. The only server port is the stand-in's. Pinhole detection is
// off (a known network: "LoginPinholeDuration" 120 s, kept within the
// server's keep-alive bounds), so a keep-alive goes every 120 s.
//
// Time: the process clock is the manual clock (OsFixture). The services'
// timers run on the main loop, which the test pumps; the stand-in's
// thread and the services' threads work in real time, so a wait for what
// they do is a pump bounded in real time (10 s), never a sleep. A clock
// step is followed by caughtUp(): barriers through every machine's queue
// show when each has handled what the step started, and the protocol
// services' open client transactions when every request has its answer.
//
// TearDown stops and releases every registration and protocol service
// (a call test ends its sessions first), then stops the stand-in.
//
//   TEST_F(MyCallTest, ...) {
//       regnet::Registration* alice = signIn("alice");
//       ASSERT_NE(alice, nullptr);
//       st_protocol_create_session_handle(alice->protocol());
//       ... alice->log().count(st_reg_cb_incoming_session) ...
//   }

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/st_reg/st_reg.h"
#include "tests/sdk/st_reg/RegTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/tools/network/sip/SipTestSupport.h"
#include "tools/network/common/NetworkLog.h"

namespace regnet {

inline constexpr const char* kDomain = "localhost";

// One user's services. Owned by the fixture; the address stays valid
// until TearDown.
class Registration {
  public:
    Registration(std::string user, std::string address)
        : user_(std::move(user)), address_(std::move(address)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    tag_service_handle* protocol() const { return protocol_; }
    tag_service_handle* handle() const { return handle_; }
    // What the registration's callback was told (st_reg_cb_incoming_session:
    // incoming sessions).
    regtest::ReportLog& log() { return log_; }
    const std::string& user() const { return user_; }
    // "sip:<user>@127.0.0.1:<port of the stand-in>".
    const std::string& address() const { return address_; }

  private:
    friend class RegistrationFixture;
    std::string user_;
    std::string address_;
    tag_service_handle* protocol_ = nullptr;
    tag_service_handle* handle_ = nullptr;
    regtest::ReportLog log_;
};

class RegistrationFixture : public zcltest::ZclFixture, public siptest::SipStandIn {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Signs the user in and waits until registered (st_reg_cb_registered)
    // and bound at the server; null (the failure added) otherwise.
    [[nodiscard]] Registration* signIn(const std::string& user);
    // Makes the user's services and sends the login without waiting. The
    // challenge is answered with `cookie` of the challenge text (the
    // user's session cookie when empty); `password` is the digest's (the
    // user's ID when empty); `port` the server's (the stand-in's when 0).
    Registration& startSignIn(const std::string& user,
                              std::function<std::string(const std::string&)> cookie = {},
                              const std::string& password = {}, uint16_t port = 0);
    // The cookie of the user's session (made now) answering a challenge
    // text; for a user without a session, one that names none.
    std::function<std::string(const std::string&)> sessionCookie(const std::string& user) const;
    // Logs the user out and waits for st_reg_cb_logged_out (or
    // st_reg_cb_logout_failed).
    [[nodiscard]] bool signOut(Registration& r);
    // Stops and releases the registration service (pumping meanwhile).
    void stopRegistration(Registration& r);

    // Pumps the main loop until `done` (10 s of real time at most).
    bool pumpUntil(const std::function<bool()>& done);
    // The same, moving the clock 1 ms a pump (2 s in all at most) so that
    // the connections' short timers run.
    bool settle(const std::function<bool()>& done);
    bool settleCode(Registration& r, int code, size_t n = 1);
    // Pumps the main loop until `done`, the manual clock following real
    // time meanwhile (60 s of real time at most). The thread sleeps on the
    // main loop between its wakes (work queued or due, the loop woken, a
    // short slice) rather than spinning, and moves the clock at each.
    [[nodiscard]] bool followRealTime(const std::function<bool()>& done);
    // Moves the clock on in steps of `step` seconds; after each step the
    // services have caught up with it (caughtUp, a failure added when not).
    void advanceSeconds(double seconds, double step = 1);
    // Waits until the registration, protocol and watched services are idle
    // at the present time (prototest::caught_up); false after 10 s of real
    // time.
    [[nodiscard]] bool caughtUp();
    // A service whose machine caughtUp() waits for as well (a call
    // session); one that has been released is passed over.
    void watch(tag_service_handle* handle) { watched_.push_back(handle); }
    // The stand-in's notes (one line each) that contain `text`.
    size_t serverNotes(const std::string& text) const;
    // The stand-in's port of the fixture's road.
    uint16_t serverPort() const;
    // The calling SDK's settings name the stand-in as its SIP server: its
    // domain and its port of the fixture's road.
    void pointSdkAtServer() const;

    // The road of the sign-ins that follow.
    tag_st_transport road = st_transport_tls;

    std::vector<std::unique_ptr<Registration>> registrations;

  private:
    bool settle(const std::function<bool()>& done, int maxMs);

    std::vector<tag_service_handle*> watched_;
    std::FILE* notes_ = nullptr;
    std::unique_ptr<network::NetworkLog> networkLog_;
};

}  // namespace regnet
