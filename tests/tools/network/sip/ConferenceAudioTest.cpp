// The audio of a conference: carol and dave, users of the network
// stand-in, call alice, whose conference joins both calls (its mixer
// answers them); each party says a tone of its own. Every end runs real
// audio streams on a voice engine without threads over a direct path on
// loopback, driven frame by frame by the test; alice's two joined calls
// share her engine, which mixes them. Carol must hear dave and alice,
// dave carol and alice, and neither herself. The conference's leg is
// played by the test (the conference is brought to its connected state by
// the events its leg and client would bring).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/media/AudioDevice.h"
#include "platform/media/Engine.h"
#include "platform/media/Wav.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zcl/smx/barrier.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/conf/service.h"
#include "sdk/zmsdk/in/incoming_record.h"
#include "sdk/zmsdk/in/service.h"
#include "sdk/zmsdk/mixer/service.h"
#include "sdk/zmsdk/out/service.h"
#include "sdk/zmsdk/session/stream_maker.h"
#include "sdk/zmsdk/session_objects/outgoing_session.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/tools/network/sip/VoiceRoadFixture.h"

namespace {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;

const std::map<std::string, double> kTones = {{"alice", 500}, {"carol", 800}, {"dave", 1300}};
constexpr const char* kConferenceId = "5f0c1d2e3a4b5c6d7e8f90a1b2c3d4e5";

// A side's audio streams on the double's devices, every one kept.
class recording_maker final : public zmsdk::stream_maker {
  public:
    explicit recording_maker(std::shared_ptr<rmcatest::fake_devices> devices)
        : devices_(std::move(devices)) {}
    std::shared_ptr<zmsdk::media_stream> make(int, zcl::smx::event_queue& queue,
                                              const zmsdk::stream_allocation_info& allocation,
                                              tag_pod_thread_priority priority,
                                              bool mixed) const override {
        auto s = std::make_shared<zmsdk::audio_stream>(
            queue, allocation, priority, mixed, streamstest::fake_device_functions(devices_));
        std::lock_guard<std::mutex> lock(mutex_);
        made_.push_back(s);
        return s;
    }
    std::vector<std::shared_ptr<zmsdk::audio_stream>> made() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<zmsdk::audio_stream>> out;
        for (const auto& weak : made_) {
            if (auto s = weak.lock()) {
                out.push_back(s);
            }
        }
        return out;
    }

  private:
    std::shared_ptr<rmcatest::fake_devices> devices_;
    mutable std::mutex mutex_;
    mutable std::vector<std::weak_ptr<zmsdk::audio_stream>> made_;
};

using regnet::engine_of;

// The conference's leg as the test plays it: what it is sent stays queued.
class PlayedLeg final : public zmsdk::session_base {
  public:
    int get_type() const override { return outgoing; }
    zcl::smx::event_queue* get_service_queue() override { return &queue; }
    void* get_system_pointer() const override { return nullptr; }
    bool is_pstn_session() const override { return false; }
    void start_session() override {}
    void stop_session() override {}
    bool is_stopped() const override { return false; }
    zcl::smx::event_queue queue;
};

// The statuses a caller's session object posted to its manager.
struct Manager {
    zcl::smx::event_queue queue;
    std::vector<int> states;
    std::vector<int> infos;
    void take() {
        while (auto* holder = queue.pop()) {
            if (holder->id == ev::notify_session_state::id) {
                states.push_back(
                    static_cast<const ev::notify_session_state*>(holder->event)->status);
            } else if (holder->id == ev::notify_session_info::id) {
                infos.push_back(static_cast<const ev::notify_session_info*>(holder->event)->code);
            }
            delete holder;
        }
    }
    bool has(const std::vector<int>& list, int value) const {
        return std::find(list.begin(), list.end(), value) != list.end();
    }
};

// One caller: its session over its outgoing call, its manager, its stream.
struct Caller {
    std::string user;
    regnet::Registration* registration = nullptr;
    std::unique_ptr<recording_maker> maker;
    Manager manager;
    std::shared_ptr<zmsdk::outgoing_session> session;
    std::shared_ptr<zmsdk::audio_stream> stream;
};

class ConferenceAudioTest : public regnet::VoiceRoadFixture {
  protected:
    void SetUp() override {
        // No relay takes the media: direct paths only.
        ASSERT_NO_FATAL_FAILURE(startRoad({.relayToken = "relay-token-of-the-conference",
                                           .tones = {kTones.begin(), kTones.end()},
                                           .toneMs = 6000}));
        routes->addUser("carol", "pw-carol");
        for (const char* user : {"carol", "dave"}) {
            routes->openSession(user);
        }

        alice_ = signIn("alice");
        ASSERT_NE(alice_, nullptr);
        for (Caller* c : {&carol_, &dave_}) {
            c->registration = signIn(c->user);
            ASSERT_NE(c->registration, nullptr);
            c->maker = std::make_unique<recording_maker>(devices_);
        }
        watch_ =
            st_reg_register_callback(alice_->handle(), &ConferenceAudioTest::on_incoming, this);
        ASSERT_NE(watch_, nullptr);
        ASSERT_NO_FATAL_FAILURE(connect_conference());
    }

    void TearDown() override {
        carol_.stream.reset();
        dave_.stream.reset();
        if (conf_ != nullptr) {
            ASSERT_TRUE(finished([&] { conf_->stop(); }));
            ASSERT_TRUE(finished([&] { conf_.reset(); }));
        }
        for (Caller* c : {&carol_, &dave_}) {
            if (c->session != nullptr) {
                ASSERT_TRUE(finished([&] {
                    c->session->stop_session();
                    c->session.reset();
                }));
            }
        }
        if (watch_ != nullptr) {
            st_reg_unregister_callback(alice_->handle(), watch_);
        }
        VoiceRoadFixture::TearDown();
    }

    std::shared_ptr<zmsdk::audio_media_info> audio(const std::string& user) {
        return streamstest::audio_media(zmsdk_media_sendrecv,
                                        {"file:" + root + "/tone-" + user + ".wav"},
                                        {"file:" + played(user)});
    }

    // Alice's conference, threaded, brought to connected by its leg's and
    // client's events.
    void connect_conference() {
        auto info = std::make_shared<zmsdk::conf::service_create_info>(
            1, alice_->protocol(), call_settings_, "127.0.0.1", PNT_None);
        info->to_number = "bob";
        info->signed_in = true;
        info->conference_id = kConferenceId;
        conf_ = std::make_unique<zmsdk::conf::service>(
            info, [](std::shared_ptr<zmsdk::out::service_create_info>, zcl::smx::event_queue&) {
                return std::make_shared<PlayedLeg>();
            });
        conf_->get_queue().post(api::start());
        conf_->get_queue().post(api::initiate_outgoing_session(nullptr));
        conf_->get_queue().post(api::connect_ack(nullptr, true));
        std::promise<bool> passed;
        zcl::smx::post_barrier(conf_->get_queue(), [&](bool taken) { passed.set_value(taken); });
        ASSERT_TRUE(passed.get_future().get());
        ASSERT_STREQ(conf_->get_system().state_name(), "connected");
    }

    // Each INVITE at alice becomes a call handed to her conference, as her
    // manager hands it on (its record marked mixed).
    static void on_incoming(int code, void* data, void* context) {
        if (code != st_reg_cb_incoming_session || data == nullptr) {
            return;
        }
        auto* self = static_cast<ConferenceAudioTest*>(context);
        auto record = zmsdk::in::make_incoming_record(
            self->alice_->protocol(), *static_cast<const tag_st_reg_incoming_session*>(data));
        EXPECT_EQ(record->conference_id, kConferenceId);
        record->settings = self->call_settings_;
        record->local_address = "127.0.0.1";
        record->nat_type = PNT_None;
        record->mixed = true;
        auto call = std::make_shared<zmsdk::in::service>(record, zmsdk::st_session_flat_functions(),
                                                         &self->alice_maker_);
        zmsdk::media_info_list media;
        media.push_back(self->audio("alice"));
        self->conf_->get_queue().post(ev::conf::add_incoming(call, self->call_settings_, media));
    }

    // The main loop pumped and the manual clock following real time until
    // `done` (60 s of real time at most), the callers' reports taken.
    bool drive(const std::function<bool()>& done) {
        return followRealTime([&] {
            carol_.manager.take();
            dave_.manager.take();
            return done();
        });
    }
    // Runs `f` on another thread while driving; false when it did not end.
    bool finished(const std::function<void()>& f) {
        auto done = std::async(std::launch::async, f);
        return drive(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }

    // The caller calls alice naming her conference.
    void dial(Caller& c) {
        auto info = std::make_shared<zmsdk::out::service_create_info>(
            1, c.registration->protocol(), call_settings_, "127.0.0.1", PNT_None);
        info->from_kind = 1;
        info->from_number = c.user;
        info->to_number = "alice";
        info->custom_data = std::string("Z-Conf-Info: conf-id=") + kConferenceId;
        info->signed_in = true;
        c.session = std::make_shared<zmsdk::outgoing_session>();
        c.session->set_service(std::make_shared<zmsdk::out::service>(
                                   info, zmsdk::st_session_flat_functions(), c.maker.get()),
                               &c.manager.queue);
        c.session->start_session();
        c.session->post(api::set_media(nullptr, true, audio(c.user)));
        c.session->post(api::update_media(nullptr, api::update_media::kind_change));
        c.session->post(api::initiate_outgoing_session(nullptr));
    }
    // The conference's answer reaches the caller, who acknowledges it.
    void answered(Caller& c) {
        ASSERT_TRUE(drive([&] {
            return c.manager.has(c.manager.states, zmsdk_request_connect_ack);
        })) << c.user
            << " was not answered";
        c.session->post(api::connect_ack(nullptr));
        ASSERT_TRUE(drive([&] {
            return c.manager.has(c.manager.states, zmsdk_call_established) &&
                   c.manager.has(c.manager.infos, zmsdk_call_info_audio_connected);
        })) << c.user
            << ": no audio";
        const auto made = c.maker->made();
        ASSERT_EQ(made.size(), 1u);
        c.stream = made.front();
        // Every party talks all the time: a caller's echo control would take
        // the others' tones it plays for the echo of its own and hold its
        // microphone down. The host's mix goes out past its echo control.
        GIPSVEVQE* const vqe = GIPSVEVQE::GetInterface(engine_of(*c.stream));
        ASSERT_NE(vqe, nullptr);
        EXPECT_EQ(vqe->GIPSVE_SetECStatus(false), 0);
        vqe->Release();
    }

    // `frames` frames of 10 ms: the callers' engines, then alice's, each
    // side's packets at the other end of each of its calls before that
    // side moves on. Alice's streams are her calls' in the order they were
    // made: carol's first.
    void talk(int frames) {
        const std::vector<std::shared_ptr<zmsdk::audio_stream>> hosts = alice_maker_.made();
        ASSERT_EQ(hosts.size(), 2u);
        ASSERT_EQ(engine_of(*hosts[0]), engine_of(*hosts[1])) << "alice's calls on two engines";
        struct Path {
            zmsdk::audio_stream* from;
            zmsdk::audio_stream* to;
            streamstest::counter sent{rmc_pin_event_write_rtp};
            streamstest::arrivals at;
        };
        Path paths[] = {{carol_.stream.get(), hosts[0].get()},
                        {dave_.stream.get(), hosts[1].get()},
                        {hosts[0].get(), carol_.stream.get()},
                        {hosts[1].get(), dave_.stream.get()}};
        for (Path& p : paths) {
            ASSERT_NE(rmc_audio_pin_register_cb(p.from->channel()->handle, p.from->output_pin(),
                                                &streamstest::counter::callback, &p.sent),
                      nullptr);
            p.at.clear(streamstest::own_ssrc(*p.to));
            ASSERT_NE(streamstest::watch_arrivals(p.to->rtp_handle(), p.at), nullptr);
        }
        auto delivered = [&](size_t first) {
            for (size_t i = first; i < first + 2; ++i) {
                Path& p = paths[i];
                // The packets are on their way on the transports' threads.
                if (!testsupport::eventually(std::chrono::seconds(10),
                                             [&] { return p.at.count() >= p.sent.n; })) {
                    return false;
                }
            }
            return true;
        };
        for (int i = 0; i < frames; ++i) {
            for (Caller* c : {&carol_, &dave_}) {
                engine_of(*c->stream)->impl().driveFrames(1);
            }
            ASSERT_TRUE(delivered(0));
            engine_of(*hosts[0])->impl().driveFrames(1);
            ASSERT_TRUE(delivered(2));
        }
    }

    // The powers of the three tones in the last second `user` played.
    std::map<std::string, double> heard(const std::string& user) {
        const auto wav = media::readWav(played(user));
        EXPECT_TRUE(wav);
        std::map<std::string, double> out;
        if (!wav) {
            return out;
        }
        const auto left = mediatest::leftChannel(wav->samples);
        const size_t second = media::kEngineRate;
        EXPECT_GT(left.size(), 2 * second);
        if (left.size() < 2 * second) {
            return out;
        }
        for (const auto& [talker, hz] : kTones) {
            out[talker] = mediatest::goertzelPower(left.data() + left.size() - second, second,
                                                   media::kEngineRate, hz);
        }
        return out;
    }

    recording_maker alice_maker_{devices_};
    regnet::Registration* alice_ = nullptr;
    Caller carol_{"carol"};
    Caller dave_{"dave"};
    std::unique_ptr<zmsdk::conf::service> conf_;
    tag_service_callback_handle* watch_ = nullptr;
};

TEST_F(ConferenceAudioTest, EachCallerHearsTheOtherCallerAndTheHostButNotHerself) {
    ASSERT_NO_FATAL_FAILURE(dial(carol_));
    ASSERT_NO_FATAL_FAILURE(answered(carol_));
    ASSERT_NO_FATAL_FAILURE(dial(dave_));
    ASSERT_NO_FATAL_FAILURE(answered(dave_));
    ASSERT_EQ(conf_->get_system().mixer()->get_system().joined().size(), 2u);
    ASSERT_NO_FATAL_FAILURE(talk(300));

    // The files are complete once every channel on them is gone.
    carol_.stream.reset();
    dave_.stream.reset();
    ASSERT_TRUE(finished([&] { conf_->stop(); }));
    ASSERT_TRUE(finished([&] { conf_.reset(); }));
    for (Caller* c : {&carol_, &dave_}) {
        ASSERT_TRUE(drive([&] { return c->manager.has(c->manager.states, zmsdk_call_finished); }))
            << c->user << "'s call did not end with the conference";
        ASSERT_TRUE(finished([&] {
            c->session->stop_session();
            c->session.reset();
        }));
    }
    // A tone of 6000 of full scale gives about 0.0084 in Goertzel power.
    const auto carol = heard("carol");
    const auto dave = heard("dave");
    for (const auto& [listener, other, tones] :
         {std::tuple{"carol", "dave", carol}, std::tuple{"dave", "carol", dave}}) {
        SCOPED_TRACE(listener);
        EXPECT_GT(tones.at(other), 0.002) << "the other caller is not heard";
        EXPECT_GT(tones.at("alice"), 0.002) << "the host is not heard";
        EXPECT_GT(tones.at(other), 1000 * tones.at(listener)) << "the caller hears herself";
    }
}

}  // namespace
