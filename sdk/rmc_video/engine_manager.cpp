/*
 * Shares one core video engine among the channels and passes its alarms on to them. A channel
 * obtains the list, takes the engine from it, registers callbacks, and later undoes these steps in
 * reverse; the list finds the manager again from the engine's address. Alarms take a separate
 * path: the engine calls the manager directly, and notify runs the registered callbacks without
 * taking the list's lock.
 */
#include "sdk/rmc_video/engine_manager.h"

#include <mutex>

#include "sdk/include/zmdm/video_capt_device_api.h"
#include "sdk/rmc_audio/counted_instance.h"
#include "sdk/rmc_video/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/scoped_guard.h"

namespace rmc_video {

gips_video_eng_list* create_eng_list() {
    return rmc::counted_instance<gips_video_eng_list>::acquire(kModule, __PRETTY_FUNCTION__,
                                                               "creating engine list");
}

void free_eng_list() {
    rmc::counted_instance<gips_video_eng_list>::release(kModule, __PRETTY_FUNCTION__,
                                                        "freeing engine list");
}

// ---- the manager -----------------------------------------------------------

gips_video_engine_manager::gips_video_engine_manager(int capture_device)
    : engine_(GetZCoreVideoEngine()) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (engine_->SetCallback(this) != 0) {
        const int error = engine_->GetLastError();
        // The destructor does not run when a constructor throws, so the engine reference must be
        // given back here. The error code is read first because terminate() clears engine_.
        terminate();
        RMCV_THROW("SetCallback failed lasterr=[%d]", error);
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "SetCallback done");
    reset_devices(capture_device);
}

gips_video_engine_manager::~gips_video_engine_manager() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (engine_ != nullptr) {
        // No alarm reaches a manager that is gone.
        (void)engine_->SetCallback(nullptr);
    }
    terminate();
}

// Clearing the pointer makes a second call do nothing, so the destructor can follow an explicit
// terminate() without giving the reference back twice.
void gips_video_engine_manager::terminate() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (engine_ != nullptr) {
        DeleteZCoreVideoEngine(engine_);
        engine_ = nullptr;
    }
}

// Only records the id; the engine itself is not touched.
void gips_video_engine_manager::reset_devices(int capture_device) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "capture_d=%d", capture_device);
    capture_d_ = capture_device;
}

tag_service_callback_handle* gips_video_engine_manager::add(engine_callback f, void* context) {
    return callbacks_.add(f, context);
}

void gips_video_engine_manager::remove(tag_service_callback_handle* handle) {
    callbacks_.remove(handle);
}

void gips_video_engine_manager::notify(cb_type type, int value) {
    callbacks_.for_each([&](const zcl::callback_item<engine_callback>& item) {
        // A new copy for each callback, since the callback gets a writable pointer: a change made
        // by one is not seen by the next. The pointer is valid only during the call.
        int v = value;
        item.function(type, &v, item.context);
    });
}

void gips_video_engine_manager::PerformanceAlarm(int alarm) {
    notify(cb_performance, alarm);
}

void gips_video_engine_manager::BrightnessAlarm(int alarm) {
    notify(cb_brightness, alarm);
}

void gips_video_engine_manager::LocalFrameRate(int frame_rate) {
    notify(cb_local_frame_rate, frame_rate);
}

void gips_video_engine_manager::NoPictureAlarm(bool no_picture) {
    notify(cb_no_picture, no_picture ? 0 : 1);
}

// ---- the list --------------------------------------------------------------

gips_video_eng_list::gips_video_eng_list() = default;

gips_video_eng_list::~gips_video_eng_list() {
    zcl::sys::scoped_guard guard(mutex_);  // waits for a caller inside
    // Cleared here rather than by the member's own destruction, so that the list drops its
    // managers while the lock is held.
    engines_.clear();
}

std::size_t gips_video_eng_list::size() {
    zcl::sys::scoped_guard guard(mutex_);
    return engines_.size();
}

// The raw pointer does not keep the manager alive; it is good only as long as something still owns
// the manager.
gips_video_engine_manager* gips_video_eng_list::front() {
    zcl::sys::scoped_guard guard(mutex_);
    return engines_.empty() ? nullptr : engines_.front().get();
}

// The result is 0 for another kind of capture device, a null device or a failed query, so 0 does
// not tell these cases apart.
int gips_video_eng_list::get_device_id(const tag_rmc_video_create_info& info) {
    if (info.capture_device_kind != rmc_video_capture_device_zmdm) {
        return 0;
    }
    tag_zmdm_video_capt_device_info device{};
    if (info.capture_device == nullptr ||
        zmdm_video_capt_device_get_info(info.capture_device, &device) == 0) {
        return 0;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "id_=%d, name:%s", device.id, device.name);
    return device.id;
}

IZCoreVideo::Engine& gips_video_eng_list::get_engine(const tag_rmc_video_create_info& info) {
    zcl::sys::scoped_guard guard(mutex_);
    const int device = get_device_id(info);
    if (engines_.empty()) {
        // A new manager starts with ref_cnt_ at 1, which already counts this channel, so this
        // branch adds nothing. If the constructor throws, the list stays empty and the next call
        // tries again.
        engines_.push_back(std::make_shared<gips_video_engine_manager>(device));
        zlog_status(kModule, __PRETTY_FUNCTION__, "new instance at=%d, capture_d=%d added",
                    int(engines_.size()), device);
        return *engines_.back()->engine();
    }
    gips_video_engine_manager& m = *engines_.front();
    zlog_status(kModule, __PRETTY_FUNCTION__, "instance being reused ref_cnt_=%d", m.ref_cnt_);
    if (m.free_) {
        m.reset_devices(device);
    }
    // A second channel takes the count from 1 to 2; the first channel after a last release takes
    // it from 0 back to 1.
    ++m.ref_cnt_;
    zlog_status(kModule, __PRETTY_FUNCTION__, "instance being reused new ref_cnt_=%d free=%d",
                m.ref_cnt_, m.free_ ? 1 : 0);
    return *m.engine();
}

// The caller must hold mutex_, as this walks engines_ without locking. Managers are matched by the
// engine's address, and the throw means that callers need not check for a missing one.
gips_video_engine_manager& gips_video_eng_list::find_enginfo(IZCoreVideo::Engine& engine) {
    for (const auto& m : engines_) {
        if (m->engine() == &engine) {
            return *m;
        }
    }
    RMCV_THROW(" ");
}

void gips_video_eng_list::release_engine(IZCoreVideo::Engine& engine) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    zcl::sys::scoped_guard guard(mutex_);
    gips_video_engine_manager& m = find_enginfo(engine);
    zlog_status(kModule, __PRETTY_FUNCTION__, "ref_cnt_=%d", m.ref_cnt_);
    // With two channels the first release leaves 1 and returns here; the second reaches 0 and goes
    // on.
    if (--m.ref_cnt_ > 0) {
        return;
    }
    // The sole manager stays in the list at count 0, so the next get_engine finds it and does not
    // have to set up an engine again.
    if (engines_.size() == 1) {
        m.free_ = true;
        return;
    }
    for (auto it = engines_.begin(); it != engines_.end(); ++it) {
        if (it->get() == &m) {
            engines_.erase(it);
            return;
        }
    }
}

// Takes the list's lock and then the manager's callback lock. An alarm callback already holds the
// second one, so calling this from there would take the two in reverse order and could deadlock.
tag_service_callback_handle* gips_video_eng_list::register_cb(IZCoreVideo::Engine& engine,
                                                              engine_callback f, void* context) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    zcl::sys::scoped_guard guard(mutex_);
    return find_enginfo(engine).add(f, context);
}

// The engine must still belong to a manager in the list, otherwise find_enginfo throws before the
// handle is looked at. The lock order of register_cb applies here too.
void gips_video_eng_list::unregister_cb(IZCoreVideo::Engine& engine,
                                        tag_service_callback_handle* handle) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    zcl::sys::scoped_guard guard(mutex_);
    find_enginfo(engine).remove(handle);
}

}  // namespace rmc_video
