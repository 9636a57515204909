// The media graph's pins: creation, start, stop, release, and the paths of
// their packets and reports (system.h).

#include <algorithm>

#include "sdk/rmc_audio/broadcast.h"
#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/local_play.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/rmc_audio/pin.h"
#include "sdk/rmc_audio/system.h"
#include "sdk/rmc_audio/transport_pins.h"
#include "sdk/rmc_audio/zvm.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_audio {

namespace {

const char* const kModule = "rmc_audio";

template <class P>
tag_pin_dummy* handle_of(P* pin) {
    return pin != nullptr ? static_cast<pin::pin_root*>(pin)->handle() : nullptr;
}

template <class List>
pin::pin_root* find_in(const List& list, pin::pin_root* p) {
    for (const auto& item : list) {
        if (static_cast<pin::pin_root*>(item.get()) == p) {
            return p;
        }
    }
    return nullptr;
}

template <class P>
bool refuse_second(const std::unique_ptr<P>& existing, const char* function, const char* kind) {
    if (existing) {
        zlog_error(kModule, function, "%s pin already exists", kind);
        return true;
    }
    return false;
}

}  // namespace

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

std::size_t system::pin_count() const {
    return local_plays_.size() + broadcasts_.size() + captures_.size() + rtp_inputs_.size() +
           rtcp_inputs_.size() + (rendering_ ? 1 : 0) + (aux_output_ ? 1 : 0) +
           (rtp_output_ ? 1 : 0) + (local_rendering_ ? 1 : 0);
}

tag_pin_dummy* system::create_capture_pin(const rmc_audio_capture_pin_info& info) {
    captures_.push_back(std::make_unique<pin::capture>(
        pin_config(), info, [this](int code, void* data) { notify(code, data); }));
    return handle_of(captures_.back().get());
}

tag_pin_dummy* system::create_rendering_pin(const rmc_audio_rendering_pin_info& info) {
    if (info_.rendering_mask == 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "RMC_MASK_DEVICE_RENDERING_NOT_SET");
        return nullptr;
    }
    if (refuse_second(rendering_, __PRETTY_FUNCTION__, "rendering")) {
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
    if (refuse_second(local_rendering_, __PRETTY_FUNCTION__, "local rendering")) {
        return nullptr;
    }
    local_rendering_ = std::make_unique<pin::local_rendering>(pin_config());
    return handle_of(local_rendering_.get());
}

tag_pin_dummy* system::create_transport_input_pin(const rmc_audio_transport_input_pin_info& info) {
    auto report = [this](int code, void* data) { notify(code, data); };
    pin::pin_root* made = nullptr;
    if (info.type == rmc_pin_rtp_input) {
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
    rmc::receiving_pins::enter(made);
    return made->handle();
}

tag_pin_dummy* system::create_transport_output_pin(
    const rmc_audio_transport_output_pin_info& info) {
    if (refuse_second(rtp_output_, __PRETTY_FUNCTION__, "RTP output")) {
        return nullptr;
    }
    rtp_output_ = std::make_unique<pin::rtp_output>(
        pin_config(), [this](int code, void* data) { on_transport_data(code, data); }, info);
    return handle_of(rtp_output_.get());
}

tag_pin_dummy* system::create_local_play_pin(const rmc_audio_input_pin_info& info) {
    auto report = [this](int code, void* data) { notify(code, data); };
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
    if (refuse_second(aux_output_, __PRETTY_FUNCTION__, "aux output")) {
        return nullptr;
    }
    if (info_.real_time) {
        aux_output_ = std::make_unique<pin::auxout_pcm>(pin_config());
        return handle_of(aux_output_.get());
    }
    aux_output_ = std::make_unique<pin::auxout_pcm_nrt>(pin_config());
    GIPS_CodecInst codec{};
    const bool coded = util::get_codec_inst(codec, info.format);
    if (file->GIPSVE_InitRTPToFileConversion(this, 0, coded ? &codec : nullptr) != 0) {
        RMCA_THROW("GIPSVE_InitRTPToPCMConversion failed ch()=%d, error=%d", channel_,
                   base->GIPSVE_LastError());
    }
    return handle_of(aux_output_.get());
}

pin::pin_root* system::find_pin(tag_pin_dummy* handle) const {
    pin::pin_root* p = pin::pin_root::from_handle(handle);
    if (p == nullptr) {
        return nullptr;
    }
    for (pin::pin_root* single : {static_cast<pin::pin_root*>(rendering_.get()),
                                  static_cast<pin::pin_root*>(aux_output_.get()),
                                  static_cast<pin::pin_root*>(rtp_output_.get()),
                                  static_cast<pin::pin_root*>(local_rendering_.get())}) {
        if (single != nullptr && single == p) {
            return p;
        }
    }
    if (pin::pin_root* found = find_in(local_plays_, p)) {
        return found;
    }
    if (pin::pin_root* found = find_in(broadcasts_, p)) {
        return found;
    }
    if (pin::pin_root* found = find_in(captures_, p)) {
        return found;
    }
    if (pin::pin_root* found = find_in(rtp_inputs_, p)) {
        return found;
    }
    return find_in(rtcp_inputs_, p);
}

void system::start_pin(pin::pin_root* p) {
    const int result = p->start();
    if (result == rmc_error_none) {
        pin::event_head e{p->type(), p->handle()};
        signal(rmc_pin_event_started, &e);
    } else {
        pin::error_event e{{p->type(), p->handle()}, result};
        signal(rmc_pin_event_error, &e);
    }
}

bool system::stop_pin(pin::pin_root* p) {
    return p->stop();
}

template <class P>
void system::dispose(std::unique_ptr<P>& p) noexcept {
    if (!p) {
        return;
    }
    rmc::retire(p.get(), kModule, __PRETTY_FUNCTION__);
    try {
        p.reset();
    } catch (const std::exception& e) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", e.what());
    }
}

void system::release_pin(pin::pin_root* p) {
    auto gone = [&](auto& owned) { dispose(owned); };
    auto from_list = [&](auto& list) { rmc::release_from_list(list, p, gone); };
    auto single = [&](auto& held) { rmc::release_single(held, p, gone); };
    switch (p->type()) {
        case rmc_pin_capture:
            from_list(captures_);
            break;
        case rmc_pin_rtp_input:
            from_list(rtp_inputs_);
            break;
        case rmc_pin_rtcp_input:
            from_list(rtcp_inputs_);
            break;
        case rmc_pin_broadcast:
            from_list(broadcasts_);
            break;
        case rmc_pin_local_play:
            from_list(local_plays_);
            break;
        case rmc_pin_rendering:
            single(rendering_);
            break;
        case rmc_pin_aux_output:
            single(aux_output_);
            break;
        case rmc_pin_rtp_output:
            single(rtp_output_);
            break;
        case rmc_pin_local_rendering:
            single(local_rendering_);
            break;
        default:
            zlog_error(kModule, __PRETTY_FUNCTION__, "unexpected pin type=%d", int(p->type()));
    }
}

void system::release_pins() noexcept {
    dispose(local_rendering_);
    dispose(rtp_output_);
    dispose(aux_output_);
    dispose(rendering_);
    auto all = [&](auto& list) { rmc::release_all(list, [&](auto& owned) { dispose(owned); }); };
    all(rtcp_inputs_);
    all(rtp_inputs_);
    all(captures_);
    all(broadcasts_);
    all(local_plays_);
}

bool system::update_recv_codec(const rmc_audio_codec_list* list, tag_pin_dummy* handle) {
    pin::pin_root* p = find_pin(handle);
    if (p == nullptr || p->type() != rmc_pin_rtp_input) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "not an RTP input pin of the channel");
        return false;
    }
    return static_cast<pin::rtp_input*>(p)->update_recv_codec(list);
}

void system::on_notify_local_rtcp() {
    if (rtp_output_) {
        rtp_output_->check_local_audio_quality();
    }
}

void system::on_transport_data(int code, void* data) {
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
    rmc_ed_write_data record{rmc_pin_aux_output, aux_output_->handle(), length, data, 0};
    signal(rmc_pin_event_write_data, &record);
    return record.written == length;
}

bool system::deliver_transport_data(tag_pin_dummy* handle, const rmc_data* packet,
                                    unsigned long extra) {
    if (packet == nullptr) {
        return false;
    }
    return rmc::receiving_pins::deliver(pin::pin_root::from_handle(handle), [&](rmc::pin_core* p) {
        if (p->type() == rmc_pin_rtp_input) {
            static_cast<pin::rtp_input*>(p)->OnRTP(packet, extra);
        } else {
            static_cast<pin::rtcp_input*>(p)->OnRTCP(packet);
        }
    });
}

}  // namespace rmc_audio
