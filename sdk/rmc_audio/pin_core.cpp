/*
 * Wraps a pin's start_me() and stop_me() with the bookkeeping of one started flag, and keeps the
 * process-wide set of pins that may receive data. Deliveries hold the set's lock shared while
 * entering and withdrawing take it exclusively, so the two exclude one another.
 */
#include "sdk/rmc_audio/pin_core.h"

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc {

pin_core::pin_core(rmc_pin_type type, const pin_texts& texts) : type_(type), texts_(texts) {}

pin_core::~pin_core() {
    // The derived part is already gone here, so stop_me() can no longer run; the stop has to come
    // before destruction.
    if (started_) {
        zlog_error(texts_.module, __PRETTY_FUNCTION__,
                   "~pin_root() pin has not been stopped, type=[%d]", int(type_));
    }
}

int pin_core::start() {
    if (started_) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, texts_.module, texts_.context, true)(
            "::start pin has not been stopped, type=[%d]", int(type_));
    }
    const int result = start_me();
    started_ = result == rmc_error_none;
    return result;
}

bool pin_core::stop() {
    if (!started_) {
        zlog_error(texts_.module, __PRETTY_FUNCTION__, texts_.not_started, int(type_));
    }
    const bool stopped = stop_me();
    // A failed stop leaves the flag as it was: a started pin stays started, and one never started
    // does not become so.
    started_ = !stopped && started_;
    if (!stopped) {
        zlog_error(texts_.module, __PRETTY_FUNCTION__, "::stop failed type=[%d]", int(type_));
    }
    return stopped;
}

void* pin_core::add_callback(tag_service_callback function, void* context) {
    return callbacks_.add(function, context);
}

void pin_core::remove_callback(void* handle) {
    callbacks_.remove(static_cast<tag_service_callback_handle*>(handle));
}

bool pin_core::call_callbacks(int code, void* data) {
    bool any = false;
    callbacks_.for_each([&](const zcl::callback_item<tag_service_callback>& item) {
        any = true;
        item.function(code, data, item.context);
    });
    return any;
}

receiving_pins::registry& receiving_pins::get() {
    static registry* r = new registry();  // lives as long as the process
    return *r;
}

void receiving_pins::enter(pin_core* pin) {
    registry& r = get();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    r.pins.insert(pin);
}

void receiving_pins::withdraw(pin_core* pin) {
    registry& r = get();
    // Must not be called from inside deliver(): the thread would wait for its own shared lock.
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    r.pins.erase(pin);
}

}  // namespace rmc
