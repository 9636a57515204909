#pragma once
// The SDK manager's holders of its signalling services, each a
// generic_service over the component's flat functions (system_functions.h):
//
//   st_protocol_w  the SIP protocol service every call signals through;
//                  made and owned by the manager, or an existing one
//                  borrowed (never stopped nor released). Its callbacks
//                  are ignored.
//   st_reg         the registration service. Each callback becomes one
//                  event of zmsdk::fsm::event::streg (signalling_events.h)
//                  at the back of the manager's queue:
//                    1 login_ok (the 200's "Z-Keepalive" min and max, items
//                      apart by "," or ";",
//                      58 and 598 when absent, held to a sane range)
//                    2 login_failed, 3 authenticating, 4 network_error
//                    5, 6 logout_ok (a failed sign-out counts as done)
//                    7 new_incoming_session, with the call's service
//                      built around its creation record
//                      (in/incoming_record.h)
//                  0, negative codes and codes above 7 post nothing.
//   st_acctinfo    the account-information service: a notification with
//                  a "billing+xml" part (the name exact) posts
//                  stacct::account_info with its text; nothing else posts.
//
// An INVITE whose call cannot be built (or whose event cannot be posted)
// is never left unanswered: it is refused with in::unavailable_status and
// its SIP session released. A record missing from a callback posts a
// defined value (an empty text, reason 7 or 5, the default keep-alives),
// logged.
//
// Threads: built and destroyed on the manager's thread, never inside a
// callback of the same service; on_event on the component's thread, where
// it only posts to the manager's queue.

#include <functional>
#include <memory>

#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/generic_service.h"
#include "sdk/zmsdk/in/pending_call.h"
#include "sdk/zmsdk/system/system_functions.h"

namespace zmsdk {

class st_protocol_w final : public generic_service<tag_st_protocol_create_info> {
  public:
    // Creates the service from `info`; this holder owns it.
    st_protocol_w(const st_protocol_functions& api, const tag_st_protocol_create_info& info,
                  zcl::smx::event_queue& queue);
    // Borrows `handle` (the client's): only the callback is registered.
    st_protocol_w(const st_protocol_functions& api, tag_service_handle* handle,
                  zcl::smx::event_queue& queue);
    ~st_protocol_w() override;

    // Whether the service was made here (and is released with the holder).
    bool owns_service() const { return functions().release != nullptr; }

  protected:
    void on_event(int code, void* data) override;
};

class st_reg final : public generic_service<tag_st_reg_create_info> {
  public:
    // Builds the service of an incoming call around its record.
    using incoming_factory =
        std::function<in::pending_call_ptr(std::shared_ptr<in::service_create_info>)>;

    // Creates the registration service over `protocol` (which the incoming
    // calls' records name too) and registers for its callbacks. An empty
    // factory makes in::pending_call with `refuse`.
    st_reg(const st_reg_functions& api, const tag_st_reg_create_info& info,
           zcl::smx::event_queue& queue, tag_service_handle* protocol, in::invite_refusal refuse,
           incoming_factory make_incoming = {});
    ~st_reg() override;

    tag_service_handle* protocol() const { return protocol_; }

  protected:
    void on_event(int code, void* data) override;

  private:
    void on_registered(const void* data);
    void on_incoming(const void* data);

    zcl::smx::event_queue& queue_;
    tag_service_handle* protocol_;
    in::invite_refusal refuse_;
    incoming_factory make_incoming_;
};

class st_acctinfo final : public generic_service<tag_st_acctinfo_create_info> {
  public:
    st_acctinfo(const st_acctinfo_functions& api, const tag_st_acctinfo_create_info& info,
                zcl::smx::event_queue& queue);
    ~st_acctinfo() override;

  protected:
    void on_event(int code, void* data) override;

  private:
    zcl::smx::event_queue& queue_;
};

}  // namespace zmsdk
