#include "platform/media/SoundOutput.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>

namespace media {

// ---- sound files ----

std::optional<SoundFile> readSoundFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        return std::nullopt;
    }
    SoundFile sound;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    // Short sounds only: at most a minute of at most eight channels.
    const bool sane = info.channels > 0 && info.channels <= 8 && info.samplerate > 0 &&
                      info.samplerate <= 192000 && info.frames > 0 &&
                      info.frames <= static_cast<sf_count_t>(info.samplerate) * 60;
    if (sane) {
        sound.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
        const sf_count_t read = sf_readf_short(file, sound.samples.data(), info.frames);
        sound.samples.resize(static_cast<size_t>(std::max<sf_count_t>(read, 0)) *
                             static_cast<size_t>(info.channels));
    }
    sf_close(file);
    if (sound.samples.empty()) {
        return std::nullopt;
    }
    return sound;
}

// ---- volume ----

float SoundOutput::outputVolume() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_;
}

int SoundOutput::addVolumeListener(std::function<void(float)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void SoundOutput::removeVolumeListener(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void SoundOutput::volumeChanged(float volume) {
    std::vector<std::function<void(float)>> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        volume_ = std::clamp(volume, 0.0f, 1.0f);
        volume = volume_;
        for (const auto& l : listeners_) {
            listeners.push_back(l.second);
        }
    }
    for (const auto& l : listeners) {
        l(volume);
    }
}

// ---- the null sink ----

bool NullSoundOutput::play(const std::string& path, Done done) {
    const auto sound = readSoundFile(path);
    if (sound) {
        std::lock_guard<std::mutex> lock(mutex_);
        played_.push_back(Played{path, false, sound->seconds()});
    }
    if (done) {
        done();
    }
    return sound.has_value();
}

void NullSoundOutput::vibrate() {
    std::lock_guard<std::mutex> lock(mutex_);
    played_.push_back(Played{"", true, 0});
}

std::vector<NullSoundOutput::Played> NullSoundOutput::played() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
}

void NullSoundOutput::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    played_.clear();
}

// ---- the sound server ----

namespace {

// How long the look for a running server may take.
constexpr auto kProbeBound = std::chrono::seconds(2);

// Whether a sound server runs (never starting one), and the volume of its
// default sink from 0 to 1 when it does.
std::optional<float> probeServer() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) {
        return std::nullopt;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "zelvo sounds");
    std::optional<float> volume;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + kProbeBound;
        const auto step = [&] {
            if (std::chrono::steady_clock::now() > deadline ||
                pa_mainloop_prepare(loop, 100 * 1000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0) {
                return false;
            }
            return true;
        };
        pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(state) && step()) {
        }
        if (state == PA_CONTEXT_READY) {
            struct Answer {
                bool done = false;
                float volume = 1.0f;
            } answer;
            pa_operation* op = pa_context_get_sink_info_by_name(
                context, "@DEFAULT_SINK@",
                [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                    auto* a = static_cast<Answer*>(data);
                    if (eol == 0 && info) {
                        a->volume = static_cast<float>(pa_cvolume_avg(&info->volume)) /
                                    static_cast<float>(PA_VOLUME_NORM);
                    } else {
                        a->done = true;
                    }
                },
                &answer);
            while (op && !answer.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
                   step()) {
            }
            if (op) {
                pa_operation_unref(op);
            }
            volume = answer.volume;
        }
        pa_context_disconnect(context);
    }
    if (context) {
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return volume;
}

// The buzz that stands for vibration: 300 ms of a low tone, pulsed.
SoundFile buzz() {
    SoundFile sound;
    sound.rate = 22050;
    sound.channels = 1;
    const int frames = sound.rate * 3 / 10;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sound.rate;
        const double gate = std::fmod(t, 0.1) < 0.07 ? 1.0 : 0.0;
        sound.samples.push_back(
            static_cast<int16_t>(gate * 6000.0 * std::sin(2.0 * pi * 150.0 * t)));
    }
    return sound;
}

class PulseSoundOutput : public SoundOutput {
  public:
    explicit PulseSoundOutput(float volume) {
        volumeChanged(volume);
        worker_ = std::thread([this] { run(); });
    }
    ~PulseSoundOutput() override {
        std::deque<Job> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            dropped.swap(jobs_);
        }
        changed_.notify_all();
        worker_.join();
        for (auto& job : dropped) {
            if (job.done) {
                job.done();
            }
        }
    }

    bool play(const std::string& path, Done done) override {
        auto sound = readSoundFile(path);
        if (!sound) {
            if (done) {
                done();
            }
            return false;
        }
        enqueue(Job{std::move(*sound), path, std::move(done)});
        return true;
    }
    void vibrate() override { enqueue(Job{buzz(), "vibration", nullptr}); }
    std::string name() const override { return "pulse"; }

  private:
    struct Job {
        SoundFile sound;
        std::string title;
        Done done;
    };

    void enqueue(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }

    void run() {
        while (true) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            playToTheEnd(job);
            if (job.done) {
                job.done();
            }
        }
    }

    static void playToTheEnd(const Job& job) {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_S16NE;
        sampleFormat.rate = static_cast<uint32_t>(job.sound.rate);
        sampleFormat.channels = static_cast<uint8_t>(job.sound.channels);
        int error = 0;
        pa_simple* stream =
            pa_simple_new(nullptr, "zelvo", PA_STREAM_PLAYBACK, nullptr, job.title.c_str(),
                          &sampleFormat, nullptr, nullptr, &error);
        if (!stream) {
            return;
        }
        if (pa_simple_write(stream, job.sound.samples.data(),
                            job.sound.samples.size() * sizeof(int16_t), &error) == 0) {
            (void)pa_simple_drain(stream, &error);
        }
        pa_simple_free(stream);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace

bool soundServerRuns() {
    return probeServer().has_value();
}

std::shared_ptr<SoundOutput> makePulseSoundOutput() {
    const auto volume = probeServer();
    if (!volume) {
        return nullptr;
    }
    return std::make_shared<PulseSoundOutput>(*volume);
}

std::shared_ptr<SoundOutput> makeSoundOutput() {
    if (auto pulse = makePulseSoundOutput()) {
        return pulse;
    }
    return std::make_shared<NullSoundOutput>();
}

}  // namespace media
