#pragma once
// A relay media session over one TCP connection to the relay server, made
// directly or through the HTTP CONNECT or SOCKS proxy of the relay channel
// descriptor. Set-up requests and their answers travel as bare relay
// messages; media (and the re-connect request) in frames of a 4-byte
// big-endian length and the payload, at most 5,120 bytes in all. Received
// stream bytes are reassembled in a P2PCENonBlockingBufferedIO.
//
// Sending. One writer at a time: write() (the media path, any thread) and
// the requests of the network thread take the send lock. A frame the
// socket takes only in part keeps its tail, which goes out first (before
// any later frame, whole) as soon as the socket can take it or with the
// next write(); while a tail is pending a new packet that cannot follow it
// at once is dropped, never split or reordered.
//
// Failures end the session with one relay event, 10006 once connect() was
// asked, else 10002: the connection refused, lost, reset or closed by the
// server, a proxy that refused the tunnel, and a stream that can no longer
// be framed (a frame length of 0 or beyond 5,116), which closes it.
//
// Threads as P2PCERelayMedia: everything but write() on the network
// manager's thread.

#include <memory>
#include <mutex>
#include <vector>

#include "sdk/p2p/P2PCENonBlockingBufferedIO.h"
#include "sdk/p2p/P2PCERelayMedia.h"

class P2PCERtspMedia : public virtual P2PCERelayMedia {
  public:
    static constexpr int kMaxFrame = 5120;
    static constexpr int kHeader = 4;

    // The socket by the descriptor's proxy type: plain (0), SOCKS4 (1),
    // SOCKS5 (2) or HTTP CONNECT (3); handed to the network manager when it
    // connects.
    P2PCERtspMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* channelCallback,
                   const P2PCEConnectInfo_& session, P2PString token,
                   const unsigned short& serverPort, const unsigned int& contentType,
                   P2PCENetManager* netManager, const P2PCEChannel_& channel);
    ~P2PCERtspMedia() override;

    void processEvent(void* socket, int event) override;
    const char* type() const override { return "RTSP"; }
    // Connects to the session candidate's host at the server port and opens
    // a session.
    void allocate() override;
    using P2PCERelayMedia::connect;
    void connect(P2PCEConnectInfo_* remote) override;
    // Takes the socket out of the network manager.
    void close() override;
    // One media packet as one frame: the payload bytes written (the frame's
    // bytes less 4, so a frame written in part may give less than 0), 0 or
    // less when nothing went out, -1 for a packet of 0 or over 5,116 bytes.
    [[nodiscard]] int write(const char* data, int length) override;
    void processPiggybackedData(char* data, unsigned int length) override;
    void processMediaData(char* data, unsigned int length) override;

    void processPackets();
    void processConnectFailure();
    // Bytes of a frame still to be written.
    int pendingBytes();

  protected:
    bool sendRequest(const char* what, const char* data, unsigned int length) override;

  private:
    // Writes the pending tail (send lock held): <= 0 on a write failure,
    // otherwise the bytes written; the rest stays pending.
    int flushPendingLocked();
    // Writes `length` bytes, keeping what the socket does not take pending
    // (send lock held); the socket's result.
    int writeKeepingTail(const char* data, int length);
    void setWriteInterest(bool on);
    void connectToRelay(const char* what);

    P2PCENonBlockingBufferedIO ring_;
    unsigned short serverPort_;
    znet::socket::NetAddr relayAddress_;
    P2PCEMemoryContainer pendingHolder_;
    char* pending_;
    int pendingLength_ = 0;  // guarded by sendLock_
    std::mutex sendLock_;
    std::vector<char> frames_;  // receive side of processPackets
    bool socketConnected_ = false;
    bool failed_ = false;
};
