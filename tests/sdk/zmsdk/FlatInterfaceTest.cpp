// The SDK's function interface and the service behind its handle: the
// version and creation, the handle check, the system thread and pumping,
// the order of front and back requests, stop and destroy, and the waiting
// functions called where they could never return.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/RunLoop.h"
#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/sys/event.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zcl/sys/thread.h"
#include "sdk/zcl/sys/thread_functor.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "sdk/zmsdk/service.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

// The manager's own machine entering its start state, and beginning a
// sign-in on api::start (its components have machines of their own).
const char* const kStartEntered = "*] >> transition [state::start]";
const char* const kSignInBegun = "[event::api::start] -> [state::login]";

tag_pod_string pod(const std::string& s) {
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.data()};
}

// A creation record whose texts live as long as it does.
struct CreateRecord {
    explicit CreateRecord(int priority, int major = 1, int minor = 0) {
        info.settings_user = pod(user);
        info.login_name = pod(user);
        info.login_alias = pod(user);
        info.sound_folder = pod(folder);
        info.cache_folder = pod(folder);
        info.client_version = pod(version);
        info.connection_type = zmsdk_connection_lan;
        info.thread_priority = priority;
        info.version_major = major;
        info.version_minor = minor;
    }
    std::string user = "alice";
    std::string folder = "C:\\sdk\\cache";
    std::string version = "client/1.0";
    zmsdk_create_info info{};
};

// What the client callback saw: (session, code, the record's first word).
class Recorder {
  public:
    struct Report {
        void* session;
        int code;
        int value;
    };

    static void callback(void* session, int32_t code, void* data, void* context) {
        auto* self = static_cast<Recorder*>(context);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->reports_.push_back(
                {session, code, data != nullptr ? *static_cast<int32_t*>(data) : 0});
        }
        if (self->onReport) {
            self->onReport(code);
        }
    }

    std::vector<Report> reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    std::vector<int> codes() const {
        std::vector<int> codes;
        for (const Report& r : reports()) {
            codes.push_back(r.code);
        }
        return codes;
    }

    // Runs on the system thread after each report is recorded.
    std::function<void(int)> onReport;

  private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// Counts the posts to the queue of a service whose machine has no driver
// (and so no source) of its own: every post signals this source, which the
// main loop performs. One post at a time, each counted before the next.
class PostWatch {
  public:
    explicit PostWatch(zcl::smx::event_queue& queue)
        : source_(os::RunLoop::main().addSource([this] { ++seen_; })) {
        queue.attach(source_);
    }
    ~PostWatch() { source_->invalidate(); }
    PostWatch(const PostWatch&) = delete;
    PostWatch& operator=(const PostWatch&) = delete;

    int seen() const { return seen_; }

  private:
    std::shared_ptr<os::RunLoopSource> source_;
    int seen_ = 0;
};

class FlatInterfaceTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 8 * 1024 * 1024);
        // No server is reached: every name the sign-in looks up is unknown.
        znet::dns::set_lookup_function([](const std::string&) {
            return znet::dns::lookup_result{-2, {}, {}};
        });
    }
    void TearDown() override {
        for (tag_service_handle* h : live_) {
            zmsdk_destroy(h);
        }
        znet::dns::set_lookup_function({});
        ZclFixture::TearDown();
    }

    tag_service_handle* create(int priority) {
        CreateRecord record(priority);
        tag_service_handle* h = zmsdk_create(&record.info);
        EXPECT_NE(h, nullptr);
        live_.push_back(h);
        return h;
    }
    void destroyed(tag_service_handle* h) { std::erase(live_, h); }

    static zmsdk::service& serviceOf(tag_service_handle* h) {
        return dynamic_cast<zmsdk::service&>(*zcl::sf::service::from_handle(h));
    }

    // Runs a waiting call on another thread while this one pumps the
    // machine of a service without a thread of its own.
    template <class F>
    static int pumping(tag_service_handle* h, F call) {
        auto done = std::async(std::launch::async, std::move(call));
        return zcltest::get_pumping(done, [&] { serviceOf(h).pump_messages(); });
    }

    std::vector<tag_service_handle*> live_;
};

TEST_F(FlatInterfaceTest, VersionIsOneZeroAndCreationChecksOnlyTheMajorNumber) {
    tag_zmsdk_version version{7, 7};
    zmsdk_get_version(&version);
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);
    zmsdk_get_version(nullptr);

    struct Case {
        int major;
        int minor;
        bool created;
    };
    for (const Case& c : {Case{1, 0, true}, Case{1, 99, true}, Case{0, 5, true}, Case{2, 0, false},
                          Case{1000, 0, false}}) {
        CreateRecord record(1, c.major, c.minor);
        tag_service_handle* h = zmsdk_create(&record.info);
        EXPECT_EQ(h != nullptr, c.created) << c.major << "." << c.minor;
        EXPECT_EQ(zmsdk_destroy(h), 1);
    }
    EXPECT_EQ(zmsdk_create(nullptr), nullptr);
    EXPECT_EQ(count("zmsdk_create] creating service v1.0"), 6);
    EXPECT_EQ(count("zmsdk_create] the required service version is not supported"), 2);
    EXPECT_EQ(count("service create failed"), 3);
    EXPECT_EQ(count("zmsdk_create] service created"), 3);
}

TEST_F(FlatInterfaceTest, HandlesOfNoLiveSdkAreRefusedAndNothingIsQueued) {
    // The live handle of another component.
    struct other_service : zcl::sf::service {
        other_service() : zcl::sf::service(0) {}
        bool pump_messages() override { return true; }
    };
    tag_service_handle* other = zcl::sf::service::publish(new other_service());
    tag_service_handle* gone = create(1);
    ASSERT_EQ(zmsdk_destroy(gone), 1);
    destroyed(gone);

    Recorder a;
    for (tag_service_handle* h : std::vector<tag_service_handle*>{
             other, gone, reinterpret_cast<tag_service_handle*>(0x1234), nullptr}) {
        const int before = count("the service is corrupted");
        zmsdk_start(h);
        zmsdk_set_log_level(h, 3);
        EXPECT_EQ(zmsdk_register_cb(h, Recorder::callback, &a), 0);
        EXPECT_EQ(zmsdk_unregister_cb(h, Recorder::callback, &a), 0);
        EXPECT_EQ(zmsdk_stop(h), 0);
        EXPECT_EQ(count("the service is corrupted") - before, 5) << h;
    }
    EXPECT_TRUE(zcl::sf::service::from_handle(other)->get_queue().is_empty());
    EXPECT_EQ(zmsdk_destroy(other), 0);
    EXPECT_EQ(zmsdk_destroy(gone), 0);
    EXPECT_TRUE(zcl::sf::service::release(other));

    // A null handle is destroyed without complaint.
    EXPECT_EQ(zmsdk_destroy(nullptr), 1);
    EXPECT_EQ(count("releasing service"), count("service released"));
}

TEST_F(FlatInterfaceTest, WithoutAThreadNothingRunsUntilTheClientPumps) {
    tag_service_handle* h = create(0);
    zmsdk::service& s = serviceOf(h);
    EXPECT_FALSE(s.has_thread());
    EXPECT_EQ(count("[state::start]"), 0);

    Recorder a;
    EXPECT_EQ(pumping(h, [&] { return zmsdk_register_cb(h, Recorder::callback, &a); }), 1);
    EXPECT_EQ(count(kStartEntered), 1);
    zmsdk_start(h);
    EXPECT_TRUE(a.reports().empty());
    EXPECT_TRUE(s.pump_messages());
    ASSERT_EQ(a.codes(), std::vector<int>{1});
    EXPECT_EQ(a.reports()[0].session, nullptr);
    EXPECT_EQ(a.reports()[0].value, 1);
    EXPECT_TRUE(s.pump_messages());

    s.get_queue().exit();
    EXPECT_FALSE(s.pump_messages());
}

TEST_F(FlatInterfaceTest, PumpingAThreadedServiceIsRefusedUnlessItsPreferenceKeepsItSingle) {
    tag_service_handle* threaded = create(1);
    EXPECT_TRUE(serviceOf(threaded).has_thread());
    EXPECT_THROW(serviceOf(threaded).pump_messages(), zcl::exception);
    EXPECT_EQ(count("invalid call to pump_messages()"), 1);

    zcl::sys::settings("CallService").SetIntValue("ForceSingleThreadStateMachine", 1);
    tag_service_handle* single = create(1);
    zmsdk::service& s = serviceOf(single);
    EXPECT_FALSE(s.has_thread());
    Recorder a;
    EXPECT_EQ(pumping(single, [&] { return zmsdk_register_cb(single, Recorder::callback, &a); }),
              1);
    zmsdk_start(single);
    EXPECT_TRUE(a.reports().empty());
    EXPECT_TRUE(s.pump_messages());
    EXPECT_EQ(a.codes(), std::vector<int>{1});
}

// Each case queues start, then a waiting request from another thread, and
// pumps once both are queued.
TEST_F(FlatInterfaceTest, RegisterAndStopOvertakeQueuedWorkAndUnregisterWaitsBehindIt) {
    struct Case {
        const char* name;
        bool registered_first;  // registered before start was queued
        std::function<int(tag_service_handle*, Recorder&)> request;
        std::vector<int> codes;  // what the registration saw
        int start_transitions;   // sign-ins begun by api::start
    };
    const std::vector<Case> cases = {
        {"register",
         false,
         [](tag_service_handle* h, Recorder& a) {
             return zmsdk_register_cb(h, Recorder::callback, &a);
         },
         {1},
         1},
        {"unregister",
         true,
         [](tag_service_handle* h, Recorder& a) {
             return zmsdk_unregister_cb(h, Recorder::callback, &a);
         },
         {1},
         1},
        {"stop", true, [](tag_service_handle* h, Recorder&) { return zmsdk_stop(h); }, {10}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int idle_before = count(kSignInBegun);
        tag_service_handle* h = create(0);
        zmsdk::service& s = serviceOf(h);
        Recorder a;
        if (c.registered_first) {
            ASSERT_EQ(pumping(h, [&] { return zmsdk_register_cb(h, Recorder::callback, &a); }), 1);
        }
        PostWatch watch(s.get_queue());
        zmsdk_start(h);
        ASSERT_TRUE(pumpUntil([&] { return watch.seen() == 1; }));
        auto request = std::async(std::launch::async, [&] { return c.request(h, a); });
        ASSERT_TRUE(pumpUntil([&] { return watch.seen() == 2; }));
        EXPECT_TRUE(s.pump_messages());
        EXPECT_EQ(request.get(), 1);
        EXPECT_EQ(a.codes(), c.codes);
        EXPECT_EQ(count(kSignInBegun) - idle_before, c.start_transitions);
    }
    // The start that the stop overtook meets the shutdown: dropped silently.
    EXPECT_EQ(count("unexpected event: 1002"), 0);
}

TEST_F(FlatInterfaceTest, StopReturnsAtTheFinalStateAndDestroyNeedsNoStop) {
    zcltest::run_with_watchdog([&] {
        tag_service_handle* h = create(1);
        Recorder a;
        ASSERT_EQ(zmsdk_register_cb(h, Recorder::callback, &a), 1);
        zmsdk_start(h);
        zmsdk_set_log_level(h, 0);
        EXPECT_EQ(zmsdk_stop(h), 1);
        EXPECT_EQ(count("[event::sdk_stopped] -> [state::final]"), 1);
        EXPECT_EQ(zmsdk_stop(h), 1);  // at once: it is final
        EXPECT_EQ(count("firing event: api::stop"), 1);
        // A registration is still taken in the final state.
        Recorder b;
        EXPECT_EQ(zmsdk_register_cb(h, Recorder::callback, &b), 1);

        for (bool started : {true, false}) {
            tag_service_handle* running = create(1);
            ASSERT_EQ(zmsdk_register_cb(running, Recorder::callback, &a), 1);
            if (started) {
                zmsdk_start(running);
            }
            EXPECT_EQ(zmsdk_destroy(running), 1);
            destroyed(running);
        }
        tag_service_handle* pumped = create(0);
        zmsdk_start(pumped);
        EXPECT_EQ(zmsdk_destroy(pumped), 1);
        destroyed(pumped);
    });
}

// Once the stop has returned, the only thread of the SDK still running is
// the system's own, in its final state (its components' threads, those
// they let go of on the threads themselves included, are joined); the
// destroy joins that one too.
TEST_F(FlatInterfaceTest, AfterTheStopOnlyTheSystemThreadIsLeftAndTheDestroyJoinsIt) {
    zcltest::run_with_watchdog([&] {
        const int before = zcltest::live_threads_after_reaping();
        tag_service_handle* h = create(1);
        zmsdk_start(h);  // a sign-in whose look-ups fail
        EXPECT_EQ(zmsdk_stop(h), 1);
        EXPECT_EQ(zcl::sys::thread_reaper::shared().held(), 0u);
        EXPECT_EQ(zcl::sys::thread::live_count(), before + 1);
        EXPECT_EQ(zmsdk_destroy(h), 1);
        destroyed(h);
        EXPECT_EQ(zcl::sys::thread::live_count(), before);
    });
}

// A thread let go of on itself after the stop (a component released late
// by its own handler) is not left to a later stop that may never come: the
// destroy, the SDK's end, joins it.
TEST_F(FlatInterfaceTest, AThreadLetGoOfAfterTheStopIsJoinedByTheDestroy) {
    zcltest::run_with_watchdog([&] {
        const int before = zcltest::live_threads_after_reaping();
        tag_service_handle* h = create(1);
        zmsdk_start(h);
        EXPECT_EQ(zmsdk_stop(h), 1);
        std::unique_ptr<zcl::sys::thread_functor> late;
        zcl::sys::event created(true, "created");
        zcl::sys::event released(true, "released");
        late = std::make_unique<zcl::sys::thread_functor>(
            [&] {
                created.wait(-1);
                late.reset();  // on its own thread: handed to the reaper
                released.set();
            },
            1);
        created.set();
        ASSERT_TRUE(released.wait(-1));
        EXPECT_EQ(zcl::sys::thread_reaper::shared().held(), 1u);
        EXPECT_EQ(zmsdk_destroy(h), 1);
        destroyed(h);
        EXPECT_EQ(zcl::sys::thread_reaper::shared().held(), 0u);
        EXPECT_EQ(zcl::sys::thread::live_count(), before);
    });
}

TEST_F(FlatInterfaceTest, TwoStopsWaitingTogetherBothReturn) {
    tag_service_handle* h = create(0);
    zmsdk::service& s = serviceOf(h);
    PostWatch watch(s.get_queue());
    auto first = std::async(std::launch::async, [&] { return zmsdk_stop(h); });
    ASSERT_TRUE(pumpUntil([&] { return watch.seen() == 1; }));
    auto second = std::async(std::launch::async, [&] { return zmsdk_stop(h); });
    EXPECT_EQ(zcltest::get_pumping(first, [&] { s.pump_messages(); }), 1);
    EXPECT_EQ(second.get(), 1);
    EXPECT_EQ(count("firing event: api::stop"), 1);
}

TEST_F(FlatInterfaceTest, WaitingCallsInsideTheCallbackReturnAnErrorAtOnce) {
    for (int priority : {1, 0}) {
        SCOPED_TRACE(priority);
        zcltest::run_with_watchdog([&] {
            tag_service_handle* h = create(priority);
            Recorder a;
            Recorder b;
            std::promise<std::vector<int>> inside;
            a.onReport = [&](int code) {
                if (code != zmsdk_cb_sdk_status) {
                    return;  // the stop's statistics (zmsdk_cb_sdk_stats) come later
                }
                inside.set_value({zmsdk_register_cb(h, Recorder::callback, &b),
                                  zmsdk_unregister_cb(h, Recorder::callback, &a), zmsdk_stop(h),
                                  zmsdk_destroy(h)});
            };
            auto results = inside.get_future();
            if (priority == 0) {
                ASSERT_EQ(pumping(h, [&] { return zmsdk_register_cb(h, Recorder::callback, &a); }),
                          1);
                zmsdk_start(h);
                serviceOf(h).pump_messages();
            } else {
                ASSERT_EQ(zmsdk_register_cb(h, Recorder::callback, &a), 1);
                zmsdk_start(h);
            }
            EXPECT_EQ(results.get(), (std::vector<int>{0, 0, 0, 0}));
            // Outside the callback the SDK still answers.
            if (priority == 0) {
                EXPECT_EQ(pumping(h, [&] { return zmsdk_stop(h); }), 1);
            } else {
                EXPECT_EQ(zmsdk_stop(h), 1);
            }
            EXPECT_EQ(zmsdk_destroy(h), 1);
            destroyed(h);
        });
    }
    EXPECT_EQ(count("refused"), 8);
    EXPECT_EQ(count("firing event: api::register_callback"), 2 + 2);
}

TEST_F(FlatInterfaceTest, AWaitThatNobodyAnswersEndsAtItsBound) {
    tag_service_handle* h = create(0);  // nobody pumps
    Recorder a;
    auto done = std::async(std::launch::async,
                           [&] { return zmsdk_register_cb(h, Recorder::callback, &a); });
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(count("did not answer"), 1);
}

// Each waiting call whose system thread never answers (nobody pumps) waits
// out the limit of its kind on the manual clock, and ends once it passes: a
// registration (front of the queue) 10 s, a removal (back) 30 s, a stop 60 s.
TEST_F(FlatInterfaceTest, EachWaitingCallEndsAtTheLimitOfItsKind) {
    struct Case {
        const char* name;
        int limit_ms;
        std::function<int(tag_service_handle*, Recorder&)> call;
    };
    const std::vector<Case> cases = {
        {"register", 10000,
         [](tag_service_handle* h, Recorder& a) {
             return zmsdk_register_cb(h, Recorder::callback, &a);
         }},
        {"unregister", 30000,
         [](tag_service_handle* h, Recorder& a) {
             return zmsdk_unregister_cb(h, Recorder::callback, &a);
         }},
        {"stop", 60000, [](tag_service_handle* h, Recorder&) { return zmsdk_stop(h); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tag_service_handle* h = create(0);
        const std::shared_ptr<zcl::sf::waiting_calls> waits = serviceOf(h).waits();
        Recorder a;
        auto done = std::async(std::launch::async, [&] { return c.call(h, a); });
        ASSERT_TRUE(zcltest::eventually([&] { return waits->waiting() == 1; }));
        const int limit_ms = c.limit_ms;
        advance(std::chrono::milliseconds(limit_ms - 1));
        EXPECT_EQ(waits->waiting(), 1u);  // not yet: a wait leaves only when it ends
        advance(std::chrono::milliseconds(2));
        ASSERT_TRUE(zcltest::eventually(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(done.get(), 0);
        EXPECT_EQ(count("no answer within the limit, limit " + std::to_string(limit_ms) + " ms"),
                  1);
    }
}

// The system thread is stuck in a client callback: the stop releases the
// registrations waiting for it at once (the clock does not move), each
// with an error line, and itself waits for the final state.
TEST_F(FlatInterfaceTest, AStopReleasesTheWaitingRegistrationsAtOnce) {
    tag_service_handle* h = create(1);
    const std::shared_ptr<zcl::sf::waiting_calls> waits = serviceOf(h).waits();
    Recorder a;
    Recorder b;
    std::promise<void> stuck;
    std::promise<void> letGo;
    std::shared_future<void> go = letGo.get_future().share();
    bool first = true;  // on the system thread only
    a.onReport = [&](int) {
        if (std::exchange(first, false)) {
            stuck.set_value();
            go.wait();
        }
    };
    ASSERT_EQ(zmsdk_register_cb(h, Recorder::callback, &a), 1);
    zmsdk_start(h);
    stuck.get_future().wait();
    auto registering = std::async(std::launch::async,
                                  [&] { return zmsdk_register_cb(h, Recorder::callback, &b); });
    auto removing = std::async(std::launch::async,
                               [&] { return zmsdk_unregister_cb(h, Recorder::callback, &a); });
    ASSERT_TRUE(zcltest::eventually([&] { return waits->waiting() == 2; }));
    auto stopping = std::async(std::launch::async, [&] { return zmsdk_stop(h); });
    const auto ready = [](std::future<int>& f) {
        return zcltest::eventually(
            [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    };
    const bool released = ready(registering) && ready(removing);
    letGo.set_value();  // the system thread goes on, whatever the outcome
    ASSERT_TRUE(released);
    EXPECT_EQ(registering.get(), 0);
    EXPECT_EQ(removing.get(), 0);
    EXPECT_EQ(count("released by the service's stop"), 2);
    EXPECT_EQ(stopping.get(), 1);
}

TEST_F(FlatInterfaceTest, RegistrationsAreCalledInOrderAndRemovedOneAtATime) {
    tag_service_handle* h = create(0);
    zmsdk::service& s = serviceOf(h);
    std::vector<std::string> order;
    std::mutex mutex;
    struct Tag {
        std::vector<std::string>* order;
        std::mutex* mutex;
        std::string name;
    };
    Tag first{&order, &mutex, "first"};
    Tag second{&order, &mutex, "second"};
    const zmsdk_callback cb = [](void*, int32_t, void*, void* context) {
        auto* t = static_cast<Tag*>(context);
        std::lock_guard<std::mutex> lock(*t->mutex);
        t->order->push_back(t->name);
    };
    EXPECT_EQ(pumping(h, [&] { return zmsdk_register_cb(h, cb, &first); }), 1);
    EXPECT_EQ(pumping(h, [&] { return zmsdk_register_cb(h, cb, &second); }), 1);
    EXPECT_EQ(pumping(h, [&] { return zmsdk_register_cb(h, cb, &first); }), 1);
    // Not registered: nothing removed, the caller still answered.
    EXPECT_EQ(pumping(h, [&] { return zmsdk_unregister_cb(h, cb, &order); }), 1);
    EXPECT_EQ(pumping(h, [&] { return zmsdk_unregister_cb(h, cb, &first); }), 1);
    EXPECT_EQ(zmsdk_register_cb(h, nullptr, &first), 0);
    zmsdk_start(h);
    s.pump_messages();
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

}  // namespace
