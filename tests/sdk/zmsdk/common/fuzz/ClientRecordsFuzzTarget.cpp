#include "tests/sdk/zmsdk/common/fuzz/ClientRecordsFuzzTarget.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/create_info.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/ringing_info.h"

namespace zmsdkfuzz {

namespace {

void require_record(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A page that may not be read: where a record's unread parts point.
const char* unreadable() {
    static const char* page = [] {
        void* p = ::mmap(nullptr, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        require_record(p != MAP_FAILED);
        return static_cast<const char*>(p);
    }();
    return page;
}

// Reads the input a piece at a time; zeros once it has run out.
class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t i32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | u8();
        }
        return static_cast<int32_t>(v);
    }
    // A small count, sometimes far out of range.
    int32_t count() {
        const uint8_t b = u8();
        return (b & 0x80) != 0 ? i32() : b % 13;
    }
    bool flag() { return (u8() & 1) != 0; }

    // A counted text: a copy of some input bytes followed by a terminator,
    // its length taken from the input (it may run past the bytes, never
    // past the terminator), or a null or unreadable pointer with length 0.
    tag_pod_string text() {
        const uint8_t shape = u8();
        if (shape % 8 == 0) {
            return tag_pod_string{0, (shape & 8) != 0 ? unreadable() : nullptr};
        }
        const size_t n = std::min<size_t>(shape % 24, size_ - std::min(at_, size_));
        auto copy = std::make_unique<char[]>(n + 1);
        std::memcpy(copy.get(), data_ + std::min(at_, size_), n);
        at_ += n;
        copy[n] = '\0';
        const char* p = copy.get();
        texts_.push_back(std::move(copy));
        const uint32_t length = (shape & 0x80) != 0 ? static_cast<uint32_t>(i32()) : n;
        return tag_pod_string{length, p};
    }
    // A counted text whose kind says it is not read.
    static tag_pod_string unread() { return tag_pod_string{9, unreadable()}; }

    // Keeps `value` alive for the rest of the run.
    template <class T>
    T* keep(const T& value) {
        auto p = std::make_shared<T>(value);
        kept_.push_back(p);
        return p.get();
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    std::vector<std::unique_ptr<char[]>> texts_;
    std::vector<std::shared_ptr<void>> kept_;
};

size_t bound(const tag_pod_string& text) {
    return text.data == nullptr ? 0 : text.length;
}

tag_zmsdk_video_render render(Bytes& in) {
    tag_zmsdk_video_render r{};
    r.kind = in.flag() ? static_cast<int32_t>(in.u8() % 4) : in.i32();
    switch (r.kind) {
        case zmsdk_video_render_external:
            r.info.external.pixel_format = in.i32();
            r.info.external.context = reinterpret_cast<void*>(static_cast<uintptr_t>(in.i32()));
            break;
        case zmsdk_video_render_window:
            r.info.window = {reinterpret_cast<void*>(static_cast<uintptr_t>(in.i32())),
                             in.i32(),
                             0.0f,
                             0.0f,
                             1.0f,
                             1.0f};
            break;
        case zmsdk_video_render_file:
            r.info.file.path = in.text();
            break;
        case zmsdk_video_render_flash:
            r.info.flash = {in.i32(), static_cast<uint16_t>(in.i32()), in.text(), in.text(),
                            in.text()};
            break;
        default:
            // No member is read for another kind.
            r.info.flash = {0, 0, Bytes::unread(), Bytes::unread(), Bytes::unread()};
            break;
    }
    return r;
}

void check(const zmsdk::video_render& r, const tag_zmsdk_video_render& record) {
    const int parts =
        (r.external ? 1 : 0) + (r.window ? 1 : 0) + (r.file ? 1 : 0) + (r.flash ? 1 : 0);
    require_record(r.kind == record.kind);
    require_record(parts == (record.kind >= 0 && record.kind <= 3 ? 1 : 0));
    if (r.file) {
        require_record(r.file->path.size() <= bound(record.info.file.path));
    }
    if (r.flash) {
        require_record(r.flash->request.size() <= bound(record.info.flash.request));
    }
}

tag_zmsdk_media_device_info device(Bytes& in) {
    tag_zmsdk_media_device_info d{};
    d.device_type = in.flag() ? static_cast<int32_t>(in.u8() % 6) : in.i32();
    d.name = in.text();
    d.id = in.text();
    if (d.device_type == zmsdk_device_render_target) {
        d.render = render(in);
    } else {
        d.render.kind = zmsdk_video_render_file;
        d.render.info.file.path = Bytes::unread();
    }
    return d;
}

void check(const zmsdk::media_device_info& d, const tag_zmsdk_media_device_info& record) {
    require_record(d.name.size() <= bound(record.name) && d.id.size() <= bound(record.id));
    require_record(static_cast<bool>(d.render) ==
                   (record.device_type == zmsdk_device_render_target));
    if (d.render) {
        check(*d.render, record.render);
    }
}

// A list of ten entries of which `count` (anything) says how many count;
// the entries past ten are not there to read.
void devices(Bytes& in, tag_zmsdk_media_device_info_list& list) {
    list.count = in.count();
    for (auto& d : list.devices) {
        d = device(in);
    }
}

void check(const zmsdk::media_device_info_list& l, const tag_zmsdk_media_device_info_list& r) {
    require_record(l.size() <= zmsdk_max_devices);
    require_record(r.count <= 0 ? l.empty()
                                : l.size() == std::min<size_t>(r.count, zmsdk_max_devices));
    for (size_t i = 0; i < l.size(); ++i) {
        check(l[i], r.devices[i]);
    }
}

tag_zmsdk_device_media_info media(Bytes& in) {
    tag_zmsdk_device_media_info m{};
    m.media_mode = in.i32();
    m.enabled = in.u8();
    m.rmc_channel = reinterpret_cast<tag_service_handle*>(static_cast<uintptr_t>(in.i32()));
    devices(in, m.capture_devices);
    devices(in, m.render_devices);
    return m;
}

void check(const zmsdk::device_media_info& m, const tag_zmsdk_device_media_info& r) {
    require_record(m.mode == r.media_mode && m.enabled == (r.enabled != 0));
    require_record(m.get_rmc_channel() == r.rmc_channel);
    check(m.capture_devices, r.capture_devices);
    check(m.render_devices, r.render_devices);
}

void media_list(Bytes& in) {
    tag_zmsdk_media_info_list list{};
    tag_zmsdk_audio_media_info audio = media(in);
    tag_zmsdk_video_media_info video = media(in);
    list.audio = in.flag() ? &audio : nullptr;
    list.video = in.flag() ? &video : nullptr;
    list.custom_count = in.count();
    for (auto& c : list.custom) {
        c = {in.i32(), in.u8(), in.text(), in.i32()};
    }
    const zmsdk::media_info_list converted(list);
    require_record(converted.size() <= 2 + zmsdk_max_custom_media);
    for (const auto& info : converted) {
        if (const auto* d = dynamic_cast<const zmsdk::device_media_info*>(info.get())) {
            check(*d, info->media_type == zmsdk_media_audio ? audio : video);
        }
    }
    const zmsdk::audio_media_info single(audio);
    check(single, audio);
}

void ringing(Bytes& in) {
    const uint32_t count = in.flag() ? static_cast<uint32_t>(in.i32()) : in.u8() % 14;
    // Exactly as many entries as are read, so that a read past them shows.
    const size_t read = std::min<uint32_t>(count, zmsdk_max_ringing);
    std::vector<tag_zmsdk_ringing_info> entries(read);
    for (auto& e : entries) {
        e.device = in.flag() ? in.keep(device(in)) : nullptr;
        e.path = in.text();
        e.loop = in.i32();
    }
    const bool none = in.flag();
    const zmsdk_ringing_info_list list{count, none ? nullptr : entries.data()};
    const auto converted = zmsdk::convert_ringing_list(&list);
    require_record(converted.has_value() == (count == 0 || !none));
    if (converted) {
        require_record(converted->size() == (none ? 0 : read));
        for (size_t i = 0; i < converted->size(); ++i) {
            require_record((*converted)[i].loop == ((entries[i].loop & 0xff) != 0));
            require_record((*converted)[i].path.size() <= bound(entries[i].path));
        }
        const zmsdk::fsm::event::api::set_ringing_info request(*converted);
        const auto copy = request;
        require_record(copy.ringing.size() == converted->size());
    }
}

void creation(Bytes& in) {
    zmsdk_create_info record{};
    tag_pod_string* texts[] = {&record.settings_user,  &record.login_name,   &record.login_alias,
                               &record.work_folder,    &record.sound_folder, &record.cache_folder,
                               &record.client_version, &record.extra_text};
    for (tag_pod_string* t : texts) {
        *t = in.text();
    }
    record.connection_type = in.i32();
    record.thread_priority = in.i32();
    record.version_major = in.i32();
    record.version_minor = in.i32();
    record.proxy.proxy_type = in.flag() ? static_cast<int32_t>(in.u8() % 5) : in.i32();
    const bool read = record.proxy.proxy_type >= 1 && record.proxy.proxy_type <= 3;
    record.proxy.host = read ? in.text() : Bytes::unread();
    record.proxy.port = static_cast<uint16_t>(in.i32());
    record.proxy.user = read ? in.text() : Bytes::unread();
    record.proxy.password = read ? in.text() : Bytes::unread();

    const zmsdk::create_info_ex info(record);
    require_record(info.user.login_name.size() <= bound(record.login_name));
    require_record(info.extra_text.size() <= bound(record.extra_text));
    require_record(info.proxy.proxy_type == (read ? record.proxy.proxy_type : 0));
    require_record(read || (info.proxy.host.empty() && info.proxy.port == 0));
    require_record(info.proxy.password.size() <= (read ? bound(record.proxy.password) : 0));
}

void new_call(Bytes& in) {
    tag_zmsdk_call_create_info record{in.i32(),  in.text(), in.text(),
                                      in.text(), in.text(), in.text()};
    const zmsdk::fsm::event::api::create_outgoing_session e(nullptr, record);
    require_record(e.call_kind >= 0 && e.call_kind <= 2);
    require_record(!e.remote_alias.empty() || e.remote_identity.empty());
    require_record(e.custom_text.size() <= bound(record.custom_text));
}

void defaults(Bytes& in) {
    tag_zmsdk_media_device_info_list capture{};
    tag_zmsdk_media_device_info_list render_list{};
    devices(in, capture);
    devices(in, render_list);
    const auto e = zmsdk::fsm::event::api::make_set_default_devices(
        in.i32(), in.flag() ? &capture : nullptr, in.flag() ? &render_list : nullptr);
    require_record(e.capture.size() <= zmsdk_max_devices && e.render.size() <= zmsdk_max_devices);
}

}  // namespace

int fuzzClientRecords(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    // The first byte orders the records, so that each gets the whole
    // input's variety in turn.
    const uint8_t first = in.u8();
    using step = void (*)(Bytes&);
    const step steps[] = {&creation, &media_list, &ringing, &new_call, &defaults};
    const size_t n = sizeof steps / sizeof steps[0];
    for (size_t i = 0; i < n; ++i) {
        steps[(first + i) % n](in);
    }
    tag_zmsdk_video_render r = render(in);
    check(zmsdk::video_render(r), r);
    tag_zmsdk_media_device_info d = device(in);
    check(zmsdk::media_device_info(d), d);
    return 0;
}

}  // namespace zmsdkfuzz
