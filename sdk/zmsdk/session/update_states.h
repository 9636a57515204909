// The media update road of a call machine, declared once for the outgoing
// and the incoming machine: the rows of list C the connected family of
// states takes, the transitions by which every state of that family
// leaves, connect_ack's table and transitions, connected, and the seven
// update states (their behaviour is ss_updates.h's, the transitions its
// table's):
//
//   wait_update_allocation, updating, updating_ringing, updating_progress
//   presenting_remote_update, wait_remote_update_allocation,
//   accepting_remote_update
//
// The header has no include guard: a machine includes it inside its own
// fsm namespace, so that the states are the machine's and lead to the
// machine's states:
//
//   namespace zmsdk::out::fsm {
//   ...the aliases ev, api, sts, rmnet, rmch, streg, transition and
//      transition_list; system, table_of<State, Lists...>, list_a, entered,
//      entry_failed(system*); connect_ack, hangup, play_disconnect and
//      final declared...
//   #include "sdk/zmsdk/session/update_states.h"
//   }
//
// after dispatch_table.h and ss_updates.h (and the event headers) are
// included at file scope. It defines no macro that outlives it.
//
//   list_c          what connect_ack, connected and the update states take
//   list_c_rest     the rest of list C in the states other than connected
//   list_c_local    the local update states' own rows of list C
//   list_c_remote   the remote update states' and connect_ack's
//   leaving         api::hangup -> hangup, api::stop -> final,
//                   sts::released -> play_disconnect, action_error -> final
//
// A state whose entry throws takes the machine's entry_failed road.

// What connect_ack, connected and the update states take besides list A.
using list_c = zmsdk::ss::rows<
    zmsdk::ss::by<ev::notify_sound_board_status, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<ev::notify_sound_track_status, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<ev::notify_sound_track_streaming_status, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<ev::notify_sound_track_streaming_pos, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<api::audio_cmd, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<api::send_dtmf, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<api::send_text_message, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<api::video_render, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<api::remote_video_snapshot, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<streg::login_ok, zmsdk::ss::logged>,
    zmsdk::ss::by<sts::custom_msg, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<sts::remote_custom_msg, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<rmnet::comp_status, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<rmch::incoming_frame_rate, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<rmch::incoming_codec_changed, zmsdk::ss::connected_states_shared>,
    zmsdk::ss::by<rmch::video_snapshot, zmsdk::ss::connected_states_shared>>;
// The rest of list C in the states other than connected.
using list_c_rest =
    zmsdk::ss::rows<zmsdk::ss::by<api::hold, zmsdk::ss::connected_states_shared>,
                    zmsdk::ss::by<api::resume, zmsdk::ss::connected_states_shared>,
                    zmsdk::ss::by<rmnet::connection_status, zmsdk::ss::connected_states_shared>,
                    zmsdk::ss::by<rmch::audio_signal_level, zmsdk::ss::connected_states_shared>>;
// The local update states' own rows of list C.
using list_c_local =
    zmsdk::ss::rows<zmsdk::ss::by<api::set_media, zmsdk::ss::local_update_states_shared>,
                    zmsdk::ss::by<api::update_media, zmsdk::ss::local_update_states_shared>,
                    zmsdk::ss::by<rmch::audio_rtcp_remote, zmsdk::ss::base_shared>,
                    zmsdk::ss::by<rmch::audio_rtcp_local, zmsdk::ss::base_shared>>;
// The remote update states' and connect_ack's.
using list_c_remote =
    zmsdk::ss::rows<zmsdk::ss::by<api::set_media, zmsdk::ss::base_shared>,
                    zmsdk::ss::by<api::update_media, zmsdk::ss::connected_states_shared>,
                    zmsdk::ss::by<rmch::audio_rtcp_remote, zmsdk::ss::base_shared>,
                    zmsdk::ss::by<rmch::audio_rtcp_local, zmsdk::ss::base_shared>,
                    zmsdk::ss::by<sts::remote_update, zmsdk::ss::connected_states_shared>>;

// The roads by which every state of the connected family leaves.
using leaving = transition_list<transition<api::hangup, hangup>, transition<api::stop, final>,
                                transition<sts::released, play_disconnect>,
                                transition<ev::action_error, final>>;

class wait_update_allocation;
class updating;
class updating_ringing;
class updating_progress;
class presenting_remote_update;
class wait_remote_update_allocation;
class accepting_remote_update;

// ---- connect_ack's table and transitions (its entries are the machine's)
// and connected, the state every update starts from and ends in

using connect_ack_table = table_of<connect_ack, list_a, list_c, list_c_rest, list_c_remote>;
using connect_ack_transitions = zmsdk::ss::transitions_of<
    transition_list<transition<ev::go_next, connected>, transition<api::connect_ack, connected>>,
    leaving>;

using connected_table =
    table_of<connected, list_a, list_c,
             zmsdk::ss::rows<zmsdk::ss::by<api::set_media, zmsdk::ss::base_shared>,
                             zmsdk::ss::by<api::hold, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<api::resume, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<rmnet::connection_status, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<rmch::audio_rtcp_remote, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<rmch::audio_rtcp_local, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<rmch::audio_signal_level, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<ev::vad_timeout, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<api::send_sound_board, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<api::start_sound_track, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<api::stop_sound_track, zmsdk::ss::connected_shared>,
                             zmsdk::ss::by<api::set_sound_track_vol, zmsdk::ss::connected_shared>>>;
class connected : public entered, public zmsdk::ss::connected_shared, public connected_table {
  public:
    using transitions = zmsdk::ss::transitions_of<
        transition_list<transition<api::update_media, wait_update_allocation>,
                        transition<sts::remote_update, presenting_remote_update>>,
        leaving>;
    using handlers = connected_table::handlers;
    using connected_table::on_event;
    template <class E>
    connected(system* s, const E& e) try
        : entered(s, "connected"), connected_shared("connected", s, e) {
    } catch (...) {
        entry_failed(s);
    }
    ~connected() { leave(static_cast<system*>(system_pointer())); }
};

// ---- the update states

// An update state: its shared behaviour, its name, its table and its
// transitions (its own, then the leaving ones).
#define ZMSDK_UPDATE_STATE(NAME, SHARED)                                            \
    class NAME : public entered, public zmsdk::ss::SHARED, public NAME##_table {    \
      public:                                                                       \
        using handlers = NAME##_table::handlers;                                    \
        using NAME##_table::on_event;                                               \
        template <class E>                                                          \
        NAME(system* s, const E& e)                                                 \
        try : entered(s, #NAME), SHARED(#NAME, s, e) {                              \
        } catch (...) {                                                             \
            entry_failed(s);                                                        \
        }                                                                           \
        using transitions = zmsdk::ss::transitions_of<NAME##_transitions, leaving>; \
    }

using wait_update_allocation_table =
    table_of<wait_update_allocation, list_a, list_c, list_c_rest, list_c_local>;
using wait_update_allocation_transitions = transition_list<
    transition<ev::go_next, updating>, transition<ev::internal_media_update, connected>,
    transition<sts::allocation_info, updating>, transition<sts::allocation_failed, connected>,
    transition<sts::remote_update, connected>, transition<sts::update_failed, connected>>;
ZMSDK_UPDATE_STATE(wait_update_allocation, wait_update_allocation_shared);

using updating_table =
    table_of<updating, list_a, list_c, list_c_rest, list_c_local,
             zmsdk::ss::rows<zmsdk::ss::by<sts::remote_update, zmsdk::ss::connected_states_shared>,
                             zmsdk::ss::by<rmnet::connection_info, zmsdk::ss::updating_shared>>>;
using updating_transitions = transition_list<transition<sts::update_ok, connect_ack>,
                                             transition<sts::update_failed, connected>,
                                             transition<sts::update_ringing, updating_ringing>,
                                             transition<sts::update_progress, updating_progress>>;
ZMSDK_UPDATE_STATE(updating, updating_shared);

using updating_ringing_table = table_of<
    updating_ringing, list_a, list_c, list_c_rest, list_c_local,
    zmsdk::ss::rows<zmsdk::ss::by<sts::remote_update, zmsdk::ss::connected_states_shared>,
                    zmsdk::ss::by<sts::update_ringing, zmsdk::ss::updating_ringing_shared>>>;
using updating_ringing_transitions =
    transition_list<transition<sts::update_ok, connect_ack>,
                    transition<sts::update_failed, connected>,
                    transition<sts::update_progress, updating_progress>>;
ZMSDK_UPDATE_STATE(updating_ringing, updating_ringing_shared);

using updating_progress_table = table_of<
    updating_progress, list_a, list_c, list_c_rest, list_c_local,
    zmsdk::ss::rows<zmsdk::ss::by<sts::remote_update, zmsdk::ss::connected_states_shared>,
                    zmsdk::ss::by<sts::update_progress, zmsdk::ss::updating_progress_shared>>>;
using updating_progress_transitions =
    transition_list<transition<sts::update_ok, connect_ack>,
                    transition<sts::update_failed, connected>,
                    transition<sts::update_ringing, updating_ringing>>;
ZMSDK_UPDATE_STATE(updating_progress, updating_progress_shared);

using presenting_remote_update_table =
    table_of<presenting_remote_update, list_a, list_c, list_c_rest, list_c_remote>;
using presenting_remote_update_transitions =
    transition_list<transition<api::accept_update, wait_remote_update_allocation>,
                    transition<api::reject_update, connected>,
                    transition<sts::update_failed, connected>>;
ZMSDK_UPDATE_STATE(presenting_remote_update, presenting_remote_update_shared);

using wait_remote_update_allocation_table =
    table_of<wait_remote_update_allocation, list_a, list_c, list_c_rest, list_c_remote>;
using wait_remote_update_allocation_transitions =
    transition_list<transition<ev::go_next, accepting_remote_update>,
                    transition<sts::allocation_info, accepting_remote_update>,
                    transition<sts::allocation_failed, connected>,
                    transition<sts::update_failed, connected>>;
ZMSDK_UPDATE_STATE(wait_remote_update_allocation, wait_remote_update_allocation_shared);

using accepting_remote_update_table =
    table_of<accepting_remote_update, list_a, list_c, list_c_rest, list_c_remote,
             zmsdk::ss::rows<
                 zmsdk::ss::by<rmnet::connection_info, zmsdk::ss::accepting_remote_update_shared>>>;
using accepting_remote_update_transitions =
    transition_list<transition<sts::update_failed, connected>,
                    transition<sts::remote_update_ok, connect_ack>,
                    transition<sts::remote_update_fail, connected>>;
ZMSDK_UPDATE_STATE(accepting_remote_update, accepting_remote_update_shared);

#undef ZMSDK_UPDATE_STATE
