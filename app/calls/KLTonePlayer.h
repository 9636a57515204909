#pragma once
// KLTonePlayer: plays the keypad's tones, sums of sine tones registered as
// lists under keys ("1" to "12"), through a streamed sound output
// (media::SoundStream: 44,100 Hz, 16-bit, two channels) with two buffers
// of 4,410 frames (0.1 s each) kept in flight. playForKey starts a key's
// list (replacing one that plays), stop ends it at once when it is the one
// playing.
//
// The mix of a list: each of its tones contributes nextSample() / m, where
// m is the number of its tones above 0 Hz, scaled by 32767 x volume (0.25
// unless set) and truncated to 16 bits; both channels get the same value.
// With no list playing, or a list without a tone above 0 Hz, the buffer is
// silence.
//
// The output runs on the run loop of the thread that made the player (the
// main loop for the keypad), where the buffers are refilled, so the tones
// and the volume are touched by that thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/calls/KLTone.h"
#include "platform/media/SoundStream.h"

class KLTonePlayer {
  public:
    static constexpr size_t kFramesPerBuffer = 4410;
    static constexpr size_t kBytesPerBuffer = kFramesPerBuffer * 4;
    using ToneList = std::vector<std::shared_ptr<KLTone>>;
    using StreamMaker = std::function<std::unique_ptr<media::SoundStream>(
        media::SoundStreamFormat, media::SoundStream::Refill)>;

    // Players made from now on use `maker` (null: media::makeSoundStream).
    static void setStreamMaker(StreamMaker maker);

    KLTonePlayer();
    ~KLTonePlayer();
    KLTonePlayer(const KLTonePlayer&) = delete;
    KLTonePlayer& operator=(const KLTonePlayer&) = delete;

    // An empty list is ignored.
    void addTones(ToneList tones, const std::string& key);
    void removeTonesForKey(const std::string& key);
    void removeAllTones();
    void playForKey(const std::string& key);
    void stop(const std::string& key);

    float volume() const { return volume_; }
    void setVolume(float volume) { volume_ = volume; }

    bool isPlaying() const { return current_ != nullptr; }
    // The output; null when none could be made.
    media::SoundStream* stream() const { return stream_.get(); }

    // The mix of `tones` into `buffer`: kFramesPerBuffer frames of two
    // channels (silence for none).
    static void fillBuffer(const ToneList* tones, float volume, media::SoundStream::Buffer& buffer);

  private:
    void fillAndEnqueue(media::SoundStream::Buffer& buffer);
    void stopPlaying();

    std::unique_ptr<media::SoundStream> stream_;
    std::vector<media::SoundStream::Buffer*> buffers_;
    std::map<std::string, ToneList> tones_;
    const ToneList* current_ = nullptr;
    std::string currentKey_;
    float volume_ = 0.25f;
};
