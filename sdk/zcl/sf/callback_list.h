#pragma once
// Lists of client callbacks: (function, context) items in registration
// order. The address of an item is its tag_service_callback_handle; a
// handle given back is only ever compared with the items' addresses.
//
//   zcl::st_callback_list<F>  no lock: changed and called on one thread
//                             (the machine's).
//   zcl::callback_list<F>     under a recursive zcl::sys::mutex; while the
//                             list is being called (a nested call
//                             included), the calling thread may not
//                             change it (zcl::exception "add() side
//                             effect" / "remove() side effect"), and other
//                             threads wait until the calls are over.

#include <memory>
#include <utility>
#include <vector>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sys/mutex.h"
#include "sdk/zcl/sys/scoped_guard.h"

namespace zcl {

template <class F>
struct callback_item {
    F function;
    void* context;
};

namespace detail {
[[noreturn]] void callback_list_side_effect(const char* what, const char* file, int line);
}  // namespace detail

template <class F>
class st_callback_list {
  public:
    using item = callback_item<F>;

    tag_service_callback_handle* add(F function, void* context) {
        return add_item(std::make_shared<item>(item{function, context}));
    }

    // Appends an item made beforehand (its handle already given out).
    tag_service_callback_handle* add_item(std::shared_ptr<item> made) {
        items_.push_back(std::move(made));
        return handle_of(items_.back().get());
    }

    static tag_service_callback_handle* handle_of(const item* i) {
        return reinterpret_cast<tag_service_callback_handle*>(const_cast<item*>(i));
    }

    // Removes the first item with this address; an unknown handle changes nothing.
    void remove(tag_service_callback_handle* handle) {
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (handle_of(it->get()) == handle) {
                items_.erase(it);
                return;
            }
        }
    }

    // Calls `call(item)` for every item in registration order. An item
    // removed by one of the calls is still called in this round.
    template <class Call>
    void for_each(Call&& call) const {
        const std::vector<std::shared_ptr<item>> snapshot = items_;
        for (const auto& i : snapshot) {
            call(*i);
        }
    }

    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }

  private:
    std::vector<std::shared_ptr<item>> items_;
};

template <class F>
class callback_list {
  public:
    using item = callback_item<F>;

    callback_list() = default;
    callback_list(const callback_list&) = delete;
    callback_list& operator=(const callback_list&) = delete;

    tag_service_callback_handle* add(F function, void* context) {
        zcl::sys::scoped_guard guard(mutex_);
        if (signalling_ != 0) {
            detail::callback_list_side_effect("add() side effect", __FILE__, __LINE__);
        }
        return list_.add(function, context);
    }

    tag_service_callback_handle* add_item(std::shared_ptr<item> made) {
        zcl::sys::scoped_guard guard(mutex_);
        if (signalling_ != 0) {
            detail::callback_list_side_effect("add() side effect", __FILE__, __LINE__);
        }
        return list_.add_item(std::move(made));
    }

    void remove(tag_service_callback_handle* handle) {
        zcl::sys::scoped_guard guard(mutex_);
        if (signalling_ != 0) {
            detail::callback_list_side_effect("remove() side effect", __FILE__, __LINE__);
        }
        list_.remove(handle);
    }

    // Calls every item under the mutex; an exception from a call ends the
    // signal (the mutex released) and goes on. A call may signal the list
    // again: the outer signal stays a signal until it ends itself.
    template <class Call>
    void for_each(Call&& call) {
        zcl::sys::scoped_guard guard(mutex_);
        struct depth {
            explicit depth(int& n) : n(n) { ++n; }
            ~depth() { --n; }
            int& n;
        } mark(signalling_);
        list_.for_each(call);
    }

    // Drops every item. False (nothing dropped) while the list is being
    // called on this thread.
    [[nodiscard]] bool clear() {
        zcl::sys::scoped_guard guard(mutex_);
        if (signalling_ != 0) {
            return false;
        }
        list_.clear();
        return true;
    }

    std::size_t size() {
        zcl::sys::scoped_guard guard(mutex_);
        return list_.size();
    }

  private:
    zcl::sys::mutex mutex_;
    st_callback_list<F> list_;
    int signalling_ = 0;  // signals under way on the thread that holds the mutex
};

}  // namespace zcl
