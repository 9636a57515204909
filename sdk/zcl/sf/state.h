#pragma once
// The base of every state of a service machine: a zcl::smx::state that also
// handles the framework's callback events (register_callback,
// unregister_callback) in every state. Derived states declare their own
// transitions and handlers as zcl::smx::state describes; these two need no
// declaration.

#include <exception>
#include <string>

#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/smx/state.h"
#include "sdk/zcl/smx/state_machine.h"

namespace zcl {
namespace sf {

class isystem;

class state : public zcl::smx::state {
  public:
    using common_state = zcl::sf::state;
    using common_handlers = zcl::smx::event_list<zcl::sf::event::register_callback,
                                                 zcl::sf::event::unregister_callback>;

    state(const std::string& module, const std::string& context, const std::string& name,
          isystem* system);
    state(const std::string& module, const std::string& context, const std::string& name,
          isystem* system, const zcl::smx::event& e);

    // Log "on_event: <event>, system=[<system>]", change the system's
    // callbacks, complete the event.
    void on_event(isystem* system, const zcl::sf::event::register_callback& e);
    void on_event(isystem* system, const zcl::sf::event::unregister_callback& e);
};

// The entry of a machine's working state: runs s->init(); a failure is
// logged as a failed transition (init gives back what it took) and gives
// false, so that the state can wait for another start.
template <class System>
bool try_init(System* s) {
    try {
        s->init();
        return true;
    } catch (const std::exception& x) {
        zcl::smx::log_transition_failure(static_cast<const void*>(s), x.what());
        return false;
    }
}

// The entry of a machine's final state: runs s->uninit() (a failure is
// logged as a failed transition) and then signals the final state all the
// same, so that a stop waiting for it always returns.
template <class System>
void uninit_and_signal_final(System* s) {
    try {
        s->uninit();
    } catch (const std::exception& x) {
        zcl::smx::log_transition_failure(static_cast<const void*>(s), x.what());
    }
    s->signal_final_state();
}

}  // namespace sf
}  // namespace zcl
