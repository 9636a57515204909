#pragma once
// zmsdk::session_base: a call as its manager (the SDK manager, a conference
// or its mixer) holds it. Its address is the call's session handle, the key
// of the manager's session table and the first argument of every client
// report about the call; the manager keeps it alive by shared pointer until
// it erases it from the table. The object never moves.
//
// The kinds (incoming 0, outgoing 1, conference 2) derive from it through
// zmsdk::session<S> (session.h); each holds the call's service, whose
// machine runs the call, and turns the machine's signals into
// notifications on the manager's queue.
//
//   session->post(api::hold());      // false when the call has no live service
//   session->start_session();
//   session->stop_session();         // once; no notification after it
//
// Threads: created, started, stopped and read on the thread of the
// machine that owns it (the manager's); the manager's fields below are
// written there only. The last reference may go on any thread.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "sdk/zcl/smx/event_queue.h"

namespace zmsdk {

class session_base {
  public:
    enum kind : int { incoming = 0, outgoing = 1, conference = 2 };

    session_base() : status_time(std::time(nullptr)) {}
    virtual ~session_base();
    session_base(const session_base&) = delete;
    session_base& operator=(const session_base&) = delete;

    virtual int get_type() const = 0;  // kind
    // The queue of the call's machine, found through the runtime's registry
    // of live services; null (logged "the service is corrupted") when the
    // session has no service or its service is no longer live.
    virtual zcl::smx::event_queue* get_service_queue() = 0;
    // The call machine's context (its system object); null without a service.
    virtual void* get_system_pointer() const = 0;
    virtual bool is_pstn_session() const = 0;
    virtual void start_session() = 0;
    // Stops the call's service and removes the session's callback from it,
    // once; from then on none of the call's signals reaches the manager.
    virtual void stop_session() = 0;
    virtual bool is_stopped() const = 0;
    // The release reason the call's machine recorded itself (after a media
    // error that named one), which the client is told instead of the one
    // its final state maps to; false when it recorded none.
    virtual bool recorded_release(int& reason) const {
        (void)reason;
        return false;
    }

    // The id an incoming call names to join this conference; empty for the
    // other kinds.
    virtual std::string get_conference_id() const { return std::string(); }

    // Queues a copy of `e` at the back of the call's queue; false (nothing
    // queued) when the call has no live service.
    template <zcl::smx::machine_event E>
    bool post(const E& e) {
        zcl::smx::event_queue* queue = get_service_queue();
        if (queue == nullptr) {
            return false;
        }
        queue->post(e);
        return true;
    }

    int32_t last_status = 0;   // zmsdk_call_status last reported to the client; 0 none
    std::time_t status_time;   // creation, then the last status report
    bool waiting = false;      // the connect acknowledgement is being held back
    bool sound_board = false;  // the client was told the sound board is there
    bool sound_track = false;  // the client was told the sound track is there
    std::shared_ptr<void> shared_slot;
};

using session_ptr = std::shared_ptr<session_base>;

}  // namespace zmsdk
