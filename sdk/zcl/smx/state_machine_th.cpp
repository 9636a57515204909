#include "sdk/zcl/smx/state_machine_th.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

#include "platform/os/RunLoop.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zcl/sys/thread_functor.h"

namespace zcl {
namespace smx {

namespace {

// How many started, unfinished run-loop machines each loop hosts.
struct hosting_table {
    std::mutex mutex;
    std::map<const void*, int> machines;

    void add(const void* loop, int n) {
        std::lock_guard<std::mutex> lock(mutex);
        if ((machines[loop] += n) <= 0) {
            machines.erase(loop);
        }
    }
    bool hosts(const void* loop) {
        std::lock_guard<std::mutex> lock(mutex);
        return machines.count(loop) != 0;
    }
};

hosting_table& hosting() {
    static hosting_table* table = new hosting_table();  // used until the process ends
    return *table;
}

const void* loop_key(const os::RunLoop& loop) {
    return loop.impl().get();
}

}  // namespace

bool loop_hosts_machines(const os::RunLoop& loop) {
    return hosting().hosts(loop_key(loop));
}

bool run_hosting_loop_until(const std::function<bool()>& done, int milliseconds) {
    os::RunLoop& loop = os::RunLoop::current();
    if (!loop_hosts_machines(loop)) {
        return false;
    }
    // The limit is a timer of the loop on the shared clock: the wait ends as
    // that clock passes it, or as `done` holds, whichever comes first.
    bool expired = false;
    os::TimerHandle deadline;
    if (milliseconds >= 0) {
        deadline = loop.makeTimerAfter(std::chrono::milliseconds(milliseconds),
                                       os::Duration::zero(), [&expired] { expired = true; });
    }
    const auto over = [&] { return expired || done(); };
    // In turns, so that a stop() of the loop met meanwhile does not end the
    // wait (runUntil's own limit is only a real-time watchdog).
    while (!loop.runUntil(over, std::chrono::seconds(1))) {
    }
    return true;
}

namespace detail {

// Held by the source's callback: destroyed with it, which is when the
// source can no longer run (invalidated, or its loop ended with its thread).
struct machine_driver::source_token {
    explicit source_token(std::shared_ptr<host_state> state) : state(std::move(state)) {}
    ~source_token() {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!state->finished && state->queue != nullptr) {
                // The source goes before the machine has finished (its loop
                // ended with its thread): nothing will run the machine any
                // more, so its queue takes no more events and what it holds
                // is dropped, its waiters released with a failure.
                state->queue->exit();
                state->queue->clear();
            }
            state->source_gone = true;
        }
        state->changed.notify_all();
    }
    source_token(const source_token&) = delete;
    source_token& operator=(const source_token&) = delete;

    std::shared_ptr<host_state> state;
};

machine_driver::machine_driver(machine_core& machine) : machine_(machine) {
    machine_.queue().set_driver(this);
    host_->queue = &machine_.queue();
}

machine_driver::~machine_driver() {
    shutdown();
    {
        std::lock_guard<std::mutex> lock(host_->mutex);
        host_->queue = nullptr;  // a source that outlives the driver leaves the queue alone
    }
    if (machine_.queue().driver() == this) {
        machine_.queue().set_driver(nullptr);
    }
}

os::RunLoop& machine_driver::chosen_loop() {
    int use_main = 0;
    zcl::sys::settings("CallService").GetIntValue("UseMainRunLoop", &use_main, 0);
    return use_main != 0 ? os::RunLoop::main() : os::RunLoop::current();
}

void machine_driver::attach_source(os::RunLoop& loop) {
    source_ = loop.addSource(
        [this, token = std::make_shared<source_token>(host_)] { source_callback(this); });
}

bool machine_driver::finished() const {
    std::lock_guard<std::mutex> lock(host_->mutex);
    return host_->finished;
}

void machine_driver::hold_host_loop(const os::RunLoop& loop) {
    hosting().add(loop_key(loop), 1);
    host_loop_.store(loop_key(loop));
}

void machine_driver::release_host_loop() {
    if (const void* loop = host_loop_.exchange(nullptr)) {
        hosting().add(loop, -1);
    }
}

void machine_driver::finish() {
    release_host_loop();
    machine_.queue().detach();
    {
        // Before the source goes, so that a waiter never takes a finished
        // machine for one whose loop has ended.
        std::lock_guard<std::mutex> lock(host_->mutex);
        host_->finished = true;
    }
    host_->changed.notify_all();
    if (source_) {
        source_->invalidate();
    }
}

void machine_driver::start(tag_pod_thread_priority priority) {
    if (started_) {
        zlog_error("ZCL", "SM", "the machine is already started, system=[%p]",
                   machine_.system_pointer());
        return;
    }
    if (priority == 0) {
        threaded_ = false;
    }
    started_ = true;
    machine_.set_driven();
    if (threaded_) {
        try {
            thread_ = std::make_unique<zcl::sys::thread_functor>([this] { proc(); }, priority);
        } catch (...) {
            started_ = false;
            throw;
        }
        return;
    }

    os::RunLoop& loop = chosen_loop();
    host_is_main_ = &loop == &os::RunLoop::main();
    host_thread_ = std::this_thread::get_id();
    attach_source(loop);
    try {
        machine_.enter_start_state();
    } catch (...) {
        finish();
        throw;
    }
    // Attached only now, so that no post runs the machine on the loop's
    // thread while its initial state is being entered here.
    machine_.queue().attach(source_);
    hold_host_loop(loop);
}

void machine_driver::proc() {
    machine_core::life_mark mark(machine_);
    machine_thread_.store(std::this_thread::get_id());
    os::RunLoop& loop = os::RunLoop::current();
    attach_source(loop);
    machine_.queue().attach(source_);
    try {
        machine_.enter_start_state();
    } catch (const std::exception& e) {
        zlog_error("ZCL", "SM", "the machine could not start, system=[%p]: %s",
                   machine_.system_pointer(), e.what());
        finish();
        return;
    } catch (...) {
        finish();
        return;
    }
    source_->signalAndWake();
    loop.run();
    if (mark.gone()) {
        return;  // destroyed on this thread: its destructor did the rest
    }
    const std::function<void()> dispose = machine_.take_dispose();
    machine_.close();
    if (dispose) {
        dispose();  // frees the machine and this driver: nothing of them is used after
    }
}

void machine_driver::source_callback(void* driver) {
    auto* self = static_cast<machine_driver*>(driver);
    machine_core::life_mark mark(self->machine_);
    bool more = true;
    try {
        more = self->machine_.transit();
    } catch (const std::exception&) {
        // Logged and dropped by the machine; the rest of the queue runs on
        // the loop's next pass.
        if (!mark.gone()) {
            self->machine_.queue().event_posted();
        }
        return;
    } catch (...) {
        if (!mark.gone()) {
            zlog_error("ZCL", "SM", "transition failed, system=[%p]: unknown exception",
                       self->machine_.system_pointer());
            self->machine_.queue().event_posted();
        }
        return;
    }
    if (mark.gone() || more) {
        return;
    }
    if (self->threaded_) {
        os::RunLoop::current().stop();
    }
    self->finish();
    if (!self->threaded_) {
        if (const std::function<void()> dispose = self->machine_.take_dispose()) {
            self->machine_.close();
            dispose();  // frees the machine and this driver
        }
    }
}

bool machine_driver::on_host_thread() const {
    if (threaded_) {
        return machine_thread_.load() == std::this_thread::get_id();
    }
    return host_is_main_ ? os::RunLoop::isMainThread() : host_thread_ == std::this_thread::get_id();
}

void machine_driver::dispose(std::function<void()> dispose) {
    if (machine_.in_transit_here()) {
        // Asked from inside one of the machine's handlers: it ends once
        // that handler has returned, and its driver runs `dispose`.
        machine_.defer_dispose(std::move(dispose));
        machine_.queue().exit();
        if (threaded_ && thread_ && on_host_thread()) {
            // Its thread ends once that handler has returned: the reaper
            // holds it from now, so that a stop draining the reaper after
            // this release waits for it.
            thread_->hand_to_reaper();
        }
        return;
    }
    shutdown();
    dispose();
}

void machine_driver::shutdown() {
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    machine_.queue().exit();
    stop_driver();
    release_host_loop();
    // Nothing runs this machine any more: what is left is dropped.
    machine_.queue().clear();
}

bool machine_driver::wait_for_host() {
    std::unique_lock<std::mutex> lock(host_->mutex);
    host_->changed.wait(lock, [&] { return host_->finished || host_->source_gone; });
    return host_->finished;
}

void machine_driver::finish_in_place() {
    try {
        while (machine_.transit()) {
        }
    } catch (...) {
    }
    finish();
}

void machine_driver::stop_driver() {
    if (!started_) {
        return;
    }
    if (threaded_) {
        if (!thread_) {
            return;
        }
        if (on_host_thread()) {
            // On the machine's own thread: its loop stops once the callback
            // under way returns, and the thread, which cannot join itself,
            // goes to the thread reaper, which joins it.
            if (!finished()) {
                os::RunLoop::current().stop();
            }
            machine_.queue().detach();
            source_->invalidate();
            thread_.reset();
            return;
        }
        thread_.reset();  // joins: the thread ends once the machine has seen the exit
        return;
    }
    if (!finished()) {
        if (!on_host_thread()) {
            if (!wait_for_host()) {
                // Its loop ended with its thread: nothing else will finish it.
                finish_in_place();
            }
        } else if (machine_.in_transit_here()) {
            // By one of its own handlers: that transit ends as it returns.
            finish();
        } else {
            // The loop that would finish the machine is this thread's: finish here.
            finish_in_place();
        }
    }
    if (source_) {
        source_->invalidate();
    }
}

}  // namespace detail
}  // namespace smx
}  // namespace zcl
