#pragma once
// The owner of the SDK's threads that their own owner cannot join: a
// thread whose owner lets go of it on the thread itself (a machine released
// or destroyed by one of its own handlers) cannot wait for itself, so it is
// handed here, still running, and joined later by someone else. Nothing is
// ever detached: a thread the SDK starts is joined by its owner or here.
//
//   zcl::sys::thread_reaper::shared().adopt(my_thread);             // on my_thread
//   ...
//   zcl::sys::thread_reaper::shared().join_all(limit_ms);           // the SDK stops
//
// join_all is what the SDK's stop calls once every service it ran has been
// released, and what its end (the destroy of an SDK handle) calls again for
// the threads let go of after the stop: when it returns, every thread
// adopted before it (or while it ran) has ended and been joined, but those
// that did not end in time and the caller's own thread, which stay for the
// next call. adopt() joins without waiting the adopted threads that have
// ended already, so that a long-running client does not gather ended
// threads between stops.
//
// Threads: any thread adopts (the adopted thread itself included) and
// joins. The shared reaper is never destroyed, so a thread that ends while
// the process exits can still hand itself over.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/zcl/sys/thread.h"

namespace zcl {
namespace sys {

class thread_reaper {
  public:
    thread_reaper() = default;
    // Joins every thread still held (without limit).
    ~thread_reaper();
    thread_reaper(const thread_reaper&) = delete;
    thread_reaper& operator=(const thread_reaper&) = delete;

    // The process's reaper, which the SDK's stop drains.
    static thread_reaper& shared();

    // Holds a started thread until it is joined (null is ignored): one
    // that nobody else joins, or whose owner, still holding it, may join
    // it as well. Then joins, without waiting, the held threads that have
    // ended.
    void adopt(std::shared_ptr<thread> t);
    // Runs `body` on a new thread that the reaper holds from the start, for
    // work that no owner waits for (the thread carries its creator's log
    // context). Throws zcl::exception "unable to create system thread"
    // when no thread can be created.
    void spawn(std::function<void()> body);
    // Joins and deletes the adopted threads, waiting for them to end until
    // one deadline `milliseconds` after the call (-1: no limit, on
    // os::Clock::shared()) that all of them share; one that has not ended
    // by then is kept and logged, and so is the calling thread's own.
    // Returns how many were joined.
    std::size_t join_all(int milliseconds);
    // How many adopted threads are not joined yet.
    std::size_t held() const;

  private:
    // Takes the threads out, but the calling thread's own.
    std::vector<std::shared_ptr<thread>> take_others();
    void give_back(std::vector<std::shared_ptr<thread>> kept);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<thread>> threads_;
};

}  // namespace sys
}  // namespace zcl
