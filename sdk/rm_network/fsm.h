#pragma once
// The machine of one component:
//
//   state         event               next          entry action
//   start         start               ready         -
//   ready         build_channel       building      the builder's buildRtp / buildRtcp; a
//                                                   builder that waits for the relay
//                                                   (relay_later) gets the request's
//                                                   time-out: relay_wait_over ends its wait
//   building      build_channel_early -             a new connection handler detects
//                                                   the list's first channels (local UDP,
//                                                   STUN) while the relay stage goes on
//                 build_channel_ok    detecting     that handler detects the rest of the
//                                                   list too, or a new one detects it all
//                 build_channel_fail  final         code 0 (1, "Failed to allocate relay")
//                 detect_fail         final         code 0 (1, "Failed to detect candidates")
//   detecting     detect_ok           available     code 0 (0, the candidate attributes)
//                 detect_fail         final         code 0 (1, "Failed to detect candidates")
//   available     connect             connecting    connect when the peer's list changed
//   connecting    connect_ok          connected     code 1 (0); keep-alive timer
//                 connect_fail        disconnected  code 1 (the failure)
//   connected     connect             reconnecting  same list: back to connected; changed
//                                                   and not the relay owner: connect_fail
//                                                   "Cant re-connect. Not the relay owner"
//                 connect_fail        disconnected
//   disconnected  connect             connecting    always a new attempt
//   reconnecting  connect_ok          connected
//                 connect_fail        disconnected
//   every state   stop                final         builder and handler closed; final signalled
//
// In every state: register_callback, unregister_callback, change_conn_mode
// (stores the mode). In connected: ka_timer (modes 1 and 3 send the
// keep-alive at once, others let it ride before the next packet). In
// final: late build_channel_early, build_channel_ok, detect_ok and
// connect_ok are dropped silently. Anything else is logged "unexpected
// event: %d" and dropped.

#include <memory>

#include "sdk/rm_network/events.h"
#include "sdk/rm_network/system.h"
#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/smx/state.h"

namespace rm_network {
namespace fsm {

class start;
class ready;
class building;
class detecting;
class available;
class connecting;
class connected;
class disconnected;
class reconnecting;
class final;

template <class E, class T>
using to = zcl::smx::transition<E, T>;

// The common base: change_conn_mode in every state.
class base : public zcl::sf::state {
  public:
    base(const char* name, system* s);
    base(const char* name, system* s, const zcl::smx::event& e);
    void on_event(system* s, const event::change_conn_mode& e);
};

class start : public base {
  public:
    using transitions = zcl::smx::transition_list<to<event::start, ready>, to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode>;
    explicit start(system* s);
};

class ready : public base {
  public:
    using transitions =
        zcl::smx::transition_list<to<event::build_channel, building>, to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode>;
    ready(system* s, const event::start& e);
};

class building : public base {
  public:
    using transitions =
        zcl::smx::transition_list<to<event::build_channel_ok, detecting>,
                                  to<event::build_channel_fail, final>,
                                  to<event::detect_fail, final>, to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode, event::relay_wait_over,
                                          event::build_channel_early>;
    building(system* s, const event::build_channel& e);
    void on_event(system* s, const event::relay_wait_over& e);
    void on_event(system* s, const event::build_channel_early& e);
    using base::on_event;

  private:
    // While the builder waits for the relay: the request's time-out.
    std::unique_ptr<zcl::sf::event_timer<event::relay_wait_over>> relay_wait_;
};

class detecting : public base {
  public:
    using transitions =
        zcl::smx::transition_list<to<event::detect_ok, available>, to<event::detect_fail, final>,
                                  to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode>;
    detecting(system* s, const event::build_channel_ok& e);
};

class available : public base {
  public:
    using transitions =
        zcl::smx::transition_list<to<event::connect, connecting>, to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode>;
    available(system* s, const event::detect_ok& e);
};

class connecting : public base {
  public:
    using transitions =
        zcl::smx::transition_list<to<event::connect_ok, connected>,
                                  to<event::connect_fail, disconnected>, to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode>;
    connecting(system* s, const event::connect& e);
};

class connected : public base {
  public:
    using transitions =
        zcl::smx::transition_list<to<event::connect, reconnecting>,
                                  to<event::connect_fail, disconnected>, to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode, event::ka_timer>;
    connected(system* s, const event::connect_ok& e);
    void on_event(system* s, const event::ka_timer& e);
    using base::on_event;

  private:
    std::unique_ptr<zcl::sf::event_timer<event::ka_timer>> timer_;
};

class disconnected : public base {
  public:
    using transitions =
        zcl::smx::transition_list<to<event::connect, connecting>, to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode>;
    disconnected(system* s, const event::connect_fail& e);
};

class reconnecting : public base {
  public:
    using transitions =
        zcl::smx::transition_list<to<event::connect_ok, connected>,
                                  to<event::connect_fail, disconnected>, to<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::change_conn_mode>;
    reconnecting(system* s, const event::connect& e);
};

class final : public base {
  public:
    using transitions = zcl::smx::transition_list<to<event::stop, final>>;
    using handlers =
        zcl::smx::event_list<event::change_conn_mode, event::build_channel_early,
                             event::build_channel_ok, event::detect_ok, event::connect_ok>;
    final(system* s, const event::stop& e);
    final(system* s, const event::build_channel_fail& e);
    final(system* s, const event::detect_fail& e);
    void on_event(system*, const event::build_channel_early&) {}
    void on_event(system*, const event::build_channel_ok&) {}
    void on_event(system*, const event::detect_ok&) {}
    void on_event(system*, const event::connect_ok&) {}
    using base::on_event;
};

}  // namespace fsm
}  // namespace rm_network
