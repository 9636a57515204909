#pragma once
// One media session on the relay server, owned by a relay channel. This
// class holds what every transport shares: the session record, the three
// ways of setting a session up (open a new session; join the peer's
// session by its id; remote-associate the own session with the peer's
// address), the handling of the answers and of the bytes that follow them,
// the relay events reported to the owner, and the receive dispatch. The
// transport subclasses connect the socket, repeat requests and frame the
// stream.
//
// Relay events, given to the owner's processEvent(this, code):
//   10001 allocate success   10002 allocate failure
//   10003 connect success    10004 associate failure
//   10006 remote associate failure
// Every failure ends in exactly one event; an answer carrying ERROR-CODE
// is a refusal and counts as a failure of the step it answers.
//
// An answer split over several reads of a stream is reassembled before it
// is judged; over datagrams (reassemblesAnswers() false) each read is a
// whole answer. The relay token is never written to the log: message dumps
// show its bytes as "**".
//
// Threads: set-up, answers and events run on the network manager's thread;
// write() of the subclasses also on the sender's thread (it only reads the
// socket pointer). The owner keeps the session until its socket's close
// notification has come (after close()) or the manager has ended.

#include <memory>
#include <string>
#include <vector>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/p2p/P2PCESocketImp_NSPR.h"
#include "sdk/p2p/ZTurn.h"

class P2PCENetManager;

class P2PCERelayMedia : public virtual P2PCETimer, public virtual IP2PCEGenericCB {
  public:
    enum RelayEvent {
        ALLOCATE_SUCCESS = 10001,
        ALLOCATE_FAILURE = 10002,
        CONNECT_SUCCESS = 10003,
        ASSOCIATE_FAILURE = 10004,
        REMOTE_ASSOCIATE_FAILURE = 10006,
    };
    enum SessionState {
        IDLE = 0,
        ALLOCATING = 1,
        ASSOCIATE_SENT = 4,
        ASSOCIATED = 5,
        ASSOCIATE_FAILED = 6,
        REMOTE_ASSOCIATE_SENT = 7,
        REMOTE_ASSOCIATED = 8,
        REMOTE_ASSOCIATE_FAILED = 9,
        OPEN_SESSION_SENT = 10,
        SESSION_OPENED = 11,
        OPEN_SESSION_FAILED = 12,
    };
    static constexpr unsigned int kReceiveBufferSize = 5120;

    // The channel callback is accepted and not used by the session.
    P2PCERelayMedia(IP2PCEGenericCB* owner, const P2PCEConnectInfo_& session, P2PString token,
                    IP2PCEChannelCBBase* channelCallback, const unsigned int& contentType,
                    P2PCENetManager* netManager, const P2PCEChannel_& channel);
    // Frees the receive buffer and releases the socket (not closed here).
    ~P2PCERelayMedia() override;
    P2PCERelayMedia(const P2PCERelayMedia&) = delete;
    P2PCERelayMedia& operator=(const P2PCERelayMedia&) = delete;

    void on_timer_event() override {}
    // Connects to the relay and opens a session.
    virtual void allocate() = 0;
    // Delivers media bytes to the owner.
    virtual void processMediaData(char* data, unsigned int length) = 0;
    // Joins, remote-associates or marks the session established.
    virtual void connect(P2PCEConnectInfo_* remote) = 0;
    // One media packet; the socket's result.
    [[nodiscard]] virtual int write(const char* data, int length) = 0;
    // Bytes that followed an answer in the same read.
    virtual void processPiggybackedData(char* data, unsigned int length) = 0;
    // "UDP" or "RTSP".
    virtual const char* type() const = 0;
    virtual void handleOpenSessionError();
    virtual void handleAssociateError();
    virtual void handleRemoteAssociateError();
    virtual void close() {}
    // Frees the session on the relay where its end is not seen by the relay
    // otherwise (network thread); nothing here: a stream's end is seen.
    virtual void release() {}
    void processEvent(void* /*socket*/, int /*event*/) override {}
    // Everything the transport received (framing removed).
    void processData(char* data, unsigned int length) override;
    virtual void openSession();
    virtual void assocSession();
    // The stream form: the re-connect request goes out as one length-framed
    // frame once the session is established.
    virtual void remoteAssocSession();
    // Whether an incomplete answer waits for more bytes (streams) or fails
    // at once (datagrams).
    virtual bool reassemblesAnswers() const { return true; }

    void connect() { connect(nullptr); }
    // The session candidate (its sessionID filled once the session opened).
    const P2PCEConnectInfo_& getPortInfo() const { return session_; }
    const P2PString& get_service_name() const { return serviceName_; }
    void setSocketOptions();
    int sessionState() const { return state_; }
    bool isEstablished() const { return established_; }

  protected:
    void processOpenSessionResponse(char* data, unsigned int length);
    void processAssocSessionResponse(char* data, unsigned int length);
    void processRemoteAssocSessionResponse(char* data, unsigned int length);
    // Sends one built request with one write; false on a short write.
    virtual bool sendRequest(const char* what, const char* data, unsigned int length);
    // At the session's end: a ReleaseSession, once, when a request that
    // opens or joins a session has gone out and the session's id is known,
    // so that the relay frees the session now rather than once it idles.
    void releaseSession();
    void raise(int code);
    void buildServiceName();
    // A remote associate asked for without a peer candidate: logged, 10004
    // raised, false.
    bool remoteGiven(const P2PCEConnectInfo_* remote);
    // The peer's address for a remote associate; false (and 10006 raised)
    // when its host is not dotted IPv4 text.
    bool remoteDestination(AttrAddress4& destination);

    IP2PCEGenericCB* owner_;
    P2PCEConnectInfo_ session_;
    P2PString token_;
    bool established_ = false;
    int state_ = IDLE;
    bool openSessionMode_ = false;
    P2PCEConnectInfo_ remoteAssociate_;
    unsigned int contentType_;
    bool connectRequested_ = false;
    P2PCENetManager* netManager_;
    std::vector<char> receiveBuffer_;
    P2PCEChannel_ channel_;
    std::shared_ptr<P2PCESocketImp_NSPR> socket_;
    P2PString serviceName_;

  private:
    // The answer awaited, completed across reads of a stream: true when
    // `data`/`length` now hold one whole message followed by what came
    // with it.
    bool completeAnswer(char*& data, unsigned int& length);

    std::vector<char> pendingAnswer_;
    bool released_ = false;
};
