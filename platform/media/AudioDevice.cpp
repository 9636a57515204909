#include "platform/media/AudioDevice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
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

// The decoded sound of capture files (mono at the engine's rate), shared
// by the devices that open the same file while it stays as it was: the
// same file (device and inode), size, modification and change times. An
// engine opens its capture device again at each device reset, and decoding
// a file of minutes costs milliseconds each time; a file changed since is
// read again. The last few files are kept.
class CaptureFileCache {
  public:
    using Samples = std::shared_ptr<const std::vector<int16_t>>;

    static CaptureFileCache& shared() {
        static CaptureFileCache cache;
        return cache;
    }

    // The file's sound; null when it cannot be read.
    Samples samples(const std::string& path) {
        const std::optional<Stamp> stamp = stampOf(path);
        if (!stamp) {
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Entry& e : entries_) {
                if (e.path == path && e.stamp == *stamp) {
                    return e.samples;
                }
            }
        }
        // Stamped before reading: a change while it is read is seen next time.
        Samples decoded = decode(path);
        if (decoded == nullptr) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
        if (entries_.size() >= kCachedFiles) {
            entries_.erase(entries_.begin());
        }
        entries_.push_back({path, *stamp, decoded});
        return decoded;
    }

  private:
    static constexpr size_t kCachedFiles = 4;

    struct Stamp {
        dev_t device;
        ino_t inode;
        off_t size;
        int64_t modified;  // ns
        int64_t changed;   // ns
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        std::string path;
        Stamp stamp;
        Samples samples;
    };

    static int64_t nanoseconds(const timespec& t) {
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    static std::optional<Stamp> stampOf(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return std::nullopt;
        }
        return Stamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
                     nanoseconds(st.st_ctim)};
    }

    static Samples decode(const std::string& path) {
        auto wav = readWav(path);
        if (!wav) {
            return nullptr;
        }
        // A file of minutes is taken over as it is where it can be: a mono
        // file at the engine's rate is neither mixed down nor resampled.
        std::vector<int16_t> mono =
            wav->channels == 1 ? std::move(wav->samples) : mixDown(wav->samples, wav->channels);
        if (wav->sampleRate == kEngineRate) {
            return std::make_shared<const std::vector<int16_t>>(std::move(mono));
        }
        std::vector<int16_t> resampled;
        Resampler resampler(wav->sampleRate, kEngineRate);
        resampler.process(mono.data(), mono.size(), resampled);
        return std::make_shared<const std::vector<int16_t>>(std::move(resampled));
    }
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

    std::mutex mutex_;
    std::vector<Entry> entries_;  // the least recently read first
};

class FileCapture final : public CaptureDevice {
  public:
    explicit FileCapture(std::string path) : path_(std::move(path)) {}
    bool start() override {
        samples_ = CaptureFileCache::shared().samples(path_);
        position_ = 0;
        return samples_ != nullptr;
    }
    void stop() override {}
    bool read(int16_t* frame) override {
        const size_t available = samples_ != nullptr ? samples_->size() : 0;
        for (size_t i = 0; i < kFrameSamples; ++i) {
            frame[i] = position_ < available ? (*samples_)[position_++] : 0;
        }
        return true;
    }

  private:
    std::string path_;
    CaptureFileCache::Samples samples_;
    size_t position_ = 0;
};

// Whether this program began the playout file before (it has from now on):
// the first start of a file's device in a run writes it anew, the later ones
// (a change of route, the next call) carry it on.
bool playoutFileBegun(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> begun;
    std::lock_guard<std::mutex> lock(mutex);
    return !begun.insert(path).second;
}

// Stopped from another thread while the playout thread may be writing: the
// file is closed between two frames, never under a write.
class FilePlayout final : public PlayoutDevice {
  public:
    explicit FilePlayout(std::string path) : path_(std::move(path)) {}
    bool start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return playoutFileBegun(path_) ? writer_.append(path_, kEngineRate, 2)
                                       : writer_.open(path_, kEngineRate, 2);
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
