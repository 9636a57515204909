#pragma once
// zmsdk::st_session: the glue between one call's session service (the
// st_session_* flat interface, reached through st_session_functions) and
// the call's state machine. It creates the service from the call's create
// record, and turns every callback of the service into an event of the sts
// family (sts_events.h) posted at the back of the machine's queue:
//
//   code  posted                      code  posted
//   0     allocation_info (or         13    remote_hold
//         allocation_failed)          14    remote_resume
//   1     allocation_failed           18    update_ok (with the answer)
//   2     trying                      19    update_failed
//   3, 4  ringback, progress          20    remote_update (with the offer)
//   6     connected (with the answer) 21    remote_update_ok
//   7     accept_ack                  22    remote_update_fail
//   8     released                    23    custom_msg (delivered)
//   9-12  hold_ok, hold_fail,         24    custom_msg (failed)
//         resume_ok, resume_fail      25    remote_custom_msg
// Codes 5, 15, 16, 17 and every other code post nothing.
//
// The allocation answer (st_session_cb_allocation_ok) becomes
// allocation_info only when it holds at least one relay token that is not
// empty (read_allocation_answer); otherwise allocation_failed. The tokens
// are never logged.
//
// A failure while copying a record or posting its event (a record missing,
// memory exhausted) never leaves the callback: it is logged, and
// allocation_failed (st_session_cb_allocation_ok and
// st_session_cb_allocation_fail) or a media_error (media type 0, kind 0:
// the call is told of a media error) is posted instead.
//
// Threads: construction and destruction on the call machine's thread;
// on_event on the session service's thread (it only posts to the queue,
// which any thread may). Starting and stopping the service are the call
// machine's business.

#include <variant>

#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/generic_service.h"
#include "sdk/zmsdk/common/st_session_functions.h"
#include "sdk/zmsdk/common/sts_events.h"

namespace zmsdk {

// The event that answers a relay-allocation request, from the answer's
// custom data (outside input): allocation_info with the "Z-Server-Info"
// and "Z-Peer-User-Agent" texts, the relay tokens and whether
// "Z-PSTN-Info" marks a telephone call, or allocation_failed when it holds
// no usable token. The tokens are the texts of the <token> elements of the
// first "zelvo+xml" content (the name compared exactly), in order, empty
// ones left out; when that gives none, the "Z-Token" header when it is not
// empty.
std::variant<fsm::event::sts::allocation_info, fsm::event::sts::allocation_failed>
read_allocation_answer(const tag_zelvo_custom_data& answer);

class st_session final : public generic_service<tag_st_session_create_info> {
  public:
    // Creates the call's session service from `info` through `api` and
    // registers for its callbacks (failures: generic_service.h). `queue`
    // outlives the object.
    st_session(const tag_st_session_create_info& info, zcl::smx::event_queue& queue,
               const st_session_functions& api = st_session_flat_functions());
    ~st_session() override;

    // The session service's functions, for the requests of the call.
    const st_session_functions& api() const { return api_; }

  protected:
    void on_event(int code, void* data) override;

  private:
    void report_failure(int code, const char* what);

    const st_session_functions api_;
    zcl::smx::event_queue& queue_;
};

}  // namespace zmsdk
