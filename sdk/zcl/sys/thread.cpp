#include "sdk/zcl/sys/thread.h"

#include <csignal>
#include <exception>
#include <new>

#include "platform/os/Assert.h"
#include "platform/os/PooledThread.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"

namespace zcl {
namespace sys {

namespace {
std::atomic<int> gLive{0};
}  // namespace

struct thread::handle_cell {
    os::PooledThread worker;
};

thread::thread() : finished_(true, "thread-timer") {
    handle_.reset(new (std::nothrow) handle_cell());
    if (!handle_) {
        do_throw<zcl::exception>(__FILE__, __LINE__, "ZCL", "thread",
                                 false)("unable to create system thread");
    }
}

thread::~thread() {
    join();
}

void thread::start() {
    // Marked before the body runs, which may have another thread join it.
    started_ = true;
    ++gLive;
    if (!handle_->worker.start([this] { run(); })) {
        started_ = false;
        --gLive;
        do_throw<zcl::exception>(__FILE__, __LINE__, "ZCL", "thread",
                                 false)("unable to create system thread");
    }
}

void thread::join() {
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (started_ && !joined_) {
        ZELVO_ASSERT_MSG(!is_current(), "a thread cannot join itself");
        joined_ = true;
        handle_->worker.join();
        --gLive;
    }
}

bool thread::try_join() {
    std::unique_lock<std::mutex> lock(join_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    if (!started_ || joined_) {
        return true;
    }
    if (!handle_->worker.tryJoin()) {
        return false;
    }
    joined_ = true;
    --gLive;
    return true;
}

int thread::live_count() {
    return gLive.load();
}

bool thread::is_current() const {
    return running_.load() == std::this_thread::get_id();
}

void thread::run() {
    std::signal(SIGPIPE, SIG_IGN);
    running_.store(std::this_thread::get_id());
    try {
        proc();
    } catch (const std::exception& e) {
        zlog_error("ZCL", "thread::run", "thread ended by an exception: %s", e.what());
    } catch (...) {
        zlog_error("ZCL", "thread::run", "thread ended by an unknown exception");
    }
    // The worker may run another thread's body next: this one no longer
    // counts as running there.
    running_.store(std::thread::id());
    finished_.set();
}

}  // namespace sys
}  // namespace zcl
