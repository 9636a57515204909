#pragma once
// The service behind a call session handle: the copy of the create record,
// the system (system.h) and the machine (fsm.h). Made by
// st_session_create, which publishes it. Building it binds the session to
// its protocol session (a new one for an outgoing call, the incoming
// INVITE's for an incoming one): attached, in the session table, its
// protocol callback registered, from the constructor until it is released
// (zcl::sf::attached_service); the protocol session goes with the system.
//
// Life: built (machine in state_idle) -> start -> ... -> stop() (final
// state) -> release (detached, machine ended, deleted). A session that is
// released without a stop ends as well: what is still queued is dropped.

#include <memory>
#include <string>

#include "sdk/include/st_session/st_session.h"
#include "sdk/st_session/fsm.h"
#include "sdk/st_session/system.h"
#include "sdk/zcl/sf/attached_service.h"

namespace st_session {

// The service's copy of the create record.
struct session_create_info {
    tag_pod_thread_priority thread_priority = 0;
    int version_major = 0;
    int version_minor = 0;
    tag_service_handle* protocol = nullptr;
    int session_dir = 0;
    std::string local_number, local_display_name, remote_number, remote_display_name;
    void* protocol_session = nullptr;  // incoming only
    bool session_refresher = false;    // incoming only
    uint32_t session_expires = 0;      // incoming only
    tag_service_handle* callstat = nullptr;

    explicit session_create_info(const tag_st_session_create_info& plain);
};

class service : public zcl::sf::attached_service<system, fsm::state_idle> {
  public:
    static constexpr int major_version = 1;
    static constexpr int minor_version = 0;

    // Throws zcl::exception: "the required service version is not
    // supported", "Could not create Session Internal Handle", and those of
    // attaching and of starting the machine.
    explicit service(const tag_st_session_create_info& info, settings s = {});

    // Posts stop at the front and returns once the final state is
    // signalled (or the machine does not run: stop_machine). A second stop
    // waits again.
    void stop();

    const session_create_info& info() const { return info_; }

  private:
    session_create_info info_;
};

}  // namespace st_session
