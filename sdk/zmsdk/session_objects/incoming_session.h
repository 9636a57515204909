#pragma once
// zmsdk::incoming_session: the session object of an incoming call (kind 0)
// over its zmsdk::in::service. The SDK manager makes one for each incoming
// call that no conference takes, attaches the call's service (nothing is
// registered then: the call's machine does not run yet), enters it in its
// table and starts it:
//
//   auto session = std::make_shared<incoming_session>();
//   session->set_service(service, &manager_queue);
//   session->start_session();   // api::start, the registration, the thread
//   session->wait_registered();  // (only where the handle is needed at once)
//
// start_session() posts the call's start at the front of its queue, then
// the session's registration behind it, and starts the machine's thread
// with the record's priority; it does not wait for the thread, whose first
// events are the start and the registration. With priority 0 the machine
// has no thread: it is pumped once, which handles both.
//
// A call from a telephone line (the record's PSTN flag) is a PSTN session.
// get_custom() gives the caller's custom data: the whole text of the
// INVITE's "z-custom-data" content part.
//
// Threads: the manager's (session_base.h).

#include <string>

#include "sdk/zmsdk/session_objects/session.h"

namespace zmsdk {

namespace in {
class service;
}

template <>
struct session_traits<in::service> {
    static constexpr int kind = session_base::incoming;
    static bool is_pstn(in::service& s);
    static void* system_pointer(in::service& s);
    static void start(in::service& s);
    static tag_pod_thread_priority thread_priority(in::service& s);
    static void start_thread(in::service& s, tag_pod_thread_priority priority);
};

class incoming_session final : public session<in::service> {
  public:
    // Does not wait for the call's thread: the registration is handled
    // before anything posted after it (wait_registered() waits for it).
    void start_session() override { start_and_register(false); }
    // The caller's custom data; false (`value` unchanged) when the INVITE
    // brought none or the session has no service.
    bool get_custom(std::string& value) const;
};

}  // namespace zmsdk
