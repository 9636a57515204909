#pragma once
// The three states that the audio and the video media control's machines
// share, as bases over the machine's names (zcl::sf::machine_event: static
// members `module` and `context`) and its waited requests
// (zcl::sf::waited_events). Each machine's states derive from these and add
// their transitions and handler lists (fsm.h):
//
//   start  a waited request is refused (completed false); any other event
//          is logged "unexpected event: %d" and dropped.
//   idle   the entry tries system::init (zcl::sf::try_init). Until one try
//          succeeded, a request is refused or logged as unexpected as in
//          start (Derived::not_ready) and another start tries again; a
//          failed try is handed to Derived::init_failed. Once ready, a
//          start is unexpected and every other request is logged by name
//          ("on_event") and handled by Derived::handle
//          (zcl::sf::handle_request).
//   final  the entry runs system::uninit and signals the final state
//          (zcl::sf::uninit_and_signal_final); a waited request is refused,
//          anything else dropped silently.
//
//   class idle : public media_state::idle<idle, event::names, all_waited, event::start> {
//       friend media_state::idle<idle, event::names, all_waited, event::start>;
//       void handle(system* s, const event::count_codecs& e);
//   };
//
// Threads: the machine's own, as every state.

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/sf/waited_events.h"
#include "sdk/zcl/smx/event.h"
#include "sdk/zcl/smx/state_machine.h"

namespace rmc_audio {
namespace media_state {

template <class Names, class AllWaited>
class start : public zcl::sf::state {
  public:
    explicit start(zcl::sf::isystem* s)
        : zcl::sf::state(Names::module, Names::context, "start", s) {}
    void on_event(zcl::sf::isystem*, const zcl::smx::any_event& e) {
        AllWaited::refuse_or_unexpected(e);
    }
};

template <class Derived, class Names, class AllWaited, class Start>
class idle : public zcl::sf::state {
  public:
    template <class System>
    idle(System* s, const Start& e) : zcl::sf::state(Names::module, Names::context, "idle", s, e) {
        try_init(s);
    }

    // A start while idle: unexpected, or another try of init after a failed one.
    template <class System>
    void on_event(System* s, const Start&) {
        if (ready_) {
            zcl::smx::ignore_unexpected_events::on_unexpected(Start::id);
            return;
        }
        try_init(s);
    }

    // Every other request of the list: logged by name, handled, completed
    // when its poster waits: with true, or with what handle() returned
    // where it returns a bool (false: not done).
    template <class System, class E>
    void on_event(System* s, const E& e) {
        if (!ready_) {
            Derived::not_ready(E::id, &e);
            return;
        }
        zlog_status(Names::module, "on_event", "%s", e.name().c_str());
        zcl::sf::handle_request(e, [&] { return static_cast<Derived*>(this)->handle(s, e); });
    }

  protected:
    // What arrives before init succeeded, unless Derived has its own.
    static void not_ready(int id, const void* e) {
        AllWaited::refuse_or_unexpected(zcl::smx::any_event{e, id});
    }
    // A failed init, after its line; nothing unless Derived has its own.
    static void init_failed(zcl::sf::isystem*) {}

  private:
    template <class System>
    void try_init(System* s) {
        ready_ = zcl::sf::try_init(s);
        if (!ready_) {
            Derived::init_failed(s);
        }
    }

    bool ready_ = false;
};

template <class Names, class AllWaited, class Stop>
class final : public zcl::sf::state {
  public:
    template <class System>
    final(System* s, const Stop& e) : zcl::sf::state(Names::module, Names::context, "final", s, e) {
        zcl::sf::uninit_and_signal_final(s);
    }
    void on_event(zcl::sf::isystem*, const zcl::smx::any_event& e) { AllWaited::refuse(e); }
};

}  // namespace media_state
}  // namespace rmc_audio
