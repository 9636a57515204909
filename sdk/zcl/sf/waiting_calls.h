#pragma once
// The calls waiting on one service's machine (zcl::sf::waiting_calls). A
// caller that posted a request and waits for the machine to complete it
// waits here, bounded by a limit on os::Clock::shared() counted from the
// moment it entered (before its request was posted); the service's
// stop releases every request waiting at once, and its end every wait
// (stops included), each with the result `released`.
//
//   waiting_calls::ticket t = s.waits()->enter(done);   // under service::use(),
//   s.get_queue().post(request);                        // before the post
//   if (t.wait(limit_ms) != wait_result::completed) { ...log... }   // outside it
//   s.waits()->release(waiter::request);                // the service's stop
//   s.waits()->release(waiter::stop);                   // its end: every wait
//
// A wait is entered before its request is posted, so that a release
// between the post and the wait is not missed.
//
// Held by shared reference, so that a wait under way may outlive its
// service. A completion shared by several waiters (two stops) wakes each.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/Clock.h"

namespace zcl {
namespace sf {

class complete_event;

enum class wait_result {
    completed,  // the machine completed the request
    dropped,    // the machine dropped it unhandled
    released,   // the service's stop or end let the caller go
    timed_out,  // the limit passed first
};

// What a caller waits for: a request (released by the stop), or a stop
// (released only by the service's end).
enum class waiter { request, stop };

// The words of a failed wait's log line ("did not answer within the limit").
const char* describe(wait_result r);

class waiting_calls : public std::enable_shared_from_this<waiting_calls> {
    struct entry {
        std::shared_ptr<complete_event> done;
        waiter kind;
        os::MonoTime entered;
        bool released = false;
    };

  public:
    // One caller's wait, from its entry to its end (or destruction).
    class ticket {
      public:
        ticket(ticket&&) noexcept = default;
        ticket& operator=(ticket&&) noexcept = default;
        ~ticket();

        // Waits for the completion until `limit_ms` (-1: no limit) have
        // passed since the entry; once.
        wait_result wait(int limit_ms);

      private:
        friend class waiting_calls;
        ticket(std::shared_ptr<waiting_calls> owner, std::unique_ptr<entry> e);
        void leave();

        std::shared_ptr<waiting_calls> owner_;
        std::unique_ptr<entry> entry_;
    };

    // Enters a wait for `done` (held by shared reference in a shared_ptr).
    ticket enter(std::shared_ptr<complete_event> done, waiter kind = waiter::request);
    // Releases every wait entered of `kind`, and with waiter::stop the
    // requests as well. Waits entered later are not affected.
    void release(waiter kind);
    // How many waits are entered now.
    size_t waiting() const;

  private:
    mutable std::mutex mutex_;
    std::vector<entry*> entries_;
};

}  // namespace sf
}  // namespace zcl
