// A call between two users of the network stand-in, each side the SDK's
// own: alice's outgoing session object over her outgoing call's service,
// bob's incoming session object over the incoming call's service that his
// registration's incoming-call report is made into. Each call machine runs
// on a thread of its own; each session object posts its call's
// notifications, with the session set, to a queue standing for its
// manager, which the test reads. Both ends run real audio streams on voice
// engines without threads over a direct path on loopback: a tone each way,
// counted at the other end's transport. Ringing, the answer, hold and
// resume, the hang-up from either side, and a refusal alice sees as the
// release of her SIP session with 603.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Engine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/in/service.h"
#include "sdk/zmsdk/out/service.h"
#include "sdk/zmsdk/session_objects/incoming_session.h"
#include "sdk/zmsdk/session_objects/outgoing_session.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"
#include "tests/tools/network/sip/VoiceRoadFixture.h"

namespace {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;
using Ints = std::vector<int>;

constexpr const char* kRoadRelayToken = "relay-token-of-the-session-road";

using recording_maker = regnet::LastAudioMaker;
using regnet::engine_of;

// What a session object posted to its manager: the notifications, read by
// the test's thread as the manager would.
struct Manager {
    struct Seen {
        int id;
        zmsdk::session_base* session;
        int value;  // a state's status, an information code
        int release = 0;
        int status_code = 0;
    };
    zcl::smx::event_queue queue;
    std::vector<Seen> seen;

    void take() {
        while (auto* holder = queue.pop()) {
            Seen s{holder->id, nullptr, -1};
            for (int code = 0; code < zmsdk::signal_count; ++code) {
                if (zmsdk::notification_id(code) != holder->id) {
                    continue;
                }
                zmsdk::visit_signal(code, holder->event, [&](const auto& e) {
                    s.session = e.session;
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, ev::notify_session_state>) {
                        s.value = e.status;
                        s.release = e.release;
                        s.status_code = e.status_code;
                    } else if constexpr (std::is_same_v<E, ev::notify_session_info>) {
                        s.value = e.code;
                    }
                });
            }
            seen.push_back(s);
            delete holder;
        }
    }
    Ints values(int id) const {
        Ints out;
        for (const Seen& s : seen) {
            if (s.id == id) {
                out.push_back(s.value);
            }
        }
        return out;
    }
    int count(int id, int value) const {
        const Ints v = values(id);
        return static_cast<int>(std::count(v.begin(), v.end(), value));
    }
    Ints states() const { return values(ev::notify_session_state::id); }
    Ints infos() const { return values(ev::notify_session_info::id); }
    const Seen* state(int status) const {
        for (const Seen& s : seen) {
            if (s.id == ev::notify_session_state::id && s.value == status) {
                return &s;
            }
        }
        return nullptr;
    }
};

class SessionCallRoadTest : public regnet::VoiceRoadFixture {
  protected:
    void SetUp() override {
        // No relay takes the media: direct paths only.
        ASSERT_NO_FATAL_FAILURE(
            startRoad({.relayToken = kRoadRelayToken, .tones = {{"alice", 1000}, {"bob", 600}}}));

        alice_ = signIn("alice");
        ASSERT_NE(alice_, nullptr);
        bob_ = signIn("bob");
        ASSERT_NE(bob_, nullptr);
        ASSERT_NO_FATAL_FAILURE(watchIncoming(*bob_));
    }

    void TearDown() override {
        alice_stream_.reset();
        bob_stream_.reset();
        end(alice_session_);
        end(bob_session_);
        VoiceRoadFixture::TearDown();
    }

    // The session objects' notifications taken, the main loop pumped and
    // the manual clock following real time, until `done` (60 s of real
    // time at most).
    bool drive(const std::function<bool()>& done) {
        return followRealTime([&] {
            alice_manager_.take();
            bob_manager_.take();
            return done();
        });
    }
    bool alice_status(int s, int n = 1) {
        return drive([&] { return alice_manager_.count(ev::notify_session_state::id, s) >= n; });
    }
    bool bob_status(int s, int n = 1) {
        return drive([&] { return bob_manager_.count(ev::notify_session_state::id, s) >= n; });
    }

    std::shared_ptr<zmsdk::audio_media_info> audio(const std::string& user) {
        return streamstest::audio_media(zmsdk_media_sendrecv,
                                        {"file:" + root + "/tone-" + user + ".wav"},
                                        {"file:" + root + "/played-" + user + ".wav"});
    }

    // Alice's call to bob: her session object attached to its service and
    // started, her audio set, the call placed.
    void dial() {
        auto info = std::make_shared<zmsdk::out::service_create_info>(
            1, alice_->protocol(), call_settings_, "127.0.0.1", PNT_None);
        info->from_kind = 1;
        info->from_number = "alice";
        info->from_display_name = "Alice";
        info->to_kind = 1;
        info->to_number = "bob";
        info->to_display_name = "bob";
        info->signed_in = true;
        alice_session_ = std::make_shared<zmsdk::outgoing_session>();
        ASSERT_TRUE(alice_session_->set_service(
            std::make_shared<zmsdk::out::service>(info, zmsdk::st_session_flat_functions(),
                                                  &alice_maker_),
            &alice_manager_.queue));
        alice_session_->start_session();
        ASSERT_TRUE(alice_session_->post(api::set_media(nullptr, true, audio("alice"))));
        alice_session_->post(api::update_media(nullptr, api::update_media::kind_change));
        alice_session_->post(api::initiate_outgoing_session(nullptr));
    }

    // The INVITE at bob made into his incoming call's service and session
    // object, started as the SDK's manager starts it, rung.
    void pick_up() {
        ASSERT_TRUE(drive([&] { return incoming() != nullptr; }));
        const auto record = incoming();
        record->settings = call_settings_;
        record->local_address = "127.0.0.1";
        record->nat_type = PNT_None;
        EXPECT_EQ(record->get_from_number(), "alice");
        bob_session_ = std::make_shared<zmsdk::incoming_session>();
        bob_session_->set_service(std::make_shared<zmsdk::in::service>(
                                      record, zmsdk::st_session_flat_functions(), &bob_maker_),
                                  &bob_manager_.queue);
        EXPECT_EQ(bob_session_->callback_handle(), nullptr);  // the machine does not run yet
        bob_session_->start_session();  // the registration handled on the call's thread
        ASSERT_TRUE(bob_session_->wait_registered());
        ASSERT_NE(bob_session_->callback_handle(), nullptr);
        bob_session_->post(api::set_media(nullptr, true, audio("bob")));
        bob_session_->post(api::update_media(nullptr, api::update_media::kind_change));
        bob_session_->post(api::incoming_ack());
        ASSERT_TRUE(bob_status(zmsdk_call_incoming));
        ASSERT_TRUE(alice_status(zmsdk_call_proceeding)) << "bob's ringing never reached alice";
    }

    // Bob accepts; each side's client acknowledges; both media run.
    void answer() {
        bob_session_->post(api::accept_incoming());
        ASSERT_TRUE(bob_status(zmsdk_request_connect_ack));
        bob_session_->post(api::connect_ack(nullptr));
        ASSERT_TRUE(alice_status(zmsdk_request_connect_ack));
        alice_session_->post(api::connect_ack(nullptr));
        ASSERT_TRUE(alice_status(zmsdk_call_established));
        ASSERT_TRUE(bob_status(zmsdk_call_established));
        ASSERT_TRUE(drive([&] {
            return alice_manager_.count(ev::notify_session_info::id,
                                        zmsdk_call_info_audio_connected) >= 1 &&
                   bob_manager_.count(ev::notify_session_info::id,
                                      zmsdk_call_info_audio_connected) >= 1;
        })) << "the media did not start at both ends";
        alice_stream_ = alice_maker_.last();
        bob_stream_ = bob_maker_.last();
        ASSERT_NE(alice_stream_, nullptr);
        ASSERT_NE(bob_stream_, nullptr);
    }

    // Counts what each end's output pin sends and its transport receives.
    void listen() { VoiceRoadFixture::listen(*alice_stream_, *bob_stream_); }
    // `frames` frames of 10 ms on both engines, each end's packets at the
    // other's transport before that one moves on.
    void talk(int frames) { VoiceRoadFixture::talk(frames, *alice_stream_, *bob_stream_); }

    // Both ends report their end (status 10, then 11); alice's status 10.
    Manager::Seen ended() {
        EXPECT_TRUE(alice_status(zmsdk_call_finished));
        EXPECT_TRUE(bob_status(zmsdk_call_finished));
        for (const Manager* m : {&alice_manager_, &bob_manager_}) {
            const Ints s = m->states();
            EXPECT_GE(s.size(), 2u);
            if (s.size() >= 2) {
                EXPECT_EQ(s[s.size() - 2], zmsdk_call_ended);
            }
        }
        const Manager::Seen* end = alice_manager_.state(zmsdk_call_ended);
        return end != nullptr ? *end : Manager::Seen{};
    }
    // Every notification of a side named its session.
    void named(const Manager& m, const zmsdk::session_base* session) {
        for (const Manager::Seen& s : m.seen) {
            EXPECT_EQ(s.session, session) << "notification " << s.id;
        }
    }

    template <class S>
    void end(std::shared_ptr<S>& session) {
        if (session == nullptr) {
            return;
        }
        auto stopped = std::async(std::launch::async, [&] {
            session->stop_session();
            session.reset();
        });
        EXPECT_TRUE(drive([&] {
            return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
    }

    recording_maker alice_maker_{devices_};
    recording_maker bob_maker_{devices_};
    regnet::Registration* alice_ = nullptr;
    regnet::Registration* bob_ = nullptr;
    Manager alice_manager_;
    Manager bob_manager_;
    std::shared_ptr<zmsdk::outgoing_session> alice_session_;
    std::shared_ptr<zmsdk::incoming_session> bob_session_;
    std::shared_ptr<zmsdk::audio_stream> alice_stream_;
    std::shared_ptr<zmsdk::audio_stream> bob_stream_;
};

TEST_F(SessionCallRoadTest, ACallRingsIsAnsweredCarriesAToneEachWayHoldsResumesAndEnds) {
    ASSERT_NO_FATAL_FAILURE(dial());
    ASSERT_NO_FATAL_FAILURE(pick_up());
    ASSERT_NO_FATAL_FAILURE(answer());
    ASSERT_NO_FATAL_FAILURE(listen());
    ASSERT_NO_FATAL_FAILURE(talk(50));
    EXPECT_GT(at_alice_.count(), 20);
    EXPECT_GT(at_bob_.count(), 20);

    alice_session_->post(api::hold());
    ASSERT_TRUE(alice_status(zmsdk_call_held));
    ASSERT_TRUE(drive([&] {
        return bob_manager_.count(ev::notify_session_info::id, zmsdk_call_info_remote_hold) >= 1;
    }));
    alice_session_->post(api::resume());
    ASSERT_TRUE(alice_status(zmsdk_request_connect_ack, 2));
    alice_session_->post(api::connect_ack(nullptr));
    ASSERT_TRUE(alice_status(zmsdk_call_established, 2));
    ASSERT_TRUE(drive([&] {
        return bob_manager_.count(ev::notify_session_info::id, zmsdk_call_info_remote_resume) >=
                   1 &&
               alice_manager_.count(ev::notify_session_info::id, zmsdk_call_info_audio_connected) >=
                   2;
    })) << "the resume did not reach both ends";
    ASSERT_NO_FATAL_FAILURE(listen());
    ASSERT_NO_FATAL_FAILURE(talk(50));
    EXPECT_GT(at_alice_.count(), 20);
    EXPECT_GT(at_bob_.count(), 20);

    alice_stream_.reset();
    bob_stream_.reset();
    alice_session_->post(api::hangup(nullptr));
    const Manager::Seen end = ended();
    EXPECT_EQ(end.release, zmsdk::release_session_released);
    named(alice_manager_, alice_session_.get());
    named(bob_manager_, bob_session_.get());

    // Stopped: nothing more reaches the managers.
    alice_session_->stop_session();
    bob_session_->stop_session();
    alice_manager_.seen.clear();
    bob_manager_.seen.clear();
    alice_manager_.take();
    bob_manager_.take();
    EXPECT_TRUE(bob_manager_.seen.empty());
}

TEST_F(SessionCallRoadTest, BobHangsUpAnAnsweredCall) {
    ASSERT_NO_FATAL_FAILURE(dial());
    ASSERT_NO_FATAL_FAILURE(pick_up());
    ASSERT_NO_FATAL_FAILURE(answer());
    alice_stream_.reset();
    bob_stream_.reset();
    bob_session_->post(api::hangup(nullptr));
    const Manager::Seen end = ended();
    EXPECT_EQ(end.release, zmsdk::release_session_released);
}

TEST_F(SessionCallRoadTest, BobsRefusalReachesAliceAsTheReleaseWith603) {
    ASSERT_NO_FATAL_FAILURE(dial());
    ASSERT_NO_FATAL_FAILURE(pick_up());
    bob_session_->post(api::decline_incoming(st_session_reject_decline));
    const Manager::Seen end = ended();
    EXPECT_EQ(end.release, zmsdk::release_session_released);
    EXPECT_EQ(end.status_code, 603);
}

}  // namespace
