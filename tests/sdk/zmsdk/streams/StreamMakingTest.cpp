// How an audio stream is made: its channel's engine starts on the
// channel's thread while the stream asks its transport's discovery (a
// callee's before it chooses its send codecs), so that the candidates are
// gathered while the engine gets ready, and the
// channel's codecs are read in one request; a channel opened ahead for the
// stream's description (at the dial) is taken over with what it reported.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/VoiceEngine.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zcl/log/call_trace.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"

namespace streamstest {
namespace {

class StreamMakingTest : public AudioRoadFixture {
  protected:
    // A's offer (through the SIP layer's writer and reader), once A's
    // discovery is over.
    std::shared_ptr<zmsdk::media_connection_info> callers_offer() {
        make(a, true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}));
        a.stream->start_local_discovery(nullptr, 10000);
        if (!drive([&] { return a.infos == 2; })) {
            ADD_FAILURE() << "the caller's discovery did not end";
            return nullptr;
        }
        return std::make_shared<zmsdk::media_connection_info>(
            through_sdp(a.stream->get_local_connection_info()));
    }
};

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

// Engines are made only once `step` is marked (or after a generous limit);
// `marked` says whether it was by then.
void make_engines_after(step_watch& step, bool& marked,
                        const std::shared_ptr<rmc_audio::audio_devices>& devices) {
    rmc_audio::engine_environment environment;
    environment.create_engine = [&step, &marked] {
        marked = step.wait(std::chrono::seconds(10));
        media::EngineSettings engine_settings;
        engine_settings.ownThreads = false;
        return GIPSVoiceEngine::Create(engine_settings);
    };
    environment.devices = devices;
    rmc_audio::set_engine_environment(std::move(environment));
}

// The engine of the caller's channel is made only once the transport has
// started detecting its candidates (or after a generous limit): a stream
// that waited for its engine before asking discovery would leave the
// detection unstarted for the whole limit.
TEST_F(StreamMakingTest, TheCallersDiscoveryIsAskedBeforeTheStreamWaitsForItsEngine) {
    ASSERT_TRUE(stun.ready());
    step_watch detection("detection-started");
    bool detecting_at_engine = false;
    make_engines_after(detection, detecting_at_engine, devices);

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

// The same at the callee, which chooses its send codecs towards the
// offer: the choice waits for the engine, so a stream that chose them
// before asking discovery would leave the detection unstarted meanwhile.
TEST_F(StreamMakingTest, TheCalleesDiscoveryIsAskedBeforeItChoosesItsSendCodecs) {
    ASSERT_TRUE(stun.ready());
    const auto offer = callers_offer();
    ASSERT_NE(offer, nullptr);
    // Watched from here on: the caller's detections are over.
    step_watch detection("detection-started");
    bool detecting_at_engine = false;
    make_engines_after(detection, detecting_at_engine, devices);

    make(b, false, streamstest::audio_media(zmsdk_media_sendrecv, {"null"}, {"file:" + played}));
    b.stream->start_local_discovery(offer, 10000);
    EXPECT_FALSE(b.stream->send_codecs().codecs.empty());
    EXPECT_TRUE(detecting_at_engine);
    ASSERT_TRUE(drive([&] { return b.infos == 2; }));
    hang_up();
    install_environment();
}

// A caller's stream made before its relay is known asks its discovery but
// leaves its receive codecs, and reports no candidates, until the relay is
// given and the discovery finished; then both come, and its description
// has them.
TEST_F(StreamMakingTest, AStreamMadeBeforeItsRelayFinishesItsDiscoveryOnceGiven) {
    ASSERT_TRUE(stun.ready());
    relay_later = true;
    make(a, true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}));
    a.stream->start_local_discovery(nullptr, 10000);
    EXPECT_TRUE(a.stream->awaits_relay());
    EXPECT_TRUE(a.stream->receive_codecs().codecs.empty()) << "left for later";
    EXPECT_FALSE(drive([&] { return a.infos > 0; }, 20));
    a.stream->set_relay("127.0.0.1", 80, kToken);
    EXPECT_FALSE(a.stream->awaits_relay());
    a.stream->finish_local_discovery();
    EXPECT_FALSE(a.stream->receive_codecs().codecs.empty());
    ASSERT_TRUE(drive([&] { return a.infos == 2; }));
    EXPECT_FALSE(a.stream->get_local_connection_info().codecs.codecs.empty());
}

// A callee's stream made before its relay is known, with the offer: its
// discovery returns without waiting for the channel's engine (the engine
// here is made only once the relay is given), so that the call's thread
// can hand the relay over; the send codecs are chosen towards the offer
// when the discovery is finished.
TEST_F(StreamMakingTest, ACalleesStreamMadeBeforeItsRelayChoosesItsSendCodecsOnceGiven) {
    ASSERT_TRUE(stun.ready());
    const auto offer = callers_offer();
    ASSERT_NE(offer, nullptr);
    step_watch relay_given("relay-given");
    bool given_at_engine = false;
    make_engines_after(relay_given, given_at_engine, devices);

    relay_later = true;
    make(b, false, streamstest::audio_media(zmsdk_media_sendrecv, {"null"}, {"file:" + played}));
    b.stream->start_local_discovery(offer, 10000);
    EXPECT_TRUE(b.stream->send_codecs().codecs.empty()) << "left for later";
    EXPECT_TRUE(b.stream->receive_codecs().codecs.empty()) << "left for later";
    b.stream->set_relay("127.0.0.1", 80, kToken);
    b.stream->finish_local_discovery();
    EXPECT_TRUE(given_at_engine) << "the discovery waited for the engine";
    EXPECT_FALSE(b.stream->send_codecs().codecs.empty());
    EXPECT_FALSE(b.stream->receive_codecs().codecs.empty());
    ASSERT_TRUE(drive([&] { return b.infos == 2; }));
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

// The channel opened ahead for the stream's description is the stream's:
// taken over, not opened again, its codecs read once discovery is asked.
TEST_F(StreamMakingTest, AStreamTakesTheChannelOpenedAheadForItsDescription) {
    ASSERT_TRUE(stun.ready());
    auto media = streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"});
    auto ahead = std::make_shared<zmsdk::audio_channel_ahead>(
        media, 1, nullptr, streamstest::fake_device_functions(devices));
    ASSERT_NE(ahead->channel(), nullptr);
    const tag_service_handle* opened = ahead->channel()->handle;
    make(a, true, media, ahead);
    EXPECT_EQ(ahead->channel(), nullptr);
    ASSERT_NE(a.stream->channel(), nullptr);
    EXPECT_EQ(a.stream->channel()->handle, opened);
    EXPECT_EQ(a.stream->capture_device_count(), 1u);
    a.stream->start_local_discovery(nullptr, 10000);
    ASSERT_TRUE(drive([&] { return a.infos == 2; }));
    EXPECT_FALSE(a.stream->receive_codecs().codecs.empty());
    EXPECT_EQ(count("firing event: get_codec_capabilities"), 1);
}

// A channel opened for another description is not taken: the stream opens
// its own, and the one ahead is stopped and released when let go of.
TEST_F(StreamMakingTest, AChannelOpenedForAnotherDescriptionIsNotTaken) {
    ASSERT_TRUE(stun.ready());
    auto other = streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"});
    auto ahead = std::make_shared<zmsdk::audio_channel_ahead>(
        other, 1, nullptr, streamstest::fake_device_functions(devices));
    ASSERT_NE(ahead->channel(), nullptr);
    const tag_service_handle* opened = ahead->channel()->handle;
    make(a, true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}),
         ahead);
    ASSERT_NE(a.stream->channel(), nullptr);
    EXPECT_NE(a.stream->channel()->handle, opened);
    ASSERT_NE(ahead->channel(), nullptr);
    EXPECT_EQ(ahead->channel()->handle, opened);
    ahead.reset();
    EXPECT_EQ(rmc_audio_count_codecs(const_cast<tag_service_handle*>(opened)), 0);
    a.stream->start_local_discovery(nullptr, 10000);
    EXPECT_FALSE(a.stream->receive_codecs().codecs.empty());
}

// What the channel reported before the stream took it reaches the
// stream's session: an engine that cannot start is the channel's error 0.
TEST_F(StreamMakingTest, TheChannelsErrorBeforeTheTakeReachesTheSession) {
    rmc_audio::engine_environment environment;
    environment.create_engine = []() -> GIPSVoiceEngine* { return nullptr; };
    environment.devices = devices;
    rmc_audio::set_engine_environment(std::move(environment));
    auto media = streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"});
    auto ahead = std::make_shared<zmsdk::audio_channel_ahead>(
        media, 1, nullptr, streamstest::fake_device_functions(devices));
    ASSERT_NE(ahead->channel(), nullptr);
    // Refused once the start (and with it the failed init) was handled.
    EXPECT_EQ(rmc_audio_count_codecs(ahead->channel()->handle), 0);
    make(a, true, media, ahead);
    a.handle_events();
    EXPECT_EQ(a.channel_errors, std::vector<int>{0});
    hang_up();
    install_environment();
}

// A callee's channel takes its settings before its send codecs: a peer
// whose G.729 has no annex B turns the voice detection off, and off it
// stays once the receive codecs are read.
TEST_F(StreamMakingTest, TheSendCodecsTurnTheVoiceDetectionOffAfterTheSettings) {
    ASSERT_TRUE(stun.ready());
    make(a, true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}));
    a.stream->start_local_discovery(nullptr, 10000);
    ASSERT_TRUE(drive([&] { return a.infos == 2; }));
    auto offer = std::make_shared<zmsdk::media_connection_info>(
        through_sdp(a.stream->get_local_connection_info()));
    auto g729 = std::make_shared<zmsdk::audio_codec>("G729", 18, 8000);
    g729->fmtp = "annexb=no";
    offer->codecs.codecs = {g729};
    make(b, false, streamstest::audio_media(zmsdk_media_sendrecv, {"null"}, {"file:" + played}));
    b.stream->start_local_discovery(offer, 10000);
    ASSERT_EQ(b.stream->send_codecs().codecs.size(), 1u);
    const rmc_audio_eng_info eng = engine_of(b.stream->channel()->handle);
    GIPSVECodec* codec = GIPSVECodec::GetInterface(eng.engine);
    bool enabled = true;
    int mode = 0;
    bool dtx = false;
    ASSERT_EQ(codec->GIPSVE_GetVADStatus(eng.channel, enabled, mode, dtx), 0);
    codec->Release();
    EXPECT_FALSE(enabled);
}

}  // namespace
}  // namespace streamstest
