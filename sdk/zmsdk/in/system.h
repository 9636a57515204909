#pragma once
// zmsdk::in::system: the context of one incoming call's machine, a session
// core (session_system.h) that adds what the called side does: it makes
// the call's SIP session service around the INVITE's session and starts
// it, rings from the call's ringing list, answers (accept) or refuses
// (decline) the INVITE, writes the callee's call statistics and measures
// the call's duration.
//
//   in::system call(info, queue);      // the SIP session made and started
//   call.start();                      // the telephone statistics
//   call.start_ringing(); call.stop_ringing();
//   call.prepare(); call.let_in();     // ahead of the answer (below)
//   call.accept();                     // the answer, from the streams' media, once;
//                                      // the streams connected and prepared
//   call.decline(cause);               // the INVITE refused, once
//   call.stop();                       // statistics, st_session_stop, the core's end
//
// Relay tokens: only a non-empty "Z-Token" counts as one, so an INVITE
// without one asks for an allocation.
//
// Ahead of the answer. The call gets ready to answer while it is offered
// and rings, so that the client's accept has only the answer to write:
//
//   prepare();         // after each commit of media before the answer
//   let_in();          // the client let the call in: it rings
//   take_allocation(e) // an allocation's answer
//   wait_for_allocation_ahead()  // at the accept
//
// The call asks the relay allocation once, as soon as it is made, for as
// many tokens as the INVITE offers media the SDK carries, when the INVITE
// brought fewer; else prepare() asks it for the committed media when the
// call holds fewer tokens than it has media (the guard of
// request_allocation_ahead bounds the wait for either answer). Once the
// client has let the call in, it makes the streams of the committed media
// and starts their discovery (their candidates are kept as they come):
// while that request is out, as the caller does, with their relay given
// by its answer (session_system::give_relay); otherwise once the tokens
// suffice. A stream whose medium the client changes before the answer
// (same_stream_shape) is made again; a medium the client adds to those
// the INVITE offered has no token of the request made for the offer (its
// stream has no relay candidate). An early request that fails or times
// out before the accept is forgotten, with the streams made for its
// relay: the accept asks again, as it always did without one. A refusal
// releases what was made ahead: the streams (with them their relay
// sessions) and the guard.
//
// The duration of a call (the core's clock) runs from the caller's
// acknowledgement of the answer to the release, in whole seconds; a call
// that never got that far lasted 0 seconds. A failure of the call's own
// ends it (session_system::end_after_failure) with the INVITE refused
// (unavailable_status) before the answer, the session terminated after it.
//
// Threads: every operation on the call machine's thread; the SIP session
// service's callbacks only post to the call's queue (common/st_session.h).
//
// Failures: the SIP session service cannot be made or registered: the
// INVITE is refused (unavailable_status) through the protocol service and
// the constructor throws zcl::exception ("unable to create the service",
// "unable to register the service callback"). A failure once the SIP
// session service has started refuses the INVITE (unavailable_status)
// through it before the exception goes on. So a constructor that throws has
// always answered the INVITE. A ring player that cannot be made is logged
// ("Unable to play ringtone") and skipped.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/ringing_info.h"
#include "sdk/zmsdk/common/st_session_functions.h"
#include "sdk/zmsdk/in/service_create_info.h"
#include "sdk/zmsdk/session/session_system.h"

namespace zmsdk {

class stream_maker;

namespace in {

// The refusal of a call whose relay allocation failed (unavailable_status).
inline constexpr tag_st_session_reject_cause reject_allocation_failed =
    static_cast<tag_st_session_reject_cause>(6);

// What plays one ringing entry; the player plays until it is released.
// Throws when the entry cannot play.
using ring_player = std::shared_ptr<void>;
using ring_player_maker = std::function<ring_player(const ringing_info& entry)>;
// The SDK's players: an RTTTL tone for device kind 1, else a sound file on
// the entry's output device.
ring_player make_ring_player(const ringing_info& entry);

class system final : public session_system {
  public:
    system(std::shared_ptr<const service_create_info> info, zcl::smx::event_queue& queue,
           const st_session_functions& api = st_session_flat_functions(),
           const stream_maker* maker = nullptr);
    ~system() override;

    void start();
    void stop() override;
    std::string get_peer_number() const override;
    bool is_conf() const override;
    bool is_mixed() const override;

    // Answers the INVITE from the streams' media (directions turned to
    // answer the offer); an empty list refuses it (415) and posts a media
    // error. Once: later calls do nothing. Once the answer is handed to the
    // SIP session the streams connect to the offer (their checks start)
    // and prepare their media, before the caller's ACK comes.
    void accept();
    // Refuses the INVITE with `cause`; once, and never after an answer.
    void decline(tag_st_session_reject_cause cause);
    bool accepted() const { return accepted_; }
    bool declined() const { return declined_; }

    // ---- ahead of the answer (see the top)
    void prepare();
    void let_in();
    void take_allocation(const fsm::event::sts::allocation_info& e);
    // The allocation asked ahead failed or timed out: forgotten, and the
    // streams made for its relay deleted.
    void allocation_ahead_failed();
    bool allocation_pending() const { return allocation_guard_ != nullptr; }
    // At the accept: true when the answer is to wait for the allocation
    // asked ahead (still unanswered, and the call short of tokens), whose
    // guard keeps bounding the wait; otherwise that request is forgotten.
    bool wait_for_allocation_ahead();

    void set_ringing_info(const ringing_info_list& list);
    const ringing_info_list& ringing_list() const { return ringing_; }
    void start_ringing();
    void stop_ringing();
    size_t ring_players() const { return players_.size() + (tone_ != nullptr ? 1 : 0); }
    void on_audio_player_event(int code, void* data);
    // The call's own ringtone file, taken before the settings' one.
    void set_session_ringtone(const std::string& path) { ringtone_ = path; }
    std::string ringtone_file() const;
    void log_session_config_stats();
    void log_session_pstn_stats();

    const service_create_info& in_info() const { return *info_; }

    ring_player_maker ring_maker = &make_ring_player;

  protected:
    // Before the answer the INVITE is refused (unavailable_status), after
    // it the session ended.
    void end_session_after_failure() override;

  private:
    void ask_allocation_for_offer();

    std::shared_ptr<const service_create_info> info_;
    ringing_info_list ringing_;
    std::string ringtone_;
    std::vector<ring_player> players_;
    ring_player tone_;
    std::unique_ptr<zcl::sf::event_timer<fsm::event::sts::allocation_failed>> allocation_guard_;
    bool asked_ahead_ = false;
    bool let_in_ = false;
    bool accepted_ = false;
    bool declined_ = false;
    bool stopped_ = false;
};

}  // namespace in
}  // namespace zmsdk
