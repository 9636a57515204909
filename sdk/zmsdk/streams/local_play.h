#pragma once
// Sound files played into an audio channel through a local-play pin.
//
// rmc::audio::player (kinds wav_player and mp3_player) is the object form
// of one local-play pin over a std::istream: it makes the pin, answers the
// pin's read requests (rmc_pin_event_read_data) from the stream and hands
// its other events (rmc_pin_event_error, rmc_pin_event_started,
// rmc_pin_event_stream_position, rmc_pin_event_end_of_stream) to its owner.
// A read that fails other than at the end of the stream is caught: the
// bytes read so far are delivered, it is logged, and the owner receives an
// error event (rmc_pin_event_error, rmc_error_file), so the thread that
// asked for the data goes on.
//
// zmsdk::sound_player plays one file into a call's channel for the sound
// track and the sound board, from start() until the end of the file or
// stop(), with a volume that can be changed while it plays (unless
// locked) and, for MP3 files only, a start offset for its position
// reports.
//
//   zmsdk::sound_player track(channel, "/sounds/track.mp3", on_event, false, 0.8f, 5000);
//   track.start();              // "player: unable to start" when refused
//   track.set_volume(0.5f);
//   track.stop();
//
// Threads: construction, start, stop, set_volume and destruction on the
// owner's thread; the events, and the owner's callback, on the media
// control's threads (reads on its playing thread, positions and the end
// on its timers); the owner's callback only hands them on.

#include <fstream>
#include <istream>
#include <memory>
#include <string>

#include "sdk/zmsdk/streams/audio_pins.h"

namespace rmc {
namespace audio {

// The settings of a local-play pin (rmc_audio_local_play_pin_info).
using local_play_info = rmc_audio_local_play_pin_info;

// A pin's error event as the owner receives it.
struct player_error_event {
    pin_event_head head;
    int32_t error;
};

// A read request (rmc_pin_event_read_data) of the pin.
struct read_request_event {
    pin_event_head head;
    int32_t size;
    void* buffer;
    int32_t delivered;
};

class player : public pin_wrapper {
  public:
    ~player() override { release(); }
    const local_play_info& settings() const { return settings_; }

  protected:
    // For MP3 (format 1) the stream's length is filled in.
    player(channel& c, std::istream& stream, const local_play_info& settings,
           const callback& owner);
    // Makes the pin, from the most derived constructor (pin_wrapper.h).
    // Throws "player: unable to create local_play_pin", "player: unable
    // to register callback".
    void open(channel& c);
    void on_event(int code, void* data) override;

  private:
    int read(void* buffer, int size);

    std::istream& stream_;
    local_play_info settings_;
    callback owner_;
};

// Released in the most derived destructor (see audio_pins.h).
class wav_player final : public player {
  public:
    wav_player(channel& c, std::istream& stream, const local_play_info& settings,
               const callback& owner)
        : player(c, stream, settings, owner) {
        open(c);
    }
    ~wav_player() override { release(); }
};

class mp3_player final : public player {
  public:
    mp3_player(channel& c, std::istream& stream, const local_play_info& settings,
               const callback& owner)
        : player(c, stream, settings, owner) {
        open(c);
    }
    ~mp3_player() override { release(); }
};

}  // namespace audio
}  // namespace rmc

namespace zmsdk {

// The extension of `path` lowered: from its last '.' to the end; empty
// when there is none or the only one is the first character.
std::string lowered_extension(const std::string& path);

class sound_player {
  public:
    // Prepares the player without starting it; a file that cannot be
    // opened leaves it without one (start and set_volume then do nothing).
    sound_player(rmc::audio::channel& channel, const std::string& path,
                 const rmc::audio::callback& owner, bool volume_locked, float volume,
                 int start_offset);
    ~sound_player();
    sound_player(const sound_player&) = delete;
    sound_player& operator=(const sound_player&) = delete;

    // Plays from the beginning; throws "player: unable to start".
    void start();
    // Ends playback and closes the file.
    void stop();
    void set_volume(float volume);
    const rmc::audio::player* player() const { return player_.get(); }

  private:
    std::fstream file_;
    std::unique_ptr<rmc::audio::player> player_;
    bool volume_locked_;
};

}  // namespace zmsdk
