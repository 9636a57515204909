#include "platform/os/PooledThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/Assert.h"
#include "platform/os/RunLoop.h"
#include "platform/os/TimeSlices.h"

namespace os {

namespace detail {

// One body's run, shared by its PooledThread and the worker that runs it.
struct PooledRun {
    std::function<void()> body;
    std::atomic<std::thread::id> runner{};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;  // under mutex

    // Runs the body and ends what its thread would end with it.
    void perform() {
        runner.store(std::this_thread::get_id());
        body();
        // What the body held goes on its thread, before anyone is released.
        body = nullptr;
        RunLoop::endCurrent();
        runner.store(std::thread::id());
    }

    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
    }
};

}  // namespace detail

namespace {

using detail::PooledRun;

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<PooledRun> next;  // under mutex
    std::thread thread;               // set under mutex, before the worker reads `next`
};

class Pool {
  public:
    static Pool& shared() {
        static Pool* pool = new Pool();  // lives as long as the process
        return *pool;
    }

    bool run(std::shared_ptr<PooledRun> run) {
        joinEnded();
        Worker* parked = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!parked_.empty()) {
                parked = parked_.back();  // the last parked is the warmest
                parked_.pop_back();
            }
        }
        if (parked != nullptr) {
            {
                std::lock_guard<std::mutex> lock(parked->mutex);
                parked->next = std::move(run);
            }
            parked->wake.notify_one();
            return true;
        }
        return make_worker(std::move(run));
    }

    size_t parked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return parked_.size();
    }

  private:
    // The workers that ended are joined when the process exits too, as no
    // start may come after them.
    Pool() {
        std::atexit([] { shared().joinEnded(); });
    }

    void joinEnded() {
        std::vector<std::unique_ptr<Worker>> ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended.swap(ended_);
        }
        for (auto& w : ended) {
            w->thread.join();
        }
    }

    bool make_worker(std::shared_ptr<PooledRun> run) {
        auto owned = std::make_unique<Worker>();
        Worker* w = owned.get();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            live_.push_back(std::move(owned));
        }
        std::unique_lock<std::mutex> lock(w->mutex);
        w->next = std::move(run);
        try {
            w->thread = std::thread([this, w] { serve(w); });
        } catch (const std::system_error&) {
            lock.unlock();
            forget(w);
            return false;
        }
        return true;
    }

    void forget(Worker* w) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(live_, [w](const std::unique_ptr<Worker>& p) { return p.get() == w; });
    }

    // A worker parks (or ends) before its body's join returns, so that a
    // body started after that join finds it waiting.
    void serve(Worker* w) {
        // Every body of the pool is a step of some call's road.
        (void)askForShortTimeSlices();
        for (;;) {
            std::shared_ptr<PooledRun> run;
            {
                std::unique_lock<std::mutex> lock(w->mutex);
                w->wake.wait(lock, [w] { return w->next != nullptr; });
                run = std::move(w->next);
            }
            run->perform();
            const bool parked = park_or_end(w);
            run->finish();
            if (!parked) {
                return;
            }
        }
    }

    // Beyond kMaxParked waiting, the worker ends: joined by the next run.
    bool park_or_end(Worker* w) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (parked_.size() < PooledThread::kMaxParked) {
            parked_.push_back(w);
            return true;
        }
        auto it = std::find_if(live_.begin(), live_.end(),
                               [w](const std::unique_ptr<Worker>& p) { return p.get() == w; });
        ended_.push_back(std::move(*it));
        live_.erase(it);
        return false;
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Worker>> live_;   // every worker not ended
    std::vector<Worker*> parked_;                 // of live_, waiting for a body
    std::vector<std::unique_ptr<Worker>> ended_;  // their threads end without waiting
};

}  // namespace

PooledThread::PooledThread() = default;

PooledThread::~PooledThread() {
    join();
}

bool PooledThread::start(std::function<void()> body) {
    ZELVO_ASSERT_MSG(!run_, "a pooled thread runs one body");
    auto run = std::make_shared<PooledRun>();
    run->body = std::move(body);
    // Held before the worker has it, so that the body may ask isCurrent().
    run_ = run;
    if (!Pool::shared().run(std::move(run))) {
        run_.reset();
        return false;
    }
    return true;
}

void PooledThread::join() {
    if (!run_) {
        return;
    }
    ZELVO_ASSERT_MSG(!isCurrent(), "a thread cannot join itself");
    std::unique_lock<std::mutex> lock(run_->mutex);
    run_->done.wait(lock, [this] { return run_->finished; });
}

bool PooledThread::tryJoin() {
    if (!run_) {
        return true;
    }
    std::lock_guard<std::mutex> lock(run_->mutex);
    return run_->finished;
}

bool PooledThread::isCurrent() const {
    return run_ && run_->runner.load() == std::this_thread::get_id();
}

size_t PooledThread::parkedCount() {
    return Pool::shared().parked();
}

}  // namespace os
