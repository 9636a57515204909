// An outgoing call for real: alice and bob signed in to the network
// stand-in's SIP servers. Alice's call is the SDK's outgoing call (its
// service with its machine on a thread of its own, its SIP session through
// the SDK's glue, a real audio stream on a voice engine without threads);
// it reaches bob through the stand-in's proxy, and bob's side is a call
// session the test answers with an audio stream (a session core over the
// shared update states, tests/support/UpdateMachine.h). The relay token
// comes from the stand-in's allocation answer and the media go through its
// relay: a tone each way, counted at the other end's transport. Ringing,
// the answer, hold and resume, the hang-up from either side, and calls to
// a user who is not signed in and to one the network does not know.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Engine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/out/service.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "tests/sdk/st_session/SessionTestSupport.h"
#include "tests/sdk/zmsdk/session/SessionCoreSupport.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/UpdateMachine.h"
#include "tests/tools/network/sip/VoiceRoadFixture.h"

namespace {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;
namespace sts = zmsdk::fsm::event::sts;
using holder = zcl::smx::detail::event_holder_base;
using Ints = std::vector<int>;

constexpr const char* kOutgoingCallRelayToken = "relay-token-of-the-outgoing-call";

int count_of(const Ints& values, int value) {
    return static_cast<int>(std::count(values.begin(), values.end(), value));
}

using regnet::media_params;

using last_audio_maker = regnet::LastAudioMaker;
using regnet::engine_of;

class OutgoingCallRoadTest : public regnet::VoiceRoadFixture {
  protected:
    void SetUp() override {
        // The caller forces the stand-in's relay.
        ASSERT_NO_FATAL_FAILURE(startRoad({.relayToken = kOutgoingCallRelayToken,
                                           .relay = true,
                                           .tones = {{"alice", 1000}, {"bob", 600}}}));

        alice_ = signIn("alice");
        ASSERT_NE(alice_, nullptr);
        bob_ = signIn("bob");
        ASSERT_NE(bob_, nullptr);
        ASSERT_NO_FATAL_FAILURE(watchIncoming(*bob_));
    }

    void TearDown() override {
        end_call();
        end_bob();
        VoiceRoadFixture::TearDown();
    }

    // Bob's queue handled (by his machine once it runs, else by the test
    // as his machine would); the clock moves 20 ms a step while he has
    // nothing to do. Alice's machine runs on its own thread meanwhile.
    bool drive(const std::function<bool()>& done, int steps = 1500) {
        for (int i = 0; i < steps; ++i) {
            handle_bob();
            if (done()) {
                return true;
            }
            advance(std::chrono::milliseconds(20));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (bob_queue_.is_empty() && std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
        }
        return false;
    }
    void handle_bob() {
        if (bob_machine_) {
            bob_machine_->transit();
            return;
        }
        while (!bob_queue_.is_empty()) {
            std::unique_ptr<holder> h(bob_queue_.pop());
            if (sessiontest::take_stream_report(*bob_core_, *h)) {
                continue;
            }
            if (h->id == sts::accept_ack::id) {
                bob_acknowledged_ = true;
            } else if (h->id == sts::allocation_info::id) {
                bob_allocation_ = std::make_unique<sts::allocation_info>(
                    *static_cast<const sts::allocation_info*>(h->event));
            }
        }
    }

    Ints states() const { return seen_.values(zmsdk::signal_session_state); }
    Ints infos() const { return seen_.values(zmsdk::signal_session_info); }
    bool status(int s, int n = 1) {
        return drive([&] { return count_of(states(), s) >= n; });
    }

    // Alice's call to `user`: made, started, her audio set and the call placed.
    void dial(const std::string& user) {
        auto info = std::make_shared<zmsdk::out::service_create_info>(
            1, alice_->protocol(), call_settings_, "127.0.0.1", PNT_None);
        info->from_kind = 1;
        info->from_number = "alice";
        info->from_display_name = "Alice";
        info->to_kind = 1;
        info->to_number = user;
        info->to_display_name = user;
        info->signed_in = true;
        call_ = std::make_unique<zmsdk::out::service>(info, zmsdk::st_session_flat_functions(),
                                                      &maker_);
        ASSERT_NE(call_->register_callback(&testsupport::SignalRecorder::callback, &seen_),
                  nullptr);
        watch(call_->get_system().sip_session()->handle());
        ASSERT_TRUE(call_->start());
        auto& q = call_->get_queue();
        q.post(api::set_media(
            nullptr, true,
            streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + root + "/tone-alice.wav"},
                                     {"file:" + root + "/played-alice.wav"})));
        q.post(api::update_media(nullptr, api::update_media::kind_change));
        q.post(api::initiate_outgoing_session(nullptr));
    }

    // The INVITE at bob: his session core and call session, ringing.
    void pick_up() {
        ASSERT_TRUE(drive([&] { return incoming() != nullptr; }));
        const auto in = incoming();
        in->settings = call_settings_;
        in->settings.CsForceRelay = false;
        in->local_address = "127.0.0.1";
        in->nat_type = PNT_None;
        EXPECT_EQ(in->get_from_number(), "alice");
        ASSERT_FALSE(in->media.entries.empty());
        bob_info_ = in;
        bob_core_ = std::make_unique<sessiontest::session>(in, bob_queue_, in->media, in->custom,
                                                           in->peer_user_agent, &bob_maker_);
        tag_st_session_create_info record;
        bob_core_->init_st_session_create_info(record);
        record.thread_priority = 1;
        record.protocol_session = in->sip_session;
        record.session_expires = in->session_expires;
        auto glue = std::make_unique<zmsdk::st_session>(record, bob_queue_);
        ASSERT_NE(
            st_session_register_callback(glue->handle(), &sesstest::CallLog::callback, &bob_sip_),
            nullptr);
        ASSERT_TRUE(glue->api().start(glue->handle()));
        watch(glue->handle());
        bob_core_->set_sip_session(std::move(glue));
        bob_seen_ = std::make_unique<sessiontest::recorder>(*bob_core_);
        const st_session_media_params none{};
        ASSERT_TRUE(bob_core_->sip_session()->api().ring_incoming(
            bob_core_->sip_session()->handle(), &none));
    }

    // Bob answers with his audio stream; alice's client acknowledges; both
    // media run.
    void answer() {
        bob_core_->set_media(
            true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + root + "/tone-bob.wav"},
                                           {"file:" + root + "/played-bob.wav"}));
        bob_core_->commit_media();
        ASSERT_FALSE(bob_core_->send_allocation_info_request());
        ASSERT_TRUE(drive([&] { return bob_allocation_ != nullptr; }));
        bob_info_->settings.CsTurnServer = bob_allocation_->server_info;
        bob_core_->set_allocation_info(bob_allocation_->relay_tokens,
                                       bob_allocation_->peer_user_agent, bob_allocation_->pstn);
        bob_core_->discover_connection_info();
        ASSERT_TRUE(drive([&] {
            return !bob_core_->streams().empty() && bob_core_->is_connection_info_ready();
        }));
        bob_core_->verify_stream_connection_info();
        ASSERT_EQ(bob_core_->streams().size(), 1u);
        std::string address;
        const zmsdk::media_connection_list answers = bob_core_->get_media_connection_list();
        const st_session_media_params p = media_params(answers, address);
        ASSERT_TRUE(bob_core_->sip_session()->api().accept_incoming(
            bob_core_->sip_session()->handle(), &p));
        ASSERT_TRUE(status(zmsdk_request_connect_ack));
        ASSERT_TRUE(drive([&] { return bob_acknowledged_; }));
        bob_core_->connect_streams();
        ASSERT_EQ(bob_core_->streams().size(), 1u);
        bob_machine_ = std::make_unique<updatetest::machine>(bob_queue_, bob_core_.get());
        bob_queue_.post(api::connect_ack(nullptr));
        call_->get_queue().post(api::connect_ack(nullptr));
        ASSERT_TRUE(status(zmsdk_call_established));
        ASSERT_TRUE(drive([&] {
            return count_of(infos(), zmsdk_call_info_audio_connected) >= 1 && bob_talking();
        })) << "the media did not start at both ends";
        alice_stream_ = maker_.last();
        ASSERT_NE(alice_stream_, nullptr);
        EXPECT_GE(alice_stream_->transport_type(), 3) << "not relayed";
    }

    zmsdk::audio_stream* bob_audio() const {
        return bob_core_ && !bob_core_->streams().empty()
                   ? dynamic_cast<zmsdk::audio_stream*>(bob_core_->streams().front().get())
                   : nullptr;
    }
    bool bob_talking() const {
        const zmsdk::audio_stream* a = bob_audio();
        return a != nullptr && a->is_connected() && a->has_output_pin() && a->rtp_input_published();
    }

    // Counts what each end's output pin sends and its transport receives.
    void listen() { VoiceRoadFixture::listen(*alice_stream_, *bob_audio()); }
    // `frames` frames of 10 ms on both engines, each end's packets at the
    // other's transport before that one moves on.
    void talk(int frames) {
        VoiceRoadFixture::talk(frames, *alice_stream_, *bob_audio(), [&] { handle_bob(); });
    }

    // Alice's end of the call: status 10 (returned) and 11.
    testsupport::Signal ended() {
        EXPECT_TRUE(status(zmsdk_call_finished));
        for (const auto& s : seen_.with(zmsdk::signal_session_state)) {
            if (s.value == zmsdk_call_ended) {
                return s;
            }
        }
        ADD_FAILURE() << "no status 10";
        return testsupport::Signal{};
    }

    void end_call() {
        alice_stream_.reset();
        if (call_) {
            auto stopped = std::async(std::launch::async, [this] { call_.reset(); });
            EXPECT_TRUE(drive([&] {
                return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
        }
    }
    void end_bob() {
        if (!bob_core_) {
            return;
        }
        bob_machine_.reset();
        if (zmsdk::st_session* glue = bob_core_->sip_session()) {
            tag_service_handle* handle = glue->handle();
            const zmsdk::st_session_functions& functions = glue->api();
            auto stopped = std::async(std::launch::async, [&] { return functions.stop(handle); });
            EXPECT_TRUE(pumpUntil([&] {
                return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
            EXPECT_TRUE(stopped.get());
        }
        bob_core_->stop();
        bob_seen_.reset();
        bob_core_.reset();
        bob_queue_.clear();
    }

    last_audio_maker maker_{devices_};
    sessiontest::audio_maker bob_maker_{devices_};
    regnet::Registration* alice_ = nullptr;
    regnet::Registration* bob_ = nullptr;
    testsupport::SignalRecorder seen_;
    std::unique_ptr<zmsdk::out::service> call_;
    std::shared_ptr<zmsdk::audio_stream> alice_stream_;
    zcl::smx::event_queue bob_queue_;
    std::shared_ptr<zmsdk::in::service_create_info> bob_info_;
    std::unique_ptr<sessiontest::session> bob_core_;
    std::unique_ptr<sessiontest::recorder> bob_seen_;
    std::unique_ptr<updatetest::machine> bob_machine_;
    std::unique_ptr<sts::allocation_info> bob_allocation_;
    sesstest::CallLog bob_sip_;
    bool bob_acknowledged_ = false;
};

TEST_F(OutgoingCallRoadTest, ACallRingsIsAnsweredCarriesATonEachWayHoldsResumesAndEnds) {
    ASSERT_NO_FATAL_FAILURE(dial("bob"));
    ASSERT_NO_FATAL_FAILURE(pick_up());
    ASSERT_TRUE(status(zmsdk_call_proceeding)) << "bob's ringing never reached alice";
    EXPECT_EQ(states(), (Ints{zmsdk_call_connecting, zmsdk_call_calling, zmsdk_call_proceeding}));
    ASSERT_NO_FATAL_FAILURE(answer());
    ASSERT_NO_FATAL_FAILURE(listen());
    ASSERT_NO_FATAL_FAILURE(talk(50));
    EXPECT_GT(at_alice_.count(), 20);
    EXPECT_GT(at_bob_.count(), 20);

    // Alice holds (bob's shared update states accept it) and resumes.
    call_->get_queue().post(api::hold());
    ASSERT_TRUE(status(zmsdk_call_held));
    ASSERT_TRUE(drive([&] { return bob_core_->remote_hold && !bob_core_->current_update(); }));
    call_->get_queue().post(api::resume());
    ASSERT_TRUE(status(zmsdk_request_connect_ack, 2));
    call_->get_queue().post(api::connect_ack(nullptr));
    ASSERT_TRUE(status(zmsdk_call_established, 2));
    ASSERT_TRUE(drive([&] {
        return !bob_core_->remote_hold && !bob_core_->current_update() && bob_talking() &&
               count_of(infos(), zmsdk_call_info_audio_connected) >= 2;
    })) << "the resume did not reach both ends";
    ASSERT_NO_FATAL_FAILURE(listen());
    ASSERT_NO_FATAL_FAILURE(talk(100));
    EXPECT_GT(at_alice_.count(), 40);
    EXPECT_GT(at_bob_.count(), 40);

    // Alice hangs up: bob's session learns of it, alice's call ends.
    alice_stream_.reset();
    call_->get_queue().post(api::hangup(nullptr));
    const testsupport::Signal end = ended();
    EXPECT_EQ(end.release, zmsdk::release_session_released);
    EXPECT_EQ(end.releaseKind, st_session_reason_local);
    EXPECT_EQ(end.peer, "bob");
    EXPECT_TRUE(pumpUntil([&] { return bob_sip_.count(st_session_cb_released) > 0; }));
}

TEST_F(OutgoingCallRoadTest, BobHangsUpAnAnsweredCall) {
    ASSERT_NO_FATAL_FAILURE(dial("bob"));
    ASSERT_NO_FATAL_FAILURE(pick_up());
    ASSERT_NO_FATAL_FAILURE(answer());
    alice_stream_.reset();
    ASSERT_TRUE(bob_core_->sip_session()->api().terminate(bob_core_->sip_session()->handle()));
    const testsupport::Signal end = ended();
    EXPECT_EQ(end.release, zmsdk::release_session_released);
    EXPECT_EQ(end.releaseKind, st_session_reason_remote);
}

TEST_F(OutgoingCallRoadTest, ACallToAUserWhoIsNotSignedInEndsWith480) {
    ASSERT_NO_FATAL_FAILURE(dial("dave"));
    const testsupport::Signal end = ended();
    EXPECT_EQ(end.release, zmsdk::release_session_released);
    EXPECT_EQ(end.statusCode, 480);
}

TEST_F(OutgoingCallRoadTest, ACallToAUserTheNetworkDoesNotKnowFailsItsAllocation) {
    ASSERT_NO_FATAL_FAILURE(dial("nobody-known"));
    const testsupport::Signal end = ended();
    EXPECT_EQ(end.release, zmsdk::release_allocation_failure);
    EXPECT_EQ(states(), (Ints{zmsdk_call_connecting, zmsdk_call_ended, zmsdk_call_finished}));
}

}  // namespace
