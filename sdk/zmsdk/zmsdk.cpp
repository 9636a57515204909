// The zmsdk_ function interface (sdk/include/zmsdk/zmsdk.h). Every
// function finds its SDK in the runtime's registry of live services before
// it touches it, builds its request on the caller's stack and queues a
// copy; none lets an exception out (each is logged under its signature).

#include "sdk/include/zmsdk/zmsdk.h"

#include <memory>
#include <utility>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/request.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/client_text.h"
#include "sdk/zmsdk/common/forward_to_session.h"
#include "sdk/zmsdk/common/ringing_info.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/flat_support.h"
#include "sdk/zmsdk/service.h"

namespace {

namespace api = zmsdk::fsm::event::api;
using zcl::smx::priority;
using zmsdk::get_log_context;
using zmsdk::get_service_name;
using namespace zmsdk::flat;

// set_media for one audio or video medium of a call.
template <class Info, class Record>
void set_device_media(tag_service_handle* sdk, void* session, uint8_t enable, const Record* media,
                      const char* function) {
    guarded(function, [&] {
        if (enable != 0 && media == nullptr) {
            zlog_error(get_service_name(), function, "%s", "no media record");
            return;
        }
        const Record cleared{};
        auto info = std::make_shared<Info>(enable != 0 ? *media : cleared);
        post(sdk, api::set_media(session_of(session), enable != 0, std::move(info)));
    });
}

}  // namespace

extern "C" {

void zmsdk_get_version(tag_zmsdk_version* version) {
    if (version != nullptr) {
        version->major = zmsdk::service::major_version;
        version->minor = zmsdk::service::minor_version;
    }
}

tag_service_handle* zmsdk_create(const zmsdk_create_info* info) {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "creating service v%d.%d",
                zmsdk::service::major_version, zmsdk::service::minor_version);
    tag_service_handle* sdk = zcl::sf::guarded(
        get_service_name(), __PRETTY_FUNCTION__, static_cast<tag_service_handle*>(nullptr),
        [&]() -> tag_service_handle* {
            if (info == nullptr) {
                zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "no creation record");
                return nullptr;
            }
            auto s = std::make_unique<zmsdk::service>(*info);
            tag_service_handle* h = zcl::sf::service::publish(s.get());
            (void)s.release();
            return h;
        });
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s",
                sdk != nullptr ? "service created" : "service create failed");
    return sdk;
}

void zmsdk_start(tag_service_handle* sdk) {
    zlog_perf(get_service_name(), __PRETTY_FUNCTION__, 1);
    guarded(__PRETTY_FUNCTION__, [&] { with_sdk(sdk, [](zmsdk::service& s) { s.start(); }); });
}

int zmsdk_stop(tag_service_handle* sdk) {
    zlog_perf(get_service_name(), __PRETTY_FUNCTION__, 4);
    const int result = guarded_result(__PRETTY_FUNCTION__, [&] {
        std::shared_ptr<zcl::sf::complete_event> final_state;
        std::optional<zcl::sf::waiting_calls::ticket> wait;
        bool refused = false;
        with_sdk(sdk, [&](zmsdk::service& s) {
            if (s.on_system_thread()) {
                refused = true;
                return;
            }
            final_state = s.post_stop();
            wait.emplace(s.waits()->enter(final_state, zcl::sf::waiter::stop));
        });
        if (refused) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s",
                       "stop refused on the SDK's own thread (inside its callback)");
        }
        return final_state && zmsdk::wait_for_system(std::move(*wait), final_state, "stop",
                                                     zmsdk::service::wait_kind::stop, true);
    });
    zlog_perf(get_service_name(), __PRETTY_FUNCTION__, 5);
    return result;
}

int zmsdk_destroy(tag_service_handle* sdk) {
    zlog_perf(get_service_name(), __PRETTY_FUNCTION__, 6);
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "releasing service");
    const int result = guarded_result(__PRETTY_FUNCTION__, [&] {
        if (sdk == nullptr) {
            return true;
        }
        bool refused = false;
        with_sdk(sdk, [&](zmsdk::service& s) { refused = s.on_system_thread(); });
        if (refused) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s",
                       "destroy refused on the SDK's own thread (inside its callback)");
            return false;
        }
        zmsdk::service* s = zcl::sf::service::retire_as<zmsdk::service>(sdk);
        if (s == nullptr) {
            return false;
        }
        if (s->has_thread()) {
            s->end_system();
        }
        delete s;
        return true;
    });
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "service released");
    zlog_perf(get_service_name(), __PRETTY_FUNCTION__, 7);
    return result;
}

int zmsdk_register_cb(tag_service_handle* sdk, zmsdk_callback callback, void* context) {
    return guarded_result(__PRETTY_FUNCTION__, [&] {
        if (callback == nullptr) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "no callback");
            return false;
        }
        return post_and_wait(sdk, api::register_callback(callback, context), priority::front,
                             zmsdk::service::wait_kind::registration, __PRETTY_FUNCTION__);
    });
}

int zmsdk_unregister_cb(tag_service_handle* sdk, zmsdk_callback callback, void* context) {
    return guarded_result(__PRETTY_FUNCTION__, [&] {
        return post_and_wait(sdk, api::unregister_callback(callback, context), priority::normal,
                             zmsdk::service::wait_kind::removal, __PRETTY_FUNCTION__);
    });
}

void zmsdk_authenticate(tag_service_handle* sdk, const tag_pod_string* z_cookie,
                        const tag_pod_string* t_cookie, const tag_pod_string* crumb,
                        const tag_pod_string* cookie_text, int32_t number) {
    guarded(__PRETTY_FUNCTION__, [&] {
        post(sdk, api::challenge_reply(zmsdk::client_text(z_cookie), zmsdk::client_text(t_cookie),
                                       zmsdk::client_text(crumb), zmsdk::client_text(cookie_text),
                                       number));
    });
}

void zmsdk_set_log_level(tag_service_handle* sdk, int32_t level) {
    guarded(__PRETTY_FUNCTION__, [&] { post(sdk, api::log_level(level)); });
}

void zmsdk_set_audio_media(tag_service_handle* sdk, void* session, uint8_t enable,
                           const tag_zmsdk_audio_media_info* media) {
    set_device_media<zmsdk::audio_media_info>(sdk, session, enable, media, __PRETTY_FUNCTION__);
}

void zmsdk_set_video_media(tag_service_handle* sdk, void* session, uint8_t enable,
                           const tag_zmsdk_video_media_info* media) {
    set_device_media<zmsdk::video_media_info>(sdk, session, enable, media, __PRETTY_FUNCTION__);
}

void zmsdk_set_session_ringing_params(tag_service_handle* sdk, void* session,
                                      const zmsdk_ringing_info_list* ringing) {
    guarded(__PRETTY_FUNCTION__, [&] {
        std::optional<zmsdk::ringing_info_list> list = zmsdk::convert_ringing_list(ringing);
        if (!list) {
            return;
        }
        const api::set_ringing_info request(std::move(*list));
        post(sdk, zmsdk::fsm::event::session_api_call(session_of(session), request));
    });
}

void zmsdk_set_default_devices(tag_service_handle* sdk, int32_t media_type,
                               const zmsdk_media_device_info_list* capture,
                               const zmsdk_media_device_info_list* render) {
    guarded(__PRETTY_FUNCTION__,
            [&] { post(sdk, api::make_set_default_devices(media_type, capture, render)); });
}

void zmsdk_start_local_video(tag_service_handle* sdk, const tag_zmsdk_media_device_info* device,
                             const tag_zmsdk_video_render* render) {
    guarded(__PRETTY_FUNCTION__, [&] {
        if (device == nullptr || render == nullptr) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "no device or render record");
            return;
        }
        post(sdk, api::start_local_video(zmsdk::media_device_info(*device),
                                         zmsdk::video_render(*render)));
    });
}

void zmsdk_stop_local_video(tag_service_handle* sdk) {
    guarded(__PRETTY_FUNCTION__, [&] { post(sdk, api::stop_local_video()); });
}

}  // extern "C"
