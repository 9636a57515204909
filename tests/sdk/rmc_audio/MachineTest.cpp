/*
 * Drives the audio service's state machine by hand: tests post events to the channel's queue, let
 * pump_messages() take them, then read the completions, the log and the reports caught by a
 * recorder. One test sends the same table of requests through the start, idle and final states and
 * compares each result with an expected outcome. The others cover a second start, a registration
 * that jumps the queue, the order of failure reports and a new attempt after a failed init. Since
 * nothing runs between posting and pumping, several events can be queued first and their order
 * checked afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/media/Engine.h"
#include "platform/media/VoiceEngine.h"
#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/service.h"
#include "sdk/zcl/sf/events.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

namespace ev = rmc_audio::fsm::event;
using completion = std::shared_ptr<zcl::sf::complete_event>;

// What a state does with a request.
enum outcome {
    refused,     // waited: released with completed false, nothing logged
    handled,     // waited: completed true; others: taken without a complaint
    failed,      // waited: completed false (a pin of no pin of the channel), no complaint
    unexpected,  // "unexpected event: <id>" logged; a waiter is released with false
    dropped,     // taken silently
};

// A hand-pumped channel (priority 0): every step happens in pump().
class MachineTest : public RmcAudioFixture {
  protected:
    void SetUp() override {
        RmcAudioFixture::SetUp();
        channel = std::make_unique<rmc_audio::service>(record(0));
        channel->pump_messages();
        tag_service_callback_handle* cb = nullptr;
        // The event carries the address of the local `cb`, which is filled in when the event is
        // taken. The pump below therefore has to run before this function returns.
        queue().post(zcl::sf::event::register_callback("rmc_audio", "rmca", &cb,
                                                       &recorder::callback, &recorder_),
                     zcl::smx::priority::front);
        channel->pump_messages();
        ASSERT_NE(cb, nullptr);
    }
    void TearDown() override {
        // The channel goes first, while the fixture's recorder, whose address it holds, still
        // exists.
        channel.reset();
        RmcAudioFixture::TearDown();
    }
    zcl::smx::event_queue& queue() { return channel->get_queue(); }

    template <class E>
    completion post(const E& e) {
        // The completion is fetched from the event before posting, so the test can still ask for
        // the result after the queue is done with the event. It stays null for events that are not
        // synch events, and check() tells the two kinds apart by that.
        completion done;
        if constexpr (std::is_base_of_v<zcl::sf::synch_event, E>) {
            done = e.completion_ptr();
        }
        queue().post(e);
        return done;
    }

    // Posts one request of every id but 0 to 3, each with valid records.
    struct request {
        int id;
        std::function<completion()> post;
    };
    std::vector<request> requests() {
        // Wraps a maker so that the event is built when the request is posted, not when the table
        // is. Each post thus has a fresh completion. The makers refer only to members of the
        // fixture, so they stay valid after requests() returns.
        auto p = [this](auto make) { return [this, make] { return post(make()); }; };
        return {
            {4, p([&] { return ev::count_codecs(&number); })},
            {5, p([&] { return ev::get_codec_info(0, &codec); })},
            {6, p([&] { return ev::get_codec_capability(0, &capability); })},
            {7, p([&] { return ev::update_send_codec(&list); })},
            {8, p([&] { return ev::update_recv_codec(&list, nullptr); })},
            {9, p([&] { return ev::get_audio_eng(&eng); })},
            {10, p([] { return ev::set_dtmf_payload(101); })},
            {11, p([] { return ev::enable_dtmf_feedback(); })},
            {12, p([&] { return ev::send_dtmf(&dtmf); })},
            {13, p([] { return ev::play_dtmf_tone(1); })},
            {14, p([] { return ev::enable_filter(7, true); })},
            {15, p([&] { return ev::set_echo_info(&echo); })},
            {16, p([&] { return ev::set_noise_suppression_info(&ns); })},
            {17, p([&] { return ev::set_agc_info(&agc); })},
            {18, p([&] { return ev::set_vad_info(&vad); })},
            {19, p([] { return ev::enable_vad(); })},
            {20, p([] {
                 return ev::add_to_conference({true, false, false});
             })},
            {21, p([&] { return ev::create_auxin_pin(&pin, &pin_info); })},
            {22, p([&] { return ev::create_broadcast_pin(&pin, &pin_info); })},
            {23, p([&] { return ev::create_local_play_pin(&pin, &pin_info); })},
            {24, p([&] { return ev::create_transport_input_pin(&pin, &input_info); })},
            {25, p([&] { return ev::create_capture_pin(&pin, &capture_info); })},
            {26, p([&] { return ev::create_auxout_pin(&pin, &aux_info); })},
            {27, p([&] { return ev::create_local_rec_pin(&pin, &pin_info); })},
            {28, p([&] { return ev::create_transport_output_pin(&pin, &output_info); })},
            {29, p([&] { return ev::create_rendering_pin(&pin, &render_info); })},
            {30, p([&] { return ev::create_local_rendering_pin(&pin, &pin_info); })},
            {31, p([] { return ev::set_audio_volume_scale(1.0f, nullptr); })},
            {32, p([&] { return ev::get_audio_volume_scale(&scale, nullptr); })},
            {33, p([] { return ev::set_audio_volume_pan(0.5f, 0.5f, nullptr); })},
            {34, p([&] { return ev::get_audio_volume_pan(&scale, &scale, nullptr); })},
            {35, p([] { return ev::pin_set_loop_mode(); })},
            {36, p([] { return ev::pin_set_volume(3, nullptr); })},
            {37, p([&] { return ev::pin_get_volume(&number, nullptr); })},
            {38, p([] { return ev::pin_set_mute(true, nullptr); })},
            {39, p([] { return ev::pin_start(nullptr); })},
            {40, p([] { return ev::pin_stop(nullptr); })},
            {41, p([&] { return ev::register_pin_callback(nullptr, nullptr, nullptr, &handle); })},
            {42, p([] { return ev::release_pin(nullptr); })},
            {43, p([] { return ev::unregister_pin_callback(nullptr, nullptr); })},
            {44, p([&] { return ev::get_stats(&stats); })},
            {45, p([] { return ev::exception_event("failed"); })},
            {46, p([] { return ev::notify_send_local_rtcp(); })},
            {47, p([] { return ev::engine_error(8035, 99); })},
        };
    }

    // Lines of the log that end in the complaint about `id`.
    int complaints(int id) const {
        const std::string complaint = "unexpected event: " + std::to_string(id);
        int n = 0;
        for (const std::string& line : logLines()) {
            // Only the end of the line is compared. A plain search for id 4 would also find
            // "unexpected event: 45". The size test comes first because the subtraction would wrap
            // around on a shorter line.
            n += line.size() >= complaint.size() &&
                 line.compare(line.size() - complaint.size(), complaint.size(), complaint) == 0;
        }
        return n;
    }

    // Judges one request after it was pumped. `complaints_before` takes out lines logged by
    // earlier phases, which use the same ids. The outcomes are not all distinguishable here:
    // refused and failed both mean a completion of false without a complaint, and for a request
    // without a completion, handled and dropped both mean just that no complaint was logged.
    void check(int id, outcome expected, const completion& done, int complaints_before,
               const char* state) {
        SCOPED_TRACE(std::string(state) + " id " + std::to_string(id));
        EXPECT_EQ(complaints(id) - complaints_before, expected == unexpected ? 1 : 0);
        if (done) {
            EXPECT_EQ(done->completed(), expected == handled);
        } else {
            // A request that nobody waits for cannot be refused, so this catches an expectation at
            // odds with the kind of event.
            EXPECT_NE(expected, refused);
        }
    }

    std::unique_ptr<rmc_audio::service> channel;
    // The records below are the targets and arguments of requests(). They belong to the fixture
    // because the events hold their addresses until the queue is pumped, and all phases write to
    // the same ones.
    int number = 0;
    rmc_audio_codec_info codec{};
    rmc_audio_codec_capability capability{};
    rmc_audio_codec_list list{};
    rmc_audio_eng_info eng{};
    rmc_audio_dtmf_info dtmf{1, false, 0};
    rmc_audio_echo_info echo{1, 0};
    rmc_audio_noise_suppression_info ns{1, 1};
    rmc_audio_agc_info agc{5};
    rmc_audio_vad_info vad{0, 1, false};
    rmc_audio_input_pin_info pin_info{};
    rmc_audio_transport_input_pin_info input_info{rmc_pin_rtcp_input, {}, 5};
    rmc_audio_transport_output_pin_info output_info{rmc_pin_rtp_output, {}, false};
    rmc_audio_capture_pin_info capture_info{0};
    rmc_audio_rendering_pin_info render_info{0};
    rmc_audio_output_pin_info aux_info{rmc_audio_format_pcm};
    tag_pin_dummy* pin = nullptr;
    float scale = 0;
    void* handle = nullptr;
    rmc_audio_stats stats{};
};

// What idle does with each request of requests(), whose pin requests name
// no pin of the channel.
outcome in_idle(int id) {
    // The failed ids are requests that need a real pin and were given null. Some others also carry
    // a null pin but count as handled; for those that nobody waits for, such as 38, this says only
    // that idle logs no complaint.
    switch (id) {
        case 8:
        case 32:
        case 34:
        case 37:
        case 40:
        case 41:
        case 42:
        case 43:
            return failed;
        default:
            return handled;
    }
}

// Runs the whole table in three states of one channel. The order of the phases is part of the
// test: each `enter` moves the machine on from where the phase before left it, and the first does
// nothing because the channel has not been started yet.
TEST_F(MachineTest, RequestsByState) {
    struct phase {
        const char* name;
        std::function<void()> enter;
        std::function<outcome(int id)> expected;
    } phases[] = {
        {"start", [] {},
         [](int id) { return rmc_audio::fsm::is_waited(id) ? refused : unexpected; }},
        {"idle", [&] { queue().post(ev::start()); }, [](int id) { return in_idle(id); }},
        {"final", [&] { queue().post(ev::stop()); },
         [](int id) { return rmc_audio::fsm::is_waited(id) ? refused : dropped; }},
    };
    for (const phase& ph : phases) {
        ph.enter();
        channel->pump_messages();
        for (const request& r : requests()) {
            // The count is taken before the post, so that only a complaint caused by this request
            // makes a difference.
            const int before = complaints(r.id);
            const completion done = r.post();
            channel->pump_messages();
            check(r.id, ph.expected(r.id), done, before, ph.name);
        }
    }
    // Idle's reports: the failure of exception_event (45), the local quality
    // of the RTP output pin (46) and nothing for the engine error of another
    // channel (47).
    EXPECT_EQ(recorder_.events(), (std::vector<std::pair<int, int>>{{0, 0}, {14, 0}}));
}

TEST_F(MachineTest, StartWhileIdleIsUnexpected) {
    // Both starts wait in the queue. The first takes the machine to idle, so the second, whose id
    // is 2, is met there and logged. The single channel creation shows that it did not set up the
    // engine again.
    queue().post(ev::start());
    queue().post(ev::start());
    channel->pump_messages();
    EXPECT_EQ(complaints(2), 1);
    EXPECT_EQ(count("GIPSVE_CreateChannel="), 1);
}

TEST_F(MachineTest, RegistrationOvertakesQueuedRequests) {
    queue().post(ev::start());
    channel->pump_messages();
    recorder late;
    queue().post(ev::exception_event("queued first"));
    tag_service_callback_handle* cb = nullptr;
    // Front priority puts this ahead of the exception queued above. In plain posting order the
    // exception would be reported before `late` was registered, and its list would stay empty.
    queue().post(
        zcl::sf::event::register_callback("rmc_audio", "rmca", &cb, &recorder::callback, &late),
        zcl::smx::priority::front);
    channel->pump_messages();
    EXPECT_EQ(late.events(), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(MachineTest, AFailedRequestIsReportedAfterWhatWasQueued) {
    queue().post(ev::start());
    channel->pump_messages();
    rmc_audio_eng_info own{};
    // This is pumped on its own because `own.channel` is needed to build the engine error below.
    // An error that names another channel is not reported.
    const completion asked = post(ev::get_audio_eng(&own));
    channel->pump_messages();
    ASSERT_TRUE(asked->completed());

    // The three events go in together. The request for codec 999 fails first, but its report goes
    // behind what is already queued, so the codec count is still answered and the engine error is
    // reported ahead of it.
    const completion failing = post(ev::get_codec_info(999, &codec));
    const completion next = post(ev::count_codecs(&number));
    queue().post(ev::engine_error(8035, own.channel));
    channel->pump_messages();
    EXPECT_FALSE(failing->completed());
    EXPECT_TRUE(next->completed());
    EXPECT_GT(number, 0);
    EXPECT_EQ(count("transition failed"), 1);
    // The engine error queued behind the failure comes first, then the failure.
    EXPECT_EQ(recorder_.events(), (std::vector<std::pair<int, int>>{{0, 8035}, {0, 0}}));
}

TEST_F(MachineTest, AFailedInitIsReportedAndTriedAgain) {
    // An engine that is initialised already refuses the channel's init.
    rmc_audio::engine_environment broken;
    broken.devices = devices;
    // The engine is left initialised on purpose, and only the base interface is given back. The
    // engine itself goes to the caller.
    broken.create_engine = [] {
        media::EngineSettings settings;
        settings.ownThreads = false;
        GIPSVoiceEngine* e = GIPSVoiceEngine::Create(settings);
        GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(e);
        base->GIPSVE_Init();
        base->GIPSVE_Release();
        return e;
    };
    // The environment has to be in place before the start event is pumped, as that is when the
    // engine is made.
    rmc_audio::set_engine_environment(broken);
    queue().post(ev::start());
    channel->pump_messages();
    EXPECT_EQ(recorder_.events(), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(rmc_audio::create_eng_list()->size(), 0u);  // nothing of it stays listed
    rmc_audio::free_eng_list();
    // The failed init leaves the machine in its start state, shown by the same two signs as in
    // RequestsByState: a waited request is released with false, and one that nobody waits for is
    // logged as unexpected.
    const completion refused_count = post(ev::count_codecs(&number));
    queue().post(ev::pin_set_mute(true, nullptr));
    channel->pump_messages();
    EXPECT_FALSE(refused_count->completed());
    EXPECT_EQ(complaints(38), 1);

    install_environment();
    // The same channel is started again, now with a working engine. The count is queued behind the
    // start, so it is answered only if that start has reached idle.
    queue().post(ev::start());
    const completion counted = post(ev::count_codecs(&number));
    channel->pump_messages();
    EXPECT_TRUE(counted->completed());
    EXPECT_GT(number, 0);
}

}  // namespace
}  // namespace rmcatest
