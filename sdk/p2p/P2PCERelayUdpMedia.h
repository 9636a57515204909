#pragma once
// A relay media session over UDP: one non-blocking UDP socket bound to a
// port of the P2P port allocator and connected to the relay. Set-up
// requests go out as single datagrams and are repeated by a one-second
// timer (four tries in all); once set up, every datagram received is media
// and every media packet goes out as one datagram, unframed.
//
// A re-connect (a remote associate on an established session) goes out in
// the unanswered re-connect form, three times, 0, 50 and 150 ms after the
// call; the repeats are timed on the network manager, which is never
// blocked for them.
//
// release() (and close(), if it was not) sends a ReleaseSession for the
// session it opened or joined: over datagrams the relay has no connection's
// end to see.
//
// Socket errors: a refused datagram while a set-up request waits for its
// answer (nothing listens on the relay's port) fails that request at once,
// as its last repeat unanswered would (OpenSession 10002, Associate and
// SendRequest 10004); once set up, a refused datagram (the relay's port
// closed for a moment) is ignored. A reset, a bad address or an I/O
// failure ends the session with a failure event (10006 once connect() was
// asked, else 10002).
//
// Threads as P2PCERelayMedia: all but write() on the network thread.

#include "sdk/p2p/P2PCERelayMedia.h"
#include "sdk/znet/socket.h"

class P2PCERelayUdpMedia : public virtual P2PCERelayMedia {
  public:
    static constexpr int kTimerMs = 1000;
    static constexpr int kTries = 4;
    static constexpr int kBindAttempts = 3;

    // The server port is not used over UDP. The socket is made and handed
    // to the network manager at once.
    P2PCERelayUdpMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* channelCallback,
                       const P2PCEConnectInfo_& session, P2PString token,
                       const unsigned short& serverPort, const unsigned int& contentType,
                       P2PCENetManager* netManager, const P2PCEChannel_& channel);
    ~P2PCERelayUdpMedia() override;

    void processEvent(void* socket, int event) override;
    const char* type() const override { return "UDP"; }
    // Binds, connects to the session candidate's host and port and opens a
    // session.
    void allocate() override;
    // A ReleaseSession (unanswered) for the session it opened or joined.
    void release() override;
    // Releases the session (unless it was), disarms the timer and takes the
    // socket out of the network manager.
    void close() override;
    [[nodiscard]] int write(const char* data, int length) override;
    using P2PCERelayMedia::connect;
    void connect(P2PCEConnectInfo_* remote) override;
    // Logs and drops the bytes.
    void processPiggybackedData(char* data, unsigned int length) override;
    // Nothing: the timer repeats the Associate.
    void handleAssociateError() override;
    void on_timer_event() override;
    // Hands the bytes unchanged to the owner's processData.
    void processMediaData(char* data, unsigned int length) override;
    void remoteAssocSession() override;
    bool reassemblesAnswers() const override { return false; }

    [[nodiscard]] bool bind();
    void processConnectFailure();
    void processTimerEvent();

  private:
    // Connects the socket to the session candidate; false after a failure
    // (reported).
    bool connectToRelay(const char* what);
    void connected();
    // A failed read or a reported socket error: the fatal kinds end the
    // session, the others are ignored.
    void socketError(int error);
    // The request outstanding failed (`why` for the log): its failed state
    // and failure event; false when none was outstanding.
    bool requestFailed(const char* why);

    znet::socket::NetAddr relayAddress_;
    int retryCounter_ = 0;
    bool bound_ = false;
    // Re-connect repeats still to send, and the pause before the next.
    int reconnectRepeats_ = 0;
    int reconnectPauseMs_ = 0;
    std::vector<char> lastRemoteAssociate_;
};
