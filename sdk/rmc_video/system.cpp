/*
 * Runs one video channel on top of an engine taken from the engine list. init takes the list, an
 * engine, a channel and the callbacks in that order, and roll_back undoes whatever part of this is
 * held, for a failed init, for uninit and for the destructor alike. The engine's callbacks change
 * no state here: they log or put events on the machine's queue. Methods such as handle_alarm and
 * incoming_rate then drop repeated rates and signal the client. Pins must go before the engine,
 * since they still call it.
 */
#include "sdk/rmc_video/system.h"

#include <string>

#include "sdk/include/zcl/callstat.h"
#include "sdk/include/zmdm/video_capt_device_api.h"
#include "sdk/rmc_video/cpu_monitor.h"
#include "sdk/rmc_video/fsm.h"
#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/pin.h"
#include "sdk/rmc_video/rendering_pins.h"
#include "sdk/rmc_video/stats.h"
#include "sdk/rmc_video/transport_pins.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"

namespace rmc_video {

namespace {
constexpr int kCameraKey = 103;

// A preference limit: replaces `value` when non-zero and at most `most`.
void read_limit(zcl::sys::settings& settings, const char* key, int most, int& value) {
    int read = 0;
    settings.GetIntValue(key, &read, 0);
    // 0 stands for a missing preference. With a `most` of 15, a setting of 8 is taken, while 0 and
    // 16 leave the value as it was.
    if (read != 0 && read <= most) {
        value = read;
    }
}
}  // namespace

system::system(zcl::smx::event_queue& queue, const tag_rmc_video_create_info& info)
    : zcl::sf::system(queue, kGraphModule, "rmc_audio"), info_(info) {
    set_callstat_handle(info.call_stats);
}

system::~system() {
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "%s", "enter");
    monitor_.reset();
    // The pins still call the engine as they go: before it is given back.
    release_pins();
    if (initialised_) {
        // Destroyed without stop: give the engine back all the same.
        roll_back();
    }
}

void system::read_limits() {
    zcl::sys::settings settings("CallService");
    read_limit(settings, "RmcVideoMemoryLimit", 1999, limits_.memory);
    read_limit(settings, "RmcVideoCpuSpeedLimit", 2999, limits_.cpu_speed);
    read_limit(settings, "RmcVideoCpuCoreLimit", 15, limits_.cpu_cores);
}

void system::init() {
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (initialised_) {
        return;
    }
    try {
        // Each thing taken goes into a member at once, since roll_back tells from the members what
        // to give back.
        list_ = create_eng_list();
        engine_ = &list_->get_engine(info_);
        read_limits();
        channel_ = engine_->CreateChannel(info_.audio_ch);
        // -1 is both the engine's refusal and the mark for having no channel, so roll_back skips
        // the channel steps after this throw.
        if (channel_ == -1) {
            RMCV_THROW("CreateChannel failed error=%d", engine_->GetLastError());
        }
        zlog_status(kGraphModule, "int rmc_video::system::get_chid(int)", "CreateChannel=%d",
                    channel_);
        gips_ = std::make_unique<util::gips>(engine_, channel_);
        stats_ = std::make_shared<stats::gips>(stats::config{engine_, channel_});
        zlog_status(kGraphModule, __PRETTY_FUNCTION__, "audio_ch=%d, gips_video_ch_=%d",
                    info_.audio_ch, channel_);
        // Alarms can come in from here on, before init has finished; static_on_event only queues
        // them, and this thread handles them later.
        alarm_registration_ = list_->register_cb(*engine_, &system::static_on_event, this);
        if (engine_->SetChannelCallback(channel_, this) != 0) {
            RMCV_THROW("SetChannelCallback failed lasterr=[%d]", engine_->GetLastError());
        }
        channel_callback_set_ = true;
        zlog_status(kGraphModule, __PRETTY_FUNCTION__, "%s", "SetChannelCallback done");
        report_camera();
        int disabled = 0;
        zcl::sys::settings("CallService")
            .GetIntValue("RmcVideoDisableCpuLoadMonitor", &disabled, 0);
        if (disabled == 0) {
            // Replaces the monitor's own exception by one fixed message; that throw is still
            // caught by the outer handler, which rolls back.
            try {
                monitor_ = std::make_unique<cpu_monitor>(this);
            } catch (const std::exception&) {
                RMCV_THROW("unable to create CPU monitor");
            }
        }
    } catch (...) {
        roll_back();
        throw;
    }
    initialised_ = true;
}

void system::uninit() {
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "%s", "enter");
    monitor_.reset();
    if (!initialised_) {
        return;
    }
    release_pins();
    roll_back();
}

// The steps test their own members, so a half-finished init can be undone. If CreateChannel
// failed, for instance, the channel is -1 and only the engine and the list are given back.
// Notifications are cut off first, then the channel goes, and the list goes last because it is
// needed to release the engine.
void system::roll_back() noexcept {
    monitor_.reset();
    if (engine_ != nullptr && channel_ != -1) {
        if (channel_callback_set_) {
            (void)engine_->SetChannelCallback(channel_, nullptr);
            channel_callback_set_ = false;
        }
    }
    // Caught here so that the remaining steps still run, and because an exception leaving a
    // noexcept function ends the process.
    try {
        if (alarm_registration_ != nullptr) {
            list_->unregister_cb(*engine_, alarm_registration_);
        }
    } catch (const std::exception& e) {
        zlog_error(kGraphModule, __PRETTY_FUNCTION__, "%s", e.what());
    }
    alarm_registration_ = nullptr;
    gips_.reset();
    if (stats_) {
        stats_->report_stats();
        stats_.reset();
    }
    if (engine_ != nullptr && channel_ != -1) {
        // A refusal is only logged: the channel number is forgotten either way, and the engine is
        // still released.
        if (engine_->DeleteChannel(channel_) == -1) {
            zlog_error(kGraphModule, "void rmc_video::system::release_chid(int)",
                       "DeleteChannel failed gips_video_ch_=%d, error=%d", channel_,
                       engine_->GetLastError());
        } else {
            zlog_status(kGraphModule, "void rmc_video::system::release_chid(int)",
                        "DeleteChannel gips_video_ch_=%d", channel_);
        }
    }
    channel_ = -1;
    try {
        if (engine_ != nullptr) {
            list_->release_engine(*engine_);
        }
    } catch (const std::exception& e) {
        zlog_error(kGraphModule, __PRETTY_FUNCTION__, "%s", e.what());
    }
    engine_ = nullptr;
    if (list_ != nullptr) {
        free_eng_list();
        list_ = nullptr;
    }
    initialised_ = false;
}

void system::report_camera() {
    if (info_.capture_device == nullptr) {
        return;
    }
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "capture_device_=%p",
                static_cast<void*>(info_.capture_device));
    tag_zmdm_video_capt_device_info device{};
    if (zmdm_video_capt_device_get_info(info_.capture_device, &device) == 0) {
        return;
    }
    const std::string text = std::string("name=") + device.name + "\n";
    callstat_replacestats(info_.call_stats, kCameraKey, text.c_str());
}

void system::start_graph() {
    if (engine_->Run() == -1) {
        const int error = engine_->GetLastError();
        // This one error goes to the client as an event and the request ends normally; every other
        // one throws.
        if (error == rmc_video_error_run) {
            report_error(rmc_video_error_run);
            return;
        }
        RMCV_THROW("failed error=%d", error);
    }
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "%s", "done");
}

void system::stop_graph() {
    if (engine_->Stop() == -1) {
        RMCV_THROW("failed error=%d", engine_->GetLastError());
    }
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "%s", "done");
}

void system::report_error(int code) {
    // signal gets the address of a local, so a receiver must read the code at once and not keep
    // the pointer.
    int value = code;
    signal(rmc_video_event_error, &value);
}

void system::handle_alarm(int type, int value) {
    int v = value;
    switch (type) {
        case cb_performance:
            signal(rmc_video_event_performance_alarm, &v);
            break;
        case cb_brightness:
            signal(rmc_video_event_brightness_alarm, &v);
            break;
        case cb_local_frame_rate: {
            // Repeats are dropped: with a capture running, the rates 15, 15, 20 signal 15 and 20.
            // -1 means that no rate has been seen yet.
            if (last_local_frame_rate_ != -1 && last_local_frame_rate_ == value) {
                return;
            }
            last_local_frame_rate_ = value;
            for (const auto& c : captures_) {
                if (c->started()) {
                    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "local frame rate=[%d]", value);
                    signal(rmc_video_event_local_frame_rate, &v);
                    // One running capture is enough; without this return the client would get the
                    // same rate once per running capture.
                    return;
                }
            }
            break;
        }
        case cb_no_picture:
            if (value == 0) {
                report_error(rmc_video_error_no_picture);
            } else if (value == 1) {
                report_error(rmc_video_error_picture_back);
            }
            break;
        default:
            zlog_error(kGraphModule, __PRETTY_FUNCTION__, "unexpeced type=%d", type);
    }
}

void system::incoming_rate(int frame_rate, int bit_rate) {
    // Only the frame rate is compared: 15 with a bit rate of 300, followed by 15 with 500, signals
    // at most once, so a change of bit rate alone is not passed on.
    if (last_incoming_frame_rate_ != -1 && last_incoming_frame_rate_ == frame_rate) {
        return;
    }
    last_incoming_frame_rate_ = frame_rate;
    for (const auto& p : rtp_inputs_) {
        if (static_cast<pin::pin_root*>(p.get())->started()) {
            zlog_status(kGraphModule, __PRETTY_FUNCTION__,
                        "incoming frame rate=[%d], bit rate=[%d]", frame_rate, bit_rate);
            rmc_video_rates rates{frame_rate, bit_rate};
            signal(rmc_video_event_incoming_rate, &rates);
            return;
        }
    }
}

void system::incoming_frame_changed(int width, int) {
    // With an output width of 640, an incoming width of 320 lowers the resolution, while 640 or
    // more leaves it. The height plays no part.
    if (rtp_output_ && rtp_output_->width() > width) {
        (void)rtp_output_->lower_resolution();
    }
}

// ---- notifications from the engine's threads -------------------------------

void system::IncomingRate(int, int frame_rate, int bit_rate) {
    // The channel number is dropped, since this object has just one channel.
    queue().post(fsm::event::channel_cb_incoming_rate(frame_rate, bit_rate));
}

void system::IncomingCodecChanged(int, int codec, int width, int height) {
    queue().post(fsm::event::channel_cb_incoming_codec_changed(codec, width, height));
}

void system::IncomingCSRCChanged(int channel, unsigned int csrc, bool added) {
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "channel=%d, csrc=%u, added=%d", channel, csrc,
                added ? 1 : 0);
    queue().post(fsm::event::channel_cb_incoming_csrc_changed(csrc, added));
}

void system::CodecConfigParameters(int channel, const unsigned char* parameters, int size) {
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "channel=%d ", channel);
    queue().post(fsm::event::channel_cb_codc_config_params(parameters, size));
}

void system::RequestNewKeyFrame(int channel) {
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "channel=%d ", channel);
    queue().post(fsm::event::channel_cb_request_new_key_frame());
}

// Only logged; unlike its neighbours this notification posts no event.
void system::SendRate(int channel, int, int) {
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "channel=%d ", channel);
}

void system::static_on_event(cb_type type, void* data, void* context) {
    // Read on the engine's thread before posting, so the event carries the number itself and does
    // not depend on `data` later. `data` must point to an int for every alarm type.
    const int value = *static_cast<int*>(data);
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "engine callback: type=%d, value=%d", int(type),
                value);
    static_cast<system*>(context)->queue().post(fsm::event::alarm(int(type), value));
}

void system::on_local_frame_size(int width, int height) {
    // The pin type marks this size as coming from the preview.
    queue().post(fsm::event::pin_cb_frame_size(rmc_pin_local_rendering, width, height));
}

}  // namespace rmc_video
