#pragma once
// A TCP connection to a destination through a SOCKS proxy: version 4 (the
// connect request with an empty user id) or version 5 (RFC 1928, IPv4
// destinations, with the user name and password method of RFC 1929 when a
// user name is set). The behaviour, notifications and threads are those of
// P2PCEProxyTunnel.
//
// Replies are read by their own lengths: a reply that arrives in pieces is
// completed by later reads, and a SOCKS5 connect reply is read to the end
// of the address its address type announces, so no byte of it is left for
// the owner. A method reply may only pick a method that was offered (no
// authentication, or user name and password when a user name is set).
// The password is never logged.

#include <string>

#include "sdk/p2p/P2PCEProxyTunnel.h"
#include "sdk/p2p/P2PCETypes.h"

class P2PCESOCKSConnection : public P2PCEProxyTunnel {
  public:
    enum P2PCESOCKSVersion { SOCKS4 = 0, SOCKS5 = 1 };
    enum State {
        SS5_IDLE = 0,
        SS5_CONNECTING = 1,
        SS5_HELLO_SENT = 2,
        SS5_AUTH_SENT = 3,
        SS5_READY = 4,
        SS5_CONNECT_SENT = 5,
        SS5_OPEN = 6,
    };
    static constexpr size_t kMaxCredential = 255;

    P2PCESOCKSConnection(const std::string& proxyHost, const unsigned short& proxyPort,
                         IP2PCEGenericCB* receiver, P2PCENetManager* manager);
    ~P2PCESOCKSConnection() override;

    // The version for a proxy type of the profile: 1 SOCKS4, 2 SOCKS5.
    static P2PCESOCKSVersion versionForProxyType(int type);

    void setSOCKSVersion(const P2PCESOCKSVersion& version) { version_ = version; }
    P2PCESOCKSVersion socksVersion() const { return version_; }
    // At most 255 bytes each; a longer value is refused (ok cleared).
    void setUsername(P2PString user, bool& ok);
    void setPassword(P2PString password, bool& ok);

    // Connects to the proxy and asks it for `destination` (see
    // P2PCEProxyTunnel).
    void connect(const znet::socket::NetAddr& destination, bool asynchronous, bool& ok,
                 znet::socket::IntervalTime timeout) override;

    // The handshake's requests, each one write.
    void sendHello(bool& ok);
    void sendAuth(bool& ok);
    void sendConnect(bool& ok);
    // The length of the reply awaited in `state` (0: none), as far as the
    // `have` bytes received so far tell it (a SOCKS5 connect reply's address
    // type and name length).
    static size_t replyLengthFor(int state, P2PCESOCKSVersion version, const char* data,
                                 size_t have);
    // The bytes of those requests for the destination set by connect().
    std::string helloBytes() const;
    std::string authBytes() const;
    std::string connectBytes() const;

  protected:
    void onProxyConnected(bool& ok) override;
    void onReplyBytes(bool& ok) override;
    int replyRoom() const override;

  private:
    // Bytes of the reply awaited in the current state, as far as known from
    // what has arrived.
    size_t replyLength() const;
    void handleHelloResponse(bool& ok);
    void handleAuthResponse(bool& ok);
    void handleConnectResponse(bool& ok);

    P2PCESOCKSVersion version_ = SOCKS5;
    P2PString user_;
    P2PString password_;
};
