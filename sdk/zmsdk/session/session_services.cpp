// The in-call services of a session: the sound track and sound board, the
// disconnect tone, DTMF, the speaker volume and muting, snapshots, video
// rendering, the incoming frame-rate statistics and text messages.

#include <algorithm>
#include <exception>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/session/session_system.h"
#include "sdk/zmsdk/session/video_control.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "sdk/zmsdk/streams/local_play.h"
#include "sdk/zmsdk/streams/video_events.h"

namespace zmsdk {

namespace ev = fsm::event;

namespace {

const char* const kModule = get_service_name();

// A local-play pin's position report (rmc_pin_event_stream_position).
struct position_report {
    rmc::pin_event_head head;
    int32_t position;
    int32_t second;
};

constexpr int kMaxFrameRateSamples = 501;

}  // namespace

// Returns the first entry tagged as audio that really is an audio_stream; an entry whose class
// doesn't match its tag is passed over. The pointer doesn't own the stream, so use it before
// anything can drop that stream from the list.
audio_stream* session_system::first_audio() const {
    for (const auto& s : streams_) {
        if (s->get_type() == zmsdk_media_audio) {
            if (auto* a = dynamic_cast<audio_stream*>(s.get())) {
                return a;
            }
        }
    }
    return nullptr;
}

// Calls f on the audio streams while iterating streams_ itself, so f must not add or remove
// streams.
template <class F>
void session_system::for_each_audio(F&& f) const {
    for (const auto& s : streams_) {
        if (auto* a = s->get_type() == zmsdk_media_audio ? dynamic_cast<audio_stream*>(s.get())
                                                         : nullptr) {
            f(*a);
        }
    }
}

template <class F>
void session_system::for_each_video(F&& f) const {
    for (const auto& s : streams_) {
        if (auto* v = s->get_type() == zmsdk_media_video ? dynamic_cast<video_control*>(s.get())
                                                         : nullptr) {
            f(*v);
        }
    }
}

// Tells whether a sound can be played into the call now: the audio stream must be started, not
// held, and have a channel. The out parameter is set even when the answer is false, and may then
// be null or unusable, so callers go by the return value.
bool session_system::playable_audio(audio_stream*& audio) const {
    audio = first_audio();
    return audio != nullptr && audio->is_started() && !audio->is_held() &&
           audio->channel() != nullptr;
}

void session_system::start_sound_track(const std::string& file, float volume, int option) {
    audio_stream* audio = nullptr;
    if (!playable_audio(audio)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "unable to Start Sound Track - No Audio Channel");
        return;
    }
    // One track plays at a time: the running player is stopped before its slot is taken by the new
    // one.
    stop_sound_track();
    // The channel is borrowed from the audio stream and is not owned by the player. That is why
    // drop_stream() and stop() end the players before an audio stream is destroyed.
    auto* channel = const_cast<rmc::audio::channel*>(audio->channel());
    // The callback captures this, so the player must not outlive the session.
    track_ = std::make_unique<sound_player>(
        *channel, file, [this](int code, void* data) { sound_track_callback(code, data); }, false,
        volume, option);
    try {
        track_->start();
    } catch (const std::exception& e) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", e.what());
        // A player that failed to start is not kept, so a later stop_sound_track() returns false
        // and set_sound_track_vol() does nothing.
        track_.reset();
    }
}

// Returns whether there was a track to stop; calling it with none is harmless and gives false.
bool session_system::stop_sound_track() {
    if (!track_) {
        return false;
    }
    track_->stop();
    track_.reset();
    return true;
}

void session_system::set_sound_track_vol(float volume) {
    if (track_) {
        track_->set_volume(volume);
    }
}

// Works like start_sound_track() but in a slot of its own, so a sound board clip replaces the
// previous clip and leaves a running track alone. Its volume is fixed at 1.0 and it reports no
// positions.
void session_system::send_sound_board(const std::string& file) {
    audio_stream* audio = nullptr;
    if (!playable_audio(audio)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "unable to Send Sound Board - No Audio Channel");
        return;
    }
    stop_sound_board();
    auto* channel = const_cast<rmc::audio::channel*>(audio->channel());
    board_ = std::make_unique<sound_player>(
        *channel, file, [this](int code, void* data) { sound_board_callback(code, data); }, true,
        1.0f, 0);
    try {
        board_->start();
    } catch (const std::exception& e) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", e.what());
        board_.reset();
    }
}

void session_system::stop_sound_board() {
    if (board_) {
        board_->stop();
        board_.reset();
    }
}

// On the media control's threads: only posts.
void session_system::sound_track_callback(int code, void* data) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "session_system::sound_track_callback");
    switch (code) {
        case 2:
        case 4:
            // Code 2 posts true and code 4 posts false, so both status changes share one event.
            queue_.post(ev::notify_sound_track_streaming_status(code == 2));
            break;
        case 3:
            if (data != nullptr) {
                const auto* p = static_cast<const position_report*>(data);
                // The two numbers are copied into the event; the report itself isn't kept, so the
                // queue's handler doesn't depend on the caller's memory.
                queue_.post(ev::notify_sound_track_streaming_pos(p->position, p->second));
            }
            break;
        default:
            zlog_status(kModule, __PRETTY_FUNCTION__, "code=%d", code);
            break;
    }
}

void session_system::sound_board_callback(int code, void* /*data*/) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "session_system::sound_board_callback");
    if (code == 2 || code == 4) {
        queue_.post(ev::notify_sound_board_status(code == 2));
    } else {
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "session_system::sound_board_callback - Default Code=%d", code);
    }
}

void session_system::play_disconnect() {
    queue_.post(ev::play_disconnect_done());
}

void session_system::stop_disconnect() {
    for (const auto& s : streams_) {
        // The try is inside the loop so that a stream that throws doesn't keep the ones after it
        // from being stopped.
        try {
            s->stop_disconnect();
        } catch (const std::exception& e) {
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", e.what());
        }
    }
}

bool session_system::send_dtmf(zmsdk_dtmf_key key) {
    bool ok = true;
    // The call stands before "&& ok" on purpose: with the operands swapped, one failure would
    // short-circuit and the remaining streams would not get the key. Without an audio stream the
    // result is true.
    for_each_audio([&](audio_stream& a) { ok = a.send_dtmf(key) && ok; });
    return ok;
}

// Reports the first audio stream's speaker volume as a percentage. On failure it returns false and
// leaves *volume untouched.
bool session_system::get_spk_vol(int* volume) {
    audio_stream* audio = first_audio();
    // Without an audio stream there is no volume to report.
    if (audio == nullptr || volume == nullptr || audio->render_pin() == nullptr ||
        audio->channel() == nullptr) {
        return false;
    }
    // The pin's scale is 0 to 255 and the caller's is 0 to 100. A pin value of 128 is reported as
    // 128 * 100 / 255 = 50, rounded down.
    int value = 0;
    if (!rmc_audio_pin_get_volume(audio->channel()->handle, audio->render_pin(), &value)) {
        return false;
    }
    *volume = std::clamp(value, 0, 255) * 100 / 255;
    return true;
}

bool session_system::set_spk_vol(int volume) {
    // Out-of-range input is clamped first, so 150 counts as 100 and gives 255. The division rounds
    // down: 50 becomes 127, which get_spk_vol() would read back as 49.
    const int level = std::clamp(volume, 0, 100) * 255 / 100;
    bool ok = true;
    for_each_audio([&](audio_stream& a) {
        // A stream without a render pin or channel turns the result false, yet the streams after
        // it still get the level, because the old ok is tested last.
        ok = a.render_pin() != nullptr && a.channel() != nullptr &&
             rmc_audio_pin_set_volume(a.channel()->handle, a.render_pin(), level) && ok;
    });
    return ok;
}

bool session_system::mute_all(bool speaker, bool mute) {
    bool ok = true;
    for_each_audio([&](audio_stream& a) { ok = a.apply_mute(speaker, mute) && ok; });
    return ok;
}

void session_system::take_snapshot(zmsdk_video_pixel_format format) {
    for (const auto& s : streams_) {
        if (s->get_type() == zmsdk_media_video) {
            if (auto* v = dynamic_cast<video_control*>(s.get())) {
                v->take_snapshot(format);
            }
            // Only the first video stream is considered, so the loop ends here even if it could
            // not take the snapshot.
            return;
        }
    }
}

void session_system::save_snapshot(const ev::rmch::video_snapshot& e) {
    if (e.buffer) {
        // Holding the buffer here keeps its bytes valid until free_snapshot() is given the same
        // address or the session is destroyed.
        snapshots_.push_back(e.buffer);
    }
}

// Finds the buffer by its address, not its contents. Null and addresses that aren't in the list
// are ignored, so freeing the same one twice does nothing the second time.
void session_system::free_snapshot(const uint8_t* bytes) {
    const auto it = std::find_if(snapshots_.begin(), snapshots_.end(),
                                 [&](const auto& b) { return b.get() == bytes; });
    if (bytes != nullptr && it != snapshots_.end()) {
        snapshots_.erase(it);
    }
}

void session_system::video_render_event(ev::api::video_render::type operation, void* data) {
    for_each_video([&](video_control& v) {
        switch (operation) {
            case ev::api::video_render::paint:
                v.on_paint(data);
                break;
            case ev::api::video_render::display_mode:
                v.on_display_mode(data);
                break;
            case ev::api::video_render::size:
                v.on_size(data);
                break;
            default:
                break;
        }
    });
}

void session_system::update_incoming_frame_rate(int rate) {
    // Sampling ends after 501 values, so the average describes the early part of the call, and
    // later rates don't change it.
    if (frame_rate_samples_ < kMaxFrameRateSamples) {
        frame_rate_sum_ += rate;
        ++frame_rate_samples_;
    }
}

double session_system::get_average_incoming_frame_rate() {
    const bool video = std::any_of(streams_.begin(), streams_.end(), [](const auto& s) {
        return s->get_type() == zmsdk_media_video;
    });
    // Without a video stream the result is 0 and the statistic is left as it was.
    if (!video) {
        return 0;
    }
    const double average = frame_rate_samples_ > 0 ? frame_rate_sum_ / frame_rate_samples_ : 0;
    // The statistic takes whole numbers, so an average of 14.9 is stored as 14 while the caller
    // gets the full value. stop() writes the same entry when the call ends.
    callstat_replacestats_int(callstat_, 104, static_cast<int>(average));
    return average;
}

void session_system::send_text_message(const std::string& text, void* context) {
    rmp::custom_params custom;
    custom.contents.add(CUSTOM_MIME_TYPE, text);
    const tag_zelvo_custom_data data = custom.getData();
    // Without a SIP session the text is dropped without a log entry; a refusal by the SIP side is
    // logged but not returned to the caller.
    if (sip_ && !sip_->api().send_custom_msg(sip_->handle(), &data, context)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the message was refused");
    }
}

namespace {

// Replaces entries marked as "the default device" with the first configured default. With defaults
// {A, B}, the list {default, X} becomes {A, X}. If no default is configured, the marked entries
// stay as they are.
void resolve_defaults(media_device_info_list& devices, const media_device_info_list& defaults) {
    if (defaults.empty()) {
        return;
    }
    for (media_device_info& device : devices) {
        if (device.selection_kind == zmsdk_device_default) {
            device = defaults.front();
        }
    }
}

}  // namespace

void session_system::apply_default_devices(device_media_info& media) const {
    const bool video = media.media_type == zmsdk_media_video;
    resolve_defaults(media.capture_devices, video ? default_video_capture : default_audio_capture);
    resolve_defaults(media.render_devices, video ? default_video_render : default_audio_render);
}

// Gives a video medium that receives, but names no render device, the whole list of default ones.
// Media that don't receive keep their empty list, as do those in other modes.
void session_system::init_default_video_devices(device_media_info& video) const {
    if (video.render_devices.empty() &&
        (video.mode == zmsdk_media_recvonly || video.mode == zmsdk_media_sendrecv)) {
        video.render_devices.insert(video.render_devices.end(), default_video_render.begin(),
                                    default_video_render.end());
    }
}

}  // namespace zmsdk
