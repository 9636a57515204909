/*
 * Plays sound that the pin's owner supplies piece by piece through its notification function. The
 * engine pulls bytes by Read, which request_data turns into a read event to the owner; progress,
 * errors and the end of the stream go to the owner the same way. The WAV pin drives an engine
 * channel and uses timers on the main run loop to report position and end. The MP3 pin puts itself
 * between an inner WAV pin and the owner: a converter answers the inner pin's reads and draws the
 * encoded bytes from the owner through the outer Read.
 */
#include "sdk/rmc_audio/local_play.h"

#include <algorithm>
#include <mutex>

#include "platform/os/RunLoop.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/mp3/mpg123_istream.h"
#include "sdk/zcl/mp3/wav_converter.h"

namespace rmc_audio {
namespace pin {

namespace {

// Both the first delay and the period of the poll for the end of playing, so on an idle main run
// loop the end is noticed up to about 50 ms late.
constexpr int kPlayStopMs = 50;

// The kit's file format of a local play format; -1 for none.
int kit_format(int format) {
    // AMR and iLBC share one value. A format without a case gives -1, which
    // local_play_wav::start_me turns into rmc_error_format before any file is played.
    switch (format) {
        case rmc_audio_format_pcm:
            return 8;
        case rmc_audio_format_amr:
        case rmc_audio_format_ilbc:
            return 2;
        case rmc_audio_format_wav:
            return 1;
        default:
            return -1;
    }
}

}  // namespace

int request_data(const notify_function& notify, event_head head, void* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // The result starts at 0, so an owner that ignores the event delivers no bytes. The request
    // lives on this stack frame, so the owner must fill it before returning.
    read_request r{head, size, buffer, 0};
    try {
        notify(rmc_pin_event_read_data, &r);
    } catch (const std::exception&) {
        // A std::exception from the owner stops here instead of passing into the caller of Read,
        // and counts as 0 bytes.
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "read exception");
        return 0;
    }
    // The owner's count is not trusted beyond the buffer it was given.
    return std::clamp<int32_t>(r.result, 0, size);
}

// ---- local_play ----------------------------------------------------------

local_play::local_play(const config& c, const rmc_audio_local_play_pin_info& info,
                       notify_function notify)
    : input(c, rmc_pin_local_play), info_(info), notify_(std::move(notify)) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

local_play::~local_play() = default;

int local_play::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    return rmc_error_none;
}

bool local_play::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    return true;
}

int local_play::Read(void* buffer, int size) {
    return request_data(notify_, head(), buffer, size);
}

void local_play::notify_error(int code) {
    // The event is a local, as in the two methods below: the receiver may use the pointer only
    // during the call and must copy what it keeps.
    error_event e{head(), code};
    notify_(rmc_pin_event_error, &e);
}

void local_play::notify_position(int position, int length) {
    position_event e{head(), position, length};
    notify_(rmc_pin_event_stream_position, &e);
}

void local_play::notify_end_of_stream() {
    event_head e = head();
    notify_(rmc_pin_event_end_of_stream, &e);
}

// ---- local_play_wav ------------------------------------------------------

// What the WAV pin's timers need, shared with their callbacks on the main
// thread. A report reads the state under the mutex and calls out without
// it and without the pin (it carries its own copy of the notification
// function and the pin's head): once `alive` is cleared no report starts,
// and a stop never waits for one under way, which may be the owner
// stopping the pin from inside it.
struct local_play_wav::clock {
    std::mutex mutex;
    bool alive = true;
    notify_function notify;
    event_head head{};
    GIPSVoiceEngine* engine = nullptr;
    int channel = -1;
    int position = 0;
    int interval = 0;
    os::TimerHandle play_stop;
    os::TimerHandle position_timer;

    void on_play_stop_timer() {
        {
            // Held through the engine query, so stop_timers cannot clear `alive` and let the
            // destructor delete the channel while the query is using it.
            std::lock_guard<std::mutex> lock(mutex);
            if (!alive) {
                return;
            }
            GIPSVEFile* file = GIPSVEFile::GetInterface(engine);
            const int playing = file != nullptr ? file->GIPSVE_IsPlayingFileLocally(channel) : 0;
            if (file != nullptr) {
                file->Release();
            }
            if (playing != 0) {
                return;
            }
        }
        event_head e = head;
        notify(rmc_pin_event_end_of_stream, &e);
    }
    void on_position_timer() {
        position_event e{head, 0, 0};
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!alive) {
                return;
            }
            // Counts timer ticks rather than asking the engine: with an interval of 200, start_me
            // reports 200 and the first tick here 400.
            position += interval;
            e.position = position;
        }
        notify(rmc_pin_event_stream_position, &e);
    }
};

local_play_wav::local_play_wav(const config& c, const rmc_audio_local_play_pin_info& info,
                               notify_function notify)
    : local_play(c, info, std::move(notify)) {
    engine_interface<GIPSVEBase> base(engine());
    channel_ = base->GIPSVE_CreateChannel();
    if (channel_ == -1) {
        RMCA_THROW("local_play_wav: GIPSVE_CreateChannel failed error=%d",
                   base->GIPSVE_LastError());
    }
    // The destructor does not run when a constructor throws, so the channel made above is deleted
    // by hand first.
    if (info.offset != 0) {
        (void)base->GIPSVE_DeleteChannel(channel_);
        RMCA_THROW("local_play_wav: offset must by 0, offset=%d", info.offset);
    }
}

local_play_wav::~local_play_wav() {
    // Timers go first, so that no poll asks about a channel already deleted.
    stop_timers();
    if (GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine())) {
        (void)base->GIPSVE_DeleteChannel(channel_);
        base->GIPSVE_Release();
    }
}

int local_play_wav::start_me() {
    (void)local_play::start_me();
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEFile> file(engine());
    (void)base->GIPSVE_StartPlayout(channel_);
    const int format = kit_format(play_info().format);
    if (format < 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "lbad format=%d", play_info().format);
        // Not started: the playout started above does not stay on.
        (void)base->GIPSVE_StopPlayout(channel_);
        return rmc_error_format;
    }
    // The engine reads through `this`, so the pin must outlive the playing; stop_me ends it.
    if (file->GIPSVE_StartPlayingFileLocally(channel_, this, format, play_info().volume_scale, 0,
                                             0) != 0) {
        // The error is read before GIPSVE_StopPlayout, so that the logged code belongs to the
        // failed play call.
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_PlayPCM failed: error=%d",
                   base->GIPSVE_LastError());
        (void)base->GIPSVE_StopPlayout(channel_);
        return rmc_error_file;
    }
    // Made only once playing has begun, so a failed start leaves no timers and an empty clock_.
    auto c = std::make_shared<clock>();
    c->notify = notifier();
    c->head = head();
    c->engine = engine();
    c->channel = channel_;
    c->position = play_info().offset;
    c->interval = play_info().position_interval;
    // The clock owns the timers and the timers own their callbacks; a shared pointer in a callback
    // would close a cycle and keep the clock alive.
    std::weak_ptr<clock> weak = c;
    c->play_stop = os::RunLoop::main().makeTimerAfter(
        std::chrono::milliseconds(kPlayStopMs), std::chrono::milliseconds(kPlayStopMs), [weak] {
            if (auto s = weak.lock()) {
                s->on_play_stop_timer();
            }
        });
    // An interval of 0 or less means no position reports at all. The length is given as 0 here;
    // the MP3 pin puts in its own.
    if (c->interval > 0) {
        c->position += c->interval;
        notify_position(c->position, 0);
        c->position_timer = os::RunLoop::main().makeTimerAfter(
            std::chrono::milliseconds(c->interval), std::chrono::milliseconds(c->interval), [weak] {
                if (auto s = weak.lock()) {
                    s->on_position_timer();
                }
            });
    }
    clock_ = std::move(c);
    return rmc_error_none;
}

void local_play_wav::stop_timers() {
    // Taking the clock out makes a second call return at once, as when the destructor follows
    // stop_me.
    std::shared_ptr<clock> c = std::move(clock_);
    if (!c) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->alive = false;
    }
    if (os::RunLoop::isMainThread()) {
        c->play_stop.reset();
        c->position_timer.reset();
        return;
    }
    // Cancelled on the thread that runs them: a report under way there is
    // not waited for here.
    os::RunLoop::main().performSoon([c] {
        c->play_stop.reset();
        c->position_timer.reset();
    });
}

bool local_play_wav::stop_me() {
    // Stopped before the file: otherwise the poll could see that nothing is playing and report a
    // requested stop as the end of the stream.
    stop_timers();
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEFile> file(engine());
    (void)file->GIPSVE_StopPlayingFileLocally(channel_);
    (void)base->GIPSVE_StopPlayout(channel_);
    return local_play::stop_me();
}

void local_play_wav::set_volume_scale(float scale) {
    engine_interface<GIPSVEFile> file(engine());
    (void)file->GIPSVE_ScaleLocalFilePlayout(channel_, scale);
}

// ---- local_play_mp3 ------------------------------------------------------

local_play_mp3::local_play_mp3(const config& c, const rmc_audio_local_play_pin_info& info,
                               notify_function notify)
    : local_play(c, info, std::move(notify)) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Enter");
    // The converter applies the offset and the volume, so the inner pin gets neutral values; it
    // would also throw for an offset other than 0. It keeps the position interval and so still
    // times the reports.
    rmc_audio_local_play_pin_info inner = info;
    inner.format = rmc_audio_format_wav;
    inner.offset = 0;
    inner.volume_scale = 1.0f;
    wav_ = std::make_unique<local_play_wav>(
        c, inner, [this](int code, void* data) { on_wav_callback(code, data); });
}

local_play_mp3::~local_play_mp3() {
    // The inner pin goes first because its reads are answered from converter_.
    wav_.reset();
    converter_.reset();
}

int local_play_mp3::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Enter");
    const int result = local_play::start_me();
    auto stream = std::make_shared<zcl::mp3::mpg123_istream>(
        [this](char* buffer, int size) { return on_read_encoded(buffer, size); });
    length_ms_ = int(stream->get_info()->duration);
    // Must exist before the inner pin starts, since a read without a converter yields 0 bytes. A
    // negative offset becomes 0 before the cast, which would turn -1 into 4294967295.
    converter_ = std::make_unique<zcl::mp3::wav_converter>(
        stream, unsigned(std::max(0, play_info().offset)), double(play_info().volume_scale));
    (void)wav_->start();
    return result;
}

bool local_play_mp3::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Enter");
    // The inner pin is stopped before the converter is destroyed, so that the engine is no longer
    // playing from it.
    if (wav_->started()) {
        (void)wav_->stop();
    }
    converter_.reset();
    return local_play::stop_me();
}

void local_play_mp3::set_volume_scale(float scale) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    wav_->set_volume_scale(scale);
}

int local_play_mp3::on_read_encoded(char* buffer, int size) {
    return Read(buffer, size);
}

// Events arrive with the inner pin's head, which the owner does not know; those passed on are
// built again with this pin's head. Read requests are answered here, and unknown codes are logged
// and dropped.
void local_play_mp3::on_wav_callback(int code, void* data) {
    switch (code) {
        case rmc_pin_event_error:
            zlog_detail_debug(kModule, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_error");
            notify_error(static_cast<error_event*>(data)->error);
            break;
        case rmc_pin_event_started: {
            zlog_detail_debug(kModule, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_started");
            event_head e = head();
            notifier()(rmc_pin_event_started, &e);
            break;
        }
        case rmc_pin_event_stream_position:
            zlog_detail_debug(kModule, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_stream_position");
            // The inner pin counts from 0, so the offset is added back: with an offset of 30000,
            // an inner position of 500 reaches the owner as 30500.
            notify_position(static_cast<position_event*>(data)->position + play_info().offset,
                            length_ms_);
            break;
        case rmc_pin_event_end_of_stream:
            zlog_detail_debug(kModule, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_end_of_stream");
            notify_end_of_stream();
            break;
        case rmc_pin_event_read_data: {
            zlog_detail_debug(kModule, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_read_data");
            auto* r = static_cast<read_request*>(data);
            // The converter pulls encoded data through on_read_encoded, so one read here can cause
            // read events to the owner. The inner pin's request_data clamps the result and catches
            // a std::exception thrown on the way.
            r->result = converter_ ? converter_->read(r->buffer, r->size) : 0;
            break;
        }
        default:
            zlog_detail_debug(kModule, __PRETTY_FUNCTION__, "%s", "unknown");
    }
}

}  // namespace pin
}  // namespace rmc_audio
