// The function interface of the audio media control: thin posters over
// the channel's machine (see rmc_audio.h). Nothing is thrown out of these
// functions: every entry catches and answers with its failure value.

#include "sdk/include/rmc_audio/rmc_audio.h"

#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/rmc_audio/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/flat_interface.h"

namespace {

using rmc_audio::service;
namespace ev = rmc_audio::fsm::event;

using rmc_audio::kModule;
using api = zcl::sf::flat_interface<service, ev::names>;

}  // namespace

extern "C" {

void rmc_audio_init(void) {
    api::guarded(__PRETTY_FUNCTION__, 0, [] {
        // One use of the engine list that nothing frees: it stays for the
        // life of the process.
        rmc_audio::create_eng_list();
        return 0;
    });
}

// Does nothing: the use of the engine list taken by rmc_audio_init() is kept, so a call here takes
// nothing away from channels that still run.
void rmc_audio_free(void) {}

bool rmc_audio_get_version(rmc_audio_version* version) {
    return api::get_version(version);
}

tag_service_handle* rmc_audio_create(const tag_rmc_audio_create_info* info) {
    return api::create(__PRETTY_FUNCTION__, [&] {
        // Checked inside the lambda, so that the throw, like one from the service constructor, is
        // caught by api::create and answered with its failure value.
        if (info == nullptr) {
            RMCA_THROW("no create record");
        }
        return new service(*info);
    });
}

bool rmc_audio_release(tag_service_handle* h) {
    return api::release(h, __PRETTY_FUNCTION__);
}

bool rmc_audio_start(tag_service_handle* h) {
    return api::request(h, __PRETTY_FUNCTION__, [] { return ev::start(); });
}

bool rmc_audio_stop(tag_service_handle* h) {
    return api::stop(h, __PRETTY_FUNCTION__);
}

tag_service_callback_handle* rmc_audio_register_callback(tag_service_handle* h,
                                                         tag_service_callback function,
                                                         void* context) {
    // Not waited: the handle is known at once, and the machine enters the
    // registration before anything asked after it (the start, a pin's
    // start, the unregister). A stream registers a channel and each of its
    // pins on the call's road.
    return api::register_callback_ahead(h, function, context, __PRETTY_FUNCTION__);
}

bool rmc_audio_unregister_callback(tag_service_handle* h, tag_service_callback_handle* callback) {
    (void)api::unregister_callback_in_order(h, callback, __PRETTY_FUNCTION__);
    // The outcome of the unregister is dropped, so the answer is true also for a handle that was
    // not registered.
    return true;
}

tag_pin_dummy* rmc_audio_create_capture_pin(tag_service_handle* h,
                                            const rmc_audio_capture_pin_info* info) {
    // The event type in the template argument picks what is made; the other pin creators differ
    // from this one in that type and in their info record.
    return api::request_object<ev::create_capture_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_audio_create_rendering_pin(tag_service_handle* h,
                                              const rmc_audio_rendering_pin_info* info) {
    return api::request_object<ev::create_rendering_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_audio_create_transport_input_pin(
    tag_service_handle* h, const rmc_audio_transport_input_pin_info* info) {
    return api::request_object<ev::create_transport_input_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_audio_create_transport_output_pin(
    tag_service_handle* h, const rmc_audio_transport_output_pin_info* info) {
    return api::request_object<ev::create_transport_output_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_audio_create_local_play_pin(tag_service_handle* h,
                                               const rmc_audio_input_pin_info* info) {
    // The null test comes first because broadcast is read from the record. A null info therefore
    // goes on as a local play request, while a record with broadcast set asks for a broadcast pin;
    // both come back as the same handle type.
    if (info != nullptr && info->broadcast) {
        return api::request_object<ev::create_broadcast_pin>(h, info, __PRETTY_FUNCTION__);
    }
    return api::request_object<ev::create_local_play_pin>(h, info, __PRETTY_FUNCTION__);
}

bool rmc_audio_pin_start(tag_service_handle* h, tag_pin_dummy* pin) {
    // The request's answer is not passed on, so true here does not tell that the pin started;
    // rmc_audio_pin_stop() and rmc_audio_release_pin() do return theirs.
    api::request(h, __PRETTY_FUNCTION__, [&] { return ev::pin_start(pin); });
    return true;
}

bool rmc_audio_pin_stop(tag_service_handle* h, tag_pin_dummy* pin) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::pin_stop(pin); });
}

bool rmc_audio_release_pin(tag_service_handle* h, tag_pin_dummy* pin) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::release_pin(pin); });
}

void* rmc_audio_pin_register_cb(tag_service_handle* h, tag_pin_dummy* pin,
                                tag_service_callback function, void* context) {
    // request_slot hands the lambda the address of a void* result, and the event carries it so
    // that the callback handle can be written there and become the return value.
    return api::request_slot<void*>(h, __PRETTY_FUNCTION__, [&](void** result) {
        return ev::register_pin_callback(pin, function, context, result);
    });
}

bool rmc_audio_pin_set_mute(tag_service_handle* h, tag_pin_dummy* pin, bool mute) {
    // The event takes the value before the pin, the reverse of this function's parameters; the
    // volume and scale setters below do the same.
    api::request(h, __PRETTY_FUNCTION__, [&] { return ev::pin_set_mute(mute, pin); });
    return true;
}

bool rmc_audio_pin_set_volume(tag_service_handle* h, tag_pin_dummy* pin, int volume) {
    api::request(h, __PRETTY_FUNCTION__, [&] { return ev::pin_set_volume(volume, pin); });
    return true;
}

bool rmc_audio_pin_get_volume(tag_service_handle* h, tag_pin_dummy* pin, int* volume) {
    // Refused before anything is posted, as the next step writes through the pointer. The zero
    // written there is what the caller reads when the request fails before a volume is stored: a
    // variable holding 70 beforehand ends as 0, not 70.
    if (volume == nullptr) {
        return false;
    }
    *volume = 0;
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::pin_get_volume(volume, pin); });
}

bool rmc_audio_pin_set_audio_volume_scale(tag_service_handle* h, tag_pin_dummy* pin, float scale) {
    api::request(h, __PRETTY_FUNCTION__, [&] { return ev::set_audio_volume_scale(scale, pin); });
    return true;
}

bool rmc_audio_add_to_conference(tag_service_handle* h,
                                 const rmc_audio_add_to_conference_info* info) {
    // Tested here because both the log line and the event dereference the record.
    if (info == nullptr) {
        return false;
    }
    // The signature is written out by hand and lacks the const that __PRETTY_FUNCTION__ would show
    // for the info parameter, so a log search needs this spelling.
    zlog_status(kModule,
                "bool rmc_audio_add_to_conference(tag_service_handle*, "
                "rmc_audio_add_to_conference_info*)",
                "With audio_channel=%p, Enable=%d", static_cast<void*>(h), info->enable ? 1 : 0);
    api::request(h, __PRETTY_FUNCTION__, [&] { return ev::add_to_conference(*info); });
    return true;
}

bool rmc_audio_set_vad_info(tag_service_handle* h, const rmc_audio_vad_info* info) {
    // The record is passed twice, to request_with itself and, through the capture, to the event.
    // The request's answer is dropped, as for noise suppression, echo and DTMF below, so true does
    // not confirm that the setting took effect.
    api::request_with(h, __PRETTY_FUNCTION__, info, [&] { return ev::set_vad_info(info); });
    return true;
}

bool rmc_audio_set_noise_suppression_info(tag_service_handle* h,
                                          const rmc_audio_noise_suppression_info* info) {
    api::request_with(h, __PRETTY_FUNCTION__, info,
                      [&] { return ev::set_noise_suppression_info(info); });
    return true;
}

bool rmc_audio_set_echo_info(tag_service_handle* h, const rmc_audio_echo_info* info) {
    api::request_with(h, __PRETTY_FUNCTION__, info, [&] { return ev::set_echo_info(info); });
    return true;
}

bool rmc_audio_send_dtmf(tag_service_handle* h, const rmc_audio_dtmf_info* info) {
    api::request_with(h, __PRETTY_FUNCTION__, info, [&] { return ev::send_dtmf(info); });
    return true;
}

bool rmc_audio_get_audio_eng(tag_service_handle* h, rmc_audio_eng_info* info) {
    api::request_with(h, __PRETTY_FUNCTION__, info, [&] { return ev::get_audio_eng(info); });
    return true;
}

int rmc_audio_count_codecs(tag_service_handle* h) {
    return api::request_slot<int>(h, __PRETTY_FUNCTION__,
                                  [](int* count) { return ev::count_codecs(count); });
}

bool rmc_audio_get_codec_info(tag_service_handle* h, int index, rmc_audio_codec_info* info) {
    // The request's answer is returned here, whereas rmc_audio_get_codec_capability() answers true
    // in any case; of the two, this one can tell a caller that an index failed.
    return api::request_with(h, __PRETTY_FUNCTION__, info,
                             [&] { return ev::get_codec_info(index, info); });
}

bool rmc_audio_get_codec_capability(tag_service_handle* h, int index,
                                    rmc_audio_codec_capability* capability) {
    api::request_with(h, __PRETTY_FUNCTION__, capability,
                      [&] { return ev::get_codec_capability(index, capability); });
    return true;
}

int rmc_audio_get_codec_capabilities(tag_service_handle* h,
                                     rmc_audio_codec_capability* capabilities, int capacity) {
    // Without room for one entry nothing is posted and the count is 0. This also keeps a negative
    // capacity out of the event.
    if (capabilities == nullptr || capacity <= 0) {
        return 0;
    }
    return api::request_slot<int>(h, __PRETTY_FUNCTION__, [&](int* count) {
        return ev::get_codec_capabilities(capabilities, capacity, count);
    });
}

bool rmc_audio_update_send_codec(tag_service_handle* h, tag_pin_dummy* /*pin*/,
                                 const rmc_audio_codec_list* list) {
    // The pin parameter is ignored: the event carries the list alone, while the receive side below
    // also passes its pin.
    return api::request_with(h, __PRETTY_FUNCTION__, list,
                             [&] { return ev::update_send_codec(list); });
}

bool rmc_audio_update_recv_codec(tag_service_handle* h, tag_pin_dummy* pin,
                                 const rmc_audio_codec_list* list) {
    return api::request_with(h, __PRETTY_FUNCTION__, list,
                             [&] { return ev::update_recv_codec(list, pin); });
}

bool rmc_audio_recieved_transport_data(tag_pin_dummy* pin, const rmc_data* packet,
                                       unsigned long extra) {
    // Packets skip the request path: there is no channel handle, and the call goes straight to
    // system on the receiving thread. An exception ends here and is answered with false, so it
    // cannot unwind into the transport code that called.
    return api::guarded(__PRETTY_FUNCTION__, false, [&] {
        return rmc_audio::system::deliver_transport_data(pin, packet, extra);
    });
}

}  // extern "C"
