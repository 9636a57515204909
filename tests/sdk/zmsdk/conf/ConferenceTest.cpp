// The conference machine over its system: what a hang-up and a stop do in
// each state (where the machine goes, what the client is told, what the
// leg is sent), how the leg's own end is followed, which states take an
// incoming call, the client's media passed to the leg, and the releases
// that must end (on threads, under a watchdog). The leg is a session the
// test plays: what the conference posts to it is read from its queue, and
// its reports are posted to the conference as its session object would.
// The conference and its mixer are pumped by the test (priority 0) unless
// a test says otherwise.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/smx/barrier.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/conf/service.h"
#include "sdk/zmsdk/mixer/service.h"
#include "sdk/zmsdk/out/service_create_info.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/mixer/JoinSupport.h"
#include "tests/support/SignalRecorder.h"

namespace {

using namespace jointest;
using Ints = std::vector<int>;

// The conference's leg as the test plays it.
class ScriptedLeg final : public zmsdk::session_base {
  public:
    int get_type() const override { return outgoing; }
    zcl::smx::event_queue* get_service_queue() override { return &queue; }
    void* get_system_pointer() const override { return nullptr; }
    bool is_pstn_session() const override { return false; }
    void start_session() override { queue.post(api::start()); }
    void stop_session() override { stopped = true; }
    bool is_stopped() const override { return stopped; }

    // The ids of what the conference posted, in order, taken out.
    Ints taken() {
        Ints out;
        while (zcl::smx::detail::event_holder_base* holder = queue.pop()) {
            out.push_back(holder->id);
            if (holder->id == api::update_media::id) {
                kinds.push_back(static_cast<const api::update_media*>(holder->event)->kind);
            }
            holder->drop();
            delete holder;
        }
        return out;
    }

    zcl::smx::event_queue queue;
    bool stopped = false;
    Ints kinds;  // of the media updates taken
    std::shared_ptr<zmsdk::out::service_create_info> info;
};

class ConferenceTest : public zcltest::ZclFixture {
  protected:
    void TearDown() override {
        conf_.reset();
        calls_.reset();
        ZclFixture::TearDown();
    }

    void make(tag_pod_thread_priority priority = 0) {
        conf_.reset();
        auto info = std::make_shared<zmsdk::conf::service_create_info>(
            priority, nullptr, zmsdk::settings(), "127.0.0.1", PNT_None);
        info->from_kind = 1;
        info->from_number = "alice";
        info->to_number = "bob";
        info->signed_in = true;
        info->conference_id = "c0ffee";
        conf_ = std::make_unique<zmsdk::conf::service>(
            info, [this](std::shared_ptr<zmsdk::out::service_create_info> record,
                         zcl::smx::event_queue&) {
                auto leg = std::make_shared<ScriptedLeg>();
                leg->info = std::move(record);
                leg_ = leg;
                return leg;
            });
        seen_.clear();
        ASSERT_NE(conf_->register_callback(&testsupport::SignalRecorder::callback, &seen_),
                  nullptr);
    }
    zmsdk::conf::system& sys() { return conf_->get_system(); }
    std::string state() { return sys().state_name(); }
    template <class E>
    void post(const E& e) {
        conf_->get_queue().post(e);
    }
    void pump() { conf_->pump_messages(); }
    template <class E>
    void run(const E& e) {
        post(e);
        pump();
    }
    // The leg's report, as its session object posts it.
    void leg_reports(zmsdk_call_status status, const zmsdk::session_base* from = nullptr) {
        ev::notify_session_state e(status);
        e.session = const_cast<zmsdk::session_base*>(from != nullptr ? from : leg_.get());
        run(e);
    }
    // A fresh conference brought into `state` the way a conference gets there.
    void to(const std::string& state) {
        make();
        const std::vector<std::string> road = {"start", "startup", "sess_connecting", "connected"};
        if (state == "final") {
            run(api::start());
            run(api::stop());
        } else if (state == "sess_release") {
            to("connected");
            run(api::hangup(nullptr, 0));
        } else {
            for (size_t i = 1; i < road.size() && road[i - 1] != state; ++i) {
                const std::string& next = road[i];
                if (next == "startup") {
                    run(api::start());
                } else if (next == "sess_connecting") {
                    run(api::initiate_outgoing_session(nullptr));
                } else {
                    run(api::connect_ack(nullptr, true));
                }
            }
        }
        ASSERT_EQ(this->state(), state);
        seen_.clear();
        (void)leg_->taken();
    }
    Ints statuses() const { return seen_.values(zmsdk::signal_session_state); }
    std::string stat(int key) {
        std::string out;
        callstat_getstats_by_name(sys().callstat(), key, out);
        return out;
    }
    size_t joined() { return conf_->get_system().mixer()->get_system().joined().size(); }

    std::unique_ptr<Calls> calls_ = std::make_unique<Calls>();
    testsupport::SignalRecorder seen_;
    std::shared_ptr<ScriptedLeg> leg_;
    std::unique_ptr<zmsdk::conf::service> conf_;
};

TEST_F(ConferenceTest, AHangUpOrAStopInEachStateEndsWhereItShouldTellingTheClientAndTheLeg) {
    const int hangup = api::hangup::id;
    const int stop = api::stop::id;
    const int ended = zmsdk_call_ended;
    const int finished = zmsdk_call_finished;
    struct Case {
        const char* from;
        Ints batch;  // posted together, then handled
        const char* ends;
        Ints statuses;  // told the client
        Ints leg;       // sent to the leg
    };
    const Case cases[] = {
        {"start", {hangup}, "start", {}, {}},
        {"start", {stop}, "final", {}, {stop}},
        {"startup", {hangup}, "final", {ended, finished}, {stop}},
        {"startup", {stop}, "final", {}, {stop}},
        {"sess_connecting", {hangup}, "final", {ended, finished}, {stop}},
        {"sess_connecting", {stop}, "final", {}, {stop}},
        {"connected", {hangup}, "sess_release", {}, {hangup}},
        {"connected", {stop}, "final", {}, {stop}},
        // The first hang-up takes the machine to mixer_release, where the
        // second event finds it.
        {"connected", {hangup, hangup}, "sess_release", {}, {hangup}},
        {"connected", {hangup, stop}, "final", {}, {stop}},
        {"sess_release", {hangup}, "sess_release", {}, {}},
        {"sess_release", {stop}, "final", {}, {stop}},
        {"final", {hangup}, "final", {}, {}},
        {"final", {stop}, "final", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " +" + std::to_string(c.batch.size()));
        ASSERT_NO_FATAL_FAILURE(to(c.from));
        for (const int id : c.batch) {
            id == stop ? post(api::stop()) : post(api::hangup(nullptr, 0));
        }
        pump();
        EXPECT_EQ(state(), c.ends);
        EXPECT_EQ(statuses(), c.statuses);
        EXPECT_EQ(leg_->taken(), c.leg);
        if (!c.statuses.empty()) {
            const testsupport::Signal end = seen_.with(zmsdk::signal_session_state).front();
            EXPECT_EQ(end.release, zmsdk::release_local_hangup);
            EXPECT_EQ(end.duration, 0) << "the leg never connected";
            EXPECT_EQ(end.peer, "bob");
        }
        if (state() == "final") {
            EXPECT_EQ(stat(zmsdk::conf::system::stat_call_kind), "CONF") << "written once";
            EXPECT_EQ(stat(zmsdk::conf::system::stat_direction), "CALLER");
            EXPECT_EQ(stat(zmsdk::conf::system::stat_peer), "bob");
        }
    }
}

TEST_F(ConferenceTest, TheLegsEndIsFollowedToTheFinalStateAndReportedOnce) {
    struct Case {
        const char* name;
        bool answered;   // the leg reported status 6 five seconds before the end
        bool by_client;  // the client hung up first; else the leg ended by itself
        int release;     // of the status 10 the client is told
        long long duration;
        Ints leg;
    };
    const Case cases[] = {
        {"the leg ends after its answer",
         true,
         false,
         zmsdk::release_session_released,
         5,
         {api::stop::id}},
        {"the leg ends, never answered",
         false,
         false,
         zmsdk::release_session_released,
         0,
         {api::stop::id}},
        {"the client hangs up",
         true,
         true,
         zmsdk::release_network_error,
         0,
         {api::hangup::id, api::stop::id}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(to("connected"));
        if (c.answered) {
            leg_reports(zmsdk_call_established);
            advance(std::chrono::seconds(5));
        }
        seen_.clear();
        if (c.by_client) {
            run(api::hangup(nullptr, 0));
            EXPECT_EQ(state(), "sess_release");
            // The leg's own end (its release as it names it) is the conference's.
            ev::notify_session_state end(zmsdk_call_ended, zmsdk::release_network_error,
                                         zcl::sys::utc_time{0}, "bob", "");
            end.session = leg_.get();
            run(end);
        } else {
            leg_reports(zmsdk_call_ended);
            EXPECT_EQ(state(), "sess_release");
        }
        leg_reports(zmsdk_call_ended);  // a second end is not told again
        leg_reports(zmsdk_call_finished);
        EXPECT_EQ(state(), "final");
        EXPECT_EQ(statuses(), (Ints{zmsdk_call_ended, zmsdk_call_finished}));
        const testsupport::Signal end = seen_.with(zmsdk::signal_session_state).front();
        EXPECT_EQ(end.release, c.release);
        EXPECT_EQ(end.duration, c.duration);
        EXPECT_EQ(leg_->taken(), c.leg);
    }
}

TEST_F(ConferenceTest, OnlyTheLegsReportsAreToldWhileConnected) {
    ASSERT_NO_FATAL_FAILURE(to("connected"));
    static ScriptedLeg stranger;
    leg_reports(zmsdk_call_established, &stranger);
    leg_reports(zmsdk_call_ended, &stranger);
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(state(), "connected");
    leg_reports(zmsdk_call_held);
    EXPECT_EQ(statuses(), Ints{zmsdk_call_held});
}

TEST_F(ConferenceTest, OnlyAConnectedConferenceJoinsACallAnyOtherLetsItGo) {
    for (const char* state :
         {"start", "startup", "sess_connecting", "connected", "sess_release", "final"}) {
        SCOPED_TRACE(state);
        ASSERT_NO_FATAL_FAILURE(to(state));
        auto call = calls_->make();
        std::weak_ptr<zmsdk::in::service> watched = call;
        run(ev::conf::add_incoming(call, zmsdk::settings(), {}));
        call.reset();
        conf_->get_system().mixer()->pump_messages();
        const bool connected = std::string(state) == "connected";
        EXPECT_EQ(joined(), connected ? 1u : 0u);
        EXPECT_EQ(watched.expired(), !connected);
    }
}

TEST_F(ConferenceTest, TheClientsMediaAndItsUpdatesReachTheLeg) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NE(leg_->info, nullptr);
    EXPECT_EQ(leg_->info->to_number, "bob");
    EXPECT_EQ(leg_->info->direction, st_session_dir_outgoing);
    EXPECT_TRUE(leg_->info->signed_in);
    tag_zmsdk_audio_media_info record{};
    record.media_mode = zmsdk_media_sendrecv;
    run(api::set_media(nullptr, true, std::make_shared<zmsdk::audio_media_info>(record)));
    run(api::update_media(nullptr, api::update_media::kind_hold));
    EXPECT_EQ(leg_->taken(), (Ints{api::set_media::id, api::update_media::id}));
    EXPECT_EQ(leg_->kinds, Ints{api::update_media::kind_change});
    EXPECT_EQ(sys().new_media().size(), 1u) << "the conference keeps what it passed on";
}

// On threads: waits until the conference has handled what was posted.
void caught_up(zmsdk::conf::service& conf) {
    std::promise<bool> passed;
    zcl::smx::post_barrier(conf.get_queue(), [&](bool taken) { passed.set_value(taken); });
    ASSERT_TRUE(passed.get_future().get());
}

TEST_F(ConferenceTest, OnThreadsAStopWhileConnectedWithAJoinedCallReachesTheFinalState) {
    ASSERT_NO_FATAL_FAILURE(make(1));
    post(api::start());
    post(api::initiate_outgoing_session(nullptr));
    post(api::connect_ack(nullptr, true));
    ASSERT_NO_FATAL_FAILURE(caught_up(*conf_));
    ASSERT_EQ(state(), "connected");
    const auto call = calls_->make(std::string(), 1);
    post(ev::conf::add_incoming(call, zmsdk::settings(), {}));
    ASSERT_NO_FATAL_FAILURE(caught_up(*conf_));
    zcltest::run_with_watchdog([&] {
        EXPECT_TRUE(conf_->stop());
        EXPECT_FALSE(conf_->stop());
    });
    EXPECT_EQ(state(), "final");
    EXPECT_STREQ(call->get_system().state_name(), "final") << "the joined call was not stopped";
    zcltest::run_with_watchdog([&] { conf_.reset(); });
}

TEST_F(ConferenceTest, OnThreadsAConferenceDestroyedWithoutAStopEnds) {
    ASSERT_NO_FATAL_FAILURE(make(1));
    post(api::start());
    post(api::initiate_outgoing_session(nullptr));
    post(api::connect_ack(nullptr, true));
    post(api::hangup(nullptr, 0));  // released, the leg not yet gone
    ASSERT_NO_FATAL_FAILURE(caught_up(*conf_));
    zcltest::run_with_watchdog([&] { conf_.reset(); });
    EXPECT_EQ(leg_->taken().back(), api::stop::id);
}

}  // namespace
