/*
 * Carries out the idle state's requests that concern the channel as a whole. Handlers run on the
 * machine's thread and mostly forward to the system object: queries write their answer into memory
 * supplied by the poster, engine reports are repacked into public records and signalled, and timer
 * events drive the CPU monitor.
 */
#include "sdk/rmc_video/fsm.h"

#include "sdk/rmc_audio/media_handlers.h"
#include "sdk/rmc_video/cpu_monitor.h"
#include "sdk/rmc_video/device_figures.h"
#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/system.h"
#include "sdk/rmc_video/transport_pins.h"
#include "sdk/rmc_video/util.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/waited_events.h"

namespace rmc_video {
namespace fsm {

namespace media_handler = rmc_audio::media_handler;

// ---- idle ----------------------------------------------------------------

void idle::not_ready(int id, const void* e) {
    // A 100 ms timer could otherwise add ten lines a second to the log; other ids still go to the
    // base.
    if (id != event::channel_cb_incoming_rate::id && id != event::cpu_monitor_timer::id) {
        base::not_ready(id, e);
    }
}

void idle::handle(system* s, const event::start_graph&) {
    s->start_graph();
}

void idle::handle(system* s, const event::stop_graph&) {
    s->stop_graph();
}

// The result goes straight into the poster's variable, which must stay alive until the request
// completes.
void idle::handle(system* s, const event::count_codecs& e) {
    *e.result = s->engine()->GetNofCodecs();
}

bool idle::handle(system* s, const event::get_codec_info& e) {
    IZCoreVideo::CodecInst inst{};
    if (s->engine()->GetCodec(e.index, &inst) != 0) {
        RMCV_THROW("%s, error=%d", e.name().c_str(), s->engine()->GetLastError());
    }
    // Built locally and copied out at the end, so a failed GetCodec leaves the poster's record as
    // it was.
    rmc_video_codec_info info{};
    util::gipscodec_to_rmccodec(inst, info);
    util::apply_ruri_rule(info, false, s->limits(), *current_figures());
    *e.info = info;
    return true;
}

bool idle::handle(system* s, const event::get_codec_capability& e) {
    if (s->channel_object() == nullptr) {
        zlog_error(kModule, "on_event", "%s", "fsm::idle::on_event system is not initilised");
        // Returns before the poster's record is written, so the caller must not read it after a
        // refusal.
        return false;
    }
    rmc_video_codec_capability capability{};
    s->channel_object()->gipscodec_capability(static_cast<int16_t>(e.index), capability);
    util::apply_ruri_rule(capability.codec, true, s->limits(), *current_figures());
    *e.capability = capability;
    return true;
}

void idle::handle(system* s, const event::update_send_codec& e) {
    media_handler::update_send_codec(kModule, s, e);
}

bool idle::handle(system* s, const event::update_recv_codec& e) {
    return media_handler::update_recv_codec(kModule, s, e);
}

void idle::handle(system* s, const event::enable_filter& e) {
    // The shared handler is given three actions: one for the graph, one for a capture pin, and one
    // for having no captures. The last throws, which completes the request as failed. The lambdas
    // refer to s and e, so they are valid only during this call.
    media_handler::enable_filter(
        kModule, s, e, [&] { s->enable_filter(e.flag); },
        [&](pin::capture& c) { c.enable_filter(e.flag); },
        [] { RMCV_THROW("captures_ is empty code=%d", 2); });
}

void idle::handle(system* s, const event::alarm& e) {
    s->handle_alarm(e.type, e.value);
}

void idle::handle(system* s, const event::channel_cb_incoming_rate& e) {
    s->incoming_rate(e.frame_rate, e.bit_rate);
}

void idle::handle(system* s, const event::channel_cb_incoming_codec_changed& e) {
    // The system learns the new size before the signal goes out. The record is on this stack
    // frame, so a receiver that needs it after signal() returns must copy it.
    s->incoming_frame_changed(e.width, e.height);
    rmc_video_incoming_codec record{e.codec, e.width, e.height};
    s->signal(rmc_video_event_incoming_codec, &record);
}

void idle::handle(system* s, const event::channel_cb_incoming_csrc_changed& e) {
    rmc_video_csrc record{e.csrc, e.added};
    s->signal(rmc_video_event_incoming_csrc, &record);
}

void idle::handle(system* s, const event::channel_cb_codc_config_params& e) {
    rmc_video_codec_config record{};
    // The size is passed on as reported while the event keeps at most 64 bytes: for 100 it says
    // 100 and parameters holds the first 64. Shorter data is padded with zeros.
    record.size = e.size;
    std::memcpy(record.parameters, e.parameters, sizeof record.parameters);
    s->signal(rmc_video_event_codec_config, &record);
}

void idle::handle(system* s, const event::channel_cb_request_new_key_frame&) {
    s->signal(rmc_video_event_key_frame_request, nullptr);
}

void idle::handle(system* s, const event::set_audio_info& e) {
    if (s->channel_object() == nullptr) {
        zlog_error(kModule, "on_event", "%s", "system is not initilised");
        // Nobody waits for this event, so the log line is the sole trace of the dropped
        // information.
        return;
    }
    (void)s->channel_object()->set_audio_info(e.info);
}

void idle::handle(system* s, const event::exception_event& e) {
    s->report_error(e.code);
}

void idle::handle(system* s, const event::pin_cb_frame_size& e) {
    // A size report can still be queued when the preview is released, so it is passed on only
    // while that pin exists.
    if (e.type == rmc_pin_local_rendering && s->local_rendering() != nullptr) {
        rmc_video_size size{e.width, e.height};
        s->signal(rmc_video_event_local_frame_size, &size);
    }
}

void idle::handle(system* s, const event::cpu_monitor_timer&) {
    s->sample_cpu();
}

void idle::handle(system* s, const event::cpu_monitor_cutoff_timer&) {
    // Does nothing if sample_cpu has already dropped the monitor, so a late cut-off event is
    // harmless.
    s->stop_cpu_sample();
}

}  // namespace fsm
}  // namespace rmc_video
