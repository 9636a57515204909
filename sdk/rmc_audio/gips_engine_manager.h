#pragma once
// One shared voice engine (gips_engine_manager) and the process-wide list
// that shares them between audio channels (gips_eng_list).
//
// A channel asks the list for an engine for its create record's devices:
// (a device service the current devices do not list resolves as their
// default device of its type) every channel whose devices resolve to the
// same names and sources gets
// the same manager, counted by ref_cnt_; the last release destroys it (or,
// on a platform whose audio session cannot be deactivated with flags,
// keeps the last one marked free for the next channel to take over).
// Each get_engine selects the devices on the engine once, after the audio
// session is active: devices the engine has open already stay open as they
// are (opening them again is for a change of route, which the route-change
// listener handles), others are opened at once.
//
// Threads. The list's lock serialises get_engine and release_engine (and
// with them device enumeration and engine construction); they run on the
// channels' machine threads. CallbackOnError runs on the engine's thread
// and hands each error to the registered callbacks under the callback
// list's mutex. The route-change listener runs on the thread that fires the
// audio session's property (audio_session.h). The playout set is under a
// recursive lock of its own.
//
// Failures throw zcl::exception through RMCA_THROW. A manager whose engine
// cannot be initialised is not kept: get_engine throws "init failed" and
// nothing stays listed.

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/audio_devices.h"
#include "sdk/zcl/sf/callback_list.h"
#include "sdk/zcl/sys/mutex.h"

namespace rmc_audio {

// A receiver of engine errors: (error, engine channel or -1, context).
using engine_error_callback = void (*)(int error, int channel, void* context);

// Where engines and devices come from; a test installs its own.
struct engine_environment {
    // Makes a new voice engine (default: GIPSVoiceEngine::Create()).
    std::function<GIPSVoiceEngine*()> create_engine;
    // The sound devices to choose from (default: engine_devices).
    std::shared_ptr<audio_devices> devices;
};
// Replaces the environment (null members keep the defaults); any thread,
// before channels are created.
void set_engine_environment(engine_environment environment);
audio_devices& current_devices();

class gips_engine_manager final : public GIPSVoiceEngineObserver {
  public:
    // Creates and initialises the engine on the devices it serves (the
    // engine's own when those cannot be opened; the list selects them again,
    // see select_devices); a failure is logged ("init failed"), the engine
    // terminated and failed() set.
    gips_engine_manager(const std::string& rendering_device, const std::string& capture_device,
                        int rendering_source, int capture_source,
                        const tag_rmc_audio_create_info& info);
    ~gips_engine_manager() override;
    gips_engine_manager(const gips_engine_manager&) = delete;
    gips_engine_manager& operator=(const gips_engine_manager&) = delete;

    void init(const tag_rmc_audio_create_info& info);
    // Logs the devices and the record's logged-only fields and selects the
    // devices on the engine, which opens them unless they are the ones it
    // has open; failures are logged only.
    void select_devices(const tag_rmc_audio_create_info& info);
    void terminate();

    [[nodiscard]] bool start_playout(int ch);
    bool stop_playout(int ch);  // throws "not started=[%d]" or the engine's failure
    bool play_out_started(int ch);
    void add_play_out_ch(int ch);
    void delete_play_out_ch(int ch);
    // Installs the receive codecs of an engine channel; playout is stopped
    // around the change and started again. Counts outside 1..32 are refused.
    [[nodiscard]] bool update_recv_codec(int ch, const rmc_audio_codec_list* list);

    void CallbackOnError(int errCode, int channel) override;
    // The engine's route-change listener: resets its sound devices.
    static void propertyListener(void* client_data, uint32_t property, uint32_t size,
                                 const void* value);

    tag_service_callback_handle* add_error_callback(engine_error_callback f, void* context);
    void remove_error_callback(tag_service_callback_handle* handle);

    GIPSVoiceEngine* engine() const { return engine_; }
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

    // Kept by the list (under its lock).
    std::string rendering_device_;
    std::string capture_device_;
    int rendering_source_;
    int capture_source_;
    int ref_cnt_ = 1;
    bool free_ = false;

  private:
    // GIPSVE_Init on the devices this manager serves (see the .cpp).
    int init_on_devices();

    GIPSVoiceEngine* engine_;
    GIPSVEBase* base_ = nullptr;
    GIPSVEHardware* hw_ = nullptr;
    GIPSVECodec* codec_ = nullptr;
    GIPSVEDTMF* dtmf_ = nullptr;
    GIPSVERTP_RTCP* rtcp_ = nullptr;
    GIPSVEVQE* vqe_ = nullptr;
    GIPSVEVolumeControl* vol_ = nullptr;
    GIPSVENetwork* net_ = nullptr;
    GIPSVEFile* file_ = nullptr;
    bool listening_routes_ = false;
    bool observing_ = false;
    bool failed_ = false;
    std::string failure_;
    zcl::callback_list<engine_error_callback> errors_;
    zcl::sys::mutex playout_lock_;
    std::vector<int> play_out_chs_;
};

class gips_eng_list {
  public:
    gips_eng_list();
    virtual ~gips_eng_list();
    gips_eng_list(const gips_eng_list&) = delete;
    gips_eng_list& operator=(const gips_eng_list&) = delete;

    // The shared engine for the record's devices (see above).
    gips_engine_manager& get_engine(const tag_rmc_audio_create_info& info);
    // Drops one use; throws "list is empty" for a manager it does not hold.
    void release_engine(gips_engine_manager& manager);

    std::size_t size();

  private:
    struct resolved {
        std::string name = "iphone";
        int source = 0;
    };
    static resolved resolve(int mask, tag_service_handle* device, int type);
    static void activate_session();

    zcl::sys::mutex lock_;
    std::vector<std::shared_ptr<gips_engine_manager>> engines_;
};

// The process-wide list: made on first use, counted per user, destroyed by
// its last user.
gips_eng_list* create_eng_list();
void free_eng_list();
// The name behind a device service handle (logged with its details).
std::string get_device_id(tag_service_handle* device);

// The engine's trace file: <dir>gips_voice[_YYYYmmdd_HHMMSS].log, with dir
// the directory of `logs_path` when given, else $HOME/Library/Logs/ when
// `home` is set and not empty, else none; the stamp is `now` in local time.
std::string gips_trace_path(const std::string* logs_path, const char* home, bool time_stamp,
                            std::time_t now);

}  // namespace rmc_audio
