#pragma once
// The one socket class of the peer-to-peer library: a thin object over a
// znet::socket descriptor (IPv4 TCP or UDP, optionally non-blocking) that
// binds, connects, sends and receives, reads and sets options, resolves
// host names, and turns the readiness that the network manager reports
// (triggerCallback) into notifications of one receiver.
//
// Failures are reported through an ok flag passed by reference: an
// operation that takes one does nothing when it is already false and
// clears it on failure (the option calls store their own outcome in it).
// Nothing here throws, except name resolution in createNetAddr when the
// DNS service itself cannot be made.
//
// A socket registered with a network manager is not closed or destroyed
// before the manager has dropped it (after the close notification that
// follows stopProcessing) or has ended.

#include <atomic>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/znet/socket.h"

class P2PCESocketImp_NSPR : public virtual IP2PCEGenericCB {
  public:
    // Readiness kinds the network manager hands to triggerCallback, and the
    // bits of select().
    enum SelectAction : unsigned int {
        SA_READ = 1,
        SA_WRITE = 16,
        SA_ERROR = 256,
        SA_CLOSE = 257,
    };
    enum SocketType { ST_NONE = 0, ST_TCP = 1, ST_UDP = 2 };
    enum SocketState {
        SS_NONE = 0,
        SS_INITIALIZED = 1,
        SS_BOUND = 2,
        SS_CONNECTING = 3,
        SS_CONNECTED = 4,
        SS_CLOSED = 5,
    };
    // Codes given to the receiver's processEvent.
    enum Notification {
        EV_CONNECT_ERROR = 0,  // error while not connected (a connect failed)
        EV_READ = 1,           // data can be read
        EV_CONNECTED = 2,      // a pending connect has completed
        EV_ERROR = 3,          // error on a connected socket
        EV_CLOSED = 4,         // shut down and left the network manager
        EV_WRITABLE = 5,       // a connected socket with write interest can take more bytes
    };

    P2PCESocketImp_NSPR();
    // shutdown() and close() of this class.
    ~P2PCESocketImp_NSPR() override;
    P2PCESocketImp_NSPR(const P2PCESocketImp_NSPR&) = delete;
    P2PCESocketImp_NSPR& operator=(const P2PCESocketImp_NSPR&) = delete;

    // Does nothing here.
    void processEvent(void* socket, int event) override;

    // Creates a TCP (ST_TCP) or UDP (ST_UDP) socket.
    virtual void initialize(int type, bool nonBlocking, bool& ok);
    // Connects; a non-blocking socket whose connect is under way is left
    // connecting with ok untouched. The flag and the time-out are not used.
    virtual void connect(const znet::socket::NetAddr& address, bool asynchronous, bool& ok,
                         znet::socket::IntervalTime timeout);
    // Binds to the host text (see createNetAddr) and port. A TCP socket gets
    // address reuse first; a UDP socket does not, so that no other process
    // can bind the same port and take its datagrams.
    virtual void bind(P2PString host, unsigned short port, bool& ok);
    // Closes the descriptor and frees its record; clears the receiver.
    virtual void close();
    // Shuts both directions down and flags the socket for the network
    // manager, which drops it at its next rebuild; the descriptor stays open.
    virtual void shutdown();
    // Polls this socket alone for the SelectAction bits in `actions` for up
    // to `timeout` ms; the bits that are ready, 0 when none or on failure.
    [[nodiscard]] virtual unsigned int select(const unsigned int& actions,
                                              const unsigned int& timeout);
    [[nodiscard]] virtual int read(char* buffer, int length);
    // Receives with `flags`: 0 on the I/O time-out error, -1 when the peer
    // has closed, else the system's result.
    [[nodiscard]] virtual int read(char* buffer, int length, unsigned int timeout, int flags);
    [[nodiscard]] virtual int readFrom(char* buffer, int length, znet::socket::NetAddr& from);
    [[nodiscard]] virtual int write(const char* data, int length);
    [[nodiscard]] virtual int writeTo(const char* data, int length,
                                      const znet::socket::NetAddr& to);
    // Does nothing.
    virtual void listen(int backlog, bool& ok);
    // After a non-blocking TCP connect: one that completed at once is
    // marked as still connecting, so that the network manager's first write
    // readiness reports EV_CONNECTED as for a pending one. A proxy tunnel
    // keeps its own: it reports the opening itself, once.
    virtual void armConnectedNotice();
    // Always true.
    virtual bool getConnectionSuccess();

    virtual void setReuseAddr(bool on, bool& ok);
    // True when the option could be read, whatever its value.
    virtual bool reuseAddr();
    virtual void setRecvBufferSize(unsigned int size, bool& ok);
    virtual unsigned int recvBufferSize(bool& ok);
    virtual void setSendBufferSize(unsigned int size, bool& ok);
    virtual unsigned int sendBufferSize(bool& ok);
    virtual void setNoDelay(bool on, bool& ok);
    virtual bool noDelay(bool& ok);
    virtual void setKeepAlive(bool on, bool& ok);
    virtual bool keepAlive(bool& ok);
    // This platform has no VoIP service type: true whenever a socket exists.
    [[nodiscard]] virtual bool markSocketVOIP();
    // Delivers a notification: to the registered receiver, or to this
    // object's own processEvent when there is none.
    virtual void triggerEvent(void* socket, int event);

    znet::socket::NetFileDesc* rawSocket() const { return socket_; }
    // The receiver of notifications (not owned); null removes it.
    void registerCallback(IP2PCEGenericCB* receiver) { callback_ = receiver; }
    // Turns a readiness kind into a notification (network manager thread).
    void triggerCallback(SelectAction action);
    // The bound address and port; unchanged on failure.
    void getLocalInfo(P2PString& ip, unsigned short& port) const;
    // Reads and so clears the socket's pending error: its number, 0 when
    // there is none or no socket.
    [[nodiscard]] int takePendingError();
    // An unconnected UDP socket learns of refused datagrams only while this
    // is on: each ICMP error then waits, with the destination the datagram
    // was sent to, until takeRefusal reads it. Turning it off drops what
    // waits. False when the socket does not take it.
    bool setReportRefusals(bool on);
    // The next error waiting (setReportRefusals): the destination of the
    // datagram it answers and its error number; false when none waits.
    // Each must be read: the socket reports errors until none waits.
    bool takeRefusal(znet::socket::NetAddr& destination, int& error);
    // Logs the last socket error and its meaning.
    void printP2PErrorForNSPRError();
    // The line printP2PErrorForNSPRError gives for a system error number.
    static const char* errorMeaning(int error);

    // While set, the network manager polls the connected socket for
    // writability and reports EV_WRITABLE (for a writer that keeps the tail
    // of a short write); the manager must be woken (wake()) to see a change.
    void setWriteInterest(bool on) { writeInterest_ = on; }
    bool writeInterest() const { return writeInterest_.load(); }

    int getSocketType() const { return type_; }
    int getState() const { return state_.load(); }
    bool isShutDown() const { return shutDown_.load(); }

    // "ADDR_ANY", dotted IPv4 text, or a name resolved through the DNS
    // service (up to 5 s); an unresolved name leaves address 0. The port is
    // stored in every case.
    static void createNetAddr(P2PString host, unsigned short port, znet::socket::NetAddr& out);
    static void extractInfoFromNetAddr(const znet::socket::NetAddr& address, P2PString& host,
                                       unsigned short& port);

  protected:
    void setNonBlocking(bool& ok);

    znet::socket::NetFileDesc* socket_ = nullptr;
    IP2PCEGenericCB* callback_ = nullptr;
    std::atomic<int> state_{SS_NONE};
    std::atomic<bool> shutDown_{false};
    std::atomic<bool> writeInterest_{false};
    int type_ = ST_NONE;

  private:
    // One option through its znet setter or getter; a failure clears `ok`
    // and is logged with `what`.
    template <class T>
    void setOption(int (*set)(znet::socket::NetFileDesc*, T), T value, const char* what, bool& ok);
    template <class T>
    T option(int (*get)(znet::socket::NetFileDesc*, T*), const char* what, bool& ok);
};
