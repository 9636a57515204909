#pragma once
// Helpers of the registration tests: a registrar of the test's own on
// 127.0.0.1 (a scripted SIP server that challenges a REGISTER without
// credentials with 401, accepts the one that carries the cookie, and
// answers INFO and the un-REGISTER), a log of what the registration's
// client was told, and a fixture that makes a protocol service (a thread
// of its own) and a registration service over it. Timers run on the main
// loop under the manual clock; the test pumps it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sip/Message.h"
#include "sdk/include/st_reg/st_reg.h"
#include "sdk/st_reg/service.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace regtest {

inline constexpr const char* kDomain = "sip.zelvo.test";
inline constexpr const char* kCookie = "Y=v=1&n=test-cookie";
inline constexpr const char* kNonce = "d2f1e0c3b4a5";

// The registrar's script: how it answers each kind of request.
struct Script {
    // The answer to a REGISTER with Expires > 0 without the cookie
    // (401 challenges; 0: no answer).
    int unauthorised = 401;
    std::string unauthorised_extra;
    // The answer to a REGISTER with the cookie, and its extra header lines.
    int authorised = 200;
    std::string authorised_extra =
        "Z-Ping-Expires: 600\r\nZ-Keepalive: min=60, max=600\r\nZ-Keepalive-Expires: 270\r\n";
    bool answer_info = true;
    bool answer_unregister = true;
    // How many un-REGISTERs are challenged with 401 before one is taken.
    int unregister_challenges = 0;
};

class Registrar {
  public:
    Registrar();
    uint16_t port() const { return server_.port(); }
    void set_script(const Script& s);
    prototest::LoopbackSipServer& server() { return server_; }
    // The requests received of one method (REGISTER, INFO, ...), parsed.
    std::vector<sip::Message> requests(const std::string& method) const;
    // The answers the client sent (to requests of the server), parsed.
    std::vector<sip::Message> answers() const;

  private:
    std::string answer(const sip::Message& request);

    mutable std::mutex mutex_;
    Script script_;
    prototest::LoopbackSipServer server_;
};

// What the client was told, copied out of the records.
struct Report {
    int code = 0;
    // st_reg_cb_registered: the local address; st_reg_cb_auth_challenge:
    // the challenge.
    std::string text;
    uint16_t port = 0;
    int reason = -1;  // st_reg_cb_register_failed, st_reg_cb_network_failed
    int retry_after = 0;
    void* session = nullptr;  // st_reg_cb_incoming_session
    std::string remote_id;    // st_reg_cb_incoming_session
};

class ReportLog {
  public:
    static void callback(int code, void* data, void* context);
    std::vector<Report> reports() const;
    std::vector<int> codes() const;
    size_t count(int code) const;
    void clear();
    // Answers every challenge with the cookie (from inside the callback).
    std::atomic<bool> answer_challenges{true};
    // The cookie that answers a challenge text (kCookie when empty). Set
    // before the callback is registered; called on the machine's thread.
    std::function<std::string(const std::string& challenge)> cookie;
    tag_service_handle* handle = nullptr;

  private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

class RegFixture : public zcltest::ZclFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The protocol service (started) and the registration service over it
    // (started, the log registered), the ports the given text.
    void make_services(const std::string& ports);
    void login();
    // Pumps the main loop until `done` (10 s of real time at most).
    bool pump_until(const std::function<bool()>& done);
    bool pump_until_code(int code, size_t n = 1);
    // The same, moving the clock by 1 ms a pump (2 s at most in all) so
    // that the connections' short timers run.
    bool settle(const std::function<bool()>& done);
    bool settle_code(int code, size_t n = 1);
    // Moves the clock by `seconds` in steps of 1 s, after each of which the
    // services have caught up (quiet, and every INFO answered).
    void advance_seconds(double seconds);
    // The registration and protocol machines have caught up with what was
    // posted to them (prototest::caught_up; requests may stay open).
    bool quiet();
    // Every INFO the registrar got has been answered to the client.
    bool infos_answered();
    // Stops the registration service (pumping meanwhile) and releases it.
    void stop_and_release();
    st_reg::system& sys();

    std::unique_ptr<Registrar> registrar;
    tag_service_handle* protocol = nullptr;
    tag_service_handle* reg = nullptr;
    ReportLog log;
};

// The call service's integer preference of that key, -1 when unset.
int preference(const char* key);

}  // namespace regtest
