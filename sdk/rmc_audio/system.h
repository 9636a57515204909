#pragma once
// The context of an audio channel's machine (rmc_audio::system): the
// channel's share of a voice engine, its engine channel, its engine
// settings and its statistics, and the client callbacks.
//
// init() and uninit() run on the machine's thread (entry of idle and of
// final). init() takes a use of the engine list, an engine for the create
// record's devices, registers for the engine's errors, creates the engine
// channel, makes the settings and statistics, unmutes the microphone and
// writes the devices into the call's statistics (key 553); when a step
// fails, what was taken is given back before the exception leaves, so a
// failed init leaves nothing behind and may be tried again. uninit()
// gives everything back; both do nothing when there is nothing to do.
//
// Engine errors arrive on the engine's thread and only post engine_error
// to the machine; error_handler (machine thread) reports those of the
// channel's own engine channel as client code 0.

#include <memory>

#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/stats.h"
#include "sdk/zcl/sf/system.h"

namespace rmc_audio {

class gips_engine_manager;
class gips_eng_list;

class system : public zcl::sf::system {
  public:
    system(zcl::smx::event_queue& queue, const tag_rmc_audio_create_info& info);
    ~system() override;

    void init();
    void uninit();

    void error_handler(int error, int channel);
    static void static_engine_error_callback(int error, int channel, void* context);
    void engine_error_callback(int error, int channel);
    // Signals client code 0 with the error code.
    void report_channel_error(int error);

    bool initialised() const { return initialised_; }
    gips_engine_manager* manager() const { return manager_; }
    GIPSVoiceEngine* engine() const;
    int channel() const { return channel_; }
    util::gips* settings() const { return settings_.get(); }
    const std::shared_ptr<stats::gips>& statistics() const { return stats_; }
    const tag_rmc_audio_create_info& info() const { return info_; }

  private:
    int create_chid();
    void release_chid(int ch);
    void report_devices();
    // Gives back what init took, in reverse order; never throws.
    void roll_back() noexcept;

    tag_rmc_audio_create_info info_;
    gips_eng_list* list_ = nullptr;
    gips_engine_manager* manager_ = nullptr;
    tag_service_callback_handle* error_registration_ = nullptr;
    int channel_ = -1;
    std::unique_ptr<util::gips> settings_;
    std::shared_ptr<stats::gips> stats_;
    bool initialised_ = false;
};

}  // namespace rmc_audio
