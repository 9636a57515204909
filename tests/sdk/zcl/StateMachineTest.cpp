#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/RunLoop.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/smx/barrier.h"
#include "sdk/zcl/smx/state_machine.h"
#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

using namespace std::chrono_literals;
using zcltest::eventually;

namespace {

// ---- A small machine: idle -> running <-> paused -> stopped ------------

struct lamp {
    std::mutex mutex;
    std::vector<std::string> trace;
    std::vector<std::thread::id> threads;
    zcl::smx::event_queue* queue = nullptr;
    std::mutex* gate = nullptr;     // a "hold" handler waits here
    std::function<void()> destroy;  // what a "destroy_machine" handler calls

    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        trace.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
    std::string joined() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const auto& t : trace) {
            out += (out.empty() ? "" : "|") + t;
        }
        return out;
    }
};

#define LAMP_EVENT(type, number)                           \
    struct type : zcl::smx::event {                        \
        static constexpr int id = number;                  \
        type() : zcl::smx::event("lamp", "lamp", #type) {} \
    }

LAMP_EVENT(go, 2);
LAMP_EVENT(pause, 3);
LAMP_EVENT(resume, 4);
LAMP_EVENT(stop, 5);
LAMP_EVENT(ping, 6);
LAMP_EVENT(bad_entry, 8);
LAMP_EVENT(again, 9);
LAMP_EVENT(hold, 12);
LAMP_EVENT(destroy_machine, 14);

// A labelled event; a label starting with "spawn" posts two more.
struct note : zcl::smx::event {
    static constexpr int id = 10;
    explicit note(std::string label) : zcl::smx::event("lamp", "lamp", "note"), label(label) {}
    std::string label;
};

// An event whose poster waits for it.
struct request : zcl::smx::event, zcl::sf::synch_event {
    static constexpr int id = 11;
    request() : zcl::smx::event("lamp", "lamp", "request") {}
};

// Its handler throws; its poster may wait.
struct boom : zcl::smx::event, zcl::sf::synch_event {
    static constexpr int id = 7;
    boom() : zcl::smx::event("lamp", "lamp", "boom") {}
};

// What post_exception_proc posts.
struct failure : zcl::smx::event {
    static constexpr int id = 13;
    explicit failure(const std::string& what)
        : zcl::smx::event("lamp", "lamp", "failure"), what(what) {}
    std::string what;
};

struct lamp_state : zcl::smx::state {
    lamp_state(const char* name, lamp* l)
        : zcl::smx::state("lamp", "lamp", name, l), lamp_(l), name_(name) {
        l->add(std::string("enter ") + name);
    }
    lamp_state(const char* name, lamp* l, const zcl::smx::event& e)
        : zcl::smx::state("lamp", "lamp", name, l, e), lamp_(l), name_(name) {
        l->add(std::string("enter ") + name);
    }
    ~lamp_state() { lamp_->add(std::string("exit ") + name_); }

    void on_event(lamp* l, const ping&) { l->add(std::string(name_) + ":ping"); }
    void on_event(lamp* l, const note& n) {
        l->add(std::string(name_) + ":" + n.label);
        if (n.label == "spawn") {
            l->queue->post(note("child"));
            l->queue->post(note("urgent"), zcl::smx::priority::front);
        }
    }
    void on_event(lamp* l, const request& r) {
        l->add(std::string(name_) + ":request");
        r.complete();
    }
    void on_event(lamp*, const boom&) { throw std::runtime_error("boom"); }
    void on_event(lamp* l, const hold&) {
        l->add(std::string(name_) + ":hold");
        std::lock_guard<std::mutex> wait(*l->gate);
    }
    void on_event(lamp* l, const failure& f) { l->add(std::string(name_) + ":failure " + f.what); }
    void on_event(lamp* l, const destroy_machine&) {
        l->add(std::string(name_) + ":destroy");
        l->destroy();
        l->add(std::string(name_) + ":returned");  // this state is still alive
    }

    lamp* lamp_;
    const char* name_;
};

struct running;
struct paused;
struct stopped;
struct broken;

struct idle : lamp_state {
    using transitions = zcl::smx::transition_list<zcl::smx::transition<go, running>,
                                                  zcl::smx::transition<bad_entry, broken>>;
    using handlers = zcl::smx::event_list<ping, note, request, hold, destroy_machine>;
    explicit idle(lamp* l) : lamp_state("idle", l) {}
};

struct running : lamp_state {
    using transitions = zcl::smx::transition_list<zcl::smx::transition<pause, paused>,
                                                  zcl::smx::transition<stop, stopped>,
                                                  zcl::smx::transition<again, running>>;
    using handlers = zcl::smx::event_list<ping, boom, request, failure>;
    running(lamp* l, const go& e) : lamp_state("running", l, e) {}
    running(lamp* l, const resume& e) : lamp_state("running", l, e) {}
    running(lamp* l, const again& e) : lamp_state("running", l, e) {}
};

struct paused : lamp_state {
    using transitions = zcl::smx::transition_list<zcl::smx::transition<resume, running>,
                                                  zcl::smx::transition<stop, stopped>>;
    using handlers = zcl::smx::event_list<zcl::smx::any_event>;
    paused(lamp* l, const pause& e) : lamp_state("paused", l, e) {}
    void on_event(lamp* l, const zcl::smx::any_event& e) {
        l->add("paused:any " + std::to_string(e.event_id) + (e.as<ping>() ? " ping" : ""));
    }
};

struct stopped : lamp_state {
    template <class E>
    stopped(lamp* l, const E& e) : lamp_state("stopped", l, e) {}
};

struct broken : lamp_state {
    broken(lamp* l, const bad_entry& e) : lamp_state("broken", l, e) {
        throw std::runtime_error("no power");
    }
};

using machine = zcl::smx::state_machine<lamp, idle, zcl::smx::propagate_exception_proc,
                                        zcl::smx::ignore_unexpected_events>;
using posting_machine = zcl::smx::state_machine<lamp, idle, zcl::smx::post_exception_proc<failure>,
                                                zcl::smx::ignore_unexpected_events>;
using threaded_machine = zcl::smx::state_machine_th<lamp, idle, zcl::smx::propagate_exception_proc,
                                                    zcl::smx::ignore_unexpected_events>;

void post_named(zcl::smx::event_queue& q, const std::string& name) {
    if (name == "go")
        q.post(go());
    else if (name == "pause")
        q.post(pause());
    else if (name == "resume")
        q.post(resume());
    else if (name == "stop")
        q.post(stop());
    else if (name == "ping")
        q.post(ping());
    else if (name == "again")
        q.post(again());
    else
        q.post(note(name));
}

class StateMachineTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog();
        l.queue = &queue;
    }

    zcl::smx::event_queue queue;
    lamp l;
};

// ---- The transition table ----------------------------------------------

TEST_F(StateMachineTest, TransitionTable) {
    struct Case {
        const char* events;
        const char* trace;  // after "enter idle"
    };
    const Case cases[] = {
        {"", ""},
        {"go", "exit idle|enter running"},
        {"go pause resume",
         "exit idle|enter running|exit running|enter paused|exit paused|enter running"},
        {"ping", "idle:ping"},
        {"pause resume stop", ""},  // nothing of these in idle: dropped
        {"go ping", "exit idle|enter running|running:ping"},
        {"go pause ping x",
         "exit idle|enter running|exit running|enter paused|paused:any 6 ping|paused:any 10"},
        {"go again", "exit idle|enter running|exit running|enter running"},
        {"go stop ping go", "exit idle|enter running|exit running|enter stopped"},
        {"go pause stop",
         "exit idle|enter running|exit running|enter paused|exit paused|enter stopped"},
    };
    for (const Case& c : cases) {
        zcl::smx::event_queue q;
        lamp system;
        system.queue = &q;
        {
            machine m(q, &system);
            std::istringstream in(c.events);
            for (std::string e; in >> e;) {
                post_named(q, e);
            }
            EXPECT_TRUE(m.transit()) << c.events;
            const std::string expected =
                std::string("enter idle") + (*c.trace ? "|" : "") + c.trace;
            EXPECT_EQ(system.joined(), expected) << c.events;
        }
    }
    // Dropped: pause, resume and stop in idle; ping and go in stopped.
    for (int id : {3, 4, 5, 6, 2}) {
        EXPECT_EQ(count("unexpected event: " + std::to_string(id)), 1) << id;
    }
}

TEST_F(StateMachineTest, ExitRunsBeforeEntryAndIsLogged) {
    {
        machine m(queue, &l);
        queue.post(go());
        queue.post(again());
        ASSERT_TRUE(m.transit());
    }
    EXPECT_EQ(l.joined(),
              "enter idle|exit idle|enter running|exit running|enter running|exit running");
    std::vector<std::string> lines;
    for (const auto& line : logLines()) {
        if (line.find("transition") != std::string::npos ||
            line.find("exited") != std::string::npos) {
            lines.push_back(line.substr(line.find("] ", line.find("[lamp")) + 2));
        }
    }
    const std::string sys = "system=[" + [&] {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%p", static_cast<void*>(&l));
        return std::string(buffer);
    }() + "]";
    const std::vector<std::string> expected = {
        ">> transition [state::idle], " + sys,
        "exited [state::idle], " + sys,
        ">> transition [event::go] -> [state::running], " + sys,
        "exited [state::running], " + sys,
        ">> transition [event::again] -> [state::running], " + sys,
        "exited [state::running], " + sys,
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(count("firing event: go"), 1);
}

TEST_F(StateMachineTest, FrontEventsOvertakeAndHandlerPostsRunInTheSameCall) {
    machine m(queue, &l);
    queue.post(note("A"));
    queue.post(note("B"));
    queue.post(note("C"), zcl::smx::priority::front);
    ASSERT_TRUE(m.transit());
    queue.post(note("spawn"));
    queue.post(note("X"));
    ASSERT_TRUE(m.transit());
    EXPECT_EQ(l.joined(),
              "enter idle|idle:C|idle:A|idle:B|idle:spawn|idle:urgent|idle:X|idle:child");
}

TEST_F(StateMachineTest, PropagatedExceptionLeavesTheStateAndTheRestOfTheQueue) {
    machine m(queue, &l);
    boom thrown_on;
    queue.post(go());
    queue.post(thrown_on);
    queue.post(ping());
    EXPECT_THROW(m.transit(), std::runtime_error);
    EXPECT_FALSE(thrown_on.completion().wait(nullptr, -1));  // released, with a failure
    EXPECT_EQ(count("transition failed, system=[0x"), 1);
    EXPECT_EQ(count("]: boom"), 1);
    EXPECT_TRUE(m.transit());  // still running; the ping was kept
    EXPECT_EQ(l.joined(), "enter idle|exit idle|enter running|running:ping");
}

TEST_F(StateMachineTest, PostingPolicyHandlesItsEventNext) {
    posting_machine m(queue, &l);
    queue.post(go());
    queue.post(boom());
    queue.post(ping());
    EXPECT_TRUE(m.transit());
    EXPECT_EQ(l.joined(), "enter idle|exit idle|enter running|running:failure boom|running:ping");
    EXPECT_EQ(count("transition failed"), 1);
}

TEST_F(StateMachineTest, FailedEntryEndsTheMachineAndReleasesWaiters) {
    machine m(queue, &l);
    request queued;
    queue.post(bad_entry());
    queue.post(queued);
    EXPECT_THROW(m.transit(), std::runtime_error);
    EXPECT_TRUE(m.has_ended());
    EXPECT_TRUE(queue.is_exiting());
    // Neither the waiter of a queued event nor a later poster is left blocked.
    EXPECT_FALSE(m.transit());
    EXPECT_FALSE(queued.completion().wait(nullptr, -1));
    request late;
    queue.post(late);
    EXPECT_FALSE(late.completion().wait(nullptr, -1));
    EXPECT_FALSE(m.transit());
    // Never back in the initial state. (The half-built state's bases are
    // destroyed as the exception leaves its constructor.)
    EXPECT_EQ(l.joined(), "enter idle|exit idle|enter broken|exit broken");
    EXPECT_EQ(count("]: no power"), 1);
}

TEST_F(StateMachineTest, DroppedEventsReleaseTheirPosters) {
    machine m(queue, &l);
    request handled;
    queue.post(handled);
    queue.post(go());
    queue.post(pause());
    request unexpected;  // paused takes everything through its catch-all, so stop first
    queue.post(stop());
    queue.post(unexpected);
    ASSERT_TRUE(m.transit());
    EXPECT_TRUE(handled.completion().wait(nullptr, -1));
    EXPECT_FALSE(unexpected.completion().wait(nullptr, -1));

    // Events still queued when the queue exits are dropped, not handled.
    zcl::smx::event_queue q2;
    lamp l2;
    l2.queue = &q2;
    machine exiting(q2, &l2);
    request pending;
    q2.post(ping());
    q2.post(pending);
    q2.exit();
    EXPECT_FALSE(exiting.transit());
    EXPECT_FALSE(pending.completion().wait(nullptr, -1));
    EXPECT_TRUE(q2.is_empty());
    EXPECT_EQ(l2.joined(), "enter idle");
}

TEST_F(StateMachineTest, ABarrierPassesOnceWhatCameBeforeIsHandledAndReachesNoState) {
    machine m(queue, &l);
    std::vector<std::string> passes;
    const auto barrier = [&](const std::string& name) {
        zcl::smx::post_barrier(queue, [&, name](bool taken) {
            passes.push_back(name + (taken ? " taken after " : " dropped after ") + l.joined());
        });
    };
    queue.post(note("A"));
    barrier("first");
    queue.post(go());
    queue.post(pause());
    barrier("second");  // paused takes every event through its catch-all, not this
    queue.post(ping());
    ASSERT_TRUE(m.transit());
    EXPECT_EQ(passes, (std::vector<std::string>{
                          "first taken after enter idle|idle:A",
                          "second taken after enter idle|idle:A|exit idle|enter running|exit "
                          "running|enter paused",
                      }));
    EXPECT_EQ(l.joined(),
              "enter idle|idle:A|exit idle|enter running|exit running|enter paused|paused:any 6 "
              "ping");
    EXPECT_EQ(count("unexpected event"), 0);

    // Queued when the queue exits, or posted after: dropped, and told so.
    passes.clear();
    barrier("queued");
    queue.exit();
    barrier("late");
    EXPECT_FALSE(m.transit());
    EXPECT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].rfind("late dropped", 0), 0u) << passes[0];
    EXPECT_EQ(passes[1].rfind("queued dropped", 0), 0u) << passes[1];
}

TEST_F(StateMachineTest, ABarrierThroughAThreadedMachineIsTakenOnItsThread) {
    threaded_machine m(queue, &l);
    m.start(1);
    std::promise<std::thread::id> taken_on;
    queue.post(ping());
    zcl::smx::post_barrier(queue, [&](bool taken) {
        EXPECT_TRUE(taken);
        taken_on.set_value(std::this_thread::get_id());
    });
    auto f = taken_on.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), l.threads.back()) << "the thread that handled the ping";
    EXPECT_EQ(l.joined(), "enter idle|idle:ping");
}

// ---- Drivers -------------------------------------------------------------

TEST_F(StateMachineTest, ThreadedMachineRunsOnItsOwnThread) {
    request before;
    request after;
    {
        threaded_machine m(queue, &l);
        queue.post(ping());
        queue.post(before);  // queued before the thread is ready
        m.start(1);
        EXPECT_TRUE(before.completion().wait(nullptr, -1));
        queue.post(go());
        queue.post(after);
        EXPECT_TRUE(after.completion().wait(nullptr, -1));
        m.terminate();
    }
    EXPECT_EQ(
        l.joined(),
        "enter idle|idle:ping|idle:request|exit idle|enter running|running:request|exit running");
    std::lock_guard<std::mutex> lock(l.mutex);
    for (const auto& id : l.threads) {
        EXPECT_EQ(id, l.threads.front());  // entry, handlers and the last exit: one thread
    }
    EXPECT_NE(l.threads.front(), std::this_thread::get_id());
}

TEST_F(StateMachineTest, RunLoopMachineOnTheCallersLoop) {
    threaded_machine m(queue, &l);
    queue.post(note("early"));
    m.start(0);  // "UseMainRunLoop" absent: the calling thread's (main) loop
    EXPECT_EQ(l.joined(), "enter idle");
    pump();
    EXPECT_EQ(l.joined(), "enter idle");  // queued before start: waits for the next post
    queue.post(ping());
    EXPECT_EQ(l.joined(), "enter idle");
    pump();
    EXPECT_EQ(l.joined(), "enter idle|idle:early|idle:ping");
    std::lock_guard<std::mutex> lock(l.mutex);
    EXPECT_EQ(l.threads.back(), std::this_thread::get_id());
}

TEST_F(StateMachineTest, UseMainRunLoopPutsTheMachineOnTheMainLoop) {
    zcl::sys::settings("CallService").SetIntValue("UseMainRunLoop", 1);
    threaded_machine m(queue, &l);
    std::thread([&] { m.start(0); }).join();
    queue.post(ping());
    pump();
    EXPECT_EQ(l.joined(), "enter idle|idle:ping");
    std::lock_guard<std::mutex> lock(l.mutex);
    EXPECT_EQ(l.threads.back(), std::this_thread::get_id());
}

TEST_F(StateMachineTest, RunLoopMachineKeepsDrainingAfterAnException) {
    threaded_machine m(queue, &l);
    m.start(0);
    queue.post(go());
    queue.post(boom());
    queue.post(ping());
    pump();  // no further post needed
    EXPECT_EQ(l.joined(), "enter idle|exit idle|enter running|running:ping");
    EXPECT_EQ(count("transition failed"), 1);
    EXPECT_FALSE(m.finished());
}

TEST_F(StateMachineTest, ThreadedMachineKeepsDrainingAfterAnException) {
    threaded_machine m(queue, &l);
    m.start(1);
    request last;
    queue.post(go());
    queue.post(boom());
    queue.post(last);
    EXPECT_TRUE(last.completion().wait(nullptr, -1));
    EXPECT_EQ(l.joined(), "enter idle|exit idle|enter running|running:request");
}

TEST_F(StateMachineTest, DestroyingAMachineThatNeverStarted) {
    request queued;
    {
        threaded_machine m(queue, &l);
        queue.post(queued);
    }  // no wait for a finish that cannot come
    EXPECT_FALSE(queued.completion().wait(nullptr, -1));
    EXPECT_EQ(l.joined(), "");
}

TEST_F(StateMachineTest, DestroyingARunLoopMachineOnItsLoopsThread) {
    request queued;
    {
        threaded_machine m(queue, &l);
        m.start(0);
        queue.post(ping());
        queue.post(queued);
        // Destroyed without the loop having run: finished here, not waited for.
    }
    EXPECT_FALSE(queued.completion().wait(nullptr, -1));
    EXPECT_EQ(l.joined(), "enter idle|exit idle");
}

TEST_F(StateMachineTest, DestroyingARunLoopMachineFromAnotherThreadWaitsForTheLoop) {
    auto m = std::make_unique<threaded_machine>(queue, &l);
    m->start(0);
    queue.post(ping());
    auto destroyed = std::async(std::launch::async, [&] { m.reset(); });
    // The loop is not pumped until the destroyer has asked the queue to
    // exit, so the ping cannot be handled first however late it starts.
    ASSERT_TRUE(eventually([&] { return queue.is_exiting(); }));
    EXPECT_NE(destroyed.wait_for(0s), std::future_status::ready);  // it waits for the loop
    pumpUntil([&] { return destroyed.wait_for(0s) == std::future_status::ready; });
    destroyed.get();
    EXPECT_EQ(l.joined(), "enter idle|exit idle");  // the ping was dropped: the queue had exited
}

TEST_F(StateMachineTest, DestroyingAThreadedMachineWithEventsQueued) {
    std::mutex gate;
    l.gate = &gate;
    std::unique_lock<std::mutex> closed(gate);
    request behind;
    auto m = std::make_unique<threaded_machine>(queue, &l);
    m->start(1);
    queue.post(hold());
    queue.post(behind);
    ASSERT_TRUE(eventually([&] { return l.joined().find("idle:hold") != std::string::npos; }));
    auto destroyed = std::async(std::launch::async, [&] { m.reset(); });
    ASSERT_TRUE(eventually([&] { return queue.is_exiting(); }));
    closed.unlock();
    EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(behind.completion().wait(nullptr, -1));
    EXPECT_EQ(l.joined(), "enter idle|idle:hold|exit idle");
}

// ---- Destruction from the machine's own thread --------------------------

// A handler that destroys its own machine: the machine ends once that
// handler has returned, the last state's exit runs after it, what was still
// queued is dropped, and nothing of the machine is touched once freed. The
// machine's own thread, which cannot join itself, is in the thread reaper
// by the time the handler returns, and joined when the reaper is drained.
TEST_F(StateMachineTest, HandlerThatDestroysItsOwnMachine) {
    enum class driver { pumped, own_thread, run_loop };
    for (driver d : {driver::pumped, driver::own_thread, driver::run_loop}) {
        SCOPED_TRACE(static_cast<int>(d));
        const int threads_before = zcltest::live_threads_after_reaping();
        zcl::smx::event_queue q;
        lamp system;
        system.queue = &q;
        auto* m = new threaded_machine(q, &system);
        std::atomic<std::size_t> held_after_delete{0};
        system.destroy = [m, &held_after_delete] {
            delete m;
            held_after_delete = zcl::sys::thread_reaper::shared().held();
        };
        request behind;
        if (d == driver::own_thread) {
            m->start(1);
        } else if (d == driver::run_loop) {
            m->start(0);
        }
        q.post(destroy_machine());
        q.post(behind);
        if (d == driver::pumped) {
            EXPECT_FALSE(m->transit());
        } else if (d == driver::run_loop) {
            pump();
        }
        ASSERT_TRUE(
            eventually([&] { return system.joined().find("exit idle") != std::string::npos; }));
        EXPECT_EQ(system.joined(), "enter idle|idle:destroy|idle:returned|exit idle");
        EXPECT_FALSE(behind.completion().wait(nullptr, -1));
        EXPECT_EQ(held_after_delete.load(), d == driver::own_thread ? 1u : 0u);
        EXPECT_EQ(zcltest::live_threads_after_reaping(), threads_before);
        EXPECT_EQ(zcl::sys::thread_reaper::shared().held(), 0u);
    }
}

// ---- A run-loop machine whose loop has ended -----------------------------

TEST_F(StateMachineTest, RunLoopMachineWhoseHostThreadHasEndedIsFinishedInPlace) {
    auto m = std::make_unique<threaded_machine>(queue, &l);
    request queued;
    std::thread([&] {
        m->start(0);  // on this thread's own loop, which ends with the thread
        queue.post(ping());
        queue.post(queued);
    }).join();
    zcltest::run_with_watchdog([&] { m.reset(); });  // on a thread that never hosted it
    EXPECT_FALSE(queued.completion().wait(nullptr, -1));
    EXPECT_EQ(l.joined(), "enter idle|exit idle");
}

// A thread that waits for another one while its own loop hosts a machine
// runs that loop meanwhile: the other thread's waited request to the
// machine is handled, which is what ends the wait.
TEST_F(StateMachineTest, AWaitOnTheHostThreadKeepsItsMachineServed) {
    std::atomic<bool> done{false};
    const auto other_done = [&] { return done.load(); };
    constexpr int watchdog_ms = 120000;
    EXPECT_FALSE(zcl::smx::run_hosting_loop_until(other_done, watchdog_ms))
        << "this thread's loop hosts no machine: nothing is run";
    threaded_machine m(queue, &l);
    m.start(0);  // on this thread's loop
    EXPECT_TRUE(zcl::smx::loop_hosts_machines(os::RunLoop::current()));
    bool answered = false;
    std::thread other([&] {
        request r;
        queue.post(r);
        answered = r.completion().wait(nullptr, -1);
        done = true;
    });
    EXPECT_TRUE(zcl::smx::run_hosting_loop_until(other_done, watchdog_ms));
    other.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(answered);
    EXPECT_EQ(l.joined(), "enter idle|idle:request");
    m.shutdown();
    EXPECT_FALSE(zcl::smx::loop_hosts_machines(os::RunLoop::current()));
}

// The limit of such a wait is on the shared clock: short of it the loop
// keeps running (`done` is checked again), and once the clock has passed
// it the wait ends although `done` never holds; real time has no part in
// it (under the watchdog, a wait that counted real time would last a minute).
TEST_F(StateMachineTest, AWaitOnTheHostThreadEndsWhenTheSharedClockPassesItsLimit) {
    threaded_machine m(queue, &l);
    m.start(0);  // on this thread's loop
    std::mutex mutex;
    std::condition_variable checked;
    bool waiting = false;  // the wait has begun: its limit is set
    bool short_of_limit = false;
    int checks_short_of_limit = 0;
    const auto never = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = true;
        if (short_of_limit) {
            ++checks_short_of_limit;
        }
        checked.notify_all();
        return false;
    };
    std::thread mover([&] {
        std::unique_lock<std::mutex> lock(mutex);
        checked.wait(lock, [&] { return waiting; });
        lock.unlock();
        clock->advance(std::chrono::milliseconds(59999));
        lock.lock();
        short_of_limit = true;
        checked.wait(lock, [&] { return checks_short_of_limit >= 2; });
        short_of_limit = false;
        lock.unlock();
        clock->advance(std::chrono::milliseconds(1));
    });
    bool ended = false;
    zcltest::run_with_watchdog([&] { ended = zcl::smx::run_hosting_loop_until(never, 60000); });
    mover.join();
    EXPECT_TRUE(ended);
    EXPECT_GE(checks_short_of_limit, 2);
    m.shutdown();
}

// Nobody destroys the machine: its loop ended with its thread while a
// waited request was queued. The request is released with a failure, and a
// request posted later is refused at once, instead of each waiting for a
// loop that will never run again.
TEST_F(StateMachineTest, RunLoopMachineWhoseLoopHasEndedReleasesItsWaiters) {
    threaded_machine m(queue, &l);
    request queued;
    std::thread([&] {
        m.start(0);  // on this thread's own loop, which ends with the thread
        queue.post(queued);
    }).join();
    ASSERT_TRUE(queue.is_exiting());
    EXPECT_TRUE(queue.is_empty());
    EXPECT_FALSE(queued.completion().wait(nullptr, -1));
    request late;
    queue.post(late);
    EXPECT_TRUE(queue.is_empty());
    EXPECT_FALSE(late.completion().wait(nullptr, -1));
    EXPECT_EQ(l.joined(), "enter idle");
}

TEST_F(StateMachineTest, RunLoopMachineWhoseHostThreadEndsWhileItIsDestroyed) {
    auto m = std::make_unique<threaded_machine>(queue, &l);
    std::promise<void> started;
    std::promise<void> leave;
    std::thread host([&] {
        m->start(0);
        started.set_value();
        leave.get_future().wait();  // the loop never runs
    });
    started.get_future().wait();
    auto destroyed = std::async(std::launch::async, [&] { m.reset(); });
    ASSERT_TRUE(eventually([&] { return queue.is_exiting(); }));
    EXPECT_NE(destroyed.wait_for(0s), std::future_status::ready);  // the host may still run it
    leave.set_value();
    host.join();
    EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(l.joined(), "enter idle|exit idle");
}

}  // namespace
