#pragma once
// The waited requests of a machine, by type, so that a state which does not
// take them can refuse them: the poster is released at once with a
// failure instead of waiting for an answer that never comes.
//
//   using all_waited = zcl::sf::waited_events<ev::count_codecs, ev::pin_stop, ...>;
//   void final::on_event(system*, const zcl::smx::any_event& e) { all_waited::refuse(e); }

#include <type_traits>

#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/smx/event.h"
#include "sdk/zcl/smx/state_machine.h"

namespace zcl {
namespace sf {

template <class... E>
struct waited_events {
    // Whether an event of this id is one of the list.
    static constexpr bool contains(int id) { return ((E::id == id) || ...); }

    // Abandons the event when it is one of the list; true then.
    static bool refuse(const zcl::smx::any_event& e) {
        bool found = false;
        (
            [&] {
                if (const auto* w = e.as<E>()) {
                    w->abandon();
                    found = true;
                }
            }(),
            ...);
        return found;
    }

    // A waited one of the list is refused; any other event is logged as
    // unexpected ("unexpected event: %d") and dropped.
    static void refuse_or_unexpected(const zcl::smx::any_event& e) {
        if (contains(e.event_id)) {
            refuse(e);
        } else {
            zcl::smx::ignore_unexpected_events::on_unexpected(e.event_id);
        }
    }
};

}  // namespace sf
}  // namespace zcl

namespace zcl {
namespace sf {

// Runs a state's handler of a request and completes the request when its
// poster waits: with true, or with what the handler returned where it
// returns a bool (false: not done, the poster is released with a failure).
template <class E, class Handle>
void handle_request(const E& e, Handle&& handle) {
    bool done = true;
    if constexpr (std::is_same_v<decltype(handle()), bool>) {
        done = handle();
    } else {
        handle();
    }
    if constexpr (std::is_base_of_v<synch_event, E>) {
        if (done) {
            e.complete();
        } else {
            e.abandon();
        }
    }
}

}  // namespace sf
}  // namespace zcl
