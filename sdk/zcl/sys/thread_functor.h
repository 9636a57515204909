#pragma once
// Runs a function on a new thread: started at once by the constructor,
// joined by the destructor. Destroyed by its own function (on the thread
// itself), it does not wait: the thread, which ends once the function has
// returned, goes to the thread reaper (thread_reaper.h), which joins it.
// hand_to_reaper() does that before the functor goes, for an owner that
// knows on the thread that the thread is ending (so that a stop draining
// the reaper from then on waits for it); the functor, destroyed later on
// another thread, still waits for the thread. While the function runs,
// the thread's log lines carry its creator's context.

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/include/zcl/pod.h"
#include "sdk/zcl/sys/thread.h"

namespace zcl {
namespace sys {

class thread_functor {
  public:
    class thread_holder : public thread {
      public:
        explicit thread_holder(std::function<void()> body);
        void proc() override;

      private:
        uint32_t creator_;
        uint32_t running_ = 0;
        std::function<void()> body_;
    };

    // The priority only tells callers to run a thread at all: every thread
    // gets the platform's default attributes. Throws zcl::exception
    // "unable to create system thread" when no thread can be created.
    thread_functor(std::function<void()> body, tag_pod_thread_priority priority);
    // Waits until the function has returned (see above for its own thread).
    ~thread_functor();
    // On the thread itself, whose function is about to return: the reaper
    // holds the thread from now on as well (once only).
    void hand_to_reaper();
    thread_functor(const thread_functor&) = delete;
    thread_functor& operator=(const thread_functor&) = delete;

  private:
    // Shared with the reaper once handed over: whoever lets go last frees
    // it, never the thread itself (the reaper lets go only once joined).
    std::shared_ptr<thread_holder> holder_;
    bool handed_ = false;  // to the reaper; on the thread itself
};

}  // namespace sys
}  // namespace zcl
