#include "sdk/zcl/sys/thread_functor.h"

#include <exception>

#include "platform/os/Assert.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/system_info.h"
#include "sdk/zcl/sys/thread_reaper.h"

namespace zcl {
namespace sys {

thread_functor::thread_holder::thread_holder(std::function<void()> body)
    : creator_(current_thread_id()), body_(std::move(body)) {}

void thread_functor::thread_holder::proc() {
    running_ = current_thread_id();
    zlog_map_thread(running_, creator_);
    try {
        if (body_) {
            body_();
        }
    } catch (const std::exception& e) {
        zlog_error("ZCL", "thread_functor", "thread ended by an exception: %s", e.what());
    } catch (...) {
        zlog_error("ZCL", "thread_functor", "thread ended by an unknown exception");
    }
    zlog_map_thread(running_, 0);
}

thread_functor::thread_functor(std::function<void()> body, tag_pod_thread_priority /*priority*/)
    : holder_(std::make_shared<thread_holder>(std::move(body))) {
    holder_->start();
}

thread_functor::~thread_functor() {
    if (holder_->is_current()) {
        hand_to_reaper();
        return;
    }
    holder_->join();
}

void thread_functor::hand_to_reaper() {
    ZELVO_ASSERT(holder_->is_current());
    if (!handed_) {
        handed_ = true;
        thread_reaper::shared().adopt(holder_);
    }
}

}  // namespace sys
}  // namespace zcl
