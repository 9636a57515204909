#include "tests/tools/network/sip/SipTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "app/shell/zcrMD5z64.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"

namespace siptest {

namespace {

// Measured on the steady clock, so a test that moves a manual clock neither shortens nor stretches
// these waits.
constexpr auto kLimit = std::chrono::seconds(10);

}  // namespace

SipTestClient::SipTestClient(uint16_t serverPort, const char* source, int receiveBuffer)
    : port(serverPort) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The buffer size has to be set before connect, because TCP settles its window scaling while
    // connecting.
    if (fd_ >= 0 && receiveBuffer > 0) {
        (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(serverPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // With a source, only the address is fixed; the port in `from` stays 0, so the system picks a
    // free one. Without a source, bind is skipped altogether.
    const bool bound =
        fd_ >= 0 && (!source || (inet_pton(AF_INET, source, &from.sin_addr) == 1 &&
                                 bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0));
    if (fd_ >= 0 &&
        (!bound || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)) {
        ::close(fd_);
        fd_ = -1;
    }
}

// The client takes over the descriptor and closes it in its destructor, so the test must not close
// it as well.
SipTestClient::SipTestClient(uint16_t serverPort, Connected socket)
    : port(serverPort), fd_(socket.fd) {}

// The result of startTls is dropped here: a failure shows only through connected(), since startTls
// closes the socket.
SipTestClient::SipTestClient(uint16_t serverPort, const std::string& authorityPem)
    : SipTestClient(serverPort) {
    startTls(authorityPem);
}

// Both objects go into the members as soon as they are made, so the destructor frees them even
// when a later step fails.
bool SipTestClient::prepareTls(const std::string& authorityPem) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    context_ = context;
    SSL* ssl = context ? SSL_new(context) : nullptr;
    tls_ = ssl;
    X509_STORE* store = context ? SSL_CTX_get_cert_store(context) : nullptr;
    BIO* bio = BIO_new_mem_buf(authorityPem.data(), static_cast<int>(authorityPem.size()));
    X509* authority = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    const bool ok = fd_ >= 0 && ssl && store && authority &&
                    X509_STORE_add_cert(store, authority) == 1 &&
                    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1") == 1;
    // The store holds its own reference to the certificate, so the local one is released on
    // success and failure alike; both free functions accept null.
    X509_free(authority);
    BIO_free(bio);
    if (ok) {
        // An OpenSSL client does not verify by default: without this the handshake would succeed
        // with a wrong authority or address.
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    }
    return ok;
}

void SipTestClient::closeConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
}

bool SipTestClient::startTls(const std::string& authorityPem) {
    if (!prepareTls(authorityPem) || SSL_set_fd(static_cast<SSL*>(tls_), fd_) != 1 ||
        SSL_connect(static_cast<SSL*>(tls_)) != 1) {
        closeConnection();
        return false;
    }
    return true;
}

bool SipTestClient::startTlsHoldingBack(const std::string& authorityPem) {
    if (!prepareTls(authorityPem)) {
        closeConnection();
        return false;
    }
    // Memory on both sides: the test carries the bytes, and keeps the last
    // flight instead of sending it.
    auto* ssl = static_cast<SSL*>(tls_);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The SSL object now owns both BIOs, which is why neither is freed here, not even on the
    // failure paths.
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
        const int r = SSL_do_handshake(ssl);
        // Output is collected before the result is looked at, because both outcomes need it: an
        // unfinished handshake sends it, a finished one keeps it.
        std::string written(static_cast<size_t>(BIO_pending(out)), '\0');
        if (!written.empty()) {
            (void)BIO_read(out, written.data(), static_cast<int>(written.size()));
        }
        if (r == 1) {
            heldBack_ = std::move(written);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        char buffer[8192];
        pollfd p{fd_, POLLIN, 0};
        // The order matters: only a handshake that wants input goes on, and its flight must be
        // sent before polling, or both sides would wait for each other. An empty flight passes
        // writeAll while the socket is open.
        if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ || !writeAll(written) ||
            left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            closeConnection();
            return false;
        }
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closeConnection();
            return false;
        }
        (void)BIO_write(in, buffer, static_cast<int>(n));
    }
}

bool SipTestClient::sendHeldBack() {
    auto* ssl = static_cast<SSL*>(tls_);
    if (!ssl || !writeAll(heldBack_)) {
        return false;
    }
    heldBack_.clear();
    // From now on TLS reads and writes the socket itself.
    BIO* socketBio = BIO_new_socket(fd_, BIO_NOCLOSE);
    // Replacing the pair frees the memory BIOs. One BIO serves both directions and SSL takes its
    // single reference, while BIO_NOCLOSE leaves the descriptor to this client.
    SSL_set_bio(ssl, socketBio, socketBio);
    return true;
}

// No TLS shutdown is sent, so on a TLS connection the server sees the socket close without a close
// notification.
SipTestClient::~SipTestClient() {
    SSL_free(static_cast<SSL*>(tls_));
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

long SipTestClient::receive(char* buffer, size_t size, int ms) {
    auto* ssl = static_cast<SSL*>(tls_);
    // Bytes already decrypted inside SSL are invisible to poll. If a record holds 12000 bytes and
    // the caller reads 8192, the other 3808 must be read without waiting on the socket.
    if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, ms) <= 0) {
            return -1;
        }
    }
    if (!ssl) {
        const ssize_t n = recv(fd_, buffer, size, 0);
        // A failed recv, such as on a reset connection, counts as the end of the stream, so
        // closedByServer accepts it too.
        return n < 0 ? 0 : n;
    }
    size_t n = 0;
    return SSL_read_ex(ssl, buffer, size, &n) == 1 ? static_cast<long>(n) : 0;
}

bool SipTestClient::sendRaw(const std::string& bytes) {
    if (auto* ssl = static_cast<SSL*>(tls_)) {
        size_t n = 0;
        return fd_ >= 0 && SSL_write_ex(ssl, bytes.data(), bytes.size(), &n) == 1;
    }
    return writeAll(bytes);
}

bool SipTestClient::writeAll(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a signal that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

std::optional<sip::Message> SipTestClient::next() {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // One read may complete several messages or none. Extra ones stay queued and are returned by
    // later calls without touching the socket; a partial one waits in the framer for the next
    // read.
    while (messages_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        char buffer[8192];
        const long n = receive(buffer, sizeof buffer, static_cast<int>(left.count()));
        if (n <= 0 || !framer_.feed(std::string_view(buffer, static_cast<size_t>(n)), messages_)) {
            return std::nullopt;
        }
    }
    auto message = sip::Message::parse(messages_.front());
    messages_.erase(messages_.begin());
    return message;
}

// Data read while waiting is thrown away, not framed, so call next() first for messages that still
// matter.
bool SipTestClient::closedByServer() {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[512];
        if (receive(buffer, sizeof buffer, 100) == 0) {
            return true;
        }
    }
    return false;
}

// Relies on the connection keeping order: a message sent earlier comes out of next() before the
// probe's answer and makes this false. That message is consumed; the answer's status is not
// checked.
bool SipTestClient::quiet() {
    const sip::Message probe = info();
    if (!send(probe)) {
        return false;
    }
    auto first = next();
    return first && first->isResponse() && first->callId() == probe.callId();
}

// The parsed addresses are dereferenced unchecked, so `user` and `target` must form valid SIP
// URIs. The host carries the server's port, in From and Contact too, not the client's own.
sip::Message SipTestClient::request(const std::string& method, const std::string& target) const {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const auto to = sip::NameAddr::parse("<" + target + ">");
    const auto from = sip::NameAddr::parse("<sip:" + user + "@" + host + ">");
    const auto contact = sip::NameAddr::parse("<sip:" + user + "@" + host + ";transport=tcp>");
    return sip::makeRequest(method, *to, *from, *contact);
}

sip::Message SipTestClient::makeRegister(uint32_t expires) const {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const auto to = sip::NameAddr::parse("<sip:" + user + "@" + host + ";transport=tcp>");
    const auto from = sip::NameAddr::parse("<sip:" + user + "@" + host + ">");
    sip::Message message = sip::makeRegister(*to, *from, *to);
    message.setExpires(expires);
    if (!userAgent.empty()) {
        message.setUserAgent(userAgent);
    }
    return message;
}

sip::Message SipTestClient::info() const {
    return request("INFO", "sip:" + user + "@127.0.0.1:" + std::to_string(port));
}

sip::Message answer(const sip::Message& request, int status, const std::string& tag) {
    sip::Message response = sip::makeResponse(request, status);
    // A request within a dialog already carries a To tag, which must stay; only one without it
    // gets `tag`.
    if (request.toTag().empty()) {
        response.setToTag(tag);
    }
    return response;
}

std::string crumbHash(const std::string& crumb, const std::string& challenge) {
    const std::string input = crumb + challenge;
    char hash[25];
    zcrMD5z64(reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()),
              hash);
    return hash;
}

// The ASSERTs leave only this function, so a caller has to check for a fatal failure before using
// `sip`.
void SipStandIn::startSip(const std::string& folder) {
    std::string error;
    store = network::WebServiceStore::open(folder + "/web", &error);
    ASSERT_TRUE(store) << error;
    routes = std::make_unique<network::WebServiceRoutes>(*store, nullptr);
    for (const char* user : {"alice", "bob", "dave"}) {
        routes->addUser(user, std::string("pw-") + user);
    }
    routes->openSession("alice");
    routes->openSession("bob");
    certificate = network::NetworkCertificate::loadOrMake(folder, &error);
    ASSERT_TRUE(certificate) << error;
    network::SipAccounts accounts = network::SipService::accountsOf(*routes);
    // The hook must run before the accounts are moved into the service.
    if (accountsHook) {
        accountsHook(accounts);
    }
    // The service gets a bare pointer to the certificate, so `certificate` has to outlive it;
    // stopSip keeps to that.
    sip = std::make_unique<network::SipService>(log, settings, std::move(accounts),
                                                certificate.get(), gateway);
    ASSERT_TRUE(sip->start(&error)) << error;
}

void SipStandIn::stopSip() {
    sip.reset();
    routes.reset();
    store.reset();
    certificate.reset();
}

void SipServiceFixture::SetUp() {
    OsFixture::SetUp();
    startSip(root);
}

void SipServiceFixture::TearDown() {
    stopSip();
    OsFixture::TearDown();
}

std::unique_ptr<SipTestClient> SipServiceFixture::client(const std::string& user) {
    auto c = std::make_unique<SipTestClient>(sip->port());
    EXPECT_TRUE(c->connected());
    c->user = user;
    return c;
}

std::string SipStandIn::cookieOf(const std::string& user, const std::string& challenge) const {
    // The credentials are used unchecked: `user` must be one the routes have credentials for.
    const auto c = routes->credentials(user);
    return "Z=" + c->z + "; T=" + c->t + "; AT=2; CRUMB=" + crumbHash(c->crumb, challenge);
}

sip::Message SipServiceFixture::authorised(const sip::Message& reg, const sip::Message& challenge,
                                           uint32_t& nonceCount,
                                           const std::function<void(sip::Message&)>& change) {
    sip::Message again = reg;
    // The copy keeps the Call-ID and From tag, while the higher CSeq and new branch make it a new
    // transaction: CSeq 1 is followed by 2.
    again.setCSeq(reg.cseq() + 1);
    again.setBranch(sip::newBranch());
    const std::string user = reg.from()->uri.user;
    EXPECT_TRUE(sip::addAuthorization(again, challenge, user, user, nonceCount));
    const auto nonce = sip::DigestChallenge::fromResponse(challenge)->nonce;
    // The hashed challenge includes the quotation marks: for nonce abc the text after the crumb is
    // "abc" with its quotes, five characters.
    EXPECT_TRUE(again.setHeader("Z-Cookie", cookieOf(user, "\"" + nonce + "\"")));
    // Runs last, so a test can spoil a finished digest or cookie without it being computed again.
    if (change) {
        change(again);
    }
    return again;
}

void SipServiceFixture::signIn(SipTestClient& c) {
    const sip::Message reg = c.makeRegister();
    ASSERT_TRUE(c.send(reg));
    const auto challenge = c.next();
    ASSERT_TRUE(challenge);
    ASSERT_EQ(challenge->statusCode(), 401);
    // The count starts at zero for each sign-in, as each answers a fresh challenge.
    uint32_t nc = 0;
    ASSERT_TRUE(c.send(authorised(reg, *challenge, nc)));
    const auto ok = c.next();
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->statusCode(), 200);
}

// Asks the running service for its port, so it works only between startSip and stopSip.
std::string SipStandIn::address(const std::string& user) const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(sip->port());
}

}  // namespace siptest
