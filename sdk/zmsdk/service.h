#pragma once
// The service behind an SDK handle (zmsdk::service): the runtime's service
// (validity tag, thread priority, the system queue), the audio media
// control library held in use, and the system manager with its machine
// (system_host.h). zmsdk_create builds one and publishes it in the
// runtime's registry of live services; the function interface reaches it
// only through that registry (sdk/zcl/sf/service.h).
//
// The machine runs on a thread of its own when the creation record gives a
// thread priority other than 0. With priority 0, or when the preference
// "ForceSingleThreadStateMachine" (section "CallService") is set at
// creation, it has no thread: it runs only when its owner calls
// pump_messages(), and pump_messages() on a machine with a thread of its
// own throws, so that two threads never run the machine at once.
//
// Waits. stop() and the function interface's waiting functions wait on
// os::Clock::shared() at most the limit of their kind (wait_limit_ms);
// the first stop releases every registration waiting meanwhile, and the
// end of the service every wait, each with a failure (logged). They refuse
// to wait at all on the thread that runs the machine (inside a client
// callback), where the wait could never end.
//
//   auto* s = new zmsdk::service(record);     // throws on failure
//   s->start();
//   ...
//   s->stop();                                // returns at the final state
//   delete s;                                 // ends the machine, stopped or not

#include <atomic>
#include <memory>

#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zcl/sf/service.h"

namespace zcl {
namespace sf {
class complete_event;
}
}  // namespace zcl

namespace zmsdk {

struct create_info_ex;
class system_host;

class service final : public zcl::sf::service {
  public:
    static constexpr int major_version = 1;
    static constexpr int minor_version = 0;
    // What a caller waits for, and how long it waits for it: a
    // registration, queued at the front, waits only for the handler under
    // way on the system thread; a removal, queued at the back, for the
    // queue before it as well; a stop for the shutdown, which stops each
    // call session (each bounded by session_service::wait_limit_ms) and
    // the components.
    enum class wait_kind { registration, removal, stop };
    static int wait_limit_ms(wait_kind kind);

    // Throws zcl::exception "the required service version is not supported"
    // for a required major version above major_version, and what building
    // the system manager throws.
    explicit service(const zmsdk_create_info& record);
    // Ends the machine wherever it is (a stop waiting meanwhile is
    // released with a failure), then frees the manager.
    ~service() override;

    // Runs the machine on the calling thread (see above): true when the
    // queue ran empty, false once it exits. Throws zcl::exception "invalid
    // call to pump_messages()" for a machine with a thread of its own.
    bool pump_messages() override;
    // Whether the machine runs on a thread of its own.
    bool has_thread() override;

    // Queues api::start at the back of the system queue.
    void start();
    // Queues api::stop at the front of the system queue (once, releasing
    // the registrations waiting meanwhile) and waits for the final state:
    // true once it is reached (at once when it was before), false when
    // refused on the machine's thread, out of time or released by the end.
    bool stop();
    // The first half of stop(): queues api::stop unless it was, and gives
    // the final state's completion to wait on.
    std::shared_ptr<zcl::sf::complete_event> post_stop();

    // Releases every wait (stops included), then ends the system's machine
    // (its queue exits) without waiting for it,
    // except on a thread whose run loop hosts machines: there that loop
    // runs until the machine has finished (see wait_for_system), so that
    // the destructor's wait for the machine's thread does not keep the
    // machine from finishing. Not on the machine's thread.
    void end_system();
    // Whether the calling thread runs the machine.
    bool on_system_thread() const;
    zcl::sf::isystem& get_system();

  private:
    // Holds the audio media control library in use for the service's life.
    struct audio_library {
        audio_library();
        ~audio_library();
        audio_library(const audio_library&) = delete;
        audio_library& operator=(const audio_library&) = delete;
    };

    void create(const create_info_ex& info);

    audio_library audio_;
    std::unique_ptr<system_host> host_;
    std::atomic<bool> stop_posted_{false};
};

// Waits for `done` through `wait` (entered among the service's waits under
// its use, before the request was posted) up to
// service::wait_limit_ms(kind); a wait that fails (out of time, the
// request dropped, or released by the stop or the end of the service) is
// logged at error level with `what`. With
// `serve_loop` (the waits of a stop), on a thread whose run loop hosts
// machines (zcl::smx::loop_hosts_machines), that loop runs meanwhile; the
// other waits leave it still, so that no client code runs inside them.
bool wait_for_system(zcl::sf::waiting_calls::ticket wait,
                     const std::shared_ptr<zcl::sf::complete_event>& done, const char* what,
                     service::wait_kind kind, bool serve_loop = false);

}  // namespace zmsdk
