/*
 * Implements the base that ties a pin to its graph's engine manager and channel, and the simple
 * pins built on it. The start and stop contract lives in the base: it calls start_me and stop_me,
 * and their results decide whether the pin counts as started. Capture turns these calls into
 * microphone unmute and mute, and rendering into channel playout, tracked by its own flag. Local
 * rendering refuses to start, while aux output accepts both calls without touching the engine.
 */
#include "sdk/rmc_audio/pin.h"

#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_audio {
namespace pin {

// ---- pin_root ------------------------------------------------------------

pin_root::pin_root(const config& c, rmc_pin_type type)
    : rmc::pin_core(type, rmc::pin_texts{kModule, "rmca",
                                         "::stop is already stopeed or has not been started, "
                                         "type=[%d]"}),
      manager_(c.manager),
      stats_(c.stats),
      channel_(c.channel),
      flag_(c.flag) {}

pin_root::~pin_root() {
    (void)flag_;
}

// Null when the pin was built without a manager. Rendering does not come through here: its playout
// calls use manager() directly and need a non-null one.
GIPSVoiceEngine* pin_root::engine() const {
    return manager_ != nullptr ? manager_->engine() : nullptr;
}

// ---- capture -------------------------------------------------------------

capture::capture(const config& c, const rmc_audio_capture_pin_info& info, notify_function notify)
    : input(c, rmc_pin_capture),
      level_notification_freq_(info.level_notification_freq),
      notify_(std::move(notify)) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "level_notification_freq_=%d",
                level_notification_freq_);
}

capture::~capture() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Only a started pin can have left the microphone open. The mute result is dropped because
    // nothing can be retried here, and exceptions are caught because one escaping a destructor
    // would terminate the process.
    if (started()) {
        // The microphone does not stay live behind a pin that is gone.
        try {
            (void)set_mute(true);
        } catch (const std::exception& e) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "%s", e.what());
        }
    }
}

// True only when the engine returned 0. Both interfaces are held by local objects, so they are
// given back on every way out, including an exception.
bool capture::set_mute(bool mute) {
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEVolumeControl> vol(engine());
    return vol->GIPSVE_SetInputMute(channel(), mute) == 0;
}

int capture::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch=%d", channel());
    if (!set_mute(false)) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_MuteMic failed ch=%d to unmute",
                    channel());
        return rmc_error_start;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "GIPSVE_MuteMic success for un-muting");
    // The frequency taken from the info record lasts only until the first successful start; from
    // here on it is 0.
    level_notification_freq_ = 0;
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "no audio level monitoring");
    return rmc_error_none;
}

bool capture::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Returning false keeps the pin started, so a later stop, or failing that the destructor,
    // tries the mute again.
    if (!set_mute(true)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_MuteMic failed ch=%d to mute", channel());
        return false;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "GIPSVE_MuteMic success for unmuting");
    return true;
}

void capture::enable_filer(bool flag) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "flag=%d ", flag ? 1 : 0);
}

// ---- rendering -----------------------------------------------------------

rendering::rendering(const config& c, const rmc_audio_rendering_pin_info& info, bool real_time,
                     notify_function notify)
    : output(c, rmc_pin_rendering),
      level_notification_freq_(info.level_notification_freq),
      real_time_(real_time),
      notify_(std::move(notify)) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "level_notification_freq_=%d",
                level_notification_freq_);
}

rendering::~rendering() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

int rendering::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch=%d", channel());
    // playing_ says whether this pin has playout running, which is separate from being started. If
    // set_mute(false) already began playout, a start does not begin it twice. A failed attempt
    // leaves playing_ false, so the next start tries again.
    if (real_time_ && !playing_) {
        playing_ = manager()->start_playout(channel());
        if (!playing_) {
            return rmc_error_start;
        }
    }
    level_notification_freq_ = 0;
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "no audio level monitoring");
    return rmc_error_none;
}

bool rendering::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // A pin that is not real-time has nothing to undo. For a real-time one, start, set_mute(true),
    // stop calls stop_playout once: the mute cleared playing_, so the stop skips it.
    if (real_time_) {
        if (playing_) {
            manager()->stop_playout(channel());
        }
        playing_ = false;
    }
    return true;
}

// Changes playout only, not the started state: a muted pin still counts as started. Repeating the
// same value while playing_ already matches it makes no engine call.
void rendering::set_mute(bool mute) {
    if (mute) {
        if (playing_) {
            manager()->stop_playout(channel());
        }
        playing_ = false;
    } else if (!playing_) {
        playing_ = manager()->start_playout(channel());
    }
}

void rendering::enable_filer(bool flag) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "flag=%d ", flag ? 1 : 0);
}

// ---- local_rendering ----------------------------------------------------

local_rendering::local_rendering(const config& c) : output(c, rmc_pin_local_rendering) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

local_rendering::~local_rendering() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

int local_rendering::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // An error here means the base never marks the pin started.
    return rmc_error_start;
}

bool local_rendering::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    return false;
}

// ---- aux_output ---------------------------------------------------------

aux_output::aux_output(const config& c, bool real_time)
    : output(c, rmc_pin_aux_output), real_time_(real_time) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

aux_output::~aux_output() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

// Overrides the output default, which reports rmc_error_start, so that this pin can count as
// started.
int aux_output::start_me() {
    if (!real_time_) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    }
    return rmc_error_none;
}

bool aux_output::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Neither kind holds anything on the engine: a started pin stops.
    return true;
}

}  // namespace pin
}  // namespace rmc_audio
