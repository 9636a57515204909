// A call between two session cores through the network stand-in: alice
// and bob signed in to its SIP servers, each end a session core with its
// call session service (through the SDK's glue) and a real audio stream
// on a voice engine of its own (engines without threads, devices of the
// audio media control's double). The relay tokens come from the stand-in's
// allocation answer, the offer and the answer go through its proxy, the
// media through its relay (forced by the caller, and in one row by the
// callee as well): each end's captured tone goes out, its packets counted
// at the other end's transport, and each end plays the other's tone. Hold
// and resume run through the shared update states of both machines
// (tests/support/UpdateMachine.h); the call ends from either side.
//
// The test plays each end's call machine for the set-up: it hands the
// streams' reports to the core and waits for the session service's
// reports, as the outgoing and incoming machines do.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Engine.h"
#include "platform/media/Wav.h"
#include "sdk/include/rm_network/rm_network.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/sdk/st_session/SessionTestSupport.h"
#include "tests/sdk/zmsdk/session/SessionCoreSupport.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"
#include "tests/support/UpdateMachine.h"
#include "tests/tools/network/sip/VoiceRoadFixture.h"

namespace {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;
namespace sts = zmsdk::fsm::event::sts;
using holder = zcl::smx::detail::event_holder_base;

constexpr const char* kCoreRelayToken = "relay-token-of-the-call";

bool contains(const std::vector<int>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}
int last(const std::vector<int>& values) {
    return values.empty() ? -1 : values.back();
}

using regnet::media_params;

// Counts the connections an RTP component reports made (its transport's
// thread).
struct connections {
    std::atomic<int> made{0};
    static void callback(int code, void* data, void* context) {
        const auto* info = static_cast<const tag_rm_network_connection_info*>(data);
        if (code == rm_network_cb_connection && info != nullptr && info->reason_code == 0) {
            ++static_cast<connections*>(context)->made;
        }
    }
};

// One end of the call.
struct party {
    const char* user;
    int hz;  // the tone it captures
    std::string tone;
    std::string played;
    // The frames of `played` written before the resume: the playout file
    // carries on over the hold.
    size_t resumed_at = 0;
    regnet::Registration* reg = nullptr;
    zcl::smx::event_queue queue;
    sesstest::CallLog sip;  // what its session service reported
    streamstest::arrivals received;
    streamstest::counter sent{rmc_pin_event_write_rtp};
    connections rtp_connections;
    std::shared_ptr<zmsdk::session_create_info> info;
    std::unique_ptr<sessiontest::session> core;
    std::unique_ptr<sessiontest::recorder> seen;
    std::unique_ptr<updatetest::machine> machine;
    // What the queue brought besides the streams' reports, before the machine ran.
    std::vector<std::unique_ptr<holder>> kept;

    // Until the machine runs: the streams' reports to the core, the rest kept.
    void handle() {
        if (machine) {
            machine->transit();
            return;
        }
        while (!queue.is_empty()) {
            std::unique_ptr<holder> h(queue.pop());
            if (!sessiontest::take_stream_report(*core, *h)) {
                kept.push_back(std::move(h));
            }
        }
    }
    template <class E>
    const E* find() const {
        for (const auto& h : kept) {
            if (h->id == E::id) {
                return static_cast<const E*>(h->event);
            }
        }
        return nullptr;
    }
    zmsdk::audio_stream* audio() const {
        return core && !core->streams().empty()
                   ? dynamic_cast<zmsdk::audio_stream*>(core->streams().front().get())
                   : nullptr;
    }
    bool ready() const {
        return core && !core->streams().empty() && core->is_connection_info_ready();
    }
    // Its stream connected (by either component), the RTP component among
    // them, and the media started.
    bool talking() const {
        return audio() != nullptr && audio()->is_connected() && rtp_connections.made > 0 &&
               audio()->has_output_pin() && audio()->rtp_input_published();
    }
    bool settled() const { return core->current_update() == nullptr; }
    std::vector<int> states() const { return seen->values(zmsdk::signal_session_state); }
    std::vector<int> infos() const { return seen->values(zmsdk::signal_session_info); }
    GIPSVoiceEngine* engine() const {
        rmc_audio_eng_info info{};
        EXPECT_TRUE(rmc_audio_get_audio_eng(audio()->channel()->handle, &info));
        return info.engine;
    }
};

enum class PartySide { alice, bob };

struct Row {
    const char* name;
    PartySide holds;         // the end that holds and resumes
    PartySide hangs_up;      // the end that ends the call
    bool callee_relay_only;  // Bob forces the relay as well
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.name;
}

class SessionCoreEndToEndTest : public regnet::VoiceRoadFixture,
                                public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        // The caller forces the stand-in's relay; the callee as the row says.
        ASSERT_NO_FATAL_FAILURE(
            startRoad({.relayToken = kCoreRelayToken,
                       .relay = true,
                       .relayHostOnLoopback = false,
                       .tones = {{alice_.user, alice_.hz}, {bob_.user, bob_.hz}}}));
        for (party* p : {&alice_, &bob_}) {
            p->tone = tone(p->user);
            p->played = played(p->user);
        }
        // Every frame sent: without voice detection no packet is left out
        // for silence, so the packets of a stretch of frames are counted.
        call_settings_.RtpEnableVAD = false;

        alice_.reg = signIn("alice");
        ASSERT_NE(alice_.reg, nullptr);
        bob_.reg = signIn("bob");
        ASSERT_NE(bob_.reg, nullptr);
        ASSERT_NO_FATAL_FAILURE(watchIncoming(*bob_.reg));
    }

    void TearDown() override {
        for (party* p : {&alice_, &bob_}) {
            end(*p);
        }
        VoiceRoadFixture::TearDown();
    }

    // Both ends handle what they were posted; the clock moves 20 ms a
    // step while neither has anything to do.
    bool drive(const std::function<bool()>& done, int steps = 1500) {
        for (int i = 0; i < steps; ++i) {
            alice_.handle();
            bob_.handle();
            if (done()) {
                return true;
            }
            advance(std::chrono::milliseconds(20));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (alice_.queue.is_empty() && bob_.queue.is_empty() &&
                   std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
        }
        return false;
    }

    // The end's call session service, made through the glue, started.
    void open_sip(party& p, tag_st_session_create_info& record) {
        record.thread_priority = 1;
        auto glue = std::make_unique<zmsdk::st_session>(record, p.queue);
        ASSERT_NE(
            st_session_register_callback(glue->handle(), &sesstest::CallLog::callback, &p.sip),
            nullptr);
        ASSERT_TRUE(glue->api().start(glue->handle()));
        watch(glue->handle());
        p.core->set_sip_session(std::move(glue));
        p.seen = std::make_unique<sessiontest::recorder>(*p.core);
    }

    // The end's media: one audio medium, its tone captured, the peer's played out.
    void allocate_and_discover(party& p) {
        p.core->set_media(true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + p.tone},
                                                         {"file:" + p.played}));
        p.core->commit_media();
        ASSERT_FALSE(p.core->send_allocation_info_request());
        ASSERT_TRUE(drive([&] {
            return p.find<sts::allocation_info>() != nullptr ||
                   p.find<sts::allocation_failed>() != nullptr;
        }));
        const auto* allocation = p.find<sts::allocation_info>();
        ASSERT_NE(allocation, nullptr) << p.user << "'s relay allocation failed";
        // The relay that answered is the call's relay (as the call machines take it).
        p.info->settings.CsTurnServer = allocation->server_info;
        p.core->set_allocation_info(allocation->relay_tokens, allocation->peer_user_agent,
                                    allocation->pstn);
        p.core->discover_connection_info();
        ASSERT_TRUE(drive([&] { return p.ready(); })) << p.user << " found no candidates";
        p.core->verify_stream_connection_info();
        ASSERT_EQ(p.core->streams().size(), 1u);
        ASSERT_NE(rm_network_register_callback(p.audio()->rtp_handle(), &connections::callback,
                                               &p.rtp_connections),
                  nullptr);
    }

    // Alice calls Bob; both ends connected, their media started by the
    // client's acknowledgement.
    void call() {
        auto out = std::make_shared<sessiontest::create_info>(st_session_dir_outgoing);
        out->protocol = alice_.reg->protocol();
        out->thread_priority = 1;
        out->settings = call_settings_;
        alice_.info = out;
        alice_.core = std::make_unique<sessiontest::session>(out, alice_.queue, &maker_);
        tag_st_session_create_info record;
        alice_.core->init_st_session_create_info(record);
        ASSERT_NO_FATAL_FAILURE(open_sip(alice_, record));
        ASSERT_NO_FATAL_FAILURE(allocate_and_discover(alice_));
        std::string address;
        const zmsdk::media_connection_list offers = alice_.core->get_media_connection_list();
        const st_session_media_params offer = media_params(offers, address);
        ASSERT_TRUE(alice_.core->sip_session()->api().make_outgoing(
            alice_.core->sip_session()->handle(), &offer));

        ASSERT_TRUE(drive([&] { return incoming() != nullptr; }));
        const auto in = incoming();
        // What the SDK manager gives an incoming call it adopts.
        in->settings = call_settings_;
        in->settings.CsForceRelay = GetParam().callee_relay_only;
        in->local_address = "127.0.0.1";
        in->nat_type = PNT_None;
        bob_.info = in;
        EXPECT_EQ(in->get_from_number(), "alice");
        ASSERT_FALSE(in->media.entries.empty());
        bob_.core = std::make_unique<sessiontest::session>(in, bob_.queue, in->media, in->custom,
                                                           in->peer_user_agent, &maker_);
        bob_.core->init_st_session_create_info(record);
        record.protocol_session = in->sip_session;
        record.session_expires = in->session_expires;
        ASSERT_NO_FATAL_FAILURE(open_sip(bob_, record));
        const st_session_media_params none{};
        ASSERT_TRUE(bob_.core->sip_session()->api().ring_incoming(
            bob_.core->sip_session()->handle(), &none));
        ASSERT_NO_FATAL_FAILURE(allocate_and_discover(bob_));
        const zmsdk::media_connection_list answers = bob_.core->get_media_connection_list();
        const st_session_media_params answer = media_params(answers, address);
        ASSERT_TRUE(bob_.core->sip_session()->api().accept_incoming(
            bob_.core->sip_session()->handle(), &answer));

        ASSERT_TRUE(drive([&] {
            return alice_.find<sts::connected>() != nullptr &&
                   bob_.find<sts::accept_ack>() != nullptr;
        }));
        alice_.core->set_remote_description(alice_.find<sts::connected>()->session);
        alice_.core->connect_streams();
        bob_.core->connect_streams();
        ASSERT_EQ(alice_.core->streams().size(), 1u);
        ASSERT_EQ(bob_.core->streams().size(), 1u);
        for (party* p : {&alice_, &bob_}) {
            p->kept.clear();
            p->machine = std::make_unique<updatetest::machine>(p->queue, p->core.get());
            p->queue.post(api::connect_ack(nullptr));
        }
        ASSERT_TRUE(drive([&] { return alice_.talking() && bob_.talking(); }, 2000));
        EXPECT_GE(alice_.audio()->transport_type(), 3) << "not relayed";
        if (GetParam().callee_relay_only) {
            EXPECT_GE(bob_.audio()->transport_type(), 3) << "not relayed";
        }
        listen();
    }

    // Counts what each end's output pin sends and its transport receives
    // (again after each restart of the media).
    void listen() {
        for (party* p : {&alice_, &bob_}) {
            p->sent.n = 0;
            p->received.clear(streamstest::own_ssrc(*p->audio()));
            ASSERT_NE(
                rmc_audio_pin_register_cb(p->audio()->channel()->handle, p->audio()->output_pin(),
                                          &streamstest::counter::callback, &p->sent),
                nullptr);
            if (received_watch_.count(p) == 0) {
                ASSERT_NE(streamstest::watch_arrivals(p->audio()->rtp_handle(), p->received),
                          nullptr);
                received_watch_.insert(p);
            }
        }
    }
    // `frames` frames of 10 ms on both engines, each end's packets at the
    // other's transport before that one moves on: the receiving end would
    // play a packet still on its way as lost. A datagram through the relay
    // may be lost on a loaded machine: what has not come within the wait
    // is counted lost, and a few may be; more than that is a path that does
    // not carry the media.
    void talk(int frames) {
        long lost[2] = {0, 0};
        const auto arrived = [&](party& from, party& to) {
            long& gone = lost[&from == &alice_ ? 0 : 1];
            const auto all = [&] { return long(to.received.count()) + gone >= long(from.sent.n); };
            if (zcltest::eventually(all)) {
                return true;
            }
            gone = long(from.sent.n) - long(to.received.count());
            return gone <= std::max(2L, long(from.sent.n) / 20);
        };
        for (int i = 0; i < frames; ++i) {
            alice_.engine()->impl().driveFrames(1);
            ASSERT_TRUE(arrived(alice_, bob_));
            bob_.engine()->impl().driveFrames(1);
            ASSERT_TRUE(arrived(bob_, alice_));
            alice_.handle();
            bob_.handle();
        }
    }

    // Holds and resumes from `p`; both ends back to talking.
    void hold_and_resume(party& p, party& peer) {
        p.queue.post(api::hold());
        ASSERT_TRUE(drive([&] {
            return p.core->local_hold && peer.core->remote_hold && p.settled() && peer.settled();
        })) << "the hold did not reach both ends";
        EXPECT_EQ(last(p.states()), zmsdk_call_held);
        EXPECT_TRUE(contains(peer.infos(), zmsdk_call_info_remote_hold));
        EXPECT_FALSE(p.audio()->is_started());

        const size_t acks = p.seen->values(zmsdk::signal_session_state).size();
        p.queue.post(api::resume());
        ASSERT_TRUE(drive([&] { return p.states().size() > acks; }));
        EXPECT_EQ(last(p.states()), zmsdk_request_connect_ack);
        p.queue.post(api::connect_ack(nullptr));
        ASSERT_TRUE(drive([&] {
            return !p.core->local_hold && !peer.core->remote_hold && p.settled() &&
                   peer.settled() && p.talking() && peer.talking();
        })) << "the resume did not reach both ends";
        EXPECT_EQ(last(p.states()), zmsdk_call_established);
        EXPECT_TRUE(contains(peer.infos(), zmsdk_call_info_remote_resume));
        for (party* end : {&p, &peer}) {
            // A stereo file of 16-bit samples behind its 44-byte header.
            std::error_code error;
            const auto bytes = std::filesystem::file_size(end->played, error);
            ASSERT_FALSE(error) << end->played;
            end->resumed_at = bytes > 44 ? size_t(bytes - 44) / 4 : 0;
        }
    }

    // The end's session service stopped and its core ended (status 11).
    void end(party& p) {
        if (!p.core) {
            return;
        }
        p.machine.reset();
        if (zmsdk::st_session* glue = p.core->sip_session()) {
            tag_service_handle* handle = glue->handle();
            const zmsdk::st_session_functions& functions = glue->api();
            auto stopped = std::async(std::launch::async, [&] { return functions.stop(handle); });
            EXPECT_TRUE(pumpUntil([&] {
                return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
            EXPECT_TRUE(stopped.get());
        }
        p.core->stop();
        if (p.seen) {
            EXPECT_EQ(last(p.states()), zmsdk_call_finished);
        }
        p.seen.reset();
        p.core.reset();
        p.queue.clear();
    }

    party& side(PartySide s) { return s == PartySide::alice ? alice_ : bob_; }

    // What `p` played since the resume: the peer's tone and not its own, at
    // about the level sent, with no gap (a datagram lost on the way is
    // concealed). From 300 ms in, once the receive buffer has filled.
    static void expect_tone(const party& p, const party& peer) {
        SCOPED_TRACE(p.user);
        const std::optional<media::WavData> wav = media::readWav(p.played);
        ASSERT_TRUE(wav.has_value());
        const std::vector<int16_t> played =
            wav->channels == 2 ? mediatest::leftChannel(wav->samples) : wav->samples;
        const size_t from = p.resumed_at + size_t(wav->sampleRate) * 3 / 10;
        ASSERT_GT(played.size(), from + size_t(wav->sampleRate) / 2) << "too little played";
        const int16_t* tail = played.data() + from;
        const size_t n = played.size() - from;
        const double wanted = mediatest::goertzelPower(tail, n, wav->sampleRate, peer.hz);
        const double own = mediatest::goertzelPower(tail, n, wav->sampleRate, p.hz);
        EXPECT_GT(wanted, 100 * own) << "not the peer's tone";
        // A sine of amplitude 8000 has an RMS of 5657; -40 dB of it is 57.
        const double level_db = 20 * std::log10(mediatest::rms(tail, n) / 5657.0);
        EXPECT_LT(std::abs(level_db), 3.0) << "level " << level_db << " dB";
        const double quiet =
            mediatest::longestQuietMs(played, wav->sampleRate, 57, from, played.size());
        EXPECT_LT(quiet, 5.0) << "a gap of " << quiet << " ms";
    }

    sessiontest::audio_maker maker_{devices_};
    party alice_{"alice", 1000};
    party bob_{"bob", 600};
    std::set<party*> received_watch_;
};

TEST_P(SessionCoreEndToEndTest, MediaEachWayThroughTheRelayHoldResumeAndTheHangUp) {
    const Row row = GetParam();
    ASSERT_NO_FATAL_FAILURE(call());
    EXPECT_EQ(last(alice_.states()), zmsdk_call_established);
    EXPECT_EQ(last(bob_.states()), zmsdk_call_established);
    ASSERT_NO_FATAL_FAILURE(talk(50));
    EXPECT_GT(alice_.received.count(), 20);
    EXPECT_GT(bob_.received.count(), 20);

    party& holder = side(row.holds);
    ASSERT_NO_FATAL_FAILURE(hold_and_resume(holder, &holder == &alice_ ? bob_ : alice_));
    ASSERT_NO_FATAL_FAILURE(listen());
    ASSERT_NO_FATAL_FAILURE(talk(150));
    EXPECT_GT(alice_.received.count(), 60);
    EXPECT_GT(bob_.received.count(), 60);

    // The hang-up: the other end learns of it from its session service.
    party& ender = side(row.hangs_up);
    party& other = &ender == &alice_ ? bob_ : alice_;
    ASSERT_TRUE(ender.core->sip_session()->api().terminate(ender.core->sip_session()->handle()));
    ASSERT_TRUE(pumpUntil([&] { return other.sip.count(st_session_cb_released) > 0; }));
    ASSERT_NO_FATAL_FAILURE(end(ender));
    ASSERT_NO_FATAL_FAILURE(end(other));
    // Each end played the other's tone (the files, whole once both ends
    // stopped, from the resume on).
    expect_tone(alice_, bob_);
    expect_tone(bob_, alice_);
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionCoreEndToEndTest,
                         ::testing::Values(Row{"AliceHoldsAndHangsUp", PartySide::alice,
                                               PartySide::alice, false},
                                           Row{"BothForceTheRelayBobHoldsAndHangsUp",
                                               PartySide::bob, PartySide::bob, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
