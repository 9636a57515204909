#pragma once
// The system manager behind an SDK handle and the machine that drives it,
// as the SDK's service uses them: built over the service's queue from the
// creation data, run on a thread of the machine's own or pumped by hand,
// and ended before the manager goes. system_host.cpp is the one place that
// names the manager's and its machine's types; the service and the
// function interface see only this class.
//
// Threads: built, started and destroyed on the client's threads; pump()
// runs the machine on the calling thread.

#include <memory>

#include "sdk/include/zcl/pod.h"

namespace zcl {
namespace sf {
class isystem;
}
namespace smx {
class event_queue;
}
}  // namespace zcl

namespace zmsdk {

struct create_info_ex;

class system_host {
  public:
    // Builds the machine over `queue`, then the manager from `info` (which
    // may throw), and binds the two. The machine does not run yet.
    system_host(const create_info_ex& info, zcl::smx::event_queue& queue);
    // Ends the machine (its queue exits; its thread is joined, a pumped
    // machine is finished on this thread), then deletes the manager, then
    // joins the threads the reaper still holds (each waited for up to the
    // settings' stop_join_wait_ms): none that the SDK let go of outlives it.
    ~system_host();
    system_host(const system_host&) = delete;
    system_host& operator=(const system_host&) = delete;

    // Runs the machine on a thread of its own (priority not 0).
    void start_thread(tag_pod_thread_priority priority);
    // Runs the machine on the calling thread: its start state is entered
    // first when it has none, then everything queued is handled. True when
    // the queue ran empty, false once the queue exits. What a state throws
    // passes on.
    bool pump();

    // Makes the machine's queue exit; the machine finishes on its thread.
    void end_machine();
    // Whether a machine with a thread of its own has seen its queue exit.
    bool machine_finished() const;
    // Whether the machine runs on a thread of its own.
    bool threaded() const;
    // Whether the calling thread runs the machine (its own thread, or a
    // handler of a pumped machine is under way here): a wait for the
    // machine there could never end.
    bool on_machine_thread() const;
    zcl::sf::isystem& system();

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace zmsdk
