/*
 * Moves RTP and RTCP packets between the engine and the client and sets the channel's codecs.
 * Incoming packets pass a started check, are traced and go to the engine. For sending, start_me
 * registers the output pin as the engine's transport, after which the engine calls SendPacket and
 * SendRTCPPacket, and both signal a write event whose handler reports the bytes written. The
 * output pin keeps its send codec, so lower_resolution can change the size and set the same codec
 * again. Stopping or destroying the pin must detach the transport, as the engine holds a bare
 * pointer to it.
 */
#include "sdk/rmc_video/transport_pins.h"

#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/util.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_video {
namespace pin {

namespace {

// Guards each read of list->codecs in these pins. The null test comes first, so the count is read
// only from a list that exists; a count of 0 is refused, which makes codecs[0] valid for the send
// codec.
bool valid_count(const rmc_video_codec_list* list) {
    return list != nullptr && list->numCodecs >= 1 && list->numCodecs <= rmc_video_max_codecs;
}

}  // namespace

// ---- rtp_input -------------------------------------------------------------

rtp_input::rtp_input(const config& c, const rmc_video_transport_input_pin_info& info)
    : input(c, rmc_pin_rtp_input) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

rtp_input::~rtp_input() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

// The engine needs no call to begin receiving here, so the start always succeeds. What changes for
// the pin is the started state that OnRTP tests.
int rtp_input::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d", ch());
    return rmc_error_none;
}

void rtp_input::OnRTP(const rmc_data* packet) {
    if (!started()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "OnRTP pin is stopped");
        return;
    }
    const int length = int(packet->length);
    util::log_hex(ch(), packet->data, length, 20, rtp_log_counter_, "->>");
    if (engine()->ReceivedRTPPacket(ch(), packet->data, length) == -1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "ReceivedRTPPacket() failed");
        // The failed packet is traced again with up to 40 as the limit instead of 20. A counter
        // starting at 0 keeps this trace apart from the pin's running rtp_log_counter_.
        int fresh = 0;
        util::log_hex(ch(), packet->data, length, 40, fresh, "---->>");
    }
}

bool rtp_input::update_recv_codec(const rmc_video_codec_list* list) {
    if (!valid_count(list)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "invalid numCodecs=%d",
                   list != nullptr ? list->numCodecs : 0);
        return false;
    }
    // Entries are installed in list order and the first refusal throws. With three entries and a
    // refusal at index 1, entry 0 stays installed and entry 2 is not tried.
    for (int i = 0; i < list->numCodecs; ++i) {
        // Zeroed in each round, so no field of one entry carries over to the next.
        IZCoreVideo::CodecInst codec{};
        util::rmccodec_to_gipscodec(list->codecs[i], codec);
        if (engine()->SetReceiveCodec(ch(), &codec) == -1) {
            RMCV_THROW("SetReceiveCodec failed ch()=%d, idx=%d, error=%d", ch(), i,
                       engine()->GetLastError());
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "SetReceiveCodec called ch()=%d, idx=%d", ch(),
                    i);
    }
    return true;
}

// ---- rtcp_input ------------------------------------------------------------

rtcp_input::rtcp_input(const config& c, const rmc_video_transport_input_pin_info&)
    : input(c, rmc_pin_rtcp_input) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

rtcp_input::~rtcp_input() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

// Works like OnRTP, with a longer trace limit of 300 and its own counter. The engine's result is
// ignored on purpose of the cast, so a refused RTCP packet leaves no error line here.
void rtcp_input::OnRTCP(const rmc_data* packet) {
    if (!started()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "OnRTCP pin is stopped");
        return;
    }
    const int length = int(packet->length);
    util::log_hex(ch(), packet->data, length, 300, rtcp_log_counter_, "->>RTCP");
    (void)engine()->ReceivedRTCPPacket(ch(), packet->data, length);
}

// ---- rtp_output ------------------------------------------------------------

rtp_output::rtp_output(const config& c, const rmc_video_transport_output_pin_info& info)
    : output(c, rmc_pin_rtp_output), info_(info) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

rtp_output::~rtp_output() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // True also when start_me threw after registering the transport, so a half started pin is
    // detached too. After stop_me it is false and the engine is not called again.
    if (transport_set_) {
        // The engine's send thread calls no transport that is gone.
        (void)engine()->StopSend(ch());
        (void)engine()->SetSendTransport(ch(), nullptr);
    }
}

// The order matters: the transport is registered first and sending starts last, so the engine has
// somewhere to put its first packet and RTCP is already set as info_ asks.
int rtp_output::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d", ch());
    if (engine()->SetSendTransport(ch(), this) != 0) {
        RMCV_THROW("SetSendTransport failed Ch=%d, lasterr=[%d]", ch(), engine()->GetLastError());
    }
    // Set before the steps that can still throw. If enable_rtcp or StartSend fails, the destructor
    // then knows that the engine holds this pin.
    transport_set_ = true;
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "SetSendTransport done");
    enable_rtcp(info_.enable_rtcp);
    if (engine()->StartSend(ch()) != 0) {
        RMCV_THROW("rtp_output::start_me StartSend failed ch=%d, lasterr=%d", ch(),
                   engine()->GetLastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "rtp_output::start_me StartSend success ch=%d", ch());
    return rmc_error_none;
}

bool rtp_output::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // A failed StopSend is only logged, because the transport must be detached in either case.
    if (engine()->StopSend(ch()) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "rtp_output::stop_me GIPSVE_StopSend failed ch=%d",
                   ch());
    }
    (void)engine()->SetSendTransport(ch(), nullptr);
    transport_set_ = false;
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "SetSendTransport to NULL done");
    // RTCP is switched off only if the pin was created with it on. This comes last because
    // enable_rtcp can throw, and by then the transport is already detached.
    if (info_.enable_rtcp) {
        enable_rtcp(false);
    }
    return true;
}

void rtp_output::enable_rtcp(bool enable) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d, enable=%d", ch(), enable ? 1 : 0);
    if (engine()->EnableRTCP(ch(), enable ? 1 : 0) != 0) {
        RMCV_THROW("EnableRTCP failed ch()=%d, error=%d", ch(), engine()->GetLastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "EnableRTCP success ch()=%d", ch());
}

void rtp_output::update_send_codec(const rmc_video_codec_list* list) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (!valid_count(list)) {
        RMCV_THROW("GIPSVE_SetSendCodec failed numCodecs=%d",
                   list != nullptr ? list->numCodecs : 0);
    }
    // Built in a local record, so codec_ changes only after conversion and preferences are done.
    // The preferences run second and therefore win over the values in the list.
    IZCoreVideo::CodecInst codec{};
    util::rmccodec_to_gipscodec(list->codecs[0], codec);
    util::apply_codec_settings(codec);
    codec_ = codec;
    set_send_codec();
}

void rtp_output::set_send_codec() {
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "Setting bitRate=%d, maxBitRate=%d, framerate=%d, height=%d, width=%d, "
                "quality=%d, codecspecific=%d",
                codec_.bitRate, codec_.maxBitRate, codec_.frameRate, codec_.height, codec_.width,
                codec_.quality, codec_.codecSpecific);
    if (engine()->SetSendCodec(ch(), &codec_, false) == -1) {
        RMCV_THROW("SetSendCodec failed ch()=%d, error=%d", ch(), engine()->GetLastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "SetSendCodec done ch()=%d", ch());
}

// Repeated calls walk down the sizes: 1280x720 becomes 960x720, then 640x480, then 320x240, and
// the next call returns false. Bit rates and frame rate stay as they were. Before a send codec is
// set the size is 0x0, which is not listed, so the result is false.
bool rtp_output::lower_resolution() {
    util::resolution_info lower;
    if (!util::find_lower_resolution(lower, codec_.width, codec_.height)) {
        return false;
    }
    codec_.width = lower.width;
    codec_.height = lower.height;
    set_send_codec();
    return true;
}

// The record starts with written at 0 and the event handler fills it in before signal returns. If
// 1200 bytes are requested and the handler stores 1200, the engine gets 1200; if it stores
// nothing, the engine gets -1. The record carries the engine's own data pointer, not a copy.
int rtp_output::send(int code, const void* data, int length) {
    rmc_ed_write_data record{rmc_pin_rtp_output, handle(), length, data, 0};
    signal(code, &record);
    if (record.written < 1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "requested=[%d], written=[%d]", length,
                   record.written);
        return -1;
    }
    return record.written;
}

// The engine's channel argument is unused, since the pin serves the one channel ch(). Only the
// event code separates this path from RTCP.
int rtp_output::SendPacket(int, const void* data, int length) {
    util::log_hex(ch(), data, length, 20, rtp_log_counter_, "<<-");
    return send(rmc_pin_event_write_rtp, data, length);
}

int rtp_output::SendRTCPPacket(int channel, const void* data, int length) {
    util::log_hex(channel, data, length, 300, rtcp_log_counter_, "<<-RTCP");
    return send(rmc_pin_event_write_rtcp, data, length);
}

}  // namespace pin
}  // namespace rmc_video
