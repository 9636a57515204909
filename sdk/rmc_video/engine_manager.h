#pragma once
// The one core video engine shared by every video channel: the
// process-wide list (gips_video_eng_list) that hands it to the channels and
// counts them, and the manager (gips_video_engine_manager) that holds the
// engine reference and fans the engine's alarms out to the channels that
// registered for them.
//
// Sharing: get_engine always reuses the first manager (whatever its camera
// id); the last release keeps the only manager, marked free, with its
// engine reference, for the next channel. The list lives from the first
// create_eng_list to the free_eng_list that brings its use count to 0;
// rmc_video_init takes one use that is never returned.
//
// Threads: the list's lock serialises get_engine, release_engine,
// register_cb and unregister_cb (lock order: the list, then a manager's
// callbacks). The alarms arrive on the engine's threads and call the
// callbacks under the manager's callback list lock; a callback that adds
// or removes a callback of that manager meets "add() side effect" or
// "remove() side effect".

#include <memory>
#include <vector>

#include "sdk/core_video/IZCoreVideo.h"
#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/zcl/sf/callback_list.h"
#include "sdk/zcl/sys/mutex.h"

namespace rmc_video {

// The kind of an engine notification; the data is one int.
enum cb_type { cb_performance = 0, cb_brightness = 1, cb_local_frame_rate = 2, cb_no_picture = 3 };
using engine_callback = void (*)(cb_type type, void* data, void* context);

class gips_video_engine_manager final : public IZCoreVideo::Callback {
  public:
    // Takes an engine reference and becomes its alarm receiver; throws
    // "SetCallback failed lasterr=[%d]" (the reference given back first).
    explicit gips_video_engine_manager(int capture_device);
    ~gips_video_engine_manager() override;
    gips_video_engine_manager(const gips_video_engine_manager&) = delete;
    gips_video_engine_manager& operator=(const gips_video_engine_manager&) = delete;

    void terminate();
    void reset_devices(int capture_device);

    void PerformanceAlarm(int alarm) override;
    void BrightnessAlarm(int alarm) override;
    void LocalFrameRate(int frame_rate) override;
    // 1 when the engine's flag is false (pictures again), 0 when true.
    void NoPictureAlarm(bool no_picture) override;

    IZCoreVideo::Engine* engine() const { return engine_; }
    int capture_device() const { return capture_d_; }

    // Kept by the list (under its lock).
    tag_service_callback_handle* add(engine_callback f, void* context);
    void remove(tag_service_callback_handle* handle);
    int ref_cnt_ = 1;
    bool free_ = true;

  private:
    void notify(cb_type type, int value);

    IZCoreVideo::Engine* engine_;
    int capture_d_ = 0;
    zcl::callback_list<engine_callback> callbacks_;
};

class gips_video_eng_list {
  public:
    gips_video_eng_list();
    virtual ~gips_video_eng_list();
    gips_video_eng_list(const gips_video_eng_list&) = delete;
    gips_video_eng_list& operator=(const gips_video_eng_list&) = delete;

    // The shared engine for a channel (see above).
    IZCoreVideo::Engine& get_engine(const tag_rmc_video_create_info& info);
    // Drops one use; throws " " for an engine no manager holds.
    void release_engine(IZCoreVideo::Engine& engine);
    tag_service_callback_handle* register_cb(IZCoreVideo::Engine& engine, engine_callback f,
                                             void* context);
    // A handle that is not registered changes nothing.
    void unregister_cb(IZCoreVideo::Engine& engine, tag_service_callback_handle* handle);

    // What the tests look at.
    std::size_t size();
    gips_video_engine_manager* front();

  private:
    static int get_device_id(const tag_rmc_video_create_info& info);
    gips_video_engine_manager& find_enginfo(IZCoreVideo::Engine& engine);

    zcl::sys::mutex mutex_;
    std::vector<std::shared_ptr<gips_video_engine_manager>> engines_;
};

// The process-wide list: made on first use, counted per use.
gips_video_eng_list* create_eng_list();
void free_eng_list();

}  // namespace rmc_video
