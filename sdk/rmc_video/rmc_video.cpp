// The function interface of the video media control: thin posters over
// the channel's machine (see rmc_video.h). Nothing is thrown out of these
// functions: every entry catches and answers with its failure value.

#include "sdk/include/rmc_video/rmc_video.h"

#include "sdk/rmc_video/engine_manager.h"
#include "sdk/rmc_video/fsm.h"
#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/service.h"
#include "sdk/rmc_video/system.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/flat_interface.h"

namespace {

using rmc_video::service;
namespace ev = rmc_video::fsm::event;

using api = zcl::sf::flat_interface<service, ev::names>;

}  // namespace

extern "C" {

// Answers false only when creating the engine list throws. Each channel takes and frees a use of
// its own, so the use taken here keeps the list alive between channels.
bool rmc_video_init(void) {
    return api::guarded(__PRETTY_FUNCTION__, false, [] {
        // One use of the engine list that nothing frees: it stays for the
        // life of the process.
        rmc_video::create_eng_list();
        return true;
    });
}

// Does nothing: the use taken by rmc_video_init is not given back, and each further init adds one
// more.
void rmc_video_free(void) {}

bool rmc_video_get_version(rmc_video_version* version) {
    return api::get_version(version);
}

// The caller owns the new service through its handle until rmc_video_release. The service
// constructor checks the record's major version, so an unsupported one throws here and is answered
// like any other failure.
tag_service_handle* rmc_video_create(const tag_rmc_video_create_info* info) {
    return api::create(__PRETTY_FUNCTION__, [&] {
        if (info == nullptr) {
            RMCV_THROW("no create record");
        }
        return new service(*info);
    });
}

// A service that was never stopped may be released too: the system's destructor then releases the
// pins and gives the engine back.
bool rmc_video_release(tag_service_handle* h) {
    return api::release(h, __PRETTY_FUNCTION__);
}

// Takes the machine from start to idle, whose entry runs system::init. On a hand-pumped service
// (priority 0 without the run loop preference) the machine moves only when pumped.
bool rmc_video_start(tag_service_handle* h) {
    return api::request(h, __PRETTY_FUNCTION__, [] { return ev::start(); });
}

// Takes the machine to final, whose entry runs system::uninit, so the pin handles of this service
// are dead afterwards.
bool rmc_video_stop(tag_service_handle* h) {
    return api::stop(h, __PRETTY_FUNCTION__);
}

// Leads to system::start_graph, which uses the engine taken by system::init, so the service must
// have been started first.
bool rmc_video_start_graph(tag_service_handle* h) {
    return api::request(h, __PRETTY_FUNCTION__, [] { return ev::start_graph(); });
}

tag_service_callback_handle* rmc_video_register_callback(tag_service_handle* h,
                                                         tag_service_callback function,
                                                         void* context) {
    return api::register_callback(h, function, context, __PRETTY_FUNCTION__);
}

bool rmc_video_unregister_callback(tag_service_handle* h, tag_service_callback_handle* callback) {
    return api::unregister_callback(h, callback, __PRETTY_FUNCTION__);
}

// The count travels back through a slot: the event carries the address of an int, the machine
// fills it, and its content is the answer.
int rmc_video_count_codecs(tag_service_handle* h) {
    return api::request_slot<int>(h, __PRETTY_FUNCTION__,
                                  [](int* count) { return ev::count_codecs(count); });
}

bool rmc_video_get_codec_info(tag_service_handle* h, int index, rmc_video_codec_info* info) {
    return api::request_with(h, __PRETTY_FUNCTION__, info,
                             [&] { return ev::get_codec_info(index, info); });
}

bool rmc_video_get_codec_capability(tag_service_handle* h, int index,
                                    rmc_video_codec_capability* capability) {
    return api::request_with(h, __PRETTY_FUNCTION__, capability,
                             [&] { return ev::get_codec_capability(index, capability); });
}

// The pin is ignored: the list goes out without it, so passing null or another pin makes no
// difference.
bool rmc_video_update_send_codec(tag_service_handle* h, tag_pin_dummy* /*pin*/,
                                 const rmc_video_codec_list* list) {
    return api::request_with(h, __PRETTY_FUNCTION__, list,
                             [&] { return ev::update_send_codec(list); });
}

// Unlike on the send side, the pin counts here and travels with the list. The event takes the list
// first and the pin second.
bool rmc_video_update_recv_codec(tag_service_handle* h, tag_pin_dummy* pin,
                                 const rmc_video_codec_list* list) {
    return api::request_with(h, __PRETTY_FUNCTION__, list,
                             [&] { return ev::update_recv_codec(list, pin); });
}

// This and the other create functions name the event type as a template argument and leave
// building the event to request_object. The graph owns the new pin; the caller holds only a
// handle, good until rmc_video_release_pin or the stop.
tag_pin_dummy* rmc_video_create_transport_input_pin(
    tag_service_handle* h, const rmc_video_transport_input_pin_info* info) {
    return api::request_object<ev::create_transport_input_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_video_create_capture_pin(tag_service_handle* h,
                                            const rmc_video_capture_pin_info* info) {
    return api::request_object<ev::create_capture_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_video_create_transport_output_pin(
    tag_service_handle* h, const rmc_video_transport_output_pin_info* info) {
    return api::request_object<ev::create_transport_output_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_video_create_rendering_device_pin(tag_service_handle* h,
                                                     const rmc_video_rendering_info* info) {
    return api::request_object<ev::create_rendering_device_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_video_create_file_rendering_pin(tag_service_handle* h,
                                                   const rmc_video_file_render_info* info) {
    return api::request_object<ev::create_file_rendering_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_video_create_local_rendering_pin(tag_service_handle* h,
                                                    const rmc_video_rendering_info* info) {
    return api::request_object<ev::create_local_rendering_pin>(h, info, __PRETTY_FUNCTION__);
}

tag_pin_dummy* rmc_video_create_local_file_rendering_pin(tag_service_handle* h,
                                                         const rmc_video_file_render_info* info) {
    return api::request_object<ev::create_local_file_rendering_pin>(h, info, __PRETTY_FUNCTION__);
}

// The handle is passed on unchecked; system::find_pin looks it up among the graph's own pins, so
// one from another service is not found.
bool rmc_video_pin_start(tag_service_handle* h, tag_pin_dummy* pin) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::pin_start(pin); });
}

bool rmc_video_pin_stop(tag_service_handle* h, tag_pin_dummy* pin) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::pin_stop(pin); });
}

void* rmc_video_pin_register_cb(tag_service_handle* h, tag_pin_dummy* pin,
                                tag_service_callback function, void* context) {
    return api::request_slot<void*>(h, __PRETTY_FUNCTION__, [&](void** result) {
        return ev::register_pin_callback(pin, function, context, result);
    });
}

bool rmc_video_release_pin(tag_service_handle* h, tag_pin_dummy* pin) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::release_pin(pin); });
}

bool rmc_video_on_paint(tag_service_handle* h, tag_pin_dummy* pin, void* context) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::on_paint(pin, context); });
}

bool rmc_video_on_size(tag_service_handle* h, tag_pin_dummy* pin) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::on_size(pin); });
}

bool rmc_video_on_display_mode(tag_service_handle* h, tag_pin_dummy* pin) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::on_display_mode(pin); });
}

bool rmc_video_set_audio_info(tag_service_handle* h, const rmc_audio_eng_info* info) {
    // The event is built from the record itself, not from a pointer, so null must be turned away
    // before *info is evaluated.
    if (info == nullptr) {
        return false;
    }
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::set_audio_info(*info); });
}

bool rmc_video_get_snapshot(tag_service_handle* h, tag_pin_dummy* pin,
                            rmc_video_pixel_format format) {
    return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::get_snapshot(pin, format); });
}

// Takes no service handle and posts no request: the packet goes to the pin on the calling thread,
// past the machine's queue. False means that the handle names no live transport input pin, or that
// the delivery threw.
bool rmc_video_recieved_transport_data(tag_pin_dummy* pin, const rmc_data* packet) {
    return api::guarded(__PRETTY_FUNCTION__, false,
                        [&] { return rmc_video::system::deliver_transport_data(pin, packet); });
}

}  // extern "C"
