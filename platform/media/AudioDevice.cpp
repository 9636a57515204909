#include "platform/media/AudioDevice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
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

// What tells a file apart from what it was: the same file (device and
// inode), size, modification and change times.
struct FileStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t modified;  // ns
    int64_t changed;   // ns
    bool operator==(const FileStamp&) const = default;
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
    struct Sound {
        Samples samples;  // null when the file cannot be read
        FileStamp stamp;
    };

    static CaptureFileCache& shared() {
        static CaptureFileCache cache;
        return cache;
    }

    // The file's sound and the stamp of the file it was read from.
    Sound sound(const std::string& path) {
        const std::optional<FileStamp> stamp = stampOf(path);
        if (!stamp) {
            return {};
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Entry& e : entries_) {
                if (e.path == path && e.stamp == *stamp) {
                    return {e.samples, e.stamp};
                }
            }
        }
        // Stamped before reading: a change while it is read is seen next time.
        Samples decoded = decode(path);
        if (decoded == nullptr) {
            return {};
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
        if (entries_.size() >= kCachedFiles) {
            entries_.erase(entries_.begin());
        }
        entries_.push_back({path, *stamp, decoded});
        return {decoded, *stamp};
    }

  private:
    static constexpr size_t kCachedFiles = 4;

    struct Entry {
        std::string path;
        FileStamp stamp;
        Samples samples;
    };

    static int64_t nanoseconds(const timespec& t) {
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    static std::optional<FileStamp> stampOf(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return std::nullopt;
        }
        return FileStamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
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

// Where each capture file's sound was left in this program's run: a device
// started on a file takes it up there (the next call, a device reset), as
// long as the file is the one it was left in; a changed file starts anew.
class CapturePositions {
  public:
    static CapturePositions& shared() {
        static CapturePositions positions;
        return positions;
    }
    size_t resumeAt(const std::string& path, const FileStamp& stamp) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = left_.find(path);
        return it != left_.end() && it->second.stamp == stamp ? it->second.position : 0;
    }
    void leave(const std::string& path, const FileStamp& stamp, size_t position) {
        std::lock_guard<std::mutex> lock(mutex_);
        left_[path] = {stamp, position};
    }

  private:
    struct Left {
        FileStamp stamp;
        size_t position;
    };
    std::mutex mutex_;
    std::map<std::string, Left> left_;
};

// Plays its file in a loop: past the end it wraps to the start. The place
// reached is left for the next device on the file when this one goes (the
// engine lets its devices go once their threads have stopped reading).
class FileCapture final : public CaptureDevice {
  public:
    explicit FileCapture(std::string path) : path_(std::move(path)) {}
    ~FileCapture() override {
        if (sound_.samples != nullptr) {
            CapturePositions::shared().leave(path_, sound_.stamp, position_);
        }
    }
    bool start() override {
        if (sound_.samples != nullptr) {
            CapturePositions::shared().leave(path_, sound_.stamp, position_);
        }
        sound_ = CaptureFileCache::shared().sound(path_);
        if (sound_.samples == nullptr) {
            return false;
        }
        const size_t size = sound_.samples->size();
        position_ = size == 0 ? 0 : CapturePositions::shared().resumeAt(path_, sound_.stamp) % size;
        return true;
    }
    void stop() override {}
    bool read(int16_t* frame) override {
        const size_t size = sound_.samples != nullptr ? sound_.samples->size() : 0;
        if (size == 0) {
            std::fill(frame, frame + kFrameSamples, int16_t(0));
            return true;
        }
        for (size_t i = 0; i < kFrameSamples; ++i) {
            frame[i] = (*sound_.samples)[position_];
            position_ = position_ + 1 == size ? 0 : position_ + 1;
        }
        return true;
    }

  private:
    std::string path_;
    CaptureFileCache::Sound sound_{};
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
