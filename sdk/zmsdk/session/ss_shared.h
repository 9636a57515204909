#pragma once
// The state handlers the outgoing and incoming call machines share
// (zmsdk::ss): each machine state class derives from one of these and so
// inherits its entry constructors and on_event handlers, which act on the
// call's session core and report through the session signals
// (session_signal.h). A machine state lists in its own handler list the
// events it takes; the handler that runs is the most derived one.
//
//   base_shared               every state
//   hangup_states_shared,
//   play_disconnect_shared    the release states
//   connected_states_shared   connect_ack, connected and the update states
//   connected_shared          connected (ss_updates.h: the update states)
//
//   class connected : public zmsdk::ss::connected_shared {
//     public:
//       using handlers = zcl::smx::event_list<ev::api::hold, ev::vad_timeout, ...>;
//       connected(out::system* s, const ev::api::connect_ack& e)
//           : connected_shared("connected", s, e) {}
//   };
//
// Every refusal is reported to the client as call information; no
// handler throws to the machine (a failure is logged and reported).
//
// Threads: the call machine's. The voice-detection timer fires on the
// main run loop and only posts vad_timeout; deleting it (leaving the
// state) is synchronous.

#include <memory>
#include <string>

#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/sts_events.h"
#include "sdk/zmsdk/streams/stream_events.h"
#include "sdk/zmsdk/streams/video_events.h"

namespace zmsdk {

class session_system;

namespace ss {

// The full name of an event id, as the call machines' log lines give it.
std::string event_name(int id);

// A handler of a state's dispatch table (dispatch_table.h) that logs the
// event and does nothing else.
struct logged {
    static void log(const session_system* s, const zcl::smx::event& e, const char* function);
    template <class E>
    static void handle(const session_system* s, const E& e) {
        log(s, e, __PRETTY_FUNCTION__);
    }
};

// What the release states of the call machines do with the events they
// do not wait for.
struct released_call {
    // Hanging up: the SIP session's reports are taken silently, anything
    // else is logged as unexpected.
    static void while_hanging_up(const zcl::smx::any_event& e);
    // Logged as ignored.
    static void ignored(const zcl::smx::any_event& e);
    // Logged as unexpected.
    static void unexpected(const zcl::smx::any_event& e);
    // The call has ended: a registration is refused (null) and completed.
    static void refuse(const zcl::sf::event::register_callback& e);
};

}  // namespace ss

namespace ss {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;

class base_shared : public zcl::sf::state {
  public:
    base_shared(const char* name, session_system* s);
    base_shared(const char* name, session_system* s, const zcl::smx::event& e);

    void on_event(session_system* s, const ev::rmch::audio_signal_level& e);
    void on_event(session_system* s, const ev::rmch::audio_rtcp_local& e);
    void on_event(session_system* s, const ev::rmch::audio_rtcp_remote& e);
    void on_event(session_system* s, const api::video_render& e);
    void on_event(session_system* s, const ev::rmnet::comp_status& e);
    void on_event(session_system* s, const ev::rmnet::connection_status& e);
    void on_event(session_system* s, const ev::stream_destroyed& e);
    void on_event(session_system* s, const api::free_snapshot& e);
    void on_event(session_system* s, const api::keep_snapshot& e);
    void on_event(session_system* s, const ev::rmch::channel_error& e);
    void on_event(session_system* s, const ev::update_settings& e);
    void on_event(session_system* s, const api::set_default_devices& e);
    void on_event(session_system* s, const api::get_call_stats& e);
    void on_event(session_system* s, const ev::rmch::dtmf& e);
    void on_event(session_system* s, const ev::media_error& e);
    void on_event(session_system* s, const api::set_media& e);
    void on_event(session_system* s, const api::update_media& e);

    // An api::update_media in a connected state: commits a pending change
    // that the peer would not see (44), else refuses it (45). With an
    // update record open, only the pending media are committed and the
    // record stays.
    static void accept_internal_update(session_system* s, const api::update_media& e);

  protected:
    void log_event(const char* function, const zcl::smx::event& e, const session_system* s) const;
};

// The release states' bases: hanging up, the SIP session's reports are
// dropped unseen and the rest logged; while the disconnect tone plays,
// every event is logged as ignored (released_call).
class hangup_states_shared : public base_shared {
  public:
    using base_shared::base_shared;
    void on_event(session_system*, const zcl::smx::any_event& e) {
        released_call::while_hanging_up(e);
    }
};

class play_disconnect_shared : public base_shared {
  public:
    using base_shared::base_shared;
    void on_event(session_system*, const zcl::smx::any_event& e) { released_call::ignored(e); }
};

// The call information of a media error (kind, media type).
int media_error_info(int kind, int media_type);

class connected_states_shared : public base_shared {
  public:
    connected_states_shared(const char* name, session_system* s);
    connected_states_shared(const char* name, session_system* s, const zcl::smx::event& e);

    using base_shared::on_event;
    void on_event(session_system* s, const api::video_render& e);
    void on_event(session_system* s, const ev::rmnet::comp_status& e);
    void on_event(session_system* s, const ev::rmnet::connection_status& e);
    void on_event(session_system* s, const ev::notify_sound_board_status& e);
    void on_event(session_system* s, const ev::notify_sound_track_status& e);
    void on_event(session_system* s, const ev::notify_sound_track_streaming_status& e);
    void on_event(session_system* s, const ev::notify_sound_track_streaming_pos& e);
    void on_event(session_system* s, const api::send_dtmf& e);
    void on_event(session_system* s, const api::audio_cmd& e);
    void on_event(session_system* s, const ev::rmch::audio_signal_level& e);
    void on_event(session_system* s, const ev::sts::remote_update& e);
    void on_event(session_system* s, const ev::sts::custom_msg& e);
    void on_event(session_system* s, const ev::sts::remote_custom_msg& e);
    void on_event(session_system* s, const api::send_text_message& e);
    void on_event(session_system* s, const api::hold& e);
    void on_event(session_system* s, const api::resume& e);
    void on_event(session_system* s, const api::update_media& e);
    void on_event(session_system* s, const ev::rmch::incoming_frame_rate& e);
    void on_event(session_system* s, const ev::rmch::incoming_codec_changed& e);
    void on_event(session_system* s, const api::remote_video_snapshot& e);
    void on_event(session_system* s, const ev::rmch::video_snapshot& e);

  protected:
    int logged_levels_ = 0;  // audio-level events logged in this state
};

class connected_shared : public connected_states_shared {
  public:
    // The client acknowledged the connection: media start, the call is
    // established, the voice-detection timer is armed.
    connected_shared(const char* name, session_system* s, const api::connect_ack& e);
    // The entries that end an update (ss_updates.cpp).
    connected_shared(const char* name, session_system* s, const ev::go_next& e);
    connected_shared(const char* name, session_system* s, const ev::internal_media_update& e);
    connected_shared(const char* name, session_system* s, const ev::sts::update_failed& e);
    connected_shared(const char* name, session_system* s, const ev::sts::allocation_failed& e);
    connected_shared(const char* name, session_system* s, const ev::sts::remote_update& e);
    connected_shared(const char* name, session_system* s, const ev::sts::remote_update_fail& e);
    connected_shared(const char* name, session_system* s, const api::reject_update& e);

    using connected_states_shared::on_event;
    void on_event(session_system* s, const ev::rmch::audio_rtcp_remote& e);
    void on_event(session_system* s, const ev::rmch::audio_rtcp_local& e);
    void on_event(session_system* s, const ev::rmch::audio_signal_level& e);
    void on_event(session_system* s, const ev::rmnet::connection_status& e);
    void on_event(session_system* s, const api::start_sound_track& e);
    void on_event(session_system* s, const api::stop_sound_track& e);
    void on_event(session_system* s, const api::set_sound_track_vol& e);
    void on_event(session_system* s, const api::send_sound_board& e);
    void on_event(session_system* s, const ev::vad_timeout& e);
    void on_event(session_system* s, const api::hold& e);
    void on_event(session_system* s, const api::resume& e);

    // A failed update: 36 for a local hold, else 45; then the call's state
    // again (held while on local hold, else established); the update ends.
    static void update_failed(session_system* s);
    // Quality 0 good, any other value poor: each change reported once.
    void audio_quality(session_system* s, int quality);
    // Leaving connected: a playing sound track stops (reported, status
    // false), and the sound board.
    static void leave(session_system* s);
    bool vad_armed() const { return vad_ != nullptr; }

  private:
    std::unique_ptr<zcl::sf::event_timer<ev::vad_timeout>> vad_;
    bool bad_audio_ = false;
};

}  // namespace ss
}  // namespace zmsdk
