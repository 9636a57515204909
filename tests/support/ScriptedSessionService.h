#pragma once
// A scripted double of the call session service's flat interface
// (zmsdk::st_session_functions), for the tests of what drives a call's
// session service: the SDK's glue, the session core and the call machines.
//
// The double makes sessions when asked (or refuses, as scripted), records
// every request each session is given with copies of its records (and
// refuses the functions the test names), and
// raises the session's callback when the test says so, with a record built
// from the test's values. Once the callback returns the record is
// overwritten byte for byte and freed, so whatever the callback kept of it
// instead of copying shows up (as "#" texts, or as a use after free under
// the address checker).
//
//   testsupport::ScriptedSessionService service;
//   zmsdk::st_session glue(info, queue, service.functions());
//   tag_service_handle* call = service.last();
//   service.raiseCustom(call, st_session_cb_allocation_ok, answer);
//
// One double at a time: its functions reach the double alive when they
// are called (a null one refuses everything). Handles stay valid until the
// double is destroyed; a released session refuses every function.
//
// Threads: the functions may be called from any thread (the machines'),
// the accessors too; raise… call the callback on the calling thread, as
// the service calls it on its own. waitFor() blocks (bounded) until a
// request arrives.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdk/st_protocol/custom_params.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/st_session_functions.h"

namespace testsupport {

// One request a session was given, with copies of its records.
struct SessionRequest {
    std::string function;  // "start", "make_outgoing", "get_allocation_info", ...
    zmsdk::media_connection_list media;
    std::string address;  // the media data's default address
    rmp::custom_params custom;
    int cause = -1;           // the reject causes
    void* context = nullptr;  // send_custom_msg
};

class ScriptedSessionService {
  public:
    ScriptedSessionService();
    ~ScriptedSessionService();
    ScriptedSessionService(const ScriptedSessionService&) = delete;
    ScriptedSessionService& operator=(const ScriptedSessionService&) = delete;

    // The table that reaches this double.
    const zmsdk::st_session_functions& functions() const;

    // What the next creations and registrations do.
    void refuseCreate(bool refuse);
    void refuseRegistration(bool refuse);
    // Whether the later requests of `function` ("get_allocation_info", ...)
    // are refused (false); they are recorded all the same.
    void refuseRequests(const std::string& function, bool refuse);

    // Sessions made so far (refused creations make none), the last one,
    // and how often release was called on a session of this double.
    size_t created() const;
    tag_service_handle* last() const;
    size_t releases() const;
    bool registered(tag_service_handle* session) const;
    // The create record the session was made from (texts copied).
    std::string localNumber(tag_service_handle* session) const;
    std::string remoteNumber(tag_service_handle* session) const;
    int direction(tag_service_handle* session) const;
    // The requests of the session, in order (creation, registration and
    // release are not requests).
    std::vector<SessionRequest> requests(tag_service_handle* session) const;
    // Waits until the session has had `count` requests of `function`
    // (10 s of real time at most).
    bool waitFor(tag_service_handle* session, const std::string& function, size_t count = 1);

    // Raise the session's callback with `code` and a record of the kind
    // the service gives for it: none; custom data (st_session_cb_allocation_ok,
    // _auth_challenge, _custom_msg); the allocation failure
    // (st_session_cb_allocation_fail); a mid-session record
    // (st_session_cb_ringing, _progress, _connected, codes 13 and 14,
    // st_session_cb_connected_ringing to _update_ok, _remote_update); a
    // failure (st_session_cb_released, _update_fail, _remote_update_fail); a
    // message context (st_session_cb_custom_msg_ok, _custom_msg_fail). False
    // when the session has no callback.
    bool raise(tag_service_handle* session, int code);
    bool raiseCustom(tag_service_handle* session, int code, const rmp::custom_params& custom);
    bool raiseAllocationFailed(tag_service_handle* session, int permanent, int status);
    bool raiseMidSession(tag_service_handle* session, int code,
                         const zmsdk::media_connection_list& media,
                         const rmp::custom_params& custom);
    bool raiseFail(tag_service_handle* session, int code, int reason, int status,
                   const rmp::custom_params& custom);
    bool raiseContext(tag_service_handle* session, int code, void* context);

    struct Session;

  private:
    friend struct ScriptedSessionFunctions;

    Session* find(tag_service_handle* handle) const;
    bool call(tag_service_handle* session, int code, void* data);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Session>> sessions_;
    bool refuseCreate_ = false;
    bool refuseRegistration_ = false;
    std::set<std::string> refusedRequests_;
    size_t releases_ = 0;
};

}  // namespace testsupport
