/*
 * Carries out the events a system receives in its idle state: codec queries, audio settings,
 * tones, statistics and error reports. A handler either takes engine interfaces for one call or
 * goes through with_settings to the system's util::gips object, and results go back through
 * pointers held in the event. A refused engine call throws, while missing settings are only logged
 * and the event is dropped.
 */
#include "sdk/rmc_audio/fsm.h"

#include <algorithm>

#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/rmc_audio/system.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/waited_events.h"

namespace rmc_audio {
namespace fsm {

// Without settings this returns normally, so the sender gets no exception and the event's outputs
// stay unwritten. The function runs before the return, which is why the handlers can capture the
// event by reference.
void with_settings(system* s, const std::function<void(util::gips&)>& f) {
    if (s->settings() == nullptr) {
        zlog_error(kModule, "on_event", "%s", "system is not initilised");
        return;
    }
    f(*s->settings());
}

// ---- idle ----------------------------------------------------------------

void idle::init_failed(system* s) {
    s->report_channel_error(0);
}

void idle::handle(system* s, const event::count_codecs& e) {
    // Needs the engine but not the settings object; a null engine throws here.
    engine_interface<GIPSVECodec> codec(s->engine());
    *e.result = codec->GIPSVE_NumOfCodecs();
}

void idle::handle(system* s, const event::get_codec_info& e) {
    engine_interface<GIPSVEBase> base(s->engine());
    engine_interface<GIPSVECodec> codec(s->engine());
    GIPS_CodecInst inst{};
    // On failure the exception leaves before the caller's info is written.
    if (codec->GIPSVE_GetCodec(static_cast<int16_t>(e.index), inst) != 0) {
        RMCA_THROW("%s, error=%d", e.name().c_str(), base->GIPSVE_LastError());
    }
    gipscodec_to_rmccodec(inst, *e.info);
}

void idle::handle(system* s, const event::get_codec_capability& e) {
    with_settings(s, [&](util::gips& g) {
        g.gipscodec_capability(static_cast<int16_t>(e.index), *e.capability);
    });
}

void idle::handle(system* s, const event::get_codec_capabilities& e) {
    with_settings(s, [&](util::gips& g) {
        engine_interface<GIPSVECodec> codec(s->engine());
        // A negative count from the engine is treated as no codecs.
        const int total = std::max(codec->GIPSVE_NumOfCodecs(), 0);
        // Fills no more than the caller's array holds but reports the full total: with 9 codecs
        // and a capacity of 4, four entries are written and the count is 9, so the caller can tell
        // that some are left out. If one codec throws, the count is not written.
        for (int i = 0; i < std::min(total, e.capacity); ++i) {
            // Cleared first because gipscodec_capability leaves the lists and counts alone for a
            // codec it has no row for.
            e.capabilities[i] = rmc_audio_codec_capability{};
            g.gipscodec_capability(static_cast<int16_t>(i), e.capabilities[i]);
        }
        *e.count = total;
    });
}

void idle::handle(system* s, const event::get_audio_eng& e) {
    const tag_rmc_audio_create_info& info = s->info();
    // Hands out the system's own engine pointer without taking an interface on it, along with the
    // devices from the creation info.
    e.info->engine = s->engine();
    e.info->rendering_mask = info.rendering_mask;
    e.info->rendering_device = info.rendering_device;
    e.info->capture_mask = info.capture_mask;
    e.info->capture_device = info.capture_device;
    e.info->channel = s->channel();
}

void idle::handle(system* s, const event::set_dtmf_payload& e) {
    with_settings(s, [&](util::gips& g) { g.set_dtmf_payload(e.type); });
}

void idle::handle(system*, const event::enable_dtmf_feedback&) {}

void idle::handle(system* s, const event::play_dtmf_tone& e) {
    engine_interface<GIPSVEBase> base(s->engine());
    engine_interface<GIPSVEDTMF> dtmf(s->engine());
    // Only the tone comes from the event; the other two arguments are fixed, and no channel is
    // passed.
    if (dtmf->GIPSVE_PlayDTMFTone(e.tone, 200, 10) != 0) {
        RMCA_THROW("%s, error=%d", e.name().c_str(), base->GIPSVE_LastError());
    }
}

void idle::handle(system* s, const event::set_echo_info& e) {
    with_settings(s, [&](util::gips& g) { g.set_echo_info(&e.info); });
}

void idle::handle(system* s, const event::set_noise_suppression_info& e) {
    with_settings(s, [&](util::gips& g) { g.set_noise_suppression_info(&e.info); });
}

void idle::handle(system* s, const event::set_agc_info& e) {
    with_settings(s, [&](util::gips& g) { g.set_agc_info(&e.info); });
}

void idle::handle(system* s, const event::set_vad_info& e) {
    with_settings(s, [&](util::gips& g) { g.set_vad_info(&e.info); });
}

void idle::handle(system*, const event::enable_vad&) {}

void idle::handle(system* s, const event::add_to_conference& e) {
    with_settings(s, [&](util::gips& g) { g.add_to_conference(&e.info); });
}

void idle::handle(system* s, const event::get_stats& e) {
    // Does its own check instead of using with_settings because the statistics object must exist
    // as well.
    if (s->settings() == nullptr || !s->statistics()) {
        zlog_error(kModule, "on_event", "%s", "system is not initilised");
        return;
    }
    s->statistics()->get_stats(*e.stats, true);
}

void idle::handle(system* s, const event::exception_event& e) {
    // Takes the same path as init_failed, but with the event's code instead of 0.
    s->report_channel_error(e.code);
}

void idle::handle(system* s, const event::engine_error& e) {
    s->error_handler(e.error, e.channel);
}

}  // namespace fsm
}  // namespace rmc_audio
