// The connected state's own handlers: voice detection, audio quality, the
// sound track and board, hold and resume requests.

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/session/session_system.h"
#include "sdk/zmsdk/session/ss_shared.h"

namespace zmsdk {
namespace ss {

namespace {

const char* const kModule = get_service_name();

}  // namespace

// Entry from the client's acknowledgement. The order counts: media start first, then the client
// hears that the call is established, and only then does the update end.
connected_shared::connected_shared(const char* name, session_system* s, const api::connect_ack& e)
    : connected_states_shared(name, s, e) {
    // The hold flag is read before the next line clears it, so start_media gets true only when
    // this entry finds the call on local hold.
    const bool resume = s->local_hold;
    s->local_hold = false;
    s->start_media(resume);
    s->notify_established();
    // Owned by this state: resetting the pointer or destroying the state cancels the timer, so
    // vad_timeout is not posted for a state that is gone.
    vad_ = std::make_unique<zcl::sf::event_timer<ev::vad_timeout>>(
        s->queue(), s->session_settings().vad_timeout_ms, false);
    s->end_update();
}

// stop_sound_track's result decides whether the client hears of a stopped track; the sound board
// is stopped in either case and nothing is signalled for it here.
void connected_shared::leave(session_system* s) {
    if (s->stop_sound_track()) {
        ev::notify_sound_track_status e(false);
        s->signal(signal_sound_track_status, &e);
    }
    s->stop_sound_board();
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "stop_sound_board done");
}

// The update's type is read before end_update closes the update, and the client gets the reason
// ahead of the call's state.
void connected_shared::update_failed(session_system* s) {
    s->signal_info(s->get_media_update_type() == session_system::update_local_hold
                       ? zmsdk_call_info_hold_failed
                       : zmsdk_call_info_media_update_failed);
    // A call on local hold stays held: it is not reported established.
    if (s->local_hold) {
        s->signal_state(zmsdk_call_held);
    } else {
        s->notify_established();
    }
    s->end_update();
}

// Reports changes only, using bad_audio_ as memory. Qualities 0, 2, 3, 0 give nothing, poor,
// nothing, good. Local and remote RTCP reports share the one flag, so a zero from either side ends
// a poor spell that the other began.
void connected_shared::audio_quality(session_system* s, int quality) {
    if (quality != 0) {
        if (!bad_audio_) {
            bad_audio_ = true;
            zlog_error(kModule, __PRETTY_FUNCTION__, "bad audio: q=[%d]", quality);
            s->signal_info(zmsdk_call_info_poor_audio_quality);
        }
    } else if (bad_audio_) {
        bad_audio_ = false;
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "good audio");
        s->signal_info(zmsdk_call_info_good_audio_quality);
    }
}

void connected_shared::on_event(session_system* s, const ev::rmch::audio_rtcp_remote& e) {
    audio_quality(s, e.report.quality_);
}

void connected_shared::on_event(session_system* s, const ev::rmch::audio_rtcp_local& e) {
    audio_quality(s, e.report.quality_);
}

void connected_shared::on_event(session_system* s, const ev::rmch::audio_signal_level& e) {
    // Kind 0 is the capture side. The first level of 3 or more counts as voice and drops the timer
    // for good; a level of 2 leaves it armed.
    if (vad_ && e.kind == 0 && e.level >= 3) {
        vad_.reset();
    }
    // The inherited handler still has to run, since it is what sends the levels to the client.
    connected_states_shared::on_event(s, e);
}

void connected_shared::on_event(session_system* s, const ev::rmnet::connection_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->process_connection_status(e.stream, e.status, !e.rtcp);
    // Beyond the inherited handling, each connection status calls start_media again; false because
    // no hold is being ended here.
    s->start_media(false);
}

void connected_shared::on_event(session_system* s, const api::start_sound_track& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->start_sound_track(e.file, e.volume, e.option);
}

void connected_shared::on_event(session_system* s, const api::stop_sound_track& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->stop_sound_track();
    // Signalled whatever stop_sound_track returned, so the client gets an answer even if no track
    // was playing.
    ev::notify_sound_track_streaming_status n(false);
    s->signal(signal_sound_track_streaming_status, &n);
}

void connected_shared::on_event(session_system* s, const api::set_sound_track_vol& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->set_sound_track_vol(e.volume);
}

void connected_shared::on_event(session_system* s, const api::send_sound_board& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->send_sound_board(e.sound);
}

void connected_shared::on_event(session_system* s, const ev::vad_timeout& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // Only informs the client; the call goes on. vad_ is not reset here, so vad_armed() stays true
    // until voice is heard or the state goes.
    s->signal_info(zmsdk_call_info_no_voice_detected);
}

void connected_shared::on_event(session_system* s, const api::hold& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    if (s->local_hold) {
        s->signal_info(zmsdk_call_info_hold_failed);
    } else {
        // local_hold is not touched here: the request goes on the queue as an update_media event,
        // and the hold is handled when that event is taken.
        s->queue().post(api::update_media(nullptr, api::update_media::kind_hold));
    }
}

void connected_shared::on_event(session_system* s, const api::resume& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // The mirror of hold: resuming makes sense only on local hold, and without one the request is
    // refused at once with no update posted.
    if (s->local_hold) {
        s->queue().post(api::update_media(nullptr, api::update_media::kind_resume));
    } else {
        s->signal_info(zmsdk_call_info_resume_failed);
    }
}

}  // namespace ss
}  // namespace zmsdk
