#pragma once
// The account-information machine: sends the "billing" SUBSCRIBE on
// start, waits for the server's acceptance and the first NOTIFY, reports
// every NOTIFY to the client, and on stop has the protocol service end the
// subscription, then signals its final state (which st_acctinfo_stop
// waits for).
//
//   state                  event               next                   entry action
//   idle                   start               subscribing            st_protocol_subscribe;
//   ev_subscribe_fail when refused idle                   stop                idle final state
//   subscribing            ev_subscribe_ok     notification_pending   -
//   subscribing            ev_subscribe_fail   unsubscribed           code 1 (reason 4); final
//   state if stopping subscribing            stop                unsubscribing          stopping;
//   end the subscription notification_pending   ev_notification     ready                  code 0
//   with the NOTIFY notification_pending   stop                unsubscribing          as above
//   ready                  ev_subscribe_fail   unsubscribed           as above
//   ready                  ev_notification     ready                  code 0 with the NOTIFY
//   ready                  stop                unsubscribing          as above
//   unsubscribing          ev_unsubscribe_ok   unsubscribed           final state if stopping
//   unsubscribing          stop                unsubscribed           final state
//   unsubscribed           stop                unsubscribed           final state
//
// Other events are dropped: silently in idle, subscribing, unsubscribing
// and unsubscribed, logged "unexpected event: %d" in notification_pending
// and ready. Every state takes the callback events (ids 0 and 1). The
// subscription renews itself in the protocol service before it expires; a
// refused renewal arrives as ev_subscribe_fail.

#include <string>

#include "sdk/st_protocol/custom_params.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/smx/event.h"

namespace st_acctinfo {

class system;

namespace fsm {
namespace event {

// An event of this machine: logs "firing event: <name>" when made.
struct named : zcl::smx::event {
    explicit named(const char* name);
};

struct start : named {
    static constexpr int id = 2;
    start() : named("start") {}
};
struct ev_subscribe_ok : named {
    static constexpr int id = 4;
    ev_subscribe_ok() : named("ev_subscribe_ok") {}
};
struct ev_subscribe_fail : named {
    static constexpr int id = 5;
    ev_subscribe_fail() : named("ev_subscribe_fail") {}
};
// A NOTIFY's body parts (by MIME subtype) and extension headers, copied.
struct ev_notification : named {
    static constexpr int id = 6;
    explicit ev_notification(rmp::custom_params c)
        : named("ev_notification"), custom(std::move(c)) {}
    rmp::custom_params custom;
};
struct ev_unsubscribe_ok : named {
    static constexpr int id = 9;
    ev_unsubscribe_ok() : named("ev_unsubscribe_ok") {}
};
struct stop : named {
    static constexpr int id = 10;
    stop() : named("stop") {}
};

}  // namespace event

class state_subscribing;
class state_notification_pending;
class state_ready;
class state_unsubscribing;
class state_unsubscribed;

// The base of the six states: module, log context and the state's name.
class acctinfo_state : public zcl::sf::state {
  public:
    acctinfo_state(const char* name, system* s);
    acctinfo_state(const char* name, system* s, const zcl::smx::event& e);
    // The catch-all of the states that drop what they do not take silently.
    void on_event(system*, const zcl::smx::any_event&) {}
    using zcl::sf::state::on_event;
};

class state_idle : public acctinfo_state {
  public:
    using transitions =
        zcl::smx::transition_list<zcl::smx::transition<event::start, state_subscribing>,
                                  zcl::smx::transition<event::stop, state_idle>>;
    using handlers = zcl::smx::event_list<zcl::smx::any_event>;
    explicit state_idle(system* s);
    state_idle(system* s, const event::stop& e);
};

class state_subscribing : public acctinfo_state {
  public:
    using transitions = zcl::smx::transition_list<
        zcl::smx::transition<event::ev_subscribe_ok, state_notification_pending>,
        zcl::smx::transition<event::ev_subscribe_fail, state_unsubscribed>,
        zcl::smx::transition<event::stop, state_unsubscribing>>;
    using handlers = zcl::smx::event_list<zcl::smx::any_event>;
    state_subscribing(system* s, const event::start& e);
};

class state_notification_pending : public acctinfo_state {
  public:
    using transitions =
        zcl::smx::transition_list<zcl::smx::transition<event::ev_notification, state_ready>,
                                  zcl::smx::transition<event::stop, state_unsubscribing>>;
    state_notification_pending(system* s, const event::ev_subscribe_ok& e);
};

class state_ready : public acctinfo_state {
  public:
    using transitions = zcl::smx::transition_list<
        zcl::smx::transition<event::ev_subscribe_fail, state_unsubscribed>,
        zcl::smx::transition<event::ev_notification, state_ready>,
        zcl::smx::transition<event::stop, state_unsubscribing>>;
    state_ready(system* s, const event::ev_notification& e);
};

class state_unsubscribing : public acctinfo_state {
  public:
    using transitions = zcl::smx::transition_list<
        zcl::smx::transition<event::ev_unsubscribe_ok, state_unsubscribed>,
        zcl::smx::transition<event::stop, state_unsubscribed>>;
    using handlers = zcl::smx::event_list<zcl::smx::any_event>;
    state_unsubscribing(system* s, const event::stop& e);
};

class state_unsubscribed : public acctinfo_state {
  public:
    using transitions =
        zcl::smx::transition_list<zcl::smx::transition<event::stop, state_unsubscribed>>;
    using handlers = zcl::smx::event_list<zcl::smx::any_event>;
    state_unsubscribed(system* s, const event::ev_subscribe_fail& e);
    state_unsubscribed(system* s, const event::ev_unsubscribe_ok& e);
    state_unsubscribed(system* s, const event::stop& e);
};

}  // namespace fsm
}  // namespace st_acctinfo
