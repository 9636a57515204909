#include "tests/sdk/zmsdk/session/SessionCoreSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"

namespace sessiontest {

create_info::create_info(tag_st_session_session_dir direction)
    : session_create_info(direction, 0, nullptr, zmsdk::settings(), "127.0.0.1", PNT_None) {
    settings.UploadBW = 256;
}

bool fake_stream::is_connection_info_ready() const {
    return !script_.needs_info ||
           (local_connection_info(false) != nullptr && local_connection_info(true) != nullptr);
}

void fake_stream::start_media() {
    ++starts;
    if (script_.throws_on_start) {
        throw std::runtime_error("the stand-in refuses to start");
    }
    media_stream::start_media();
}

void fake_stream::resume() {
    ++resumes;
    if (script_.throws_on_start) {
        throw std::runtime_error("the stand-in refuses to resume");
    }
    media_stream::resume();
}

std::shared_ptr<zmsdk::media_stream> fake_maker::make(
    int media_type, zcl::smx::event_queue& queue, const zmsdk::stream_allocation_info& allocation,
    tag_pod_thread_priority, bool) const {
    if (refused.count(media_type) != 0) {
        throw std::runtime_error("no stream for this medium");
    }
    auto s = std::make_shared<fake_stream>(queue, allocation, script);
    made.push_back(s);
    return s;
}

std::shared_ptr<zmsdk::media_stream> audio_maker::make(
    int media_type, zcl::smx::event_queue& queue, const zmsdk::stream_allocation_info& allocation,
    tag_pod_thread_priority priority, bool mixed) const {
    if (media_type != zmsdk_media_audio) {
        return stream_maker::make(media_type, queue, allocation, priority, mixed);
    }
    return std::make_shared<zmsdk::audio_stream>(queue, allocation, priority, mixed,
                                                 streamstest::fake_device_functions(devices_));
}

std::shared_ptr<zmsdk::audio_channel_ahead> audio_maker::open_audio_ahead(
    const zmsdk::media_info_ptr& media, tag_pod_thread_priority priority,
    tag_service_handle* callstat) const {
    return std::make_shared<zmsdk::audio_channel_ahead>(
        media, priority, callstat, streamstest::fake_device_functions(devices_));
}

recorder::recorder(zmsdk::session_system& s) {
    s.add_cb(&recorder::callback, this);
}

void recorder::callback(int code, void* data, void* context) {
    auto* self = static_cast<recorder*>(context);
    signalled entry{code, -1, {}, {}};
    if (code == zmsdk::signal_session_info) {
        entry.value = static_cast<const ev::notify_session_info*>(data)->code;
    } else if (code == zmsdk::signal_session_state) {
        const auto* state = static_cast<const ev::notify_session_state*>(data);
        entry.value = state->status;
        entry.media = state->media;
        entry.custom = state->custom;
    } else if (code == zmsdk::signal_session_incoming_dtmf) {
        entry.value = static_cast<const ev::notify_session_incoming_dtmf*>(data)->key;
    } else if (code == zmsdk::signal_sound_board_status) {
        entry.value = static_cast<const ev::notify_sound_board_status*>(data)->flag;
    } else if (code == zmsdk::signal_sound_track_status) {
        entry.value = static_cast<const ev::notify_sound_track_status*>(data)->flag;
    } else if (code == zmsdk::signal_session_audio_event) {
        entry.value = static_cast<const ev::notify_session_audio_event*>(data)->kind;
    }
    self->all.push_back(entry);
}

std::vector<int> recorder::codes() const {
    std::vector<int> out;
    for (const auto& s : all) {
        out.push_back(s.code);
    }
    return out;
}

std::vector<int> recorder::values(int code) const {
    std::vector<int> out;
    for (const auto& s : all) {
        if (s.code == code) {
            out.push_back(s.value);
        }
    }
    return out;
}

std::vector<int> drain(zcl::smx::event_queue& queue) {
    std::vector<int> ids;
    while (auto* h = queue.pop()) {
        ids.push_back(h->id);
        delete h;
    }
    return ids;
}

bool take_stream_report(zmsdk::session_system& core, const zcl::smx::detail::event_holder_base& h) {
    if (h.id == ev::rmnet::connection_info::id) {
        const auto& e = *static_cast<const ev::rmnet::connection_info*>(h.event);
        core.set_stream_connection_info(!e.rtcp, e.stream, e.info);
    } else if (h.id == ev::rmnet::connection_status::id) {
        const auto& e = *static_cast<const ev::rmnet::connection_status*>(h.event);
        core.process_connection_status(e.stream, e.status, !e.rtcp);
    } else if (h.id == ev::rmnet::comp_status::id) {
        const auto& e = *static_cast<const ev::rmnet::comp_status*>(h.event);
        core.process_comp_status(e.stream, e.channel);
    } else {
        return false;
    }
    return true;
}

zmsdk::media_info_ptr audio(int mode) {
    tag_zmsdk_audio_media_info record{};
    record.media_mode = mode;
    return std::make_shared<zmsdk::audio_media_info>(record);
}

zmsdk::media_info_ptr video(int mode) {
    tag_zmsdk_video_media_info record{};
    record.media_mode = mode;
    return std::make_shared<zmsdk::video_media_info>(record);
}

zmsdk::media_info_ptr custom(const std::string& name, int mode) {
    return std::make_shared<zmsdk::custom_media_info>(mode, true, name, 101);
}

zmsdk::media_info_list list(std::initializer_list<zmsdk::media_info_ptr> media) {
    zmsdk::media_info_list out;
    out.insert(out.end(), media.begin(), media.end());
    return out;
}

zmsdk::network_connection_info local_info(bool found) {
    zmsdk::network_connection_info info;
    info.result = found ? 0 : 1;
    info.address = "127.0.0.1";
    info.port = 4000;
    if (found) {
        (void)info.attributes.set("1 1 udp 2130706431 127.0.0.1 4000 typ host", "candidate");
    }
    return info;
}

zmsdk::media_connection_info entry(tag_st_media_type type, tag_st_media_sendrecv_type mode) {
    zmsdk::media_connection_info e(type);
    e.mode = mode;
    e.address = "127.0.0.1";
    e.port = 5000;
    return e;
}

zmsdk::media_connection_list entries(
    std::initializer_list<std::pair<tag_st_media_type, tag_st_media_sendrecv_type>> list) {
    zmsdk::media_connection_list out;
    for (const auto& [type, mode] : list) {
        out.add(entry(type, mode));
    }
    return out;
}

void SessionCoreFixture::SetUp() {
    ZclFixture::SetUp();
    configureLog(1);
}

void SessionCoreFixture::TearDown() {
    seen.reset();
    core.reset();
    drain(queue);
    maker.made.clear();
    ZclFixture::TearDown();
}

void SessionCoreFixture::make(tag_st_session_session_dir direction,
                              const zmsdk::media_connection_list& offer, const std::string& peer) {
    info = std::make_shared<create_info>(direction);
    if (direction == st_session_dir_incoming) {
        core = std::make_unique<session>(info, queue, offer, rmp::custom_params(), peer, &maker);
    } else {
        core = std::make_unique<session>(info, queue, &maker);
    }
    tag_st_session_create_info record;
    core->init_st_session_create_info(record);
    core->set_sip_session(std::make_unique<zmsdk::st_session>(record, queue, service.functions()));
    seen = std::make_unique<recorder>(*core);
}

std::vector<testsupport::SessionRequest> SessionCoreFixture::requests() const {
    return service.requests(service.last());
}

std::vector<std::string> SessionCoreFixture::request_names() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
        out.push_back(r.function);
    }
    return out;
}

void SessionCoreFixture::report_all(bool found) {
    for (const auto& s : maker.made) {
        core->set_stream_connection_info(true, s.get(), local_info(found));
        core->set_stream_connection_info(false, s.get(), local_info(found));
    }
}

}  // namespace sessiontest
