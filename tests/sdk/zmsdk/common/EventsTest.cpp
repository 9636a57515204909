// The SDK's event catalogue, the log line of a built event, the queue's
// priorities, and the signals of a call's session core.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

namespace ev = zmsdk::fsm::event;
using ev::family;

class EventsTest : public zcltest::ZclFixture {};

TEST_F(EventsTest, CatalogueGivesEachFamilyItsIdsAndNames) {
    struct Case {
        family f;
        int id;
        std::string name;
    };
    const std::vector<Case> cases = {
        {family::internal, 2, "go_next"},
        {family::internal, 17, "session_api_call"},
        {family::internal, 32, "notify_remote_video_snapshot"},
        {family::internal, 33, "ring_due"},
        {family::internal, 34, ""},
        {family::api, 1002, "api::start"},
        {family::api, 1013, "api::set_default_devices"},
        {family::api, 1018, "api::set_media"},
        {family::api, 1041, "api::start_local_video"},
        {family::api, 1050, "api::network_changed"},
        {family::api, 1001, ""},
        {family::streg, 2003, "st_reg::authenticating"},
        {family::streg, 2008, "st_reg::network_error"},
        {family::sts, 3003, "st_session::released"},
        {family::sts, 3020, "st_session::update_failed"},
        {family::sts, 3026, "st_session::remote_update_fail"},
        {family::stacct, 4002, "st_acctinfo::account_info"},
        {family::rmnet, 5005, "rm_network::comp_status"},
        {family::rmch, 6002, "rmc::channel_error"},
        {family::rmch, 6005, ""},
        {family::rmch, 6006, "rmc::audio_signal_level"},
        {family::rmch, 6013, "rmc::video_snapshot"},
        {family::conf, 7002, "conf::mixer_status"},
        {family::conf, 7005, "conf::add_incoming"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ev::catalogue::name_of(c.f, c.id), c.name) << c.id;
    }
    static_assert(ev::go_next::id == 2);
    static_assert(ev::notify_session_state::id == 8);
    static_assert(ev::update_settings::id == 16);
    static_assert(ev::stream_destroyed::id == 25);
    static_assert(ev::api::update_media::id == 1019);
    static_assert(ev::api::get_call_stats::id == 1036);
    static_assert(ev::conf::add_incoming::id == 7005);
    EXPECT_EQ(ev::api::update_media(nullptr, 2).name(), "api::update_media");
    EXPECT_EQ(ev::conf::add_incoming(nullptr, zmsdk::settings(), {}).name(), "conf::add_incoming");
}

TEST_F(EventsTest, PriorityOnePostsOvertakeTheQueue) {
    zcl::smx::event_queue queue;
    queue.post(ev::go_next());
    queue.post(ev::media_error(1, 4));
    queue.post(ev::notify_session_info(zmsdk_call_info_remote_hold), zcl::smx::priority::front);
    queue.post(ev::vad_timeout());
    std::vector<int> order;
    while (auto* holder = queue.pop()) {
        order.push_back(holder->id);
        delete holder;
    }
    EXPECT_EQ(order, (std::vector<int>{ev::notify_session_info::id, ev::go_next::id,
                                       ev::media_error::id, ev::vad_timeout::id}));
}

// Audio levels come many times a second: they are built without a log
// line, while every other event logs once when it is built (not when copied).
TEST_F(EventsTest, AudioLevelsAreBuiltWithoutALogLine) {
    configureLog();
    for (int kind : {1, 2, 5, 6}) {
        ev::notify_session_audio_event level(kind, 40);
        const auto copy = level;
        EXPECT_EQ(copy.value, 40);
    }
    const ev::rmch::base rtcp("audio_rtcp_remote", false);
    const ev::notify_session_audio_event volume(3, 127);
    const ev::go_next next;
    const auto copy = next;
    EXPECT_EQ(count("firing event: notify_session_audio_event"), 1);
    EXPECT_EQ(count("firing event: rmc::"), 0);
    EXPECT_EQ(count("firing event: go_next"), 1);
}

TEST_F(EventsTest, EachSignalCarriesItsNotification) {
    const std::vector<int> ids = {8, 7, 9, 10, 11, 18, 19, 20, 21, 27, 28, 29, 30, 32};
    ASSERT_EQ(static_cast<int>(ids.size()), zmsdk::signal_count);
    for (int code = 0; code < zmsdk::signal_count; ++code) {
        EXPECT_EQ(zmsdk::notification_id(code), ids[code]) << code;
    }
    EXPECT_EQ(zmsdk::notification_id(14), -1);
    EXPECT_EQ(zmsdk::notification_id(-1), -1);

    // A signal's data is handed on as the notification of its code.
    ev::notify_pstn_billing billing(zmsdk_pstn_call_billing_info_data{2, 1, 300, 50});
    int seen = 0;
    EXPECT_TRUE(zmsdk::visit_signal(zmsdk::signal_pstn_billing, &billing,
                                    [&](auto& n) { seen = std::decay_t<decltype(n)>::id; }));
    EXPECT_EQ(seen, ev::notify_pstn_billing::id);
    EXPECT_FALSE(zmsdk::visit_signal(14, &billing, [&](auto&) { seen = -1; }));
    EXPECT_FALSE(
        zmsdk::visit_signal(zmsdk::signal_session_state, nullptr, [&](auto&) { seen = -1; }));
    EXPECT_EQ(seen, ev::notify_pstn_billing::id);
}

// The manager receives every request for a call under one id and hands it
// on unopened: the call's queue gets the request itself, with its own id
// and fields, and building the wrapper logs once, forwarding not again.
TEST_F(EventsTest, ARequestForACallReachesTheCallsQueueAsItself) {
    configureLog();
    zcl::smx::event_queue manager;
    zcl::smx::event_queue call;
    char handle = 0;  // a call's handle, as the client holds it
    auto* session = reinterpret_cast<zmsdk::session_base*>(&handle);
    manager.post(ev::session_api_call(
        session,
        ev::api::audio_cmd(ev::api::audio_cmd::set_volume, ev::api::audio_cmd::speaker, 80)));
    manager.post(ev::session_api_call(session, ev::api::hold()));
    int forwarded = 0;
    while (auto* holder = manager.pop()) {
        ASSERT_EQ(holder->id, ev::session_api_call::id);
        const auto& wrapper = *static_cast<const ev::session_api_call*>(holder->event);
        EXPECT_EQ(wrapper.session, session);
        EXPECT_EQ(wrapper.request<ev::api::resume>(), nullptr);
        wrapper.forward_to(call);
        ++forwarded;
        delete holder;
    }
    ASSERT_EQ(forwarded, 2);
    auto* first = call.pop();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->id, ev::api::audio_cmd::id);
    const auto& command = *static_cast<const ev::api::audio_cmd*>(first->event);
    EXPECT_EQ(command.command, ev::api::audio_cmd::set_volume);
    EXPECT_EQ(command.device, ev::api::audio_cmd::speaker);
    EXPECT_EQ(command.volume, 80);
    delete first;
    auto* second = call.pop();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, ev::api::hold::id);
    delete second;
    EXPECT_EQ(call.pop(), nullptr);
    EXPECT_EQ(count("firing event: session_api_call"), 2);
    EXPECT_EQ(count("firing event: api::hold"), 1);
    EXPECT_EQ(count("firing event: api::audio_cmd"), 1);
}

TEST_F(EventsTest, ReceivedDtmfKeysOutsideTheKeypadAreUnknown) {
    const std::vector<std::pair<int, int>> cases = {{0, 0},
                                                    {9, 9},
                                                    {11, 11},
                                                    {12, zmsdk_dtmf_unknown},
                                                    {16, zmsdk_dtmf_unknown},
                                                    {-1, zmsdk_dtmf_unknown}};
    for (const auto& [received, key] : cases) {
        EXPECT_EQ(ev::notify_session_incoming_dtmf(received).key, key) << received;
    }
}

TEST_F(EventsTest, SessionStateFromAStatusAloneIsStampedNow) {
    const ev::notify_session_state state(zmsdk_call_established);
    EXPECT_EQ(state.status, zmsdk_call_established);
    EXPECT_EQ(state.time_stamp, zcl::sys::utc_time::now());
    EXPECT_EQ(state.release, zmsdk::release_none);
    EXPECT_TRUE(state.media.empty());
    EXPECT_TRUE(state.custom.headers.getList().count == 0);
    EXPECT_EQ(state.session, nullptr);

    const ev::notify_session_state final_state(zmsdk_call_ended, zmsdk::release_session_released,
                                               zcl::sys::utc_time{125}, "+15551234", "bye");
    EXPECT_EQ(final_state.duration.seconds, 125);
    EXPECT_EQ(final_state.peer_number, "+15551234");
    EXPECT_EQ(final_state.feedback, "bye");
}

}  // namespace
