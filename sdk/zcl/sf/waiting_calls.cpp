#include "sdk/zcl/sf/waiting_calls.h"

#include <algorithm>

#include "sdk/zcl/sf/complete_event.h"

namespace zcl {
namespace sf {

const char* describe(wait_result r) {
    static constexpr const char* words[] = {
        "completed",
        "the request was dropped unhandled",
        "released by the service's stop",
        "no answer within the limit",
    };
    return words[static_cast<int>(r)];
}

waiting_calls::ticket::ticket(std::shared_ptr<waiting_calls> owner, std::unique_ptr<entry> e)
    : owner_(std::move(owner)), entry_(std::move(e)) {}

waiting_calls::ticket::~ticket() {
    leave();
}

void waiting_calls::ticket::leave() {
    if (owner_ && entry_) {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        std::erase(owner_->entries_, entry_.get());
    }
    owner_.reset();
}

waiting_calls::ticket waiting_calls::enter(std::shared_ptr<complete_event> done, waiter kind) {
    auto e = std::make_unique<entry>(entry{std::move(done), kind, os::Clock::shared().now()});
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(e.get());
    return ticket(shared_from_this(), std::move(e));
}

wait_result waiting_calls::ticket::wait(int limit_ms) {
    const std::shared_ptr<complete_event>& done = entry_->done;
    const os::MonoTime deadline =
        limit_ms < 0 ? os::MonoTime::max() : entry_->entered + std::chrono::milliseconds(limit_ms);
    const bool completed = done->completed() || done->wait_until(deadline);
    const bool released = [&] {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        return entry_->released;
    }();
    leave();
    if (done->settled()) {
        // Passed on to another caller waiting for the same completion.
        done->pass_on();
    }
    if (completed) {
        return wait_result::completed;
    }
    if (released) {
        return wait_result::released;
    }
    return done->settled() ? wait_result::dropped : wait_result::timed_out;
}

void waiting_calls::release(waiter kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (entry* e : entries_) {
        if (kind == waiter::stop || e->kind == waiter::request) {
            e->released = true;
            e->done->abandon();
            e->done->pass_on();  // abandoned before: wakes the waiter all the same
        }
    }
}

size_t waiting_calls::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace sf
}  // namespace zcl
