/*
 * Drives a service directly, without a network peer, through creation, start, posted calls and
 * stop, and checks the outcome in its waiters, its state and the log. A record made with 0 gives a
 * service without a thread, whose queue moves when the test pumps it; one made with 1 has a
 * thread, which some tests block inside a call to fix the order of what is queued behind it.
 * post_call returns a waiter, whose wait() yields true once the call has run and false when it
 * threw or was dropped.
 */
#include "sdk/st_protocol/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/zcl/exception.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using prototest::create_record;

class ServiceTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        configureLog(2);
    }
};

TEST_F(ServiceTest, MachineGoesFromStartThroughReadyToFinal) {
    st_protocol::service s(create_record(0));
    // Before start only the callback events are taken: a call is dropped
    // and its waiter released with a failure.
    EXPECT_FALSE(s.call_and_wait([] { FAIL() << "ran before start"; }));
    EXPECT_GE(count("unexpected event: 4"), 1);
    EXPECT_EQ(s.get_system().get_service(), nullptr);

    s.start();
    int ran = 0;
    EXPECT_TRUE(s.call_and_wait([&] { ++ran; }));
    // call_and_wait returns after the lambda has run, so ran can be read here without a pump or a
    // lock.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(s.get_system().get_service(), &s);
    EXPECT_GE(count(">> transition [event::start] -> [state::ready]"), 1);
    EXPECT_GE(count("calling function: api_event"), 1);

    // A process_event pumps the run loop, which has no stack yet.
    s.get_queue().post(st_protocol::fsm::event::process_event());
    s.pump_messages();
    EXPECT_GE(count("dropping message"), 1);

    s.stop();
    EXPECT_GE(count("### ST_PROTOCOL STOPPED Event:stop"), 1);
    EXPECT_FALSE(s.call_and_wait([] { FAIL() << "ran after stop"; }));
}

TEST_F(ServiceTest, RequiredMajorVersionAboveOneIsRefused) {
    for (int major : {0, 1}) {
        auto info = create_record(0);
        info.required_major = major;
        EXPECT_NO_THROW(st_protocol::service s(info)) << major;
    }
    auto info = create_record(0);
    info.required_major = 2;
    try {
        st_protocol::service s(info);
        // FAIL returns from the test, so a constructor that accepts version 2 cannot pass
        // unnoticed by never reaching the catch.
        FAIL() << "created";
    } catch (const zcl::exception& e) {
        EXPECT_STREQ(e.what(), "the required service version is not supported");
    }
}

TEST_F(ServiceTest, SystemKeepsIntervalsContentTypesAndDomain) {
    struct Case {
        int interval, minimum, want_interval, want_minimum;
    };
    // A negative interval replaces both values: -1 with a minimum of 30 reads back as 90 and 90.
    // Zero is kept as it is, and so is its minimum.
    for (const Case& c : {Case{-1, 30, 90, 90}, Case{0, 30, 0, 30}, Case{1800, 90, 1800, 90}}) {
        auto info = create_record(0);
        info.session_interval = c.interval;
        info.min_session_interval = c.minimum;
        st_protocol::service s(info);
        EXPECT_EQ(s.get_system().session_interval(), c.want_interval);
        EXPECT_EQ(s.get_system().min_session_interval(), c.want_minimum);
    }
    auto info = create_record(0);
    info.sip_domain = prototest::pod("zelvo.test");  // 10 characters
    st_protocol::service s(info);
    EXPECT_EQ(s.get_system().custom_content_types(),
              std::vector<std::string>{"application/z-custom-data"});
    char buffer[16];
    // The size must exceed the text by two: the 10 characters need 12. With 11 the buffer receives
    // an empty string, not a shortened domain.
    s.get_system().get_server_domain(buffer, 11);
    EXPECT_STREQ(buffer, "");
    s.get_system().get_server_domain(buffer, 12);
    EXPECT_STREQ(buffer, "zelvo.test");
    EXPECT_TRUE(s.get_system().set_notification_callback(&prototest::CodeLog::callback, nullptr));
    // The callback can be set once; a second attempt is refused even with the same function.
    EXPECT_FALSE(s.get_system().set_notification_callback(&prototest::CodeLog::callback, nullptr));
}

TEST_F(ServiceTest, ACallThatThrowsFailsItsWaiterAndTheQueueKeepsDraining) {
    zcltest::run_with_watchdog([] {
        st_protocol::service s(create_record(1));
        s.start();
        // Both go in before the thread can take the first: the second must
        // run without any further post.
        auto first = s.post_call([] { throw std::runtime_error("parse error"); });
        auto second = s.post_call([] {});
        EXPECT_FALSE(first->wait(nullptr, -1));
        EXPECT_TRUE(second->wait(nullptr, -1));
        s.stop();
    });
    EXPECT_GE(count("transition failed"), 1);
}

TEST_F(ServiceTest, StopOvertakesQueuedCallsAndReleasesTheirWaiters) {
    zcltest::run_with_watchdog([] {
        st_protocol::service s(create_record(1));
        s.start();
        std::promise<void> gate, running;
        // The future is shared because a plain one can only be moved, which would make the lambda
        // impossible to copy.
        auto blocker = s.post_call([&running, f = gate.get_future().share()] {
            running.set_value();
            f.wait();
        });
        // Without this wait the blocker could still be in the queue, and the stop posted to the
        // front would overtake it too.
        running.get_future().wait();
        std::vector<std::shared_ptr<zcl::sf::complete_event>> queued;
        for (int i = 0; i < 3; ++i) {
            queued.push_back(s.post_call([] { FAIL() << "ran after stop"; }));
        }
        // The stop goes in while the first call still runs, ahead of the rest.
        s.get_queue().post(st_protocol::fsm::event::stop(), zcl::smx::priority::front);
        gate.set_value();
        s.stop();
        // A stop does not cut off the call already running: the blocker still reports success.
        EXPECT_TRUE(blocker->wait(nullptr, -1));
        for (auto& waiter : queued) {
            EXPECT_FALSE(waiter->wait(nullptr, -1));
        }
    });
}

TEST_F(ServiceTest, WaitersAreReleasedWhenTheServiceGoesWithItsQueue) {
    zcltest::run_with_watchdog([] {
        // Declared outside the block so that it outlives the service, whose destruction without a
        // stop has to release it.
        std::shared_ptr<zcl::sf::complete_event> waiter;
        {
            st_protocol::service s(create_record(0));
            s.start();
            waiter = s.post_call([] { FAIL() << "never pumped"; });
        }
        EXPECT_FALSE(waiter->wait(nullptr, -1));
    });
}

// A waited call whose service thread is stuck (in an earlier call) ends
// once the manual clock passes its limit, or at once when the service
// stops; either way with an error line, the stop itself still completing.
TEST_F(ServiceTest, AWaitedCallOnAStuckThreadEndsAtItsLimitOrAtTheStop) {
    struct Case {
        const char* name;
        bool byStop;  // else the clock passes the limit
        const char* line;
    };
    const std::vector<Case> cases = {
        {"limit", false, "no answer within the limit, limit 10000 ms"},
        {"stop", true, "released by the service's stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st_protocol::service s(create_record(1));
        s.start();
        std::promise<void> gate, running;
        s.post_call([&running, f = gate.get_future().share()] {
            running.set_value();
            f.wait();
        });
        running.get_future().wait();
        auto waited = std::async(std::launch::async, [&] { return s.call_and_wait([] {}); });
        // The wait must be registered before the clock moves or the stop comes, otherwise neither
        // would meet a waiting call.
        ASSERT_TRUE(zcltest::eventually([&] { return s.waits()->waiting() == 1; }));
        std::future<void> stopping;
        if (c.byStop) {
            // stop() cannot finish while the gate holds the service's thread, so it runs on
            // another thread and leaves this one free to open the gate.
            stopping = std::async(std::launch::async, [&] { s.stop(); });
        } else {
            // With the limit of 10000 ms, 9999 ms leave the call waiting and 2 more make 10001,
            // just past it.
            advance(std::chrono::milliseconds(st_protocol::service::request_limit_ms - 1));
            EXPECT_EQ(s.waits()->waiting(), 1u);  // not yet
            advance(std::chrono::milliseconds(2));
        }
        const bool ended = zcltest::eventually(
            [&] { return waited.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        // Opened before the assertion: leaving the test early destroys waited, and a future from
        // std::async blocks there until its call returns, which the stuck thread could prevent.
        gate.set_value();
        ASSERT_TRUE(ended);
        EXPECT_FALSE(waited.get());
        EXPECT_EQ(count(c.line), 1);
        if (stopping.valid()) {
            stopping.get();
        } else {
            s.stop();
        }
        EXPECT_TRUE(s.get_system().final_event()->completed());
    }
}

}  // namespace

namespace {

void no_notice(int, void*, void*) {}

}  // namespace

// A registration queued while the service's thread is busy returns at
// once; once the thread runs again it is handled before a call posted
// after it (which sees the handle written), and its withdrawal waits for
// it. A service without a thread registers at once.
TEST_F(ServiceTest, AQueuedRegistrationDoesNotWaitAndComesBeforeWhatIsPostedAfterIt) {
    zcltest::run_with_watchdog([] {
        st_protocol::service s(create_record(1));
        s.start();
        tag_service_handle* handle = zcl::sf::service::publish(&s);
        std::promise<void> gate, running;
        auto blocker = s.post_call([&running, f = gate.get_future().share()] {
            running.set_value();
            f.wait();
        });
        running.get_future().wait();
        int context = 0;
        tag_service_callback_handle* slot = nullptr;
        EXPECT_TRUE(st_protocol_register_callback_queued(handle, &no_notice, &context, &slot));
        tag_service_callback_handle* seen = nullptr;
        // Reads slot on the service's thread, where the registration writes it; the test looks at
        // seen after the wait, so neither read races with the write.
        auto after = s.post_call([&] { seen = slot; });
        gate.set_value();
        EXPECT_TRUE(blocker->wait(nullptr, -1));
        EXPECT_TRUE(after->wait(nullptr, -1));
        EXPECT_NE(seen, nullptr);
        // Takes the address of slot, not its value, since the handle may not be written yet when a
        // withdrawal is asked for; slot is null again afterwards.
        EXPECT_TRUE(st_protocol_unregister_queued_callback(handle, &slot));
        EXPECT_EQ(slot, nullptr);
        s.stop();
        (void)zcl::sf::service::retire(handle);
    });
    st_protocol::service pumped(create_record(0));
    pumped.start();
    tag_service_handle* handle = zcl::sf::service::publish(&pumped);
    tag_service_callback_handle* slot = nullptr;
    EXPECT_TRUE(st_protocol_register_callback_queued(handle, &no_notice, nullptr, &slot));
    // No pump has run since the registration, so the handle was written before the function
    // returned.
    EXPECT_NE(slot, nullptr);
    EXPECT_TRUE(st_protocol_unregister_queued_callback(handle, &slot));
    EXPECT_EQ(slot, nullptr);
    pumped.stop();
    (void)zcl::sf::service::retire(handle);
}
