// How a caller's audio stream is made: its channel's engine starts on the
// channel's thread while the stream asks its transport's discovery, so that
// the candidates are gathered while the engine gets ready, and the
// channel's codecs are read in one request.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/media/VoiceEngine.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zcl/log/call_trace.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"

namespace streamstest {
namespace {

using StreamMakingTest = AudioRoadFixture;

// Whether a step of the call trace was marked (any thread).
class step_watch {
  public:
    explicit step_watch(const char* step) : step_(step) {
        zcl::call_trace::set_observer(&observer_);
    }
    ~step_watch() { zcl::call_trace::set_observer(nullptr); }
    step_watch(const step_watch&) = delete;
    step_watch& operator=(const step_watch&) = delete;

    // Waits until the step was marked, at most `limit`: whether it was.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return seen_changed_.wait_for(lock, limit, [&] { return seen_; });
    }

  private:
    static void report(const char* step, const void*, int64_t, void* context) {
        auto* self = static_cast<step_watch*>(context);
        if (std::strcmp(step, self->step_) != 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->seen_ = true;
        self->seen_changed_.notify_all();
    }

    const char* step_;
    zcl::call_trace::observer observer_{&step_watch::report, this};
    std::mutex mutex_;
    std::condition_variable seen_changed_;
    bool seen_ = false;
};

// The engine of the caller's channel is made only once the transport has
// started detecting its candidates (or after a generous limit): a stream
// that waited for its engine before asking discovery would leave the
// detection unstarted for the whole limit.
TEST_F(StreamMakingTest, TheCallersDiscoveryIsAskedBeforeTheStreamWaitsForItsEngine) {
    ASSERT_TRUE(stun.ready());
    step_watch detection("detection-started");
    bool detecting_at_engine = false;
    rmc_audio::engine_environment environment;
    environment.create_engine = [&] {
        detecting_at_engine = detection.wait(std::chrono::seconds(10));
        media::EngineSettings engine_settings;
        engine_settings.ownThreads = false;
        return GIPSVoiceEngine::Create(engine_settings);
    };
    environment.devices = devices;
    rmc_audio::set_engine_environment(std::move(environment));

    make(a, true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}));
    a.stream->start_local_discovery(nullptr, 10000);
    // The codecs were read, so the engine was made.
    EXPECT_FALSE(a.stream->receive_codecs().codecs.empty());
    EXPECT_TRUE(detecting_at_engine);
    ASSERT_TRUE(drive([&] { return a.infos == 2; }));
    EXPECT_FALSE(a.stream->get_local_connection_info().codecs.codecs.empty());
    hang_up();
    install_environment();
}

// The stream asks its channel for every codec capability at once, not for
// the count and then each codec: one wait for the channel's thread.
TEST_F(StreamMakingTest, TheChannelsCodecsAreReadInOneRequest) {
    ASSERT_TRUE(stun.ready());
    make(a, true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}));
    a.stream->start_local_discovery(nullptr, 10000);
    ASSERT_TRUE(drive([&] { return a.infos == 2; }));
    EXPECT_FALSE(a.stream->receive_codecs().codecs.empty());
    EXPECT_EQ(count("firing event: get_codec_capabilities"), 1);
    EXPECT_EQ(count("firing event: count_codecs"), 0);
}

}  // namespace
}  // namespace streamstest
