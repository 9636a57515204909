// The HTTP CONNECT and SOCKS tunnels: the handshake bytes against a proxy
// whose side the test plays, and tunnels through the installed proxies to
// an echo server, all on the loopback network.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sdk/p2p/P2PCEHTTPSConnection.h"
#include "sdk/p2p/P2PCESOCKSConnection.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/ProxyServers.h"

using namespace p2ptest;
using znet::socket::NetAddr;

namespace {

// The tunnel's owner: its notifications, and what it read after each
// readable one (through the tunnel's own read).
class TunnelOwner : public IP2PCEGenericCB {
  public:
    // Takes at most one buffer of bytes for each readable notification, so data the owner sees is
    // data the tunnel has passed on through its own read. The socket pointer has to be the tunnel
    // itself, because it is cast without a check.
    void processEvent(void* socket, int event) override {
        std::string got;
        if (event == P2PCESocketImp_NSPR::EV_READ) {
            char buffer[4096];
            const int n = static_cast<P2PCESocketImp_NSPR*>(socket)->read(buffer, sizeof buffer);
            // A read that returns 0 or an error adds no bytes, yet the event is still recorded
            // below.
            got.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        }
        // The event and the bytes that came with it are stored in one update, so a condition
        // waited for looks at both together.
        signal.update([&] {
            events.push_back(event);
            data += got;
        });
    }
    // The first of EV_CONNECTED (open) or EV_CLOSED (failed).
    int outcome() {
        // Stays -1 when the wait ends with neither event seen, so the caller's comparison fails
        // with a value instead of the test hanging.
        int result = -1;
        signal.wait([&] {
            // The events are searched in order of arrival, so a tunnel that opened and closed
            // later still counts as open.
            for (int e : events) {
                if (e == P2PCESocketImp_NSPR::EV_CONNECTED || e == P2PCESocketImp_NSPR::EV_CLOSED) {
                    result = e;
                    return true;
                }
            }
            return false;
        });
        return result;
    }
    // Compares everything read since the owner was made, not just the latest piece. Bytes cut over
    // several notifications therefore add up, and one stray byte of the handshake in front makes
    // the wait fail. An empty wanted string holds for as long as nothing has been read.
    bool waitData(const std::string& wanted) {
        return signal.wait([&] { return data == wanted; });
    }
    // Hands out a copy, so a test can look through the events while more are being added.
    std::vector<int> eventsNow() {
        return signal.read([&] { return events; });
    }
    Signal signal;
    std::vector<int> events;
    std::string data;
};

constexpr int kOpen = P2PCESocketImp_NSPR::EV_CONNECTED;
constexpr int kFailed = P2PCESocketImp_NSPR::EV_CLOSED;

// The port and address come back in the SOCKS scripts as the bytes 01 BB (443) and C0 00 02 07.
NetAddr documentationAddress() {
    return loopback(443, 0xC0000207);  // 192.0.2.7: named in requests, never reached
}

// Gives each test one network manager, one current owner and a listening socket that stands for
// the proxy. http() and socks() hand the tunnel whatever owner is set at that moment, so a test
// that runs several cases replaces the owner before it makes the next tunnel.
class ProxyTunnelTest : public P2PFixture {
  protected:
    void SetUp() override {
        P2PFixture::SetUp();
        // Everything is logged: no secret may show up in it.
        configureLog(1, 1, 1 << 26);
        manager = &newManager();
        owner = make<TunnelOwner>();
    }

    P2PCEHTTPSConnection* http(uint16_t proxyPort) {
        return make<P2PCEHTTPSConnection>("127.0.0.1", proxyPort, owner, manager);
    }
    P2PCESOCKSConnection* socks(uint16_t proxyPort, P2PCESOCKSConnection::P2PCESOCKSVersion v,
                                const std::string& user = "", const std::string& password = "") {
        auto* s = make<P2PCESOCKSConnection>("127.0.0.1", proxyPort, owner, manager);
        // Version and credentials are set before connect(), since they decide the first bytes of
        // the handshake.
        s->setSOCKSVersion(v);
        bool ok = true;
        s->setUsername(user, ok);
        s->setPassword(password, ok);
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(ok);
        return s;
    }
    // Connects asynchronously (the handshake runs on the manager's thread).
    static void start(P2PCESocketImp_NSPR* tunnel, const NetAddr& to) {
        bool ok = true;
        // The true asks for an asynchronous connect. With it, ok tells only that the attempt has
        // begun; whether the tunnel opens is learned from the owner's outcome().
        tunnel->connect(to, true, ok, znet::socket::INTERVAL_NO_TIMEOUT);
        ASSERT_TRUE(ok);
    }
    // Bytes through an open tunnel to the echo server and back.
    void echoes(P2PCESocketImp_NSPR* tunnel) {
        const std::string text = "through the tunnel";
        // The owner must not have read anything before this, because waitData compares all it has
        // received with this one text.
        ASSERT_EQ(tunnel->write(text.data(), static_cast<int>(text.size())),
                  static_cast<int>(text.size()));
        EXPECT_TRUE(owner->waitData(text));
    }

    P2PCENetManager* manager = nullptr;
    TunnelOwner* owner = nullptr;
    // Tests start a tunnel first and accept it with a ScriptedPeer afterwards; the connection
    // waits at the listener in between.
    TcpListener proxy;
};

TEST_F(ProxyTunnelTest, TheConnectRequestHasItsExactBytes) {
    P2PCEHTTPSConnection* t = http(proxy.address().port);
    EXPECT_EQ(t->localConnectionString(), "");
    start(t, documentationAddress());
    ScriptedPeer peer(proxy);
    // The blank line ends the request. On a time-out the string is empty and the comparison below
    // fails.
    const std::string request = peer.readUntil("\r\n\r\n");
    EXPECT_EQ(request,
              "CONNECT 192.0.2.7:443 HTTP/1.0\r\nUser-Agent: Mozilla/4.0\r\nHost: 192.0.2.7\r\n"
              "Content-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n");
    // Counts line by line with the line ends: 32 + 25 + 17 + 19 + 30 + 18, and 2 for the blank
    // line.
    EXPECT_EQ(request.size(), 143u);
    // The proxy has not answered yet, so no remote address is given even though the TCP connection
    // to the proxy stands.
    EXPECT_EQ(t->remoteConnectionString(), "");
}

TEST_F(ProxyTunnelTest, TheStatusCodeOfTheAnswerDecides) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // written one after another
        int outcome;
        std::string after;  // what the owner reads once the tunnel is open
    };
    // No line end occurs in these bytes and the peer keeps its connection open, so the tunnel has
    // to give up by itself instead of waiting for more.
    const std::string big(2047, 'x');
    const Case cases[] = {
        {"established", {"HTTP/1.0 200 Connection established\r\n\r\n"}, kOpen, ""},
        {"bare line feeds", {"HTTP/1.1 200 OK\nVia: test\n\n"}, kOpen, ""},
        {"in pieces", {"HTTP/1.0 2", "00 Connection est", "ablished\r\n\r", "\n"}, kOpen, ""},
        {"destination bytes behind it", {"HTTP/1.0 200 OK\r\n\r\nHELLO"}, kOpen, "HELLO"},
        {"authentication wanted",
         {"HTTP/1.1 407 Proxy Authentication Required\r\nX: 200\r\n\r\n"},
         kFailed,
         ""},
        {"200 only in the reason", {"HTTP/1.0 403 200\r\n\r\n"}, kFailed, ""},
        {"no status line", {"200 OK\r\n\r\n"}, kFailed, ""},
        {"headers never end", {big}, kFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new owner for each case, so events and data start out empty and the exact comparisons
        // below hold.
        owner = make<TunnelOwner>();
        P2PCEHTTPSConnection* t = http(proxy.address().port);
        // The scripted proxy forwards nothing, so nobody contacts this destination; it serves to
        // be recognised in remoteConnectionString() below.
        start(t, loopback(9, 0x7f000001));
        ScriptedPeer peer(proxy);
        // The request is taken off the connection before the answer goes out, in the order a real
        // proxy keeps.
        ASSERT_FALSE(peer.readUntil("\r\n\r\n").empty());
        // The case in pieces cuts inside the status code, inside the reason and between the last
        // CR and LF, so both the code and the end of the headers must be found across reads.
        for (const std::string& piece : c.pieces) {
            ASSERT_TRUE(peer.write(piece));
            // Each piece is seen by the tunnel before the next is written.
            ASSERT_TRUE(syncCycle(*manager));
        }
        ASSERT_EQ(owner->outcome(), c.outcome);
        if (c.outcome == kOpen) {
            // For the case with HELLO behind the headers, exactly those five bytes must come out
            // of the tunnel's read, with nothing of the headers before them.
            EXPECT_TRUE(owner->waitData(c.after));
            EXPECT_TRUE(t->isConnected());
            // An open tunnel names the destination, port 9, and not the proxy it is connected to.
            EXPECT_EQ(t->remoteConnectionString(), "127.0.0.1:9");
            // The local port is picked by the system, so only the start of the string is checked;
            // rfind from position 0 finds the prefix there or nowhere.
            EXPECT_EQ(t->localConnectionString().rfind("127.0.0.1:", 0), 0u);
        } else {
            // The whole list is compared: no opening and no readable notification may come before
            // the failure.
            EXPECT_EQ(owner->eventsNow(), std::vector<int>{kFailed});
            EXPECT_EQ(t->tunnelState(), 0);
        }
    }
}

TEST_F(ProxyTunnelTest, SocksHandshakesHaveTheirExactBytes) {
    using V = P2PCESOCKSConnection;
    struct Case {
        const char* name;
        V::P2PCESOCKSVersion version;
        std::string user;
        std::string password;
        // Alternating: what the proxy expects, then what it answers.
        std::vector<std::string> script;
        int outcome;
    };
    // The length is given with each literal because the messages contain zero bytes, at which a
    // plain C string would end. The last six bytes are the destination, address before port.
    const std::string connect5("\x05\x01\x00\x01\xC0\x00\x02\x07\x01\xBB", 10);
    const std::string granted5("\x05\x00\x00\x01\x7f\x00\x00\x01\x10\x00", 10);
    // The longest name whose length fits in one byte. It goes out as FF, and with the empty
    // password's length byte of 0 the whole message has 2 + 255 + 1 = 258 bytes.
    const std::string longUser(255, 'u');
    // The greeting depends on the credentials: without a user it offers one method (05 01 00),
    // with a user two (05 02 00 02). When the proxy then picks method 0 the credentials are not
    // sent, and the connect request follows directly. In the SOCKS4 case the user name that was
    // set does not appear: the request ends with a zero byte straight after the address.
    const Case cases[] = {
        {"SOCKS5 without a user",
         V::SOCKS5,
         "",
         "",
         {std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2), connect5, granted5},
         kOpen},
        {"SOCKS5 with a user the proxy does not ask for",
         V::SOCKS5,
         "u",
         "p",
         {std::string("\x05\x02\x00\x02", 4), std::string("\x05\x00", 2), connect5, granted5},
         kOpen},
        {"credentials accepted",
         V::SOCKS5,
         longUser,
         "",
         {std::string("\x05\x02\x00\x02", 4), std::string("\x05\x02", 2),
          std::string("\x01\xFF", 2) + longUser + std::string(1, '\0'), std::string("\x01\x00", 2),
          connect5, granted5},
         kOpen},
        {"credentials refused",
         V::SOCKS5,
         "u",
         "p",
         {std::string("\x05\x02\x00\x02", 4), std::string("\x05\x02", 2),
          std::string("\x01\x01u\x01p", 5), std::string("\x01\x01", 2)},
         kFailed},
        {"credentials wanted, none set",
         V::SOCKS5,
         "",
         "",
         {std::string("\x05\x01\x00", 3), std::string("\x05\x02", 2)},
         kFailed},
        {"no acceptable method",
         V::SOCKS5,
         "",
         "",
         {std::string("\x05\x01\x00", 3), std::string("\x05\xFF", 2)},
         kFailed},
        {"a method never offered",
         V::SOCKS5,
         "",
         "",
         {std::string("\x05\x01\x00", 3), std::string("\x05\x01", 2)},
         kFailed},
        {"connect refused",
         V::SOCKS5,
         "",
         "",
         {std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2), connect5,
          std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)},
         kFailed},
        {"SOCKS4 granted",
         V::SOCKS4,
         "ignored",
         "",
         {std::string("\x04\x01\x01\xBB\xC0\x00\x02\x07\x00", 9),
          std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8)},
         kOpen},
        {"SOCKS4 refused",
         V::SOCKS4,
         "",
         "",
         {std::string("\x04\x01\x01\xBB\xC0\x00\x02\x07\x00", 9),
          std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8)},
         kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner = make<TunnelOwner>();
        P2PCESOCKSConnection* t = socks(proxy.address().port, c.version, c.user, c.password);
        start(t, documentationAddress());
        ScriptedPeer peer(proxy);
        // Walks the script in pairs, so it must have an even number of entries. The refused
        // handshakes simply have fewer pairs: the credentials case ends after the second answer,
        // and no connect request is expected.
        for (size_t i = 0; i + 1 < c.script.size(); i += 2) {
            // Reads just as many bytes as are expected; a surplus would show up as a mismatch in
            // the next step.
            ASSERT_EQ(peer.read(c.script[i].size()), c.script[i]) << "step " << i;
            ASSERT_TRUE(peer.write(c.script[i + 1]));
        }
        EXPECT_EQ(owner->outcome(), c.outcome);
        // What the tunnel says of itself has to agree with what it told its owner.
        EXPECT_EQ(t->isConnected(), c.outcome == kOpen);
    }
}

TEST_F(ProxyTunnelTest, ASocksReplyIsReadByItsAddressTypeAndMayComeInPieces) {
    P2PCESOCKSConnection* t = socks(proxy.address().port, P2PCESOCKSConnection::SOCKS5);
    start(t, loopback(9, 0x7f000001));
    ScriptedPeer peer(proxy);
    ASSERT_EQ(peer.read(3), std::string("\x05\x01\x00", 3));
    // Even the two-byte method answer is cut in half, with a manager cycle between so that the
    // tunnel meets the first byte alone.
    ASSERT_TRUE(peer.write(std::string(1, '\x05')));
    ASSERT_TRUE(syncCycle(*manager));
    ASSERT_TRUE(peer.write(std::string(1, '\x00')));
    // Only the length matters here; the contents of the request are compared in the test of the
    // exact bytes.
    ASSERT_EQ(peer.read(10).size(), 10u);
    // A reply with a host name (type 3) of 11 bytes, then the destination's
    // first bytes.
    const std::string reply =
        std::string("\x05\x00\x00\x03\x0b", 5) + "example.net" + std::string("\x01\xBB", 2);
    // The reply has 5 + 11 + 2 = 18 bytes. The first seven hold the fixed part, the name's length
    // and "ex", so the tunnel knows how much is missing but cannot finish.
    ASSERT_TRUE(peer.write(reply.substr(0, 7)));
    ASSERT_TRUE(syncCycle(*manager));
    // Half a reply is neither an opening nor a failure.
    EXPECT_TRUE(owner->eventsNow().empty());
    // If the reply were taken for the 10 bytes of the IPv4 form, its last 8 bytes would reach the
    // owner in front of DATA, and the exact comparison below would fail.
    ASSERT_TRUE(peer.write(reply.substr(7) + "DATA"));
    ASSERT_EQ(owner->outcome(), kOpen);
    EXPECT_TRUE(owner->waitData("DATA"));
}

// The proxy's reply and the destination's first bytes in one write: the
// reply is read by its own length, the rest reaches the owner.
TEST_F(ProxyTunnelTest, BytesInTheSameWriteAsTheReplyReachTheOwner) {
    struct Case {
        const char* name;
        P2PCESOCKSConnection::P2PCESOCKSVersion version;
        std::vector<std::string> script;  // read by the proxy, then its answer
    };
    // SOCKS4 has the port before the address, the other way round from SOCKS5.
    const std::string connect4("\x04\x01\x01\xBB\xC0\x00\x02\x07\x00", 9);
    const std::string connect5("\x05\x01\x00\x01\xC0\x00\x02\x07\x01\xBB", 10);
    // The replies are 8 and 10 bytes long, so FIRST begins at a different place in each.
    const Case cases[] = {
        {"SOCKS4",
         P2PCESOCKSConnection::SOCKS4,
         {connect4, std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8) + "FIRST"}},
        {"SOCKS5",
         P2PCESOCKSConnection::SOCKS5,
         {std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2), connect5,
          std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x01\xBB", 10) + "FIRST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner = make<TunnelOwner>();
        P2PCESOCKSConnection* t = socks(proxy.address().port, c.version);
        start(t, documentationAddress());
        ScriptedPeer peer(proxy);
        for (size_t i = 0; i + 1 < c.script.size(); i += 2) {
            ASSERT_EQ(peer.read(c.script[i].size()), c.script[i]) << "step " << i;
            ASSERT_TRUE(peer.write(c.script[i + 1]));
        }
        ASSERT_EQ(owner->outcome(), kOpen);
        // Fails both when bytes of the reply leak through and when bytes read along with the reply
        // are lost.
        EXPECT_TRUE(owner->waitData("FIRST"));
    }
}

// The relay's owners mark a connect that may have completed at once, as
// they do for a plain socket, and hand the socket to the manager: a tunnel,
// which registered itself and may be open already, tells its owner of the
// opening once all the same, and what comes next is readable data.
TEST_F(ProxyTunnelTest, AnOwnerThatMarksTheConnectAfterTheTunnelOpenedIsToldOfItOnce) {
    struct Case {
        const char* name;
        // A function rather than a finished tunnel, so that it is made inside the loop, after the
        // case's own owner has been set.
        std::function<P2PCESocketImp_NSPR*()> make;
        std::vector<std::string> script;  // read by the proxy, then its answer
    };
    const Case cases[] = {
        {"SOCKS4",
         [&] { return socks(proxy.address().port, P2PCESOCKSConnection::SOCKS4); },
         {std::string("\x04\x01\x01\xBB\xC0\x00\x02\x07\x00", 9),
          std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8)}},
        {"HTTP CONNECT",
         [&] { return http(proxy.address().port); },
         {"", "HTTP/1.0 200 Connection established\r\n\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner = make<TunnelOwner>();
        P2PCESocketImp_NSPR* t = c.make();
        start(t, documentationAddress());
        ScriptedPeer peer(proxy);
        // An empty first entry stands for the HTTP request, which is read up to its blank line
        // instead of being compared.
        if (c.script[0].empty()) {
            ASSERT_FALSE(peer.readUntil("\r\n\r\n").empty());
        } else {
            ASSERT_EQ(peer.read(c.script[0].size()), c.script[0]);
        }
        ASSERT_TRUE(peer.write(c.script[1]));
        // Waiting here fixes the order under test: the opening has been reported before the notice
        // is armed below.
        ASSERT_EQ(owner->outcome(), kOpen);
        // What the owner does once connect() has returned, here after the
        // handshake.
        t->armConnectedNotice();
        manager->startProcessing(t);
        // Gives a repeated opening the chance to be delivered before any data arrives.
        ASSERT_TRUE(syncCycle(*manager));
        ASSERT_TRUE(peer.write("NEXT"));
        EXPECT_TRUE(owner->waitData("NEXT"));
        // One more cycle, so that a late second opening would be in the list when it is counted.
        ASSERT_TRUE(syncCycle(*manager));
        const std::vector<int> events = owner->eventsNow();
        EXPECT_EQ(std::count(events.begin(), events.end(), kOpen), 1);
    }
}

TEST_F(ProxyTunnelTest, CredentialsLongerThan255BytesAreRefused) {
    // Nothing is connected in this test, so the tunnel needs no owner and no manager.
    P2PCESOCKSConnection s("127.0.0.1", 1, nullptr, nullptr);
    bool ok = true;
    s.setUsername(std::string(256, 'u'), ok);
    EXPECT_FALSE(ok);
    // Set back before each setter, so that each check sees the result of its own call.
    ok = true;
    s.setPassword(std::string(256, 'p'), ok);
    EXPECT_FALSE(ok);
    ok = true;
    // The boundary: 255 is the largest value of the single length byte, 256 no longer fits.
    s.setUsername(std::string(255, 'u'), ok);
    EXPECT_TRUE(ok);
}

TEST_F(ProxyTunnelTest, TunnelsThroughTheInstalledProxiesReachTheDestination) {
    // Declared first and so destroyed last: the destination outlives the proxies that relay to it.
    EchoServer echo;
    HttpProxy httpProxy;
    SocksServer socksServer;
    Socks5UserServer userServer("alice", "s3cret");
    // The two installed proxies are child processes that take time to start, so the test waits for
    // their ports. The user server runs inside the test and has no such check.
    ASSERT_TRUE(httpProxy.ready());
    ASSERT_TRUE(socksServer.ready());
    const NetAddr destination = loopback(echo.port());

    struct Case {
        const char* name;
        std::function<P2PCESocketImp_NSPR*()> make;
    };
    const Case cases[] = {
        {"HTTP CONNECT", [&] { return http(httpProxy.port()); }},
        {"SOCKS4", [&] { return socks(socksServer.port(), P2PCESOCKSConnection::SOCKS4); }},
        {"SOCKS5", [&] { return socks(socksServer.port(), P2PCESOCKSConnection::SOCKS5); }},
        {"SOCKS5 with user and password",
         [&] { return socks(userServer.port(), P2PCESOCKSConnection::SOCKS5, "alice", "s3cret"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner = make<TunnelOwner>();
        P2PCESocketImp_NSPR* t = c.make();
        start(t, destination);
        ASSERT_EQ(owner->outcome(), kOpen);
        echoes(t);
    }
    // Just one of the four cases goes through this server, and its credentials must have been
    // accepted there, not skipped.
    EXPECT_EQ(userServer.accepted(), 1);
}

TEST_F(ProxyTunnelTest, ProxiesThatWantCredentialsFailTheTunnel) {
    // The destination is up and reachable, so a failed tunnel is the proxy's refusal and not a
    // dead end behind it.
    EchoServer echo;
    HttpProxy httpProxy("alice", "s3cret");
    SocksServer socksServer(true);
    Socks5UserServer userServer("alice", "s3cret");
    ASSERT_TRUE(httpProxy.ready());
    ASSERT_TRUE(socksServer.ready());
    struct Case {
        const char* name;
        std::function<P2PCESocketImp_NSPR*()> make;
    };
    const Case cases[] = {
        // No credentials go out in a CONNECT request: 407.
        {"HTTP proxy with a user", [&] { return http(httpProxy.port()); }},
        // The server insists on the user method: none is offered.
        {"SOCKS5 without a user",
         [&] { return socks(socksServer.port(), P2PCESOCKSConnection::SOCKS5); }},
        // The server knows no such account.
        {"SOCKS5 with an unknown user",
         [&] {
             return socks(socksServer.port(), P2PCESOCKSConnection::SOCKS5, "nobody-here", "x");
         }},
        {"SOCKS5 with a wrong password",
         [&] { return socks(userServer.port(), P2PCESOCKSConnection::SOCKS5, "alice", "wrong"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner = make<TunnelOwner>();
        P2PCESocketImp_NSPR* t = c.make();
        start(t, loopback(echo.port()));
        EXPECT_EQ(owner->outcome(), kFailed);
        // Two cycles after the failure, so that a second notification would have arrived before
        // the list is compared.
        ASSERT_TRUE(syncCycle(*manager));
        ASSERT_TRUE(syncCycle(*manager));
        // Told once: the socket's own close notification is not passed on.
        EXPECT_EQ(owner->eventsNow(), std::vector<int>{kFailed});
    }
    // The one case that reaches this server has the right name with a wrong password, which must
    // not count as accepted.
    EXPECT_EQ(userServer.accepted(), 0);
}

TEST_F(ProxyTunnelTest, ANonexistentProxyFailsAtOnceOrByCodeFour) {
    bool ok = true;
    P2PCEHTTPSConnection noPort("127.0.0.1", 0, owner, manager);
    // Port 0 is refused within the call itself: ok turns false and no notification has to be
    // awaited.
    noPort.connect(loopback(9), true, ok, 0);
    EXPECT_FALSE(ok);

    // Nothing listens there: the connect fails on the manager's thread.
    const uint16_t closed = freePort();
    // A separate owner keeps the events of this tunnel apart from those of the first one.
    owner = make<TunnelOwner>();
    P2PCEHTTPSConnection* t = http(closed);
    // In contrast to port 0, the connect is accepted here (start() checks ok) and the failure
    // follows as an event.
    start(t, loopback(9));
    EXPECT_EQ(owner->outcome(), kFailed);
}

TEST_F(ProxyTunnelTest, TheSynchronousHandshakeOpensOrFails) {
    EchoServer echo;
    SocksServer socksServer;
    ASSERT_TRUE(socksServer.ready());
    // No owner and no manager: the handshake has to run entirely inside connect(), on the calling
    // thread.
    P2PCESOCKSConnection blocking("127.0.0.1", socksServer.port(), nullptr, nullptr);
    bool ok = true;
    // With false the call returns when the tunnel is open or has failed, so ok is the final
    // result.
    blocking.connect(loopback(echo.port()), false, ok, 2000);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(blocking.isConnected());
    ASSERT_EQ(blocking.write("ping", 4), 4);
    char back[4];
    EXPECT_EQ(blocking.read(back, 4, 2000, 0), 4);

    HttpProxy auth("alice", "s3cret");
    ASSERT_TRUE(auth.ready());
    P2PCEHTTPSConnection refused("127.0.0.1", auth.port(), nullptr, nullptr);
    ok = true;
    // The proxy demands a user and the CONNECT request carries none, so the synchronous call
    // itself has to report the refusal.
    refused.connect(loopback(echo.port()), false, ok, 2000);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(refused.isConnected());
}

}  // namespace
