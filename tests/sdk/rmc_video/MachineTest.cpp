// The channel's machine: which requests each state takes, where the machine
// runs, waits that could never end, and a machine that goes on after a
// failed request.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/RunLoop.h"
#include "platform/os/UserDefaults.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"

namespace {

using rmcvtest::recorder;

// Needs no members of its own: the recorder, the log counts and started_channel() come from the
// shared fixture.
class MachineTest : public rmcvtest::RmcVideoFixture {};

// A waited request and whether it succeeds.
struct Request {
    const char* name;
    // True when the request got a real answer. A refusal comes back as a zero count, false or a
    // null pin, and the wrapper turns all three into false.
    std::function<bool(tag_service_handle*)> call;
};

// The pin records are static because the lambdas refer to them without a capture and run after
// this function has returned. The list is built anew for the start, idle and final passes, which
// share these records.
std::vector<Request> waited_requests() {
    static rmc_video_capture_pin_info camera{nullptr};
    static rmc_video_transport_input_pin_info rtp{rmc_pin_rtp_input, {9, 1, 0, 0}};
    static rmc_video_transport_output_pin_info out{rmc_pin_rtp_output, {9, 1, 0, 0}, true};
    return {
        {"count_codecs", [](tag_service_handle* h) { return rmc_video_count_codecs(h) > 0; }},
        {"get_codec_info",
         [](tag_service_handle* h) {
             rmc_video_codec_info info{};
             return rmc_video_get_codec_info(h, 0, &info);
         }},
        {"get_codec_capability",
         [](tag_service_handle* h) {
             rmc_video_codec_capability capability{};
             return rmc_video_get_codec_capability(h, 0, &capability);
         }},
        {"create_capture_pin",
         [](tag_service_handle* h) { return rmc_video_create_capture_pin(h, &camera) != nullptr; }},
        {"create_transport_input_pin",
         [](tag_service_handle* h) {
             // The pin stays on the channel, as does the one from create_capture_pin, so the idle
             // pass leaves pins behind and the later stop and release have to cope with them.
             return rmc_video_create_transport_input_pin(h, &rtp) != nullptr;
         }},
        {"create_transport_output_pin",
         [](tag_service_handle* h) {
             return rmc_video_create_transport_output_pin(h, &out) != nullptr;
         }},
        {"release_pin of a pin the channel made",
         [](tag_service_handle* h) {
             // The pin is made inside the call. In start and final the creation gives null, so
             // there the release is asked to refuse a null pin; in idle it gets a pin that exists.
             return rmc_video_release_pin(h, rmc_video_create_capture_pin(h, &camera));
         }},
    };
}

TEST_F(MachineTest, WaitedRequestsAreHandledInIdleAndRefusedInStartAndFinal) {
    zcltest::run_with_watchdog([&] {
        const tag_rmc_video_create_info info = record();
        tag_service_handle* h = rmc_video_create(&info);
        // A fatal assertion returns from the lambda alone, which is enough because the test body
        // does nothing after it.
        ASSERT_NE(h, nullptr);
        // Callbacks register in every state.
        tag_service_callback_handle* cb =
            rmc_video_register_callback(h, &recorder::callback, &recorder_);
        EXPECT_NE(cb, nullptr);
        for (const Request& r : waited_requests()) {
            EXPECT_FALSE(r.call(h)) << "start: " << r.name;
        }
        // Start does not wait. The first request below queues behind it and so finds the machine
        // already idle.
        rmc_video_start(h);
        for (const Request& r : waited_requests()) {
            EXPECT_TRUE(r.call(h)) << "idle: " << r.name;
        }
        // A second start while idle is unexpected and changes nothing.
        rmc_video_start(h);
        // The count below would race with the channel without this wait: the second start has
        // merely been posted when rmc_video_start() returns.
        settle(h);
        EXPECT_EQ(count("unexpected event: 2"), 1);
        EXPECT_TRUE(rmc_video_stop(h));
        EXPECT_TRUE(rmc_video_stop(h));  // the second returns at once
        for (const Request& r : waited_requests()) {
            EXPECT_FALSE(r.call(h)) << "final: " << r.name;
        }
        // Registered before the start and removed after the stop, so the handle has to outlive
        // both changes of state.
        EXPECT_TRUE(rmc_video_unregister_callback(h, cb));
        EXPECT_TRUE(rmc_video_release(h));
    });
}

// Channel b gets a pin that is real but belongs to a, then the calls get a handle that was never a
// service. Both must be refused without harm to the rightful owner.
TEST_F(MachineTest, HandlesOfNoChannelAndPinsOfAnotherChannelAreRefused) {
    tag_service_handle* a = started_channel();
    tag_service_handle* b = started_channel();
    rmc_video_capture_pin_info camera{nullptr};
    tag_pin_dummy* pin_of_a = rmc_video_create_capture_pin(a, &camera);
    ASSERT_NE(pin_of_a, nullptr);
    EXPECT_FALSE(rmc_video_pin_stop(b, pin_of_a));
    EXPECT_FALSE(rmc_video_release_pin(b, pin_of_a));
    EXPECT_EQ(rmc_video_pin_register_cb(b, pin_of_a, &recorder::callback, &recorder_), nullptr);
    int not_a_service = 0;
    // Points at a live int, so the handle is neither null nor wild, yet it matches no service.
    auto* forged = reinterpret_cast<tag_service_handle*>(&not_a_service);
    EXPECT_EQ(rmc_video_count_codecs(forged), 0);
    EXPECT_FALSE(rmc_video_start(forged));
    // Succeeds only if the refused calls through b left the pin in place.
    EXPECT_TRUE(rmc_video_release_pin(a, pin_of_a));
    for (tag_service_handle* h : {a, b}) {
        EXPECT_TRUE(rmc_video_stop(h));
        EXPECT_TRUE(rmc_video_release(h));
    }
    // The old handle value is treated like the forged one: a count of zero.
    EXPECT_EQ(rmc_video_count_codecs(a), 0);  // released
    EXPECT_TRUE(rmc_video_release(nullptr));
}

TEST_F(MachineTest, CreationChecksTheVersionAndVersionIsOnePointZero) {
    rmc_video_version version{};
    EXPECT_TRUE(rmc_video_get_version(&version));
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);
    tag_rmc_video_create_info info = record();
    // A major version above 1 is refused, while 0.9 below is accepted, so an older client still
    // gets a channel.
    info.version_major = 2;
    EXPECT_EQ(rmc_video_create(&info), nullptr);
    EXPECT_EQ(count("service create failed"), 1);
    info.version_major = 0;
    info.version_minor = 9;
    tag_service_handle* h = rmc_video_create(&info);
    ASSERT_NE(h, nullptr);
    // This channel was never started or stopped; release has to work straight from the start
    // state.
    EXPECT_TRUE(rmc_video_release(h));
}

TEST_F(MachineTest, AfterAFailedRequestTheQueueGoesOnDraining) {
    tag_service_handle* h = started_channel();
    rmc_video_capture_pin_info camera{nullptr};
    tag_pin_dummy* capture = rmc_video_create_capture_pin(h, &camera);
    // The second start of a started pin throws in the machine; the waited
    // request behind it is handled without any further post.
    rmc_video_pin_start(h, capture);
    rmc_video_pin_start(h, capture);
    // Launched after both pin starts were posted, so this request lies behind the failing one. If
    // the failure ended the draining, nothing else would come along to wake the queue and get()
    // would not return.
    std::future<int> codecs =
        std::async(std::launch::async, [h] { return rmc_video_count_codecs(h); });
    EXPECT_GT(codecs.get(), 0);
    EXPECT_GE(count("::start pin has not been stopped, type=[0]"), 1);
    EXPECT_EQ(count("transition failed"), 1);
    // One event for the first start. The failed second start shows up in the log and reaches the
    // client neither as started nor as an error.
    EXPECT_EQ(recorder_.count(rmc_video_event_pin_started), 1);
    EXPECT_EQ(recorder_.count(rmc_video_event_pin_error), 0);
    // The pin is still started here; releasing it needs no stop first.
    EXPECT_TRUE(rmc_video_release_pin(h, capture));
    EXPECT_TRUE(rmc_video_stop(h));
    EXPECT_TRUE(rmc_video_release(h));
}

TEST_F(MachineTest, OnTheMainRunLoopAWaitOnTheMainThreadFailsInsteadOfHanging) {
    // Both preferences are set before the channel is made, since creation decides where the
    // machine runs.
    os::UserDefaults::standard().setInteger("ForceRmcVideoMainRunLoop", 1);
    os::UserDefaults::standard().setInteger("UseMainRunLoop", 1);
    zcltest::run_with_watchdog([&] {
        const tag_rmc_video_create_info info = record(1);
        tag_service_handle* h = rmc_video_create(&info);
        ASSERT_NE(h, nullptr);
        EXPECT_FALSE(service_of(h).has_thread());
        // The record asked for priority 1; the channel on the main loop reports 0 instead.
        EXPECT_EQ(service_of(h).info().priority, 0);
        rmc_video_start(h);
        // With no thread of its own, the channel handles the posted start only when this thread
        // runs the loop.
        pump();
        // On the main thread: refused at once.
        EXPECT_EQ(rmc_video_count_codecs(h), 0);
        EXPECT_EQ(count("a waited request on the channel's own thread"), 1);
        // Stop waits as well, so it is refused here too. The channel stays idle, which is why the
        // count from the other thread can still succeed.
        EXPECT_FALSE(rmc_video_stop(h));
        // From another thread, while the main loop runs: handled there.
        std::future<int> codecs =
            std::async(std::launch::async, [h] { return rmc_video_count_codecs(h); });
        // A plain get() would block the very thread that has to handle the request, so the loop is
        // pumped until the future is ready.
        EXPECT_GT(zcltest::get_pumping(codecs, [this] { pump(); }), 0);
        std::future<bool> stopped =
            std::async(std::launch::async, [h] { return rmc_video_stop(h); });
        EXPECT_TRUE(zcltest::get_pumping(stopped, [this] { pump(); }));
        std::future<bool> released =
            std::async(std::launch::async, [h] { return rmc_video_release(h); });
        EXPECT_TRUE(zcltest::get_pumping(released, [this] { pump(); }));
    });
}

TEST_F(MachineTest, AHandPumpedChannelRunsOnlyWhenPumped) {
    // Priority 0 in the record makes a channel that the client pumps itself.
    const tag_rmc_video_create_info info = record(0);
    tag_service_handle* h = rmc_video_create(&info);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(service_of(h).pumped());
    rmc_video_start(h);
    std::future<int> codecs =
        std::async(std::launch::async, [h] { return rmc_video_count_codecs(h); });
    // The first pumping handles the start and then the count queued behind it.
    EXPECT_GT(zcltest::get_pumping(codecs, [&] { service_of(h).pump_messages(); }), 0);
    // Unlike on the main run loop, the pumping thread may call stop and release directly, with no
    // second thread.
    EXPECT_TRUE(rmc_video_stop(h));
    EXPECT_TRUE(rmc_video_release(h));
}

}  // namespace
