#include "sdk/zmsdk/system_host.h"

#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "sdk/zmsdk/system/fsm.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace {

// The manager and the start state of its machine.
using system_type = zmsdk::system;
using start_state = zmsdk::fsm::start;

using machine_type =
    zcl::smx::state_machine_th<system_type, start_state, zcl::smx::propagate_exception_proc,
                               zcl::smx::ignore_unexpected_events>;

}  // namespace

struct system_host::impl {
    explicit impl(zcl::smx::event_queue& queue) : machine(queue) {}

    std::unique_ptr<system_type> system;
    machine_type machine;  // after the system: ended before it goes
};

system_host::system_host(const create_info_ex& info, zcl::smx::event_queue& queue)
    : impl_(std::make_unique<impl>(queue)) {
    impl_->system = std::make_unique<system_type>(info, queue);
    impl_->machine.set_system(impl_->system.get());
}

system_host::~system_host() {
    const int join_wait_ms = impl_->system->get_settings().stop_join_wait_ms;
    impl_->machine.shutdown();
    impl_.reset();
    // The SDK's end: a thread that one of its services let go of after the
    // stop (released by its own handler late) is joined here, not at a
    // later stop that may never come.
    (void)zcl::sys::thread_reaper::shared().join_all(join_wait_ms);
}

void system_host::start_thread(tag_pod_thread_priority priority) {
    impl_->machine.start(priority);
}

bool system_host::pump() {
    machine_type& m = impl_->machine;
    if (!m.has_current_node() && !m.has_ended()) {
        m.enter_start_state();
    }
    return m.transit();
}

void system_host::end_machine() {
    impl_->machine.terminate();
}

bool system_host::machine_finished() const {
    return impl_->machine.finished();
}

bool system_host::threaded() const {
    return impl_->machine.started();
}

bool system_host::on_machine_thread() const {
    return impl_->machine.runs_on_calling_thread();
}

zcl::sf::isystem& system_host::system() {
    return *impl_->system;
}

}  // namespace zmsdk
