#pragma once
// The candidate channel that reaches the peer through the relay server,
// over a relay media session on UDP (P2PCERelayUdpMedia) or on TCP
// (P2PCERtspMedia, directly or through the descriptor's proxy).
//
// Its local candidate, by the candidate's relay request type:
//   0  reported unchanged, no traffic;
//   1  Allocate on a TCP connection to the server (through the proxy when
//      there is one); the MAPPED-ADDRESS of the answer is the candidate;
//   2  the same, then a relay media session opened on that address, whose
//      candidate (with its session id) is reported;
//   3  a relay media session opened on the server directly.
// Connecting, by the peer's candidates (the first that matches):
//   a relay candidate with type 4   join the peer's session;
//   a UDP candidate with type 5     remote-associate the own session with it;
//   none, with an own session       the own session carries the media.
// onConnected(true) is reported only once a session can carry data: a
// channel without one (type 1, a failed allocation, nothing to connect)
// reports false. A failed session reports false (the channel manager
// moves the media elsewhere).
//
// An Allocate answer split over several reads is completed before it is
// judged; an answer with an error, or without MAPPED-ADDRESS, is a
// refusal. The relay token is never logged.
//
// Threads: socket and relay events on the network manager's thread;
// sendData on the sender's thread, which reads the published session and
// the connected flag only.

#include <atomic>
#include <memory>
#include <vector>

#include "sdk/p2p/P2PCEChannelBase.h"
#include "sdk/p2p/P2PCERelayMedia.h"

class P2PCERelayChannel : public virtual P2PCEChannelBase {
  public:
    enum TransportType { RTSP = 0, UDP = 1 };
    static const char* const TransportName[2];
    enum RelayState {
        RS_IDLE = 0,
        RS_ALLOCATED = 2,
        RS_ALLOCATE_FAILED = 3,
        RS_CONNECT_PENDING = 4,
        RS_CONNECTED = 5,
        RS_CONNECT_FAILED = 6,
    };
    static constexpr int kAnswerBuffer = 2048;

    P2PCERelayChannel(P2PCEChannel_* channel, P2PCEConnectInfo_* localInfo, int channelId,
                      IP2PCEChannelCBBase* callback, P2PCENetManager* netManager,
                      TransportType transport);
    // Releases the session and the server socket without closing them.
    ~P2PCERelayChannel() override;

    using P2PCEChannelBase::connect;

    // Events of the server socket and relay events of the session.
    void processEvent(void* source, int event) override;
    // Media from the session.
    void processData(char* data, unsigned int length) override;
    // Does nothing.
    void connect() override;
    void connect(P2PCEConnectInfoList* remoteList, bool useIce, P2PCEIceVersion_ version,
                 unsigned int timeout) override;
    void detectConnectionInfo() override;
    // The media path: through the session once connected, else 0.
    [[nodiscard]] int sendData(char const* data, int length) override;
    [[nodiscard]] int readData(char* buffer, int length) override;
    // Releases the session and those it replaced on the relay.
    void release() override;
    // Closes the session and those it replaced, and takes the server socket
    // out of the manager.
    void close() override;
    // The write of the connectivity checks: never used by this channel, 0.
    [[nodiscard]] int write(const char* data, int length) override;

    int relayState() const { return relayState_; }
    TransportType transport() const { return transport_; }
    // The session, if any (network thread).
    P2PCERelayMedia* session() const { return session_.get(); }

  private:
    void allocateTurn();
    void createSession();
    void readAllocateAnswer();
    void serverFailure();
    void relayEvent(int event);
    void reportConnected(bool ok);
    void reportInfo(const P2PCEConnectInfo_* info, bool ok);
    void stopServer();

    P2PString relayServer_;
    bool noAllocation_ = false;
    bool candidateReported_ = false;
    bool connectReported_ = false;
    bool infoReported_ = false;
    bool serverStopped_ = false;
    int relayState_ = RS_IDLE;
    P2PCEConnectInfo_ remoteAssociate_;
    P2PCEConnectInfo_ relayCandidate_;
    TransportType transport_;
    std::shared_ptr<P2PCERelayMedia> session_;
    // What sendData uses: the current session. Replaced sessions stay alive
    // (in retired_) until the channel goes, so the pointer never dangles.
    std::atomic<P2PCERelayMedia*> sendSession_{nullptr};
    std::vector<std::shared_ptr<P2PCERelayMedia>> retired_;
    std::shared_ptr<P2PCESocketImp_NSPR> server_;
    std::vector<char> answer_;
    bool serverConnected_ = false;
};
