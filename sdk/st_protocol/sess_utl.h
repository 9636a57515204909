#pragma once
// The INVITE-dialog utility of the protocol service: everything the
// service keeps about calls, the requests and responses it writes for them
// and what it makes of the messages it receives for them.
//
// Session handles. A session handle is the address of a SIP message owned
// here: empty when made by create, the call's INVITE once send_invite has
// sent it, a copy of the peer's INVITE for an incoming call. Its Call-ID
// keys the call record; the address never changes while the session
// lives, and destroy frees it. A handle that names no live session of this
// utility is refused and logged, never read.
//
// Call records (tag_call_info), one per dialog, keyed by Call-ID. Requests
// of the peer belong to a record only when their Call-ID and both tags are
// those of the dialog (a CANCEL, which comes before our tag is known, by
// Call-ID and the peer's tag).
//
// Ending a call follows its state: before any final answer the caller
// sends CANCEL and the callee 486; after a 2xx the caller acknowledges it
// and sends BYE, the callee waits for the peer's ACK and then sends BYE;
// after a failure nothing is sent. A CANCEL that comes after our final
// answer is answered 200 and changes nothing.
//
// Out-of-band invitations: an INVITE with CSeq number 0 is reported as a
// call but opens no dialog; once the application has accepted it, a later
// INVITE that names its Call-ID in "Z-Call-Id", comes from the same peer
// (From) and goes to the same user (To) takes the record over and is
// answered 200 at once. One from anybody else is refused with 403.
//
// Threads: every member runs on the protocol service's thread (the
// function interface posts them, the run loop calls process_cb); nothing
// here is locked. Notifications are raised synchronously on that thread:
// code 7 through the system's notification callback, every other code
// through its callback list.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sip/Message.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/st_protocol/records.h"
#include "sdk/st_protocol/runloop.h"

namespace st_protocol {
class service;
class system;

// How the dialogs carry a session description: `write` puts the session
// parameters (custom headers, the SDP of the media and the custom
// contents) into a message, `read` takes the media of a received one's SDP
// (false when it carries one that cannot be taken: an INVITE so is
// answered 488).
struct session_payload {
    std::function<void(sip::Message*, const session_params&)> write;
    std::function<bool(const sip::Message&, media_data&)> read;
};

// The payload of the dialogs: the custom parameters and the SDP of the
// media (sdp_writer.h), read back with the SDP reader (sdp_reader.h).
session_payload sdp_session_payload();

// The plain view of a session description (valid while `media` lives unchanged).
tag_st_media_data plain_media(const media_data& media);
}  // namespace st_protocol

class st_protocol_rsip_sess_utl : public st_protocol_rsip_runloop_cb {
  public:
    using handler = void (*)(void*);

    struct tag_call_info {
        void* inv = nullptr;
        sip::Message reinvite;   // the re-INVITE in progress (ours or the peer's)
        sip::Message challenge;  // the last 401 to our INVITE
        sip::Message answer;     // the 2xx to our INVITE
        sip::Message refresh;    // the session-refresh UPDATE, once built
        sip::NameAddr local;     // with our tag
        sip::NameAddr remote;    // with the peer's tag (once known)
        bool connected = false;
        int32_t seq = 0;
        bool terminated = false;
        bool caller = false;
        int32_t session_interval = 0;
        int32_t min_session_interval = 0;
        st_protocol::oob_invite_info oob;
        handler oob_accept = nullptr;
        handler oob_reject = nullptr;
        void* oob_context = nullptr;
        st_protocol::session_params stored_params;
        std::map<int32_t, void*> pending_messages;  // CSeq number -> sender's context
        uint32_t nonce_count = 0;
        // The final answer of the INVITE: the one we sent (callee) or
        // received (caller); 0 while there is none.
        int final_status = 0;
        // INVITEs sent again after a 422.
        int timer_retries = 0;
        // The callee's ending after its 2xx: the BYE goes out with the ACK.
        bool bye_on_ack = false;

        // "inv=0x..;connected=0;seq=1;terminated=0;caller=1"
        std::string getString() const;
    };

    struct settings {
        // At most this many incoming calls are open at once (not ended, as
        // a phone has a few lines); an INVITE past them is answered 486
        // Busy Here and leaves nothing behind.
        size_t max_incoming_sessions = 4;
        // The callee's relay allocation asked ahead (sess_ahead.cpp).
        bool allocate_ahead = false;
    };

    st_protocol_rsip_sess_utl(st_protocol_rsip_runloop* runloop, st_protocol::service* service);
    st_protocol_rsip_sess_utl(st_protocol_rsip_runloop* runloop, st_protocol::service* service,
                              settings s);
    ~st_protocol_rsip_sess_utl() override;

    void set_payload(st_protocol::session_payload payload) { payload_ = std::move(payload); }

    // Session handles and statistics.
    void create(tag_service_handle* service, void** out);
    void destroy(tag_service_handle* service, void* session);
    void set_callstat_handle(tag_service_handle* service, void* session, tag_service_handle* stats);

    // The register of answers already reported (by transaction identifier).
    [[nodiscard]] bool checkTransaction(const std::string& id) const;
    void addTransaction(const std::string& id, const std::string& call_id);

    // Gives the first Via a new branch ("z9hG4bK" and a UUID) and no rport.
    static void add_branch(sip::Message* message);

    // The call table.
    void add_call_info(const sip::Message* message, const tag_call_info& info);
    bool update_call_info(const sip::Message* message, const tag_call_info& info);
    bool get_call_info(const sip::Message* message, tag_call_info& out) const;
    bool get_call_info(const std::string& call_id, tag_call_info& out) const;
    void remove_call_info(const sip::Message* message);
    void remove_call_info(const std::string& call_id);
    // Whether a request of the peer belongs to the dialog of one of the calls.
    bool has_dialog(const sip::Message& request) const;

    // Requests and responses we send.
    bool send_invite(tag_service_handle* service, void* session,
                     const st_protocol::session_params& params);
    bool send_allocation_invite(tag_service_handle* service, void* session,
                                const st_protocol::session_params& params);
    // The callee's relay allocation asked ahead. An incoming INVITE that
    // brings no relay token ("Z-Token") and offers media asks, from the SIP
    // thread and before the call is reported, the allocation for as many
    // tokens as it offers media. The call's own request for that many
    // tokens (send_allocation_invite) then takes that request's answer, at
    // once when it came already, and sends none; a request for another
    // number, or a second request, forgets it and asks afresh. The
    // session's destruction forgets it. Off unless the settings or the
    // create record turn it on.
    void set_allocate_ahead(bool on) { settings_.allocate_ahead = on; }
    bool send_invite_auth(tag_service_handle* service, void* session,
                          const st_protocol::session_params& params);
    bool update_session(tag_service_handle* service, void* session,
                        const st_protocol::session_params& params);
    bool refresh_session(tag_service_handle* service, void* session);
    bool send_custom_message(tag_service_handle* service, void* session, rmp::custom_params custom,
                             void* context);
    bool ack_invite_response(tag_service_handle* service, void* session, bool reinvite);
    bool ack_session_update(tag_service_handle* service, void* session);
    bool send_invite_resp(tag_service_handle* service, void* session, int16_t code,
                          const st_protocol::session_params* params, bool reinvite);
    bool alert_invite(tag_service_handle* service, void* session,
                      const st_protocol::session_params& params, bool early);
    bool accept_invite(tag_service_handle* service, void* session,
                       const st_protocol::session_params& params);
    bool reject_invite(tag_service_handle* service, void* session, int16_t code);
    bool accept_session_update(tag_service_handle* service, void* session,
                               const st_protocol::session_params& params);
    bool reject_session_update(tag_service_handle* service, void* session, int16_t code);
    bool terminate(tag_service_handle* service, void* session, bool flag);
    // The dialog-creating request of an outgoing call.
    sip::Message create_message(const st_protocol::login_info& login,
                                const st_protocol::session_params& params,
                                const std::string& method) const;

    // Messages of calls from the run loop. Owns the message.
    void process_cb(sip::Message* message, zcl::sf::service* service) override;

    // Requests of the peer.
    void handleInInvite(sip::Message* invite, st_protocol::service* service);
    void handleCancel(sip::Message* request, st_protocol::service* service, void* session);
    void handleBye(sip::Message* request, st_protocol::service* service, void* session);
    void handleReInvite(sip::Message* request, st_protocol::service* service, void* session);
    void handleUpdate(sip::Message* request, st_protocol::service* service, void* session);
    void handleMessage(sip::Message* request, st_protocol::service* service, void* session);
    void handleInviteAck(sip::Message* request, st_protocol::service* service, void* session);
    void handleReInviteAck(sip::Message* request, st_protocol::service* service, void* session);

    // Answers to our requests.
    void handleInviteResponse(sip::Message* response, st_protocol::service* service, void* session);
    void handleAllocateResponse(sip::Message* response, st_protocol::service* service,
                                void* session);
    void handleReInviteResponse(sip::Message* response, st_protocol::service* service,
                                void* session);
    void handleUpdateResponse(sip::Message* response, st_protocol::service* service, void* session);
    void handleMessageResponse(sip::Message* response, st_protocol::service* service,
                               void* session);

    // For tests and diagnostics.
    const std::vector<std::string>& allow_list() const { return allow_; }
    size_t call_count() const { return calls_.size(); }
    size_t transaction_count() const { return transactions_.size(); }
    size_t callstat_count() const { return stats_.size(); }
    size_t allocation_count() const { return allocations_.size(); }
    // The session's message; null for a handle that names no live session.
    sip::Message* session_message(void* session) const;

  private:
    st_protocol::system& sys() const;
    // The common checks of the writers: a null service, a null or unknown
    // session (logged; false).
    bool check(const char* function, tag_service_handle* service, void* session,
               bool log_user = true) const;
    // The entry of a writer that needs the call record: logs the session,
    // makes the common checks and reads the record; the session's message,
    // or null (logged at the level `how` says) without a record.
    enum class missing { status, error };
    sip::Message* enter(const char* function, tag_service_handle* service, void* session,
                        tag_call_info& r, missing how, bool log_user = true) const;
    // The session's message and its record; null when either is gone.
    sip::Message* record_of(void* session, tag_call_info& r) const;
    // An in-dialog request of the record (Request-URI, From, To, Call-ID,
    // Contact, Route), CSeq still to set.
    sip::Message in_dialog_request(const tag_call_info& r, const sip::Message& session,
                                   const std::string& method) const;
    // The 200 of UPDATE and MESSAGE (session-timer headers as the dialog's INVITE had).
    sip::Message ok_with_timer(const sip::Message& request, const tag_call_info& r,
                               const sip::Message& session) const;
    // Sends the BYE of a connected record (which it writes back).
    void send_bye(tag_call_info& r, sip::Message& session);
    // The ACK of the answer to our INVITE (sets `connected`) or re-INVITE.
    bool send_ack(tag_call_info& r, sip::Message& session, bool reinvite);
    // Answers the INVITE (never a second final answer) or the re-INVITE.
    bool send_response(tag_call_info& r, sip::Message& session, int code,
                       const st_protocol::session_params* params, bool reinvite);
    // Z-Call-Stats of the session, when a statistics handle is known.
    void add_call_stats(sip::Message& message, void* session) const;
    void send(sip::Message& message);
    // Answers a request that no call takes (of a call of ours whose
    // handlers do not take its method when `own_dialog`): 200 with Allow to
    // OPTIONS, 480 to a MESSAGE outside a dialog, 481 to a request of a
    // dialog that is not here, 405 with Allow to a method not served.
    void answer_unmatched(const sip::Message& request, bool own_dialog);
    // Sends a response made from the request, with the Allow list when
    // asked; logs "<sent> <code> message for Call=[…]".
    void respond(const sip::Message& request, int code, bool allow, const char* sent,
                 void* session);
    void signal_event(int code, void* session, void* context = nullptr);
    // A tag_st_protocol_mid_session_info of the message's media and custom data.
    void signal_mid_session(int code, const sip::Message& message, void* session,
                            bool local_refresher, int32_t session_timer);
    // A tag_st_protocol_mid_session_fail_info of the answer.
    void signal_failure(int code, const sip::Message& response, void* session, int32_t reason);
    void handle_invite_ok(sip::Message* response, tag_call_info& r, sip::Message& invite);
    void handle_interval_too_small(sip::Message* response, tag_call_info& r, sip::Message& invite);
    void signal_terminate_ok(void* session);
    bool in_dialog(const sip::Message& message, const tag_call_info& r) const;
    void take_over(sip::Message* invite, tag_call_info& oob, st_protocol::service* service);
    // The allocation asked ahead (see set_allocate_ahead).
    // `parties` names the call's two ends as the call's own request would.
    void ask_allocation_ahead(void* session, st_protocol::session_params parties,
                              const st_protocol::media_data& offer,
                              const rmp::custom_params& custom);
    // True when the call's request is the one asked ahead (answered now
    // when its answer is here); false when the request is to go out.
    bool take_allocation_ahead(void* session, const st_protocol::session_params& params);
    // Drops the request asked ahead: its answer, should it come, is nobody's.
    void forget_allocation_ahead(void* session);
    // Tells the session a final answer to its allocation request.
    void report_allocation_answer(const sip::Message& response, void* session);

    std::vector<std::string> allow_;
    std::map<std::string, tag_call_info> calls_;
    std::map<std::string, std::string> transactions_;  // id -> Call-ID of its call
    std::map<void*, tag_service_handle*> stats_;
    std::map<std::string, void*> allocations_;
    struct allocation_ahead {
        std::string call_id;  // of the allocation INVITE
        unsigned tokens = 0;
        bool claimed = false;                  // the call asked: the answer is told when it comes
        std::unique_ptr<sip::Message> answer;  // the final answer, kept until the call asks
    };
    std::map<void*, allocation_ahead> ahead_;
    std::map<void*, std::unique_ptr<sip::Message>> sessions_;
    // Incoming calls not ended.
    size_t incoming_count() const;

    st_protocol::service* service_;
    st_protocol_rsip_runloop* runloop_;
    settings settings_;
    st_protocol::session_payload payload_;
};
