#pragma once
// Helpers of the SIP servers' tests: a plain SIP client (one TCP or TLS
// connection to 127.0.0.1, the messages it is sent framed and parsed,
// requests built as the calling SDK builds them; waits bounded in real
// time, the server being another thread or process), and a fixture with
// the SIP service in process over the web services' users and sessions
// (alice and bob signed in to the messenger, dave not).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sip/Message.h"
#include "platform/sip/StreamFramer.h"
#include "tests/support/OsFixture.h"
#include "tools/network/sip/SipService.h"
#include "tools/network/web/WebServiceRoutes.h"
#include "tools/network/web/WebServiceStore.h"

namespace siptest {

class SipTestClient {
  public:
    // From `source` (an address of the loopback network, 127.0.0.1 when
    // null); with a socket receive buffer of `receiveBuffer` bytes (the
    // system's when 0), so that a client that does not read soon leaves
    // the server's bytes waiting at the server.
    explicit SipTestClient(uint16_t port, const char* source = nullptr, int receiveBuffer = 0);
    // On a socket the test connected to the server at `port` itself.
    struct Connected {
        int fd = -1;
    };
    SipTestClient(uint16_t port, Connected socket);
    // Over TLS, trusting `authorityPem` alone and checking the address
    // 127.0.0.1; not connected when the handshake or the check fails.
    SipTestClient(uint16_t port, const std::string& authorityPem);
    ~SipTestClient();
    SipTestClient(const SipTestClient&) = delete;
    SipTestClient& operator=(const SipTestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The TLS handshake on the connection made by the first constructor, as
    // the second makes it; false (and closed) when it fails.
    bool startTls(const std::string& authorityPem);
    // The same handshake, all but its last flight: the client has finished
    // while the server waits for it until sendHeldBack().
    bool startTlsHoldingBack(const std::string& authorityPem);
    bool sendHeldBack();
    bool send(const sip::Message& message) { return sendRaw(message.toString()); }
    bool sendRaw(const std::string& bytes);
    // The next message (10 s of real time at most); nothing on a timeout or
    // when the server closed the connection.
    std::optional<sip::Message> next();
    // Whether the server has closed the connection (waits up to 10 s).
    bool closedByServer();
    // Nothing arrives until the server has answered a probe: every
    // message the server sent before it has been read.
    bool quiet();

    // A request from this client's user to `target` ("sip:<user>@127.0.0.1:<port>").
    sip::Message request(const std::string& method, const std::string& target) const;
    // The REGISTER of the calling SDK for the user.
    sip::Message makeRegister(uint32_t expires = 3600) const;
    // The keep-alive INFO of the registration.
    sip::Message info() const;

    std::string user;
    uint16_t port = 0;
    // The User-Agent of its REGISTER (none when empty).
    std::string userAgent;

  private:
    // Reads what has come (through TLS on a TLS connection), waiting up to
    // `ms`: the count, 0 at the end of the stream, -1 on a time-out or error.
    long receive(char* buffer, size_t size, int ms);
    // The context and the TLS object with the authority and the address check.
    bool prepareTls(const std::string& authorityPem);
    // The bytes on the socket as they are (no TLS).
    bool writeAll(const std::string& bytes);
    void closeConnection();

    int fd_ = -1;
    void* tls_ = nullptr;      // OpenSSL's SSL*
    void* context_ = nullptr;  // OpenSSL's SSL_CTX*
    sip::StreamFramer framer_;
    std::vector<std::string> messages_;
    std::string heldBack_;  // the handshake's last flight, not yet sent
};

// The answer the client makes to a request it was sent (its Vias, From,
// To with `tag`, Call-ID and CSeq).
sip::Message answer(const sip::Message& request, int status, const std::string& tag = "bobtag");

// The crumb hash of a crumb and a challenge text, as the messenger client
// computes it.
std::string crumbHash(const std::string& crumb, const std::string& challenge);

// The SIP service in process over the web services' routes and store
// (in `folder`), with alice and bob signed in to the messenger and dave not;
// it listens with TLS as well, presenting the stand-in's certificate (made
// in `folder`).
struct SipStandIn {
    static network::SipSettings withPlainTcp() {
        network::SipSettings settings;
        settings.plainTcp = true;
        return settings;
    }
    void startSip(const std::string& folder);
    void stopSip();
    // The cookie text of the user's session answering the challenge text.
    std::string cookieOf(const std::string& user, const std::string& challenge) const;
    // "sip:<user>@127.0.0.1:<port>".
    std::string address(const std::string& user) const;

    // With the plain TCP port beside the TLS one.
    network::SipSettings settings = withPlainTcp();
    // Completes the accounts the SIP service is made with (the voice
    // services' hooks), when set.
    std::function<void(network::SipAccounts&)> accountsHook;
    // The telephone gateway the proxy hands calls to numbers (none when null).
    network::SipPeer* gateway = nullptr;
    std::unique_ptr<network::NetworkCertificate> certificate;
    // Where the SIP service writes its notes (none when null).
    network::NetworkLog* log = nullptr;
    std::unique_ptr<network::WebServiceStore> store;
    std::unique_ptr<network::WebServiceRoutes> routes;
    std::unique_ptr<network::SipService> sip;
};

class SipServiceFixture : public testsupport::OsFixture, public SipStandIn {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<SipTestClient> client(const std::string& user);
    // What the calling SDK sends after the challenge: the REGISTER again
    // with CSeq one higher, the digest (the user's ID as its password) and
    // the Z-Cookie. `change` alters it before it goes.
    sip::Message authorised(const sip::Message& reg, const sip::Message& challenge,
                            uint32_t& nonceCount,
                            const std::function<void(sip::Message&)>& change = {});
    // Registers the client's user: REGISTER, 401, authorised REGISTER, 200.
    void signIn(SipTestClient& c);
};

}  // namespace siptest
