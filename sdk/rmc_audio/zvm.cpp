/*
 * Plays a voice message by turning its frames into RTP packets and feeding them to an engine
 * channel from a dedicated thread. start_me reads the header, settles codec and frame size,
 * prepares the channel and then starts the thread on ZRaw2Rtp::main. That loop pulls a frame
 * through cb_GetRawData, wraps it and pushes it back through cb_SetRtpPacket until the source
 * returns 0 or a stop comes. The reader, the report state and both engine interfaces are used by
 * that thread while it runs, so join() must end it before they are replaced or released.
 */
#include "sdk/rmc_audio/zvm.h"

#include <strings.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/os/Clock.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/clock.h"
#include "sdk/zcl/sys/thread_functor.h"

namespace rmc_audio {

namespace {

constexpr int kRtpHeader = 12;
constexpr tag_pod_thread_priority kPacingPriority = 3;

// Brings 64-bit milliseconds into 0..INT_MAX for callbacks and engine calls that take 32 bits; the
// two header factors of a message length can multiply to far more than an int holds.
int clamp_int(int64_t v) {
    return int(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

}  // namespace

// ---- ZRaw2Rtp ------------------------------------------------------------

ZRaw2Rtp::ZRaw2Rtp() : ssrc_(uint32_t(std::rand())) {}

ZRaw2Rtp::~ZRaw2Rtp() = default;

// The flag is set under the mutex although it is atomic: otherwise it could change between the
// waiter's test and its sleep, and the notification would be lost. Nothing sets it back, so a
// stopped object cannot run again.
bool ZRaw2Rtp::Stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    return true;
}

// The loop tests flag and time again after a wake-up, so a spurious one does not cut the wait
// short.
bool ZRaw2Rtp::wait_for_stop(std::chrono::milliseconds deadline) {
    const os::Clock& clock = os::Clock::shared();
    const os::MonoTime until(deadline);
    std::unique_lock<std::mutex> lock(stop_mutex_);
    while (!stop_ && clock.now() < until) {
        clock.waitUntil(lock, stopped_, until);
    }
    return stop_;
}

// The packet points into buffer_, which the next call overwrites, so it must be delivered before
// another is built. The number fields are big-endian. With a step of 160 the packets carry
// timestamps 0, 160, 320 and sequence numbers 0, 1, 2; the cast to 16 bits makes the sequence wrap
// from 65535 to 0.
void ZRaw2Rtp::GetRtpPacket(const RtpInfo& info, const RawData& raw, RtpPacket& packet) {
    const std::size_t length = std::size_t(raw.length) + kRtpHeader;
    if (buffer_.size() < length) {
        buffer_.resize(length);
    }
    uint8_t* p = buffer_.data();
    const uint16_t seq = uint16_t(sequence_++);
    const uint32_t ts = timestamp_;
    timestamp_ += uint32_t(info.timestamp_step);
    // 0x80 is RTP version 2 with no padding, extension or CSRC.
    p[0] = 0x80;
    p[1] = uint8_t((info.marker != 0 ? 0x80 : 0) | (info.payload_type & 0x7F));
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = uint8_t(ts >> (24 - 8 * i));
        p[8 + i] = uint8_t(ssrc_ >> (24 - 8 * i));
    }
    std::memcpy(p + kRtpHeader, raw.data, std::size_t(raw.length));
    packet.data = p;
    packet.length = int(length);
}

void ZRaw2Rtp::main(const Raw2RtpInfo& info) {
    const int ticks = zcl::sys::ticks_per_second();
    RawData raw;
    if (info.get_raw_data(info.rtp.frame_duration, raw, info.context) == 0 || raw.length <= 0) {
        return;
    }
    RtpPacket packet;
    GetRtpPacket(info.rtp, raw, packet);
    // The clock starts after the first frame has been read and wrapped, so a slow first read does
    // not count as lateness.
    int64_t start = zcl::sys::interval_now();
    double scheduled = 0.0;
    for (;;) {
        if (info.pacing) {
            const int64_t now = zcl::sys::interval_now();
            const double elapsed = double(now - start) * 1000.0 / ticks;
            // Truncation towards zero makes less than 1 ms of lateness count as on time. With 20
            // ms frames, the packet scheduled at 60 ms waits 15 ms when 45 ms have elapsed; at 75
            // ms the result is -15, the packet goes at once and the next one is due 20 ms later.
            const int wait = int(scheduled - elapsed);
            if (wait < 0) {
                // Late: this one goes at once, the next ones from now on.
                start = now;
                scheduled = 0.0;
            } else if (wait >= 2) {
                // The deadline counts from the reading above: one taken
                // again after the clock moved on would come late.
                const int64_t now_ms = now * 1000 / ticks;
                // The deadline is built from interval_now but compared with os::Clock, so both
                // must count from the same origin. A wait of 1 ms is not slept.
                if (wait_for_stop(std::chrono::milliseconds(now_ms + wait))) {
                    return;
                }
            }
        }
        if (stop_) {
            return;
        }
        // Delivery comes before the next read, so on_set_rtp_packet sees the reader's position at
        // the end of the frame it is delivering.
        info.set_rtp_packet(packet, info.context);
        raw = RawData{};
        if (info.get_raw_data(info.rtp.frame_duration, raw, info.context) == 0 || raw.length <= 0) {
            return;
        }
        GetRtpPacket(info.rtp, raw, packet);
        // Reading may take long or skip many frames, so a stop that came meanwhile is noticed
        // here, before the next wait is computed.
        if (stop_) {
            return;
        }
        scheduled += info.rtp.frame_duration;
    }
}

// ---- local_play_zvm ------------------------------------------------------

namespace pin {

local_play_zvm::local_play_zvm(const config& c, const rmc_audio_local_play_pin_info& info,
                               notify_function notify, bool own_channel)
    : local_play(c, info, std::move(notify)), own_channel_(own_channel) {
    engine_interface<GIPSVEBase> base(engine());
    channel_ = own_channel_ ? base->GIPSVE_CreateChannel() : c.channel;
    // Also refuses a configured channel of -1.
    if (channel_ == -1) {
        RMCA_THROW("local_play_zvm: GIPSVE_CreateChannel failed error=%d",
                   base->GIPSVE_LastError());
    }
}

// The thread must end first, since it uses this object and the channel deleted below.
local_play_zvm::~local_play_zvm() {
    join();
    if (own_channel_) {
        if (GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine())) {
            (void)base->GIPSVE_DeleteChannel(channel_);
            base->GIPSVE_Release();
        }
    }
}

// Ends the thread, then releases what it was using. stop_requested_ breaks the skip to the offset
// inside one read, and Stop() breaks the packet loop and its wait; both are needed for a quick
// end. Calling it again, or before any start, does nothing harmful because the pointers are tested
// and cleared.
void local_play_zvm::join() {
    stop_requested_ = true;
    if (packetiser_) {
        packetiser_->Stop();
    }
    thread_.reset();
    if (net_ != nullptr) {
        net_->Release();
        net_ = nullptr;
    }
    if (file_ != nullptr) {
        file_->Release();
        file_ = nullptr;
    }
}

// Codes up to 96 are matched against the engine's payload types. Code 97 is not a payload type: it
// selects the codec by name, ignoring case, and forces 8000 Hz and 15200 bit/s, whatever the
// engine lists. On failure `codec` is left as it was.
int local_play_zvm::choose_codec(GIPSVoiceEngine* e, GIPS_CodecInst& codec) {
    engine_interface<GIPSVECodec> codecs(e);
    const int32_t code = reader_->codec_code();
    if (code > zvm_reader::codec_speex_8k) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "unknown codec code: %d", code);
        return rmc_error_no_codec;
    }
    const int count = codecs->GIPSVE_NumOfCodecs();
    for (int i = 0; i < count; ++i) {
        GIPS_CodecInst c{};
        if (codecs->GIPSVE_GetCodec(i, c) != 0) {
            continue;
        }
        if (code == zvm_reader::codec_speex_8k) {
            if (strncasecmp(c.plname, "speex", sizeof c.plname) == 0) {
                c.plfreq = 8000;
                c.rate = 15200;
                codec = c;
                return rmc_error_none;
            }
        } else if (c.pltype == code) {
            codec = c;
            return rmc_error_none;
        }
    }
    zlog_error(kModule, __PRETTY_FUNCTION__, "Unable to find the playback codec: %d", code);
    return rmc_error_no_codec;
}

int local_play_zvm::start_me() {
    const int base_result = local_play::start_me();
    if (base_result != rmc_error_none) {
        return base_result;
    }
    // An earlier thread holds a raw pointer to the old packetiser and reads through the old
    // reader, so it must end before either is replaced. join() also raises stop_requested_, hence
    // the reset after it.
    join();
    packetiser_ = std::make_unique<ZRaw2Rtp>();
    stop_requested_ = false;
    reported_ = false;
    last_report_ = 0;
    reader_ = std::make_unique<zvm_reader>([this](void* b, int n) { return Read(b, n); });
    switch (reader_->read_header()) {
        case zvm_reader::header_result::short_read:
            return rmc_error_file;
        case zvm_reader::header_result::bad_magic:
            zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "Invalid file format");
            return rmc_error_file;
        case zvm_reader::header_result::bad_version:
            zlog_error(kModule, __PRETTY_FUNCTION__, "Invalid version number: %d",
                       int(reader_->version()));
            return rmc_error_file;
        case zvm_reader::header_result::ok:
            break;
    }
    engine_interface<GIPSVEBase> base(engine());
    GIPS_CodecInst codec{};
    const int chosen = choose_codec(engine(), codec);
    if (chosen != rmc_error_none) {
        return chosen;
    }
    if (codec.plfreq <= 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "invalid codec frequency: %d", codec.plfreq);
        return rmc_error_no_codec;
    }
    // A fiftieth of the sampling rate is 20 ms of samples. For code 97: 8000 / 50 = 160 samples,
    // 15200 / 64000 * 160 = 38 bytes, and 160 * 1000 / 8000 = 20 ms. A codec with a rate of 0 or
    // below yields no positive size and is refused by set_frame.
    codec.pacsize = codec.plfreq / 50;
    const int frame_bytes = int(codec.rate / (codec.plfreq * 8.0) * codec.pacsize);
    frame_ms_ = int(codec.pacsize * 1000.0 / codec.plfreq);
    if (!reader_->set_frame(frame_bytes, frame_ms_)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "invalid frame size: %d bytes, %d ms", frame_bytes,
                   frame_ms_);
        return rmc_error_no_codec;
    }
    codec_ = codec;
    engine_interface<GIPSVECodec> codecs(engine());
    if (codecs->GIPSVE_SetRecPayloadType(channel_, codec) == -1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_SetRecPayloadType failed: %d",
                   base->GIPSVE_LastError());
        return rmc_error_engine_setup;
    }
    if (own_channel_) {
        // The engine takes injected packets only on a listening channel.
        if (base->GIPSVE_StartListen(channel_) != 0 || base->GIPSVE_StartPlayout(channel_) != 0) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_StartPlayout failed ch()=%d, error=%d",
                       channel_, base->GIPSVE_LastError());
            return rmc_error_start;
        }
    } else if (base->GIPSVE_StartRTPToFileConversion(channel_) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__,
                   "GIPSVE_StartRTPToFileConversion failed ch()=%d, error=%d", channel_,
                   base->GIPSVE_LastError());
        return rmc_error_start;
    }
    // Both interfaces are held for the life of the thread and released by join(), which also
    // covers the case where one of the two was obtained.
    net_ = GIPSVENetwork::GetInterface(engine());
    file_ = GIPSVEFile::GetInterface(engine());
    if (net_ == nullptr || file_ == nullptr) {
        join();
        RMCA_THROW("unable to get GIPS interface");
    }
    Raw2RtpInfo info;
    info.context = this;
    info.get_raw_data = &local_play_zvm::cb_GetRawData;
    info.set_rtp_packet = &local_play_zvm::cb_SetRtpPacket;
    info.rtp.frame_duration = int(codec.pacsize * 1000.0 / codec.plfreq);
    info.rtp.payload_type = codec.pltype;
    info.rtp.marker = 0;
    info.rtp.timestamp_step = codec.pacsize;
    info.pacing = own_channel_;
    // `info` is copied into the thread because it outlives this call; the packetiser is passed by
    // pointer and stays valid because join() ends the thread before it is replaced.
    ZRaw2Rtp* packetiser = packetiser_.get();
    thread_ = std::make_unique<zcl::sys::thread_functor>(
        [packetiser, info] { packetiser->main(info); }, kPacingPriority);
    return rmc_error_none;
}

bool local_play_zvm::stop_me() {
    // No packet and no report once the pacing thread has ended.
    join();
    if (GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine())) {
        if (own_channel_) {
            (void)base->GIPSVE_StopPlayout(channel_);
            (void)base->GIPSVE_StopListen(channel_);
        } else {
            (void)base->GIPSVE_StopRTPToFileConversion(channel_);
        }
        base->GIPSVE_Release();
    }
    return local_play::stop_me();
}

// Acts on channel_, so without an own channel it scales the configured channel's output.
void local_play_zvm::set_volume_scale(float scale) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    engine_interface<GIPSVEVolumeControl> vol(engine());
    (void)vol->GIPSVE_SetChannelOutputVolumeScaling(channel_, scale);
}

// Runs on the pacing thread. The conversion gets a last call without data, at the final position,
// before the end is reported.
void local_play_zvm::end_of_message() {
    if (!own_channel_ && file_ != nullptr) {
        (void)file_->GIPSVE_ConvertRTPToFile(channel_, nullptr, 0,
                                             unsigned(clamp_int(reader_->playback_ms())));
    }
    notify_end_of_stream();
}

// False makes on_get_raw_data return 0, which ends the packet loop. A last frame cut short is
// reported as a normal end, a bad packet header as a file error.
bool local_play_zvm::next_frame() {
    switch (reader_->read_next_frame()) {
        case zvm_reader::frame_result::frame:
            return true;
        case zvm_reader::frame_result::end_of_message:
        case zvm_reader::frame_result::frame_cut:
            end_of_message();
            return false;
        case zvm_reader::frame_result::bad_packet:
            zlog_error(kModule, __PRETTY_FUNCTION__, "Invalid packet header %c tag: %d",
                       reader_->version(), reader_->bad_tag());
            notify_error(rmc_error_file);
            return false;
        case zvm_reader::frame_result::packet_cut:
            return false;
    }
    return false;
}

// Frames before the offset are read and dropped. With an offset of 100 and 20 ms frames, five are
// dropped and the sixth is delivered with position 100.
int local_play_zvm::on_get_raw_data(int duration, RawData& raw) {
    raw = RawData{};
    while (reader_->playback_ms() < play_info().offset && !stop_requested_) {
        if (!next_frame()) {
            return 0;
        }
    }
    if (stop_requested_ || !next_frame()) {
        return 0;
    }
    raw.data = reader_->frame();
    raw.length = reader_->frame_size();
    const int64_t now = reader_->playback_ms();
    // The position is the start of the frame. With an interval of 100 and no offset, reports carry
    // 0, then 100, when the reader stands at 20 and 120.
    if (!reported_ || now - last_report_ >= play_info().position_interval) {
        notify_position(clamp_int(now - frame_ms_), clamp_int(reader_->message_length_ms()));
        last_report_ = now;
        reported_ = true;
    }
    // Never 0 here, since the loop takes 0 as the end of the source.
    return duration != 0 ? duration : 1;
}

void local_play_zvm::on_set_rtp_packet(const RtpPacket& packet) {
    if (own_channel_) {
        (void)net_->GIPSVE_ReceivedRTPPacket(channel_, packet.data, unsigned(packet.length));
    } else {
        (void)file_->GIPSVE_ConvertRTPToFile(
            channel_, reinterpret_cast<char*>(const_cast<uint8_t*>(packet.data)),
            unsigned(packet.length), unsigned(clamp_int(reader_->playback_ms())));
    }
}

int local_play_zvm::cb_GetRawData(int duration, RawData& raw, void* context) {
    return static_cast<local_play_zvm*>(context)->on_get_raw_data(duration, raw);
}

void local_play_zvm::cb_SetRtpPacket(const RtpPacket& packet, void* context) {
    static_cast<local_play_zvm*>(context)->on_set_rtp_packet(packet);
}

}  // namespace pin
}  // namespace rmc_audio
