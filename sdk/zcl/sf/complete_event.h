#pragma once
// Completion events: how the poster of an event waits until the machine
// has handled it.
//
//   zcl::sf::complete_event  an auto-reset event and a completed flag; the
//                            handler completes it, the poster waits on it.
//   zcl::sf::synch_event     base (or member) of an event whose poster may
//                            wait: every copy of the event, the queued one
//                            included, shares one complete_event.
//   zcl::sf::synch_event_ptr<E>  a synch_event and a shared E, posted with
//                            E's id when poster and machine share one object.
//
// An event that the machine drops unhandled is abandoned: its waiter is
// released, and its wait reports failure.

#include <atomic>
#include <memory>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sys/event.h"

namespace zcl {
namespace sf {

class complete_event {
  public:
    complete_event();
    complete_event(const complete_event&) = delete;
    complete_event& operator=(const complete_event&) = delete;

    // Marks it completed and sets the event.
    void complete();
    // Releases a waiter without completing it; nothing once completed.
    void abandon();
    bool completed() const { return completed_.load(); }
    // Completed or abandoned: a wait would return at once. Consumes nothing.
    bool settled() const { return completed_.load() || abandoned_.load(); }
    // Sets the event again once it is settled, so that the next of several
    // callers waiting for one completion (two stops) wakes as well.
    void pass_on();

    // Waits up to `milliseconds` (-1: no limit) for the event (the handle
    // is not used). True when it was completed in time; false on time-out
    // or when the event was abandoned. Auto-reset: one completion wakes
    // one wait.
    bool wait(tag_service_handle* handle, int milliseconds);
    // The same up to `deadline` on os::Clock::shared().
    bool wait_until(os::MonoTime deadline);

  private:
    zcl::sys::event event_;
    std::atomic<bool> completed_{false};
    std::atomic<bool> abandoned_{false};
};

class synch_event {
  public:
    // A new, not completed, completion event.
    synch_event();

    complete_event& completion() const { return *completion_; }
    const std::shared_ptr<complete_event>& completion_ptr() const { return completion_; }
    void complete() const { completion_->complete(); }
    // Called by the queue and the machine when the event is dropped.
    void abandon() const { completion_->abandon(); }

  private:
    std::shared_ptr<complete_event> completion_;
};

template <class E>
struct synch_event_ptr : synch_event {
    static constexpr int id = E::id;

    explicit synch_event_ptr(std::shared_ptr<E> e) : event(std::move(e)) {}

    std::shared_ptr<E> event;
};

}  // namespace sf
}  // namespace zcl
