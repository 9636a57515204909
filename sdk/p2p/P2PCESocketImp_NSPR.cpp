/*
 * Wraps one IPv4 descriptor in an object whose operations map onto znet::socket calls and whose
 * life is tracked in the atomic state_. A caller runs initialize, then bind or connect. A connect
 * that does not finish at once leaves SS_CONNECTING; triggerCallback then turns the first read or
 * write readiness into EV_CONNECTED and later ones into data events. Options go through the
 * setOption and option templates, which share one way of failing. shutdown ends the traffic and
 * marks the socket, while close frees the descriptor and drops the receiver. For UDP, the kernel's
 * error queue tells which destination refused a datagram.
 */
#include "sdk/p2p/P2PCESocketImp_NSPR.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "sdk/p2p/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/znet/dns/resolver.h"

using namespace znet::socket;

namespace {

using p2p::kModule;
// The longest createNetAddr may hold up its caller. Only a host name costs this wait: "ADDR_ANY"
// and dotted text are settled without the resolver.
constexpr int kResolveMilliseconds = 5000;
// The error bit of select() (SA_ERROR).
constexpr unsigned int kErrorBit = 256;

}  // namespace

P2PCESocketImp_NSPR::P2PCESocketImp_NSPR() = default;

// shutdown comes first because it works on socket_, which close sets to null. The calls are
// qualified since an override in a derived class is already gone when this destructor runs.
P2PCESocketImp_NSPR::~P2PCESocketImp_NSPR() {
    P2PCESocketImp_NSPR::shutdown();
    P2PCESocketImp_NSPR::close();
}

void P2PCESocketImp_NSPR::processEvent(void* /*socket*/, int /*event*/) {}

// type_ and state_ are written last, so a failed call does not leave the object looking
// initialized. When the non-blocking step fails, setNonBlocking has already closed the descriptor,
// and the state is SS_CLOSED.
void P2PCESocketImp_NSPR::initialize(int type, bool nonBlocking, bool& ok) {
    if (!ok) {
        return;
    }
    if (type != ST_TCP && type != ST_UDP) {
        ok = false;
        return;
    }
    socket_ = type == ST_TCP ? NewTCPSocket() : NewUDPSocket();
    if (socket_ == nullptr) {
        zlog_error(kModule, __func__, "Error allocating socket");
        ok = false;
        return;
    }
    if (nonBlocking) {
        setNonBlocking(ok);
        if (!ok) {
            zlog_error(kModule, __func__, "Error setting socket to non-blocking");
            return;
        }
    }
    type_ = type;
    state_ = SS_INITIALIZED;
}

void P2PCESocketImp_NSPR::setNonBlocking(bool& ok) {
    int on = 0;
    // The mode is read back after it is set; a failed set, a failed read or a mode that is still
    // off all count as failure. The error is logged before close, because close makes socket calls
    // of its own.
    if (SetNonBlocking(socket_, 1) != 0 || GetNonBlocking(socket_, &on) != 0 || on == 0) {
        zlog_error(kModule, __func__, "Error setting non-blocking");
        printP2PErrorForNSPRError();
        P2PCESocketImp_NSPR::close();
        ok = false;
    }
}

void P2PCESocketImp_NSPR::connect(const NetAddr& address, bool /*asynchronous*/, bool& ok,
                                  IntervalTime timeout) {
    if (!ok) {
        return;
    }
    // Zero means connected at once, as for a UDP socket, where connecting only fixes the peer, or
    // for a blocking TCP connect. No EV_CONNECTED follows in that case, because triggerCallback
    // gives it only from SS_CONNECTING.
    if (Connect(socket_, &address, timeout) == 0) {
        state_ = SS_CONNECTED;
        return;
    }
    // Taken straight after Connect, before any other call can replace the last error. The two
    // codes tested below mean that the connect is still under way, so ok stays true and the
    // outcome arrives later through triggerCallback.
    const int error = GetError();
    state_ = SS_CONNECTING;
    if (error == CONNECT_IN_PROGRESS_ERROR || error == WOULD_BLOCK_ERROR) {
        return;
    }
    printP2PErrorForNSPRError();
    zlog_error(kModule, __func__, "connection failure");
    ok = false;
}

void P2PCESocketImp_NSPR::bind(P2PString host, unsigned short port, bool& ok) {
    if (!ok) {
        return;
    }
    NetAddr address;
    createNetAddr(host, port, address);
    if (type_ != ST_UDP) {
        // reuseAddr() tells whether the option can be read, not its value, so on a working socket
        // this turns address reuse on.
        setReuseAddr(reuseAddr(), ok);
    }
    if (!ok) {
        return;
    }
    if (Bind(socket_, &address) == 0) {
        state_ = SS_BOUND;
    } else {
        zlog_debug(kModule, __func__, "bind failure");
        ok = false;
    }
}

// Can be called again: a second call finds socket_ null and only repeats the resets. shutDown_ is
// left alone, so isShutDown() still answers after the descriptor is gone.
void P2PCESocketImp_NSPR::close() {
    zlog_debug(kModule, __func__, "close called for socket=%p", static_cast<void*>(this));
    if (socket_ != nullptr) {
        if (Close(socket_, true) != 0) {
            zlog_error(kModule, __func__, "Error in znet::socket::Close");
        }
        socket_ = nullptr;
    }
    callback_ = nullptr;
    state_ = SS_CLOSED;
}

void P2PCESocketImp_NSPR::shutdown() {
    zlog_debug(kModule, __func__, "shutdown called for socket=%p", static_cast<void*>(this));
    if (socket_ != nullptr && Shutdown(socket_, SHUTDOWN_BOTH) != 0) {
        // A socket that never connected has nothing to shut down.
        if (GetError() != NOT_CONNECTED_ERROR) {
            zlog_error(kModule, __func__, "Error in znet::socket::Shutdown");
        }
    }
    // Set even when there is no socket or the system call failed, so the network manager sees the
    // mark in every case.
    state_ = SS_CLOSED;
    shutDown_ = true;
}

unsigned int P2PCESocketImp_NSPR::select(const unsigned int& actions, const unsigned int& timeout) {
    // An empty mask or a missing socket returns at once instead of waiting out the time-out.
    if (actions == 0 || socket_ == nullptr) {
        return 0;
    }
    PollDesc entry;
    entry.fd = socket_;
    entry.in_flags = 0;
    // The mask is tested bit by bit: 17 asks for SA_READ (1) and SA_WRITE (16). SA_CLOSE is 257,
    // that is 256 + 1, so as a mask it would mean error and read, not a bit of its own.
    if (actions & SA_READ) {
        entry.in_flags |= NET_POLL_READ;
    }
    if (actions & SA_WRITE) {
        entry.in_flags |= NET_POLL_WRITE;
    }
    if (actions & kErrorBit) {
        entry.in_flags |= NET_POLL_EXCEPT;
    }
    if (Poll(&entry, 1, timeout) < 1) {
        return 0;
    }
    unsigned int ready = 0;
    if ((actions & SA_READ) && (entry.out_flags & NET_POLL_READ)) {
        ready |= SA_READ;
    }
    if ((actions & SA_WRITE) && (entry.out_flags & NET_POLL_WRITE)) {
        ready |= SA_WRITE;
    }
    if ((actions & kErrorBit) && (entry.out_flags & NET_POLL_EXCEPT)) {
        ready |= kErrorBit;
    }
    return ready;
}

// Gives the system's result unchanged, so 0 means that a TCP peer has closed. The overload with a
// time-out uses 0 for "nothing yet" and -1 for a closed peer; callers must not mix the two
// conventions.
int P2PCESocketImp_NSPR::read(char* buffer, int length) {
    return Recv(socket_, buffer, length, 0, INTERVAL_NO_TIMEOUT);
}

int P2PCESocketImp_NSPR::read(char* buffer, int length, unsigned int timeout, int flags) {
    const int r = Recv(socket_, buffer, length, flags, timeout);
    if (r < 0) {
        return GetError() == IO_TIMEOUT_ERROR ? 0 : r;
    }
    if (r == 0) {
        zlog_debug(kModule, __func__, "read returned 0 for socket=%p", static_cast<void*>(this));
        return -1;
    }
    return r;
}

int P2PCESocketImp_NSPR::readFrom(char* buffer, int length, NetAddr& from) {
    // Cleared first, so a failed receive does not leave the sender of an earlier datagram in it.
    from = NetAddr();
    return RecvFrom(socket_, buffer, length, 0, &from, INTERVAL_NO_TIMEOUT);
}

int P2PCESocketImp_NSPR::write(const char* data, int length) {
    return Send(socket_, data, length, 0, INTERVAL_NO_TIMEOUT);
}

int P2PCESocketImp_NSPR::writeTo(const char* data, int length, const NetAddr& to) {
    return SendTo(socket_, data, length, 0, &to, INTERVAL_NO_TIMEOUT);
}

void P2PCESocketImp_NSPR::listen(int /*backlog*/, bool& /*ok*/) {}

void P2PCESocketImp_NSPR::armConnectedNotice() {
    int connected = SS_CONNECTED;
    if (type_ == ST_TCP) {
        // Only the step from SS_CONNECTED back to SS_CONNECTING is made. A socket that is still
        // connecting or already closed keeps its state, because the exchange fails.
        state_.compare_exchange_strong(connected, SS_CONNECTING);
    }
}

bool P2PCESocketImp_NSPR::getConnectionSuccess() {
    return true;
}

void P2PCESocketImp_NSPR::setReuseAddr(bool on, bool& ok) {
    // The check is needed here because setOption overwrites ok: without it, a false handed in by
    // bind could come back as true.
    if (!ok) {
        return;
    }
    setOption<int>(SetReuseAddr, on ? 1 : 0, "reuse address", ok);
}

bool P2PCESocketImp_NSPR::reuseAddr() {
    bool ok = true;
    option<int>(GetReuseAddr, "reuse addr", ok);
    return ok;
}

template <class T>
void P2PCESocketImp_NSPR::setOption(int (*set)(NetFileDesc*, T), T value, const char* what,
                                    bool& ok) {
    // The outcome replaces whatever ok held, so a caller that sets several options must look at ok
    // after each of them.
    ok = socket_ != nullptr && set(socket_, value) == 0;
    if (!ok) {
        zlog_error(kModule, __func__, "Error setting %s", what);
        printP2PErrorForNSPRError();
    }
}

template <class T>
T P2PCESocketImp_NSPR::option(int (*get)(NetFileDesc*, T*), const char* what, bool& ok) {
    // A failure returns 0, which noDelay and keepAlive pass on as false and the buffer sizes as 0;
    // only ok tells these from real values.
    T value = 0;
    ok = socket_ != nullptr && get(socket_, &value) == 0;
    if (!ok) {
        zlog_error(kModule, __func__, "Error getting %s", what);
        printP2PErrorForNSPRError();
        return 0;
    }
    return value;
}

void P2PCESocketImp_NSPR::setRecvBufferSize(unsigned int size, bool& ok) {
    setOption<unsigned int>(SetRecvBufferSize, size, "receive buffer size", ok);
}

unsigned int P2PCESocketImp_NSPR::recvBufferSize(bool& ok) {
    return option<unsigned int>(GetRecvBufferSize, "receive buffer size", ok);
}

void P2PCESocketImp_NSPR::setSendBufferSize(unsigned int size, bool& ok) {
    setOption<unsigned int>(SetSendBufferSize, size, "send buffer size", ok);
}

unsigned int P2PCESocketImp_NSPR::sendBufferSize(bool& ok) {
    return option<unsigned int>(GetSendBufferSize, "send buffer size", ok);
}

void P2PCESocketImp_NSPR::setNoDelay(bool on, bool& ok) {
    setOption<int>(SetNoDelay, on ? 1 : 0, "no delay", ok);
}

bool P2PCESocketImp_NSPR::noDelay(bool& ok) {
    return option<int>(GetNoDelay, "no delay", ok) != 0;
}

void P2PCESocketImp_NSPR::setKeepAlive(bool on, bool& ok) {
    setOption<int>(SetKeepAlive, on ? 1 : 0, "keep alive", ok);
}

bool P2PCESocketImp_NSPR::keepAlive(bool& ok) {
    return option<int>(GetKeepAlive, "keep alive", ok) != 0;
}

bool P2PCESocketImp_NSPR::markSocketVOIP() {
    if (socket_ == nullptr) {
        return false;
    }
    if (MarkSocketVOIP(socket_) != 0) {
        zlog_error(kModule, __func__, "Error marking voip socket");
        return false;
    }
    return true;
}

void P2PCESocketImp_NSPR::triggerEvent(void* socket, int event) {
    if (callback_ != nullptr) {
        callback_->processEvent(socket, event);
    } else {
        processEvent(socket, event);
    }
}

void P2PCESocketImp_NSPR::triggerCallback(SelectAction action) {
    void* self = static_cast<void*>(this);
    switch (action) {
        case SA_READ: {
            // The exchange succeeds for one caller only, so EV_CONNECTED is given once per
            // connect, whichever readiness comes first. When it is a read, EV_CONNECTED stands in
            // for EV_READ and the bytes stay unread in the socket.
            int connecting = SS_CONNECTING;
            if (state_.compare_exchange_strong(connecting, SS_CONNECTED)) {
                triggerEvent(self, EV_CONNECTED);
            } else {
                triggerEvent(self, EV_READ);
            }
            break;
        }
        case SA_WRITE: {
            int connecting = SS_CONNECTING;
            // Write readiness on a socket that is already connected is passed on only while
            // writeInterest_ is set; otherwise it is dropped without a notification.
            if (state_.compare_exchange_strong(connecting, SS_CONNECTED)) {
                triggerEvent(self, EV_CONNECTED);
            } else if (state_ == SS_CONNECTED && writeInterest_) {
                triggerEvent(self, EV_WRITABLE);
            }
            break;
        }
        case SA_ERROR:
            // Every state other than SS_CONNECTED yields EV_CONNECT_ERROR, including SS_CLOSED
            // after shutdown().
            triggerEvent(self, state_ == SS_CONNECTED ? EV_ERROR : EV_CONNECT_ERROR);
            break;
        case SA_CLOSE:
            triggerEvent(self, EV_CLOSED);
            break;
    }
}

void P2PCESocketImp_NSPR::getLocalInfo(P2PString& ip, unsigned short& port) const {
    NetAddr address;
    if (GetSockName(socket_, &address) != 0) {
        return;
    }
    // Sixteen bytes hold the longest dotted form: four groups of three digits, three dots and the
    // terminating zero.
    char text[16] = {};
    if (NetAddrToString(&address, text, sizeof text) == NET_SUCCESS) {
        ip = text;
        port = address.port;
    }
}

const char* P2PCESocketImp_NSPR::errorMeaning(int error) {
    // By the meaning of the system's error numbers.
    switch (error) {
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
            return "*** ERROR NetworkConnectionClosed";
        case EADDRINUSE:
            return "*** ERROR netAddressInUse";
        case EFAULT:
        case EAFNOSUPPORT:
        case EADDRNOTAVAIL:
            return "*** ERROR netInvalidNetworkAddress";
        case ETIMEDOUT:
        case ETIME:
            return "*** ERROR netConnectionTimeout";
        case ECONNREFUSED:
            return "*** ERROR netConnectionRefused";
        case ENETUNREACH:
            return "*** ERROR netNetworkInterfaceFailure";
        default:
            return "unhandled NSPR network result";
    }
}

int P2PCESocketImp_NSPR::takePendingError() {
    int error = 0;
    if (socket_ == nullptr || GetPendingError(socket_, &error) != 0) {
        return 0;
    }
    return error;
}

bool P2PCESocketImp_NSPR::setReportRefusals(bool on) {
    const int value = on ? 1 : 0;
    // With IP_RECVERR on, Linux queues ICMP errors for the socket, and takeRefusal reads them from
    // that queue.
    return socket_ != nullptr &&
           ::setsockopt(socket_->osfd, IPPROTO_IP, IP_RECVERR, &value, sizeof value) == 0;
}

bool P2PCESocketImp_NSPR::takeRefusal(NetAddr& destination, int& error) {
    if (socket_ == nullptr) {
        return false;
    }
    sockaddr_in to{};
    char control[512];
    // One byte is enough: the queue returns the start of the refused datagram as data, and that
    // content is not used here. The destination comes through msg_name and the error number
    // through the control messages.
    char data[1];
    iovec io{data, sizeof data};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // MSG_ERRQUEUE reads the error queue instead of received datagrams, and MSG_DONTWAIT makes an
    // empty queue return false at once rather than block.
    if (::recvmsg(socket_->osfd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        return false;
    }
    error = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
            sock_extended_err e;
            // Copied out rather than cast, since the control buffer is a plain char array with no
            // promised alignment for the structure.
            std::memcpy(&e, CMSG_DATA(c), sizeof e);
            error = static_cast<int>(e.ee_errno);
        }
    }
    // The kernel gives network byte order, while NetAddr is filled in host order here, so the
    // result can be compared directly with an address such as the STUN client's server.
    destination.ip = ntohl(to.sin_addr.s_addr);
    destination.port = ntohs(to.sin_port);
    return true;
}

void P2PCESocketImp_NSPR::printP2PErrorForNSPRError() {
    const int error = GetError();
    zlog_error(kModule, __func__, "*** ERROR = %d", error);
    zlog_error(kModule, __func__, "%s", errorMeaning(error));
}

void P2PCESocketImp_NSPR::createNetAddr(P2PString host, unsigned short port, NetAddr& out) {
    out = NetAddr();
    if (host == "ADDR_ANY") {
        out.ip = Ntohl(Htonl(NET_ADDR_ANY));
    } else if (StringToNetAddr(host.c_str(), &out) != NET_SUCCESS) {
        out = NetAddr();
        znet::dns::synch_resolver resolver(host, kResolveMilliseconds);
        // Only the first address of the answer is tried. If there is none, or its text does not
        // convert, out keeps address 0.
        if (resolver.host() && !resolver.host()->addresses.empty()) {
            NetAddr resolved;
            if (StringToNetAddr(resolver.host()->addresses.front().c_str(), &resolved) ==
                NET_SUCCESS) {
                out = resolved;
            }
        }
    }
    out.port = port;
}

void P2PCESocketImp_NSPR::extractInfoFromNetAddr(const NetAddr& address, P2PString& host,
                                                 unsigned short& port) {
    port = address.port;
    // Zeroed, so host becomes an empty string if the conversion writes nothing.
    char text[255] = {};
    NetAddrToString(&address, text, sizeof text);
    host = text;
}
