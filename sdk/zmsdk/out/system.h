#pragma once
// zmsdk::out::system: the context of one outgoing call's machine, a
// session core (session_system.h) that adds what the caller's side does:
// it makes the call's SIP session service, starts and stops it, applies
// the relay allocation's answer, sends the offer, plays ring-back while
// the peer rings, writes the caller's call statistics and measures the
// call's duration.
//
//   out::system call(info, queue);           // the SIP session is made, not started
//   call.start();                            // st_session_start
//   call.make_call_streams_ahead();          // while the allocation is asked
//   call.initiate_session(server, tokens, peer, pstn);   // the allocation's answer
//   ... every rmnet::connection_info stored ...
//   call.start_media_negotiation();          // the INVITE with the offer
//   call.play_ringback(early); call.stop_ringback();
//   call.mark_answered(); ... call.mark_ended(); call.call_duration();   // the core's clock
//   call.stop();                             // statistics, st_session_stop, the core's end
//
// The relay host the allocation's answer names ("Z-Server-Info", outside
// input) is taken only when it is the configured relay server or a host
// under that server's domain (accept_relay_host); any other is logged and
// ignored, so the answer cannot send the media and their relay tokens
// elsewhere.
//
// The streams are made while the allocation is asked, except a call to a
// telephone number's, whose codecs follow the kind of end: they are made
// at the answer, as is a stream the answer shows was made for another kind
// of peer (session_system::give_relay). Those made ahead get the relay
// host taken from the answer, the configured port and their tokens.
//
// The duration of a call is measured on the core's clock (monotonic) from
// the answer to the end, in whole seconds; a call that was never answered
// lasted 0 seconds.
//
// Threads: every operation on the call machine's thread; the SIP session
// service's callbacks only post to the call's queue (common/st_session.h).
//
// Failures: the SIP session service cannot be made or registered: the
// constructor throws zcl::exception ("unable to create the service",
// "unable to register the service callback"), the service released.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/st_session_functions.h"
#include "sdk/zmsdk/out/service_create_info.h"
#include "sdk/zmsdk/session/session_system.h"

namespace zmsdk {

class stream_maker;

namespace out {

// Whether the relay host an allocation answer names may replace the
// configured relay server `configured`: the same host, or a host name
// under its domain (the configured name without its first label, when
// that still holds a dot). Names compare without regard to case; an
// address, a port or anything but a plain host name is refused unless it
// is the configured name itself.
bool accept_relay_host(const std::string& offered, const std::string& configured);

// The client's custom data of a call, as its invitation carries it: the
// whole text as the custom content "z-custom-data" (what the callee's
// client is told), and each of its lines of the form "Z-<name>: <value>"
// also as the extension header <name>: the items of a conference
// invitation ("Z-Conf-Info: conf-id=<id>"), for instance. The headers the
// SDK writes or that only the server may set (Z-Token, Z-Server-Info,
// Z-Peer-User-Agent, Z-PSTN-Info, Z-User-Agent, Z-Cookie) are not taken
// from it, and a line the extension list refuses (see
// zelvo_extension_helper.h) is left out; both are logged. False when a
// line was left out.
bool add_custom_data(const std::string& text, rmp::custom_params& custom);

class system final : public session_system {
  public:
    system(std::shared_ptr<service_create_info> info, zcl::smx::event_queue& queue,
           const st_session_functions& api = st_session_flat_functions(),
           const stream_maker* maker = nullptr);
    ~system() override;

    void start();
    void stop() override;
    std::string get_peer_number() const override;
    bool is_conf() const override;
    bool is_mixed() const override { return false; }

    // The call's streams made ahead of the allocation's answer (see the top).
    void make_call_streams_ahead();
    void initiate_session(const std::string& server_info, const std::vector<std::string>& tokens,
                          const std::string& peer_user_agent, bool pstn);
    void start_media_negotiation();
    void play_ringback(const media_connection_list& early_media);
    void stop_ringback();
    void log_session_config_stats();
    void log_session_pstn_stats(const rmp::custom_params& custom);
    bool offer_sent() const { return offer_sent_; }

    const service_create_info& out_info() const { return *info_; }
    service_create_info& out_info() { return *info_; }

    bool ringback_playing = false;

  private:
    std::shared_ptr<service_create_info> info_;
    bool offer_sent_ = false;
    bool stopped_ = false;
};

}  // namespace out
}  // namespace zmsdk
