#pragma once
// What a channel sends, from the engine's 10 ms frames to its codec's rate,
// and the file it plays as its microphone.
//
// A file that takes the microphone's place at the codec's own rate (an
// 8 kHz file to an 8 kHz codec) goes to the codec as the file has it, with
// no conversion up to the engine's rate and back, in every frame nothing is
// added to at the engine's rate; a frame with a conference's mix or an
// in-band tone in it takes the engine's path. Between the two paths the
// file's sound runs on without a sample lost or repeated: on the way back to
// the file's own rate, the file's samples still inside the converters go
// out first.
//
// The codec's buffer starts empty (the sending starts, a codec is set):
// when the first frame after takes the engine's path through a fresh
// converter, what the converter holds back (its reach ahead) goes before
// it as silence, so that its 10 ms come out whole and a packet goes out with
// the last frame it is made of. Only there: a file's sound through a
// converter started afresh on its way runs on as it is.
//
// Threads: none of its own; the channel calls it under its send lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/FileSource.h"
#include "platform/media/Resampler.h"

namespace media {

class SendSamples {
  public:
    explicit SendSamples(int codecRate = 8000);

    // A new codec rate: the converters start afresh (a codec of the rate
    // they convert to takes on what they hold).
    void setCodecRate(int rate);
    // The file that takes the microphone's place (or, with `mix`, is added
    // to it), its first sample the first the converters give after what
    // went before; null stops it.
    void setFile(std::unique_ptr<FileSource> file, bool mix);
    // The codec's buffer is empty: the next frame, on the engine's path
    // through a fresh converter, comes out whole.
    void startBuffer() { primeNext_ = true; }
    FileSource* file() const { return file_.get(); }

    // A frame with nothing added at the engine's rate: the file's next
    // 10 ms appended to `out` at the codec's rate, and true, when the file
    // takes the microphone's place at that rate; false (nothing taken) when
    // the frame is to take the engine's path.
    bool takeDirect(std::vector<int16_t>& out);
    // The engine's path: the file stored in (or added to) the microphone's
    // frame of kFrameSamples; the file stops at its end.
    void fileIntoFrame(int16_t* frame);
    // The engine's path: the frame converted to the codec's rate, appended
    // to `out`.
    void convert(const int16_t* frame, std::vector<int16_t>& out);

  private:
    void restart();
    bool fileAtCodecRate() const;
    void appendScaled(const int16_t* in, size_t count, std::vector<int16_t>& out) const;

    int codecRate_;
    std::unique_ptr<FileSource> file_;
    bool fileMix_ = false;
    std::unique_ptr<Resampler> down_;  // engine → codec
    std::vector<int16_t> native_;      // one read of the file
    // While counting: the file's samples last fed up to the engine's rate.
    std::vector<int16_t> recent_;
    bool direct_ = false;     // the last frame went straight to the codec
    bool fresh_ = true;       // down_ has converted nothing yet
    bool primeNext_ = false;  // startBuffer() before the next frame
    // Since the converters started afresh, every frame carried the file in
    // the microphone's place at the codec's rate (whatever was added to
    // it): the file's samples fed up and the codec's samples that came out,
    // the difference still inside.
    bool counting_ = false;
    uint64_t fed_ = 0;
    uint64_t out_ = 0;
};

}  // namespace media
