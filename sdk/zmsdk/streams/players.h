#pragma once
// The SDK's tone players.
//
// zmsdk::rtttl_player plays an RTTTL ring tone from a file on a thread of
// its own (zcl::rtttl::threaded_player); a file that cannot be opened
// plays nothing and reports nothing.
//
// zmsdk::file_player<T> (T rmc::audio::wav_player or mp3_player), made by
// zmsdk::create_file_player by the file's extension, plays a sound file
// into a channel once or in a loop: a looping player restarts the file on
// its own thread at every end of the file, and ends the loop on an error
// event or when a restart fails (the failure is logged and reaches the
// owner as an error event, rmc_pin_event_error with rmc_error_start). Every
// event of the current pass's pin reaches the owner's callback first.
//
// zmsdk::audio_player rings a sound file on a chosen output device through
// a channel of its own; zmsdk::create_zmdm_audio_device opens the device a
// description names.
//
//   auto ringback = zmsdk::create_file_player(channel, "ringback.wav", true, on_event);
//   ringback.reset();   // stops it: the loop thread is joined, the pin released
//
// Failures: the constructors throw (texts below) and leave nothing running.
// Threads: construction and destruction on the owner's thread; the events
// on the media control's threads, where the player only sets a flag and
// wakes its loop thread, which does the restarts.

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "sdk/zcl/sys/event.h"
#include "sdk/zmsdk/common/device_choice.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/streams/local_play.h"

namespace zcl {
namespace rtttl {
class threaded_player;
class tone_sink;
}  // namespace rtttl
namespace sys {
class thread_functor;
}
}  // namespace zcl

namespace zmdm {
namespace audio {

// One audio device service handle; the last holder releases it.
class device {
  public:
    device(tag_service_handle* handle, const zmsdk::audio_device_functions& api);
    ~device();
    device(const device&) = delete;
    device& operator=(const device&) = delete;
    tag_service_handle* handle() const { return handle_; }

  private:
    tag_service_handle* handle_;
    const zmsdk::audio_device_functions& api_;
};

}  // namespace audio
}  // namespace zmdm

namespace zmsdk {

using zmdm_audio_device_ptr = std::shared_ptr<zmdm::audio::device>;

// Opens the device of `description` (capture devices when `capture`):
// selection kind 3 the first whose name equals the description's, any
// other kind the first with flag bit 0. zcl::exception "Unable to create
// the audio device service", "Unable to create the device by type and
// name" (kind 3) or "Unable to create the device by type"; every device
// tried and not kept is released.
zmdm_audio_device_ptr create_zmdm_audio_device(
    const media_device_info& description, bool capture,
    const audio_device_functions& api = zmdm_audio_device_functions());

class rtttl_player {
  public:
    explicit rtttl_player(const std::string& path, bool repeat,
                          zcl::rtttl::tone_sink* sink = nullptr);
    virtual ~rtttl_player();
    bool playing() const { return player_ != nullptr; }

  private:
    std::shared_ptr<zcl::rtttl::threaded_player> player_;
};

class file_player_base {
  public:
    virtual ~file_player_base();

  protected:
    explicit file_player_base(rmc::audio::callback owner) : owner_(std::move(owner)) {}
    rmc::audio::callback owner_;
};

using file_player_ptr = std::shared_ptr<file_player_base>;

template <class T>
class file_player final : public file_player_base {
  public:
    // Throws zcl::exception "unable to open the wav file: [<path>]" and
    // std::runtime_error "player: unable to start" (or the pin's texts).
    file_player(rmc::audio::channel& channel, const std::string& path, bool loop,
                rmc::audio::callback owner);
    ~file_player() override;

    void on_event(int code, void* data);
    bool looping() const { return thread_ != nullptr && !stopped_; }

  private:
    void start();
    void loop_proc();

    rmc::audio::channel& channel_;
    std::atomic<bool> stopped_{false};
    std::fstream file_;
    std::unique_ptr<T> player_;
    zcl::sys::event wake_{false, std::string()};
    std::unique_ptr<zcl::sys::thread_functor> thread_;
};

extern template class file_player<rmc::audio::wav_player>;
extern template class file_player<rmc::audio::mp3_player>;

// An MP3 player for the extension ".mp3" (any case), else a WAV player.
file_player_ptr create_file_player(rmc::audio::channel& channel, const std::string& path, bool loop,
                                   rmc::audio::callback owner);

class audio_player {
  public:
    // Throws what create_zmdm_audio_device throws, std::runtime_error
    // "unable to create the channel", and the file player's failures.
    audio_player(const media_device_info& device, const std::string& path, bool loop,
                 rmc::audio::callback owner,
                 const audio_device_functions& api = zmdm_audio_device_functions());
    virtual ~audio_player();

  private:
    zmdm_audio_device_ptr device_;
    std::unique_ptr<rmc::audio::channel> channel_;
    file_player_ptr player_;
};

}  // namespace zmsdk
