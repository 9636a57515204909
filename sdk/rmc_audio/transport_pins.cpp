/*
 * Carries RTP and RTCP packets between the client and one engine channel, and turns what the
 * engine notices on the way into events. Received packets enter through OnRTP and OnRTCP and go to
 * the engine; packets to send come from the engine through SendPacket and SendRTCPPacket and go to
 * the client callbacks. RTCP traffic in either direction also triggers a quality report built from
 * the shared statistics. An output pin has to be started before the engine can send through it,
 * and stopping it detaches it again. Engine failures throw where the pin could not work without
 * the step, and are logged elsewhere.
 */
#include "sdk/rmc_audio/transport_pins.h"

#include <cctype>
#include <cstring>
#include <string>

#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_audio {
namespace pin {

namespace {

constexpr int kRtpShown = 10;
constexpr int kRtcpShown = 300;
// The limit itself is still accepted: 50 failed sends between two local RTCP reports change
// nothing, while 51 mark the quality as poor.
constexpr int kPoorQualityFailures = 50;

// Payloads of rmc_pin_event_dtmf, rmc_pin_event_local_rtcp and
// rmc_pin_event_remote_rtcp.
struct dtmf_event {
    // The head comes first in all three payloads, so a client that receives a bare pointer can
    // read it before it looks at the part that depends on the event code.
    event_head head;
    int32_t event;
};
struct local_rtcp_event {
    event_head head;
    rmc_audio_local_rtcp local;
};
struct remote_rtcp_event {
    event_head head;
    rmc_audio_remote_rtcp remote;
};

// Returns an interface that the caller has to Release() itself, unlike the scoped engine_interface
// objects used elsewhere. A null engine and an engine without the interface both end in the same
// exception, so the result is never null.
template <class T>
T* acquire(GIPSVoiceEngine* engine) {
    T* p = engine != nullptr ? T::GetInterface(engine) : nullptr;
    if (p == nullptr) {
        RMCA_THROW("unable to get GIPS interface");
    }
    return p;
}

std::string upper(const char* name, std::size_t size) {
    // The name comes from a fixed-size field that may lack a terminator when it is full, so the
    // length is bounded by the field's size.
    std::string s(name, strnlen(name, size));
    for (char& c : s) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

}  // namespace

// ---- rtp_input -----------------------------------------------------------

rtp_input::rtp_input(const config& c, const rmc_audio_transport_input_pin_info& info,
                     bool real_time, notify_function notify)
    : input(c, rmc_pin_rtp_input), info_(info), real_time_(real_time), notify_(std::move(notify)) {
    // Taken outside the try block: if this one throws, there is nothing to give back yet.
    net_ = acquire<GIPSVENetwork>(engine());
    try {
        file_ = acquire<GIPSVEFile>(engine());
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
        engine_interface<GIPSVEBase> base(engine());
        if (net_->GIPSVE_SetPacketTimeoutNotification(channel(), true, info_.packet_timeout) != 0) {
            RMCA_THROW("GIPSVE_SetPacketTimeout timeout=%d, err=%d", info_.packet_timeout,
                       base->GIPSVE_LastError());
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_SetPacketTimeout timeout=%d",
                    info_.packet_timeout);
        if (real_time_) {
            // The engine takes received packets only on a listening channel.
            if (base->GIPSVE_StartListen(channel()) != 0) {
                RMCA_THROW("GIPSVE_StartListen failed ch=%d, error=%d", channel(),
                           base->GIPSVE_LastError());
            }
        }
        engine_interface<GIPSVEDTMF> dtmf(engine());
        // A failure here is only logged, because packets still flow without DTMF detection. The
        // pin registers itself as the receiver, so the destructor has to unregister it before the
        // object goes.
        if (dtmf->GIPSVE_SetDTMFDetection(channel(), true, this) != 0) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_SetDTMFDetection failed error=%d",
                       base->GIPSVE_LastError());
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so both interfaces
        // are released by hand. file_ is tested because acquiring it may be the very step that
        // failed.
        if (file_ != nullptr) {
            file_->Release();
        }
        net_->Release();
        throw;
    }
}

rtp_input::~rtp_input() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    (void)net_->GIPSVE_SetPacketTimeoutNotification(channel(), false, 0);
    // Interfaces are fetched with a null test here instead of through acquire, which throws: an
    // exception leaving a destructor would end the program. A missing interface just skips its
    // step.
    if (GIPSVEDTMF* dtmf = GIPSVEDTMF::GetInterface(engine())) {
        (void)dtmf->GIPSVE_SetDTMFDetection(channel(), false, nullptr);
        dtmf->Release();
    }
    if (real_time_) {
        if (GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine())) {
            (void)base->GIPSVE_StopListen(channel());
            base->GIPSVE_Release();
        }
    }
    // Released last, since the timeout notification above is still switched off through net_.
    file_->Release();
    net_->Release();
}

void rtp_input::OnRTP(const rmc_data* packet, unsigned long time) {
    util::log_hex(channel(), packet->data, int(packet->length), kRtpShown, hex_count_, "->");
    // Real-time packets go to the engine's receiver for playing. The others are converted at once,
    // with the given time, and come out at system::Write; the const_cast is there because that
    // engine call takes a non-const pointer.
    if (real_time_) {
        (void)net_->GIPSVE_ReceivedRTPPacket(channel(), packet->data, packet->length);
    } else {
        (void)file_->GIPSVE_ConvertRTPToFile(channel(), const_cast<char*>(packet->data),
                                             packet->length, static_cast<unsigned>(time));
    }
}

bool rtp_input::update_recv_codec(const rmc_audio_codec_list* list) {
    return manager()->update_recv_codec(channel(), list);
}

void rtp_input::set_volume_scale(float scale) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter ");
    engine_interface<GIPSVEVolumeControl> vol(engine());
    (void)vol->GIPSVE_SetChannelOutputVolumeScaling(channel(), scale);
}

int rtp_input::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d", channel());
    engine_interface<GIPSVEBase> base(engine());
    // Only a non-real-time pin has work to do at start. A real-time pin has been listening since
    // its constructor, so it can receive before it is started.
    if (!real_time_ && file_->GIPSVE_StartRTPToFileConversion(channel()) != 0) {
        RMCA_THROW("GIPSVE_StartRTPToFileConversion failed ch()=%d, error=%d", channel(),
                   base->GIPSVE_LastError());
    }
    return rmc_error_none;
}

bool rtp_input::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (!real_time_) {
        engine_interface<GIPSVEBase> base(engine());
        // A failed stop is logged and the method still returns true, so the caller can go on to
        // release the pin.
        if (file_->GIPSVE_StopRTPToFileConversion(channel()) != 0) {
            zlog_error(kModule, __PRETTY_FUNCTION__,
                       "GIPSVE_StopRTPToPCMConversion failed ch()=%d, error=%d", channel(),
                       base->GIPSVE_LastError());
        }
    }
    return true;
}

void rtp_input::OnDTMFEvent(short ch, short eventCode, bool) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "channel=%hd, dtmf=%hd", ch, eventCode);
    // The engine passes the channel along with the event, and events of another channel are
    // dropped so that the client does not see a digit under the wrong pin.
    if (ch != channel()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "ignoring ch=%d, channel=%hd, dtmf=%hd",
                    channel(), ch, eventCode);
        return;
    }
    // The callback is entered from the engine, so a standard exception thrown by the client's
    // handler is logged here and does not travel back into engine code.
    try {
        dtmf_event e{head(), eventCode};
        notify_(rmc_pin_event_dtmf, &e);
    } catch (const std::exception&) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "exception");
    }
}

// ---- rtcp_input ----------------------------------------------------------

rtcp_input::rtcp_input(const config& c, const rmc_audio_transport_input_pin_info&,
                       notify_function notify)
    : input(c, rmc_pin_rtcp_input), notify_(std::move(notify)) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

rtcp_input::~rtcp_input() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

void rtcp_input::OnRTCP(const rmc_data* packet) {
    // The counter starts at zero for each packet, whereas RTP logging keeps its count in
    // hex_count_ for the life of the pin.
    int counter = 0;
    util::log_hex(channel(), packet->data, int(packet->length), kRtcpShown, counter, "->RTCP");
    engine_interface<GIPSVENetwork> net(engine());
    (void)net->GIPSVE_ReceivedRTCPPacket(channel(), packet->data, packet->length);
    // Runs after the engine has been given the packet, so the statistics read next can take its
    // report into account.
    check_remote_audio_quality();
}

void rtcp_input::check_remote_audio_quality() {
    // The remote part starts zeroed and is sent even without statistics, so the client gets one
    // event for each RTCP packet, with zeros when nothing was measured.
    remote_rtcp_event e{head(), {}};
    if (statistics()) {
        statistics()->update_remote_rtcp();
        rmc_audio_stats s{};
        statistics()->get_stats(s, false);
        // A non-zero quality also sends the figures to the statistics' own report; with zero only
        // the client event below goes out.
        if (s.remote.quality_ != 0) {
            statistics()->report_remote_rtcp();
        }
        e.remote = s.remote;
    }
    try {
        notify_(rmc_pin_event_remote_rtcp, &e);
    } catch (const std::exception&) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "exception");
    }
}

void rtcp_input::set_volume_scale(float) {
    zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

int rtcp_input::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    return rmc_error_none;
}

bool rtcp_input::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    return true;
}

// ---- rtp_output ----------------------------------------------------------

rtp_output::rtp_output(const config& c, notify_function notify,
                       const rmc_audio_transport_output_pin_info& info)
    : output(c, rmc_pin_rtp_output), info_(info), notify_(std::move(notify)) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

rtp_output::~rtp_output() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

int rtp_output::deliver(int code, const void* data, int length) {
    rmc_ed_write_data record{rmc_pin_rtp_output, handle(), length, data, 0};
    // A refused callback and a receiver that took nothing both count as failure. A partial write
    // does not: for a length of 172 with 100 written the result is 100, and only zero or less
    // becomes -1.
    if (!call_callbacks(code, &record) || record.written <= 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "requested=[%d], written=[%d]", length,
                   record.written);
        return -1;
    }
    return record.written;
}

int rtp_output::SendPacket(int, const void* data, int length) {
    int counter = hex_count_.load();
    util::log_hex(channel(), data, length, kRtpShown, counter, "<-");
    hex_count_.store(counter);
    const int sent = deliver(rmc_pin_event_write_rtp, data, length);
    // Failures are only counted here; check_local_audio_quality reads the count and resets it.
    // RTCP packets that fail to go out are not counted.
    if (sent < 0) {
        ++send_failures_;
    }
    return sent;
}

int rtp_output::SendRTCPPacket(int ch, const void* data, int length) {
    // Sent without data as a signal only: system::on_transport_data posts it to the machine, which
    // later calls check_local_audio_quality. The packet itself goes out without waiting for that.
    notify_(rmc_pin_event_local_rtcp, nullptr);
    int counter = 0;
    util::log_hex(ch, data, length, kRtcpShown, counter, "<-RTCP");
    return deliver(rmc_pin_event_write_rtcp, data, length);
}

void rtp_output::check_local_audio_quality() {
    try {
        local_rtcp_event e{head(), {}};
        if (statistics()) {
            statistics()->update_local_rtcp();
            rmc_audio_stats s{};
            statistics()->get_stats(s, false);
            if (s.local.quality_ != 0) {
                statistics()->report_local_rtcp();
            }
            e.local = s.local;
        }
        // Reading and clearing are one atomic step, so a failure counted by the sending thread at
        // the same moment falls into this interval or the next and is not lost.
        const int failures = send_failures_.exchange(0);
        if (failures > kPoorQualityFailures) {
            // Overrides the measured quality after the statistics were copied, so heavy send loss
            // reaches the client even when the statistics saw no problem or are absent.
            e.local.quality_ = 1;
            zlog_error(kModule, __PRETTY_FUNCTION__,
                       "send_fraction_lost_through_network =%d packets at every RTCP interval",
                       failures);
        }
        notify_(rmc_pin_event_local_rtcp, &e);
    } catch (const std::exception&) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "exception");
    }
}

void rtp_output::enable_rtcp(bool enable) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d, enable=%d", channel(), enable ? 1 : 0);
}

int rtp_output::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d", channel());
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVENetwork> net(engine());
    // The transport has to be in place before StartSend, because the engine may call SendPacket as
    // soon as sending begins. Failure throws here, since nothing has been set up that would need
    // undoing.
    if (net->GIPSVE_SetExternalTransport(channel(), true, this) != 0) {
        RMCA_THROW("GIPSVE_SetSendTransport failed ch=%d, error=%d", channel(),
                   base->GIPSVE_LastError());
    }
    enable_rtcp(info_.enable_rtcp);
    if (base->GIPSVE_StartSend(channel()) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_StartSend failed ch()=%d, error=%d",
                   channel(), base->GIPSVE_LastError());
        // Not started: the engine does not keep calling a pin that may go.
        (void)net->GIPSVE_SetExternalTransport(channel(), false, this);
        return rmc_error_start;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_StartSend ch()=%d", channel());
    return rmc_error_none;
}

bool rtp_output::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "");
    // The final figures are collected and reported first, while the channel is still sending and
    // its codecs are still set.
    if (statistics()) {
        statistics()->update_local_rtcp();
        statistics()->update_remote_rtcp();
        statistics()->update_send_codec();
        statistics()->update_recv_codec();
        statistics()->report_stats();
    } else {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "system is not initilised");
    }
    enable_rtcp(false);
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVENetwork> net(engine());
    // Sending stops before the transport is taken away, so the engine is not left sending without
    // one. Failures in either step are logged and do not end the method, because the detaching has
    // to be tried in any case.
    if (base->GIPSVE_StopSend(channel()) != 0) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_StopSend failed ch()=%d, error=%d",
                    channel(), base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_StopSend ch()=%d", channel());
    // Synchronous: once it returns the engine no longer calls this pin.
    if (net->GIPSVE_SetExternalTransport(channel(), false, this) != 0) {
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "GIPSVE_SetExternalTransport failed ch=%d, error=%d", channel(),
                    base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "done");
    return true;
}

bool rtp_output::update_send_codec(const rmc_audio_codec_list* list) {
    engine_interface<GIPSVEBase> base(engine());
    // A null list counts as empty and is rejected with it. The upper bound keeps the loop below
    // inside the codecs array.
    const int count = list != nullptr ? list->numCodecs : 0;
    if (count < 1 || count > rmc_audio_max_codecs) {
        RMCA_THROW("invalid numCodecs=%d, code=%d", count, int(rmc_error_engine_setup));
    }
    bool isac = false, speex_nb = false, speex_wb = false, event = false, cn_nb = false,
         cn_wb = false;
    int isac_pt = 0, speex_nb_pt = 0, speex_wb_pt = 0, event_pt = 0, cn_wb_pt = 105;
    // Index of the first entry that is a voice codec, or -1. For the list telephone-event, iSAC,
    // CN it becomes 1.
    int voice = -1;
    for (int i = 0; i < count; ++i) {
        const rmc_audio_codec_info& c = list->codecs[i];
        // Names are compared in upper case, so "iSAC" and "isac" both match. If a codec is listed
        // twice, the payload type of the later entry wins, while voice keeps the first index.
        const std::string name = upper(c.plname, sizeof(c.plname));
        bool is_voice = true;
        if (name == "ISAC") {
            isac = true;
            isac_pt = c.pltype;
        } else if (name == "SPEEX" && c.plfreq == 8000) {
            speex_nb = true;
            speex_nb_pt = c.pltype;
        } else if (name == "SPEEX") {
            speex_wb = true;
            speex_wb_pt = c.pltype;
        } else if (name == "TELEPHONE-EVENT") {
            event = true;
            event_pt = c.pltype;
            is_voice = false;
        }
        // Payload type 13 is the static RTP type for narrowband comfort noise, so it is recognised
        // by number whatever the entry's name. Such an entry can then not be picked as the voice
        // codec.
        if (c.pltype == 13) {
            cn_nb = true;
            is_voice = false;
        }
        if (name == "CN") {
            is_voice = false;
            if (c.plfreq == 16000) {
                cn_wb = true;
                cn_wb_pt = c.pltype;
            }
        }
        if (is_voice && voice < 0) {
            voice = i;
        }
    }
    engine_interface<GIPSVECodec> codec(engine());
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "iSAC=%d, iSAC_pltype=%d, speex_nb=%d, speex_nb_pltype=%d, speex_wb=%d, "
                "speex_wb_pltype=%d, telephoy_event=%d, telephoy_event_payload=%d, "
                "vad_codec_nb=%d, vad_codec_wb=%d, vad_codec_wb_payload=%d",
                isac, isac_pt, speex_nb, speex_nb_pt, speex_wb, speex_wb_pt, event, event_pt, cn_nb,
                cn_wb, cn_wb_pt);
    // Automatic selection needs both iSAC and narrowband Speex, wherever they stand in the list.
    // iSAC with wideband Speex only takes the other branch, where the first voice entry is set as
    // the fixed codec.
    if (isac && speex_nb) {
        if (codec->GIPSVE_SetSendCodecAuto(channel(), true, isac_pt, speex_nb_pt) != 0) {
            RMCA_THROW("GIPSVE_SetSendCodecAuto failed ch()=%d, error=%d", channel(),
                       base->GIPSVE_LastError());
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_SetSendCodecAuto done ch()=%d",
                    channel());
    } else {
        // A list of only telephone events and comfort noise passes the count check but has nothing
        // to send speech with, so it is rejected here.
        if (voice < 0) {
            RMCA_THROW("no voice codec in the list numCodecs=%d, code=%d", count,
                       int(rmc_error_engine_setup));
        }
        GIPS_CodecInst inst{};
        rmccodec_to_gipscodec(list->codecs[voice], inst);
        if (codec->GIPSVE_SetSendCodec(channel(), inst) == -1) {
            RMCA_THROW("GIPSVE_SetSendCodec failed ch()=%d, pltype=%d, error=%d", channel(),
                       list->codecs[voice].pltype, base->GIPSVE_LastError());
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_SetSendCodec done ch()=%d", channel());
    }
    engine_interface<GIPSVEDTMF> dtmf(engine());
    // Set after the voice codec, and only when the list names it; otherwise the channel keeps the
    // payload type it had. A failure throws although the voice codec has already been changed.
    if (event) {
        if (dtmf->GIPSVE_SetSendDTMFPayloadType(channel(), static_cast<unsigned char>(event_pt)) !=
            0) {
            RMCA_THROW("GIPSVE_SetDTMFPayloadType failed ch()=%d, dtmf_pltype_=%d, error=%d",
                       channel(), event_pt, base->GIPSVE_LastError());
        }
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "GIPSVE_SetDTMFPayloadType done ch()=%d, dtmf_pltype_=%d", channel(), event_pt);
    }
    if (cn_nb) {
        if (codec->GIPSVE_SetSendCNPayloadType(channel(), 13, 8000) != 0) {
            RMCA_THROW("GIPSVE_SetSendCNPayloadType failed ch()=%d, error=%d", channel(),
                       base->GIPSVE_LastError());
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_SetSendCNPayloadType ch() =%d",
                    channel());
    }
    return true;
}

bool rtp_output::send_dtmf(const rmc_audio_dtmf_info* info) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch() =%d, eventnr=%d, inBand=%d", channel(),
                info->event, info->in_band ? 1 : 0);
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEDTMF> dtmf(engine());
    // The engine's flag means the opposite of in_band, hence the negation: with in_band false it
    // gets true, and the digit goes out as an event instead of as a tone in the audio.
    if (dtmf->GIPSVE_SendDTMF(channel(), info->event, !info->in_band, 160, 10) == -1) {
        RMCA_THROW("GIPSVE_SendDTMF failed ch=%d, eventnr=%d, error=%d", channel(), info->event,
                   base->GIPSVE_LastError());
    }
    return true;
}

}  // namespace pin
}  // namespace rmc_audio
