// A component with a thread of its own, released from inside one of its
// own callbacks or from the client's thread: once the thread reaper has
// been drained (as the SDK's stop drains it), none of the component's
// threads is left, joined or not.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "sdk/rm_network/service.h"
#include "sdk/zcl/sys/event.h"
#include "sdk/zcl/sys/thread.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "tests/sdk/rm_network/RmNetworkTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace rmnettest {
namespace {

// The client: on the component's rm_network_cb_local_info report it notes the
// result and, when asked to, releases the component there and then.
struct releasing_client {
    tag_service_handle* handle = nullptr;
    bool release_in_callback = false;
    std::atomic<int> result{-1};
    std::atomic<int> released{-1};
    std::atomic<std::size_t> held_after_release{0};
    zcl::sys::event reported{true, "reported"};

    static void callback(int code, void* data, void* context) {
        auto* self = static_cast<releasing_client*>(context);
        if (code != rm_network_cb_local_info) {
            return;
        }
        self->result = static_cast<tag_rm_network_local_info*>(data)->result;
        if (self->release_in_callback) {
            self->released = rm_network_release(self->handle);
            self->held_after_release = zcl::sys::thread_reaper::shared().held();
        }
        self->reported.set();
    }
};

class ReleaseTest : public zcltest::ZclFixture {};

TEST_F(ReleaseTest, NoThreadOfAReleasedComponentOutlivesTheReapersDrain) {
    for (bool in_callback : {true, false}) {
        SCOPED_TRACE(in_callback ? "released in its callback" : "released by the client");
        const int before = zcltest::live_threads_after_reaping();
        profile_texts texts;
        // Without a channel-list builder, asked for its local connection information,
        // the component fails at once: rm_network_cb_local_info with result 1,
        // reported on its own thread.
        const tag_rm_network_create_info info = create_info(texts, true, 0, 3, 5, 2, 1);
        releasing_client client;
        client.release_in_callback = in_callback;
        client.handle = rm_network::service::publish(new rm_network::service(info));
        ASSERT_EQ(zcl::sys::thread::live_count(), before + 1);
        ASSERT_NE(rm_network_register_callback(client.handle, &releasing_client::callback, &client),
                  nullptr);
        rm_network_start(client.handle);
        ASSERT_EQ(rm_network_get_local_connection_info(client.handle, nullptr, 0), 1);
        zcltest::run_with_watchdog([&] { client.reported.wait(-1); });
        EXPECT_EQ(client.result.load(), 1);

        if (in_callback) {
            EXPECT_EQ(client.released.load(), 1);
            // Held from the release on, while the callback still runs.
            EXPECT_EQ(client.held_after_release.load(), 1u);
        } else {
            zcltest::run_with_watchdog([&] { EXPECT_EQ(rm_network_release(client.handle), 1); });
            EXPECT_EQ(zcl::sys::thread::live_count(), before);  // joined by the release
            EXPECT_EQ(zcl::sys::thread_reaper::shared().held(), 0u);
        }
        EXPECT_EQ(rm_network::service::from_handle(client.handle), nullptr);
        EXPECT_EQ(zcltest::live_threads_after_reaping(), before);
        EXPECT_EQ(zcl::sys::thread_reaper::shared().held(), 0u);
    }
}

}  // namespace
}  // namespace rmnettest
