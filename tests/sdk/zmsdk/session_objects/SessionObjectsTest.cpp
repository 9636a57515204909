// The session objects over call services whose machines the test scripts
// (ScriptedCallService.h): attaching registers the callback on the call's
// own thread, every signal of the session core becomes one notification on
// the manager's queue with the session set, a stop cuts the callback and
// ends the registration once, and the incoming start keeps its order on a
// thread and at priority 0. Waits are on barriers and completion events,
// under the watchdog of each wait.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/session_objects/session.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/session_objects/ScriptedCallService.h"

namespace scripted {
struct outgoing_service : call_service {
    using call_service::call_service;
};
struct incoming_service : call_service {
    using call_service::call_service;
};
}  // namespace scripted

namespace zmsdk {
template <>
struct session_traits<scripted::outgoing_service> {
    static constexpr int kind = session_base::outgoing;
    static bool is_pstn(const scripted::outgoing_service& s) { return s.pstn; }
    static void* system_pointer(scripted::outgoing_service& s) { return &s.system; }
};
template <>
struct session_traits<scripted::incoming_service> {
    static constexpr int kind = session_base::incoming;
    static bool is_pstn(const scripted::incoming_service& s) { return s.pstn; }
    static void* system_pointer(scripted::incoming_service& s) { return &s.system; }
    static void start(scripted::incoming_service& s) {
        s.get_queue().post(zmsdk::fsm::event::api::start());
    }
    static tag_pod_thread_priority thread_priority(const scripted::incoming_service& s) {
        return s.priority();
    }
    static void start_thread(scripted::incoming_service& s, tag_pod_thread_priority p) {
        s.log.add("thread");
        s.start_thread(p);
    }
};
}  // namespace zmsdk

namespace {

namespace ev = zmsdk::fsm::event;

using outgoing = zmsdk::session<scripted::outgoing_service>;

class incoming : public zmsdk::session<scripted::incoming_service> {
  public:
    void start_session() override { start_and_register(); }
};

// The start of the SDK's incoming sessions, which does not wait for the
// registration.
class incoming_unwaited : public zmsdk::session<scripted::incoming_service> {
  public:
    void start_session() override { start_and_register(false); }
};

using lines = std::vector<std::string>;

class SessionObjectsTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 8 * 1024 * 1024);
    }
    // What the manager's queue holds, taken off it: (id, session) pairs.
    struct queued {
        int id;
        zmsdk::session_base* session;
        std::shared_ptr<const zmsdk::call_info_data_base> data;  // of a notify_session_info
    };
    std::vector<queued> drain() {
        std::vector<queued> taken;
        while (auto* holder = manager.pop()) {
            queued q{holder->id, nullptr, nullptr};
            zmsdk::visit_signal(code_of(holder->id), holder->event, [&](const auto& e) {
                q.session = e.session;
                if constexpr (std::is_same_v<std::decay_t<decltype(e)>, ev::notify_session_info>) {
                    q.data = e.data;
                }
            });
            taken.push_back(q);
            delete holder;
        }
        return taken;
    }
    static int code_of(int id) {
        for (int code = 0; code < zmsdk::signal_count; ++code) {
            if (zmsdk::notification_id(code) == id) {
                return code;
            }
        }
        return -1;
    }

    std::shared_ptr<outgoing> attached_outgoing() {
        service = std::make_shared<scripted::outgoing_service>(1, true);
        auto session = std::make_shared<outgoing>();
        session->set_service(service, &manager);
        return session;
    }

    zcl::smx::event_queue manager;
    std::shared_ptr<scripted::outgoing_service> service;
};

TEST_F(SessionObjectsTest, AttachingRegistersOnTheCallsThreadAndStartPostsTheStart) {
    const auto session = attached_outgoing();
    ASSERT_TRUE(service->caught_up());
    EXPECT_NE(session->callback_handle(), nullptr);
    EXPECT_EQ(session->manager_queue(), &manager);
    EXPECT_EQ(session->get_type(), zmsdk::session_base::outgoing);
    EXPECT_EQ(session->get_system_pointer(), &service->system);
    session->start_session();
    ASSERT_TRUE(service->caught_up());
    EXPECT_EQ(service->log.lines(), (lines{"register", "start"}));
}

TEST_F(SessionObjectsTest, EachSignalBecomesOneNotificationWithTheSessionSetInOrder) {
    const auto session = attached_outgoing();
    zmsdk::session_base* stranger = reinterpret_cast<zmsdk::session_base*>(0x10);
    // One event of every code, its session field holding another handle.
    const std::vector<std::function<void()>> signals = {
        [&] {
            ev::notify_session_state e(zmsdk_call_established);
            e.session = stranger;
            service->signal(0, e);
        },
        [&] {
            ev::notify_session_info e(zmsdk_call_info_remote_hold);
            e.session = stranger;
            service->signal(1, e);
        },
        [&] {
            ev::notify_session_audio_event e(3, 7);
            e.session = stranger;
            service->signal(2, e);
        },
        [&] { service->signal(3, ev::notify_call_stats(nullptr)); },
        [&] { service->signal(4, ev::notify_session_incoming_dtmf(5)); },
        [&] { service->signal(5, ev::notify_sound_board_status(true)); },
        [&] { service->signal(6, ev::notify_sound_track_status(true)); },
        [&] { service->signal(7, ev::notify_sound_track_streaming_status(false)); },
        [&] { service->signal(8, ev::notify_sound_track_streaming_pos(1, 2)); },
        [&] {
            service->signal(9, ev::notify_pstn_billing({1, 1, 30, 2}));
        },
        [&] { service->signal(10, ev::notify_send_message(true, nullptr)); },
        [&] { service->signal(11, ev::notify_remote_message("hi")); },
        [&] { service->signal(12, ev::notify_call_forward("dest")); },
        [&] {
            service->signal(
                13, ev::notify_remote_video_snapshot(zmsdk_video_pixel_format{}, 1, 2, 0, nullptr));
        },
    };
    for (const auto& s : signals) {
        s();
    }
    // Outside 0 to 13, and no data: nothing.
    service->signal(14, ev::notify_session_incoming_dtmf(1));
    service->signal(-1, ev::notify_session_incoming_dtmf(1));
    service->signal_without_data(4);
    ASSERT_TRUE(service->caught_up());

    const auto taken = drain();
    ASSERT_EQ(taken.size(), signals.size());
    for (int code = 0; code < static_cast<int>(taken.size()); ++code) {
        EXPECT_EQ(taken[code].id, zmsdk::notification_id(code)) << code;
        EXPECT_EQ(taken[code].session, session.get()) << code;
    }
}

TEST_F(SessionObjectsTest, FrameRateAndSizeInformationCarryTheirOwnCopyAndNoOtherCarriesData) {
    const auto session = attached_outgoing();
    struct row {
        int info;
        std::shared_ptr<const zmsdk::call_info_data_base> data;
        bool carried;
    };
    const std::vector<row> rows = {
        {zmsdk_call_info_incoming_frame_rate,
         std::make_shared<zmsdk::incoming_frame_rate_data>(15, 300), true},
        {zmsdk_call_info_incoming_frame_size,
         std::make_shared<zmsdk::incoming_frame_size>(176, 144), true},
        {zmsdk_call_info_media_error, std::make_shared<zmsdk::incoming_frame_size>(1, 2), false},
        {zmsdk_call_info_incoming_frame_rate, std::make_shared<zmsdk::incoming_frame_size>(1, 2),
         false},
    };
    for (const row& r : rows) {
        service->signal(1, ev::notify_session_info(static_cast<zmsdk_call_info>(r.info), r.data));
    }
    ASSERT_TRUE(service->caught_up());
    const auto taken = drain();
    ASSERT_EQ(taken.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].carried) {
            EXPECT_EQ(taken[i].data, nullptr) << i;
            continue;
        }
        ASSERT_NE(taken[i].data, nullptr) << i;
        EXPECT_NE(taken[i].data.get(), rows[i].data.get()) << i;
    }
    const auto* rate = dynamic_cast<const zmsdk::incoming_frame_rate_data*>(taken[0].data.get());
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->frame_rate, 15);
    EXPECT_EQ(rate->bit_rate, 300);
    const auto* size = dynamic_cast<const zmsdk::incoming_frame_size*>(taken[1].data.get());
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->first, 176);
    EXPECT_EQ(size->second, 144);
}

TEST_F(SessionObjectsTest, StoppingTwiceStopsOnceAndNoSignalReachesTheManagerAfterIt) {
    const auto session = attached_outgoing();
    session->stop_session();
    session->stop_session();
    EXPECT_TRUE(session->is_stopped());
    service->signal(4, ev::notify_session_incoming_dtmf(1));
    ASSERT_TRUE(service->caught_up());
    EXPECT_EQ(service->log.lines(), (lines{"register", "stop", "unregister"}));
    EXPECT_TRUE(drain().empty());
}

TEST_F(SessionObjectsTest, DestroyingStopsAnAttachedSessionAndDoesNothingForOneNeverAttached) {
    attached_outgoing().reset();
    ASSERT_TRUE(service->caught_up());
    EXPECT_EQ(service->log.lines(), (lines{"register", "stop", "unregister"}));
    service.reset();

    auto bare = std::make_shared<outgoing>();
    EXPECT_EQ(bare->get_service_queue(), nullptr);
    EXPECT_EQ(bare->get_system_pointer(), nullptr);
    EXPECT_FALSE(bare->post(ev::api::hold()));
    bare->start_session();
    bare->stop_session();
    bare.reset();  // nothing to stop, nothing registered
}

TEST_F(SessionObjectsTest, AStopOnTheCallsOwnThreadDoesNotWaitForItself) {
    const auto session = attached_outgoing();
    service->get_queue().post(
        scripted::run([&](scripted::call_system&) { session->stop_session(); }));
    ASSERT_TRUE(service->caught_up());
    EXPECT_TRUE(session->is_stopped());
    EXPECT_EQ(count("refused on the call machine's own thread"), 1);
    // The cut callback posts nothing, even though its removal was not waited for.
    service->signal(4, ev::notify_session_incoming_dtmf(1));
    ASSERT_TRUE(service->caught_up());
    EXPECT_TRUE(drain().empty());
}

// The incoming start: "api::start", the registration behind it, the
// machine's thread (none at priority 0), the registration completed.
TEST_F(SessionObjectsTest, TheIncomingStartQueuesStartThenRegistrationBeforeTheMachineRuns) {
    for (const tag_pod_thread_priority priority : {1, 0}) {
        SCOPED_TRACE(priority);
        auto call = std::make_shared<scripted::incoming_service>(priority, false);
        auto session = std::make_shared<incoming>();
        session->set_service(call, &manager);
        EXPECT_EQ(session->callback_handle(), nullptr);
        EXPECT_TRUE(call->log.lines().empty());  // attaching registers nothing
        session->start_session();
        EXPECT_NE(session->callback_handle(), nullptr);
        const lines expected =
            priority != 0 ? lines{"thread", "start", "register"} : lines{"start", "register"};
        EXPECT_EQ(call->log.lines(), expected);
        call->signal(4, ev::notify_session_incoming_dtmf(2));
        ASSERT_TRUE(call->caught_up());
        const auto taken = drain();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].session, session.get());
        session.reset();
        ASSERT_TRUE(call->caught_up());
        EXPECT_EQ(call->log.lines().back(), "unregister");
    }
}

// The incoming start without the wait returns while the call's new thread
// is held busy by what was queued before it: the start and the registration
// wait in the queue, handled in that order (before anything posted after
// them) once the thread runs; wait_registered() then has the handle (the
// old start waited for the held thread). A
// machine without a thread is pumped once for it all the same.
TEST_F(SessionObjectsTest, TheIncomingStartWithoutTheWaitReturnsWhileTheMachineIsBusy) {
    auto call = std::make_shared<scripted::incoming_service>(1, false);
    zcl::sys::event held(true, "");
    zcl::sys::event release(true, "");
    call->get_queue().post(scripted::run([&](scripted::call_system&) {
        held.set();
        (void)release.wait(60000);
    }));
    auto session = std::make_shared<incoming_unwaited>();
    ASSERT_TRUE(session->set_service(call, &manager));
    session->start_session();
    ASSERT_TRUE(held.wait(10000));
    const lines before_release = call->log.lines();
    const bool handle_before_release = session->callback_handle() != nullptr;
    release.set();
    EXPECT_EQ(before_release, lines{"thread"}) << "start_session waited for the held machine";
    EXPECT_FALSE(handle_before_release);
    EXPECT_TRUE(session->wait_registered());
    EXPECT_NE(session->callback_handle(), nullptr);
    ASSERT_TRUE(call->caught_up());
    EXPECT_EQ(call->log.lines(), (lines{"thread", "start", "register"}));
    EXPECT_EQ(count("did not answer"), 0);
    session.reset();
    ASSERT_TRUE(call->caught_up());
    EXPECT_EQ(call->log.lines().back(), "unregister");

    auto pumped = std::make_shared<scripted::incoming_service>(0, false);
    auto unthreaded = std::make_shared<incoming_unwaited>();
    ASSERT_TRUE(unthreaded->set_service(pumped, &manager));
    unthreaded->start_session();
    EXPECT_NE(unthreaded->callback_handle(), nullptr);  // pumped once in the start
    EXPECT_EQ(pumped->log.lines(), (lines{"start", "register"}));
}

// Attaching does not wait for the call's machine: with its thread held
// busy, set_service returns with the registration queued, and once the
// machine runs again the registration is the first thing it handles, before
// the start posted after it, and the call's signals reach the manager.
TEST_F(SessionObjectsTest, AttachingQueuesTheRegistrationWithoutWaitingForABusyMachine) {
    service = std::make_shared<scripted::outgoing_service>(1, true);
    zcl::sys::event held(true, "");
    zcl::sys::event release(true, "");
    service->get_queue().post(scripted::run([&](scripted::call_system&) {
        held.set();
        (void)release.wait(60000);
    }));
    ASSERT_TRUE(held.wait(10000));
    auto session = std::make_shared<outgoing>();
    const bool attached = session->set_service(service, &manager);
    session->start_session();
    const lines before_release = service->log.lines();
    release.set();
    EXPECT_TRUE(attached);
    EXPECT_TRUE(before_release.empty()) << "the machine was still held";
    ASSERT_TRUE(service->caught_up());
    EXPECT_EQ(service->log.lines(), (lines{"register", "start"}));
    EXPECT_NE(session->callback_handle(), nullptr);
    EXPECT_EQ(count("did not answer"), 0);
    service->signal(4, ev::notify_session_incoming_dtmf(3));
    ASSERT_TRUE(service->caught_up());
    const auto taken = drain();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].session, session.get());
    session.reset();
    ASSERT_TRUE(service->caught_up());
    EXPECT_EQ(service->log.lines(), (lines{"register", "start", "stop", "unregister"}));
}

}  // namespace
