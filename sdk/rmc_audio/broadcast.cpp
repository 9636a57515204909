/*
 * Plays a client's recording into a running call. play_broadcast has the engine play the data as
 * the microphone of an out-channel, catches that channel's packets as its external transport and
 * feeds them to an in-channel as if received; the in-channel and the call's channel are then put
 * in conference. A thread reports the position and the end of the stream. mp3_broadcast puts a
 * decoder in front of the same path, while zvm_broadcast leaves playing to an inner local player
 * and only handles conference and events.
 */
#include "sdk/rmc_audio/broadcast.h"

#include <algorithm>

#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/mp3/mpg123_istream.h"
#include "sdk/zcl/mp3/wav_converter.h"
#include "sdk/zcl/sys/clock.h"
#include "sdk/zcl/sys/thread_functor.h"

namespace rmc_audio {
namespace pin {

namespace {

constexpr int kMinPeriodMs = 50;
constexpr tag_pod_thread_priority kBroadcastPriority = 1;

// Maps the client's format to the engine's file format number. MP3 shares the number of WAV
// because mp3_broadcast hands the engine converted data, not the MP3 stream itself.
int broadcast_kit_format(int format) {
    switch (format) {
        case rmc_audio_format_pcm:
            return 8;
        case rmc_audio_format_mp3:
        case rmc_audio_format_wav:
            return 1;
        default:
            return 2;
    }
}

}  // namespace

broadcast::broadcast(const config& c, const rmc_audio_local_play_pin_info& info,
                     notify_function notify)
    : input(c, rmc_pin_broadcast), info_(info), notify_(std::move(notify)) {}

// ---- play_broadcast ------------------------------------------------------

play_broadcast::play_broadcast(const config& c, const rmc_audio_local_play_pin_info& info,
                               notify_function notify)
    : broadcast(c, info, std::move(notify)), position_(info.offset) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVENetwork> net(engine());
    in_channel_ = base->GIPSVE_CreateChannel();
    if (in_channel_ == -1) {
        RMCA_THROW("unable to create in-channel");
    }
    out_channel_ = base->GIPSVE_CreateChannel();
    // The destructor does not run when a constructor throws, so each failure path deletes the
    // channels made so far.
    if (out_channel_ == -1) {
        (void)base->GIPSVE_DeleteChannel(in_channel_);
        RMCA_THROW("unable to create out-channel");
    }
    if (net->GIPSVE_SetExternalTransport(out_channel_, true, this) != 0) {
        (void)base->GIPSVE_DeleteChannel(out_channel_);
        (void)base->GIPSVE_DeleteChannel(in_channel_);
        RMCA_THROW("GIPSVE_SetSendTransport failed");
    }
}

// The thread ends first, since it uses the engine and this object's channels. The transport is
// detached before the channels are deleted, so the engine holds no pointer to this object
// afterwards.
play_broadcast::~play_broadcast() {
    end_thread();
    if (GIPSVENetwork* net = GIPSVENetwork::GetInterface(engine())) {
        (void)net->GIPSVE_SetExternalTransport(out_channel_, false, this);
        net->Release();
    }
    if (GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine())) {
        (void)base->GIPSVE_DeleteChannel(out_channel_);
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "channel deleted");
        (void)base->GIPSVE_DeleteChannel(in_channel_);
        base->GIPSVE_Release();
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "exit");
}

void play_broadcast::end_thread() {
    // Set before the wake-up: in the other order the thread could wake, still see stop_ as false
    // and go back to waiting.
    stop_ = true;
    wake_.set();
    thread_.reset();
}

int play_broadcast::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // A restart first ends the previous run's thread; only then are the position reset and stop_
    // cleared, so the old thread cannot miss its stop.
    end_thread();
    position_ = play_info().offset;
    stop_ = false;
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVECodec> codec(engine());
    engine_interface<GIPSVENetwork> net(engine());
    engine_interface<GIPSVEFile> file(engine());
    GIPS_CodecInst send{};
    // The out-channel encodes with the codec the call's channel sends with, and the in-channel is
    // told the same payload type so that it can decode the looped packets. Without a send codec
    // nothing has been started yet and the call fails here.
    if (codec->GIPSVE_GetSendCodec(channel(), send) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_GetCurrentSendCodec failed: error=%d",
                   base->GIPSVE_LastError());
        return rmc_error_engine_setup;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_GetCurrentSendCodec: codec=[%s]",
                send.plname);
    (void)codec->GIPSVE_SetRecPayloadType(in_channel_, send);
    (void)base->GIPSVE_StartListen(in_channel_);
    (void)base->GIPSVE_StartPlayout(in_channel_);
    // Attached again after a stop, which detaches it.
    (void)net->GIPSVE_SetExternalTransport(out_channel_, true, this);
    if (codec->GIPSVE_SetSendCodec(out_channel_, send) == -1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_SetSendCodec failed: error=%d",
                   base->GIPSVE_LastError());
        return rmc_error_engine_setup;
    }
    if (base->GIPSVE_StartSend(out_channel_) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_StartSend failed: error=%d",
                   base->GIPSVE_LastError());
        return rmc_error_engine_setup;
    }
    (void)base->GIPSVE_SetConferenceStatus(channel(), true, false, false);
    (void)base->GIPSVE_SetConferenceStatus(in_channel_, true, false, false);
    (void)file->GIPSVE_StartPlayingFileAsMicrophone(out_channel_, this, false,
                                                    broadcast_kit_format(play_info().format),
                                                    play_info().volume_scale);
    // Started last, after the file playback, because thread_proc takes a channel that is not
    // playing for the end of the stream.
    thread_ =
        std::make_unique<zcl::sys::thread_functor>([this] { thread_proc(); }, kBroadcastPriority);
    return rmc_error_none;
}

void play_broadcast::report_position() {
    // The event lives on the stack, so its pointer is good only during the notification.
    position_event e{head(), position_, length_};
    notifier()(rmc_pin_event_stream_position, &e);
}

// Reports the start position, then once per period either the new position or the end of the
// stream. The position is estimated by adding up the periods waited, not read from the engine.
void play_broadcast::thread_proc() {
    report_position();
    // An interval of 0 would report without pause: at most every 50 ms.
    int period = std::max(play_info().position_interval, kMinPeriodMs);
    for (;;) {
        // True means woken, false means the period has passed. A wake-up without stop_ cuts the
        // period to 50 ms, so that the end of playback is noticed soon; the position does not move
        // for it.
        if (wake_.wait(period)) {
            if (stop_) {
                return;
            }
            period = kMinPeriodMs;
            continue;
        }
        if (stop_) {
            return;
        }
        int playing = 0;
        if (GIPSVEFile* file = GIPSVEFile::GetInterface(engine())) {
            playing = file->GIPSVE_IsPlayingFileAsMicrophone(out_channel_);
            file->Release();
        }
        // The end is reported once, on this thread, and the thread finishes. The channels and the
        // conference stay set up until stop_me.
        if (playing == 0) {
            event_head e = head();
            notifier()(rmc_pin_event_end_of_stream, &e);
            return;
        }
        position_ += period;
        // Shortens the last step so that a report falls on the end. With length 1000 and period
        // 300 the reports come at 300, 600 and 900; then 100 is left, the period becomes 100 and
        // the next report says 1000. A length of 0 means unknown and leaves the period alone.
        if (length_ > 0 && period > length_ - position_) {
            period = std::max(length_ - position_, kMinPeriodMs);
        }
        report_position();
    }
}

// Called by the engine for each RTP packet of the out-channel, which is looped into the in-channel
// instead of going to the network. Once stop_ is set packets are dropped, but the full length is
// still returned, so the engine sees them as sent.
int play_broadcast::SendPacket(int, const void* data, int length) {
    if (!stop_) {
        if (GIPSVENetwork* net = GIPSVENetwork::GetInterface(engine())) {
            (void)net->GIPSVE_ReceivedRTPPacket(in_channel_, data, unsigned(length));
            net->Release();
        }
    }
    return length;
}

// The RTCP counterpart of SendPacket, with the same rule after a stop.
int play_broadcast::SendRTCPPacket(int, const void* data, int length) {
    if (!stop_) {
        if (GIPSVENetwork* net = GIPSVENetwork::GetInterface(engine())) {
            (void)net->GIPSVE_ReceivedRTCPPacket(in_channel_, data, unsigned(length));
            net->Release();
        }
    }
    return length;
}

// The engine's source of file data: each read is passed on to the client as a request through the
// notifier.
int play_broadcast::Read(void* buffer, int size) {
    return request_data(notifier(), head(), buffer, size);
}

void play_broadcast::set_volume_scale(float scale) {
    engine_interface<GIPSVEFile> file(engine());
    (void)file->GIPSVE_ScaleFileAsMicrophonePlayout(out_channel_, scale);
}

bool play_broadcast::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "play_broadcast::stop_me");
    // The thread goes first; otherwise it could find the file no longer playing and report an end
    // of stream for what is a stop.
    end_thread();
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVENetwork> net(engine());
    engine_interface<GIPSVEFile> file(engine());
    (void)base->GIPSVE_SetConferenceStatus(in_channel_, false, false, false);
    (void)base->GIPSVE_SetConferenceStatus(channel(), false, false, false);
    (void)file->GIPSVE_StopPlayingFileAsMicrophone(out_channel_);
    (void)base->GIPSVE_StopSend(out_channel_);
    (void)base->GIPSVE_StopPlayout(out_channel_);
    (void)base->GIPSVE_StopListen(out_channel_);
    // Synchronous: no packet reaches the in-channel once it returns, so the
    // in-channel can be stopped at once.
    (void)net->GIPSVE_SetExternalTransport(out_channel_, false, this);
    (void)base->GIPSVE_StopPlayout(in_channel_);
    (void)base->GIPSVE_StopListen(in_channel_);
    return true;
}

// ---- mp3_broadcast -------------------------------------------------------

mp3_broadcast::mp3_broadcast(const config& c, const rmc_audio_local_play_pin_info& info,
                             notify_function notify)
    : play_broadcast(c, info, std::move(notify)) {}

mp3_broadcast::~mp3_broadcast() {
    // The engine's reader stops with the thread and the channels first.
    converter_.reset();
}

int mp3_broadcast::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // The lambda holds a plain this, so the stream must not outlive this object; after this method
    // only converter_ keeps it.
    auto stream = std::make_shared<zcl::mp3::mpg123_istream>(
        [this](char* buffer, int size) { return on_read_encoded(buffer, size); });
    set_length(int(stream->get_info()->duration));
    // A negative offset counts as 0. The converter must exist before the base class starts
    // playback, since the engine then reads through it.
    converter_ = std::make_unique<zcl::mp3::wav_converter>(
        stream, unsigned(std::max(0, play_info().offset)), 1.0);
    return play_broadcast::start_me();
}

int mp3_broadcast::on_read_encoded(char* buffer, int size) {
    // Names the base class on purpose: the virtual Read would lead back into the converter, which
    // is what is asking for data here.
    return play_broadcast::Read(buffer, size);
}

int mp3_broadcast::Read(void* buffer, int size) {
    const int n = converter_ ? converter_->read(buffer, size) : 0;
    // The data has run out, or there is no converter. Waking the thread makes it check for the end
    // of playback at short intervals instead of after a long report period.
    if (n == 0) {
        wake();
    }
    return n;
}

bool mp3_broadcast::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    (void)play_broadcast::stop_me();
    // Released only after the base class has stopped the playback that reads from it.
    converter_.reset();
    return true;
}

// ---- zvm_broadcast -------------------------------------------------------

zvm_broadcast::zvm_broadcast(const config& c, const rmc_audio_local_play_pin_info& info,
                             notify_function notify)
    : broadcast(c, info, std::move(notify)) {
    // The inner player's events come back through on_local_play_event rather than going straight
    // to the client.
    player_ = std::make_unique<local_play_zvm>(
        c, info, [this](int code, void* data) { on_local_play_event(code, data); }, true);
}

zvm_broadcast::~zvm_broadcast() {
    if (player_->started()) {
        (void)player_->stop();
    }
    player_.reset();
}

// Switches the call's channel and the player's channel together, as both must be in conference for
// the call to hear the recording.
void zvm_broadcast::set_conference(bool on) {
    engine_interface<GIPSVEBase> base(engine());
    (void)base->GIPSVE_SetConferenceStatus(channel(), on, false, false);
    (void)base->GIPSVE_SetConferenceStatus(player_->zvm_channel(), on, false, false);
}

int zvm_broadcast::start_me() {
    const int result = player_->start();
    // A failed start leaves the conference status of both channels untouched.
    if (result != rmc_error_none) {
        return result;
    }
    set_conference(true);
    return rmc_error_none;
}

bool zvm_broadcast::stop_me() {
    // Taken out of conference while the player is still there to name its channel, and before it
    // stops.
    set_conference(false);
    return player_->stop();
}

void zvm_broadcast::set_volume_scale(float scale) {
    player_->set_volume_scale(scale);
}

void zvm_broadcast::on_local_play_event(int code, void* data) {
    // Replaces the inner player's head with this pin's own, so the client sees the broadcast as
    // the sender. This relies on the data of each event beginning with an event_head; the rest
    // passes through unchanged.
    auto* h = static_cast<event_head*>(data);
    *h = head();
    notifier()(code, data);
}

}  // namespace pin
}  // namespace rmc_audio
