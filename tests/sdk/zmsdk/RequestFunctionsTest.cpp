// The function interface's requests: each function queues its one API
// event (or, for a call's ringing, the session API call around it), the
// system meets it, bad records are refused before anything is queued, a
// session handle the system does not track is never followed, and no
// credential reaches the log.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zmsdk/service.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

tag_pod_string pod(const char* s) {
    return tag_pod_string{static_cast<uint32_t>(std::char_traits<char>::length(s)), s};
}

class RequestFunctionsTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 8 * 1024 * 1024);
        zmsdk_create_info info{};
        info.login_name = pod("alice");
        info.thread_priority = 0;  // pumped here, one request at a time
        info.version_major = 1;
        info.proxy.proxy_type = zmsdk_proxy_https;
        info.proxy.host = pod("proxy.example");
        info.proxy.port = 8080;
        info.proxy.user = pod("alice");
        info.proxy.password = pod("PROXY-SECRET");
        sdk = zmsdk_create(&info);
        ASSERT_NE(sdk, nullptr);
    }
    void TearDown() override {
        zmsdk_destroy(sdk);
        ZclFixture::TearDown();
    }

    void pumpSdk() {
        dynamic_cast<zmsdk::service&>(*zcl::sf::service::from_handle(sdk)).pump_messages();
    }

    tag_service_handle* sdk = nullptr;
};

TEST_F(RequestFunctionsTest, EachFunctionQueuesItsRequestAndBadRecordsNone) {
    void* call = reinterpret_cast<void*>(0x5e55);  // a call the system does not track
    tag_zmsdk_audio_media_info audio{};
    audio.media_mode = zmsdk_media_sendrecv;
    audio.enabled = 1;
    audio.capture_devices.count = 1;
    audio.capture_devices.devices[0].device_type = zmsdk_device_by_name;
    audio.capture_devices.devices[0].name = pod("mic");
    tag_zmsdk_video_media_info video{};
    video.media_mode = zmsdk_media_sendonly;
    tag_zmsdk_media_device_info camera{};
    camera.device_type = zmsdk_device_default;
    camera.name = pod("cam");
    tag_zmsdk_video_render window{};
    window.kind = zmsdk_video_render_window;
    zmsdk_media_device_info_list cameras{};
    cameras.count = 1;
    cameras.devices[0] = camera;
    tag_zmsdk_ringing_info tones[2] = {{&camera, pod("ring.wav"), 1}, {nullptr, pod("b.wav"), 0}};
    const zmsdk_ringing_info_list ringing{2, tones};
    const zmsdk_ringing_info_list without_entries{2, nullptr};
    const tag_pod_string z = pod("Z-SECRET");
    const tag_pod_string t = pod("T-SECRET");
    const tag_pod_string crumb = pod("CRUMB-SECRET");
    const tag_pod_string text = pod("Z=Z-SECRET; T=T-SECRET");

    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> fired;  // the events built, in order
        std::string met;                 // what the system writes when it meets them
    };
    const std::vector<Case> cases = {
        {"authenticate",
         [&] { zmsdk_authenticate(sdk, &z, &t, &crumb, &text, 2); },
         {"api::challenge_reply"},
         "unexpected event: 1005"},
        {"authenticate, null texts",
         [&] { zmsdk_authenticate(sdk, nullptr, nullptr, nullptr, nullptr, 2); },
         {"api::challenge_reply"},
         "unexpected event: 1005"},
        {"log level",
         [&] { zmsdk_set_log_level(sdk, 0); },
         {"api::log_level"},
         "on_event: api::log_level"},
        {"audio",
         [&] { zmsdk_set_audio_media(sdk, call, 1, &audio); },
         {"api::set_media"},
         "unknown session"},
        {"audio cleared",
         [&] { zmsdk_set_audio_media(sdk, call, 0, nullptr); },
         {"api::set_media"},
         "unknown session"},
        {"audio without a record",
         [&] { zmsdk_set_audio_media(sdk, call, 1, nullptr); },
         {},
         "no media record"},
        {"video",
         [&] { zmsdk_set_video_media(sdk, call, 1, &video); },
         {"api::set_media"},
         "unknown session"},
        {"ringing",
         [&] { zmsdk_set_session_ringing_params(sdk, call, &ringing); },
         {"api::set_ringing_info", "session_api_call"},
         "unknown session"},
        {"ringing without entries",
         [&] { zmsdk_set_session_ringing_params(sdk, call, &without_entries); },
         {},
         "ringing entries without entries"},
        {"no ringing list",
         [&] { zmsdk_set_session_ringing_params(sdk, call, nullptr); },
         {},
         "no ringing list"},
        {"default devices",
         [&] { zmsdk_set_default_devices(sdk, 2, &cameras, nullptr); },
         {"api::set_default_devices"},
         "on_event: api::set_default_devices"},
        {"local video",
         [&] { zmsdk_start_local_video(sdk, &camera, &window); },
         {"api::start_local_video"},
         "on_event: api::start_local_video"},
        {"local video without a device",
         [&] { zmsdk_start_local_video(sdk, nullptr, &window); },
         {},
         "no device or render"},
        {"local video stopped",
         [&] { zmsdk_stop_local_video(sdk); },
         {"api::stop_local_video"},
         "on_event: api::stop_local_video"},
    };
    // The requests built: what the system's own work posts (a preview's
    // reports, say) is not counted.
    const auto requests = [&] {
        return count("firing event: api::") + count("firing event: session_api_call");
    };
    pumpSdk();  // the start state
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fired = requests();
        std::vector<int> each;
        for (const std::string& name : c.fired) {
            each.push_back(count("firing event: " + name));
        }
        const int met = count(c.met);
        c.call();
        pumpSdk();
        EXPECT_EQ(requests() - fired, static_cast<int>(c.fired.size()));
        for (size_t i = 0; i < c.fired.size(); ++i) {
            EXPECT_EQ(count("firing event: " + c.fired[i]) - each[i], 1) << c.fired[i];
        }
        EXPECT_EQ(count(c.met) - met, 1) << c.met;
    }
    // The wrapped request: the inner event, its envelope, then the system.
    const std::string log = logText();
    const size_t inner = log.find("firing event: api::set_ringing_info");
    const size_t envelope = log.find("firing event: session_api_call");
    const size_t met = log.find("on_event: session_api_call");
    EXPECT_LT(inner, envelope);
    EXPECT_LT(envelope, met);
    EXPECT_EQ(count("device=[cam], path=[ring.wav]"), 1);
    EXPECT_EQ(count("catp device=[cam]"), 1);
    EXPECT_EQ(count("rndr device="), 0);
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

}  // namespace
