#pragma once
// The engine's sound devices: a capture device gives 10 ms frames of mono
// audio at the engine's rate, a playout device takes 10 ms frames of stereo.
//
// Devices are chosen by name:
//   "null"            silence in, output discarded
//   "file:<path>"     capture reads the WAV at <path> (any rate, mono or
//                     stereo) in a loop, wrapping to its start at its end,
//                     as it is when the device starts (its decoded sound
//                     shared with the devices that start while the file is
//                     unchanged); a device started again on an unchanged
//                     file in the program's run (the next call, a device
//                     reset) carries on where the last one let go of it;
//                     playout writes a stereo WAV at the engine's rate to
//                     <path>: anew at its first start in the program's
//                     run, carried on at each start after it
//   "pulse[:<name>]"  the sound server's default (or named) source or sink
// The null and file devices are paced by the engine on its clock; the
// sound-server device paces itself (read and write block until the server
// has taken or given a frame).

#include <cstdint>
#include <memory>
#include <string>

namespace media {

constexpr int kEngineRate = 16000;
constexpr int kFrameMs = 10;
constexpr size_t kFrameSamples = kEngineRate * kFrameMs / 1000;  // 160

class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;
    // True when read() blocks until the device has a frame.
    virtual bool pacesItself() const { return false; }
    [[nodiscard]] virtual bool start() = 0;
    // Stops the device; a read() blocked in another thread returns false.
    virtual void stop() = 0;
    // One frame of kFrameSamples mono samples.
    [[nodiscard]] virtual bool read(int16_t* frame) = 0;
};

class PlayoutDevice {
  public:
    virtual ~PlayoutDevice() = default;
    virtual bool pacesItself() const { return false; }
    [[nodiscard]] virtual bool start() = 0;
    // Stops the device; a write() in another thread returns false.
    virtual void stop() = 0;
    // One frame of kFrameSamples stereo sample pairs.
    [[nodiscard]] virtual bool write(const int16_t* frame) = 0;
};

// Null when the name is unknown or the device cannot be made.
std::unique_ptr<CaptureDevice> makeCaptureDevice(const std::string& name);
std::unique_ptr<PlayoutDevice> makePlayoutDevice(const std::string& name);

// The sound-server devices (PulseDevice.cpp); `name` empty for the default.
std::unique_ptr<CaptureDevice> makePulseCapture(const std::string& name);
std::unique_ptr<PlayoutDevice> makePulsePlayout(const std::string& name);

}  // namespace media
