#pragma once
// The machine core of zcl::smx: a machine over a System (its context object,
// handed to every state), an initial state, an exception policy and a
// policy for unexpected events.
//
//   using machine = zcl::smx::state_machine<my_system, idle,
//       zcl::smx::propagate_exception_proc, zcl::smx::ignore_unexpected_events>;
//   machine m(queue);  m.set_system(&system);
//   queue.post(go_event(...));
//   m.transit();       // runs everything queued, on the calling thread
//
// transit() handles the queued events one at a time: a transition of the
// current state runs the old state's exit action, then the target's entry
// action; otherwise the state's handler runs, or the unexpected-event policy
// when there is none. An exception (derived from std::exception) out of an
// entry or exit action or a handler is logged
// "transition failed, system=[<system>]: <what>", its event is dropped (a
// poster that waits for it is released with a failure) and the exception
// policy decides: propagate_exception_proc rethrows, post_exception_proc<E>
// posts E(what) at the front of the machine's queue and goes on. A handler
// that throws leaves the machine in its state; an entry or exit action that
// throws leaves it without a state, and such a machine ends: its queue
// exits, so it takes no more events and its driver finishes.
//
// A machine may be destroyed from its own thread, even by one of its
// handlers: the handler runs to its end (its state is not freed under it),
// the last state's exit action runs after it, what is still queued is
// dropped, and transit() returns false without touching the freed machine.
// An owner that must outlive the handler as well (a service with its
// system) asks for the machine to end first: state_machine_th::dispose.
//
// zcl::smx::state_machine_th (state_machine_th.h) adds the drivers: a
// thread of the machine's own, or a source on a run loop.

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zcl/smx/state.h"

namespace zcl {
namespace smx {

// What the pump list and the drivers run.
class state_machine_base {
  public:
    virtual ~state_machine_base();
    // Handles what is queued: true when the queue is empty, false once it
    // is exiting.
    virtual bool transit() = 0;
};

// Exception policies.
struct propagate_exception_proc {
    // Called while the exception is being handled: rethrows it.
    [[noreturn]] static void on_exception(event_queue& queue, const std::exception& e);
};

template <class E>
struct post_exception_proc {
    // E is built from the exception's what() text and handled next.
    static void on_exception(event_queue& queue, const std::exception& e) {
        queue.post(E(e.what()), priority::front);
    }
};

// Unexpected-event policy: logs "unexpected event: <id>" (module "ZCL",
// context "SM"); the event is dropped.
struct ignore_unexpected_events {
    static void on_unexpected(int id);
};

// Logs "transition failed, system=[<system>]: <what>" (module "ZCL",
// context "SM"): what the machine writes for a failed transition, and what a
// state that catches its own entry's failure writes too.
void log_transition_failure(const void* system, const char* what);

namespace detail {

class inode;

// A transition: builds the target node in *target, then the target state
// in it from the system and the event (its entry action). When the entry
// action throws, *target holds the node without a state. A plain function
// of the (system, event, target) types, so a machine's transitions are no
// objects that anyone would have to own or destroy.
using edge = void (*)(inode** target, void* system, void* event);

class inode {
  public:
    virtual ~inode();
    // The transition of the state for this event id, or null.
    virtual edge find_transition(int id) = 0;
    // Destroys the live state object (its exit action).
    virtual void exit() = 0;
    // Hands the event to the state's handler for the id (or its catch-all
    // handler); false when none applies.
    virtual bool on_event(void* system, int id, void* event) = 0;
    // Whether the state object is alive.
    virtual bool alive() const = 0;
};

template <class T>
struct transitions_of {
    using type = transition_list<>;
};
template <class T>
requires requires {
    typename T::transitions;
}
struct transitions_of<T> {
    using type = typename T::transitions;
};

template <class T>
struct handlers_of {
    using type = event_list<>;
};
template <class T>
requires requires {
    typename T::handlers;
}
struct handlers_of<T> {
    using type = typename T::handlers;
};

// Handlers that a base state declares for every state derived from it (the
// service framework's callback events); dispatched through State::common_state.
template <class T>
struct common_handlers_of {
    using type = event_list<>;
};
template <class T>
requires requires {
    typename T::common_handlers;
}
struct common_handlers_of<T> {
    using type = typename T::common_handlers;
};

template <class T>
constexpr int reaction_id() {
    if constexpr (requires { typename T::event_type; }) {
        return T::event_type::id;
    } else {
        return T::id;
    }
}

template <class... T>
constexpr bool ids_unique() {
    constexpr std::size_t n = sizeof...(T);
    if constexpr (n < 2) {
        return true;
    } else {
        constexpr std::array<int, n> ids{reaction_id<T>()...};
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                if (ids[i] == ids[j]) {
                    return false;
                }
            }
        }
        return true;
    }
}

template <class A, class B, class C>
struct reactions_unique;
template <class... T, class... H, class... C>
struct reactions_unique<transition_list<T...>, event_list<H...>, event_list<C...>> {
    static constexpr bool value = ids_unique<T..., H..., C...>();
};

template <class System, class State>
class node;

// The edge of Event to Target (defined below, once node is).
template <class System, class Event, class Target>
void make_transition(inode** target, void* system, void* event);

// Calls the state's handler for Event; the catch-all dispatcher wraps the
// event in an any_event.
template <class System, class State, class Event>
struct event_dispatcher {
    static void dispatch(System* system, State& state, void* event, int /*id*/) {
        state.on_event(system, *static_cast<const Event*>(event));
    }
};

template <class System, class State>
struct event_dispatcher<System, State, any_event> {
    static void dispatch(System* system, State& state, void* event, int id) {
        state.on_event(system, any_event{event, id});
    }
};

template <class System, class State>
class node final : public inode {
    using transitions = typename transitions_of<State>::type;
    using handlers = typename handlers_of<State>::type;
    using common = typename common_handlers_of<State>::type;
    static_assert(reactions_unique<transitions, handlers, common>::value,
                  "a state reacts at most once to an event id");

  public:
    node() = default;
    ~node() override { exit(); }
    node(const node&) = delete;
    node& operator=(const node&) = delete;

    void enter(System* system) { state_ = new State(system); }
    template <class Event>
    void enter(System* system, const Event& e) {
        state_ = new State(system, e);
    }

    edge find_transition(int id) override { return find_edge(id, transitions{}); }

    void exit() override {
        State* s = state_;
        state_ = nullptr;
        delete s;
    }

    bool on_event(void* system, int id, void* event) override {
        System* sys = static_cast<System*>(system);
        if (dispatch_all(sys, id, event, handlers{}) || dispatch_common(sys, id, event, common{})) {
            return true;
        }
        return dispatch_any(sys, id, event, handlers{});
    }

    bool alive() const override { return state_ != nullptr; }

  private:
    template <class... T>
    static edge find_edge([[maybe_unused]] int id, transition_list<T...>) {
        edge found = nullptr;
        ((found == nullptr && T::event_type::id == id
              ? (void)(found = &make_transition<System, typename T::event_type,
                                                typename T::target_type>)
              : (void)0),
         ...);
        return found;
    }

    template <class E>
    bool dispatch_one(System* system, int id, void* event) {
        if constexpr (std::is_same_v<E, any_event>) {
            return false;
        } else {
            if (E::id != id) {
                return false;
            }
            event_dispatcher<System, State, E>::dispatch(system, *state_, event, id);
            return true;
        }
    }

    template <class... E>
    bool dispatch_all([[maybe_unused]] System* system, [[maybe_unused]] int id,
                      [[maybe_unused]] void* event, event_list<E...>) {
        return (dispatch_one<E>(system, id, event) || ...);
    }

    template <class... E>
    bool dispatch_common(System* system, int id, void* event, event_list<E...>) {
        if constexpr (sizeof...(E) == 0) {
            return false;
        } else {
            using base_state = typename State::common_state;
            auto& base = static_cast<base_state&>(*state_);
            bool done = false;
            ((!done && E::id == id
                  ? (void)(done = true, event_dispatcher<System, base_state, E>::dispatch(
                                            system, base, event, id))
                  : (void)0),
             ...);
            return done;
        }
    }

    template <class... E>
    bool dispatch_any(System* system, int id, void* event, event_list<E...>) {
        if constexpr ((std::is_same_v<E, any_event> || ...)) {
            event_dispatcher<System, State, any_event>::dispatch(system, *state_, event, id);
            return true;
        } else {
            return false;
        }
    }

    State* state_ = nullptr;
};

template <class System, class Event, class Target>
void make_transition(inode** target, void* system, void* event) {
    auto* n = new node<System, Target>();
    *target = n;
    n->enter(static_cast<System*>(system), *static_cast<const Event*>(event));
}

// The part of every machine that does not depend on its types.
class machine_core : public state_machine_base {
  public:
    using exception_proc = void (*)(event_queue& queue, const std::exception& e);
    using unexpected_proc = void (*)(int id);

    // A stretch of code on the machine's thread that the machine may be
    // destroyed from (a transit, a driver's callback): the destructor marks
    // it gone, so that it returns without touching the machine again.
    class life_mark {
      public:
        explicit life_mark(machine_core& machine) : life_mark(machine, false) {}
        ~life_mark();
        life_mark(const life_mark&) = delete;
        life_mark& operator=(const life_mark&) = delete;

        bool gone() const { return gone_; }

      private:
        friend class machine_core;
        life_mark(machine_core& machine, bool transit);

        machine_core* machine_;
        life_mark* outer_;  // the calling thread's mark started before this one
        bool transit_;
        bool gone_ = false;
        // The node whose handler was running when the machine was destroyed
        // (transit marks only): deleted once that handler has returned.
        inode* orphan_ = nullptr;
    };

    // Destroyed on its own thread inside a transit: the current node goes
    // to that transit, which deletes it once the running handler returns.
    ~machine_core() override;

    // Handles what is queued (see above). When a dispose was deferred and
    // no driver runs the machine (pumped), it runs as this call's last step.
    bool transit() final;
    // Ends the machine: exit() on its queue.
    virtual void terminate();
    // Creates the initial state's node and enters the initial state. When
    // the entry action throws, the node is freed, the machine ends and the
    // exception goes on.
    void enter_start_state();
    // Deletes the current node (the last state's exit action runs).
    void delete_current_node();
    // The same, and the machine never enters a state again: what is done
    // before a deferred dispose frees the machine's owner.
    void close();

    bool has_current_node() const { return current_ != nullptr; }
    // Whether a transit of this machine runs on the calling thread: one of
    // its handlers (or what that called) is below the caller.
    bool in_transit_here() const;
    bool has_ended() const { return ended_; }
    event_queue& queue() const { return *queue_; }
    void* system_pointer() const { return system_; }

    // Used by the driver. `dispose` runs once the transit that is under way
    // on this thread has seen the queue exit: at the end of transit() for a
    // machine without a driver, else by the driver (take_dispose).
    void defer_dispose(std::function<void()> dispose);
    std::function<void()> take_dispose() { return std::exchange(dispose_, nullptr); }
    void set_driven() { driven_ = true; }

  protected:
    machine_core(event_queue& queue, exception_proc on_exception, unexpected_proc on_unexpected);
    virtual inode* make_start_node() = 0;
    void set_system_pointer(void* system) { system_ = system; }

  private:
    bool drain(const life_mark& mark);
    void handle(event_holder_base& holder, const life_mark& mark);
    void end();
    void drop_queued();
    // Whether `mark` is the outermost transit of this machine on its thread.
    bool outermost_transit(const life_mark& mark) const;

    void* system_ = nullptr;
    event_queue* queue_;
    inode* current_ = nullptr;
    exception_proc on_exception_;
    unexpected_proc on_unexpected_;
    bool ended_ = false;
    bool driven_ = false;
    int live_marks_ = 0;  // marks of this machine not gone (on the thread that runs it)
    std::function<void()> dispose_;
};

}  // namespace detail

template <class System, class Initial, class ExceptionPolicy, class UnexpectedPolicy>
class state_machine : public detail::machine_core {
  public:
    explicit state_machine(event_queue& queue, System* system = nullptr)
        : detail::machine_core(queue, &ExceptionPolicy::on_exception,
                               &UnexpectedPolicy::on_unexpected) {
        set_system_pointer(system);
    }

    void set_system(System* system) { set_system_pointer(system); }
    System* system() const { return static_cast<System*>(system_pointer()); }

  protected:
    detail::inode* make_start_node() override {
        auto n = std::make_unique<detail::node<System, Initial>>();
        n->enter(system());
        return n.release();
    }
};

}  // namespace smx
}  // namespace zcl
