/*
 * Ties one audio channel to the voice engine: init() takes the engine list, an engine, an error
 * callback and a channel, and roll_back() gives them back. A failed init(), uninit() and the
 * destructor all go through roll_back(), which copes with a partial state because what was not
 * reached is still null or -1. Engine errors come in through the static callback and are posted to
 * the machine's queue; error_handler() signals those that belong to this channel.
 */
#include "sdk/rmc_audio/system.h"

#include <sstream>

#include "sdk/include/zcl/callstat.h"
#include "sdk/rmc_audio/broadcast.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/local_play.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/rmc_audio/pin.h"
#include "sdk/rmc_audio/transport_pins.h"
#include "sdk/rmc_audio/zvm.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_audio {

namespace {
constexpr int kDevicesKey = 553;
}  // namespace

system::system(zcl::smx::event_queue& queue, const tag_rmc_audio_create_info& info)
    : zcl::sf::system(queue, kModule, "rmca"), info_(info) {
    set_callstat_handle(info.call_stats);
}

system::~system() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // The pins still call the engine as they go: before it is given back.
    release_pins();
    if (initialised_) {
        // Destroyed without stop: give the engine back all the same.
        roll_back();
    }
    stats_.reset();
    settings_.reset();
}

GIPSVoiceEngine* system::engine() const {
    return manager_ != nullptr ? manager_->engine() : nullptr;
}

void system::init() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (initialised_) {
        return;
    }
    try {
        list_ = create_eng_list();
        manager_ = &list_->get_engine(info_);
        // The manager is given `this` as the callback's context, so the registration must be
        // removed before the system goes; roll_back() does it.
        error_registration_ =
            manager_->add_error_callback(&system::static_engine_error_callback, this);
        channel_ = create_chid();
        settings_ = std::make_unique<util::gips>(manager_, channel_);
        stats_ = std::make_shared<stats::gips>(stats::config{manager_, channel_, info_.call_stats});
        engine_interface<GIPSVEBase> base(engine());
        engine_interface<GIPSVEVolumeControl> vol(engine());
        if (vol->GIPSVE_SetInputMute(channel_, false) != 0) {
            RMCA_THROW("GIPSVE_MuteMic failed ch=%d to unmute", channel_);
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "GIPSVE_MuteMic success for muting");
        // Inside the try block, so that a throw while describing devices also gives back the
        // channel and the engine.
        report_devices();
    } catch (...) {
        roll_back();
        throw;
    }
    // Set last: after a failed init() the flag is still false, and the destructor does not roll
    // back a second time.
    initialised_ = true;
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "done");
}

void system::uninit() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (!initialised_) {
        return;
    }
    if (!stats_) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "unitialised");
    }
    release_pins();
    roll_back();
}

// Channel, callback and engine each have a try block, so a channel that cannot be deleted does not
// keep the engine from being released. The handlers catch std::exception; anything else thrown
// would end the process, as the function is noexcept.
void system::roll_back() noexcept {
    try {
        if (channel_ != -1 && manager_ != nullptr) {
            // Goes first because release_chid() reaches the engine through manager_, which is
            // cleared further down.
            release_chid(channel_);
        }
    } catch (const std::exception& e) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", e.what());
    }
    channel_ = -1;
    settings_.reset();
    try {
        if (manager_ != nullptr && error_registration_ != nullptr) {
            manager_->remove_error_callback(error_registration_);
        }
    } catch (const std::exception& e) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", e.what());
    }
    error_registration_ = nullptr;
    try {
        if (manager_ != nullptr) {
            list_->release_engine(*manager_);
        }
    } catch (const std::exception& e) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", e.what());
    }
    manager_ = nullptr;
    // Pairs with create_eng_list() in init(); the null test keeps a second roll_back() from giving
    // up a use it does not hold.
    if (list_ != nullptr) {
        free_eng_list();
        list_ = nullptr;
    }
    initialised_ = false;
}

int system::create_chid() {
    engine_interface<GIPSVEBase> base(engine());
    const int ch = base->GIPSVE_CreateChannel();
    if (ch == -1) {
        RMCA_THROW("GIPSVE_CreateChannel failed error=%d", base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_CreateChannel=%d", ch);
    return ch;
}

void system::release_chid(int ch) {
    if (ch == -1) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "channel deleted before starting: ch=%d", ch);
        return;
    }
    engine_interface<GIPSVEBase> base(engine());
    if (base->GIPSVE_DeleteChannel(ch) == -1) {
        RMCA_THROW("GIPSVE_DeleteChannel failed ch=%d, error=%d", ch, base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_DeleteChannel ch=%d", ch);
}

void system::report_devices() {
    audio_devices& devices = current_devices();
    std::ostringstream text;
    auto describe = [&](tag_service_handle* device, const char* title) {
        device_record record;
        devices.get_info(device, record);
        std::string display;
        devices.display_name(device, display);
        text << title << record.id << "type_=" << record.type << "name_=" << record.name
             << "dispname_=" << display << "sysid_=" << record.system_id << "flag=" << record.flags
             << "\n";
    };
    if (info_.capture_device != nullptr) {
        describe(info_.capture_device, "wavein id_=");
    }
    if (info_.rendering_device != nullptr) {
        describe(info_.rendering_device, "waveout id_=");
    }
    // Both devices share one text under one key; with neither given, nothing is written.
    if (info_.capture_device != nullptr || info_.rendering_device != nullptr) {
        callstat_replacestats(info_.call_stats, kDevicesKey, text.str().c_str());
    }
}

void system::error_handler(int error, int channel) {
    // The -1 test is needed apart from the comparison: channel_ is itself -1 once rolled back, and
    // an error without a channel would then match.
    if (channel == -1 || channel != channel_) {
        return;
    }
    zlog_error(kModule, __PRETTY_FUNCTION__, "errCode=%d, channel=%d", error, channel);
    report_channel_error(error);
}

void system::static_engine_error_callback(int error, int channel, void* context) {
    static_cast<system*>(context)->engine_error_callback(error, channel);
}

void system::engine_error_callback(int error, int channel) {
    // Does no more than post, so the error is handled on the machine's side and not inside the
    // engine's callback.
    queue().post(fsm::event::engine_error(error, channel));
}

void system::report_channel_error(int error) {
    // signal() gets the address of a local, which is gone when this returns; a receiver that wants
    // the code later must copy the value.
    int code = error;
    signal(rmc_event_channel_error, &code);
}

}  // namespace rmc_audio
