#include "sdk/zmdm/audio_device.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmdm/create_service.h"

namespace audio_device {

namespace {

constexpr const char* kModule = "audio_device";
constexpr const char* kContext = "*";
constexpr int kMajor = 1;
constexpr int kMinor = 0;
constexpr int kStatsId = 552;

// The voice engine's devices, in index order (the same in both directions).
struct known_device {
    const char* name;          // the voice engine's device name
    const char* display_name;  // for display
};
constexpr known_device kDevices[] = {
    {"pulse", "Sound server"},
    {"null", "No sound"},
    {"file", "Sound file"},
};
constexpr int kDeviceCount = static_cast<int>(sizeof kDevices / sizeof kDevices[0]);

// Serialises every enumeration in the process; built before first use.
std::mutex& enum_mutex() {
    static std::mutex m;
    return m;
}

const known_device& device_of(zmdm_audio_device_id id) {
    return kDevices[id >= 0 && id < kDeviceCount ? id : 0];
}

darwin_audio_device index2dvcid(int index) {
    devices list;
    enum_in_or_out(true, list);
    if (index < 0 || index >= static_cast<int>(list.size())) {
        return list.front();
    }
    return list[static_cast<size_t>(index)];
}

void copy_text(const std::string& text, char* field, size_t size) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

void enum_in_or_out(bool in, devices& list) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter");
    std::lock_guard<std::mutex> lock(enum_mutex());
    for (int id = 0; id < kDeviceCount; ++id) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "device: in = %d, id = %d, source = %d",
                    in ? 1 : 0, id, 0);
        list.push_back(darwin_audio_device{id, 0});
    }
}

void enum_wavein(devices& list) {
    enum_in_or_out(true, list);
}
void enum_waveout(devices& list) {
    enum_in_or_out(false, list);
}
darwin_audio_device index2dvcid_wavein(int index) {
    return index2dvcid(index);
}
darwin_audio_device index2dvcid_waveout(int index) {
    return index2dvcid(index);
}

bool is_default(bool, zmdm_audio_device_id id, int) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter");
    return id == 0;
}

string get_name(bool in, zmdm_audio_device_id id, int source) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "in = %d, did = %d, source = %d", in ? 1 : 0, id,
                source);
    return device_of(id).display_name;
}

string get_uid(bool in, zmdm_audio_device_id id, int source) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "in = %d, did = %d, source = %d", in ? 1 : 0, id,
                source);
    return device_of(id).name;
}

string get_muid(bool in, zmdm_audio_device_id id, int source) {
    return get_uid(in, id, source);
}

template <bool In>
wave_device<In>::wave_device(zmdm_audio_device_id id, int source) {
    info_.id_ = id;
    info_.type_ = In ? 0 : 1;
    info_.sysid_ = id;
    info_.name_ = get_uid(In, id, source);
    info_.pname_ = get_muid(In, id, source);
    info_.flag = is_default(In, id, source) ? zmdm_audio_device_flag_default : 0;
    set_display_name();
}

template <bool In>
void wave_device<In>::set_display_name() {
    display_name_ = get_name(In, info_.id_, info_.sysid_);
}

template class wave_device<true>;
template class wave_device<false>;

system::system(const tag_zmdm_audio_device_create_info& info, zcl::smx::event_queue& queue)
    : zcl::sf::system(queue, kModule, kContext) {
    zlog_status(kModule, kContext, "ci.device_index_=%d, ci.type_=%d", info.device_index_,
                info.type_);
    if (info.type_ == 0) {
        const darwin_audio_device d = index2dvcid_wavein(info.device_index_);
        device_ = std::make_unique<wavein_device>(d.id, d.source);
    } else {
        const darwin_audio_device d = index2dvcid_waveout(info.device_index_);
        device_ = std::make_unique<waveout_device>(d.id, d.source);
    }
}

device_info system::get_info() const {
    const device_info info = device_->get_info();
    std::ostringstream line;
    line << "id_=" << info.id_ << "type_=" << info.type_ << "name_=" << info.name_
         << "pname_=" << info.pname_ << "sysid_=" << info.sysid_ << "flag=" << info.flag << "\n";
    callstat_addstats(callstat_handle(), kStatsId, line.str().c_str());
    return info;
}

fsm::start::start(system* s) : zcl::sf::state(kModule, kContext, "start", s) {}

service::service(const tag_zmdm_audio_device_create_info& info)
    : device_service(info, kMajor, __FILE__, __LINE__, kModule, kContext) {}

}  // namespace audio_device

using audio_device::service;

namespace {

constexpr const char* kModule = "audio_device";
constexpr const char* kContext = "*";

// Runs `f` on the handle's live device service; 0 when there is none or
// `f` throws.
template <class F>
int on_service(tag_service_handle* handle, F&& f) {
    try {
        int result = 0;
        if (!service::use_as<service>(handle, [&](service& s) { result = f(s); })) {
            return 0;
        }
        return result;
    } catch (const std::exception& e) {
        zlog_error(kModule, kContext, "%s", e.what());
        return 0;
    }
}

}  // namespace

int zmdm_audio_device_get_version(tag_zmdm_version* version) {
    version->major = audio_device::kMajor;
    version->minor = audio_device::kMinor;
    return 1;
}

tag_service_handle* zmdm_audio_device_create(const tag_zmdm_audio_device_create_info* info) {
    return zmdm::create_service<service>(info, audio_device::kMajor, audio_device::kMinor, kModule,
                                         kContext);
}

int zmdm_audio_device_release(tag_service_handle* handle) {
    zlog_status(kModule, kContext, "%s", "releasing service");
    if (handle != nullptr) {
        service* s = zcl::sf::service::retire_as<service>(handle);
        if (s == nullptr) {
            return 0;
        }
        delete s;
    }
    zlog_status(kModule, kContext, "%s", "service released");
    return 1;
}

int zmdm_audio_device_start(tag_service_handle* handle) {
    return on_service(handle, [](service& s) {
        s.get_system().start();
        return 1;
    });
}

int zmdm_audio_device_stop(tag_service_handle* handle) {
    return on_service(handle, [](service& s) {
        s.get_system().stop();
        return 1;
    });
}

int zmdm_audio_device_mute(tag_service_handle* handle, bool mute) {
    (void)on_service(handle, [mute](service& s) { return s.get_system().set_mute(mute) ? 1 : 0; });
    return 0;
}

int zmdm_audio_device_is_muted(tag_service_handle* handle, bool* muted) {
    if (muted == nullptr) {
        return 0;
    }
    return on_service(handle, [muted](service& s) {
        *muted = s.get_system().is_muted();
        return 1;
    });
}

unsigned int zmdm_audio_device_count_devices(zmdm_device_type type) {
    unsigned int count = 0;
    try {
        audio_device::devices list;
        if (type == 0) {
            audio_device::enum_wavein(list);
        } else if (type == 1) {
            audio_device::enum_waveout(list);
        }
        count = static_cast<unsigned int>(list.size());
    } catch (const std::exception&) {
        count = 0;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "device type=[%d], count=[%u]", type, count);
    return count;
}

int zmdm_audio_device_display_name(tag_service_handle* handle, char* buffer, unsigned int size) {
    if (buffer == nullptr) {
        return 0;
    }
    return on_service(handle, [&](service& s) {
        if (size == 0) {
            return 1;
        }
        const std::string name = s.get_display_name();
        std::memset(buffer, 0, size);
        std::memcpy(buffer, name.data(), std::min<size_t>(name.size(), size));
        buffer[size - 1] = '\0';
        return 1;
    });
}

int zmdm_audio_device_get_info(tag_service_handle* handle, zmdm_audio_device_info* info) {
    if (info == nullptr) {
        return 0;
    }
    return on_service(handle, [&](service& s) {
        const audio_device::device_info d = s.get_device_info();
        info->id = d.id_;
        info->type = d.type_;
        info->flag = d.flag;
        info->sysid = d.sysid_;
        audio_device::copy_text(d.name_, info->name, sizeof info->name);
        audio_device::copy_text(d.pname_, info->pname, sizeof info->pname);
        return 1;
    });
}
