// The function interface of the audio media control: thin posters over
// the channel's machine (see rmc_audio.h). Nothing is thrown out of these
// functions: every entry catches and answers with its failure value.

#include "sdk/include/rmc_audio/rmc_audio.h"

#include <utility>

#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/rmc_audio/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/request.h"

namespace {

using rmc_audio::service;
namespace ev = rmc_audio::fsm::event;

const char* const kModule = "rmc_audio";
const char* const kContext = "rmca";

// Runs `f`; an exception is logged and gives `failure`.
template <class T, class F>
T guarded(const char* function, T failure, F&& f) noexcept {
    return zcl::sf::guarded(kModule, function, failure, std::forward<F>(f));
}

// Posts the event that `make` builds to the channel's queue and waits for
// a waited one (zcl::sf::post_request).
template <class Make>
bool post(tag_service_handle* h, Make make,
          zcl::smx::priority priority = zcl::smx::priority::normal) {
    return zcl::sf::post_request<service>(h, kModule, kContext, std::move(make), priority);
}

// A pin creation request: the new pin, or null.
template <class E, class Info>
tag_pin_dummy* create_pin(tag_service_handle* h, const Info* info, const char* function) {
    return zcl::sf::request_object<service, E, tag_pin_dummy>(h, info, kModule, kContext, function);
}

}  // namespace

extern "C" {

void rmc_audio_init(void) {
    guarded(__PRETTY_FUNCTION__, 0, [] {
        // One use of the engine list that nothing frees: it stays for the
        // life of the process.
        rmc_audio::create_eng_list();
        return 0;
    });
}

void rmc_audio_free(void) {}

bool rmc_audio_get_version(rmc_audio_version* version) {
    if (version != nullptr) {
        version->major = service::major_version;
        version->minor = service::minor_version;
    }
    return true;
}

tag_service_handle* rmc_audio_create(const tag_rmc_audio_create_info* info) {
    return zcl::sf::create_service(kModule, kContext, service::major_version,
                                   service::minor_version, __PRETTY_FUNCTION__, [&] {
                                       if (info == nullptr) {
                                           RMCA_THROW("no create record");
                                       }
                                       return new service(*info);
                                   });
}

bool rmc_audio_release(tag_service_handle* h) {
    return zcl::sf::release_service<service>(h, kModule, kContext, __PRETTY_FUNCTION__);
}

bool rmc_audio_start(tag_service_handle* h) {
    return guarded(__PRETTY_FUNCTION__, false, [&] { return post(h, [] { return ev::start(); }); });
}

bool rmc_audio_stop(tag_service_handle* h) {
    return zcl::sf::stop_service<service>(h, kModule, __PRETTY_FUNCTION__);
}

tag_service_callback_handle* rmc_audio_register_callback(tag_service_handle* h,
                                                         tag_service_callback function,
                                                         void* context) {
    return zcl::sf::register_callback<service>(h, function, context, kModule, kContext,
                                               __PRETTY_FUNCTION__);
}

bool rmc_audio_unregister_callback(tag_service_handle* h, tag_service_callback_handle* callback) {
    (void)zcl::sf::unregister_callback<service>(h, callback, kModule, kContext,
                                                __PRETTY_FUNCTION__);
    return true;
}

tag_pin_dummy* rmc_audio_create_capture_pin(tag_service_handle* h,
                                            const rmc_audio_capture_pin_info* info) {
    return create_pin<ev::create_capture_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_audio_create_rendering_pin(tag_service_handle* h,
                                              const rmc_audio_rendering_pin_info* info) {
    return create_pin<ev::create_rendering_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_audio_create_transport_input_pin(
    tag_service_handle* h, const rmc_audio_transport_input_pin_info* info) {
    return create_pin<ev::create_transport_input_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_audio_create_transport_output_pin(
    tag_service_handle* h, const rmc_audio_transport_output_pin_info* info) {
    return create_pin<ev::create_transport_output_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_audio_create_local_play_pin(tag_service_handle* h,
                                               const rmc_audio_input_pin_info* info) {
    if (info != nullptr && info->broadcast) {
        return create_pin<ev::create_broadcast_pin>(h, info, __PRETTY_FUNCTION__);
    }
    return create_pin<ev::create_local_play_pin>(h, info, __PRETTY_FUNCTION__);
}

bool rmc_audio_pin_start(tag_service_handle* h, tag_pin_dummy* pin) {
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return post(h, [&] { return ev::pin_start(pin); }); });
    return true;
}

bool rmc_audio_pin_stop(tag_service_handle* h, tag_pin_dummy* pin) {
    return guarded(__PRETTY_FUNCTION__, false,
                   [&] { return post(h, [&] { return ev::pin_stop(pin); }); });
}

bool rmc_audio_release_pin(tag_service_handle* h, tag_pin_dummy* pin) {
    return guarded(__PRETTY_FUNCTION__, false,
                   [&] { return post(h, [&] { return ev::release_pin(pin); }); });
}

void* rmc_audio_pin_register_cb(tag_service_handle* h, tag_pin_dummy* pin,
                                tag_service_callback function, void* context) {
    return guarded(__PRETTY_FUNCTION__, static_cast<void*>(nullptr), [&] {
        void* result = nullptr;
        post(h, [&] { return ev::register_pin_callback(pin, function, context, &result); });
        return result;
    });
}

bool rmc_audio_pin_set_mute(tag_service_handle* h, tag_pin_dummy* pin, bool mute) {
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return post(h, [&] { return ev::pin_set_mute(mute, pin); }); });
    return true;
}

bool rmc_audio_pin_set_volume(tag_service_handle* h, tag_pin_dummy* pin, int volume) {
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return post(h, [&] { return ev::pin_set_volume(volume, pin); }); });
    return true;
}

bool rmc_audio_pin_get_volume(tag_service_handle* h, tag_pin_dummy* pin, int* volume) {
    if (volume == nullptr) {
        return false;
    }
    *volume = 0;
    return guarded(__PRETTY_FUNCTION__, false,
                   [&] { return post(h, [&] { return ev::pin_get_volume(volume, pin); }); });
}

bool rmc_audio_pin_set_audio_volume_scale(tag_service_handle* h, tag_pin_dummy* pin, float scale) {
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return post(h, [&] { return ev::set_audio_volume_scale(scale, pin); }); });
    return true;
}

bool rmc_audio_add_to_conference(tag_service_handle* h,
                                 const rmc_audio_add_to_conference_info* info) {
    if (info == nullptr) {
        return false;
    }
    zlog_status(kModule,
                "bool rmc_audio_add_to_conference(tag_service_handle*, "
                "rmc_audio_add_to_conference_info*)",
                "With audio_channel=%p, Enable=%d", static_cast<void*>(h), info->enable ? 1 : 0);
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return post(h, [&] { return ev::add_to_conference(*info); }); });
    return true;
}

bool rmc_audio_set_vad_info(tag_service_handle* h, const rmc_audio_vad_info* info) {
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return info != nullptr && post(h, [&] { return ev::set_vad_info(info); }); });
    return true;
}

bool rmc_audio_set_noise_suppression_info(tag_service_handle* h,
                                          const rmc_audio_noise_suppression_info* info) {
    guarded(__PRETTY_FUNCTION__, false, [&] {
        return info != nullptr && post(h, [&] { return ev::set_noise_suppression_info(info); });
    });
    return true;
}

bool rmc_audio_set_echo_info(tag_service_handle* h, const rmc_audio_echo_info* info) {
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return info != nullptr && post(h, [&] { return ev::set_echo_info(info); }); });
    return true;
}

bool rmc_audio_send_dtmf(tag_service_handle* h, const rmc_audio_dtmf_info* info) {
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return info != nullptr && post(h, [&] { return ev::send_dtmf(info); }); });
    return true;
}

bool rmc_audio_get_audio_eng(tag_service_handle* h, rmc_audio_eng_info* info) {
    guarded(__PRETTY_FUNCTION__, false,
            [&] { return info != nullptr && post(h, [&] { return ev::get_audio_eng(info); }); });
    return true;
}

int rmc_audio_count_codecs(tag_service_handle* h) {
    return guarded(__PRETTY_FUNCTION__, 0, [&] {
        int count = 0;
        if (!post(h, [&] { return ev::count_codecs(&count); })) {
            return 0;
        }
        return count;
    });
}

bool rmc_audio_get_codec_info(tag_service_handle* h, int index, rmc_audio_codec_info* info) {
    return guarded(__PRETTY_FUNCTION__, false, [&] {
        return info != nullptr && post(h, [&] { return ev::get_codec_info(index, info); });
    });
}

bool rmc_audio_get_codec_capability(tag_service_handle* h, int index,
                                    rmc_audio_codec_capability* capability) {
    guarded(__PRETTY_FUNCTION__, false, [&] {
        return capability != nullptr &&
               post(h, [&] { return ev::get_codec_capability(index, capability); });
    });
    return true;
}

bool rmc_audio_update_send_codec(tag_service_handle* h, tag_pin_dummy* /*pin*/,
                                 const rmc_audio_codec_list* list) {
    return guarded(__PRETTY_FUNCTION__, false, [&] {
        return list != nullptr && post(h, [&] { return ev::update_send_codec(list); });
    });
}

bool rmc_audio_update_recv_codec(tag_service_handle* h, tag_pin_dummy* pin,
                                 const rmc_audio_codec_list* list) {
    return guarded(__PRETTY_FUNCTION__, false, [&] {
        return list != nullptr && post(h, [&] { return ev::update_recv_codec(list, pin); });
    });
}

bool rmc_audio_recieved_transport_data(tag_pin_dummy* pin, const rmc_data* packet,
                                       unsigned long extra) {
    return guarded(__PRETTY_FUNCTION__, false,
                   [&] { return rmc_audio::system::deliver_transport_data(pin, packet, extra); });
}

}  // extern "C"
