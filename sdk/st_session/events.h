#pragma once
// The events of the call session machine (ids 2 to 53; 0 and 1 are the
// framework's callback events, 9, 27 and 28 are not used). Each logs
// "firing event: <name>" when it is made; copies do not log. Everything
// an event carries is owned by it (deep copies of media and custom data),
// so the poster's records may go as soon as it is queued; the only pointer
// an event carries is the client's opaque context of a custom message.

#include <cstdint>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/include/st_session/st_session.h"
#include "sdk/st_protocol/custom_params.h"
#include "sdk/st_protocol/media_info.h"
#include "sdk/zcl/sf/machine_events.h"
#include "sdk/zcl/smx/event.h"

namespace st_session {

inline constexpr const char* module_name = "st_session";
inline constexpr const char* log_context = "st_session_log";

// The SIP layer's failure kind of a failure record as a released reason:
// 0 gives 0, 2 gives 5, 3 gives 6, 4 gives 4, any other value 9.
int failure_kind_to_reason(int kind);

namespace fsm {
namespace event {

struct names {
    static constexpr const char* module = module_name;
    static constexpr const char* context = log_context;
};
using base = zcl::sf::machine_event::base<names>;
// An event that carries nothing but its name.
template <int Id>
using plain = zcl::sf::machine_event::plain<names, Id>;

// An event with media and custom parameters.
template <int Id>
struct with_media : base {
    static constexpr int id = Id;
    with_media(const char* name, const st_protocol::media_data& m, const rmp::custom_params& c)
        : base(name), media(m), custom(c) {}
    // From a mid-session record of the SIP layer.
    with_media(const char* name, const tag_st_protocol_mid_session_info& info)
        : base(name), media(info.media), custom(info.custom) {}
    // From a media record of the function interface.
    with_media(const char* name, const st_session_media_params& p)
        : base(name), media(p.media), custom(p.custom) {}
    st_protocol::media_data media;
    rmp::custom_params custom;
};

// An event with custom parameters only.
template <int Id>
struct with_custom : base {
    static constexpr int id = Id;
    with_custom(const char* name, const rmp::custom_params& c) : base(name), custom(c) {}
    with_custom(const char* name, const tag_zelvo_custom_data& c) : base(name), custom(c) {}
    rmp::custom_params custom;
};

// A failure: the released reason, the SIP status and the custom data.
template <int Id>
struct failure : base {
    static constexpr int id = Id;
    failure(const char* name, int r, int status, const rmp::custom_params& c)
        : base(name), reason(r), status_code(status), custom(c) {}
    // From a failure record: the reason mapped from its failure kind.
    failure(const char* name, const tag_st_protocol_mid_session_fail_info& info)
        : base(name),
          reason(failure_kind_to_reason(info.reason)),
          status_code(info.status),
          custom(info.custom) {}
    int reason;
    int status_code;
    rmp::custom_params custom;
};

// An event with a reject cause.
template <int Id>
struct with_cause : base {
    static constexpr int id = Id;
    with_cause(const char* name, st_session_reject_cause c) : base(name), cause(c) {}
    st_session_reject_cause cause;
};

// An event with a custom message's context.
template <int Id>
struct with_context : base {
    static constexpr int id = Id;
    with_context(const char* name, void* c) : base(name), context(c) {}
    void* context;
};

#define ST_SESSION_PLAIN(N, Id) \
    struct N : plain<Id> {      \
        N() : plain(#N) {}      \
    }
#define ST_SESSION_EVENT(N, Base, Id)                 \
    struct N : Base<Id> {                             \
        template <class... A>                         \
        explicit N(const A&... a) : Base(#N, a...) {} \
    }

ST_SESSION_PLAIN(start, 2);
ST_SESSION_EVENT(ev_out_setup, with_media, 3);
ST_SESSION_EVENT(ev_allocate, with_custom, 4);
ST_SESSION_EVENT(ev_out_auth_challenge, with_custom, 5);
ST_SESSION_PLAIN(ev_out_trying, 6);
ST_SESSION_EVENT(ev_out_ringing, with_media, 7);
ST_SESSION_EVENT(ev_out_progress, with_media, 8);
struct ev_out_connected : with_media<10> {
    explicit ev_out_connected(const tag_st_protocol_mid_session_info& info)
        : with_media("ev_out_connected", info),
          local_refresher(info.local_refresher != 0),
          refresh_interval(info.session_timer > 0 ? static_cast<uint32_t>(info.session_timer)
                                                  : 0u) {}
    bool local_refresher;
    uint32_t refresh_interval;
};
ST_SESSION_PLAIN(ev_out_connect_timeout, 11);
ST_SESSION_PLAIN(ev_out_acknowledge, 12);
ST_SESSION_EVENT(ev_connect_fail, failure, 13);
ST_SESSION_EVENT(ev_protocol_fail, failure, 14);
struct ev_allocation_fail : base {
    static constexpr int id = 15;
    explicit ev_allocation_fail(int status) : base("ev_allocation_fail"), status_code(status) {}
    int status_code;
};
ST_SESSION_EVENT(ev_allocation_ok, with_custom, 16);
ST_SESSION_PLAIN(ev_in_setup, 17);
ST_SESSION_EVENT(ev_in_accept, with_media, 18);
ST_SESSION_EVENT(ev_in_reject, with_cause, 19);
ST_SESSION_PLAIN(ev_in_acknowledge, 20);
ST_SESSION_PLAIN(ev_in_acknowledge_timeout, 21);
ST_SESSION_PLAIN(ev_in_cancel, 22);
struct ev_in_ringing : with_media<23> {
    ev_in_ringing(const st_session_media_params& p, bool progress)
        : with_media("ev_in_ringing", p), session_progress(progress) {}
    bool session_progress;
};
ST_SESSION_PLAIN(ev_local_release, 24);
ST_SESSION_PLAIN(ev_local_release_timeout, 25);
ST_SESSION_PLAIN(ev_local_release_ok, 26);
ST_SESSION_EVENT(ev_local_update, with_media, 29);
ST_SESSION_EVENT(ev_local_update_ok, with_media, 30);
ST_SESSION_EVENT(ev_local_update_fail, failure, 31);
ST_SESSION_PLAIN(ev_session_timer, 32);
ST_SESSION_PLAIN(ev_session_timer_ok, 33);
ST_SESSION_EVENT(ev_session_timer_fail, failure, 34);
ST_SESSION_PLAIN(ev_session_timer_expired, 35);
struct ev_local_custom_msg : with_custom<36> {
    ev_local_custom_msg(const tag_zelvo_custom_data& c, void* ctx)
        : with_custom("ev_local_custom_msg", c), context(ctx) {}
    void* context;
};
ST_SESSION_EVENT(ev_local_custom_msg_ok, with_context, 37);
ST_SESSION_EVENT(ev_local_custom_msg_fail, with_context, 38);
ST_SESSION_EVENT(ev_remote_release, with_custom, 39);
ST_SESSION_EVENT(ev_accept_remote_update, with_media, 40);
ST_SESSION_EVENT(ev_reject_remote_update, with_cause, 41);
ST_SESSION_PLAIN(ev_remote_update_ack_timeout, 42);
ST_SESSION_EVENT(ev_remote_update, with_media, 43);
ST_SESSION_PLAIN(ev_remote_update_ok, 44);
ST_SESSION_PLAIN(ev_remote_update_fail, 45);
ST_SESSION_EVENT(ev_remote_custom_msg, with_custom, 46);
ST_SESSION_PLAIN(ev_local_release_timeout_complete, 47);
ST_SESSION_PLAIN(ev_remote_release_complete, 48);
ST_SESSION_PLAIN(ev_local_release_complete, 49);
ST_SESSION_PLAIN(ev_protocol_failure_release_complete, 50);
ST_SESSION_PLAIN(ev_connect_fail_release_complete, 51);
ST_SESSION_PLAIN(ev_stop_release_complete, 52);
ST_SESSION_PLAIN(stop, 53);
ST_SESSION_PLAIN(ev_local_refresh, 54);

#undef ST_SESSION_PLAIN
#undef ST_SESSION_EVENT

}  // namespace event
}  // namespace fsm
}  // namespace st_session
