/*
 * Owns one voice engine from creation to deletion and tracks which of its channels are playing.
 * The constructor makes the engine, through a replaceable factory, and runs init, which takes the
 * route listener, the base interface, the observer and then the other interfaces; terminate gives
 * these back and works from any point where init stopped. Playout calls share one lock and a list
 * of started channels, which lets a codec change stop and restart a channel. Engine errors are
 * passed to registered callbacks, and a route change resets the sound device. The factory and the
 * device list are kept for the whole process under a mutex of their own.
 */
#include "sdk/rmc_audio/gips_engine_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/media/VoiceEngineErrors.h"
#include "sdk/rmc_audio/audio_session.h"
#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/scoped_guard.h"
#include "sdk/zcl/sys/settings.h"

namespace rmc_audio {

namespace {

// The engine's interface I, logged "<name>=1" (or 0 when it has none).
template <class I>
I* interface_of(GIPSVoiceEngine* engine, const char* name, const char* function) {
    // A non-null interface holds a reference on the engine that must be given back with Release;
    // terminate does this for the ones kept in members.
    I* i = I::GetInterface(engine);
    zlog_debug(kModule, function, "%s=%d", name, i != nullptr ? 1 : 0);
    return i;
}

struct environment_holder {
    std::mutex mutex;
    std::function<GIPSVoiceEngine*()> create_engine;
    std::shared_ptr<audio_devices> devices;
};

environment_holder& environment() {
    // The holder is never deleted, so code that runs during static destruction at exit can still
    // use it.
    static environment_holder* e = new environment_holder();  // lives as long as the process
    return *e;
}

GIPSVoiceEngine* make_engine() {
    std::function<GIPSVoiceEngine*()> create;
    {
        environment_holder& e = environment();
        std::lock_guard<std::mutex> lock(e.mutex);
        // The factory is copied under the lock and called after it is let go. A factory that
        // itself calls current_devices would otherwise block on this mutex, which cannot be locked
        // twice by one thread.
        create = e.create_engine;
    }
    return create ? create() : GIPSVoiceEngine::Create();
}

// The engine's device name: the device's name up to a tab (what follows
// is the source number).
std::string engine_device_name(const std::string& name) {
    // "Mic\t3" becomes "Mic". Without a tab find gives npos, and substr then returns the whole
    // name.
    return name.substr(0, name.find('\t'));
}

}  // namespace

void set_engine_environment(engine_environment environment_in) {
    environment_holder& e = environment();
    std::lock_guard<std::mutex> lock(e.mutex);
    // An empty factory brings back GIPSVoiceEngine::Create, and an empty device list makes the
    // next current_devices build an engine_devices. Managers that already exist keep the engine
    // they have.
    e.create_engine = std::move(environment_in.create_engine);
    e.devices = std::move(environment_in.devices);
}

audio_devices& current_devices() {
    environment_holder& e = environment();
    std::lock_guard<std::mutex> lock(e.mutex);
    if (!e.devices) {
        e.devices = std::make_shared<engine_devices>();
    }
    // The reference is used after the lock is gone. It stays good only while the holder, or
    // someone else with the shared pointer, keeps this list, so the environment must not be
    // replaced while a caller is working with it.
    return *e.devices;
}

std::string gips_trace_path(const std::string* logs_path, const char* home, bool time_stamp,
                            std::time_t now) {
    std::string dir;
    // A configured path wins over the home folder, and only its folder part is used. With home
    // "/h" and no stamp the result is "/h/Library/Logs/gips_voice.log"; with neither path nor home
    // it is the bare "gips_voice.log", relative to the working directory.
    if (logs_path != nullptr) {
        dir = zcl::sys::get_folder(*logs_path);
    } else if (home != nullptr && home[0] != '\0') {
        dir = std::string(home) + "/Library/Logs/";
    }
    std::string name = "gips_voice";
    if (time_stamp) {
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        // For a four-digit year the stamp takes 8 + 1 + 6 = 15 characters and a terminator, which
        // fits the 32 bytes.
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        name += "_";
        name += stamp;
    }
    return dir + name + ".log";
}

// ---- manager -------------------------------------------------------------

gips_engine_manager::gips_engine_manager(const std::string& rendering_device,
                                         const std::string& capture_device, int rendering_source,
                                         int capture_source, const tag_rmc_audio_create_info& info)
    : rendering_device_(rendering_device),
      capture_device_(capture_device),
      rendering_source_(rendering_source),
      capture_source_(capture_source),
      engine_(make_engine()) {
    // The exception is caught here because a constructor that throws gets no destructor call, and
    // engine_ would then never be deleted. The object is complete but marked failed, and the
    // caller has to ask failed() before using it.
    try {
        init(info);
    } catch (const std::exception& e) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "init failed");
        failed_ = true;
        failure_ = e.what();
        terminate();
    }
}

gips_engine_manager::~gips_engine_manager() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter free_=%d, ref_cnt_=%d", free_ ? 1 : 0,
                ref_cnt_);
    // Interfaces must be given back before Delete, which refuses an engine that is still in use.
    // After a failed init this is the second terminate, and it finds its flags and pointers
    // already cleared.
    terminate();
    if (engine_ != nullptr && !GIPSVoiceEngine::Delete(engine_, false)) {
        // Someone still holds an interface of it: it is kept rather than
        // pulled from under them.
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "engine still in use, not deleted");
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "done");
}

void gips_engine_manager::init(const tag_rmc_audio_create_info& /*info*/) {
    zlog_debug(kModule, __PRETTY_FUNCTION__, "%s", "Enter");
    if (engine_ == nullptr) {
        RMCA_THROW("unable to get GIPS interface");
    }
    // The listener gets the engine as its client data, not the manager. The removal in terminate
    // passes the same function and the same pointer, and the two calls must be kept alike.
    audio_session::add_property_listener(audio_session::property_audio_route_change,
                                         &gips_engine_manager::propertyListener, engine_);
    // Set as soon as the listener is in place, so that a throw further down still makes terminate
    // remove it. The observing_ flag follows the same rule after SetObserver.
    listening_routes_ = true;
    base_ = GIPSVEBase::GIPSVE_GetInterface(engine_);
    zlog_debug(kModule, __PRETTY_FUNCTION__, "base=%d", base_ != nullptr ? 1 : 0);
    if (base_ == nullptr) {
        RMCA_THROW("unable to get GIPS interface");
    }
    if (init_on_devices() == -1) {
        const int error = base_->GIPSVE_LastError();
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPS init failed %d", error);
        RMCA_THROW("GIPSVE_Init failed error=%d", error);
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "GIPSVE_Init succeeded");
    if (base_->GIPSVE_SetObserver(*this, false) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "GIPSVE_Init observer");
        RMCA_THROW("SetObserver err=%d", base_->GIPSVE_LastError());
    }
    observing_ = true;
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "SetObserver done");

    // Detailed traces are off unless the setting is there and not zero. The stamp setting decides
    // whether the file name carries the start time or is the same for each engine.
    zcl::sys::settings prefs("CallService");
    int detailed = 0;
    prefs.GetIntValue("EnableDetailedGIPSLogs", &detailed, 0);
    if (detailed != 0) {
        std::string logs_path;
        const bool has_path = prefs.GetStringValue("Logs_Path", logs_path, nullptr);
        int stamp = 0;
        prefs.GetIntValue("Logs_TimeStampFileName", &stamp, 0);
        const std::string path = gips_trace_path(
            has_path ? &logs_path : nullptr, std::getenv("HOME"), stamp != 0, std::time(nullptr));
        zlog_debug(kModule, __PRETTY_FUNCTION__, "Creating gips log file %s", path.c_str());
        engine_->SetEncryptedTraceFile(path.c_str(), false);
        engine_->SetTraceFilter(0x381f);
    }
    char version[1024] = {};
    if (base_->GIPSVE_GetVersion(version, sizeof version) == 0) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_GetVersion=%s", version);
    }
    hw_ = interface_of<GIPSVEHardware>(engine_, "hw", __PRETTY_FUNCTION__);
    codec_ = interface_of<GIPSVECodec>(engine_, "codec", __PRETTY_FUNCTION__);
    dtmf_ = interface_of<GIPSVEDTMF>(engine_, "dtmf", __PRETTY_FUNCTION__);
    rtcp_ = interface_of<GIPSVERTP_RTCP>(engine_, "rtcp_", __PRETTY_FUNCTION__);
    vqe_ = interface_of<GIPSVEVQE>(engine_, "vqe_", __PRETTY_FUNCTION__);
    vol_ = interface_of<GIPSVEVolumeControl>(engine_, "vol_", __PRETTY_FUNCTION__);
    net_ = interface_of<GIPSVENetwork>(engine_, "net_", __PRETTY_FUNCTION__);
    file_ = interface_of<GIPSVEFile>(engine_, "file_", __PRETTY_FUNCTION__);
    if (hw_ == nullptr || codec_ == nullptr || dtmf_ == nullptr || rtcp_ == nullptr ||
        vqe_ == nullptr || vol_ == nullptr || net_ == nullptr || file_ == nullptr) {
        RMCA_THROW("unable to get GIPS interface");
    }
}

// The devices are named before Init, which opens them. Named after it (by
// select_devices), they would be opened second, after the engine's own: a
// second opening of both devices, with the engine's three threads stopped
// and started again around it, for every new engine and so on the road of
// the call that makes it. Devices that cannot be opened fail no Init: it
// runs again on the engine's own, and select_devices then reports the
// failure, as it did when it came after Init.
int gips_engine_manager::init_on_devices() {
    // The member hw_ is filled only later in init, so this method takes an interface of its own
    // and releases it on its single way out.
    GIPSVEHardware* hw = GIPSVEHardware::GetInterface(engine_);
    std::string own_capture;
    std::string own_playout;
    // The engine's own device names are read first, because without them there would be no way
    // back; if reading fails, nothing is set. The capture device comes before the playout device
    // in these calls, the reverse of the constructor's parameters.
    const bool named =
        hw != nullptr && hw->GIPSVE_GetSoundDevices(own_capture, own_playout) == 0 &&
        hw->GIPSVE_SetSoundDevices(engine_device_name(capture_device_).c_str(),
                                   engine_device_name(rendering_device_).c_str()) == 0;
    int result = base_->GIPSVE_Init(0, 0, 0, false, 1);
    // Only a device failure after naming the devices earns a second Init. Another error goes
    // straight back to init, as does the result of the second try. A true value of named also
    // means that hw is not null.
    if (result == -1 && named && base_->GIPSVE_LastError() == media::kVeDeviceFailed) {
        zlog_debug(kModule, __PRETTY_FUNCTION__, "%s", "devices not opened, init on the engine's");
        (void)hw->GIPSVE_SetSoundDevices(own_capture.c_str(), own_playout.c_str());
        result = base_->GIPSVE_Init(0, 0, 0, false, 1);
    }
    if (hw != nullptr) {
        hw->Release();
    }
    return result;
}

void gips_engine_manager::select_devices(const tag_rmc_audio_create_info& info) {
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "rendering_device_=%s, capture_device_=%s, rendering_source_=%d, "
                "capture_source_=%d, mic_boost=%d, stereo_playout=%d, recording_channel=%d",
                rendering_device_.c_str(), capture_device_.c_str(), rendering_source_,
                capture_source_, info.mic_boost ? 1 : 0, info.stereo_playout ? 1 : 0,
                info.recording_channel);
    // The names sent to the engine come from the members, so get_engine has to update them before
    // it calls this; the fields of info are only logged. A failure is logged too and not thrown,
    // so the caller still gets its engine.
    if (hw_ == nullptr || base_ == nullptr) {
        return;
    }
    if (hw_->GIPSVE_SetSoundDevices(engine_device_name(capture_device_).c_str(),
                                    engine_device_name(rendering_device_).c_str()) == -1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_SetSoundDevices failed error=%d",
                   base_->GIPSVE_LastError());
    }
}

void gips_engine_manager::terminate() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter ");
    if (listening_routes_) {
        audio_session::remove_property_listener(audio_session::property_audio_route_change,
                                                &gips_engine_manager::propertyListener, engine_);
        listening_routes_ = false;
    }
    // The pointer is taken by reference so that it can be cleared. That lets terminate run twice
    // without a double Release.
    auto release = [](auto*& p) {
        if (p != nullptr) {
            p->Release();
            p = nullptr;
        }
    };
    release(file_);
    release(net_);
    release(vol_);
    release(vqe_);
    release(rtcp_);
    release(dtmf_);
    release(codec_);
    release(hw_);
    // Without a base interface there is no observer to remove and no Init to undo. This also
    // covers a missing engine, since init throws for it before base_ is set, so engine_ is not
    // null below.
    if (base_ == nullptr) {
        return;
    }
    // The observer is this object, so it is taken off before the engine is shut down. The base
    // interface goes last because the calls and error reports above it still need it.
    if (observing_) {
        if (base_->GIPSVE_SetObserver(*this, true) != 0) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "SetObserver err=%d",
                       base_->GIPSVE_LastError());
        } else {
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "SetObserver done");
        }
        observing_ = false;
    }
    engine_->SetTraceCallback(nullptr);
    if (base_->GIPSVE_Terminate() == -1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "failed error=%d", base_->GIPSVE_LastError());
    } else {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "GIPSVE_Terminate done");
    }
    base_->GIPSVE_Release();
    base_ = nullptr;
}

bool gips_engine_manager::start_playout(int ch) {
    zcl::sys::scoped_guard guard(playout_lock_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter ch=%d", ch);
    // Starting a channel that already plays counts as success and leaves the engine alone. A
    // refusal by the engine gives false, whereas stop_playout throws in both of its failure cases.
    if (std::find(play_out_chs_.begin(), play_out_chs_.end(), ch) != play_out_chs_.end()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "already started=[%d]", ch);
        return true;
    }
    engine_interface<GIPSVEBase> base(engine_);
    if (base->GIPSVE_StartPlayout(ch) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_StartPlayout failed ch=%d, error=%d", ch,
                   base->GIPSVE_LastError());
        return false;
    }
    // The channel is listed only after the engine has started it, so the list shows what really
    // plays. The call takes playout_lock_ again while it is held here, so that lock must let its
    // own thread in a second time.
    add_play_out_ch(ch);
    return true;
}

bool gips_engine_manager::stop_playout(int ch) {
    zcl::sys::scoped_guard guard(playout_lock_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (std::find(play_out_chs_.begin(), play_out_chs_.end(), ch) == play_out_chs_.end()) {
        RMCA_THROW("not started=[%d]", ch);
    }
    engine_interface<GIPSVEBase> base(engine_);
    if (base->GIPSVE_StopPlayout(ch) != 0) {
        // The throw comes before the channel is taken off the list, so a channel that failed to
        // stop still counts as playing.
        RMCA_THROW("GIPSVE_StopPlayout failed ch=%d, error=%d", ch, base->GIPSVE_LastError());
    }
    delete_play_out_ch(ch);
    return true;
}

bool gips_engine_manager::play_out_started(int ch) {
    zcl::sys::scoped_guard guard(playout_lock_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter ch=%d", ch);
    // The answer comes from the list kept by start_playout and stop_playout; the engine is not
    // asked.
    return std::find(play_out_chs_.begin(), play_out_chs_.end(), ch) != play_out_chs_.end();
}

void gips_engine_manager::add_play_out_ch(int ch) {
    zcl::sys::scoped_guard guard(playout_lock_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter ch=%d", ch);
    // There is no test for duplicates here. It is start_playout that keeps a channel from being
    // listed twice, under the same lock.
    play_out_chs_.push_back(ch);
}

void gips_engine_manager::delete_play_out_ch(int ch) {
    zcl::sys::scoped_guard guard(playout_lock_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter ch=%d", ch);
    const auto it = std::find(play_out_chs_.begin(), play_out_chs_.end(), ch);
    if (it != play_out_chs_.end()) {
        play_out_chs_.erase(it);
    }
}

bool gips_engine_manager::update_recv_codec(int ch, const rmc_audio_codec_list* list) {
    // The lock is held to the end, so no other thread can start or stop playout through this
    // manager between the stop and the restart below.
    zcl::sys::scoped_guard guard(playout_lock_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (list == nullptr || list->numCodecs < 1 || list->numCodecs > rmc_audio_max_codecs) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "invalid numCodecs=%d",
                   list != nullptr ? list->numCodecs : 0);
        return false;
    }
    const bool playing = play_out_started(ch);
    // A channel that was silent must stay silent, so its state is remembered before the change.
    // The test also keeps stop_playout from throwing for a channel that was never started.
    if (playing) {
        stop_playout(ch);
    }
    bool result = true;
    {
        engine_interface<GIPSVEBase> base(engine_);
        engine_interface<GIPSVECodec> codec(engine_);
        for (int idx = 0; idx < list->numCodecs; ++idx) {
            GIPS_CodecInst inst{};
            rmccodec_to_gipscodec(list->codecs[idx], inst);
            if (codec->GIPSVE_SetRecPayloadType(ch, inst) == -1) {
                zlog_error(kModule, __PRETTY_FUNCTION__,
                           "GIPSVE_SetRecPayloadType failed ch=%d, idx=%d, error=%d", ch, idx,
                           base->GIPSVE_LastError());
                // The codecs set before the refused one stay set. If the second of three is
                // refused, the first is in force, the third is not tried and the result is false.
                result = false;
                break;
            }
            zlog_status(kModule, __PRETTY_FUNCTION__,
                        "GIPSVE_SetRecPayloadType called ch=%d, idx=%d", ch, idx);
        }
    }
    // Playout is restarted even after a refused codec, so that a bad list does not leave the
    // channel silent. A failed restart also makes the result false.
    if (playing && !start_playout(ch)) {
        result = false;
    }
    return result;
}

void gips_engine_manager::CallbackOnError(int errCode, int channel) {
    zlog_error(kModule, __PRETTY_FUNCTION__, "error=%d, channel=%d", errCode, channel);
    try {
        errors_.for_each([&](const zcl::callback_item<engine_error_callback>& item) {
            item.function(errCode, channel, item.context);
        });
    } catch (const std::exception& e) {
        // Called by the engine: nothing may leave here.
        zlog_error(kModule, __PRETTY_FUNCTION__, "error callback failed: %s", e.what());
    }
}

void gips_engine_manager::propertyListener(void* client_data, uint32_t property, uint32_t,
                                           const void*) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter %d", int(property));
    if (property != audio_session::property_audio_route_change) {
        return;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "route change detected");
    // As a static function it has no manager, and gets the engine back from client_data. The
    // interface must be released again here, or the engine would count as in use when the
    // destructor tries to delete it.
    GIPSVEHardware* hw = GIPSVEHardware::GetInterface(static_cast<GIPSVoiceEngine*>(client_data));
    if (hw != nullptr) {
        hw->GIPSVE_ResetSoundDevice();
        hw->Release();
    }
}

tag_service_callback_handle* gips_engine_manager::add_error_callback(engine_error_callback f,
                                                                     void* context) {
    // The context is kept as a bare pointer and handed back on each error, so it must live until
    // the callback is removed with the handle returned here.
    return errors_.add(f, context);
}

void gips_engine_manager::remove_error_callback(tag_service_callback_handle* handle) {
    errors_.remove(handle);
}

}  // namespace rmc_audio
