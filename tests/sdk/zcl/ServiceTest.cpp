#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/zcl/exception.h"
#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/sf/pump_list.h"
#include "sdk/zcl/sf/request.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

using namespace std::chrono_literals;
using zcltest::eventually;

namespace {

// ---- A small component: a counter that reports every bump ---------------

struct meter_system : zcl::sf::light_system {
    explicit meter_system(zcl::smx::event_queue& q) : light_system(q, "meter", "meter") {}
    int count = 0;
    int last_code = 0;
};

namespace ev {
struct bump : zcl::smx::event {
    static constexpr int id = 2;
    bump() : zcl::smx::event("meter", "meter", "bump") {}
};
struct finish : zcl::smx::event {
    static constexpr int id = 3;
    finish() : zcl::smx::event("meter", "meter", "finish") {}
};

// Holds the machine's thread in its handler until the test opens the gate
// (or a generous deadline passes, so that a failing test still ends).
struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return open; });
    }
    bool wait_entered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

struct hold : zcl::smx::event {
    static constexpr int id = 4;
    explicit hold(std::shared_ptr<gate> g)
        : zcl::smx::event("meter", "meter", "hold"), held(std::move(g)) {}
    std::shared_ptr<gate> held;
};
}  // namespace ev

struct done;

struct counting : zcl::sf::state {
    using transitions = zcl::smx::transition_list<zcl::smx::transition<ev::finish, done>>;
    using handlers = zcl::smx::event_list<ev::bump, ev::hold>;
    explicit counting(meter_system* s) : zcl::sf::state("meter", "meter", "counting", s) {}
    void on_event(meter_system*, const ev::hold& e) { e.held->hold(); }
    void on_event(meter_system* s, const ev::bump&) {
        ++s->count;
        s->signal(7, &s->count);
        s->last_code = 7;  // the system is still alive after its callbacks
    }
};

struct done : zcl::sf::state {
    done(meter_system* s, const ev::finish& e) : zcl::sf::state("meter", "meter", "done", s, e) {
        s->signal_final_state();
    }
};

using meter_machine =
    zcl::smx::state_machine_th<meter_system, counting, zcl::smx::propagate_exception_proc,
                               zcl::smx::ignore_unexpected_events>;

// Storage handed out again as soon as it is freed, as a general-purpose
// allocator usually does with a block of the same size (the sanitizer's
// allocator never does), so that a new service takes the old one's address.
struct reused_storage {
    static void* operator new(std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        if (spare != nullptr && size == spare_size) {
            return std::exchange(spare, nullptr);
        }
        return ::operator new(size);
    }
    static void operator delete(void* p, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        if (spare == nullptr) {
            spare = p;
            spare_size = size;
        } else {
            ::operator delete(p);
        }
    }
    static inline std::mutex mutex;
    static inline void* spare = nullptr;
    static inline std::size_t spare_size = 0;
};

class meter_service : public zcl::sf::service, public reused_storage {
  public:
    meter_service(tag_pod_thread_priority priority, int major)
        : zcl::sf::service(priority), machine(get_queue()) {
        check_version(major, 1, __FILE__, __LINE__, "meter", "meter");
        system = std::make_unique<meter_system>(get_queue());
        machine.set_system(system.get());
        if (priority != 0) {
            machine.start(priority);
        }
        ++alive;
    }
    ~meter_service() override {
        get_queue().exit();
        --alive;
    }
    bool pump_messages() override { return machine.transit(); }
    bool on_machine_thread() const { return machine.in_transit_here(); }

    std::unique_ptr<meter_system> system;
    meter_machine machine;
    static inline std::atomic<int> alive{0};
};

class other_service : public zcl::sf::service {
  public:
    other_service() : zcl::sf::service(0) {}
    bool pump_messages() override { return true; }
};

tag_service_handle* meter_create(tag_pod_thread_priority priority, int major = 1) {
    try {
        return zcl::sf::service::publish(new meter_service(priority, major));
    } catch (const std::exception&) {
        return nullptr;
    }
}

int meter_release(tag_service_handle* h) {
    return zcl::sf::service::release(h) ? 1 : 0;
}

tag_service_callback_handle* meter_register(tag_service_handle* h, tag_service_callback f,
                                            void* context) {
    return zcl::sf::register_client_callback(h, f, context, "meter", "meter");
}

tag_service_callback_handle* meter_register_ahead(tag_service_handle* h, tag_service_callback f,
                                                  void* context) {
    return zcl::sf::register_callback_ahead<meter_service>(h, f, context, "meter", "meter",
                                                           "meter_register_ahead");
}

bool meter_unregister(tag_service_handle* h, tag_service_callback_handle* cb) {
    return zcl::sf::unregister_client_callback(h, cb, "meter", "meter");
}

void meter_bump(tag_service_handle* h) {
    zcl::sf::service::use_as<meter_service>(
        h, [](meter_service& s) { s.get_queue().post(ev::bump()); });
}

// Writes "<label>:<code>:<the count it was given>".
void record(int code, void* data, void* context) {
    auto* target = static_cast<zcltest::callback_target*>(context);
    target->log->add(
        target->label + ":" + std::to_string(code) + ":" + std::to_string(*static_cast<int*>(data)),
        data);
}

class ServiceTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog();
    }
};

TEST_F(ServiceTest, VersionCheckAtCreation) {
    struct Case {
        int major;
        bool created;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        tag_service_handle* h = meter_create(0, c.major);
        EXPECT_EQ(h != nullptr, c.created) << c.major;
        meter_release(h);
    }
    EXPECT_EQ(count("the required service version is not supported"), 1);
}

TEST_F(ServiceTest, CallbacksRegisteredFromAnotherThread) {
    tag_service_handle* h = meter_create(1);
    ASSERT_NE(h, nullptr);
    auto* s = dynamic_cast<meter_service*>(zcl::sf::service::from_handle(h));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->has_thread());
    EXPECT_EQ(s->tag(), 0x34536a1bu);

    zcltest::callback_log c;
    zcltest::callback_target a{&c, "a"}, b{&c, "b"};
    tag_service_callback_handle* ha = nullptr;
    tag_service_callback_handle* hb = nullptr;
    std::thread([&] {
        ha = meter_register(h, &record, &a);
        hb = meter_register(h, &record, &b);
    }).join();
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    EXPECT_NE(ha, hb);

    meter_bump(h);
    ASSERT_TRUE(eventually([&] { return c.size() == 2; }));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{"a:7:1", "b:7:1"}));
    EXPECT_EQ(c.records()[0], c.records()[1]);  // one record for every callback

    std::thread([&] {
        EXPECT_TRUE(meter_unregister(h, ha));
        int unknown = 0;  // not a registration: nothing changes
        EXPECT_TRUE(meter_unregister(h, reinterpret_cast<tag_service_callback_handle*>(&unknown)));
    }).join();
    meter_bump(h);
    ASSERT_TRUE(eventually([&] { return c.size() == 3; }));
    EXPECT_EQ(c.lines().back(), "b:7:2");
    EXPECT_EQ(count("on_event: register_callback, system=[0x"), 2);
    EXPECT_EQ(count("firing event: unregister_callback"), 2);
    meter_release(h);
}

// A registration made ahead returns while the machine's thread is still
// busy with an earlier event, and the machine enters it before the first
// event posted after it; an unregistration posted after another
// registration ahead removes only its own.
TEST_F(ServiceTest, RegistrationAheadDoesNotWaitAndKeepsTheOrder) {
    tag_service_handle* h = meter_create(1);
    ASSERT_NE(h, nullptr);
    zcltest::callback_log c;
    zcltest::callback_target a{&c, "a"}, b{&c, "b"};
    auto held = std::make_shared<ev::gate>();
    zcl::sf::service::use_as<meter_service>(
        h, [&](meter_service& s) { s.get_queue().post(ev::hold(held)); });
    ASSERT_TRUE(held->wait_entered());

    auto registered =
        std::async(std::launch::async, [&] { return meter_register_ahead(h, &record, &a); });
    const bool returned_while_held = registered.wait_for(10s) == std::future_status::ready;
    meter_bump(h);  // posted after the registration
    held->release();
    EXPECT_TRUE(returned_while_held);
    tag_service_callback_handle* ha = registered.get();
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(eventually([&] { return c.size() == 1; }));

    tag_service_callback_handle* hb = meter_register_ahead(h, &record, &b);
    ASSERT_NE(hb, nullptr);
    EXPECT_NE(ha, hb);
    EXPECT_TRUE(meter_unregister(h, ha));
    meter_bump(h);
    ASSERT_TRUE(eventually([&] { return c.size() == 2; }));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{"a:7:1", "b:7:2"}));

    int forged_object[8] = {};
    EXPECT_EQ(
        meter_register_ahead(reinterpret_cast<tag_service_handle*>(forged_object), &record, &a),
        nullptr);
    EXPECT_EQ(meter_register_ahead(h, nullptr, &a), nullptr);
    meter_release(h);
}

TEST_F(ServiceTest, StaleAndForgedHandlesAreRefused) {
    tag_service_handle* h = meter_create(1);
    ASSERT_NE(h, nullptr);
    const void* first_address = zcl::sf::service::from_handle(h);
    meter_release(h);  // h is now stale

    // The next service of the kind takes the same storage; the stale handle
    // still names the released one, and never reaches the new one.
    tag_service_handle* next = meter_create(1);
    ASSERT_NE(next, nullptr);
    auto* fresh = dynamic_cast<meter_service*>(zcl::sf::service::from_handle(next));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(static_cast<const void*>(static_cast<zcl::sf::service*>(fresh)), first_address);
    EXPECT_NE(next, h);

    zcltest::callback_log c;
    zcltest::callback_target a{&c, "a"};
    int forged_object[8] = {};
    auto* forged = reinterpret_cast<tag_service_handle*>(forged_object);
    for (tag_service_handle* bad : {h, forged}) {
        EXPECT_EQ(meter_register(bad, &record, &a), nullptr);
        EXPECT_FALSE(meter_unregister(bad, nullptr));
        EXPECT_EQ(zcl::sf::service::from_handle(bad), nullptr);
        EXPECT_EQ(zcl::sf::service::retire(bad), nullptr);  // a second release
        meter_bump(bad);
    }
    EXPECT_EQ(count("the service is corrupted"), 10);
    EXPECT_EQ(zcl::sf::service::from_handle(nullptr), nullptr);
    EXPECT_NE(meter_register(next, &record, &a), nullptr);  // after any bump
    EXPECT_EQ(fresh->system->count, 0);                     // no bump reached the new service
    EXPECT_EQ(meter_release(next), 1);

    // A live service of another kind is not taken for a meter.
    tag_service_handle* other = zcl::sf::service::publish(new other_service());
    EXPECT_FALSE(zcl::sf::service::use_as<meter_service>(other, [](meter_service&) {}));
    delete zcl::sf::service::retire(other);
}

// Lookups do not wait for one another: a flat function of one service
// (a media packet's send, say) while another thread is inside a lookup,
// of another service or of the same one, goes through at once. A release
// does wait for the lookup under way, so the service lives while it runs.
TEST_F(ServiceTest, LookupsShareTheRegistryAndAReleaseWaitsForThem) {
    tag_service_handle* held_handle = meter_create(1);
    tag_service_handle* other = meter_create(1);
    ASSERT_NE(held_handle, nullptr);
    ASSERT_NE(other, nullptr);
    ev::gate inside;
    std::atomic<bool> lookup_done{false};
    std::thread holder([&] {
        zcl::sf::service::use(held_handle, [&](zcl::sf::service&) {
            inside.hold();
            lookup_done = true;
        });
    });
    ASSERT_TRUE(inside.wait_entered());

    for (tag_service_handle* h : {other, held_handle}) {
        auto looked_up = std::async(
            std::launch::async, [h] { return zcl::sf::service::use(h, [](zcl::sf::service&) {}); });
        const bool beside = looked_up.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(beside) << (h == other ? "another service" : "the same service");
        if (!beside) {
            inside.release();
        }
        EXPECT_TRUE(looked_up.get());
    }

    auto released = std::async(std::launch::async, [&] {
        zcl::sf::service* s = zcl::sf::service::retire(held_handle);
        const bool after_the_lookup = lookup_done;
        delete s;
        return after_the_lookup;
    });
    inside.release();
    EXPECT_TRUE(released.get());
    holder.join();
    EXPECT_EQ(zcl::sf::service::from_handle(held_handle), nullptr);
    EXPECT_EQ(meter_release(other), 1);
}

// A client that releases the service from inside the service's callback:
// the release returns at once, the handle is refused from then on, and the
// service is freed only once the handler that called back has returned.
// The machine's own thread is in the thread reaper as the release returns
// (a stop that drains the reaper from then on waits for it), and joined
// when the reaper is drained.
TEST_F(ServiceTest, ReleasedFromInsideItsOwnCallback) {
    struct releaser {
        tag_service_handle* handle = nullptr;
        std::atomic<int> first{-1};
        std::atomic<int> second{-1};
        std::atomic<std::size_t> held_after_release{0};
        static void callback(int, void*, void* context) {
            auto* self = static_cast<releaser*>(context);
            self->first = meter_release(self->handle);
            self->held_after_release = zcl::sys::thread_reaper::shared().held();
            self->second = meter_release(self->handle);
        }
    };
    for (tag_pod_thread_priority priority : {1, 0}) {
        SCOPED_TRACE(priority);
        const int threads_before = zcltest::live_threads_after_reaping();
        releaser r;
        r.handle = meter_create(priority);
        auto* s = zcl::sf::service::from_handle(r.handle);
        auto registered = std::async(
            std::launch::async, [&] { return meter_register(r.handle, &releaser::callback, &r); });
        const auto pump = [&] {
            if (!s->has_thread()) {
                s->pump_messages();
            }
        };
        ASSERT_NE(zcltest::get_pumping(registered, pump), nullptr);
        meter_bump(r.handle);
        meter_bump(r.handle);  // not handled: the machine ends after the first
        if (priority == 0) {
            EXPECT_FALSE(s->pump_messages());  // frees the service on the way out
        }
        ASSERT_TRUE(eventually([] { return meter_service::alive.load() == 0; }));
        EXPECT_EQ(r.first.load(), 1);
        EXPECT_EQ(r.second.load(), 0);  // already released
        EXPECT_EQ(zcl::sf::service::from_handle(r.handle), nullptr);
        EXPECT_EQ(r.held_after_release.load(), priority != 0 ? 1u : 0u);
        EXPECT_EQ(zcltest::live_threads_after_reaping(), threads_before);
    }
}

TEST_F(ServiceTest, RegisteringOnAnExitedMachineFailsAtOnce) {
    tag_service_handle* h = meter_create(1);
    zcl::sf::service::use(h, [](zcl::sf::service& s) { s.get_queue().exit(); });
    zcltest::callback_log c;
    zcltest::callback_target a{&c, "a"};
    EXPECT_EQ(meter_register(h, &record, &a), nullptr);
    meter_release(h);
}

TEST_F(ServiceTest, PumpedServiceAndReleaseWithAWaiterQueued) {
    tag_service_handle* h = meter_create(0);
    auto* s = zcl::sf::service::from_handle(h);
    EXPECT_FALSE(s->has_thread());
    zcltest::callback_log c;
    zcltest::callback_target a{&c, "a"};

    // Runs only when pumped.
    auto registered =
        std::async(std::launch::async, [&] { return meter_register(h, &record, &a); });
    ASSERT_TRUE(eventually([&] { return !s->get_queue().is_empty(); }));
    EXPECT_TRUE(s->pump_messages());
    EXPECT_NE(registered.get(), nullptr);

    // Released while a registration waits: the waiter is let go.
    auto waiting = std::async(std::launch::async, [&] { return meter_register(h, &record, &a); });
    ASSERT_TRUE(eventually([&] { return !s->get_queue().is_empty(); }));
    meter_release(h);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), nullptr);
}

TEST_F(ServiceTest, FinalStateReleasesWaitFinalOnce) {
    tag_service_handle* h = meter_create(1);
    auto* s = dynamic_cast<meter_service*>(zcl::sf::service::from_handle(h));
    s->get_queue().post(ev::finish());
    EXPECT_TRUE(s->wait_final(s->system.get(), -1));
    // Consumed: a second wait runs out its 50 ms on the clock.
    EXPECT_FALSE(
        zcltest::with_clock_running(*clock, [&] { return s->wait_final(s->system.get(), 50); }));
    meter_release(h);
}

TEST_F(ServiceTest, PumpListDropsExitedMachinesAndPumpsTheOthers) {
    auto first = std::make_unique<meter_service>(0, 1);
    auto second = std::make_unique<meter_service>(0, 1);
    zcl::sf::pump_list(&first->machine);
    zcl::sf::pump_list(&second->machine);
    first->get_queue().post(ev::bump());
    second->get_queue().post(ev::bump());
    zcl::sf::pump_list(nullptr);
    EXPECT_EQ(first->system->count, 1);
    EXPECT_EQ(second->system->count, 1);

    first->get_queue().exit();
    second->get_queue().post(ev::bump());
    zcl::sf::pump_list(nullptr);  // first leaves the list, second is still pumped
    EXPECT_EQ(second->system->count, 2);
    first.reset();
    second->get_queue().post(ev::bump());
    zcl::sf::pump_list(nullptr);  // would touch the deleted machine if it were still listed
    EXPECT_EQ(second->system->count, 3);
    second->get_queue().exit();
    zcl::sf::pump_list(nullptr);
}

// ---- The locked system ---------------------------------------------------

struct side_effects {
    zcl::sf::system* system;
    std::vector<std::string> errors;
    static void callback(int, void*, void* context) {
        auto* self = static_cast<side_effects*>(context);
        try {
            self->system->add_cb(&side_effects::callback, self);
        } catch (const zcl::exception& e) {
            self->errors.push_back(e.what());
        }
        try {
            self->system->remove_cb(nullptr);
        } catch (const zcl::exception& e) {
            self->errors.push_back(e.what());
        }
    }
};

TEST_F(ServiceTest, LockedSystemRefusesChangesFromItsOwnCallbacks) {
    zcl::smx::event_queue q;
    zcl::sf::system sys(q, "meter", "meter");
    side_effects fx{&sys, {}};
    tag_service_callback_handle* h = sys.add_cb(&side_effects::callback, &fx);
    sys.signal(1, nullptr);
    EXPECT_EQ(fx.errors, (std::vector<std::string>{"add() side effect", "remove() side effect"}));
    sys.remove_cb(h);  // outside a signal: fine
    sys.signal(1, nullptr);
    EXPECT_EQ(fx.errors.size(), 2u);
}

// A callback that signals the same system again: once the nested signal
// is over, the outer one still refuses changes from its callbacks.
TEST_F(ServiceTest, NestedSignalKeepsTheOuterSignalGuarded) {
    zcl::smx::event_queue q;
    zcl::sf::system sys(q, "meter", "meter");
    struct nesting {
        zcl::sf::system* system;
        std::vector<std::string> seen;
        static void callback(int code, void*, void* context) {
            auto* self = static_cast<nesting*>(context);
            self->seen.push_back(std::to_string(code));
            if (code != 1) {
                return;
            }
            self->system->signal(2, nullptr);
            try {
                self->system->add_cb(&nesting::callback, self);
                self->seen.push_back("added");
            } catch (const zcl::exception& e) {
                self->seen.push_back(e.what());
            }
        }
    } fx{&sys, {}};
    sys.add_cb(&nesting::callback, &fx);
    sys.signal(1, nullptr);
    EXPECT_EQ(fx.seen, (std::vector<std::string>{"1", "2", "add() side effect"}));
    sys.signal(3, nullptr);  // still one registration
    EXPECT_EQ(fx.seen.size(), 4u);
}

TEST_F(ServiceTest, LockedSystemMakesOtherThreadsWaitForTheSignal) {
    zcl::smx::event_queue q;
    zcl::sf::system sys(q, "meter", "meter");
    std::promise<void> entered, release;
    std::shared_future<void> gate = release.get_future().share();
    struct blocker {
        std::promise<void>* entered;
        std::shared_future<void> gate;
        static void callback(int, void*, void* context) {
            auto* self = static_cast<blocker*>(context);
            self->entered->set_value();
            self->gate.wait();
        }
    } b{&entered, gate};
    sys.add_cb(&blocker::callback, &b);
    auto signalling = std::async(std::launch::async, [&] { sys.signal(1, nullptr); });
    entered.get_future().wait();
    auto adding =
        std::async(std::launch::async, [&] { return sys.add_cb(&blocker::callback, &b); });
    EXPECT_EQ(adding.wait_for(20ms), std::future_status::timeout);
    release.set_value();
    signalling.get();
    EXPECT_NE(adding.get(), nullptr);
}

// ---- Event timers --------------------------------------------------------

TEST_F(ServiceTest, EventTimerPostsToItsQueueOnTheMainLoop) {
    zcl::smx::event_queue q;
    auto size = [&] {
        int n = 0;
        while (auto* h = q.pop()) {
            EXPECT_EQ(h->id, ev::bump::id);
            delete h;
            ++n;
        }
        return n;
    };
    {
        zcl::sf::event_timer<ev::bump> timer(q, 100, true);
        advance(99ms);
        EXPECT_EQ(size(), 0);
        advance(1ms);
        EXPECT_EQ(size(), 1);
        advance(100ms);
        EXPECT_EQ(size(), 1);
    }
    advance(500ms);
    EXPECT_EQ(size(), 0);
    EXPECT_EQ(count("firing event: bump"), 1);  // built once, copied on every firing
}

}  // namespace
