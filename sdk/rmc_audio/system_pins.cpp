// The media graph's pins: creation, start, stop, release, and the paths of
// their packets and reports (system.h).

#include "sdk/rmc_audio/broadcast.h"
#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/graph_pins.h"
#include "sdk/rmc_audio/local_play.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/rmc_audio/pin.h"
#include "sdk/rmc_audio/system.h"
#include "sdk/rmc_audio/transport_pins.h"
#include "sdk/rmc_audio/zvm.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_audio {

namespace {

// Converts to pin_root before asking for the handle, so pins of every type yield the kind of
// handle that find_pin turns back with from_handle. A null pin gives a null handle.
template <class P>
tag_pin_dummy* handle_of(P* pin) {
    return pin != nullptr ? static_cast<pin::pin_root*>(pin)->handle() : nullptr;
}

}  // namespace

// Each create operation takes a fresh copy of these values, and a pin is built with what the
// system holds at that moment. Pins therefore have to be made after init() has set the manager,
// the channel and the statistics.
pin::config system::pin_config() const {
    pin::config c;
    c.manager = manager_;
    c.stats = stats_;
    c.channel = channel_;
    c.flag = info_.pin_flag;
    return c;
}

void system::notify(int code, void* data) {
    signal(code, data);
}

// Lists count by size and each single slot counts as one when filled: two captures, one RTP input
// and a rendering pin give 2 + 1 + 1 = 4. A new pin member has to be added here, and also in
// find_pin, release_pin and release_pins.
std::size_t system::pin_count() const {
    return local_plays_.size() + broadcasts_.size() + captures_.size() + rtp_inputs_.size() +
           rtcp_inputs_.size() + (rendering_ ? 1 : 0) + (aux_output_ ? 1 : 0) +
           (rtp_output_ ? 1 : 0) + (local_rendering_ ? 1 : 0);
}

tag_pin_dummy* system::create_capture_pin(const rmc_audio_capture_pin_info& info) {
    // The pin is built before the list grows, so a constructor that throws leaves captures_ as it
    // was. The callback holds a bare this, which is valid because the system owns the pin and
    // releases it before it goes away itself.
    captures_.push_back(std::make_unique<pin::capture>(
        pin_config(), info, [this](int code, void* data) { notify(code, data); }));
    return handle_of(captures_.back().get());
}

tag_pin_dummy* system::create_rendering_pin(const rmc_audio_rendering_pin_info& info) {
    // A create record without a rendering device refuses the pin with null rather than an
    // exception, before anything is built. The local rendering pin is refused the same way.
    if (info_.rendering_mask == 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "RMC_MASK_DEVICE_RENDERING_NOT_SET");
        return nullptr;
    }
    if (rmc::refuse_second(rendering_, kModule, __PRETTY_FUNCTION__, "rendering")) {
        return nullptr;
    }
    rendering_ = std::make_unique<pin::rendering>(
        pin_config(), info, info_.real_time, [this](int code, void* data) { notify(code, data); });
    return handle_of(rendering_.get());
}

tag_pin_dummy* system::create_local_rendering_pin() {
    if (info_.rendering_mask == 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "RMC_MASK_DEVICE_RENDERING_NOT_SET");
        return nullptr;
    }
    if (rmc::refuse_second(local_rendering_, kModule, __PRETTY_FUNCTION__, "local rendering")) {
        return nullptr;
    }
    local_rendering_ = std::make_unique<pin::local_rendering>(pin_config());
    return handle_of(local_rendering_.get());
}

tag_pin_dummy* system::create_transport_input_pin(const rmc_audio_transport_input_pin_info& info) {
    auto report = [this](int code, void* data) { notify(code, data); };
    pin::pin_root* made = nullptr;
    if (info.type == rmc_pin_rtp_input) {
        // A non-real-time channel does not play its packets: it converts them, and the engine
        // hands the result to Write(), which needs the aux output pin as its target. Requiring
        // that pin first also means that create_auxout_pin has already set up the conversion.
        if (!info_.real_time && !aux_output_) {
            RMCA_THROW("For non real time channels, create the target Aux Out pin first");
        }
        rtp_inputs_.push_back(
            std::make_unique<pin::rtp_input>(pin_config(), info, info_.real_time, report));
        made = rtp_inputs_.back().get();
    } else if (info.type == rmc_pin_rtcp_input) {
        rtcp_inputs_.push_back(std::make_unique<pin::rtcp_input>(pin_config(), info, report));
        made = rtcp_inputs_.back().get();
    } else {
        RMCA_THROW("Invalid RTP input pin type");
    }
    // Entered last, when the pin is complete and owned by its list, so the receiving thread cannot
    // reach a half-built pin. Both branches that get here have set made, because any other type
    // has thrown.
    rmc::receiving_pins::enter(made);
    return made->handle();
}

tag_pin_dummy* system::create_transport_output_pin(
    const rmc_audio_transport_output_pin_info& info) {
    if (rmc::refuse_second(rtp_output_, kModule, __PRETTY_FUNCTION__, "RTP output")) {
        return nullptr;
    }
    // Reports go through on_transport_data instead of notify, because this pin also sends a local
    // RTCP event without data that is meant for the machine and not for the client.
    rtp_output_ = std::make_unique<pin::rtp_output>(
        pin_config(), [this](int code, void* data) { on_transport_data(code, data); }, info);
    return handle_of(rtp_output_.get());
}

tag_pin_dummy* system::create_local_play_pin(const rmc_audio_input_pin_info& info) {
    auto report = [this](int code, void* data) { notify(code, data); };
    // The format alone picks the class, and PCM, AMR, iLBC and WAV share one. An unknown format
    // throws before any list is touched, so back() below is the pin just added.
    switch (info.format) {
        case rmc_audio_format_pcm:
        case rmc_audio_format_amr:
        case rmc_audio_format_ilbc:
        case rmc_audio_format_wav:
            local_plays_.push_back(
                std::make_unique<pin::local_play_wav>(pin_config(), info, report));
            break;
        case rmc_audio_format_mp3:
            local_plays_.push_back(
                std::make_unique<pin::local_play_mp3>(pin_config(), info, report));
            break;
        case rmc_audio_format_zvm:
            local_plays_.push_back(
                std::make_unique<pin::local_play_zvm>(pin_config(), info, report, info_.real_time));
            break;
        default:
            RMCA_THROW("Invalid local play format");
    }
    return handle_of(local_plays_.back().get());
}

tag_pin_dummy* system::create_broadcast_pin(const rmc_audio_input_pin_info& info) {
    auto report = [this](int code, void* data) { notify(code, data); };
    const pin::config c = pin_config();
    // Unlike local play, raw PCM, compressed speech (AMR and iLBC) and WAV each have a class of
    // their own here.
    switch (info.format) {
        case rmc_audio_format_pcm:
            broadcasts_.push_back(std::make_unique<pin::pcm_broadcast>(c, info, report));
            break;
        case rmc_audio_format_mp3:
            broadcasts_.push_back(std::make_unique<pin::mp3_broadcast>(c, info, report));
            break;
        case rmc_audio_format_amr:
        case rmc_audio_format_ilbc:
            broadcasts_.push_back(std::make_unique<pin::compr_broadcast>(c, info, report));
            break;
        case rmc_audio_format_wav:
            broadcasts_.push_back(std::make_unique<pin::wav_broadcast>(c, info, report));
            break;
        case rmc_audio_format_zvm:
            broadcasts_.push_back(std::make_unique<pin::zvm_broadcast>(c, info, report));
            break;
        default:
            RMCA_THROW("Invalid broadcast pin format");
    }
    return handle_of(broadcasts_.back().get());
}

tag_pin_dummy* system::create_auxout_pin(const rmc_audio_output_pin_info& info) {
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEFile> file(engine());
    // The format is judged before the slot, so an unsupported format throws even while an aux
    // output pin lives, and a supported one then gets null.
    switch (info.format) {
        case rmc_audio_format_mp3:
            RMCA_THROW("Aux Out: MP3 is not supported");
        case rmc_audio_format_wav:
            RMCA_THROW("Aux Out: WAV is not supported");
        case rmc_audio_format_zvm:
            RMCA_THROW("Aux Out: ZVM is not supported");
        case rmc_audio_format_pcm:
        case rmc_audio_format_amr:
        case rmc_audio_format_ilbc:
            break;
        default:
            RMCA_THROW("Aux Out: invalid format");
    }
    if (rmc::refuse_second(aux_output_, kModule, __PRETTY_FUNCTION__, "aux output")) {
        return nullptr;
    }
    // A real-time channel needs only the pin. The conversion set up below is for channels whose
    // packets are fed to the engine's file interface by rtp_input::OnRTP.
    if (info_.real_time) {
        aux_output_ = std::make_unique<pin::auxout_pcm>(pin_config());
        return handle_of(aux_output_.get());
    }
    aux_output_ = std::make_unique<pin::auxout_pcm_nrt>(pin_config());
    GIPS_CodecInst codec{};
    const bool coded = util::get_codec_inst(codec, info.format);
    // Passing this makes the system the engine's output stream, so converted audio comes back
    // through Write(). The codec is passed only when get_codec_inst knows one for the format;
    // otherwise the engine gets null.
    if (file->GIPSVE_InitRTPToFileConversion(this, 0, coded ? &codec : nullptr) != 0) {
        RMCA_THROW("GIPSVE_InitRTPToPCMConversion failed ch()=%d, error=%d", channel_,
                   base->GIPSVE_LastError());
    }
    return handle_of(aux_output_.get());
}

pin::pin_root* system::find_pin(tag_pin_dummy* handle) const {
    // The converted pointer is only a candidate until holds() has found it in one of the members
    // listed. Callers get either a pin that this system owns or null.
    pin::pin_root* p = pin::pin_root::from_handle(handle);
    return rmc::holds(p, rendering_, aux_output_, rtp_output_, local_rendering_, local_plays_,
                      broadcasts_, captures_, rtp_inputs_, rtcp_inputs_)
               ? p
               : nullptr;
}

void system::start_pin(pin::pin_root* p) {
    rmc::start_and_report<pin::event_head, pin::error_event>(this, p, rmc_pin_event_started,
                                                             rmc_pin_event_error);
}

bool system::stop_pin(pin::pin_root* p) {
    return p->stop();
}

template <class P>
void system::dispose(std::unique_ptr<P>& p) noexcept {
    rmc::dispose(p, kModule, __PRETTY_FUNCTION__);
}

void system::release_pin(pin::pin_root* p) {
    // At most one member can own the pin, so the order of the arguments has no effect on the
    // result. When none owns it, the log line still reads its type, so the caller has to pass a
    // live pin, such as one from find_pin.
    if (!rmc::release_held(
            p, [&](auto& owned) { dispose(owned); }, captures_, rtp_inputs_, rtcp_inputs_,
            broadcasts_, local_plays_, rendering_, aux_output_, rtp_output_, local_rendering_)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "unexpected pin type=%d", int(p->type()));
    }
}

void system::release_pins() noexcept {
    rmc::release_every([&](auto& owned) { dispose(owned); }, local_rendering_, rtp_output_,
                       aux_output_, rendering_, rtcp_inputs_, rtp_inputs_, captures_, broadcasts_,
                       local_plays_);
}

bool system::update_recv_codec(const rmc_audio_codec_list* list, tag_pin_dummy* handle) {
    return rmc::update_recv_codec<pin::rtp_input>(this, list, handle, kModule, __PRETTY_FUNCTION__);
}

void system::on_notify_local_rtcp() {
    // The pin may have been released between the posting of the event and its handling here, in
    // which case there is nothing to measure.
    if (rtp_output_) {
        rtp_output_->check_local_audio_quality();
    }
}

void system::on_transport_data(int code, void* data) {
    // The same code travels twice. Without data it comes from SendRTCPPacket and is posted, which
    // moves the statistics work off the engine's thread; check_local_audio_quality then sends it
    // again with a filled record, which passes to the client and ends the round.
    if (code == rmc_pin_event_local_rtcp && data == nullptr) {
        queue().post(fsm::event::notify_send_local_rtcp());
        return;
    }
    signal(code, data);
}

bool system::Write(const void* data, int length) {
    if (!aux_output_) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "no aux output pin");
        return false;
    }
    // The last field, written, starts at zero and is filled in by the receiver. With length 320, a
    // receiver that takes 160 or leaves the field alone makes Write return false.
    rmc_ed_write_data record{rmc_pin_aux_output, aux_output_->handle(), length, data, 0};
    signal(rmc_pin_event_write_data, &record);
    return record.written == length;
}

bool system::deliver_transport_data(tag_pin_dummy* handle, const rmc_data* packet,
                                    unsigned long extra) {
    // Static because the caller has only a handle and no system. The pin is looked up among the
    // receiving pins and not with find_pin, whose lists belong to the machine's thread.
    return rmc::deliver_packet<pin::rtp_input, pin::rtcp_input>(pin::pin_root::from_handle(handle),
                                                                packet, extra);
}

}  // namespace rmc_audio
