#pragma once
// Helpers of the call-dialog tests: a SIP relay of the test's own on
// 127.0.0.1 that two protocol services connect to as their server (it
// registers them and passes every other message to the other one), the
// record of the session notifications a service raises, and a fixture with
// two services ("alice" and "bob") driven through the function interface
// and pumped by the test.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sip/Message.h"
#include "platform/sip/StreamFramer.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/service.h"
#include "tests/sdk/st_protocol/CaughtUp.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace dialogtest {

// A relay between two clients, numbered 0 and 1 in the order they connect.
// A REGISTER is answered 200 here; every other message goes to the other
// client unless a hold rule keeps it back until release().
class SipRelay {
  public:
    using Rule = std::function<bool(int from, const sip::Message& message)>;
    struct Seen {
        int from = -1;  // -1: written by the test
        sip::Message message;
    };

    SipRelay();
    ~SipRelay();
    SipRelay(const SipRelay&) = delete;
    SipRelay& operator=(const SipRelay&) = delete;

    uint16_t port() const { return loop_.port(); }
    void hold(Rule rule);
    // Passes on what was held, in order, and holds nothing more.
    void release();
    // Writes bytes to a client (as if the other one had sent them).
    bool send_to(int client, const std::string& bytes);

    // Every message passed through, in order (REGISTER and its 200 left out).
    std::vector<Seen> seen() const;
    size_t seen_count() const;
    // The requests and responses seen, as "INVITE", "200 INVITE", …
    std::vector<std::string> summary() const;
    // The bytes written to each client so far (its answers to REGISTER
    // among them) and read from it and passed on; a client's counts start
    // again when it goes.
    std::vector<prototest::ServerTraffic> traffic() const;

  private:
    void accepted(int fd);
    void received(size_t from, int fd, std::string_view bytes);
    void forward(int from, const sip::Message& message, const std::string& text);
    void write(int client, const std::string& bytes);

    mutable std::mutex mutex_;
    int clients_[2] = {-1, -1};
    prototest::ServerTraffic traffic_[2];
    std::vector<Seen> seen_;
    Rule hold_;
    std::vector<std::pair<int, std::string>> held_;
    std::unique_ptr<sip::StreamFramer> framers_[2];  // the loop's only
    prototest::LoopbackServerLoop loop_;             // last: stopped first
};

// What a client was told, copied out of the notification record.
struct SessionNotice {
    int code = -1;
    void* session = nullptr;
    void* context = nullptr;
    int reason = -1;
    int status = 0;
    int session_timer = -1;
    bool local_refresher = false;
    // st_protocol_register_incoming_session.
    std::string local_id, local_name, remote_id, remote_name;
    size_t media_count = 0;
    rmp::custom_params custom;
};

class SessionLog : public prototest::CallbackRecords<SessionNotice> {
  public:
    static void callback(int code, void* data, void* context);
    std::vector<int> codes() const;  // session codes only (7, 12 to 33)
    // The last notice of that code; code -1 when there is none.
    SessionNotice last(int code) const;
    size_t count(int code) const;
    // Called with each code on the thread that tells it, once recorded; set
    // before the notices it is meant for are told.
    std::function<void(int code)> on_notice;
};

struct Party {
    std::string user;
    tag_service_handle* handle = nullptr;
    st_protocol::service* service = nullptr;
    SessionLog log;
};

// Session parameters whose texts the fixture keeps.
struct Params {
    st_session_params plain{};
    std::vector<tag_zelvo_extension_data> contents, headers;
    std::vector<tag_st_media_info> media;
};

class DialogFixture : public zcltest::ZclFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates, starts and registers a party through the relay, with its
    // session intervals.
    void make_party(Party& p, const std::string& user, int interval = 1800, int minimum = 90);
    void make_parties(int a_interval = 1800, int a_min = 90, int b_interval = 1800, int b_min = 90);
    // Pumps the main loop and both services until `done` (10 s real time at most).
    bool pump_until(const std::function<bool()>& done);
    bool wait_code(Party& p, int code, size_t times = 1);
    bool wait_seen(size_t n);
    // Pumps the main loop and both services once; what the main loop ran.
    size_t pump_parties();
    // Waits until the services have caught up with the clock and with one
    // another (prototest::caught_up, requests may stay open): for what must
    // not happen, and after each step of the clock.
    void settle();
    // The services above the protocol services that settle() waits for.
    virtual std::vector<tag_service_handle*> upper_services() { return {}; }

    // Parameters toward `remote` with one custom content and header; with
    // `media`, one audio medium (the answer of an out-of-band invitation
    // needs one).
    Params params(const std::string& remote, bool media = false);
    // alice calls bob; bob's handle comes with
    // st_protocol_register_incoming_session.
    void call(void*& a_session, void*& b_session);
    // ... then bob answers and alice acknowledges.
    void connect_call(void*& a_session, void*& b_session);

    SipRelay relay;
    Party alice, bob;
};

// A request the relay writes to bob as if alice's side had sent it.
std::string raw_invite(const std::string& call_id, uint32_t cseq, const std::string& from_user,
                       const std::string& to_user, const std::string& extra = {});

}  // namespace dialogtest
