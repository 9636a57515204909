#pragma once
// A thread of the process's pool: a started body runs on a parked worker
// when one waits, else on a worker made for it, and the worker parks again
// once the body has returned. Making a system thread costs its maker tens
// of microseconds (the clone, a stack), and on a machine whose every core
// is busy the new thread waits a whole scheduler slice for its first turn
// (3.8 ms at the median, measured with a busy loop on every core), where
// a parked worker that is woken runs within tens of microseconds. A
// call's set-up starts a dozen threads, one after another, on its road.
//
// The pool's bodies are the SDK's threads and the media engines': every
// worker runs with the short time slices of a call's road (TimeSlices.h).
//
// A body sees what a thread of its own would give it, but for the system
// thread's identity, which a later body may share:
//  - the thread's run loop (RunLoop::current()) ends when the body
//    returns, as it would end with its thread, so the next body that runs
//    there gets a new one; join() returns only after it has ended;
//  - other thread-local values live on from body to body (scratch buffers
//    and caches are all the tree keeps there).
//
//   os::PooledThread t;
//   if (!t.start([] { work(); })) { /* no thread could be made */ }
//   t.join();            // the body has returned and its loop has ended
//
// Threads: start, join and tryJoin from any thread but the body's own
// (join there is asserted). One PooledThread runs one body: start once.
// The destructor joins. At most kMaxParked workers wait parked; beyond
// that a worker ends after its body, and an ended worker is joined by the
// next start, or when the process exits (nothing is detached). The pool
// lives as long as the process: parked workers are still parked when it
// exits.

#include <cstddef>
#include <functional>
#include <memory>

namespace os {

namespace detail {
struct PooledRun;
}

class PooledThread {
  public:
    // Workers kept parked once their bodies have returned.
    static constexpr size_t kMaxParked = 64;

    PooledThread();
    ~PooledThread();
    PooledThread(const PooledThread&) = delete;
    PooledThread& operator=(const PooledThread&) = delete;

    // Runs `body` on a worker; false (and `body` dropped) when no system
    // thread can be made for it. Started once (asserted).
    bool start(std::function<void()> body);
    // Waits until the body has returned; at once when it never started.
    void join();
    // Whether the body has returned (or never started), without waiting.
    bool tryJoin();
    bool started() const { return static_cast<bool>(run_); }
    // Whether the caller runs inside this body now.
    bool isCurrent() const;

    // How many workers wait parked now.
    static size_t parkedCount();

  private:
    std::shared_ptr<detail::PooledRun> run_;
};

}  // namespace os
