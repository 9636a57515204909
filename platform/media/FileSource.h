#pragma once
// Sound files read by a channel through the user's InStream.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/Codecs.h"
#include "platform/media/Resampler.h"
#include "platform/media/VoiceEngine.h"

namespace media {

// The kit's file formats.
constexpr int kFileFormatWav = 1;         // RIFF/WAVE, 16-bit PCM, 8..48 kHz, mono or stereo
constexpr int kFileFormatCompressed = 2;  // a compressed file: AMR-NB ("#!AMR\n")
constexpr int kFileFormatPcm8k = 8;       // raw 16-bit little-endian PCM at 8 kHz

// A file the channel reads for playout or as microphone, converted to the
// engine's rate as it is read, from `startMs` into the sound to `stopMs`
// (0: to its end).
class FileSource {
  public:
    // Null (and `error` set) for a format other than the three, a stream
    // whose start is not of the format, a stop point before the start, or
    // a scale outside 0..10.
    static std::unique_ptr<FileSource> open(InStream* stream, int format, float scale, int startMs,
                                            int stopMs, int& error);
    // Adds (or, with replace, stores) one frame at the engine's rate, its
    // end made whole with silence; false at the end. `fed`, when not null,
    // has the file's samples appended (its own rate, not scaled) that went
    // into the conversion for it.
    bool readFrame(int16_t* frame, bool replace, std::vector<int16_t>* fed = nullptr);
    // Appends the next 10 ms of the sound as the file has it (its own rate,
    // mono, not scaled; fewer samples at its end); false at the end. What
    // waits converted for frames stays where it is: a reader that goes
    // from frames to this way and back calls restartFrames between.
    bool readNative(std::vector<int16_t>& out);
    // Drops what waits converted to the engine's rate and starts the
    // conversion afresh: the next frame starts at the next sample not yet
    // fed to it.
    void restartFrames();
    int rate() const { return rate_; }
    float scale() const { return scale_; }
    // 0, or kVeInvalidArgument for a scale outside 0..10.
    int setScale(float scale);

  private:
    // The next fragment of the sound (mono, the file's rate); false at the end.
    bool pull(std::vector<int16_t>& mono);
    bool pullPcm(std::vector<int16_t>& mono);
    bool pullAmr(std::vector<int16_t>& mono);

    InStream* stream_ = nullptr;
    float scale_ = 1.0f;
    int rate_ = 8000;
    int channels_ = 1;
    std::unique_ptr<AudioDecoder> amr_;
    std::unique_ptr<Resampler> resampler_;
    // One read's bytes and samples, kept for their room.
    std::vector<uint8_t> bytes_;
    std::vector<int16_t> fragment_;
    std::vector<int16_t> native_;  // the file's samples read, not yet taken
    std::vector<int16_t> frames_;  // converted to the engine's rate, waiting
    // Samples (at the file's rate) still to skip and still to play; -1: all.
    int64_t skip_ = 0;
    int64_t left_ = -1;
    bool ended_ = false;
};

}  // namespace media
