#include "platform/media/AudioDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/Resampler.h"
#include "platform/media/Wav.h"

namespace media {

namespace {

class NullCapture final : public CaptureDevice {
  public:
    bool start() override { return true; }
    void stop() override {}
    bool read(int16_t* frame) override {
        std::fill(frame, frame + kFrameSamples, int16_t(0));
        return true;
    }
};

class NullPlayout final : public PlayoutDevice {
  public:
    bool start() override { return true; }
    void stop() override {}
    bool write(const int16_t*) override { return true; }
};

class FileCapture final : public CaptureDevice {
  public:
    explicit FileCapture(std::string path) : path_(std::move(path)) {}
    bool start() override {
        auto wav = readWav(path_);
        if (!wav) {
            return false;
        }
        // A file of minutes is taken over as it is where it can be: a mono
        // file at the engine's rate is neither mixed down nor resampled.
        std::vector<int16_t> mono =
            wav->channels == 1 ? std::move(wav->samples) : mixDown(wav->samples, wav->channels);
        samples_.clear();
        if (wav->sampleRate == kEngineRate) {
            samples_ = std::move(mono);
        } else {
            Resampler resampler(wav->sampleRate, kEngineRate);
            resampler.process(mono.data(), mono.size(), samples_);
        }
        position_ = 0;
        return true;
    }
    void stop() override {}
    bool read(int16_t* frame) override {
        for (size_t i = 0; i < kFrameSamples; ++i) {
            frame[i] = position_ < samples_.size() ? samples_[position_++] : 0;
        }
        return true;
    }

  private:
    static std::vector<int16_t> mixDown(const std::vector<int16_t>& samples, int channels) {
        const auto step = static_cast<size_t>(channels);
        std::vector<int16_t> mono(samples.size() / step);
        for (size_t frame = 0; frame < mono.size(); ++frame) {
            int sum = 0;
            for (size_t c = 0; c < step; ++c) {
                sum += samples[frame * step + c];
            }
            mono[frame] = static_cast<int16_t>(sum / channels);
        }
        return mono;
    }

    std::string path_;
    std::vector<int16_t> samples_;
    size_t position_ = 0;
};

// Stopped from another thread while the playout thread may be writing: the
// file is closed between two frames, never under a write.
class FilePlayout final : public PlayoutDevice {
  public:
    explicit FilePlayout(std::string path) : path_(std::move(path)) {}
    bool start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return writer_.open(path_, kEngineRate, 2);
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_.close();
    }
    bool write(const int16_t* frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return writer_.write(frame, kFrameSamples * 2);
    }

  private:
    std::string path_;
    std::mutex mutex_;
    WavWriter writer_;
};

bool hasPrefix(const std::string& name, const char* prefix, std::string& rest) {
    const size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0) {
        return false;
    }
    rest = name.substr(n);
    return true;
}

}  // namespace

std::unique_ptr<CaptureDevice> makeCaptureDevice(const std::string& name) {
    std::string rest;
    if (name == "null") {
        return std::make_unique<NullCapture>();
    }
    if (hasPrefix(name, "file:", rest) && !rest.empty()) {
        return std::make_unique<FileCapture>(rest);
    }
    if (name == "pulse") {
        return makePulseCapture("");
    }
    if (hasPrefix(name, "pulse:", rest)) {
        return makePulseCapture(rest);
    }
    return nullptr;
}

std::unique_ptr<PlayoutDevice> makePlayoutDevice(const std::string& name) {
    std::string rest;
    if (name == "null") {
        return std::make_unique<NullPlayout>();
    }
    if (hasPrefix(name, "file:", rest) && !rest.empty()) {
        return std::make_unique<FilePlayout>(rest);
    }
    if (name == "pulse") {
        return makePulsePlayout("");
    }
    if (hasPrefix(name, "pulse:", rest)) {
        return makePulsePlayout(rest);
    }
    return nullptr;
}

}  // namespace media
