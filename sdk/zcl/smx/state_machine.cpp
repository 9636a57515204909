#include "sdk/zcl/smx/state_machine.h"

#include "sdk/zcl/smx/barrier.h"

#include "platform/os/Assert.h"
#include "sdk/zcl/log/zlog.h"

namespace zcl {
namespace smx {

state_machine_base::~state_machine_base() = default;

void propagate_exception_proc::on_exception(event_queue& /*queue*/, const std::exception& /*e*/) {
    throw;
}

void ignore_unexpected_events::on_unexpected(int id) {
    zlog_status("ZCL", "SM", "unexpected event: %d", id);
}

void log_transition_failure(const void* system, const char* what) {
    zlog_error("ZCL", "SM", "transition failed, system=[%p]: %s", system, what);
}

namespace detail {

inode::~inode() = default;

namespace {

// The life marks of the calling thread, innermost first, of every machine.
thread_local machine_core::life_mark* t_marks = nullptr;

}  // namespace

machine_core::life_mark::life_mark(machine_core& machine, bool transit)
    : machine_(&machine), outer_(t_marks), transit_(transit) {
    t_marks = this;
    ++machine.live_marks_;
}

machine_core::life_mark::~life_mark() {
    ZELVO_ASSERT_MSG(t_marks == this, "life marks end in the reverse order of their start");
    ZELVO_ASSERT(orphan_ == nullptr);
    t_marks = outer_;
    if (!gone_) {
        --machine_->live_marks_;
    }
}

machine_core::machine_core(event_queue& queue, exception_proc on_exception,
                           unexpected_proc on_unexpected)
    : queue_(&queue), on_exception_(on_exception), on_unexpected_(on_unexpected) {}

machine_core::~machine_core() {
    life_mark* running = nullptr;  // the innermost transit under way here
    for (life_mark* m = t_marks; m != nullptr; m = m->outer_) {
        if (m->machine_ == this && !m->gone_) {
            m->gone_ = true;
            --live_marks_;
            if (m->transit_ && running == nullptr) {
                running = m;
            }
        }
    }
    ZELVO_ASSERT_MSG(live_marks_ == 0, "a machine is destroyed while another thread runs it");
    if (running != nullptr) {
        // Its handler is still running: the transit deletes the node after it.
        running->orphan_ = std::exchange(current_, nullptr);
    }
    delete_current_node();
}

bool machine_core::in_transit_here() const {
    for (const life_mark* m = t_marks; m != nullptr; m = m->outer_) {
        if (m->machine_ == this && m->transit_ && !m->gone_) {
            return true;
        }
    }
    return false;
}

bool machine_core::outermost_transit(const life_mark& mark) const {
    for (const life_mark* m = mark.outer_; m != nullptr; m = m->outer_) {
        if (m->machine_ == this && m->transit_ && !m->gone_) {
            return false;
        }
    }
    return true;
}

void machine_core::defer_dispose(std::function<void()> dispose) {
    ZELVO_ASSERT(in_transit_here());
    dispose_ = std::move(dispose);
}

void machine_core::close() {
    delete_current_node();
    ended_ = true;
}

void machine_core::delete_current_node() {
    inode* n = current_;
    current_ = nullptr;
    delete n;
}

void machine_core::terminate() {
    queue_->exit();
}

void machine_core::end() {
    if (!ended_) {
        ended_ = true;
        zlog_error("ZCL", "SM", "no state left, the machine ends, system=[%p]", system_);
    }
    queue_->exit();
}

void machine_core::drop_queued() {
    while (event_holder_base* holder = queue_->pop()) {
        holder->drop();
        delete holder;
    }
}

void machine_core::enter_start_state() {
    try {
        current_ = make_start_node();
    } catch (const std::exception& e) {
        log_transition_failure(system_, e.what());
        end();
        throw;
    } catch (...) {
        end();
        throw;
    }
}

bool machine_core::transit() {
    life_mark mark(*this, true);
    bool more = false;
    try {
        more = drain(mark);
    } catch (...) {
        if (!mark.gone()) {
            throw;
        }
        // Destroyed by the handler that threw: nobody is left to tell.
    }
    if (mark.gone()) {
        delete std::exchange(mark.orphan_, nullptr);  // the last state's exit, after its handler
        return false;
    }
    if (!more && !driven_ && dispose_ && outermost_transit(mark)) {
        // No driver runs this machine: free it here, as the last step.
        const std::function<void()> dispose = take_dispose();
        close();
        dispose();
        return false;
    }
    return more;
}

bool machine_core::drain(const life_mark& mark) {
    if (current_ == nullptr && !ended_) {
        enter_start_state();
    }
    for (;;) {
        bool exiting = false;
        std::unique_ptr<event_holder_base> holder(queue_->next(exiting));
        if (exiting) {
            if (holder) {
                holder->drop();
            }
            holder.reset();
            drop_queued();
            return false;
        }
        if (!holder) {
            return true;
        }
        handle(*holder, mark);
        if (mark.gone()) {
            return false;
        }
    }
}

// After every step that runs code of the machine's states, `mark` tells
// whether that code destroyed the machine; then nothing of it is touched.
void machine_core::handle(event_holder_base& holder, const life_mark& mark) {
    if (holder.id == barrier_event::id && current_ != nullptr) {
        // Passed by, not handed to a state (event_queue.h).
        static_cast<const barrier_event*>(holder.event)->take();
        return;
    }
    bool handled = false;
    try {
        if (current_ == nullptr) {
            // Only a machine that has ended has no node; its queue exits.
        } else if (const edge transition = current_->find_transition(holder.id)) {
            current_->exit();
            if (mark.gone()) {
                holder.drop();
                return;
            }
            inode* target = nullptr;
            try {
                transition(&target, system_, holder.event);
            } catch (...) {
                delete target;
                throw;
            }
            if (mark.gone()) {
                delete target;  // entered, then left with the machine
                return;
            }
            delete current_;
            current_ = target;
            handled = true;
        } else if (current_->on_event(system_, holder.id, holder.event)) {
            handled = true;
        } else {
            on_unexpected_(holder.id);
        }
    } catch (const std::exception& e) {
        holder.drop();
        if (mark.gone()) {
            zlog_error("ZCL", "SM", "transition failed, the machine is gone: %s", e.what());
            return;
        }
        log_transition_failure(system_, e.what());
        if (current_ == nullptr || !current_->alive()) {
            end();
        }
        on_exception_(*queue_, e);
        return;
    } catch (...) {
        holder.drop();
        if (mark.gone()) {
            return;
        }
        if (current_ == nullptr || !current_->alive()) {
            end();
        }
        throw;
    }
    if (!handled) {
        holder.drop();
    }
}

}  // namespace detail
}  // namespace smx
}  // namespace zcl
