#pragma once
// Binds one component to one peer-to-peer connection: it creates the
// connection for the component's channel list, starts the detection of
// the local candidates and the connection to the peer's, and turns the
// connection's callbacks into machine events (detect_ok, detect_fail,
// connect_ok, connect_fail) or into client callbacks
// (rm_network_cb_channel_status, channel status; rm_network_cb_data, a
// received packet, passed on without a copy). Media packets and keep-alives
// go through it to the connection.
//
// Content type from the media kind and the component: kind 0 gives 1
// (RTP) and 2 (RTCP), kind 1 gives 3 and 4, any other kind is itself.
// Socket buffers: 64 KiB for RTP video, 4 KiB otherwise.
//
// Threads: the machine's thread creates it and calls startDetection,
// addChannels, connect, sendKA, setKeepAlive and close; the connection's network thread
// runs the callbacks; send runs on the media sender's thread, with no lock.
// The connection is published under its own lock, held only to copy the
// pointer in or out: a send that started before close keeps it alive and
// the connection waits for that send; a send after close, or before
// startDetection, fails (-1). close never runs inside a
// callback of the connection (it joins the network thread).

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/os/Guarded.h"
#include "sdk/include/rm_network/rm_network.h"
#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/p2p/P2PCEConnection.h"
#include "sdk/rm_network/records.h"

namespace rm_network {

class system;

// The display names of the peer-to-peer channel types.
extern const char* const P2PCEChannelTypeMap[7];
// The content type of a connection for a media kind and component type.
int content_type_of(int media_kind, int component_type);
// The client's number for a peer-to-peer channel type (1 to 4, or -1).
int channel_number_of(int p2p_type);

class connection_handler : public virtual IP2PCEConnectionCB {
  public:
    connection_handler(system* owner, int component_type, int media_kind, keep_alive ka);
    // close.
    ~connection_handler() override;
    connection_handler(const connection_handler&) = delete;
    connection_handler& operator=(const connection_handler&) = delete;

    // False (detect_fail posted) when the detection did not start. With
    // `more`, `list` is the first part of the channel list: the candidates
    // are reported once addChannels has given the rest.
    bool startDetection(const P2PCEChannelList& list, int timeout_ms, bool more = false);
    // The rest of a list started with `more`; false (detect_fail posted)
    // without a connection.
    bool addChannels(const P2PCEChannelList& rest);
    // False (connect_fail "UNKNOWN" 1 posted) when the connection refused.
    bool connect(const P2PCEConnectInfoList* remote, bool ice, int timeout_ms);
    // A pending keep-alive first, then the packet: the connection's write
    // result, -1 without a connection.
    int send(const tag_rm_network_raw_data& packet);
    void sendKA();
    void setKeepAlive();
    // Ends the connection and forgets the system; later callbacks do nothing.
    virtual void close();

    void onLocalConnectInfo(const int& result, const P2PCEConnectInfoList* list) override;
    void onConnect(const int& result) override;
    void onDataRcvd(char const* data, int length) override;
    void channelStatus(const int& index, const P2PCEChannelType& type, bool connected,
                       bool active) override;

    int content_type() const { return content_type_; }
    const P2PCEChannelList& channel_list() const { return channels_; }
    // The connection (null before startDetection and after close).
    std::shared_ptr<P2PCEConnection> connection() const { return connection_.copy(); }

  private:
    template <class E>
    void post(const E& e);

    std::atomic<system*> system_;
    P2PCEChannelList channels_;
    std::mutex lists_lock_;  // the two candidate lists and the channel list
    P2PCEConnectInfoList local_;
    P2PCEConnectInfoList remote_;
    os::Guarded<std::shared_ptr<P2PCEConnection>> connection_;
    int component_type_;
    int content_type_;
    keep_alive ka_;
    std::atomic<bool> ka_pending_{false};
    // Whether a packet has come yet (the call's trace marks the first).
    std::atomic<bool> received_{false};
};

}  // namespace rm_network
