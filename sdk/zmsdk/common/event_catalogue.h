#pragma once
// The catalogue of the SDK's events (zmsdk::fsm::event): every event's
// family, numeric id and name, for all the SDK's machines (the system
// manager, the call sessions, the conference and the mixer). An id names
// the same event in every machine; 0 and 1 are the framework's
// register_callback and unregister_callback.
//
//   family    ids          name prefix       logs when built
//   internal  2 to 33      (none)            unless told not to
//   api       1002-1050    "api::"           always
//   streg     2003-2008    "st_reg::"        always
//   sts       3003-3026    "st_session::"    always
//   stacct    4002         "st_acctinfo::"   always
//   rmnet     5003-5005    "rm_network::"    always
//   rmch      6002-6013    "rmc::"           unless told not to
//   conf      7002-7005    "conf::"          always
// Within a block the ids follow the order of the names below, without gaps
// but for 6005.
//
// An event type takes its id and name from the catalogue by its name, so
// the two cannot disagree and a name missing from the catalogue does not
// compile:
//
//   struct go_next : catalogued<family::internal, "go_next"> {};
//   static_assert(go_next::id == 2);
//   go_next e;   // logs "firing event: go_next"
//
// Building an event logs "firing event: <full name>" at status level under
// the SDK's module and context (service_name.h); copies do not log. The
// frequent reports (audio levels, RTCP) are built with the log flag off.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "sdk/zcl/smx/event.h"

namespace zmsdk {
namespace fsm {
namespace event {

enum class family { internal, api, streg, sts, stacct, rmnet, rmch, conf };

namespace catalogue {

inline constexpr std::string_view internal_names[] = {
    "go_next",
    "fatal_error",
    "relogin_timeout",
    "verify_login_timeout",
    "challenge_reply_timeout",
    "notify_session_info",
    "notify_session_state",
    "notify_session_audio_event",
    "notify_call_stats",
    "notify_session_incoming_dtmf",
    "nat_type_detected",
    "nat_type_detection_error",
    "action_error",
    "media_error",
    "update_settings",
    "session_api_call",
    "notify_sound_board_status",
    "notify_sound_track_status",
    "notify_sound_track_streaming_status",
    "notify_sound_track_streaming_pos",
    "session_stopped",
    "play_disconnect_done",
    "sdk_stopped",
    "stream_destroyed",
    "vad_timeout",
    "notify_pstn_billing",
    "notify_send_message",
    "notify_remote_message",
    "notify_call_forward",
    "internal_media_update",
    "notify_remote_video_snapshot",
    "ring_due",
};

inline constexpr std::string_view api_names[] = {
    "start",
    "register_callback",
    "unregister_callback",
    "challenge_reply",
    "create_outgoing_session",
    "create_conf_session",
    "initiate_outgoing_session",
    "connect_ack",
    "incoming_ack",
    "accept_incoming",
    "decline_incoming",
    "set_default_devices",
    "set_default_ringtone",
    "set_session_ringtone",
    "set_default_ringing_info",
    "set_ringing_info",
    "set_media",
    "update_media",
    "accept_update",
    "reject_update",
    "destroy_session",
    "hold",
    "resume",
    "hangup",
    "send_sound_board",
    "start_sound_track",
    "stop_sound_track",
    "set_sound_track_vol",
    "apply_preferences",
    "detect_bw",
    "detect_bw_result",
    "stop",
    "audio_cmd",
    "ringer_cmd",
    "get_call_stats",
    "get_session_stat",
    "send_dtmf",
    "send_text_message",
    "video_render",
    "start_local_video",
    "stop_local_video",
    "remote_video_snapshot",
    "local_video_snapshot",
    "keep_snapshot",
    "free_snapshot",
    "log_level",
    "get_st_protocol",
    "network_changed_force_relogin",
    "network_changed",
};

inline constexpr std::string_view streg_names[] = {
    "authenticating", "login_ok",     "new_incoming_session",
    "logout_ok",      "login_failed", "network_error",
};

inline constexpr std::string_view sts_names[] = {
    "released",
    "allocation_info",
    "allocation_failed",
    "authenticating",
    "ringback",
    "progress",
    "trying",
    "connected",
    "hold_ok",
    "hold_fail",
    "resume_ok",
    "resume_fail",
    "remote_hold",
    "remote_resume",
    "remote_update",
    "accept_ack",
    "update_ok",
    "update_failed",
    "update_ringing",
    "update_progress",
    "custom_msg",
    "remote_custom_msg",
    "remote_update_ok",
    "remote_update_fail",
};

inline constexpr std::string_view stacct_names[] = {"account_info"};

inline constexpr std::string_view rmnet_names[] = {"connection_info", "connection_status",
                                                   "comp_status"};

// 6005 is not assigned (the empty name).
inline constexpr std::string_view rmch_names[] = {
    "channel_error",
    "audio_rtcp_remote",
    "audio_rtcp_local",
    "",
    "audio_signal_level",
    "audio_codec",
    "dtmf",
    "incoming_frame_rate",
    "local_frame_rate",
    "local_frame_size",
    "incoming_codec_changed",
    "video_snapshot",
};

inline constexpr std::string_view conf_names[] = {"mixer_status", "mixer_finished",
                                                  "out_sess_finished", "add_incoming"};

struct block {
    family of;
    std::string_view prefix;
    int first;
    const std::string_view* names;
    size_t count;
};

template <size_t N>
constexpr block make_block(family f, std::string_view prefix, int first,
                           const std::string_view (&names)[N]) {
    return block{f, prefix, first, names, N};
}

inline constexpr block blocks[] = {
    make_block(family::internal, "", 2, internal_names),
    make_block(family::api, "api::", 1002, api_names),
    make_block(family::streg, "st_reg::", 2003, streg_names),
    make_block(family::sts, "st_session::", 3003, sts_names),
    make_block(family::stacct, "st_acctinfo::", 4002, stacct_names),
    make_block(family::rmnet, "rm_network::", 5003, rmnet_names),
    make_block(family::rmch, "rmc::", 6002, rmch_names),
    make_block(family::conf, "conf::", 7002, conf_names),
};

constexpr const block& block_of(family f) {
    return *std::find_if(std::begin(blocks), std::end(blocks),
                         [f](const block& b) { return b.of == f; });
}

// The id of the event `name` of family `f`. Not a constant (so a type that
// asks for it does not compile) when the family has no such event.
constexpr int id_of(family f, std::string_view name) {
    const block& b = block_of(f);
    for (size_t i = 0; i < b.count; ++i) {
        if (!name.empty() && b.names[i] == name) {
            return b.first + static_cast<int>(i);
        }
    }
    throw "no event of that name in the family";
}

// The event's own name (without the prefix); empty when the id is not one
// of the family's.
constexpr std::string_view short_name_of(family f, int id) {
    const block& b = block_of(f);
    if (id < b.first || id >= b.first + static_cast<int>(b.count)) {
        return std::string_view();
    }
    return b.names[id - b.first];
}

// The full name ("api::update_media"); empty when the id is not the family's.
std::string name_of(family f, int id);

}  // namespace catalogue

// An event name usable as a template argument.
template <size_t N>
struct fixed_name {
    char text[N];
    constexpr fixed_name(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// The base of the events of one family: the family's prefix and the
// event's own name; built with `log` set it logs "firing event: %s".
template <family F>
class family_base : public zcl::smx::event {
  public:
    explicit family_base(std::string_view name, bool log = true);
};

extern template class family_base<family::internal>;
extern template class family_base<family::api>;
extern template class family_base<family::streg>;
extern template class family_base<family::sts>;
extern template class family_base<family::stacct>;
extern template class family_base<family::rmnet>;
extern template class family_base<family::rmch>;
extern template class family_base<family::conf>;

using base_internal = family_base<family::internal>;
namespace api {
using base = family_base<family::api>;
}
namespace streg {
using base = family_base<family::streg>;
}
namespace sts {
using base = family_base<family::sts>;
}
namespace stacct {
using base = family_base<family::stacct>;
}
namespace rmnet {
using base = family_base<family::rmnet>;
}
namespace rmch {
using base = family_base<family::rmch>;
}
namespace conf {
using base = family_base<family::conf>;
}

// An event of the catalogue: its id and name come from its family and name.
template <family F, fixed_name Name>
struct catalogued : family_base<F> {
    static constexpr int id = catalogue::id_of(F, Name.view());

    catalogued() : catalogued(true) {}
    explicit catalogued(bool log) : family_base<F>(Name.view(), log) {}
};

}  // namespace event
}  // namespace fsm
}  // namespace zmsdk
