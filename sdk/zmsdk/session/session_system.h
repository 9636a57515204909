#pragma once
// zmsdk::session_system: the core of one call, which the outgoing,
// incoming and conference call machines derive from. It owns the call's
// media streams, the session's media list, the relay allocation's tokens,
// the call-statistics record and the two sound players (track and board),
// and reports to its owner through the callbacks of its light_system base
// (session_signal.h gives the codes and their notifications).
//
//   class my_call : public zmsdk::session_system {      // a call machine's system
//       ...get_peer_number, is_conf, is_mixed...
//   };
//   my_call call(info, queue);
//   call.set_sip_session(std::make_unique<zmsdk::st_session>(record, queue));
//   call.set_media(true, audio);               // the client's media
//   call.send_allocation_info_request();       // -> sts::allocation_info
//   call.make_streams_ahead();                 // optional: before the answer
//   call.set_allocation_info(tokens, peer, pstn);
//   call.give_relay();                         // to the streams made ahead
//   call.discover_connection_info();           // streams made, discovery started
//   call.set_stream_connection_info(rtp, stream, info);  // each rmnet::connection_info
//   if (call.is_connection_info_ready()) offer = call.get_media_connection_list();
//   call.prepare_receive();                    // while the answer comes
//   call.connect_streams(); call.notify_connect_ack(answer_custom);
//   call.prepare_media();                      // while the client acknowledges
//   call.start_media(false); call.notify_established();
//   call.stop();
//
// Directions. Every media list the core builds carries each medium's
// direction as this end sees it (media_stream.h): an offer, an answer and
// every update go out as the streams report them; a hold goes out
// sendonly and a remote hold is answered inactive; nothing is swapped.
//
// Streams are made by a stream_maker (stream_maker.h); the standard one
// makes audio and custom streams and video streams through the hook the
// video stream registers. A stream deleted by the core lives until the
// stream_destroyed event posted for it has been handled; events of a
// stream the core no longer holds are ignored.
//
// Threads: every operation runs on the thread of the owning call
// machine, which takes the core's queue; streams and players reach it
// only through events posted to that queue. signal() calls the owner's
// callbacks synchronously there. No lock of its own.
//
// The call's end. The machines share its road: the call's clock (the
// monotonic one) runs from the answer (mark_answered: for the caller the
// peer's answer, for the callee the caller's acknowledgement of it) to the
// end (mark_ended), and the duration is the difference in whole seconds, 0
// for a call never answered; the end report (zmsdk_call_ended) is signalled
// once (signal_end); finish() is the final state's road (stop() and the
// final state), once; end_after_failure() ends a call whose own action
// failed. The waits nobody else bounds have the limits of `bounds`.
//
// A call whose audio stops coming in past the packet time-out (the media
// control's error 8035) while it is answered and neither side holds it
// asks the SIP session for a refresh at once, once until audio comes
// again (error 8082): a peer that is gone (no answer, 408 or 481) lets the
// session release the call (BYE where it can go), and the call ends as any
// released call does, with its end report; a peer that answers keeps it.
//
// Failures: a stream that cannot be made is logged and left out; one that
// finds no local connection or cannot connect is deleted (reported as
// media_error or silently); starting a stream that throws reports call
// information 7 or 8. get_update_token_num outside an update throws
// zcl::exception "bad update type". Nothing else throws to the caller.

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/rm_network/rm_network.h"
#include "sdk/include/st_session/st_session.h"
#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/include/zmsdk/zmsdk_media.h"
#include "sdk/st_protocol/custom_params.h"
#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zcl/sys/utc_time.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/session_update_info.h"
#include "sdk/zmsdk/common/sts_events.h"
#include "sdk/zmsdk/streams/stream_events.h"

namespace zmsdk {

class audio_channel_ahead;
class audio_stream;
class media_stream;
class session_create_info;
class settings;
class sound_player;
class st_session;
class stream_maker;
class video_control;
namespace fsm {
namespace event {
struct notify_session_state;
namespace rmch {
struct video_snapshot;
}
}  // namespace event
}  // namespace fsm

// The content name of an in-call text message.
inline constexpr const char* CUSTOM_MIME_TYPE = "z-custom-data";

// How long the waits of a call that nobody else bounds may last before
// the call ends (milliseconds); each machine arms those of its roads.
struct call_bounds {
    int allocation_ms = 30000;   // the relay allocation's answer
    int discovery_ms = 30000;    // every stream's local candidates (the caller's)
    int connect_ack_ms = 60000;  // the client's acknowledgement of the answer (the caller's)
    int hangup_ms = 32000;       // the SIP session's release after a hang-up or a refusal
    int ring_wait_ms = 200;      // the callee's ring held back for the allocation asked ahead
};

// The media update in progress (a local or a remote one).
struct media_update_block {
    // Local: the custom parameters sent, later the peer's answer; remote:
    // the peer's offer.
    session_event_mid_session description;
    bool local = false;
    media_info_list media;                             // the media the update adds
    std::list<std::shared_ptr<media_stream>> streams;  // made for them; merged on commit
    // The update (local) or its answer (remote) went to the SIP session.
    bool answered = false;
};

class session_system : public zcl::sf::light_system {
  public:
    using stream_list = std::list<std::shared_ptr<media_stream>>;

    enum update_type : int {
        update_none = 0,
        update_local_hold = 1,
        update_local_resume = 2,
        update_remote_hold = 3,
        update_remote_resume = 4,
        update_local_change = 5,
        update_remote_change = 6,
    };

    // The session of an outgoing call or of a conference leg.
    session_system(std::shared_ptr<session_create_info> info, zcl::smx::event_queue& queue,
                   const stream_maker* maker = nullptr);
    // The session of an incoming call: the peer's offer, the INVITE's custom
    // parameters and the peer's product text.
    session_system(std::shared_ptr<session_create_info> info, zcl::smx::event_queue& queue,
                   const media_connection_list& remote, const rmp::custom_params& custom,
                   const std::string& peer, const stream_maker* maker = nullptr);
    ~session_system() override;

    // The call's end (see the source for the order); derived systems call it last.
    virtual void stop();
    virtual std::string get_peer_number() const = 0;
    virtual std::string get_feedback_info() const { return std::string(); }
    virtual bool is_conf() const = 0;
    virtual bool is_mixed() const = 0;
    // A component's connection report: the RTP component's success marks
    // the stream connected (its media may start); a failure is reported.
    virtual void process_connection_status(media_stream* stream, const remote_status& status,
                                           bool rtp);
    // Reports the error as call information; an audio stream's packet
    // time-out may refresh the SIP session, and its packets coming again
    // are followed, not reported (see the top).
    virtual void process_rmc_channel_error(media_stream* stream, int error);
    virtual void process_comp_status(media_stream* stream, tag_rm_network_channel_type type);

    // The call's SIP session service, made by the derived system.
    void set_sip_session(std::unique_ptr<st_session> session);
    st_session* sip_session() const { return sip_.get(); }

    // ---- streams
    // Opens the audio medium's channel ahead of its stream (the caller's
    // dial), for create_stream to hand to the stream; a failure is logged
    // and the stream opens its own.
    void open_audio_ahead();
    // `relay_later`: made before the allocation's answer, the relay and
    // token left for give_relay.
    std::shared_ptr<media_stream> create_stream(const media_info_ptr& media,
                                                const std::string& token,
                                                const session_update_info* update = nullptr,
                                                bool relay_later = false);
    void create_streams(stream_list& streams, const media_info_list& media,
                        const session_update_info* update = nullptr, bool relay_later = false);
    // The call's streams made, and their discovery asked, while the
    // allocation is asked (the caller's dial, the callee's let-in): their
    // relay waits for its answer (give_relay). Nothing in an update or once
    // any stream exists: a stream made again meanwhile (a medium reshaped
    // before the answer) is made once the answer has come.
    void make_streams_ahead();
    // At the allocation's answer (set_allocation_info done): every stream
    // made ahead gets the relay host and port of the settings and the token
    // of its medium's place; one made for another kind of peer than the
    // answer names (made_for: an old peer, a telephone) is deleted instead,
    // for discover_connection_info to make it again as the answer says.
    // Then each reads the receive codecs it left (finish_local_discovery;
    // one that fails there is deleted as well), while the relay sessions run.
    void give_relay();
    // Deletes every stream still waiting for its relay (an allocation
    // asked ahead that failed), for the next discover_connection_info to
    // make it again.
    void drop_streams_awaiting_relay();
    void delete_stream(stream_list::iterator it);
    // Deletes every stream of the call (the sound players first).
    void delete_streams();
    void discover_connection_info();
    // Before the answer, with new media pending: deletes every stream whose
    // medium the pending media describe otherwise than the stream was made
    // for (same_stream_shape), so that the next discover_connection_info
    // makes it again for them. Nothing in an update or with nothing pending.
    void drop_reshaped_streams();
    void connect_streams();
    void verify_stream_connection_info();
    bool stream_exists(const media_stream* stream) const;
    bool is_connection_info_ready() const;
    void set_stream_connection_info(bool rtp, media_stream* stream,
                                    const network_connection_info& info);

    // ---- media lists and allocation
    media_connection_list get_media_connection_list() const;
    void combine_media_list(media_info_list& list) const;
    // True when no request was needed (none sent), false when one was sent
    // (or refused by the SIP session service).
    bool send_allocation_info_request();
    // An update's allocation request: ev::go_next when the update needs
    // none, sts::allocation_failed at once when the SIP session service
    // refuses it (no answer can come); otherwise sts::allocation_info or
    // sts::allocation_failed answers it.
    void request_update_allocation();
    // The call's allocation request: sts::allocation_info answers it. One
    // the SIP session service refuses posts sts::allocation_failed at once;
    // otherwise the guard returned posts it after bounds.allocation_ms
    // unless destroyed first.
    std::unique_ptr<zcl::sf::event_timer<fsm::event::sts::allocation_failed>> request_allocation();
    // The call's allocation asked ahead of its need, as request_allocation
    // does (for `tokens` tokens, or as many as it would ask when 0); a
    // request the SIP session service refuses posts nothing (null
    // returned), so that the call asks again when it needs the tokens.
    std::unique_ptr<zcl::sf::event_timer<fsm::event::sts::allocation_failed>>
    request_allocation_ahead(unsigned tokens = 0);
    unsigned get_update_token_num();
    void set_allocation_info(const std::vector<std::string>& tokens, const std::string& peer,
                             bool pstn);
    int get_media_update_type() const;

    // ---- notifications and media
    void notify_connect_ack(const rmp::custom_params& answer);
    void notify_established();
    // What each stream not yet started can make of its media ahead of the
    // start (media_stream::prepare_media), while the call waits for its
    // client's acknowledgement; a failure is logged, the start meets it again.
    void prepare_media();
    // The same, once the offer is out and before its answer: what each
    // stream may make for what it offered (media_stream::prepare_receive).
    void prepare_receive();
    void start_media(bool resume);
    void stop_media(bool hold);

    // ---- session updates
    void begin_local_update(const rmp::custom_params& custom);
    void begin_remote_update(const session_update_info& event);
    void end_update();
    void set_media(bool enable, const media_info_ptr& media);
    void set_new_media(const media_info_list& media);
    bool is_internal_update() const;
    bool is_media_changed(const session_update_info& event) const;
    bool is_remote_hold_request(const session_update_info& event) const;
    bool is_remote_resume_request(const session_update_info& event) const;
    media_connection_list combine_local_update_streams();
    void send_session_update();
    void send_accept_update();
    void send_reject_update(tag_st_session_reject_cause cause);
    // Rejects the peer's update in progress (cause 3) unless it was answered.
    void reject_remote_update();
    void ack_update_request(const media_connection_list& list);
    void signal_session_update(const media_connection_list& list);
    void commit_media();
    void commit_media(const session_update_info& answer);
    // Commits the pending media alone, leaving an open update as it is.
    void commit_pending_media();
    // The record's texts point into the session: valid until the next call.
    void init_st_session_create_info(tag_st_session_create_info& record) const;

    // ---- the call's end (see the top)
    // Asks the SIP session service to end the session (its release follows).
    void terminate_session();
    // The audio's receipt as the media control reports it: the packet
    // time-out or the packets coming again.
    void follow_audio_receipt(int error);
    void mark_answered();  // the first call counts
    void mark_ended();
    bool answered() const { return answered_ms_ >= 0; }
    zcl::sys::utc_time call_duration() const;
    // The end-of-call report (zmsdk_call_ended) with its release.
    fsm::event::notify_session_state end_report(release_type release);
    // Signals the end-of-call report; a call reports its end once.
    void signal_end(fsm::event::notify_session_state& report);
    // The end of a call whose own action failed, once, whatever called it
    // first: the SIP session ended (end_session_after_failure),
    // zmsdk_call_ended with release_action_error and `code`, then finish().
    void end_after_failure(int code);
    // The road of the final state: stop() and the final state, once.
    void finish();
    bool ended() const { return ended_; }
    // The machine's current state (set by every entry), for the log and tests.
    const char* state_name() const { return state_name_; }
    void set_state_name(const char* name) { state_name_ = name; }

    // ---- in-call services
    void start_sound_track(const std::string& file, float volume, int option);
    bool stop_sound_track();
    void set_sound_track_vol(float volume);
    void send_sound_board(const std::string& file);
    void stop_sound_board();
    void sound_track_callback(int code, void* data);
    void sound_board_callback(int code, void* data);
    void play_disconnect();
    void stop_disconnect();
    bool send_dtmf(zmsdk_dtmf_key key);
    bool get_spk_vol(int* volume);
    bool set_spk_vol(int volume);
    bool mute_spk() { return mute_all(true, true); }
    bool unmute_spk() { return mute_all(true, false); }
    bool mute_mic() { return mute_all(false, true); }
    bool unmute_mic() { return mute_all(false, false); }
    void take_snapshot(zmsdk_video_pixel_format format);
    void save_snapshot(const fsm::event::rmch::video_snapshot& e);
    void free_snapshot(const uint8_t* bytes);
    void video_render_event(fsm::event::api::video_render::type operation, void* data);
    void update_incoming_frame_rate(int rate);
    double get_average_incoming_frame_rate();
    void send_text_message(const std::string& text, void* context);
    void init_default_video_devices(device_media_info& video) const;
    // The medium's entries of selection kind "default" become the session's
    // default device of their direction and media type, when one is set
    // (zmsdk_set_default_devices); the other entries stay as they are.
    void apply_default_devices(device_media_info& media) const;

    // ---- what the shared state handlers read and change
    const std::shared_ptr<session_create_info>& create_info() const { return info_; }
    const settings& session_settings() const;
    tag_service_handle* callstat() const { return callstat_; }
    const stream_list& streams() const { return streams_; }
    // The audio channel opened ahead that no stream has taken yet.
    const audio_channel_ahead* audio_ahead() const { return audio_ahead_.get(); }
    const media_info_list& media() const { return media_; }
    const media_info_list& new_media() const { return new_media_; }
    bool media_committed() const { return media_committed_; }
    const std::shared_ptr<media_update_block>& current_update() const { return update_; }
    const std::shared_ptr<session_update_info>& remote_description() const { return remote_; }
    void set_remote_description(const session_update_info& remote);
    const std::vector<std::string>& relay_tokens() const { return tokens_; }
    const std::string& peer_user_agent() const { return peer_; }
    bool old_peer() const { return old_peer_; }
    bool pstn_allocation() const { return pstn_; }
    bool has_sound_track() const { return track_ != nullptr; }
    bool has_sound_board() const { return board_ != nullptr; }
    size_t snapshot_count() const { return snapshots_.size(); }

    media_device_info_list default_audio_capture;
    media_device_info_list default_audio_render;
    media_device_info_list default_video_capture;
    media_device_info_list default_video_render;
    bool has_pending_release = false;
    int pending_release = 0;
    bool remote_hold = false;
    bool local_hold = false;
    bool keep_snapshot = false;
    zmsdk_video_pixel_format snapshot_pixel_format = static_cast<zmsdk_video_pixel_format>(2);
    // Set at construction; the conference sets them again when its leg
    // connects and ends (its duration is their difference).
    zcl::sys::utc_time connect_time;
    zcl::sys::utc_time end_time;
    call_bounds bounds;

  protected:
    // How end_after_failure ends the SIP session: by default it is terminated.
    virtual void end_session_after_failure() { terminate_session(); }

    // Signals `e` with `code`, synchronously; the event goes afterwards.
    template <class E>
    void signal_event(int code, E e) {
        signal(code, &e);
    }

  public:
    void signal_info(int code);
    void signal_state(int status);

  private:
    enum class allocation_request { not_needed, sent, refused };

    void init();
    // Calls `prepare` on each stream not yet started, unless held.
    void prepare_streams(void (media_stream::*prepare)());
    // `tokens` 0: as many as the call's media (or its update) need.
    allocation_request ask_allocation(unsigned tokens = 0);
    // Destroys a stream taken out of its list; it lives until its
    // stream_destroyed event has been handled.
    void drop_stream(std::shared_ptr<media_stream> stream);
    std::shared_ptr<media_stream> find_stream(const media_stream* stream) const;
    // The allocation's token of the medium at `place` of the media list ("" past them).
    std::string token_at(size_t place) const;
    audio_stream* first_audio() const;
    template <class F>
    void for_each_audio(F&& f) const;
    template <class F>
    void for_each_video(F&& f) const;
    bool mute_all(bool speaker, bool mute);
    void stop_players();
    bool playable_audio(audio_stream*& audio) const;
    media_connection_list swapped_local_list(int type);
    void notify_state_with_media(int status, const rmp::custom_params& custom);
    void commit_streams();
    const media_info_ptr* match_new_media(const media_stream& stream) const;

    tag_service_handle* callstat_ = nullptr;
    std::shared_ptr<session_create_info> info_;
    std::shared_ptr<session_update_info> remote_;
    media_info_list media_;
    media_info_list new_media_;
    bool media_committed_ = true;
    std::shared_ptr<media_update_block> update_;
    stream_list streams_;
    bool streams_connected_ = false;
    std::vector<std::string> tokens_;
    std::string peer_;
    bool old_peer_ = false;
    bool pstn_ = false;
    std::unique_ptr<st_session> sip_;
    std::unique_ptr<sound_player> board_;
    std::unique_ptr<sound_player> track_;
    int frame_rate_samples_ = 0;
    double frame_rate_sum_ = 0;
    std::vector<std::shared_ptr<uint8_t[]>> snapshots_;
    const stream_maker* maker_;
    // The audio channel opened ahead, until a stream takes it or the call ends.
    std::shared_ptr<audio_channel_ahead> audio_ahead_;
    // The texts of the last SIP session create record (it points into them).
    mutable std::array<std::string, 4> create_texts_;
    const char* state_name_ = "";
    int64_t answered_ms_ = -1;  // the call's clock (monotonic)
    int64_t ended_ms_ = -1;
    bool ended_ = false;
    bool end_signalled_ = false;
    bool audio_silent_ = false;  // past the packet time-out, since the last refresh asked for
};

// The media control's reports of an audio channel's receipt: nothing came
// past the packet time-out; packets come again (no error: the client is
// told nothing of it).
inline constexpr int kChannelNoPackets = 8035;
inline constexpr int kChannelPacketsAgain = 8082;

// The call information of a media-control error on a stream of `media_type`.
int channel_error_info(int error, int media_type);

// Whether two descriptions name the same medium: the same type and, for
// custom media, the same name without regard to case.
bool same_medium(const media_info& a, const media_info& b);

// Whether a stream made for `a` serves `b` as one made for `b` would: the
// same medium, direction and media-control channel, and the same capture
// and render devices (audio, video) or payload type (custom media).
bool same_stream_shape(const media_info& a, const media_info& b);

}  // namespace zmsdk
