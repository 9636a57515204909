#pragma once
// zmsdk::media_stream: the abstract base of one medium of a call (audio,
// video or custom). It keeps what every medium shares: a copy of the
// stream's allocation (zmsdk::stream_allocation_info), the medium's
// description, a receive and a send codec list, the remote medium last
// connected to, the negotiated connection mode, the transport's channel
// type, the started, held and connected flags, and the two input slots
// through which received packets reach the derived stream's input pins.
// For audio and video it creates and owns the medium's pair of transport
// services (RTP and RTCP over rm_network, each behind a
// zmsdk::rm_network_w; a caller's relay allocation is asked as they are
// made, with the discovery's time-out, so that it runs while the medium's
// channel is set up; a stream made before its relay is known starts that
// allocation when set_relay gives it) and turns their callbacks into rmnet events on the
// session's queue; received packets go straight to the derived stream
// (on_read_rtp_data, on_read_rtcp_data) on the network thread, without a
// queue.
//
//   auto s = std::make_shared<zmsdk::audio_stream>(queue, allocation, priority, false);
//   s->start_local_discovery(nullptr, settings.CsP2PDiscoTimeout);  // rmnet::connection_info x2
//   s->set_local_connection_info(false, rtp_info);                  // the session stores them
//   s->set_local_connection_info(true, rtcp_info);
//   offer.add(s->get_local_connection_info());
//   s->connect(answer);                                             // mode, peer's candidates
//   s->start_media(); ... s->destroy();
//
// Directions. Every media list of the SDK carries each medium's direction
// as its own end sees it (an SDP's "a=" line as the end that wrote it): a
// remote description's mode is the peer's. The connection mode is what
// both ends allow, as RFC 3264 answers an offer: this end sends when it
// may send and the peer may receive, receives when it may receive and the
// peer may send; a local medium that is inactive (or has no direction)
// stays inactive, and a remote one without a direction counts as sendrecv.
//
// The streams whose media run on a media-control channel (audio and
// video: runs_media()) share the shape of four operations, which the base
// runs as template methods over the derived stream's hooks:
//   - hold stops the media, resume starts them again;
//   - local discovery first chooses the send codecs against the peer's
//     description when the stream sends and has none yet (none:
//     media_error kind 2 and zcl::exception "unable to find send <audio |
//     video> codec"), then starts discovery, then chooses the receive
//     codecs again;
//   - a media update while the media run restarts them for a new direction
//     (the connection mode taken again), else rebuilds the rendering pins
//     when the render devices changed and the capture pins when the capture
//     devices changed (same_device_lists, video_targets.h), logged "render
//     update" and "capture update".
// Other streams keep the flags only; their media update restarts media
// that ran.
//
// Threads: construction, the operations and destruction on the session's
// thread. Transport callbacks arrive on the transport's threads
// (rm_network_cb_local_info to rm_network_cb_channel_status on its machine
// thread, packets on its network thread):
// the stream only posts to the session's queue (under the queue's mutex)
// or hands the packet on. Dropping the transport wrappers waits until no
// callback runs, so none reaches a destroyed stream.
//
// Failures: transport creation throws zcl::exception ("Unable to create
// RTP service", or the wrapper's); connect() reports failure as false.

#include <memory>
#include <string>

#include "sdk/include/rm_network/rm_network.h"
#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/codec_list.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/rm_network_w.h"
#include "sdk/zmsdk/streams/input_slot.h"
#include "sdk/zmsdk/streams/stream_events.h"

namespace zmsdk {

class settings;
class audio_channel_ahead;

// The transport settings of one stream. The token is a secret: never logged.
struct stream_allocation_info {
    std::string relay;
    uint16_t relay_port = 0;
    std::string token;
    std::string stun;
    uint16_t stun_port = 0;
    std::string local_ip;
    int nat_type = 7;  // PNT_None 0 .. PNT_Error 7
    bool old_peer = false;
    bool force_relay = false;
    int end_point_type = 1;  // 0 for a telephone call
    bool caller = false;
    // Made before the relay is known (a caller's stream made while its
    // allocation is asked): relay, relay_port and token come with set_relay.
    bool relay_later = false;
    media_info_ptr media;                        // the medium's description, shared
    const settings* session_settings = nullptr;  // the session's copy, not owned
    tag_service_handle* callstat = nullptr;      // the call's statistics, not owned
    // An audio stream's channel opened ahead, taken by the stream (audio_stream.h).
    std::shared_ptr<audio_channel_ahead> audio_ahead;
};

// The connection mode (rm_network_conn_mode numbering: 0 sendonly,
// 1 recvonly, 2 sendrecv, 3 inactive) of a local direction (the client's
// zmsdk_media_mode) against the peer's (the SIP layer's numbering), as the
// top of this file says; `remote` null: the local direction alone.
int connection_mode_of(int local_media_mode, const tag_st_media_sendrecv_type* remote);

class media_stream {
  public:
    // The longest stop_media waits for a delivery under way on a slot.
    static constexpr int kSlotWaitMs = 2000;

    media_stream(zcl::smx::event_queue& queue, const stream_allocation_info& allocation,
                 tag_pod_thread_priority priority);
    virtual ~media_stream();
    media_stream(const media_stream&) = delete;
    media_stream& operator=(const media_stream&) = delete;

    // Releases what the derived stream made (channel, transport services).
    virtual void destroy() = 0;
    // Starts candidate detection on both services (rm_network_cb_local_info
    // reports follow); a remote description given is stored (the mode
    // stays) and, once the detection is asked, the send codecs are chosen
    // towards it and the receive codecs read (each a wait for the channel's
    // engine, while the detection runs). A stream that waits for its relay
    // leaves both choices to finish_local_discovery: the call's thread,
    // which hands the relay over, is not held by the engine meanwhile.
    virtual void start_local_discovery(const media_connection_ptr& remote, int timeout_ms);
    // Makes the codec choices start_local_discovery left (once the relay
    // is given, so that its session runs during the wait), throwing as it
    // would have when no send codec suits the remote description; nothing
    // else.
    void finish_local_discovery();
    // The stream's description for an offer or answer.
    virtual media_connection_info get_local_connection_info();
    // The relay of a stream made before it was known (relay_later), kept
    // and handed to the transport, whose relay session starts then.
    void set_relay(const std::string& relay, uint16_t relay_port, const std::string& token);
    // Whether the stream waits for its relay (made with relay_later, no
    // set_relay yet).
    bool awaits_relay() const { return allocation_.relay_later; }
    // Whether the stream was made for a peer of this kind (old_peer and
    // end_point_type of stream_allocation_info).
    bool made_for(bool old_peer, int end_point_type) const {
        return allocation_.old_peer == old_peer && allocation_.end_point_type == end_point_type;
    }
    // What start_media() can make before it starts anything, made ahead
    // while the call waits (nothing here; a failure is the start's to
    // meet again).
    virtual void prepare_media() {}
    // What an offerer may make once its offer is out, before the answer:
    // the inputs for what it offered (nothing here; the same failures).
    virtual void prepare_receive() {}
    virtual void start_media() { started_ = true; }
    virtual void stop_media() { started_ = false; }
    // Hold and resume (see the top); then the held flag.
    virtual void hold();
    virtual void resume();
    // The medium's new description (see the top).
    virtual void update_stream_media(const media_info_ptr& media);
    virtual void update_codec_settings(bool value) = 0;
    virtual void play_ringback(const media_connection_list& remote, const std::string& file);
    virtual void stop_play_ringback() {}
    virtual void play_disconnect() {}
    virtual void stop_disconnect() {}
    // Sends nothing here.
    virtual bool send_dtmf(zmsdk_dtmf_key key);
    // One received packet, on the network thread; nothing here.
    virtual void on_read_rtp_data(unsigned long length, const char* data);
    virtual void on_read_rtcp_data(unsigned long length, const char* data);

    // Whether the session can build its offer or answer with this stream:
    // each transport service it has reported its local connection (a
    // stream without transport, the custom stream, is always ready).
    virtual bool is_connection_info_ready() const;
    // The session stores a component's report (connection_info event).
    void set_local_connection_info(bool rtcp, const network_connection_info& info);
    // The component's stored report; null before one came.
    const network_connection_info* local_connection_info(bool rtcp) const {
        return rtcp ? rtcp_local_.get() : rtp_local_.get();
    }

    // Connects to the entry of this stream's type in `remote`; false when
    // there is none or connecting fails.
    virtual bool connect(const media_connection_list& remote);
    bool connect(const media_connection_ptr& remote);
    int get_connection_mode(const media_connection_ptr& remote) const;
    int get_type() const;  // zmsdk_media_type of the description
    bool is_tcp_transport() const { return transport_type_ == 4; }
    void set_transport_type(tag_rm_network_channel_type type) { transport_type_ = type; }
    tag_rm_network_channel_type transport_type() const { return transport_type_; }

    bool is_started() const { return started_; }
    bool is_held() const { return held_; }
    bool is_connected() const { return connected_; }
    void set_connected(bool connected) { connected_ = connected; }
    int connection_mode() const { return connection_mode_; }
    const media_info_ptr& media() const { return allocation_.media; }
    const codec_list& receive_codecs() const { return rcv_codecs_; }
    const codec_list& send_codecs() const { return send_codecs_; }
    const media_connection_info& remote_description() const { return remote_; }
    bool has_transport() const { return rtp_ != nullptr; }
    // Whether a received RTP packet finds an input pin (input_slot.h).
    bool rtp_input_published() const { return rtp_slot_.published(); }
    tag_service_handle* rtp_handle() const { return rtp_ ? rtp_->handle() : nullptr; }
    tag_service_handle* rtcp_handle() const { return rtcp_ ? rtcp_->handle() : nullptr; }

    // The targets of the two services' callbacks (any thread).
    void on_rtp_event(int code, void* data) { on_event(true, code, data); }
    void on_rtcp_event(int code, void* data) { on_event(false, code, data); }

  protected:
    // Creates, registers and starts both services; called once by the
    // audio and video constructors.
    void create_rm_network(bool caller);
    // Stops and drops both services.
    void destroy_rm_network();
    // Resumes (holds) both services' traffic, those there are: their
    // connection mode sendrecv (inactive). A service the stream left in
    // that mode is not asked again (each change waits for its machine).
    void resume_transport();
    void hold_transport();
    // Withdraws both input slots (RTCP first), each within kSlotWaitMs;
    // throws zcl::exception "unable to lock the RTCP (RTP) input pin".
    void withdraw_inputs();
    // Publishes the new input pins (`rtcp` null: none); throws
    // zcl::exception "unable to publish the input pins".
    void publish_inputs(tag_pin_dummy* rtp, tag_pin_dummy* rtcp);
    // An output pin's packet (rmc_pin_event_write_rtp and
    // rmc_pin_event_write_rtcp, rmc_ed_write_data) sent on its service;
    // written -1 without one.
    void send_packet(int code, void* data);

    // What a connection mode (st_media_*) lets this end do; what a client
    // direction (zmsdk_media_*) asks of the devices.
    static bool sends(int mode) { return mode == st_media_sendonly || mode == st_media_sendrecv; }
    static bool receives(int mode) {
        return mode == st_media_recvonly || mode == st_media_sendrecv;
    }
    static bool captures(int media_mode) {
        return media_mode == zmsdk_media_sendonly || media_mode == zmsdk_media_sendrecv;
    }
    static bool renders(int media_mode) {
        return media_mode == zmsdk_media_recvonly || media_mode == zmsdk_media_sendrecv;
    }

    // The description's devices; null for a medium without them.
    const device_media_info* devices_of() const {
        return dynamic_cast<const device_media_info*>(media().get());
    }
    // Chooses the send codecs against `remote` (the configure hook); none
    // is logged ("empty send codec list") and posted as media_error kind 2:
    // false.
    bool choose_send_codecs(const media_connection_info& remote);

    // The hooks of the template methods (see the top).
    virtual bool runs_media() const { return false; }
    virtual void configure_send_codecs(const media_connection_info& /*remote*/) {}
    virtual void configure_rcv_codecs() {}
    // The devices of a direction changed while the media run: their pins anew.
    virtual void update_render_devices() {}
    virtual void update_capture_devices() {}

    const settings& stream_settings() const;
    // Posts to the session's queue (any thread).
    template <class E>
    void post(const E& e) const {
        queue_.post(e);
    }

    stream_allocation_info allocation_;
    tag_pod_thread_priority priority_;
    std::unique_ptr<network_connection_info> rtp_local_;
    std::unique_ptr<network_connection_info> rtcp_local_;
    zcl::smx::event_queue& queue_;
    bool started_ = false;
    bool held_ = false;
    bool connected_ = false;
    // The codec choices left to finish_local_discovery, with the remote
    // description they follow (null: none was given).
    bool codecs_later_ = false;
    media_connection_ptr codecs_remote_;
    codec_list rcv_codecs_;
    codec_list send_codecs_;
    int ptime_ = 0;
    int maxptime_ = 0;
    media_connection_info remote_;
    int connection_mode_;
    tag_rm_network_channel_type transport_type_ = 4;
    // The slots the received packets reach their input pins through; they
    // outlive every pin of the derived stream that they publish.
    input_slot rtp_slot_;
    input_slot rtcp_slot_;

  private:
    // The send codecs towards `remote` (when given, none is chosen yet and
    // this end sends to it), then the receive codecs: start_local_discovery's
    // last step.
    void choose_codecs(const media_connection_ptr& remote);
    void on_event(bool rtp, int code, void* data);
    rm_network_w_ptr wrap(tag_service_handle* handle, bool rtp);
    void set_transport_mode(int mode);

    rm_network_w_ptr rtp_;
    rm_network_w_ptr rtcp_;
    // The connection modes the stream left its services in; a service
    // starts in sendrecv.
    int rtp_mode_ = st_media_sendrecv;
    int rtcp_mode_ = st_media_sendrecv;
};

using media_stream_ptr = std::shared_ptr<media_stream>;

}  // namespace zmsdk
