// The SDK manager's machine on a thread of its own, as the SDK runs it,
// over doubles of its components: the events come from the test's thread
// (as from the services' threads and the client's), the back-off's timer
// fires on the main loop that the test pumps under the manual clock, and a
// request whose caller waits (a registration) is the barrier after which
// everything posted before it has been handled. Meant for
// ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zcl/sys/event.h"
#include "sdk/zcl/sys/thread.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "sdk/zmsdk/system/fsm.h"
#include "sdk/zmsdk/system/system.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/system/FakeSignalling.h"

namespace {

using namespace std::chrono_literals;
namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;

using threaded_machine =
    zcl::smx::state_machine_th<zmsdk::system, zmsdk::fsm::start, zcl::smx::propagate_exception_proc,
                               zcl::smx::ignore_unexpected_events>;

// Called on the machine's thread, read on the test's.
struct ThreadedClient {
    std::mutex mutex;
    std::vector<std::pair<int, int32_t>> codes;  // code, first value (0 for records)
    static void callback(void*, int32_t code, void* data, void* context) {
        auto* self = static_cast<ThreadedClient*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->codes.emplace_back(code, code == 1 || code == 3 ? *static_cast<int32_t*>(data) : 0);
    }
    std::vector<std::pair<int, int32_t>> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(codes, {});
    }
};

class ThreadedMachineTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 8 * 1024 * 1024);
        zmsdk::create_info_ex info;
        info.user.login_name = "alice";
        info.connection_type = zmsdk_connection_lan;
        info.thread_priority = 1;
        system_ = std::make_unique<zmsdk::system>(info, queue_, fake_.functions());
        system_->clients().add(&ThreadedClient::callback, &client_);
        system_->get_settings().set_relogin_random([] { return 1.0; });
        machine_ = std::make_unique<threaded_machine>(queue_);
        machine_->set_system(system_.get());
        machine_->start(1);
    }
    void TearDown() override {
        machine_.reset();  // ends the machine and joins its thread
        system_.reset();
        ZclFixture::TearDown();
    }

    // Returns once the machine has handled everything posted before.
    bool barrier() {
        api::unregister_callback nothing(&ThreadedClient::callback, nullptr);
        queue_.post(nothing);
        return nothing.completion().wait(nullptr, 60000);
    }
    size_t logins() {
        const auto calls = fake_.calls_of("reg");
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), "reg.login"));
    }

    systemtest::FakeSignalling fake_;
    zcl::smx::event_queue queue_;
    std::unique_ptr<zmsdk::system> system_;
    std::unique_ptr<threaded_machine> machine_;
    ThreadedClient client_;
};

TEST_F(ThreadedMachineTest, SignsInRetriesAfterALossOnItsTimerAndStops) {
    queue_.post(api::start());
    queue_.post(ev::streg::authenticating("\"n1\""));
    queue_.post(api::challenge_reply("z", "t", "crumb", "", 2));
    queue_.post(ev::streg::login_ok("192.0.2.10", 5061, 58, 598));
    ASSERT_TRUE(barrier());
    EXPECT_EQ(system_->state_name(), "idle");
    EXPECT_EQ(client_.taken(),
              (std::vector<std::pair<int, int32_t>>{{1, 1}, {2, 0}, {3, 0}, {1, 2}}));

    queue_.post(ev::streg::network_error(1));
    queue_.post(ev::streg::logout_ok());
    ASSERT_TRUE(barrier());
    EXPECT_EQ(system_->state_name(), "relogin_timeout");
    EXPECT_EQ(logins(), 1u);

    advance(10ms);  // a loss after a success: 10 ms
    pump();
    ASSERT_TRUE(barrier());
    EXPECT_EQ(system_->state_name(), "login");
    EXPECT_EQ(logins(), 2u);
    EXPECT_TRUE(client_.taken().empty()) << "a loss after a success is not reported";

    queue_.post(api::stop(), zcl::smx::priority::front);
    ASSERT_TRUE(system_->final_event()->wait(nullptr, 60000));
    ASSERT_TRUE(barrier()) << "registrations are still answered once stopped";
    EXPECT_EQ(system_->state_name(), "final");
}

// The stop joins the threads that services let go of on the threads
// themselves (released inside their own callbacks, and so held by the
// thread reaper): the final state comes only once they have ended, and
// none is left after it.
TEST_F(ThreadedMachineTest, TheStopJoinsTheThreadsServicesLetGoOfOnThemselves) {
    zcl::sys::thread_reaper& reaper = zcl::sys::thread_reaper::shared();
    const int before = zcltest::live_threads_after_reaping();  // the machine's own among them
    zcl::sys::event leave(true, "leave");
    reaper.spawn([&] { leave.wait(-1); });
    queue_.post(api::stop(), zcl::smx::priority::front);
    EXPECT_FALSE(system_->final_event()->completed()) << "a thread it holds still runs";
    leave.set();
    ASSERT_TRUE(system_->final_event()->wait(nullptr, 60000));
    EXPECT_EQ(system_->state_name(), "final");
    EXPECT_EQ(reaper.held(), 0u);
    EXPECT_EQ(zcl::sys::thread::live_count(), before);
}

}  // namespace
