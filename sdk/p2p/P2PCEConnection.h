#pragma once
// One peer-to-peer connection, as the rest of the SDK uses it (one per
// media component): a thin facade over one channel manager, which it
// creates from a channel list and to which it forwards candidate
// detection, the connect request, sends and keep-alives; the listener's
// callbacks come from the manager's network thread.
//
// Calling order: construct, setListener, initConnection, setContentType,
// localConnectInfo (then onLocalConnectInfo; the candidates go to the peer
// through signalling), connect with the peer's candidates (then
// channelStatus and onConnect), write and sendKeepAlive while the call
// lasts (onDataRcvd for each packet received), close, release.
//
// Before initConnection (or when it failed) the forwarding operations
// report failure: ok cleared, or -1 from write. Connection state is learnt
// from the callbacks only; isConnected() and the other placeholders of the
// wider interface do nothing.
//
// Threads: the operations run on the owner's thread; write also on the
// media sender's thread (it may race close: a send under way is waited
// for, and later ones return 0). close() is never called from inside a
// callback. The listener may be replaced at any time (detach it first,
// then close outside any lock the callbacks take).

#include <atomic>
#include <memory>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/p2p/P2PCETypes.h"

class P2PCEChannelMgr;

class P2PCEConnection : public virtual P2PCETimer {
  public:
    P2PCEConnection();
    // Deletes the manager (when there is one) and forgets the listener.
    ~P2PCEConnection() override;
    P2PCEConnection(const P2PCEConnection&) = delete;
    P2PCEConnection& operator=(const P2PCEConnection&) = delete;

    // Does nothing.
    void on_timer_event() override;
    // Does nothing (ok unchanged).
    virtual void connect(const P2PString& connection, bool flag, bool& ok);
    // 0.
    [[nodiscard]] virtual int read(char* buffer, int const& length, unsigned int const& flags);
    // Sends one packet on the active channel: its result, 0 while no
    // channel is active, -1 without a manager. The third argument is not
    // used.
    [[nodiscard]] virtual int write(char const* data, int const& length, unsigned int const& flags);
    [[nodiscard]] int write(char const* data, int const& length);
    // Stores the listener and hands it to the manager when there is one.
    virtual void setListener(IP2PCEConnectionCB* listener);
    // 0.
    virtual unsigned int getLocalIPAddress() const;
    // "127.0.0.1".
    virtual P2PString getLocalConnectionString() const;
    // Does nothing (ok unchanged).
    virtual void setConnectionString(const P2PString& text, bool& ok);
    // False.
    virtual bool isConnected() const;
    virtual bool isDisconnected() const;
    // Stops the manager's thread and closes every channel.
    virtual void close();

    void setContentType(int const& contentType);
    // Creates the channel manager for `list` when ok is set; a failure
    // clears ok. Called once.
    void initConnection(const P2PCEChannelList* list, bool& ok);
    // Candidate detection with a time-out in seconds.
    void localConnectInfo(unsigned int timeout, bool& ok);
    // The list given to initConnection is only its first part: detection
    // may start on it, and its report waits for addChannelInfo (see
    // P2PCEChannelMgr). Between initConnection and localConnectInfo.
    void expectMoreChannels(bool& ok);
    // The rest of the list, after the part given to initConnection.
    void addChannelInfo(const P2PCEChannelList* list, bool& ok);
    // Connects to the peer's candidates (time-out in seconds); with `useIce`
    // every usable channel runs its checks, else one chosen channel does.
    void connect(const P2PCEConnectInfoList* remote, unsigned int timeout, bool useIce, bool& ok);
    void sendKeepAlive(char const* data, int const& length);

    // The manager (null before initConnection).
    P2PCEChannelMgr* channelManager() const { return manager_.get(); }

  private:
    std::unique_ptr<P2PCEChannelMgr> manager_;
    std::atomic<IP2PCEConnectionCB*> listener_{nullptr};
    int contentType_ = 0;
};
