/*
 * Keeps the list of voice engines that channels share, and hands out one that fits the devices
 * asked for. A request is first resolved to a device name and source number for each direction; an
 * entry with the same four values, or one marked free, is then reused, and otherwise a new engine
 * is made and listed. Each get_engine must be paired with one release_engine, because a count on
 * the entry decides when it is dropped. One lock covers the list, the counts and the making of
 * engines, so a slow engine start holds up other callers.
 */
#include <cstdlib>
#include <memory>
#include <mutex>

#include "sdk/rmc_audio/audio_session.h"
#include "sdk/rmc_audio/counted_instance.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/scoped_guard.h"

namespace rmc_audio {

namespace {

// The source number after the first tab of a device name (0 without one).
int source_of(const std::string& name) {
    // For "Mic\t3" the tab is at index 3 and the text after it gives 3. A name that ends in its
    // tab, like "Mic\t", gives 0, and so does text after the tab that does not start with a
    // number.
    const std::size_t tab = name.find('\t');
    if (tab == std::string::npos || tab + 1 >= name.size()) {
        return 0;
    }
    return std::atoi(name.c_str() + tab + 1);
}

}  // namespace

gips_eng_list* create_eng_list() {
    return rmc::counted_instance<gips_eng_list>::acquire(kModule, __PRETTY_FUNCTION__);
}

void free_eng_list() {
    rmc::counted_instance<gips_eng_list>::release(kModule, __PRETTY_FUNCTION__);
}

std::string get_device_id(tag_service_handle* device) {
    audio_devices& devices = current_devices();
    device_record record;
    devices.get_info(device, record);
    std::string display;
    devices.display_name(device, display);
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "id:%d, type:%d, dispname: %s, name:%s, pname:%s, sysid:%d, default:%s, mapper:%s",
                record.id, record.type, display.c_str(), record.name.c_str(),
                record.product_name.c_str(), record.system_id,
                (record.flags & device_flag_default) != 0 ? "yes" : "no",
                (record.flags & device_flag_mapper) != 0 ? "yes" : "no");
    return record.name;
}

gips_eng_list::gips_eng_list() = default;

gips_eng_list::~gips_eng_list() {
    zcl::sys::scoped_guard guard(lock_);  // waits for a caller inside
    engines_.clear();
}

std::size_t gips_eng_list::size() {
    zcl::sys::scoped_guard guard(lock_);
    return engines_.size();
}

gips_eng_list::resolved gips_eng_list::resolve(int mask, tag_service_handle* device, int type) {
    resolved r;
    audio_devices& devices = current_devices();
    // Only a mask of 3 makes the device handle count. With another value the handle is ignored and
    // the default device of the type is taken, as it is for a handle that is not listed.
    if (mask == 3) {
        device_record record;
        if (devices.get_info(device, record)) {
            r.name = get_device_id(device);
            r.source = source_of(record.name.substr(0, 255));
            return r;
        }
        // A device service of another list (the platform's device service
        // beside the engine's own devices): the engine's default device of
        // the type stands for it.
        zlog_status(kModule, __PRETTY_FUNCTION__, "device %p of type %d not listed: the default",
                    static_cast<void*>(device), type);
    }
    const unsigned n = devices.count_devices(type);
    if (n == 0) {
        RMCA_THROW("Unable to create the device by type");
    }
    // Each service made here is only needed to read its record, so it is released on both ways out
    // of the loop body. Running through the list without finding a default device throws, as an
    // empty list does.
    for (unsigned index = 0; index < n; ++index) {
        tag_service_handle* service = devices.create(type, int(index));
        if (service == nullptr) {
            RMCA_THROW("Unable to create the audio device service");
        }
        device_record record;
        devices.get_info(service, record);
        if ((record.flags & device_flag_default) != 0) {
            r.name = record.name;
            devices.release(service);
            return r;
        }
        devices.release(service);
    }
    RMCA_THROW("Unable to create the device by type");
}

void gips_eng_list::activate_session() {
    const uint32_t category = audio_session::category_play_and_record;
    audio_session::set_property(audio_session::property_audio_category, sizeof category, &category);
    audio_session::set_active(true);
}

gips_engine_manager& gips_eng_list::get_engine(const tag_rmc_audio_create_info& info) {
    zcl::sys::scoped_guard guard(lock_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "rendering_device=%p, capture_device=%p",
                static_cast<void*>(info.rendering_device), static_cast<void*>(info.capture_device));
    // Both devices are resolved before an entry is touched, so a throw from resolve leaves the
    // list and its counts unchanged.
    const resolved rendering =
        resolve(info.rendering_mask, info.rendering_device, device_rendering);
    const resolved capture = resolve(info.capture_mask, info.capture_device, device_capture);

    for (const auto& m : engines_) {
        const bool matches =
            m->capture_device_ == capture.name && m->rendering_device_ == rendering.name &&
            m->capture_source_ == capture.source && m->rendering_source_ == rendering.source;
        // An entry in use must match in all four values, while a free one is taken whatever its
        // devices were. An entry stays free only when it is alone in the list, and the next
        // successful resolve reuses it, so a free entry never stands beside others.
        if (!matches && !m->free_) {
            continue;
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "instance being reused ref_cnt_=%d", m->ref_cnt_);
        if (m->free_) {
            // Taken over: it serves the new devices, with a count of its own.
            m->rendering_device_ = rendering.name;
            m->capture_device_ = capture.name;
            m->rendering_source_ = rendering.source;
            m->capture_source_ = capture.source;
            m->free_ = false;
        }
        ++m->ref_cnt_;
        activate_session();
        m->select_devices(info);
        return *m;
    }

    auto manager = std::make_shared<gips_engine_manager>(rendering.name, capture.name,
                                                         rendering.source, capture.source, info);
    // The constructor reports failure by a flag instead of throwing. Throwing here, before
    // push_back, drops the only shared pointer, and the manager's destructor then deletes the
    // engine.
    if (manager->failed()) {
        // Nothing of a failed engine stays listed.
        RMCA_THROW("init failed: %s", manager->failure().c_str());
    }
    engines_.push_back(manager);
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "new instance at=%d, rendering_d=%p, capture_d=%p rendering_s=%d, capture_s=%d "
                "added",
                int(engines_.size()), static_cast<void*>(info.rendering_device),
                static_cast<void*>(info.capture_device), rendering.source, capture.source);
    activate_session();
    manager->select_devices(info);
    return *manager;
}

void gips_eng_list::release_engine(gips_engine_manager& manager) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    zcl::sys::scoped_guard guard(lock_);
    zlog_status(kModule, "find_enginfo", "%s", "enter");
    auto it = engines_.begin();
    // Entries are compared by engine pointer, so the count that changes is the one of the listed
    // manager.
    while (it != engines_.end() && (*it)->engine() != manager.engine()) {
        ++it;
    }
    if (it == engines_.end()) {
        RMCA_THROW("list is empty");
    }
    gips_engine_manager& m = **it;
    // With two users the first release takes the count from 2 to 1 and stops here; the second
    // reaches 0 and goes on to close the audio session.
    if (--m.ref_cnt_ > 0) {
        return;
    }
    if (audio_session::has_set_active_with_flags()) {
        audio_session::set_active_with_flags(false,
                                             audio_session::flag_notify_others_on_deactivation);
    } else {
        audio_session::set_active(false);
        m.free_ = true;
        // The last engine is kept, marked free, so that the next get_engine can take it over
        // without a new init. With others in the list it is erased, as it is whenever the session
        // was closed with flags. After an erase the caller must not use the manager reference
        // again.
        if (engines_.size() == 1) {
            return;
        }
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "erased size=%d, ref_cnt_=%d", int(engines_.size()),
                m.ref_cnt_);
    engines_.erase(it);
}

}  // namespace rmc_audio
