/*
 * Exercises the znet socket layer on the machine's real network stack, over loopback sockets,
 * socket pairs and pollable events. The stream tests open a Listener, connect a client to the
 * address it recorded and then accept the other end on the same thread; this works because the
 * kernel completes a connection into the listen queue before Accept runs. Calls answer with a
 * count, a status or a pointer, and GetError gives the reason for a failure, so it is read before
 * the next call can change it. Each test gives back the descriptors it opened.
 */
#include "sdk/znet/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using namespace znet::socket;

namespace {

constexpr uint32_t kLoopback = 0x7f000001;

// Port 0 lets the system choose a port at bind time. Tests also pass a recognisable port, such as
// 1234, to see whether a call wrote to the address.
NetAddr loopback(uint16_t port = 0) {
    NetAddr a;
    a.ip = kLoopback;
    a.port = port;
    return a;
}

// Whether an interface other than the loopback is up with an IPv4 address.
bool hasOutsideInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    // The walk uses its own pointer, because the head of the list is still needed to free all of
    // it.
    for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        found = i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
                (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_LOOPBACK) == 0;
    }
    ::freeifaddrs(list);
    return found;
}

// A TCP socket listening on 127.0.0.1 at a port the system picks.
struct Listener {
    // The checks are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. A failure here is recorded and the test goes on.
    Listener() {
        fd = NewTCPSocket();
        NetAddr any = loopback();
        EXPECT_EQ(Bind(fd, &any), 0);
        EXPECT_EQ(Listen(fd, 5), 0);
        // The bind asked for port 0, so the port clients must connect to is known only by asking
        // the socket afterwards.
        EXPECT_EQ(GetSockName(fd, &address), 0);
        EXPECT_EQ(address.ip, kLoopback);
        EXPECT_NE(address.port, 0);
    }
    ~Listener() { Close(fd, true); }
    NetFileDesc* fd = nullptr;
    NetAddr address;
};

TEST(SocketTest, TcpConnectAcceptSendReceive) {
    Listener listener;
    NetFileDesc* client = NewTCPSocket();
    ASSERT_NE(client, nullptr);
    // Returns before anyone has accepted: the connection waits in the listener's queue, which was
    // opened with a backlog of 5.
    ASSERT_EQ(Connect(client, &listener.address, INTERVAL_NO_TIMEOUT), 0);
    NetAddr local;
    ASSERT_EQ(GetSockName(client, &local), 0);

    NetAddr peer;
    NetFileDesc* server = Accept(listener.fd, &peer, INTERVAL_NO_TIMEOUT);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(peer.ip, kLoopback);
    EXPECT_EQ(peer.port, local.port);

    EXPECT_EQ(Send(client, "hello", 5, 0, 0), 5);
    // Zeroed so that the 5 bytes received are followed by a terminator, as the string comparison
    // needs.
    char buffer[16] = {};
    EXPECT_EQ(Recv(server, buffer, sizeof buffer, 0, 0), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(Send(server, "back", 4, 0, 0), 4);
    EXPECT_EQ(Recv(client, buffer, sizeof buffer, 0, 0), 4);

    EXPECT_EQ(Shutdown(client, SHUTDOWN_SEND), 0);
    EXPECT_EQ(Recv(server, buffer, sizeof buffer, 0, 0), 0);  // the end of the stream
    EXPECT_EQ(Close(client, true), 0);
    // Sending on a connection the peer closed fails instead of raising SIGPIPE.
    int result = 0;
    // The first send can still succeed, since the peer's reset comes back only in answer to it.
    // The loop repeats until a send fails, at most 50 times.
    for (int i = 0; i < 50 && result >= 0; ++i) {
        result = Send(server, "x", 1, 0, 0);
    }
    EXPECT_EQ(result, -1);
    // Which of the two errors appears depends on how the reset and the send fall in time.
    EXPECT_TRUE(GetError() == EPIPE || GetError() == CONNECT_RESET_ERROR) << GetError();
    EXPECT_EQ(Close(server, true), 0);
}

TEST(SocketTest, PollTimesOutAndClearsEarlierResults) {
    Listener listener;
    PollDesc entry;
    entry.fd = listener.fd;
    entry.in_flags = NET_POLL_READ;
    entry.out_flags = NET_POLL_READ | NET_POLL_ERR;  // left over from an earlier poll
    // A timeout of 0 returns at once. With nothing ready, the stale out_flags must be overwritten
    // with 0 rather than kept.
    EXPECT_EQ(Poll(&entry, 1, 0), 0);
    EXPECT_EQ(entry.out_flags, 0);
    EXPECT_EQ(Poll(&entry, 1, 5), 0);

    NetFileDesc* client = NewTCPSocket();
    ASSERT_EQ(Connect(client, &listener.address, 0), 0);
    // A connection waiting to be accepted makes the listening socket readable.
    EXPECT_EQ(Poll(&entry, 1, INTERVAL_NO_TIMEOUT), 1);
    EXPECT_NE(entry.out_flags & NET_POLL_READ, 0);
    NetFileDesc* server = Accept(listener.fd, nullptr, 0);
    ASSERT_NE(server, nullptr);

    // Many entries, and an entry without a descriptor.
    PollDesc many[80];
    for (PollDesc& p : many) {
        p.fd = client;
        p.in_flags = NET_POLL_WRITE;
    }
    many[79].fd = nullptr;
    many[79].out_flags = NET_POLL_READ;
    // Entries 0 to 78 share the writable client and count one each, giving 79. The one with a null
    // descriptor is not counted, and its leftover flag is cleared.
    EXPECT_EQ(Poll(many, 80, 0), 79);
    EXPECT_EQ(many[0].out_flags, NET_POLL_WRITE);
    EXPECT_EQ(many[79].out_flags, 0);

    Close(server, true);
    Close(client, true);
}

TEST(SocketTest, NonBlockingCallsAndErrors) {
    Listener listener;
    ASSERT_EQ(SetNonBlocking(listener.fd, 1), 0);
    int on = 0;
    ASSERT_EQ(GetNonBlocking(listener.fd, &on), 0);
    EXPECT_NE(on, 0);
    NetAddr untouched = loopback(1234);
    EXPECT_EQ(Accept(listener.fd, &untouched, 0), nullptr);
    EXPECT_EQ(GetError(), WOULD_BLOCK_ERROR);
    // The port given beforehand is still there, so a failed Accept leaves the caller's address
    // alone.
    EXPECT_EQ(untouched.port, 1234);

    NetFileDesc* client = NewTCPSocket();
    ASSERT_EQ(SetNonBlocking(client, 1), 0);
    // On the loopback a non-blocking connect may finish at once or still be under way, so both
    // outcomes are accepted.
    const int r = Connect(client, &listener.address, 0);
    EXPECT_TRUE(r == 0 || GetError() == CONNECT_IN_PROGRESS_ERROR ||
                GetError() == WOULD_BLOCK_ERROR);
    PollDesc entry{client, NET_POLL_WRITE, 0};
    // Writability marks the end of the connect. Without this wait, the receive below could fail
    // for being unconnected instead of for having no data.
    EXPECT_EQ(Poll(&entry, 1, INTERVAL_NO_TIMEOUT), 1);
    char buffer[8];
    EXPECT_EQ(Recv(client, buffer, sizeof buffer, 0, 0), -1);
    EXPECT_EQ(GetError(), WOULD_BLOCK_ERROR);
    Close(client, true);

    // Off clears that flag alone.
    const int osfd = listener.fd->osfd;
    // O_APPEND serves only as a second flag next to O_NONBLOCK, to show that it survives.
    ASSERT_EQ(fcntl(osfd, F_SETFL, fcntl(osfd, F_GETFL) | O_APPEND), 0);
    ASSERT_EQ(SetNonBlocking(listener.fd, 0), 0);
    EXPECT_EQ(fcntl(osfd, F_GETFL) & (O_APPEND | O_NONBLOCK), O_APPEND);
    ASSERT_EQ(GetNonBlocking(listener.fd, &on), 0);
    EXPECT_EQ(on, 0);

    // A port nobody listens on any more refuses the connection.
    NetFileDesc* gone = NewTCPSocket();
    NetAddr any = loopback();
    NetAddr freed;
    // Binding and closing yields a port number that was free a moment ago, with no listener behind
    // it.
    ASSERT_EQ(Bind(gone, &any), 0);
    ASSERT_EQ(GetSockName(gone, &freed), 0);
    Close(gone, true);
    NetFileDesc* refused = NewTCPSocket();
    EXPECT_EQ(Connect(refused, &freed, 0), -1);
    EXPECT_EQ(GetError(), CONNECT_REFUSED_ERROR);
    // A second bind of a bound socket.
    EXPECT_EQ(Bind(listener.fd, &any), -1);
    EXPECT_EQ(GetError(), IO_ERROR);
    Close(refused, true);
}

TEST(SocketTest, AcceptedDescriptorZeroIsASocket) {
    Listener listener;
    NetFileDesc* client = NewTCPSocket();
    ASSERT_EQ(Connect(client, &listener.address, 0), 0);
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    // The system hands out the lowest free descriptor, so the accepted socket becomes 0. The
    // client was created earlier, or it would have taken that number itself.
    close(0);
    NetFileDesc* server = Accept(listener.fd, nullptr, 0);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->osfd, 0);
    EXPECT_EQ(Send(client, "z", 1, 0, 0), 1);
    char c = 0;
    EXPECT_EQ(Recv(server, &c, 1, 0, 0), 1);
    EXPECT_EQ(c, 'z');
    Close(server, true);
    // Must follow the close of the server: restoring standard input first would replace the socket
    // at 0, and the close would then shut standard input.
    dup2(savedStdin, 0);
    close(savedStdin);
    Close(client, true);
}

TEST(SocketTest, UdpDatagramsCarryTheirSender) {
    NetFileDesc* a = NewUDPSocket();
    NetFileDesc* b = NewUDPSocket();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    NetAddr any = loopback();
    ASSERT_EQ(Bind(a, &any), 0);
    // The same address serves both binds because its port is 0, so each socket gets a port of its
    // own.
    ASSERT_EQ(Bind(b, &any), 0);
    NetAddr aAddr, bAddr;
    ASSERT_EQ(GetSockName(a, &aAddr), 0);
    ASSERT_EQ(GetSockName(b, &bAddr), 0);

    EXPECT_EQ(SendTo(a, "ping", 4, 0, &bAddr, 0), 4);
    char buffer[16] = {};
    NetAddr from;
    EXPECT_EQ(RecvFrom(b, buffer, sizeof buffer, 0, &from, 0), 4);
    EXPECT_STREQ(buffer, "ping");
    EXPECT_EQ(from.ip, kLoopback);
    EXPECT_EQ(from.port, aAddr.port);

    ASSERT_EQ(SetNonBlocking(b, 1), 0);
    NetAddr untouched = loopback(7);
    EXPECT_EQ(RecvFrom(b, buffer, sizeof buffer, 0, &untouched, 0), -1);
    EXPECT_EQ(GetError(), WOULD_BLOCK_ERROR);
    EXPECT_EQ(untouched.port, 7);
    Close(a, true);
    Close(b, true);
}

TEST(SocketTest, PollableEventWakesAPoll) {
    NetFileDesc* event = NewPollableEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->pollable);
    ASSERT_NE(event->peer, nullptr);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SetPollableEvent(event), 0);
    }
    PollDesc entry{event, NET_POLL_READ, 0};
    EXPECT_EQ(Poll(&entry, 1, INTERVAL_NO_TIMEOUT), 1);
    // One wait consumes the three sets together, so the next one finds nothing and fails instead
    // of blocking.
    EXPECT_EQ(WaitForPollableEvent(event), 0);  // all three at once
    EXPECT_EQ(WaitForPollableEvent(event), -1);
    EXPECT_EQ(GetError(), WOULD_BLOCK_ERROR);
    EXPECT_EQ(Poll(&entry, 1, 0), 0);

    // Set from another thread while this one waits without limit.
    std::thread setter([event] { SetPollableEvent(event); });
    // Passes whether the set comes before or during the poll, as the event stays set until
    // drained.
    EXPECT_EQ(Poll(&entry, 1, INTERVAL_NO_TIMEOUT), 1);
    // Joined before the event is destroyed, so the setter can no longer be using it.
    setter.join();
    EXPECT_EQ(WaitForPollableEvent(event), 0);
    EXPECT_EQ(DestroyPollableEvent(event), 0);
}

// A poll thread that is slow to drain: every set still succeeds (those
// beyond what the event holds are among the wake-ups already pending), one
// poll sees them all, and draining empties it.
TEST(SocketTest, APollableEventSetFarMoreOftenThanDrainedStaysSetAndDrains) {
    NetFileDesc* event = NewPollableEvent();
    ASSERT_NE(event, nullptr);
    constexpr int kSets = 200000;
    int failed = 0;
    for (int i = 0; i < kSets; ++i) {
        failed += SetPollableEvent(event) == 0 ? 0 : 1;
    }
    EXPECT_EQ(failed, 0);
    PollDesc entry{event, NET_POLL_READ, 0};
    EXPECT_EQ(Poll(&entry, 1, 0), 1);
    int drains = 0;
    // The bound ends the loop should the event never run dry. Normally the last call is the
    // failing wait, whose error is checked below.
    while (WaitForPollableEvent(event) == 0 && drains <= kSets) {
        ++drains;
    }
    EXPECT_GE(drains, 1);
    EXPECT_EQ(GetError(), WOULD_BLOCK_ERROR);
    EXPECT_EQ(Poll(&entry, 1, 0), 0);
    // Set again once drained, it wakes the next poll.
    EXPECT_EQ(SetPollableEvent(event), 0);
    EXPECT_EQ(Poll(&entry, 1, 0), 1);
    EXPECT_EQ(DestroyPollableEvent(event), 0);
}

TEST(SocketTest, SocketPairIsConnectedAndNonBlocking) {
    NetFileDesc* pair[2] = {nullptr, nullptr};
    ASSERT_EQ(NewTCPSocketPair(pair), 0);
    for (NetFileDesc* end : pair) {
        ASSERT_NE(end, nullptr);
        int on = 0;
        EXPECT_EQ(GetNonBlocking(end, &on), 0);
        EXPECT_NE(on, 0);
    }
    EXPECT_EQ(Send(pair[0], "ab", 2, 0, 0), 2);
    EXPECT_EQ(Send(pair[1], "c", 1, 0, 0), 1);
    PollDesc both[2] = {{pair[0], NET_POLL_READ, 0}, {pair[1], NET_POLL_READ, 0}};
    // A poll may return 1 when only one end has its data. Since both ends are non-blocking,
    // receiving before both are ready could fail.
    while (Poll(both, 2, INTERVAL_NO_TIMEOUT) < 2) {
    }
    char buffer[4] = {};
    EXPECT_EQ(Recv(pair[1], buffer, sizeof buffer, 0, 0), 2);
    EXPECT_EQ(Recv(pair[0], buffer, sizeof buffer, 0, 0), 1);
    // Closing without freeing keeps the record.
    EXPECT_EQ(Close(pair[0], false), 0);
    EXPECT_EQ(pair[0]->osfd, -1);
    EXPECT_EQ(Close(pair[0], true), -1);
    Close(pair[1], true);
}

TEST(SocketTest, Options) {
    NetFileDesc* fd = NewTCPSocket();
    int on = -1;
    unsigned size = 0;
    EXPECT_EQ(SetReuseAddr(fd, 1), 0);
    EXPECT_EQ(GetReuseAddr(fd, &on), 0);
    EXPECT_NE(on, 0);
    EXPECT_EQ(SetKeepAlive(fd, 1), 0);
    EXPECT_EQ(GetKeepAlive(fd, &on), 0);
    EXPECT_NE(on, 0);
    EXPECT_EQ(SetNoDelay(fd, 0), 0);
    EXPECT_EQ(GetNoDelay(fd, &on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(SetSendBufferSize(fd, 65536), 0);
    EXPECT_EQ(GetSendBufferSize(fd, &size), 0);
    // The system may grant a larger buffer than requested, as Linux does, so only the lower limit
    // is checked.
    EXPECT_GE(size, 65536u);
    EXPECT_EQ(SetRecvBufferSize(fd, 32768), 0);
    EXPECT_EQ(GetRecvBufferSize(fd, &size), 0);
    EXPECT_GE(size, 32768u);
    EXPECT_EQ(MarkSocketVOIP(fd), 0);
    Close(fd, true);

    // A null record is an invalid descriptor to every call.
    EXPECT_EQ(SetReuseAddr(nullptr, 1), -1);
    EXPECT_EQ(GetError(), EBADF);
    EXPECT_EQ(Close(nullptr, true), -1);
}

TEST(SocketTest, AddressTexts) {
    const struct {
        const char* text;
        int result;
        uint32_t ip;
    } cases[] = {
        {"10.0.0.1", 0, 0x0a000001},
        {"127.0.0.1", 0, kLoopback},
        {"255.255.255.255", 0, 0xffffffff},
        {"1.2.3", 0, 0x01020003},
        {"256.1.1.1", 1, 0},
        {"not an address", 1, 0},
        {"", 1, 0},
    };
    for (const auto& c : cases) {
        // Starts with port 99, so a port of 0 afterwards shows that a successful parse resets it.
        NetAddr a = loopback(99);
        EXPECT_EQ(StringToNetAddr(c.text, &a), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(a.ip, c.ip) << c.text;
            EXPECT_EQ(a.port, 0) << c.text;
        }
    }
    NetAddr a = loopback(80);
    // Room for the longest dotted address, 15 characters, and its terminator.
    char text[16];
    EXPECT_EQ(NetAddrToString(&a, text, sizeof text), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(NetAddrToString(&a, text, 9), 1);  // no room for the terminator

    // An address of this machine outside the loopback net, whenever it has
    // one: a socket can be bound to it.
    EXPECT_EQ(GetLocalIP(text, sizeof text), 0);
    NetAddr local;
    ASSERT_EQ(StringToNetAddr(text, &local), 0) << text;
    if (!hasOutsideInterface()) {
        EXPECT_STREQ(text, "0.0.0.0");
    } else {
        EXPECT_NE(local.ip, NET_ADDR_ANY) << text;
        EXPECT_NE(local.ip >> 24, 127u) << text;
        NetFileDesc* bound = NewUDPSocket();
        ASSERT_NE(bound, nullptr);
        // The parsed address has port 0, so the bind tests the address alone and cannot collide
        // with a port in use.
        EXPECT_EQ(Bind(bound, &local), 0) << text;
        Close(bound, true);
    }
    char tiny[4];
    EXPECT_EQ(GetLocalIP(tiny, sizeof tiny), 1);
    // Even the shortest dotted address needs 7 characters, so 4 bytes never suffice: the call
    // reports 1 but still leaves 3 characters and a terminator.
    EXPECT_EQ(std::strlen(tiny), 3u);

    EXPECT_EQ(Htonl(0x01020304), htonl(0x01020304));
    EXPECT_EQ(Ntohs(Htons(0x1234)), 0x1234);
}

TEST(SocketTest, HostByNameOfLocalhost) {
    const hostent* entry = GetHostByName("localhost");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->h_addrtype, AF_INET);
    ASSERT_NE(entry->h_addr_list[0], nullptr);
    uint32_t ip = 0;
    // The entry holds raw bytes in network order, hence the copy into an integer and the ntohl
    // before the top byte is compared.
    std::memcpy(&ip, entry->h_addr_list[0], sizeof ip);
    EXPECT_EQ(ntohl(ip) >> 24, 127u);
    EXPECT_EQ(GetHostByName(nullptr), nullptr);
}

}  // namespace
