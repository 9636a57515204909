#pragma once
// The channel-list builder of one stream, shared by its RTP and RTCP
// components: it decides whether this end allocates the stream's relay
// session (a caller always does, a callee when it takes no part in ICE,
// when the peer takes none or when it may use the relay alone, which
// leaves it no other candidate), runs that allocation on a short-lived
// connection of its own, picks the relay address and port through the
// network configuration (rotating on failure, remembering the port that
// worked) and builds both lists together, so that both components use the
// same relay. Towards an ICE peer the lists come from the peer-to-peer
// configuration (each channel with an ICE id and key of its own, shared by
// the RTP and RTCP channel at the same position, local ports p and p + 1;
// no STUN channel when the host profile names no STUN server, so that the
// local candidates are reported without a check of none); towards a peer
// without ICE they follow the local NAT type.
//
// An end that allocates whatever the peer is (a caller) may ask for its
// allocation ahead of the components' requests (allocate_ahead), so that
// it runs beside the rest of the stream's set-up: the first buildRtp then
// takes that allocation's result instead of asking again.
//
// A stream made before its relay is known (relay_later: a caller that
// makes its stream while the call's relay allocation is asked) asks for no
// relay session until set_relay gives the relay's address, port and token:
// a buildRtp meanwhile waits for them, and the allocation (the one asked
// ahead, or that buildRtp's) starts with them. A wait its component's
// time-out ends (relay_wait_over) goes on as a failed allocation, without
// rotating the relay ports, none of which was tried.
//
// A request is answered (on_build_channel_success / _fail of its listener)
// once both the request and the end of the relay stage are there. A request
// that waits for the relay stage gets the first channels of its list at
// once (on_build_channel_early): the local UDP and STUN channels, built as
// the list would be without a relay, so that their candidates are found
// while the relay is asked. The lists built once the stage is over begin
// with those same channels (their ports and ICE ids), and the answer says
// how many of its first channels the component had early. A failed
// allocation falls back to local UDP and STUN, or, when relay is forced,
// fails both components (1, "timeout").
//
// Threads: allocate_ahead and set_relay on the client's thread, buildRtp,
// buildRtcp and relay_wait_over
// on the components' threads, the
// allocation's result on its connection's network thread, close on the
// thread of the component that stops first; one recursive lock serialises
// them and is held while the listeners (which only post) run. A connection
// is never closed or released under that lock: its network thread may be
// waiting for it.

#include <memory>
#include <string>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/p2p/P2PCEConnection.h"
#include "sdk/p2p/P2PCETypes.h"
#include "sdk/rm_network/records.h"
#include "sdk/zcl/sys/mutex.h"

namespace rm_network {

// What a component hears from the builder; called on any thread.
class channel_list_listener {
  public:
    virtual ~channel_list_listener() = default;
    // The first channels of the list, while the relay stage goes on.
    virtual void on_build_channel_early(const P2PCEChannelList& list) = 0;
    // The whole list; its first `early` channels are those given early.
    virtual void on_build_channel_success(const P2PCEChannelList& list, size_t early) = 0;
    virtual void on_build_channel_fail(unsigned code, const std::string& reason) = 0;
};

class rtp_helper : public virtual IP2PCEConnectionCB {
  public:
    // `relay_later`: the relay comes with set_relay (see the top).
    rtp_helper(channel_list_listener* rtp, channel_list_listener* rtcp,
               const stream_profile& profile, bool relay_later = false);
    ~rtp_helper() override;
    rtp_helper(const rtp_helper&) = delete;
    rtp_helper& operator=(const rtp_helper&) = delete;

    void buildRtp(unsigned timeout_ms, bool remote_ice);
    void buildRtcp(unsigned timeout_ms, bool remote_ice);
    // Asks for the relay allocation now, with `timeout_ms`, when this end
    // allocates whatever the peer is (allocate_relay()) and nothing has
    // been asked yet; otherwise does nothing.
    void allocate_ahead(unsigned timeout_ms);
    // Gives the relay awaited (see the top); false when none is awaited
    // (made with it, given it already, closed, or the wait ran out).
    bool set_relay(const std::string& address, uint16_t port, const std::string& token);
    // Whether the relay is still awaited.
    bool relay_awaited();
    // A component's wait for the relay ran out: the relay stage ends as a
    // failed allocation does; nothing when the relay is no longer awaited.
    void relay_wait_over();
    // Detaches both components and ends a running allocation.
    void close();

    // An ICE id or key: eight hexadecimal digits of a new random UUID.
    static void SetUID(std::string& out);

    // The allocation's result (its connection's network thread).
    void onLocalConnectInfo(const int& result, const P2PCEConnectInfoList* list) override;
    void onConnect(const int&) override {}
    void onDataRcvd(char const*, int) override {}

    bool allocate_relay() const { return allocate_relay_; }
    int network_choice() const { return profile_.host_profile_.network_choice_; }
    // Whether the stream may take the relay alone (the "ForceRelay"
    // preference or the stream's own choice).
    bool relay_only() const { return profile_.host_profile_.network_choice_ == NC_RelayOnly; }

  private:
    // Asks for the relay session on a connection of its own (the one it
    // replaces goes to `retired`); false, the failure recorded, when the
    // connection could not be made.
    bool start_allocation(unsigned timeout_ms, std::shared_ptr<P2PCEConnection>& retired);
    // The RTP request's relay stage: the result of an allocation asked ahead
    // or of a stage already over, else an allocation, else (not the relay
    // owner) the lists at once; then the answers that are due.
    void detect_rtp(unsigned timeout_ms, std::shared_ptr<P2PCEConnection>& retired);
    // Asks for the allocation ahead (`timeout_ms`) unless asked already.
    void start_ahead(unsigned timeout_ms, std::shared_ptr<P2PCEConnection>& retired);
    // After a failed relay stage: local UDP and STUN, or, relay forced, the
    // failure of both components.
    void fall_back();
    void buildChannelLists(bool allocate);
    // The early channels of both lists (built once; none when the list
    // would hold only relay channels).
    void build_early();
    // Gives a waiting request its early channels, once.
    void give_early(channel_list_listener* listener, P2PCEChannelList& early, bool& given);
    // The lists built after the relay stage take the early channels in
    // their place, when they begin with channels of the same kinds.
    void take_early();
    void buildICE(bool allocate);
    void buildNonICE(bool allocate);
    void processResult();
    void refresh_relay_address();
    P2PCEChannel_ relay_template() const;

    zcl::sys::mutex lock_;
    channel_list_listener* rtp_;
    channel_list_listener* rtcp_;
    stream_profile profile_;
    P2PCEProxyInfo_ proxy_;
    P2PCEChannelList rtp_list_;
    P2PCEChannelList rtcp_list_;
    std::string rtp_relay_tcp_host_;
    uint16_t rtp_relay_tcp_port_ = 0;
    std::string rtcp_relay_tcp_host_;
    uint16_t rtcp_relay_tcp_port_ = 0;
    std::string rtp_relay_udp_host_;
    uint16_t rtp_relay_udp_port_ = 0;
    std::string rtcp_relay_udp_host_;
    uint16_t rtcp_relay_udp_port_ = 0;
    bool rtp_detected_ = false;
    bool rtcp_detected_ = false;
    bool detected_ = false;
    bool relay_failed_ = false;
    bool allocate_relay_ = false;
    // An allocation asked by allocate_ahead that no buildRtp has taken yet.
    bool ahead_ = false;
    // The relay is not known yet (relay_later, set_relay not yet called).
    bool relay_awaited_ = false;
    // While the relay is awaited: allocate_ahead's time-out (0: none asked),
    // and the time-out of the buildRtp that waits (rtp_detected_).
    unsigned ahead_timeout_ms_ = 0;
    unsigned waiting_timeout_ms_ = 0;
    std::shared_ptr<P2PCEConnection> allocation_;
    // The channels both lists begin with, known before the relay stage
    // ends, and whether each component had them early.
    P2PCEChannelList rtp_early_;
    P2PCEChannelList rtcp_early_;
    bool early_built_ = false;
    bool rtp_early_given_ = false;
    bool rtcp_early_given_ = false;
    // How many of the lists' first channels are the early ones.
    size_t early_taken_ = 0;
};

}  // namespace rm_network
