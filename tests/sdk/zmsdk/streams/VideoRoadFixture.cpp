#include "tests/sdk/zmsdk/streams/VideoRoadFixture.h"

#include "platform/media/video/engine/VideoEngineImpl.h"
#include "sdk/core_video/engine_impl.h"
#include "sdk/rmc_video/device_figures.h"

namespace streamstest {

zmsdk::media_device_info external_target(shown& target, int pixel_format) {
    zmsdk::media_device_info d;
    d.selection_kind = zmsdk_device_render_target;
    auto r = std::make_shared<zmsdk::video_render>();
    r->kind = zmsdk_video_render_external;
    auto e = std::make_shared<zmsdk::video_render_external>();
    e->pixel_format = pixel_format;
    e->callback = &shown::callback;
    e->context = &target;
    r->external = zmsdk::deep_pointer<zmsdk::video_render_external>(e);
    d.render = zmsdk::deep_pointer<zmsdk::video_render>(r);
    return d;
}

zmsdk::media_device_info window_target(void* view, float left) {
    zmsdk::media_device_info d;
    d.selection_kind = zmsdk_device_render_target;
    auto r = std::make_shared<zmsdk::video_render>();
    r->kind = zmsdk_video_render_window;
    auto w = std::make_shared<zmsdk::video_render_window>();
    w->view = view;
    w->left = left;
    w->right = w->bottom = 1;
    r->window = zmsdk::deep_pointer<zmsdk::video_render_window>(w);
    d.render = zmsdk::deep_pointer<zmsdk::video_render>(r);
    return d;
}

std::shared_ptr<zmsdk::video_media_info> video_media(int mode, bool camera,
                                                     std::vector<zmsdk::media_device_info> render,
                                                     tag_service_handle* channel) {
    tag_zmsdk_video_media_info record{};
    record.media_mode = mode;
    record.enabled = 1;
    record.rmc_channel = channel;
    auto info = std::make_shared<zmsdk::video_media_info>(record);
    if (camera) {
        zmsdk::media_device_info d;
        d.selection_kind = zmsdk_device_default;
        info->capture_devices.push_back(d);
    }
    for (auto& r : render) {
        info->render_devices.push_back(std::move(r));
    }
    return info;
}

void video_end::handle_events() {
    const posted events(queue);
    for (const auto* e : events.all<ev::rmnet::connection_info>()) {
        stream->set_local_connection_info(e->rtcp, e->info);
        ++infos;
    }
    for (const auto* e : events.all<ev::rmnet::connection_status>()) {
        (e->status.result == 0 ? connected : failures) += 1;
    }
    for (const auto* e : events.all<ev::rmnet::comp_status>()) {
        stream->set_transport_type(e->channel);
    }
    for (const auto* e : events.all<ev::media_error>()) {
        media_errors.push_back(e->kind);
    }
    for (const auto* e : events.all<ev::rmch::video_snapshot>()) {
        ++snapshots;
        snapshot_bytes = size_t(e->size);
    }
    codec_reports += int(events.all<ev::rmch::incoming_codec_changed>().size());
}

void VideoRoadFixture::SetUp() {
    AudioRoadFixture::SetUp();
    cv::ZCoreVideo::set_kit_factory([] {
        media::video::EngineSettings s;
        s.ownThreads = false;
        s.useV4l2 = false;
        return new GIPSVideoEngine(s);
    });
    rmc_video::set_device_figures(figures);
    ASSERT_TRUE(rmc_video_init());
    // The application's settings of a call over Wi-Fi.
    os::UserDefaults::standard().setString("RmcVideoResolution", "QCIF");
    os::UserDefaults::standard().setString("RmcVideoBandwidth", "low");
}

void VideoRoadFixture::TearDown() {
    hang_up_video();
    rmc_video::set_device_figures(nullptr);
    AudioRoadFixture::TearDown();
}

cv::ZCoreVideo::engine_impl& VideoRoadFixture::engine() {
    IZCoreVideo::Engine* e = GetZCoreVideoEngine();
    DeleteZCoreVideoEngine(e);
    return dynamic_cast<cv::ZCoreVideo::engine_impl&>(*e);
}

void VideoRoadFixture::hang_up_video() {
    for (video_end* e : {&va, &vb}) {
        if (e->stream && e->watch != nullptr) {
            rm_network_unregister_callback(e->stream->rtp_handle(), e->watch);
        }
        e->stream.reset();
        e->queue.clear();
        e->infos = e->connected = e->failures = e->snapshots = e->codec_reports = 0;
        e->snapshot_bytes = 0;
        e->media_errors.clear();
        e->received.clear();
        e->watch = nullptr;
    }
}

void VideoRoadFixture::make_video(video_end& e, bool caller,
                                  std::shared_ptr<zmsdk::video_media_info> media) {
    zmsdk::stream_allocation_info info;
    info.relay = "127.0.0.1";
    info.relay_port = 80;
    info.token = kToken;
    info.stun = "127.0.0.1";
    info.stun_port = stun_port;
    info.local_ip = "127.0.0.1";
    info.caller = caller;
    info.media = std::move(media);
    info.session_settings = &settings;
    e.stream = std::make_unique<zmsdk::video_stream>(e.queue, info, 1);
    e.watch =
        rm_network_register_callback(e.stream->rtp_handle(), &arrivals::callback, &e.received);
}

bool VideoRoadFixture::drive_video(const std::function<bool()>& done, int steps) {
    for (int i = 0; i < steps; ++i) {
        va.handle_events();
        vb.handle_events();
        if (done()) {
            return true;
        }
        advance(std::chrono::milliseconds(20));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (va.queue.is_empty() && vb.queue.is_empty() &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
    }
    return false;
}

void VideoRoadFixture::video_call(std::vector<zmsdk::media_device_info> b_render) {
    make_video(va, true, video_media(zmsdk_media_sendrecv, true, {}));
    make_video(vb, false, video_media(zmsdk_media_sendrecv, true, std::move(b_render)));
    va.stream->start_local_discovery(nullptr, 10000);
    ASSERT_TRUE(drive_video([&] { return va.infos == 2; }));
    auto offer = std::make_shared<zmsdk::media_connection_info>(
        through_sdp(va.stream->get_local_connection_info()));
    vb.stream->start_local_discovery(offer, 10000);
    ASSERT_TRUE(drive_video([&] { return vb.infos == 2; }));
    zmsdk::media_connection_list offers;
    offers.add(*offer);
    zmsdk::media_connection_list answers;
    answers.add(through_sdp(vb.stream->get_local_connection_info()));
    ASSERT_TRUE(va.stream->connect(answers));
    ASSERT_TRUE(vb.stream->connect(offers));
    ASSERT_TRUE(drive_video([&] { return va.connected == 2 && vb.connected == 2; }, 2000))
        << va.failures << " " << vb.failures;
    va.stream->set_connected(true);
    vb.stream->set_connected(true);
    va.stream->start_media();
    vb.stream->start_media();
    ASSERT_TRUE(va.stream->has_output_pin());
    ASSERT_TRUE(vb.stream->rtp_input_published());
    watch_video_output();
}

void VideoRoadFixture::watch_video_output() {
    video_sent.n = 0;
    vb.received.clear();
    ASSERT_NE(rmc_video_pin_register_cb(va.stream->channel()->handle, va.stream->output_pin(),
                                        &counter::callback, &video_sent),
              nullptr);
}

void VideoRoadFixture::show(int pictures) {
    for (int i = 0; i < pictures; ++i) {
        engine().kit().impl().driveFrames(1);
        ASSERT_TRUE(zcltest::eventually([&] { return vb.received.count() >= video_sent.n; }));
    }
}

void VideoRoadFixture::only_video(const char* name) {
    settings = quiet_settings();
    for (const char* other : {"RURI", "H263", "H264", "I420", "H263-1998"}) {
        if (std::string(other) != name) {
            settings.disabled_video_codecs.codecs.push_back(
                std::make_shared<zmsdk::video_codec>(other, 0));
        }
    }
}

}  // namespace streamstest
