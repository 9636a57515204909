#pragma once
// The machine context of one component (RTP or RTCP) of a stream: its
// channel list and candidate lists, the stream's shared channel-list
// builder, the component's connection handler, and the codec between the
// candidates and the attribute entries that travel to the peer.
//
// After a detection, build_component_list writes one "candidate" entry
// per local UDP, STUN and first relay candidate (the first relay candidate
// a component ever detects also gives "sid1" or "sid2" with its session
// id), and a default address: the relay candidate's, else the STUN
// candidate's, else the first local UDP candidate's. set_remote_component_list
// decodes the peer's entries into the remote candidate list; without a
// valid entry the peer's default address stands in (RTCP: its port plus 1)
// and the ICE flag goes off.
//
// The client callbacks are a locked list: signalled from the machine's
// thread (rm_network_cb_local_info and rm_network_cb_connection) and from
// the network thread (rm_network_cb_channel_status and rm_network_cb_data); a
// registration change waits until a call under way on another thread has
// returned, so a callback is never called after its unregistration.
//
// Threads: everything on the machine's thread, except handler(), which
// the sender's thread reads (a copy taken under the handler's lock), and
// the signals above.

#include <memory>
#include <string>

#include "platform/os/Guarded.h"
#include "sdk/include/rm_network/rm_network.h"
#include "sdk/p2p/P2PCETypes.h"
#include "sdk/rm_network/records.h"
#include "sdk/zcl/sf/system.h"

namespace rm_network {

class connection_handler;
class rtp_helper;

class system : public zcl::sf::system {
  public:
    static constexpr const char* transport_name_ = "UDP";

    system(zcl::smx::event_queue& queue, const tag_rm_network_create_info& info);
    // Closes the builder and the handler.
    ~system() override;

    // Nothing to do (entry of ready and of final).
    void start() {}
    void stop() {}

    void build_component_list(const P2PCEConnectInfoList& candidates, comp_info& out);
    // True when the new remote candidate list differs from the previous one
    // (always true while the peer gave no default port).
    bool set_remote_component_list(const comp_info& remote, int context);
    void add_component(P2PCEConnectInfoList& list, const ice_comp_info& entry,
                       P2PCEChannelType_ type, RelayRequestType relay);

    std::shared_ptr<connection_handler> handler() const { return handler_.copy(); }
    // Makes `h` the handler; the previous one is closed and released.
    void set_handler(std::shared_ptr<connection_handler> h);

    std::shared_ptr<rtp_helper> builder;
    int component_type = st_media_component_rtp;
    P2PCEChannelList channel_list;
    P2PCEConnectInfoList local_list;
    P2PCEConnectInfoList remote_list;
    tag_pod_thread_priority thread_priority = 0;
    stream_profile profile;
    keep_alive ka;
    int media_kind = 0;
    std::string session_id;
    std::string default_address;
    uint16_t default_port = 0;
    int timeout = 0;
    int remote_context = 0;
    bool ice = true;
    bool relay_owner = false;
    // The last attempt failed: the next connect starts a new one, whatever
    // the peer's candidates.
    bool retry = false;
    // Send and receive until told otherwise.
    int connection_mode = 2;

  private:
    os::Guarded<std::shared_ptr<connection_handler>> handler_;
};

}  // namespace rm_network
