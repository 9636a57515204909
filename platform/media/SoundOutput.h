#pragma once
// The output of the user interface's short sounds: system sounds (a sound
// file played once) and vibration, as the UI layer's sound player asks for
// them.
//
// Two outputs:
//   - the sound server's (PulseAudio through its simple API), made only
//     where a server runs: each sound is one playback stream, played to its
//     end by the output's worker thread, one sound after another; vibration,
//     which a computer has no motor for, is a short low buzz;
//   - the null sink, which plays nothing and records what it was asked to
//     play: where no server runs (CI) and in tests.
// makeSoundOutput() gives the first when it can, else the second.
//
// Threads: every member may be called from any thread. play() and vibrate()
// return at once; `done` is called once the sound has played, or could not
// be (by the null sink at once, on the calling thread; by the sound
// server's output on its worker thread). Destroying the server's output
// drops the sounds not yet begun (their `done` is still called) and waits
// for the one playing.
//
// Sound files are read with libsndfile (AIFF, WAV and the other formats it
// knows) as 16-bit samples; a file it cannot read plays nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace media {

// A sound file's samples, interleaved.
struct SoundFile {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    double seconds() const {
        return rate > 0 && channels > 0
                   ? static_cast<double>(samples.size()) / channels / static_cast<double>(rate)
                   : 0.0;
    }
};

// Nothing when the file is missing, unreadable or holds no sound.
std::optional<SoundFile> readSoundFile(const std::string& path);

class SoundOutput {
  public:
    using Done = std::function<void()>;
    virtual ~SoundOutput() = default;

    // Plays the file once. False (and `done` called at once) when it
    // cannot be read.
    virtual bool play(const std::string& path, Done done) = 0;
    virtual void vibrate() = 0;

    // The output's volume from 0 to 1.
    float outputVolume() const;
    // Listeners get each new volume (on the thread that changed it).
    int addVolumeListener(std::function<void(float)> listener);
    void removeVolumeListener(int id);

    // The sound server's name for the output ("null" for the null sink).
    virtual std::string name() const = 0;

  protected:
    void volumeChanged(float volume);

  private:
    mutable std::mutex mutex_;
    float volume_ = 1.0f;
    int nextListener_ = 1;
    std::vector<std::pair<int, std::function<void(float)>>> listeners_;
};

// Records instead of playing.
class NullSoundOutput : public SoundOutput {
  public:
    struct Played {
        std::string path;  // empty for vibration
        bool vibration = false;
        double seconds = 0;
    };

    bool play(const std::string& path, Done done) override;
    void vibrate() override;
    std::string name() const override { return "null"; }

    std::vector<Played> played() const;
    void clear();
    // As if the user changed the hardware volume.
    void setOutputVolume(float volume) { volumeChanged(volume); }

  private:
    mutable std::mutex mutex_;
    std::vector<Played> played_;
};

// Whether a sound server runs (none is started to find out).
bool soundServerRuns();

// The sound server's output; null when no server runs (none is started).
std::shared_ptr<SoundOutput> makePulseSoundOutput();
// The sound server's output where a server runs, else the null sink.
std::shared_ptr<SoundOutput> makeSoundOutput();

}  // namespace media
