#pragma once
// What every channel of a connection shares: its descriptor, its own local
// candidate, the peer's candidates and the chosen remote candidate, and the
// ICE-style connectivity checks (STUN Binding Requests carrying the two
// ends' ICE ids, answers to the peer's requests, per-candidate check
// states, the choice of the remote candidate, candidates learnt from the
// address a NAT gave the peer, and the retry timer with its time-out).
//
// A channel is its own socket and its own timer (virtual bases), and
// reports to its owner through IP2PCEChannelCBBase. Everything runs on the
// channel's network-manager thread except sendData, which runs on the
// sender's thread and reads the connected flag and the remote address;
// both are published atomically.
//
// Peer candidates are taken by their dotted IPv4 addresses only: a peer
// candidate whose host is a name is refused (never looked up).
//
// A response counts only when it answers a check this end sent (its
// transaction id). Until the channel is connected, a check of a candidate
// that arrives from another address moves the candidate there (a NAT
// changed its address). Once connected, it moves nothing by itself: the
// new address gets a probe (a check with a fresh transaction id), and the
// candidate moves only when the probe's answer came from that address and
// nothing was heard on the candidate's current address for a while (see
// P2PCEPathVerifier); until then the request is answered and the pair's
// state is left alone.
//
// User names are matched to the candidate pair exactly: in the new scheme a
// request must carry "own id + peer id" and a response echo "peer id + own
// id" (either with the peer's address text between them when a NAT changed
// an address on one side); in the old scheme the user name is the
// receiver's id alone. An empty or partial user name matches nothing.
//
// Settings read: "P2PDefaultIceKey", the local ICE key of a channel whose
// descriptor gives none (the integrity placeholder's built-in value unless
// configured).

#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/p2p/P2PCEPathVerifier.h"
#include "sdk/p2p/P2PCESocketImp_NSPR.h"

class P2PCENetManager;

class P2PCEChannelBase : public virtual P2PCESocketImp_NSPR, public virtual P2PCETimer {
  public:
    P2PCEChannelBase(P2PCEChannel_* channel, P2PCEConnectInfo_* localInfo, int channelId,
                     IP2PCEChannelCBBase* callback, P2PCENetManager* netManager);
    // Neither stops the timer nor closes the socket: the owner's close() and
    // the network manager's shutdown do.
    ~P2PCEChannelBase() override;

    using P2PCESocketImp_NSPR::connect;

    // The check timer.
    void on_timer_event() override;
    virtual void connect() = 0;
    // Stores the peer's candidates, whether to check, the peer's scheme and
    // the time-out in seconds, and starts connecting.
    virtual void connect(P2PCEConnectInfoList* remoteList, bool useIce, P2PCEIceVersion_ version,
                         unsigned int timeout) = 0;
    // Does nothing here.
    void close() override;
    // Frees what the channel holds on a server for its peer (a relay
    // session) while the network thread still runs, on that thread, before
    // the channel closes; nothing here.
    virtual void release() {}
    // Finds the local candidate and reports it with onInfoDetected.
    virtual void detectConnectionInfo() = 0;
    [[nodiscard]] virtual int sendData(char const* data, int length) = 0;
    [[nodiscard]] virtual int readData(char* buffer, int length) = 0;
    // Handles a received buffer: false for application data, true when it
    // was consumed here (a check, an answer, or something dropped).
    // `remaining` gets the bytes after the message (negative: the message is
    // longer than what arrived, and it was dropped).
    virtual bool processMessage(char const* buffer, int const& length, znet::socket::NetAddr from,
                                P2PCESocketImp_NSPR* socket, int& remaining);
    // Does nothing here; the channels override it.
    void processEvent(void* socket, int event) override;
    virtual void setSendReady(P2PCEConnectInfo_& remote, P2PCESocketImp_NSPR* socket);
    virtual void setRecvReady(P2PCEConnectInfo_& remote, P2PCESocketImp_NSPR* socket);
    // Does nothing.
    virtual void setFailure(P2PCESocketImp_NSPR* socket);
    // False.
    virtual bool getRemoteConn(P2PCESocketImp_NSPR const* socket, P2PCEConnectInfo_& remote);

    void setContentType(int const& contentType);
    int getContentType() const { return contentType_; }
    const P2PString& get_service_name() const { return serviceName_; }
    bool useIceDetection() const { return useIce_; }
    bool iceDetectionInProgress() const { return iceInProgress_; }
    bool isConnected() const { return connected_.load(); }
    int getChannelId() const { return channelId_; }
    const P2PCEConnectInfo_& getLocalConnectInfo() const { return localInfo_; }
    const P2PCEConnectInfoList& getRemoteList() const { return remoteList_; }
    const P2PCEConnectInfo_& getRemoteConnectInfo() const { return remoteConn_; }
    // The remote address of the chosen candidate (any thread).
    znet::socket::NetAddr getRemoteAddr() const;

    // Sends the first pass of checks and arms the retry timer.
    void startIceDetection();
    // True when the address and port are those of a peer candidate.
    [[nodiscard]] bool checkRemoteAddress(znet::socket::NetAddr const& address) const;
    // Rebuilds the peer addresses from the peer candidates.
    void populateRemoteAddressList();
    // Sends one check to the candidate on `socket`.
    void sendIceStunBindingRequest(P2PCEConnectInfo_ const& remote, P2PCESocketImp_NSPR* socket);
    bool processICERequest(char const* buffer, int length, znet::socket::NetAddr from,
                           P2PCESocketImp_NSPR* socket);
    bool processICEResponse(char const* buffer, int length, znet::socket::NetAddr from,
                            P2PCESocketImp_NSPR* socket);
    // Matches a received user name to a peer candidate (see above).
    [[nodiscard]] bool getRemoteConn(char const* userName, bool isRequest,
                                     P2PCEConnectInfo_& remote);
    // The peer candidate `remote` now answers at `from`: its address
    // changes and its id grows by the new address text.
    void updatePeerDerivedConnection(znet::socket::NetAddr from, bool isRequest,
                                     P2PCEConnectInfo_& remote);
    bool updateConnectionState(P2PCEConnectInfo_& remote, P2PCEConnectionState const& state);
    // Chooses `remote` as the remote candidate when nothing is chosen yet or
    // when the peer listed it before the current one.
    void updateRemoteConn(P2PCEConnectInfo_& remote);
    // The user name and key of a check sent to `remote`, each zero-padded
    // to a multiple of 4 (buffers of 256 bytes).
    void getTIDPair(char* userName, unsigned int& userNameLength, char* password,
                    unsigned int& passwordLength, P2PCEConnectInfo_ const& remote);

    // The address of a peer candidate: dotted IPv4 text only, never a name
    // (false, and address 0, for anything else).
    [[nodiscard]] static bool peerAddress(const P2PString& host, unsigned short port,
                                          znet::socket::NetAddr& out);

    // The built-in ICE id of a channel whose descriptor gives none.
    static const char* const kDefaultIceId;
    // The local ICE key of a channel whose descriptor gives none.
    static P2PString defaultIceKey();

  protected:
    // Fills the local candidate's ICE id and key from the descriptor.
    void setLocalTID();
    // Takes the peer's candidates, refusing (and logging) those whose host
    // is not a dotted IPv4 address.
    void setRemoteCandidates(const P2PCEConnectInfoList* list);
    // `remote` becomes the chosen remote candidate: its host and port, its
    // address (for sendData) and its text.
    void setChosenRemote(const P2PCEConnectInfo_& remote);
    // Sends `length` bytes on `socket`: to `to` on a connectionless
    // channel, on the association otherwise. False (and logged) on failure.
    [[nodiscard]] bool sendOn(P2PCESocketImp_NSPR* socket, const char* data, unsigned int length,
                              const znet::socket::NetAddr& to);
    // A datagram arrived from `from` (counted when it is a peer address).
    void heardFrom(const znet::socket::NetAddr& from);
    // Moves the candidates whose probe was answered and whose current
    // address has gone silent; true when one moved.
    bool moveVerifiedPaths();
    void setRemoteAddr(znet::socket::NetAddr const& address);
    bool isRelayKind() const;
    // The id the peer gave a candidate before any address was added to it.
    const P2PString& originalTid(const P2PCEConnectInfo_& remote) const;
    void buildServiceName();

    IP2PCEChannelCBBase* owner_;
    int channelId_;
    P2PCEChannel_ channel_;
    P2PCEConnectInfo_ localInfo_;
    P2PCEConnectInfoList remoteList_;
    // The peers ("host:port") whose check triggered one of ours in this
    // detection.
    std::set<P2PString> triggered_;
    P2PString remoteAddrText_;
    P2PCEConnectInfo_ remoteConn_;
    std::atomic<bool> connected_{false};
    bool iceInProgress_ = false;
    bool useIce_ = true;
    uint16_t retryCount_ = 10;
    uint32_t retryInterval_ = 500;
    bool connectionless_;
    P2PCEIceVersion_ iceVersion_ = ICE_VERSION_3;
    int contentType_ = 0;
    P2PCENetManager* netManager_;
    std::vector<znet::socket::NetAddr> remoteAddrList_;
    P2PString serviceName_;

  private:
    // One check to `remote` at `destination`; `id` gets its transaction id.
    [[nodiscard]] bool sendCheck(P2PCEConnectInfo_ const& remote,
                                 znet::socket::NetAddr const& destination,
                                 P2PCESocketImp_NSPR* socket, P2PCEPathVerifier::TransactionId& id);
    // A check of `remote` arrived from another host (new scheme,
    // connectionless channel).
    bool arrivedElsewhere(const P2PString& fromHost, const P2PCEConnectInfo_& remote) const;
    // One direction of the pair worked (`own`; `other` is the opposite):
    // to that state, or to SEND_RECV_READY (choosing the remote) when the
    // opposite had worked before. A usable pair stays as it is.
    void advanceState(P2PCEConnectInfo_& remote, P2PCEConnectionState other,
                      P2PCEConnectionState own);
    // Sends the probe of `from` for `remote` when one is due.
    void probeNewAddress(const P2PCEConnectInfo_& remote, znet::socket::NetAddr const& from);

    P2PCEPathVerifier paths_;
    std::atomic<uint64_t> remoteAddr_{0};
    // Extended candidate id -> the id the peer gave it.
    std::map<P2PString, P2PString> originalTids_;
};
