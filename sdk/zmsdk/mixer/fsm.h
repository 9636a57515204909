#pragma once
// The mixer's machine (zmsdk::mixer::fsm) over zmsdk::mixer::system:
//
//   start  --api::start-->  ready  --api::stop-->  final
//   start  --api::stop-->   final
//
// `ready` joins each conf::add_incoming and takes the joined calls'
// notify_session_state; `final`'s entry hangs every joined call up and
// tells the owner (code 0) before it signals the final state. `final` is
// never left: it still completes callback registrations and removals, and
// logs and drops everything else. Every state takes the registrations;
// what a state does not take is logged as unexpected and dropped (a
// conf::add_incoming before api::start is not kept for later: the call is
// not joined and its service goes with the event).
//
// Threads: the mixer machine's.

#include "sdk/zcl/sf/state.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/mixer/system.h"

namespace zmsdk {
namespace mixer {
namespace fsm {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;
using zcl::smx::any_event;
using zcl::smx::event_list;
using zcl::smx::transition;
using zcl::smx::transition_list;

class ready;
class final;

class start : public zcl::sf::state {
  public:
    using transitions =
        transition_list<transition<api::start, ready>, transition<api::stop, final>>;
    explicit start(system* s);
};

class ready : public zcl::sf::state {
  public:
    using transitions = transition_list<transition<api::stop, final>>;
    using handlers = event_list<ev::conf::add_incoming, ev::notify_session_state>;
    ready(system* s, const api::start& e);
    using zcl::sf::state::on_event;
    void on_event(system* s, const ev::conf::add_incoming& e);
    void on_event(system* s, const ev::notify_session_state& e);
};

class final : public zcl::sf::state {
  public:
    using handlers = event_list<any_event>;
    final(system* s, const api::stop& e);
    using zcl::sf::state::on_event;
    void on_event(system* s, const any_event& e);
};

}  // namespace fsm
}  // namespace mixer
}  // namespace zmsdk
