#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/include/znet/dns.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "sdk/znet/dns/dns_service.h"
#include "sdk/znet/dns/resolver.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

using namespace std::chrono_literals;

namespace {

using znet::dns::lookup_result;

// The resolver the tests install: fixed answers, and a gate that holds
// lookups until the test opens it.
struct fake_dns {
    std::map<std::string, lookup_result> answers;
    std::mutex mutex;
    std::condition_variable cv;
    bool gated = false;
    int waiting = 0;
    int lookups = 0;

    lookup_result lookup(const std::string& name) {
        std::unique_lock<std::mutex> lock(mutex);
        ++lookups;
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return !gated; });
        --waiting;
        auto it = answers.find(name);
        return it != answers.end() ? it->second : lookup_result{EAI_NONAME, {}, {}};
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        gated = true;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        gated = false;
        cv.notify_all();
    }
    bool someone_waits() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return waiting > 0; });
    }
};

// Writes "<label> <code> <what the record holds>".
void report(int code, void* data, void* context) {
    auto* target = static_cast<zcltest::callback_target*>(context);
    std::string line = target->label + " " + std::to_string(code);
    if (code == znet_dns_resolved) {
        const auto* h = static_cast<const tag_znet_dns_host_info*>(data);
        line += " " + zcl::pod::copy(h->host_name) + " [";
        for (uint32_t i = 0; i < h->address_count; ++i) {
            line += (i ? "," : "") + zcl::pod::copy(h->addresses[i]);
        }
        line += "] [";
        for (uint32_t i = 0; i < h->alias_count; ++i) {
            line += (i ? "," : "") + zcl::pod::copy(h->aliases[i]);
        }
        line += "]";
    } else {
        const auto* e = static_cast<const tag_znet_dns_error_info*>(data);
        line += " " + zcl::pod::copy(e->host_name) + " " + std::to_string(e->error_code);
    }
    target->log->add(line, data);
}

class DnsTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog();
        fake = std::make_shared<fake_dns>();
        fake->answers["localhost"] = {0, {"127.0.0.1", "127.0.1.1"}, {"localhost.localdomain"}};
        fake->answers["empty.example"] = {0, {}, {}};
        znet::dns::set_lookup_function(
            [f = fake](const std::string& name) { return f->lookup(name); });
    }
    void TearDown() override {
        fake->open();
        znet::dns::set_lookup_function(nullptr);
        // Every service is gone once parked ones have been swept.
        pumpUntil([&] { return fake.use_count() == 1; });
        // And the thread that deleted them is joined, as the SDK's stop joins it.
        (void)zcl::sys::thread_reaper::shared().join_all(-1);
        ZclFixture::TearDown();
    }

    tag_service_handle* create(const std::string& name, tag_pod_thread_priority priority = 1,
                               int major = 1) {
        tag_znet_dns_create_info info{
            priority, major, 0, {static_cast<uint32_t>(name.size()), name.data()}};
        return znet_dns_create(&info);
    }
    // A started service of "localhost" with `first` registered, whose
    // lookup is held at the gate; null when the lookup never began.
    tag_service_handle* start_held_lookup() {
        fake->close();
        tag_service_handle* h = create("localhost");
        EXPECT_NE(znet_dns_register_callback(h, &report, &first), nullptr);
        znet_dns_start(h);
        return fake->someone_waits() ? h : nullptr;
    }
    template <class F>
    auto with_clock_running(F f) {
        return zcltest::with_clock_running(*clock, std::move(f));
    }
    // Alive services hold a copy of the lookup function, and so of `fake`.
    long services_alive() const { return fake.use_count() - 2; }

    std::shared_ptr<fake_dns> fake;
    zcltest::callback_log calls;
    zcltest::callback_target first{&calls, "first"};
    zcltest::callback_target second{&calls, "second"};
};

TEST_F(DnsTest, ReportsTheAddressesToEveryCallback) {
    tag_znet_dns_version version{};
    EXPECT_EQ(znet_dns_get_version(&version), 1);
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);

    tag_service_handle* h = create("localhost");
    ASSERT_NE(h, nullptr);
    tag_service_callback_handle* a = znet_dns_register_callback(h, &report, &first);
    tag_service_callback_handle* b = znet_dns_register_callback(h, &report, &second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    znet_dns_start(h);
    EXPECT_TRUE(znet_dns_wait(h, -1));
    EXPECT_EQ(calls.lines(),
              (std::vector<std::string>{
                  "first 0 localhost [127.0.0.1,127.0.1.1] [localhost.localdomain]",
                  "second 0 localhost [127.0.0.1,127.0.1.1] [localhost.localdomain]"}));
    EXPECT_EQ(calls.records()[0], calls.records()[1]);
    EXPECT_EQ(znet_dns_unregister_callback(h, a), 1);
    EXPECT_EQ(znet_dns_unregister_callback(h, b), 1);
    znet_dns_stop(h);  // the result is in: final at once, no 50 ms to run out
    EXPECT_EQ(znet_dns_release(h), 1);
    EXPECT_EQ(services_alive(), 0);

    EXPECT_EQ(count("Added 127.0.0.1 for hostname localhost"), 1);
    EXPECT_EQ(count("Added 127.0.1.1 for hostname localhost"), 1);
    EXPECT_EQ(count("creating service v1.0"), 1);
    EXPECT_EQ(count("service created"), 1);
    EXPECT_EQ(count("releasing service"), 1);
    EXPECT_EQ(count("service released"), 1);
}

TEST_F(DnsTest, FailuresCarryTheResolversError) {
    struct Case {
        const char* name;
        int error;
    };
    for (const Case& c :
         {Case{"no.such.host.invalid", EAI_NONAME}, Case{"empty.example", EAI_NODATA}}) {
        zcltest::callback_log r;
        zcltest::callback_target who{&r, "cb"};
        tag_service_handle* h = create(c.name);
        znet_dns_register_callback(h, &report, &who);
        znet_dns_start(h);
        EXPECT_TRUE(znet_dns_wait(h, -1));
        EXPECT_EQ(r.lines(), std::vector<std::string>{"cb 1 " + std::string(c.name) + " " +
                                                      std::to_string(c.error)});
        znet_dns_stop(h);
        znet_dns_release(h);
    }
    EXPECT_EQ(count("unable to resolve no.such.host.invalid"), 1);
}

TEST_F(DnsTest, SystemLookupOfLoopbackNamesNeedsNoNetwork) {
    const lookup_result numeric = znet::dns::system_lookup("127.0.0.1");
    EXPECT_EQ(numeric.error, 0);
    EXPECT_EQ(numeric.addresses, std::vector<std::string>{"127.0.0.1"});
    const lookup_result local = znet::dns::system_lookup("localhost");
    EXPECT_EQ(local.error, 0);
    EXPECT_NE(std::find(local.addresses.begin(), local.addresses.end(), "127.0.0.1"),
              local.addresses.end());
}

TEST_F(DnsTest, WaitReturnsOnlyAfterTheCallbacks) {
    tag_service_handle* h = start_held_lookup();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(znet_dns_wait(h, 0));
    fake->open();
    EXPECT_TRUE(znet_dns_wait(h, -1));
    EXPECT_EQ(calls.lines().size(), 1u);  // already reported when the wait returns
    znet_dns_stop(h);
    znet_dns_release(h);
}

TEST_F(DnsTest, StopBeforeTheResultDropsItAndReleaseWaitsForTheWorker) {
    tag_service_handle* h = start_held_lookup();
    ASSERT_NE(h, nullptr);
    with_clock_running([&] { znet_dns_stop(h); });  // final entered; its 50 ms ran out
    EXPECT_EQ(znet_dns_release(h), 1);              // returns at once: the service is parked
    EXPECT_EQ(services_alive(), 1);
    EXPECT_EQ(znet_dns_wait(h, 0), false);  // the handle is gone already
    fake->open();
    // Not leaked: deleted once the worker is done, without another create or release.
    pumpUntil([&] { return services_alive() == 0; });
    EXPECT_TRUE(calls.lines().empty());
}

TEST_F(DnsTest, ReleaseOfAServiceNeverStartedIsImmediate) {
    tag_service_handle* h = create("localhost");
    EXPECT_EQ(services_alive(), 1);
    EXPECT_EQ(znet_dns_release(h), 1);
    EXPECT_EQ(services_alive(), 0);
    EXPECT_EQ(fake->lookups, 0);
    EXPECT_EQ(znet_dns_release(h), 0);  // a second release is refused
}

TEST_F(DnsTest, ServiceWithoutAThreadRunsWhenPumped) {
    tag_service_handle* h = create("localhost", 0);
    zcl::sf::service* s = zcl::sf::service::from_handle(h);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->has_thread());
    auto registered = std::async(std::launch::async,
                                 [&] { return znet_dns_register_callback(h, &report, &first); });
    ASSERT_NE(zcltest::get_pumping(registered, [&] { s->pump_messages(); }), nullptr);
    znet_dns_start(h);
    while (!znet_dns_wait(h, 0)) {
        s->pump_messages();
    }
    EXPECT_EQ(calls.lines().size(), 1u);
    znet_dns_release(h);
}

TEST_F(DnsTest, CreationRefusesANewerMajorVersion) {
    EXPECT_EQ(create("localhost", 1, 2), nullptr);
    EXPECT_EQ(count("the required service version is not supported"), 1);
    EXPECT_EQ(count("service create failed"), 1);
    EXPECT_EQ(znet_dns_create(nullptr), nullptr);
}

TEST_F(DnsTest, SynchResolver) {
    {
        znet::dns::synch_resolver ok("localhost", 5000);
        ASSERT_TRUE(ok.host());
        EXPECT_FALSE(ok.error());
        EXPECT_EQ(ok.host()->host_name, "localhost");
        EXPECT_EQ(ok.host()->addresses, (std::vector<std::string>{"127.0.0.1", "127.0.1.1"}));
        EXPECT_EQ(ok.host()->aliases, std::vector<std::string>{"localhost.localdomain"});
    }
    {
        znet::dns::synch_resolver failed("no.such.host.invalid", 5000);
        EXPECT_FALSE(failed.host());
        ASSERT_TRUE(failed.error());
        EXPECT_EQ(failed.error()->host_name, "no.such.host.invalid");
        EXPECT_EQ(failed.error()->error_code, EAI_NONAME);
    }
    fake->close();
    auto late = with_clock_running(
        [] { return std::make_unique<znet::dns::synch_resolver>("localhost", 100); });
    EXPECT_FALSE(late->host());  // time-out: neither record
    EXPECT_FALSE(late->error());
    fake->open();  // a result that comes now changes nothing
    with_clock_running([&] { late.reset(); });
    pumpUntil([&] { return services_alive() == 0; });
}

// Records the threads on which copies of it are destroyed: held by a
// service's lookup function, it tells where the service was freed.
struct freed_on {
    struct record {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<record> where = std::make_shared<record>();
    freed_on() = default;
    freed_on(const freed_on&) = default;
    freed_on& operator=(const freed_on&) = default;
    ~freed_on() {
        std::lock_guard<std::mutex> lock(where->mutex);
        where->threads.push_back(std::this_thread::get_id());
    }
    bool freed_on_thread(std::thread::id id) const {
        std::lock_guard<std::mutex> lock(where->mutex);
        return std::find(where->threads.begin(), where->threads.end(), id) != where->threads.end();
    }
};

// A client that releases the service from inside its callback, with or
// without a thread of the service's own: the release returns at once, and
// the service is freed only after the callback and its handler are done,
// without the main loop, and never on the machine's own thread (which the
// freeing joins, so no thread of the service is left running).
TEST_F(DnsTest, ReleaseFromInsideTheCallback) {
    struct releaser {
        tag_service_handle* handle = nullptr;
        std::atomic<int> calls{0};
        std::atomic<int> released{-1};
        std::atomic<std::thread::id> thread{};
        static void callback(int, void*, void* context) {
            auto* self = static_cast<releaser*>(context);
            ++self->calls;
            self->thread = std::this_thread::get_id();
            self->released = znet_dns_release(self->handle);
        }
    };
    for (tag_pod_thread_priority priority : {1, 0}) {
        SCOPED_TRACE(priority);
        freed_on marker;
        znet::dns::set_lookup_function(
            [f = fake, marker](const std::string& name) { return f->lookup(name); });
        releaser r;
        r.handle = create("localhost", priority);
        zcl::sf::service* s = zcl::sf::service::from_handle(r.handle);
        auto registered = std::async(std::launch::async, [&] {
            return znet_dns_register_callback(r.handle, &releaser::callback, &r);
        });
        const auto pump = [&] {
            if (!s->has_thread()) {
                s->pump_messages();
            }
        };
        ASSERT_NE(zcltest::get_pumping(registered, pump), nullptr);
        if (priority == 0) {
            fake->close();
            znet_dns_start(r.handle);
            s->pump_messages();  // takes the start: the worker runs, held at the gate
            ASSERT_TRUE(fake->someone_waits());
            auto& system = dynamic_cast<znet::dns::service&>(*s).get_system();
            fake->open();
            ASSERT_TRUE(zcltest::eventually([&] { return system.is_finished(); }));
            // Reports the result, is released by the callback and frees the
            // service on its way out.
            EXPECT_FALSE(s->pump_messages());
        } else {
            znet_dns_start(r.handle);
        }
        znet::dns::set_lookup_function(
            [f = fake](const std::string& name) { return f->lookup(name); });
        ASSERT_TRUE(zcltest::eventually([&] { return services_alive() == 0; }));
        EXPECT_EQ(r.calls.load(), 1);
        EXPECT_EQ(r.released.load(), 1);
        EXPECT_FALSE(znet_dns_wait(r.handle, 0));  // refused
        if (priority != 0) {
            EXPECT_FALSE(marker.freed_on_thread(r.thread.load()));
        }
    }
}

// Released while the lookup still runs, neither stopped nor unregistered:
// once the release has returned, the result reaches no callback, and the
// service is freed as the lookup ends, without the main loop.
TEST_F(DnsTest, NoCallbackAfterTheRelease) {
    tag_service_handle* h = start_held_lookup();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(znet_dns_release(h), 1);  // kept until the lookup ends
    EXPECT_EQ(services_alive(), 1);
    fake->open();
    ASSERT_TRUE(zcltest::eventually([&] { return services_alive() == 0; }));
    EXPECT_TRUE(calls.lines().empty());
}

}  // namespace
