/*
 * Turns a creation record into a running call session: the record is copied, its version checked,
 * a system filled with the call's parameters and attached to a protocol session, and only then is
 * the machine started. An outgoing call creates its own protocol session here, while an incoming
 * one takes the session named in the record. Until the attachment succeeds the constructor has to
 * clean up a session it created; afterwards the system owns the session and destroys it.
 */
#include "sdk/st_session/service.h"

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/strings.h"

namespace st_session {

session_create_info::session_create_info(const tag_st_session_create_info& plain)
    : thread_priority(plain.thread_priority),
      version_major(plain.version_major),
      version_minor(plain.version_minor),
      protocol(plain.protocol),
      session_dir(plain.session_dir),
      local_number(zcl::pod::copy(plain.local_number)),
      local_display_name(zcl::pod::copy(plain.local_display_name)),
      remote_number(zcl::pod::copy(plain.remote_number)),
      remote_display_name(zcl::pod::copy(plain.remote_display_name)),
      callstat(plain.callstat) {
    // For any other direction these three keep their defaults (null, false, 0), whatever the
    // caller's record holds there.
    if (session_dir == st_session_dir_incoming) {
        protocol_session = plain.protocol_session;
        session_refresher = plain.session_refresher != 0;
        session_expires = plain.session_expires;
    }
}

service::service(const tag_st_session_create_info& plain, settings limits)
    : attached_service(plain.thread_priority), info_(plain) {
    // Only the major version is compared, and before a system or a protocol session exists, so a
    // mismatch leaves nothing to undo.
    check_version(info_.version_major, major_version, __FILE__, __LINE__, module_name, log_context);
    auto sys = std::make_unique<system>(get_queue(), info_.callstat, limits);
    sys->local_number = info_.local_number;
    sys->local_display_name = info_.local_display_name;
    sys->remote_number = info_.remote_number;
    sys->remote_display_name = info_.remote_display_name;
    sys->session_dir = info_.session_dir;
    sys->refresh_interval = info_.session_expires;
    sys->local_refresher = info_.session_refresher;
    void* session = info_.protocol_session;
    const bool own_session = info_.session_dir == st_session_dir_outgoing;
    if (own_session) {
        session = st_protocol_create_session_handle(info_.protocol);
        if (session == nullptr) {
            zcl::do_throw<zcl::exception>(__FILE__, __LINE__, module_name, log_context,
                                          true)("Could not create Session Internal Handle");
        }
    }
    if (info_.callstat != nullptr) {
        // (The protocol service reads a statistics record it is given.)
        st_protocol_set_callstat_handle(info_.protocol, session, info_.callstat);
    }
    // Attached last: nothing between the attachment and the machine's
    // start can fail but the start, which detaches again.
    try {
        sys->attach_protocol(info_.protocol, this, session);
    } catch (...) {
        // A failed attachment leaves the system's holds_session_ false, so its destructor does not
        // destroy the session too. An incoming session was not created here and is left alone.
        if (own_session) {
            st_protocol_destroy_session_handle(info_.protocol, session);
        }
        throw;
    }
    // Priority 0: a run loop (the main one with "UseMainRunLoop").
    run(std::move(sys), info_.thread_priority);
}

void service::stop() {
    stop_machine(fsm::event::stop(), zcl::smx::priority::front);
}

}  // namespace st_session
