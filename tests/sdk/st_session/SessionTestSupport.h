#pragma once
// Helpers of the call session tests: two protocol services (alice and bob)
// registered through a SIP relay of the test's own on 127.0.0.1, call
// sessions over them made through the function interface (each on a thread
// of its own), and the record of what each session told its owner. The far
// end is either a second call session or bob's protocol service driven by
// the test (the scripted peer). Timers run on the main loop under the
// manual clock; the test pumps it.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/st_session/st_session.h"
#include "sdk/st_session/service.h"
#include "tests/sdk/st_protocol/DialogTestSupport.h"

namespace sesstest {

// What a session told its owner, copied out of the record.
struct Report {
    int code = -1;
    int reason = -1;
    int status = 0;
    int permanent = -1;
    void* context = nullptr;
    size_t media = 0;
    size_t headers = 0;
    std::string first_header;  // "name: value"
};

class CallLog {
  public:
    static void callback(int code, void* data, void* context);
    std::vector<Report> reports() const;
    std::vector<int> codes() const;
    size_t count(int code) const;
    // The last report of that code (code -1 when none).
    Report last(int code) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// A media record whose texts it keeps: one audio medium in `mode`, and
// one custom header.
struct Media {
    explicit Media(int mode = st_media_sendrecv, const std::string& header = "voice",
                   const std::string& pstn = {});
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;
    st_session_media_params plain{};
    std::vector<tag_zelvo_extension_data> headers;
    tag_st_media_info audio{};
    std::string header_value, pstn_value;
};

struct Session {
    tag_service_handle* handle = nullptr;
    CallLog log;
    st_session::system& sys() const;
    st_session::service& service() const;
};

// Waits (pumping) until the session has told its owner `code` once.
using ReportWait = std::function<bool(Session& s, int code)>;

// In an established call between two sessions: the caller holds (a media
// update the callee accepts), the callee resumes (one the other way), then
// a custom message goes each way and its context comes back to the caller.
void hold_resume_and_message(Session& caller, Session& callee, const ReportWait& wait);

class SessionFixture : public dialogtest::DialogFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A session of alice's toward bob (outgoing), created, its log
    // registered and started.
    void make_outgoing(Session& s, dialogtest::Party& p, const std::string& remote);
    // bob's session of the last incoming INVITE
    // (st_protocol_register_incoming_session at bob), created from its record,
    // registered and started.
    void make_incoming(Session& s, dialogtest::Party& p);
    // alice's session calls bob's; bob's session presents the call.
    void call_between_sessions();
    // ... and bob answers: both connected.
    void connect_sessions();
    // alice's session calls bob's protocol service (the scripted peer):
    // bob's protocol session is `peer`.
    void call_peer();

    // alice's protocol service (the scripted peer, its session `caller_session`)
    // calls bob's session, which accepts: the 200 is at alice, not ACKed yet.
    void accept_from_peer(void*& caller_session);

    bool wait_report(Session& s, int code, size_t times = 1);
    // Moves the clock in steps of `step` seconds (each pumped) by `seconds`.
    void advance_seconds(int seconds, int step = 1);
    // The relay saw this many of that summary ("INVITE", "200 UPDATE", …).
    size_t seen_of(const std::string& what) const;
    bool wait_seen_of(const std::string& what, size_t n = 1);
    // Stops (under a watchdog, pumping meanwhile) and releases a session.
    void stop(Session& s);
    void stop_and_release(Session& s);
    // The sessions made so far.
    std::vector<tag_service_handle*> upper_services() override;

    Session caller, callee;
    void* peer = nullptr;  // bob's protocol session, when bob is the scripted peer
};

}  // namespace sesstest
