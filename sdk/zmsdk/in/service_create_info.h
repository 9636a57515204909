#pragma once
// The creation record of an incoming call (zmsdk::in::service_create_info)
// and its two end points: built once per INVITE by the SDK manager's
// registration glue (incoming_record.h), then read by the incoming call's
// service, the conference machinery, the manager and, through them, the
// client. Nothing changes it after construction; it is shared (held by
// shared pointer) and read from any thread.
//
// Numbers and names. The caller's number is the user part of the From URI
// (as the SIP layer reported it); the display name the caller chose is
// kept beside it and never becomes the number, so what the client shows as
// the party, stores in the call statistics and calls back is the address
// the network routed, not a text of the caller's choosing. A telephone
// caller (kind 0) that withholds its identity ("anonymous" in any letter
// case, as number or display name) has an empty number and an empty
// display name.

#include <string>
#include <vector>

#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/st_protocol/custom_params.h"
#include "sdk/zmsdk/common/end_point.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/session_create_info.h"

namespace zmsdk {

// The caller of an incoming call: kind 0 for a telephone line, else 1.
struct remote_from_point : end_point {
    // The display name; for kind 0 a withheld one ("anonymous") is empty.
    const std::string& get_display_name() const;
    // The number: the From URI's user part; for kind 0 empty when either
    // text withholds the identity ("anonymous").
    const std::string& get_number() const;
};

// The called party of an incoming call: always kind 1.
struct remote_to_point : end_point {};

namespace in {

class service_create_info final : public session_create_info {
  public:
    // Copies every argument; the conference id is the "conf-id" item of
    // the custom headers' "Z-Conf-Info" (empty when absent). The base gets
    // direction incoming, built-in settings (the manager sends the call its
    // own once it adopts it), no local address and NAT type PNT_Error.
    service_create_info(tag_service_handle* protocol, tag_pod_thread_priority priority,
                        const remote_from_point& from, const remote_to_point& to, void* session,
                        const media_connection_list& media, const rmp::custom_params& custom,
                        const std::string& token, const std::string& server_info,
                        std::string peer_user_agent, bool pstn, bool session_timer,
                        unsigned int session_expires);
    ~service_create_info() override;

    std::string get_from_number() const override;
    std::string get_from_display_name() const override;
    std::string get_to_number() const override;
    std::string get_to_display_name() const override;
    // The relay server the INVITE named ("Z-Server-Info"); empty when none.
    std::string get_relay() const;
    // The relay tokens the INVITE brought: none when "Z-Token" was absent
    // or empty, else that one.
    std::vector<std::string> get_relay_tokens() const;

    const remote_from_point from;
    const remote_to_point to;
    void* const sip_session;  // the INVITE's session, owned by the protocol service
    const media_connection_list media;
    const rmp::custom_params custom;
    const std::string token;            // "Z-Token": the call's relay token, empty when none
    const std::string server_info;      // "Z-Server-Info"
    const std::string peer_user_agent;  // "Z-Peer-User-Agent": the caller's client version
    const bool pstn;                    // "Z-PSTN-Info" marks a telephone call
    const std::string conference_id;    // "conf-id" of "Z-Conf-Info"
    const bool conference;              // the conference id is not empty
    // Set by the manager when a conference takes the call: its audio is
    // then mixed with the conference's other calls. A conference id alone
    // mixes nothing.
    bool mixed = false;
    const bool session_timer;            // the INVITE carried Session-Expires
    const unsigned int session_expires;  // its interval, in seconds
};

}  // namespace in
}  // namespace zmsdk
