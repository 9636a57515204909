#pragma once
// Per-state dispatch tables of a call machine over its context `System`.
// A state names, row by row, each event it takes without leaving and the
// class whose handler runs for it:
//
//   using alerting_table = ss::dispatch_table_of<system, alerting,
//       ss::rows<ss::by<api::ringer_cmd, alerting>, ss::by<api::set_media, ss::base_shared>>>;
//   class alerting : ..., public alerting_table {
//     public:
//       using alerting_table::on_event;   // the rows are the only handlers it has
//       using handlers = alerting_table::handlers;
//   };
//
// A row calls the named class's own on_event for the event, qualified, so
// no overload of a derived class can take its place unseen; a class that
// is no base of the state gives a static handle(). A state takes nothing
// its table does not list (the framework logs and drops the rest).
//
// Lists of rows join into one with rows_of<a, b>, and transitions the
// same way: transitions_of<own, leaving> is one zcl::smx::transition_list
// of both lists' transitions, in order.

#include <type_traits>

#include "sdk/zcl/smx/state.h"

namespace zmsdk {
namespace ss {

// One row: `Event` is handled by `Handler`.
template <class Event, class Handler>
struct by {
    using event_type = Event;
    using handler_type = Handler;
};

// Rows of a table, to be joined (dispatch_table_of).
template <class... Rows>
struct rows {};

namespace detail {

template <class System, class State, class Row>
class dispatch_row;

template <class System, class State, class Event, class Handler>
class dispatch_row<System, State, by<Event, Handler>> {
  public:
    void on_event(System* s, const Event& e) {
        if constexpr (std::is_base_of_v<Handler, State>) {
            static_cast<Handler&>(static_cast<State&>(*this)).Handler::on_event(s, e);
        } else {
            Handler::handle(s, e);
        }
    }
};

}  // namespace detail

template <class System, class State, class... Rows>
class dispatch_table : public detail::dispatch_row<System, State, Rows>... {
  public:
    using detail::dispatch_row<System, State, Rows>::on_event...;
    using handlers = zcl::smx::event_list<typename Rows::event_type...>;
    using rows_type = rows<Rows...>;
};

namespace detail {
template <class System, class State, class... Lists>
struct join;
template <class System, class State, class... R>
struct join<System, State, rows<R...>> {
    using type = dispatch_table<System, State, R...>;
};
template <class System, class State, class... A, class... B, class... Rest>
struct join<System, State, rows<A...>, rows<B...>, Rest...>
    : join<System, State, rows<A..., B...>, Rest...> {};
}  // namespace detail

template <class System, class State, class... Lists>
using dispatch_table_of = typename detail::join<System, State, Lists...>::type;

namespace detail {
template <class... Lists>
struct join_rows;
template <class... R>
struct join_rows<rows<R...>> {
    using type = rows<R...>;
};
template <class... A, class... B, class... Rest>
struct join_rows<rows<A...>, rows<B...>, Rest...> : join_rows<rows<A..., B...>, Rest...> {};
}  // namespace detail

// The rows of several lists as one list, in order.
template <class... Lists>
using rows_of = typename detail::join_rows<Lists...>::type;

namespace detail {
template <class... Lists>
struct join_transitions;
template <class... T>
struct join_transitions<zcl::smx::transition_list<T...>> {
    using type = zcl::smx::transition_list<T...>;
};
template <class... A, class... B, class... Rest>
struct join_transitions<zcl::smx::transition_list<A...>, zcl::smx::transition_list<B...>, Rest...>
    : join_transitions<zcl::smx::transition_list<A..., B...>, Rest...> {};
}  // namespace detail

template <class... Lists>
using transitions_of = typename detail::join_transitions<Lists...>::type;

}  // namespace ss
}  // namespace zmsdk
