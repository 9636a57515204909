#pragma once
// zmsdk::in::pending_call: an incoming call as the SDK manager receives
// it from its registration glue (built around the call's creation record),
// before its service (in::service) exists. The manager completes the
// record (its own address and NAT type, the call's settings) and then
// either makes the call's service from it (take()) or refuses the call.
//
// Until the record is taken it answers for the INVITE: reject() answers
// the INVITE with the given status and releases its SIP session, once; one
// destroyed before that refuses the call with unavailable_status
// (Temporarily Unavailable), so no INVITE is ever left without a final answer. Once
// taken, the INVITE is the call service's (which refuses it itself when it
// cannot be made, in::system).
//
// Threads: built on the registration service's thread, handed to the
// manager's inside an event; the record is written only there, before it
// is taken. reject() and the destructor may run on either thread (the
// protocol service's functions only post).

#include <atomic>
#include <memory>

#include "sdk/include/zcl/service_handle.h"
#include "sdk/zmsdk/in/service_create_info.h"

namespace zmsdk {
namespace in {

// How an INVITE is refused: answered with `status`, its SIP session released.
using invite_refusal = void (*)(tag_service_handle* protocol, void* session, short status);
// The protocol service's refusal (st_protocol_reject_incoming_session,
// then st_protocol_destroy_session_handle); nothing for a null session.
void refuse_invite(tag_service_handle* protocol, void* session, short status);

// The answers to an INVITE whose call does not go on: dropped unseen (or
// no call can take it), too many calls, the SDK stopping.
inline constexpr short unavailable_status = 480;
inline constexpr short busy_status = 486;
inline constexpr short stopping_status = 503;

class pending_call {
  public:
    explicit pending_call(std::shared_ptr<service_create_info> info,
                          invite_refusal refuse = &refuse_invite);
    ~pending_call();
    pending_call(const pending_call&) = delete;
    pending_call& operator=(const pending_call&) = delete;

    // The record; null once taken.
    const std::shared_ptr<service_create_info>& get_create_info() const { return info_; }

    // Answers the INVITE with `status` and releases its SIP session; later
    // calls, and calls after take(), do nothing. True when this call refused it.
    bool reject(short status);
    bool answered() const { return answered_.load(); }
    // Hands the record (and with it the INVITE) to the call's service; null
    // when the call was refused or taken already.
    std::shared_ptr<service_create_info> take();

  private:
    std::shared_ptr<service_create_info> info_;
    invite_refusal refuse_;
    std::atomic<bool> answered_{false};
};

using pending_call_ptr = std::shared_ptr<pending_call>;

}  // namespace in
}  // namespace zmsdk
