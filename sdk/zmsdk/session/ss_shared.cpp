/*
 * Carries out the events of a call: each handler logs most events, acts on the session_system it
 * is given and tells the client the outcome through a signal. The handlers are layered: the base
 * only logs or drops several media and network events, and the connected layer redefines those to
 * act on them. Nearly all state lives in the session_system, so it outlasts the state objects,
 * which come and go with each transition. Two tables turn media errors and audio commands into
 * call information codes. Media updates asked for in a connected state pass through one gate that
 * commits or refuses them. The helpers at the end name events for the log and dispose of those
 * that reach a call already released.
 */
#include "sdk/zmsdk/session/ss_shared.h"

#include <cstring>
#include <exception>
#include <string>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zmsdk/common/event_catalogue.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_create_info.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/session/session_system.h"

namespace zmsdk {
namespace ss {

namespace {

const char* const kStatesModule = get_service_name();

namespace cat = zmsdk::fsm::event::catalogue;

void info(session_system* s, int code) {
    s->signal_info(code);
}

// Handlers hold their event as const, while signal is given a pointer to this local copy. The
// pointer is good only until relay returns.
template <class E>
void relay(session_system* s, int code, E copy) {
    s->signal(code, &copy);
}

// Media error kind to call information: audio, video, other media.
struct media_error_row {
    int audio;
    int video;
    int other;
};
// The row number is the error kind, so rows must not be reordered. Kind 1, for example, gives 27
// for audio, 28 for video and 22 for other media.
constexpr media_error_row kMediaErrors[] = {
    {22, 22, 22}, {27, 28, 22}, {29, 30, 22}, {23, 23, 23}, {24, 25, 26}, {5, 52, 22}, {4, 51, 22},
};

// The audio commands: device, command, what runs, info on success (0:
// nothing) and on failure.
struct audio_command_row {
    int device;
    int command;
    // Returns true on success, which selects done over failed.
    bool (session_system::*run)();
    int done;
    int failed;
};
// Only commands without an argument or a returned value fit here; speaker volume is handled apart
// in the audio_cmd handler. Muting the microphone reports 37 when mute_mic succeeds and 16 when it
// fails.
const audio_command_row kAudioCommands[] = {
    {api::audio_cmd::microphone, api::audio_cmd::mute, &session_system::mute_mic, 37, 16},
    {api::audio_cmd::microphone, api::audio_cmd::unmute, &session_system::unmute_mic, 38, 17},
    {api::audio_cmd::speaker, api::audio_cmd::mute, &session_system::mute_spk, 39, 18},
    {api::audio_cmd::speaker, api::audio_cmd::unmute, &session_system::unmute_spk, 40, 19},
};

}  // namespace

// A kind outside the table, below 0 or above 6, falls back to the general media error instead of
// reading past the rows. Kind 5 with video gives 52; kind 7 gives the general code.
int media_error_info(int kind, int media_type) {
    if (kind < 0 || kind >= static_cast<int>(std::size(kMediaErrors))) {
        return zmsdk_call_info_media_error;
    }
    const media_error_row& row = kMediaErrors[kind];
    return media_type == zmsdk_media_audio   ? row.audio
           : media_type == zmsdk_media_video ? row.video
                                             : row.other;
}

base_shared::base_shared(const char* name, session_system* s)
    : zcl::sf::state(get_service_name(), get_log_context(), name, s) {}

base_shared::base_shared(const char* name, session_system* s, const zcl::smx::event& e)
    : zcl::sf::state(get_service_name(), get_log_context(), name, s, e) {}

// The caller passes its own function name, so the log line shows the handler that ran and not this
// helper.
void base_shared::log_event(const char* function, const zcl::smx::event& e,
                            const session_system* s) const {
    zlog_status(kStatesModule, function, "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<const void*>(s));
}

// Audio levels and RTCP reports are dropped without even a log line in states that do not redefine
// these handlers.
void base_shared::on_event(session_system*, const ev::rmch::audio_signal_level&) {}
void base_shared::on_event(session_system*, const ev::rmch::audio_rtcp_local&) {}
void base_shared::on_event(session_system*, const ev::rmch::audio_rtcp_remote&) {}

// This and the next three handlers only log. The connected states replace the first three with
// versions that act; stream_destroyed has no such version there.
void base_shared::on_event(session_system* s, const api::video_render& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
}
void base_shared::on_event(session_system* s, const ev::rmnet::comp_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
}
void base_shared::on_event(session_system* s, const ev::rmnet::connection_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
}
void base_shared::on_event(session_system* s, const ev::stream_destroyed& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
}

void base_shared::on_event(session_system* s, const api::free_snapshot& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->free_snapshot(e.buffer);
}

void base_shared::on_event(session_system* s, const api::keep_snapshot& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // Only recorded on the session here; no snapshot is taken or freed by this event.
    s->keep_snapshot = e.keep;
    s->snapshot_pixel_format = e.pixel_format;
}

void base_shared::on_event(session_system* s, const ev::rmch::channel_error& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->process_rmc_channel_error(e.stream, e.error);
}

void base_shared::on_event(session_system* s, const ev::update_settings& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->create_info()->settings = e.settings;
}

// Capture and render devices are replaced together for the one media type named; any other type
// changes nothing.
void base_shared::on_event(session_system* s, const api::set_default_devices& e) {
    if (e.media_type == zmsdk_media_audio) {
        s->default_audio_capture = e.capture;
        s->default_audio_render = e.render;
    } else if (e.media_type == zmsdk_media_video) {
        s->default_video_capture = e.capture;
        s->default_video_render = e.render;
    }
}

// The caller waits on the completion: it is released on every path.
void base_shared::on_event(session_system* s, const api::get_call_stats& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    try {
        // Without a statistics object the request still completes, with the caller's length and
        // buffer left as they were.
        if (s->callstat() != nullptr) {
            std::string text;
            callstat_getstats_by_name(s->callstat(), e.stat_id, text);
            // The length is that of the whole text, not of what fits the buffer, so a caller can
            // detect a cut and ask again with more room.
            if (e.length != nullptr) {
                *e.length = static_cast<int>(text.size());
            }
            if (e.buffer != nullptr && e.size > 0) {
                // Zero filling and copying at most size - 1 characters keep the result terminated.
                // With a size of 8 and a text of 10 characters, 7 are copied, the eighth byte
                // stays zero and the length reads 10.
                std::memset(e.buffer, 0, static_cast<size_t>(e.size));
                text.copy(e.buffer, static_cast<size_t>(e.size) - 1);
            }
        }
        e.complete();
    } catch (const std::exception& x) {
        zlog_error(kStatesModule, __PRETTY_FUNCTION__, "%s", x.what());
        // The failure path must also finish the request, or the waiting caller would stay blocked.
        e.abandon();
    }
}

void base_shared::on_event(session_system* s, const ev::rmch::dtmf& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    relay(s, signal_session_incoming_dtmf, ev::notify_session_incoming_dtmf(e.tone));
}

void base_shared::on_event(session_system* s, const ev::media_error& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    info(s, media_error_info(e.kind, e.media_type));
    // A nonzero release is only noted on the session here; this handler does not end the call
    // itself. Zero leaves an earlier pending release in place.
    if (e.release != 0) {
        s->pending_release = e.release;
        s->has_pending_release = true;
    }
}

void base_shared::on_event(session_system* s, const api::set_media& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->set_media(e.enable, e.media);
}

// Outside the connected states the change is committed without conditions; connected_states_shared
// replaces this with accept_internal_update.
void base_shared::on_event(session_system* s, const api::update_media& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->commit_media();
    info(s, zmsdk_call_info_media_update_done);
}

void base_shared::accept_internal_update(session_system* s, const api::update_media& e) {
    zlog_status(kStatesModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Any one condition refuses: a hold or resume request, media already committed, or a change
    // that is not internal. Hold and resume are thus refused here whatever the media look like.
    const bool refused = e.kind == api::update_media::kind_hold ||
                         e.kind == api::update_media::kind_resume || s->media_committed() ||
                         !s->is_internal_update();
    // An update record that is open belongs to the update under way.
    const bool open = s->current_update() != nullptr;
    if (!refused) {
        open ? s->commit_pending_media() : s->commit_media();
    }
    info(s, refused ? zmsdk_call_info_media_update_failed : zmsdk_call_info_media_update_done);
    // This applies after a refusal as well: with no record open at entry the update ends either
    // way, while an open one is left for its own owner to finish.
    if (!open) {
        s->end_update();
    }
}

// ---- connected_states_shared

connected_states_shared::connected_states_shared(const char* name, session_system* s)
    : base_shared(name, s) {}

connected_states_shared::connected_states_shared(const char* name, session_system* s,
                                                 const zcl::smx::event& e)
    : base_shared(name, s, e) {}

void connected_states_shared::on_event(session_system* s, const api::video_render& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->video_render_event(e.operation, e.data);
}

void connected_states_shared::on_event(session_system* s, const ev::rmnet::comp_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // Component status is passed on only for the media component; the RTCP one is logged and
    // dropped.
    if (!e.rtcp) {
        s->process_comp_status(e.stream, e.channel);
    }
}

void connected_states_shared::on_event(session_system* s, const ev::rmnet::connection_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // Unlike component status, RTCP connections are passed on too, with the last argument telling
    // them apart: false for RTCP, true for media.
    s->process_connection_status(e.stream, e.status, !e.rtcp);
}

void connected_states_shared::on_event(session_system* s, const ev::notify_sound_board_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // A false flag means the board has finished, so it is stopped; the status itself is not
    // relayed to the client from here.
    if (!e.flag) {
        s->stop_sound_board();
    }
}

void connected_states_shared::on_event(session_system* s, const ev::notify_sound_track_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    relay(s, signal_sound_track_status, e);
}

void connected_states_shared::on_event(session_system* s,
                                       const ev::notify_sound_track_streaming_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // When streaming ends, the track is stopped before the client is told, so a client that reacts
    // to the signal finds the session already done with it.
    if (!e.flag) {
        s->stop_sound_track();
    }
    relay(s, signal_sound_track_streaming_status, e);
}

void connected_states_shared::on_event(session_system* s,
                                       const ev::notify_sound_track_streaming_pos& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    relay(s, signal_sound_track_streaming_pos, e);
}

void connected_states_shared::on_event(session_system* s, const api::send_dtmf& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->send_dtmf(e.key);
}

// Looks the command up in the table first and treats speaker volume separately. A pair that
// matches neither, such as a volume command for the microphone, ends with the log line alone.
void connected_states_shared::on_event(session_system* s, const api::audio_cmd& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    for (const auto& row : kAudioCommands) {
        if (row.device == e.device && row.command == e.command) {
            info(s, (s->*row.run)() ? row.done : row.failed);
            return;
        }
    }
    if (e.device != api::audio_cmd::speaker) {
        return;
    }
    if (e.command == api::audio_cmd::set_volume) {
        // Only a failure is reported; a volume that was set gives the client no signal.
        if (!s->set_spk_vol(e.volume)) {
            info(s, zmsdk_call_info_set_speaker_volume_failed);
        }
    } else if (e.command == api::audio_cmd::get_volume) {
        int volume = 0;
        if (s->get_spk_vol(&volume)) {
            // The value read travels as audio event 3 with the volume as its data, since a plain
            // information code could not carry it.
            relay(s, signal_session_audio_event, ev::notify_session_audio_event(3, volume));
        } else {
            info(s, zmsdk_call_info_get_speaker_volume_failed);
        }
    }
}

void connected_states_shared::on_event(session_system* s, const ev::rmch::audio_signal_level& e) {
    // Levels keep arriving during a call, so only the first 11 are logged for each state object;
    // the signals below are sent every time.
    if (logged_levels_ < 11) {
        log_event(__PRETTY_FUNCTION__, e, s);
        ++logged_levels_;
    }
    const bool capture = e.kind == 0;
    // One report becomes two signals, and the number tells the side: 1 and 5 for capture, 2 and 6
    // otherwise. A capture report with level 4 and second value 7 is signalled as (1, 4) and then
    // (5, 7).
    ev::notify_session_audio_event level(capture ? 1 : 2, e.level);
    s->signal(signal_session_audio_event, &level);
    ev::notify_session_audio_event second(capture ? 5 : 6, e.second);
    s->signal(signal_session_audio_event, &second);
}

// By default a change proposed by the peer is answered with a rejection, and the media stay as
// they are.
void connected_states_shared::on_event(session_system* s, const ev::sts::remote_update& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->send_reject_update(st_session_reject_not_acceptable);
}

void connected_states_shared::on_event(session_system* s, const ev::sts::custom_msg& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    relay(s, signal_send_message, ev::notify_send_message(e.success, e.context));
}

void connected_states_shared::on_event(session_system* s, const ev::sts::remote_custom_msg& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    std::string text;
    // A message for which get finds no text of the custom type is dropped after the log line; the
    // client is not told.
    if (e.contents.get(text, CUSTOM_MIME_TYPE)) {
        relay(s, signal_remote_message, ev::notify_remote_message(text));
    }
}

void connected_states_shared::on_event(session_system* s, const api::send_text_message& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->send_text_message(e.text, e.context);
}

// A hold is refused in these states as a rule; connected_shared has its own handler, which can
// start one.
void connected_states_shared::on_event(session_system* s, const api::hold& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    info(s, zmsdk_call_info_hold_failed);
}

void connected_states_shared::on_event(session_system* s, const api::resume& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    if (s->local_hold) {
        info(s, zmsdk_call_info_resume_failed);
    }
}

// Replaces the base's unconditional commit, because in a connected call a change may need the
// peer's agreement.
void connected_states_shared::on_event(session_system* s, const api::update_media& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    accept_internal_update(s, e);
}

void connected_states_shared::on_event(session_system* s, const ev::rmch::incoming_frame_rate& e) {
    ev::notify_session_info n(zmsdk_call_info_incoming_frame_rate,
                              std::make_shared<incoming_frame_rate_data>(e.frame_rate, e.bit_rate));
    // The session is updated before the client is signalled, so it already holds the new rate when
    // the client reacts.
    s->update_incoming_frame_rate(e.frame_rate);
    s->signal(signal_session_info, &n);
}

void connected_states_shared::on_event(session_system* s,
                                       const ev::rmch::incoming_codec_changed& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // The report must have at least three entries, as entries 2 and 1 are read without a check.
    ev::notify_session_info n(zmsdk_call_info_incoming_frame_size,
                              std::make_shared<incoming_frame_size>(e.report[2], e.report[1]));
    s->signal(signal_session_info, &n);
}

void connected_states_shared::on_event(session_system* s, const api::remote_video_snapshot& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->take_snapshot(e.pixel_format);
}

void connected_states_shared::on_event(session_system* s, const ev::rmch::video_snapshot& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    // The session handles the snapshot first; the client then receives the same buffer pointer,
    // not a copy made here.
    s->save_snapshot(e);
    relay(s, signal_remote_video_snapshot,
          ev::notify_remote_video_snapshot(e.pixel_format, e.first, e.second, e.size, e.buffer));
}

// The two callback events are tested by id first, then the families in the order listed, and the
// first name found wins. An id that nobody knows comes back as its decimal digits, so the result
// is never empty.
std::string event_name(int id) {
    if (id == zcl::sf::event::register_callback::id) {
        return "register_callback";
    }
    if (id == zcl::sf::event::unregister_callback::id) {
        return "unregister_callback";
    }
    using zmsdk::fsm::event::family;
    for (const family f : {family::internal, family::api, family::streg, family::sts,
                           family::stacct, family::rmnet, family::rmch, family::conf}) {
        std::string name = cat::name_of(f, id);
        if (!name.empty()) {
            return name;
        }
    }
    return std::to_string(id);
}

// The counterpart of log_event for table handlers, which have no state object. The function text
// comes from the handle instance, so it shows the event type.
void logged::log(const session_system* s, const zcl::smx::event& e, const char* function) {
    zlog_status(kStatesModule, function, "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<const void*>(s));
}

void released_call::while_hanging_up(const zcl::smx::any_event& e) {
    // The SIP session service's reports (sts::).
    constexpr int first_session_event = 3003;
    // Both bounds are inclusive: 3003 and 3026 are dropped silently, 3002 and 3027 are logged. If
    // the ids of the session's reports move, the bounds must move with them.
    constexpr int last_session_event = 3026;
    if (e.event_id >= first_session_event && e.event_id <= last_session_event) {
        return;
    }
    unexpected(e);
}

void released_call::ignored(const zcl::smx::any_event& e) {
    zlog_status(kStatesModule, __PRETTY_FUNCTION__, "ignored event id=[%s]",
                event_name(e.event_id).c_str());
}

void released_call::unexpected(const zcl::smx::any_event& e) {
    zlog_status(kStatesModule, __PRETTY_FUNCTION__, "unexpected event id=[%s]",
                event_name(e.event_id).c_str());
}

void released_call::refuse(const zcl::sf::event::register_callback& e) {
    zlog_status(kStatesModule, __PRETTY_FUNCTION__, "%s",
                "the call has ended: registration refused");
    // The null result has to be in place before complete(), because the requester may read it as
    // soon as the request completes. A request without a result pointer is just completed.
    if (e.result != nullptr) {
        *e.result = nullptr;
    }
    e.complete();
}

}  // namespace ss
}  // namespace zmsdk
