#include "sdk/zcl/sys/thread.h"

#include <pthread.h>

#include <csignal>
#include <exception>
#include <new>

#include "platform/os/Assert.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"

namespace zcl {
namespace sys {

namespace {
std::atomic<int> gLive{0};
}  // namespace

struct thread::handle_cell {
    pthread_t id{};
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
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const int rc = pthread_create(&handle_->id, &attributes, &thread::entry, this);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        do_throw<zcl::exception>(__FILE__, __LINE__, "ZCL", "thread",
                                 false)("unable to create system thread");
    }
    started_ = true;
    ++gLive;
}

void thread::join() {
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (started_ && !joined_) {
        ZELVO_ASSERT_MSG(!is_current(), "a thread cannot join itself");
        joined_ = true;
        pthread_join(handle_->id, nullptr);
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
    if (::pthread_tryjoin_np(handle_->id, nullptr) != 0) {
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

void* thread::entry(void* self) {
    std::signal(SIGPIPE, SIG_IGN);
    auto* t = static_cast<thread*>(self);
    t->running_.store(std::this_thread::get_id());
    try {
        t->proc();
    } catch (const std::exception& e) {
        zlog_error("ZCL", "thread::entry", "thread ended by an exception: %s", e.what());
    } catch (...) {
        zlog_error("ZCL", "thread::entry", "thread ended by an unknown exception");
    }
    t->finished_.set();
    return nullptr;
}

}  // namespace sys
}  // namespace zcl
