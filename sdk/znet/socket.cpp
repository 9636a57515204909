#include "sdk/znet/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace znet {
namespace socket {

namespace {

// Entries up to this many are polled from the stack.
constexpr int kStackPollEntries = 64;
constexpr char kWakeUpByte = 0x38;
constexpr int kDrainSize = 1024;

// A null record stands for an invalid descriptor, which the system refuses
// with EBADF.
int osfdOf(const NetFileDesc* fd) {
    return fd != nullptr ? fd->osfd : -1;
}

sockaddr_in toSystem(const NetAddr& a) {
    sockaddr_in s;
    std::memset(&s, 0, sizeof s);
    s.sin_family = AF_INET;
    s.sin_port = htons(a.port);
    s.sin_addr.s_addr = htonl(a.ip);
    return s;
}

NetAddr fromSystem(const sockaddr_in& s) {
    NetAddr a;
    a.ip = ntohl(s.sin_addr.s_addr);
    a.port = ntohs(s.sin_port);
    return a;
}

NetFileDesc* newRecord(int osfd) {
    auto* fd = new NetFileDesc();
    fd->osfd = osfd;
    return fd;
}

NetFileDesc* newSocket(int type) {
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return s >= 0 ? newRecord(s) : nullptr;
}

template <class T>
int getOption(NetFileDesc* fd, int level, int name, T* out) {
    int value = 0;
    socklen_t length = sizeof value;
    const int r = ::getsockopt(osfdOf(fd), level, name, &value, &length);
    if (r == 0 && out != nullptr) {
        *out = static_cast<T>(value);
    }
    return r;
}

int setOption(NetFileDesc* fd, int level, int name, int value) {
    return ::setsockopt(osfdOf(fd), level, name, &value, sizeof value);
}

int closeRecord(NetFileDesc* fd, bool freeRecord) {
    const int r = ::close(osfdOf(fd));
    if (fd != nullptr) {
        fd->osfd = -1;
        if (freeRecord) {
            delete fd;
        }
    }
    return r;
}

}  // namespace

NetFileDesc* NewTCPSocket() {
    return newSocket(SOCK_STREAM);
}

NetFileDesc* NewUDPSocket() {
    return newSocket(SOCK_DGRAM);
}

int Bind(NetFileDesc* fd, const NetAddr* addr) {
    if (addr == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const sockaddr_in s = toSystem(*addr);
    return ::bind(osfdOf(fd), reinterpret_cast<const sockaddr*>(&s), sizeof s);
}

int Listen(NetFileDesc* fd, int backlog) {
    return ::listen(osfdOf(fd), backlog);
}

int Connect(NetFileDesc* fd, const NetAddr* addr, IntervalTime /*timeout*/) {
    if (addr == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const sockaddr_in s = toSystem(*addr);
    return ::connect(osfdOf(fd), reinterpret_cast<const sockaddr*>(&s), sizeof s);
}

NetFileDesc* Accept(NetFileDesc* fd, NetAddr* peer, IntervalTime /*timeout*/) {
    sockaddr_in s;
    socklen_t length = sizeof s;
    std::memset(&s, 0, sizeof s);
    const int accepted =
        ::accept4(osfdOf(fd), reinterpret_cast<sockaddr*>(&s), &length, SOCK_CLOEXEC);
    if (accepted < 0) {
        return nullptr;
    }
    if (peer != nullptr) {
        *peer = fromSystem(s);
    }
    return newRecord(accepted);
}

int GetSockName(NetFileDesc* fd, NetAddr* addr) {
    sockaddr_in s;
    socklen_t length = sizeof s;
    std::memset(&s, 0, sizeof s);
    const int r = ::getsockname(osfdOf(fd), reinterpret_cast<sockaddr*>(&s), &length);
    if (r == 0 && addr != nullptr) {
        *addr = fromSystem(s);
    }
    return r;
}

int Shutdown(NetFileDesc* fd, ShutdownHow how) {
    const int h = how == SHUTDOWN_RCV ? SHUT_RD : how == SHUTDOWN_SEND ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(osfdOf(fd), h);
}

int Close(NetFileDesc* fd, bool freeRecord) {
    return closeRecord(fd, freeRecord);
}

int GetError() {
    return errno;
}

int Send(NetFileDesc* fd, const void* buffer, int length, int flags, IntervalTime /*timeout*/) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(
        ::send(osfdOf(fd), buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int Recv(NetFileDesc* fd, void* buffer, int length, int flags, IntervalTime /*timeout*/) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::recv(osfdOf(fd), buffer, static_cast<size_t>(length), flags));
}

int SendTo(NetFileDesc* fd, const void* buffer, int length, int flags, const NetAddr* to,
           IntervalTime /*timeout*/) {
    if (to == nullptr || length < 0) {
        errno = to == nullptr ? EFAULT : EINVAL;
        return -1;
    }
    const sockaddr_in s = toSystem(*to);
    return static_cast<int>(::sendto(osfdOf(fd), buffer, static_cast<size_t>(length),
                                     flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s),
                                     sizeof s));
}

int RecvFrom(NetFileDesc* fd, void* buffer, int length, int flags, NetAddr* from,
             IntervalTime /*timeout*/) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_in s;
    socklen_t size = sizeof s;
    std::memset(&s, 0, sizeof s);
    const int r = static_cast<int>(::recvfrom(osfdOf(fd), buffer, static_cast<size_t>(length),
                                              flags, reinterpret_cast<sockaddr*>(&s), &size));
    if (r >= 0 && from != nullptr) {
        *from = fromSystem(s);
    }
    return r;
}

int GetKeepAlive(NetFileDesc* fd, int* on) {
    return getOption(fd, SOL_SOCKET, SO_KEEPALIVE, on);
}
int SetKeepAlive(NetFileDesc* fd, int on) {
    return setOption(fd, SOL_SOCKET, SO_KEEPALIVE, on);
}
int GetNoDelay(NetFileDesc* fd, int* on) {
    return getOption(fd, IPPROTO_TCP, TCP_NODELAY, on);
}
int SetNoDelay(NetFileDesc* fd, int on) {
    return setOption(fd, IPPROTO_TCP, TCP_NODELAY, on);
}
int GetSendBufferSize(NetFileDesc* fd, unsigned* size) {
    return getOption(fd, SOL_SOCKET, SO_SNDBUF, size);
}
int SetSendBufferSize(NetFileDesc* fd, unsigned size) {
    return setOption(fd, SOL_SOCKET, SO_SNDBUF, size > INT_MAX ? INT_MAX : static_cast<int>(size));
}
int GetRecvBufferSize(NetFileDesc* fd, unsigned* size) {
    return getOption(fd, SOL_SOCKET, SO_RCVBUF, size);
}
int SetRecvBufferSize(NetFileDesc* fd, unsigned size) {
    return setOption(fd, SOL_SOCKET, SO_RCVBUF, size > INT_MAX ? INT_MAX : static_cast<int>(size));
}
int GetReuseAddr(NetFileDesc* fd, int* on) {
    return getOption(fd, SOL_SOCKET, SO_REUSEADDR, on);
}
int SetReuseAddr(NetFileDesc* fd, int on) {
    return setOption(fd, SOL_SOCKET, SO_REUSEADDR, on);
}
int GetPendingError(NetFileDesc* fd, int* error) {
    return getOption(fd, SOL_SOCKET, SO_ERROR, error);
}

int GetNonBlocking(NetFileDesc* fd, int* on) {
    const int flags = ::fcntl(osfdOf(fd), F_GETFL);
    if (flags == -1) {
        return 1;
    }
    if (on != nullptr) {
        *on = flags & O_NONBLOCK;
    }
    return 0;
}

int SetNonBlocking(NetFileDesc* fd, int on) {
    const int flags = ::fcntl(osfdOf(fd), F_GETFL);
    if (flags == -1) {
        return -1;
    }
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(osfdOf(fd), F_SETFL, wanted) == -1 ? 1 : 0;
}

int StringToNetAddr(const char* text, NetAddr* addr) {
    in_addr a;
    if (text == nullptr || addr == nullptr || ::inet_aton(text, &a) == 0) {
        return 1;
    }
    addr->ip = ntohl(a.s_addr);
    addr->port = 0;
    return NET_SUCCESS;
}

int NetAddrToString(const NetAddr* addr, char* buffer, unsigned length) {
    if (addr == nullptr || buffer == nullptr || length == 0) {
        return 1;
    }
    in_addr a;
    a.s_addr = htonl(addr->ip);
    const socklen_t size =
        length > INET_ADDRSTRLEN ? INET_ADDRSTRLEN : static_cast<socklen_t>(length);
    return ::inet_ntop(AF_INET, &a, buffer, size) != nullptr ? NET_SUCCESS : 1;
}

int GetLocalIP(char* buffer, unsigned length) {
    if (buffer == nullptr || length == 0) {
        return 1;
    }
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
                (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) {
                continue;
            }
            const auto* s = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (::inet_ntop(AF_INET, &s->sin_addr, text, sizeof text) != nullptr) {
                break;
            }
            std::strcpy(text, "0.0.0.0");
        }
        ::freeifaddrs(list);
    }
    const std::size_t needed = std::strlen(text) + 1;
    const std::size_t n = needed <= length ? needed : length;
    std::memcpy(buffer, text, n - 1);
    buffer[n - 1] = '\0';
    return needed <= length ? NET_SUCCESS : 1;
}

hostent* GetHostByName(const char* name) {
    // The reentrant lookup into storage of the calling thread, so that
    // lookups on several threads never overwrite each other's results.
    thread_local hostent entry;
    thread_local std::vector<char> storage(1024);
    if (name == nullptr) {
        return nullptr;
    }
    for (;;) {
        hostent* result = nullptr;
        int error = 0;
        const int r =
            ::gethostbyname_r(name, &entry, storage.data(), storage.size(), &result, &error);
        if (r == ERANGE && storage.size() < (1u << 20)) {
            storage.resize(storage.size() * 2);
            continue;
        }
        return r == 0 ? result : nullptr;
    }
}

uint32_t Htonl(uint32_t v) {
    return htonl(v);
}
uint32_t Ntohl(uint32_t v) {
    return ntohl(v);
}
uint16_t Htons(uint16_t v) {
    return htons(v);
}
uint16_t Ntohs(uint16_t v) {
    return ntohs(v);
}

int Poll(PollDesc* entries, int count, IntervalTime timeout) {
    if (count < 0 || (count > 0 && entries == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    pollfd onStack[kStackPollEntries];
    std::vector<pollfd> onHeap;
    pollfd* fds = onStack;
    if (count > kStackPollEntries) {
        onHeap.resize(static_cast<std::size_t>(count));
        fds = onHeap.data();
    }
    for (int i = 0; i < count; ++i) {
        fds[i].fd = osfdOf(entries[i].fd);
        fds[i].events = entries[i].in_flags;
        fds[i].revents = 0;
        // A result from an earlier poll never survives into this one.
        entries[i].out_flags = 0;
    }
    const int wait = timeout == INTERVAL_NO_TIMEOUT ? -1
                     : timeout > INT_MAX            ? INT_MAX
                                                    : static_cast<int>(timeout);
    const int r = ::poll(fds, static_cast<nfds_t>(count), wait);
    if (r > 0) {
        for (int i = 0; i < count; ++i) {
            entries[i].out_flags = fds[i].revents;
        }
    }
    return r;
}

NetFileDesc* NewPollableEvent() {
    // A pipe: setting it is one write and draining it one read, where a
    // loopback TCP pair took a connection to make and the network stack's
    // send and receive (its acknowledgement included) for every wake-up.
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        return nullptr;
    }
    auto* written = new (std::nothrow) NetFileDesc;
    auto* waiting = new (std::nothrow) NetFileDesc;
    if (written == nullptr || waiting == nullptr) {
        delete written;
        delete waiting;
        ::close(fds[0]);
        ::close(fds[1]);
        errno = ENOMEM;
        return nullptr;
    }
    written->osfd = fds[1];
    waiting->osfd = fds[0];
    waiting->pollable = true;
    waiting->peer = written;
    return waiting;
}

int SetPollableEvent(NetFileDesc* event) {
    if (event == nullptr || event->peer == nullptr) {
        errno = EBADF;
        return -1;
    }
    const char byte = kWakeUpByte;
    ssize_t n;
    do {
        n = ::write(event->peer->osfd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    // A full pipe holds wake-ups its reader has still to drain: this one
    // is among them.
    return n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? NET_SUCCESS : -1;
}

int WaitForPollableEvent(NetFileDesc* event) {
    if (event == nullptr) {
        errno = EBADF;
        return -1;
    }
    char drain[kDrainSize];
    ssize_t r;
    do {
        r = ::read(event->osfd, drain, sizeof drain);
    } while (r < 0 && errno == EINTR);
    // 0 bytes: the written end is gone and no wake-up can come any more.
    return r > 0 ? NET_SUCCESS : -1;
}

int DestroyPollableEvent(NetFileDesc* event) {
    if (event == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (event->peer != nullptr) {
        closeRecord(event->peer, true);
        event->peer = nullptr;
    }
    return closeRecord(event, true);
}

int MarkSocketVOIP(NetFileDesc* /*fd*/) {
    return NET_SUCCESS;
}

}  // namespace socket
}  // namespace znet

using namespace znet::socket;

int NewTCPSocketPair(NetFileDesc* pair[2]) {
    if (pair == nullptr) {
        return -1;
    }
    pair[0] = nullptr;
    pair[1] = nullptr;
    NetFileDesc* listener = NewTCPSocket();
    bool ok = listener != nullptr;
    NetAddr loopback;
    loopback.ip = INADDR_LOOPBACK;
    NetAddr listening;
    ok = ok && Bind(listener, &loopback) == 0 && GetSockName(listener, &listening) == 0 &&
         Listen(listener, 5) == 0;
    if (ok) {
        pair[0] = NewTCPSocket();
        ok = pair[0] != nullptr;
    }
    if (ok) {
        int r;
        do {
            r = Connect(pair[0], &listening, INTERVAL_NO_TIMEOUT);
        } while (r != 0 && errno == EINTR);
        ok = r == 0 || errno == EISCONN;
    }
    NetAddr local;
    ok = ok && GetSockName(pair[0], &local) == 0;
    NetAddr accepted;
    if (ok) {
        do {
            pair[1] = Accept(listener, &accepted, INTERVAL_NO_TIMEOUT);
        } while (pair[1] == nullptr && errno == EINTR);
        // Only our own connection: a stranger's connection to the port is refused.
        ok = pair[1] != nullptr && accepted.port == local.port && accepted.ip == local.ip;
    }
    if (listener != nullptr) {
        Close(listener, true);
    }
    ok = ok && SetNonBlocking(pair[0], 1) == 0 && SetNonBlocking(pair[1], 1) == 0;
    if (!ok) {
        for (int i = 0; i < 2; ++i) {
            if (pair[i] != nullptr) {
                Close(pair[i], true);
                pair[i] = nullptr;
            }
        }
        return -1;
    }
    return 0;
}
