#pragma once
// What the two proxy tunnels (HTTP CONNECT and SOCKS) share: a TCP socket
// to the proxy that, once the proxy's handshake has opened the tunnel,
// behaves as a plain connection to the destination.
//
// Asynchronous mode (the one the library uses): connect() starts the
// connection to the proxy and registers the socket with the network
// manager; the handshake then runs inside the socket's notifications on
// the manager's thread, and the receiver gets exactly one of code 2
// (EV_CONNECTED: the tunnel is open) or code 4 (EV_CLOSED: it failed and
// the socket was shut down). Before that it gets nothing; after it every
// notification of the socket passes to it unchanged, with this object as
// the socket argument. The receiver writes only after code 2.
//
// A reply that arrives in pieces is waited for (the next readable
// notification brings the rest); bytes the destination sent behind the
// proxy's reply are kept and handed out by the first reads after the
// tunnel opened (a readable notification follows code 2 when there are
// any). A connect that completes at once is reported as code 2 all the
// same, and an owner's armConnectedNotice() never brings a second one.
//
// Synchronous mode: connect() runs the whole handshake with reads bounded
// by the time-out (0: blocking reads) and returns with ok set only when the
// tunnel is open.
//
// Threads: connect() on the owner's thread; everything after it, in
// asynchronous mode, on the network manager's thread. No lock of its own.

#include <atomic>
#include <string>
#include <vector>

#include "sdk/p2p/P2PCESocketImp_NSPR.h"

class P2PCENetManager;

class P2PCEProxyTunnel : public virtual P2PCESocketImp_NSPR {
  public:
    ~P2PCEProxyTunnel() override;

    using P2PCESocketImp_NSPR::read;
    using P2PCESocketImp_NSPR::write;

    // The proxy handshake while it runs; afterwards (open or shut down) the
    // receiver's.
    void processEvent(void* socket, int event) override;
    // Every notification of the socket goes through processEvent first.
    void triggerEvent(void* socket, int event) override;
    // Bytes kept from the proxy's reply first, then the socket's.
    [[nodiscard]] int read(char* buffer, int length) override;
    [[nodiscard]] int read(char* buffer, int length, unsigned int timeout, int flags) override;
    // Only while ok is set.
    void setReuseAddr(bool on, bool& ok) override;
    // Back to idle, then the socket's shutdown.
    void shutdown() override;
    // Nothing: the opening is reported by the handshake, which may have
    // ended before the owner calls this; the socket's connect notice is
    // the handshake's own.
    void armConnectedNotice() override {}

    // False: the handshake never waits inside a notification.
    bool isAsynchronous() const { return false; }
    bool isConnected() const { return tunnelState_ == openState_; }
    // Empty until the tunnel is open, then "address:port" of the socket's
    // own end, or of the destination.
    std::string localConnectionString() const;
    std::string remoteConnectionString() const;

    int tunnelState() const { return tunnelState_; }
    const std::string& proxyHost() const { return proxyHost_; }
    unsigned short proxyPort() const { return proxyPort_; }

  protected:
    enum { TS_IDLE = 0, TS_CONNECTING = 1 };

    P2PCEProxyTunnel(const std::string& proxyHost, const unsigned short& proxyPort,
                     IP2PCEGenericCB* receiver, P2PCENetManager* manager, int openState);

    // Takes the destination, resolves the proxy and connects a TCP socket to
    // it (non-blocking when asynchronous; registered with the manager then).
    // A failure shuts the socket down, logs "FAILED TO CONNECT TO PROXY" and
    // clears ok. State TS_CONNECTING on success.
    void connectToProxy(const znet::socket::NetAddr& destination, bool asynchronous, bool& ok);
    // The connection to the proxy is up: send the first request.
    virtual void onProxyConnected(bool& ok) = 0;
    // Reply bytes were added to reply(): go on with the handshake. Leaves the
    // state as it is while a reply is incomplete.
    virtual void onReplyBytes(bool& ok) = 0;
    // How many more reply bytes the current step may take (0: none awaited).
    virtual int replyRoom() const = 0;

    // Writes the whole of `data`; a short write logs `failure` and clears ok.
    void sendAll(const char* data, int length, const char* failure, bool& ok);
    // Reads what the proxy sent (at most replyRoom() bytes) into reply():
    // false when nothing has arrived yet (asynchronous) or on failure, which
    // logs `failure` and clears ok (the proxy closed, or a read error; a
    // bounded read that times out logs "TIMEOUT").
    bool readReply(int timeout, const char* failure, bool& ok);
    // connectToProxy, then, when synchronous, the whole handshake with
    // reads bounded by `timeout`: it must end in `doneState`, else the
    // socket is shut down, "FAILED TO CONNECT TO PROXY" logged and ok
    // cleared.
    void connectThroughProxy(const znet::socket::NetAddr& destination, bool asynchronous, bool& ok,
                             znet::socket::IntervalTime timeout, int doneState);
    bool synchronous() const { return synchronous_; }
    // The tunnel is open: the receiver gets code 2, then code 1 when reply
    // bytes are left over for it.
    void openTunnel();
    // The handshake failed: code 4 to the receiver, then the socket leaves
    // the manager (its close notification is not passed on a second time).
    void failTunnel();
    // Bytes behind the proxy's reply, to be read by the owner.
    void keepForOwner(const char* data, size_t length);

    std::vector<char>& reply() { return reply_; }
    const std::vector<char>& reply() const { return reply_; }

    std::string destinationHost_;
    unsigned short destinationPort_ = 0;
    std::string proxyHost_;
    unsigned short proxyPort_;
    P2PCENetManager* manager_;
    // Moved on by the network thread, read by the owner's (isConnected).
    std::atomic<int> tunnelState_{TS_IDLE};
    const int openState_;

  private:
    int takeLeftover(char* buffer, int length);

    // Runs the handshake on a blocking socket for as long as a reply is
    // awaited.
    void runSynchronously(int timeout, bool& ok);

    bool synchronous_ = false;
    std::vector<char> reply_;
    std::vector<char> leftover_;
    bool closeReported_ = false;
};
