#pragma once
// The DNS service behind the znet_dns_ functions: a zcl::sf::service whose
// machine (start -> resolve -> final) runs one resolution on a worker
// thread and reports it to the registered callbacks.
//
//   state     event                 reaction                          next
//   start     start (2)             entry of resolve: start the worker resolve
//   resolve   resolution_completed  callbacks (code 0 or 1), finish() resolve
//   resolve   stop (4)              entry of final                    final
//   final     resolution_completed  finish(), final state signalled   final
//   (every state handles register_callback and unregister_callback)

#include <memory>
#include <mutex>
#include <string>

#include "sdk/include/znet/dns.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "sdk/znet/dns/host_info.h"

namespace zcl {
namespace sys {
class thread_functor;
}
}  // namespace zcl

namespace znet {
namespace dns {

class system;

namespace fsm {
namespace event {

struct start : zcl::smx::event {
    static constexpr int id = 2;
    start();
};

struct resolution_completed : zcl::smx::event {
    static constexpr int id = 3;
    resolution_completed(int result, std::shared_ptr<error_info> error,
                         std::shared_ptr<host_info> host);

    int result;  // 0 resolved, 1 failed
    std::shared_ptr<error_info> error;
    std::shared_ptr<host_info> host;
};

struct stop : zcl::smx::event, zcl::sf::synch_event {
    static constexpr int id = 4;
    stop();
};

}  // namespace event

class resolve;
class final;

class start : public zcl::sf::state {
  public:
    using transitions = zcl::smx::transition_list<zcl::smx::transition<event::start, resolve>>;
    explicit start(system* s);
};

class resolve : public zcl::sf::state {
  public:
    using transitions = zcl::smx::transition_list<zcl::smx::transition<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::resolution_completed>;
    resolve(system* s, const event::start& e);
    void on_event(system* s, const event::resolution_completed& e);
};

class final : public zcl::sf::state {
  public:
    using handlers = zcl::smx::event_list<event::resolution_completed>;
    final(system* s, const event::stop& e);
    void on_event(system* s, const event::resolution_completed& e);
};

}  // namespace fsm

class system : public zcl::sf::light_system {
  public:
    system(const tag_znet_dns_create_info& info, zcl::smx::event_queue& queue,
           lookup_function lookup);
    // Drops a worker still held (joins it).
    ~system() override;

    // Machine thread: starts the worker (not for a released service).
    void start();
    // Machine thread: joins the worker, whose result has come, and marks
    // the result handled (znet_dns_wait returns).
    void finish();
    // Machine thread: whether a worker is held (its result not handled yet).
    bool holds_worker() const { return worker_ != nullptr; }

    // Any thread: no worker is running (never started, or its result is in).
    bool is_finished();
    // Any thread: marks the service released; true when no worker runs, so
    // the service can be deleted at once. Otherwise the worker, once done,
    // wakes the reaper that holds it.
    bool mark_released();

    // The worker's body.
    void thread_proc();

    const std::string& host_name() const { return host_name_; }
    const std::shared_ptr<zcl::sf::complete_event>& result_event() const { return result_; }
    tag_pod_thread_priority priority() const { return priority_; }

  private:
    std::string host_name_;
    tag_pod_thread_priority priority_;
    lookup_function lookup_;
    std::shared_ptr<zcl::sys::thread_functor> worker_;
    std::shared_ptr<zcl::sf::complete_event> result_;
    std::mutex run_mutex_;
    bool running_ = false;
    bool released_ = false;
};

class service : public zcl::sf::service {
  public:
    using machine_type =
        zcl::smx::state_machine_th<system, fsm::start, zcl::smx::propagate_exception_proc,
                                   zcl::smx::ignore_unexpected_events>;

    // Throws when the required major version is above 1.
    explicit service(const tag_znet_dns_create_info& info);
    ~service() override;

    bool pump_messages() override;

    // Releases the retired service: its machine ends (once the handler
    // under way has returned, when called from one of its callbacks), so no
    // callback runs afterwards; then it is deleted, at once or by the
    // reaper (below) once its lookup and its machine's thread have ended.
    void release();

    // What a stop waits for: the stop's completion, then the final state.
    struct stop_waits {
        std::shared_ptr<zcl::sf::complete_event> stopped;
        std::shared_ptr<zcl::sf::complete_event> final_state;
    };
    // Posts the stop event (any thread).
    stop_waits post_stop();
    // post_stop, then waits: without limit for the stop, 50 ms for the final state.
    void stop();

    system& get_system() { return *system_; }

  private:
    std::unique_ptr<system> system_;
    machine_type machine_;
};

// Takes a released service that cannot be deleted here and now (its lookup
// still runs, or this is its machine's own thread) and deletes it on a
// thread of its own as soon as nothing of it runs; no run loop is needed.
void hand_to_reaper(service* s);
// Called by a released service's worker as its lookup ends.
void wake_reaper();

}  // namespace dns
}  // namespace znet
