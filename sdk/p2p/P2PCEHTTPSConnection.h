#pragma once
// A TCP connection to a destination through an HTTP proxy: an HTTP/1.0
// CONNECT request for the destination's dotted address and port, without
// credentials, and the proxy's answer, after which the socket carries the
// destination's bytes. The behaviour, notifications and threads are those
// of P2PCEProxyTunnel.
//
// The answer is accepted when its status line ("HTTP/<version> <code>
// ...") carries a 2xx code; its header block ends at the first empty line
// (CR LF CR LF, or bare line feeds), and must do so within 2,047 bytes.
// Anything else fails the tunnel: a proxy that demands authentication
// (407) cannot be satisfied, since no credentials are sent.

#include <string>

#include "sdk/p2p/P2PCEProxyTunnel.h"

class P2PCEHTTPSConnection : public P2PCEProxyTunnel {
  public:
    enum State {
        HS_IDLE = 0,
        HS_CONNECTING = 1,
        HS_ACCEPTED = 2,  // answer accepted (synchronous mode)
        HS_REQUEST_SENT = 3,
        HS_OPEN = 4,
    };
    static constexpr int kAnswerCapacity = 2047;

    P2PCEHTTPSConnection(const std::string& proxyHost, const unsigned short& proxyPort,
                         IP2PCEGenericCB* receiver, P2PCENetManager* manager);
    ~P2PCEHTTPSConnection() override;

    // Connects to the proxy and asks it for `destination` (see
    // P2PCEProxyTunnel). Fails at once with "Invalid proxy information ..."
    // when the proxy host is empty or its port 0.
    void connect(const znet::socket::NetAddr& destination, bool asynchronous, bool& ok,
                 znet::socket::IntervalTime timeout) override;

    // The request for the destination set by connect().
    std::string connectRequest() const;
    // Sends the request; state HS_REQUEST_SENT.
    void sendConnect(bool& ok);
    // The HTTP status code of a complete status line, or -1.
    static int statusCode(const char* answer, size_t length);
    // Judges the answer received so far: -2 while its header block is
    // incomplete, -1 when it is malformed, else its status code, with
    // `headerEnd` at the first byte after the header block.
    static int answerStatus(const char* answer, size_t length, size_t& headerEnd);

  protected:
    void onProxyConnected(bool& ok) override;
    void onReplyBytes(bool& ok) override;
    int replyRoom() const override;
};
