// The conference mixer: how it joins an incoming call (the events it puts
// on the call's queue, in order, and the relay server it lets the call
// take), its answers to a joined call's requests for a connect
// acknowledgement, the calls it prunes, what a stop does in each state and
// what it tells its owner; a second stop and a stop on threads under a
// watchdog. The mixer and the calls run pumped by the test (priority 0)
// unless a test says otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zmsdk/mixer/service.h"
#include "sdk/zmsdk/session_objects/incoming_session.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/mixer/JoinSupport.h"

namespace {

using namespace jointest;
using Ints = std::vector<int>;

constexpr const char* kRelay = "relay.zelvo.test";

class MixerTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        stats_ = callstat_create();
        settings_.CsTurnServer = kRelay;
        ASSERT_NO_FATAL_FAILURE(make(0));
    }
    void TearDown() override {
        mixer_.reset();
        calls_.reset();
        callstat_destroy(stats_);
        ZclFixture::TearDown();
    }

    void make(tag_pod_thread_priority priority) {
        zmsdk::mixer::service_create_info info;
        info.thread_priority = priority;
        mixer_ = std::make_unique<zmsdk::mixer::service>(info);
        mixer_->get_system().set_callstat_handle(stats_);
        handle_ = mixer_->register_callback(&Codes::callback, &owner_);
        ASSERT_NE(handle_, nullptr);
    }
    template <class E>
    void run(const E& e) {
        mixer_->get_queue().post(e);
        mixer_->pump_messages();
    }
    void start() { run(api::start()); }
    void join(const std::shared_ptr<zmsdk::in::service>& call, size_t media) {
        zmsdk::media_info_list list;
        for (size_t i = 0; i < media; ++i) {
            tag_zmsdk_audio_media_info record{};
            record.media_mode = zmsdk_media_sendrecv;
            list.push_back(std::make_shared<zmsdk::audio_media_info>(record));
        }
        run(ev::conf::add_incoming(call, settings_, list));
    }
    const std::vector<zmsdk::mixer::tag_in_sess_rec>& joined() {
        return mixer_->get_system().joined();
    }
    zmsdk::session_base* session(size_t i) { return joined().at(i).session.get(); }
    void report(const void* session, zmsdk_call_status status) {
        ev::notify_session_state e(status);
        e.session = static_cast<zmsdk::session_base*>(const_cast<void*>(session));
        run(e);
    }
    std::string stat(int key) {
        std::string out;
        callstat_getstats_by_name(stats_, key, out);
        return out;
    }

    std::unique_ptr<Calls> calls_ = std::make_unique<Calls>();
    zmsdk::settings settings_;
    tag_service_handle* stats_ = nullptr;
    Codes owner_;
    std::unique_ptr<zmsdk::mixer::service> mixer_;
    tag_service_callback_handle* handle_ = nullptr;
};

TEST_F(MixerTest, AJoinedCallTakesItsSettingsItsMediaThenItsAcknowledgementAndAcceptance) {
    const int settings = ev::update_settings::id;
    const int media = api::set_media::id;
    const int update = api::update_media::id;
    const int ack = api::incoming_ack::id;
    const int accept = api::accept_incoming::id;
    struct Case {
        size_t media;
        const char* relay;  // what the invitation named
        Ints posted;
        const char* taken;  // the relay server of the call's settings
    };
    const Case cases[] = {
        {0, "", {settings, ack, accept}, kRelay},
        {1, "media.zelvo.test", {settings, media, update, ack, accept}, "media.zelvo.test"},
        {3, "relay.evil.example", {settings, media, media, media, update, ack, accept}, kRelay},
        {1, "127.0.0.1:3478", {settings, media, update, ack, accept}, kRelay},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relay);
        const auto call = calls_->make(c.relay);
        join(call, c.media);
        const std::vector<Posted> posted = drain(*call);
        EXPECT_EQ(ids(posted), c.posted);
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.front().relay, c.taken);
    }
    EXPECT_EQ(joined().size(), std::size(cases));
    EXPECT_EQ(settings_.CsTurnServer, kRelay) << "the event's settings are the caller's";
}

TEST_F(MixerTest, EachRequestForAConnectAcknowledgementOfAJoinedCallIsAnswered) {
    start();
    const auto call = calls_->make();
    join(call, 1);
    (void)drain(*call);
    zmsdk::session_base* const joined_session = session(0);
    report(joined_session, zmsdk_request_connect_ack);
    report(joined_session, zmsdk_request_connect_ack);
    static int stranger = 0;
    report(&stranger, zmsdk_request_connect_ack);
    const std::vector<Posted> posted = drain(*call);
    ASSERT_EQ(ids(posted), (Ints{api::connect_ack::id, api::connect_ack::id}));
    for (const Posted& p : posted) {
        EXPECT_EQ(p.session, joined_session);
        EXPECT_FALSE(p.flag);
    }
}

TEST_F(MixerTest, AJoinedCallThatHasFinishedIsDroppedWithItsService) {
    start();
    auto call = calls_->make();
    join(call, 1);
    std::weak_ptr<zmsdk::in::service> watched = call;
    call.reset();
    report(session(0), zmsdk_call_ended);
    EXPECT_EQ(joined().size(), 1u) << "an ended call waits for its end";
    report(session(0), zmsdk_call_finished);
    EXPECT_TRUE(joined().empty());
    EXPECT_TRUE(watched.expired()) << "the finished call's service was kept";
}

TEST_F(MixerTest, AStopHangsUpEveryJoinedCallTellsTheOwnerOnceAndCountsWhatItJoined) {
    struct Case {
        const char* name;
        bool started;
        int calls;
        const char* stat;  // entry 504
    };
    const Case cases[] = {
        {"stopped before its start", false, 0, ""},
        {"started, nothing joined", true, 0, ""},
        {"two calls joined", true, 2, "TRUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(0));
        callstat_destroy(stats_);
        stats_ = callstat_create();
        mixer_->get_system().set_callstat_handle(stats_);
        std::vector<std::shared_ptr<zmsdk::in::service>> calls;
        if (c.started) {
            start();
        }
        for (int i = 0; i < c.calls; ++i) {
            calls.push_back(calls_->make());
            join(calls.back(), 1);
        }
        const size_t before = owner_.all().size();
        EXPECT_TRUE(mixer_->stop());
        EXPECT_EQ(owner_.all().size(), before + 1);
        EXPECT_EQ(owner_.all().back(), zmsdk::mixer::mixer_finished_code);
        EXPECT_EQ(stat(zmsdk::mixer::system::joined_stat_key), c.stat);
        for (const auto& call : calls) {
            EXPECT_STREQ(call->get_system().state_name(), "final");
        }
        // Final: the owner still removes its callback, nothing else is taken.
        EXPECT_TRUE(mixer_->unregister_callback(handle_));
        run(api::start());
        EXPECT_EQ(owner_.all().size(), before + 1);
    }
}

TEST_F(MixerTest, ACallHandedOverBeforeTheStartIsNotJoinedAndItsServiceGoes) {
    auto call = calls_->make();
    std::weak_ptr<zmsdk::in::service> watched = call;
    join(call, 1);
    call.reset();
    EXPECT_TRUE(joined().empty());
    EXPECT_TRUE(watched.expired());
    start();
    EXPECT_TRUE(joined().empty()) << "the early call was kept for later";
}

TEST_F(MixerTest, OnThreadsASecondStopAndTheDestructionReturn) {
    ASSERT_NO_FATAL_FAILURE(make(1));
    const size_t before = owner_.all().size();  // the pumped mixer's end
    mixer_->get_queue().post(api::start());
    const auto call = calls_->make(std::string(), 1);
    mixer_->get_queue().post(ev::conf::add_incoming(call, settings_, {}));
    zcltest::run_with_watchdog([&] {
        EXPECT_TRUE(mixer_->stop());
        EXPECT_FALSE(mixer_->stop());
        EXPECT_TRUE(mixer_->unregister_callback(handle_));
        mixer_.reset();
    });
    EXPECT_EQ(owner_.all().size(), before + 1);
    EXPECT_EQ(owner_.all().back(), zmsdk::mixer::mixer_finished_code);
    EXPECT_STREQ(call->get_system().state_name(), "final");
}

// The mixer's thread is stuck in a callback of its end (on a stop from
// another thread): a registration waiting for it ends once the manual
// clock passes its limit, refused and logged.
TEST_F(MixerTest, ARegistrationOnAStuckThreadEndsAtItsLimit) {
    configureLog(0, 2, 8 << 20);
    ASSERT_NO_FATAL_FAILURE(make(1));
    struct Gate {
        std::promise<void> stuck;
        std::shared_future<void> go;
        static void callback(int code, void*, void* context) {
            auto* self = static_cast<Gate*>(context);
            if (code == zmsdk::mixer::mixer_finished_code) {
                self->stuck.set_value();
                self->go.wait();
            }
        }
    };
    std::promise<void> letGo;
    Gate gate{{}, letGo.get_future().share()};
    ASSERT_NE(mixer_->register_callback(&Gate::callback, &gate), nullptr);
    auto stopping = std::async(std::launch::async, [&] { return mixer_->stop(); });
    gate.stuck.get_future().wait();
    const std::shared_ptr<zcl::sf::waiting_calls> waits = mixer_->waits();
    Codes late;
    auto registering = std::async(
        std::launch::async, [&] { return mixer_->register_callback(&Codes::callback, &late); });
    EXPECT_TRUE(zcltest::eventually([&] { return waits->waiting() == 1; }));
    advance(std::chrono::milliseconds(zmsdk::mixer::service::request_limit_ms - 1));
    EXPECT_EQ(waits->waiting(), 1u);  // not yet
    advance(std::chrono::milliseconds(2));
    const bool ended = zcltest::eventually(
        [&] { return registering.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    letGo.set_value();
    ASSERT_TRUE(ended);
    EXPECT_EQ(registering.get(), nullptr);
    EXPECT_EQ(count("no answer within the limit, limit 10000 ms"), 1);
    EXPECT_TRUE(stopping.get());
}

}  // namespace
