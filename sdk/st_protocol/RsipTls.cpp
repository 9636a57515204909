/*
 * Runs the client side of a TLS session in memory, without touching a socket. Received bytes are
 * written into one memory BIO, OpenSSL works on them, and what it wants to send is drained from
 * the other into the caller's string. The session starts in the handshake, becomes open once the
 * peer is verified, and ends closed or failed. There is no locking here, so the caller has to
 * serialize the calls and send the output in the order it was produced.
 */
#include "sdk/st_protocol/RsipTls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/os/TrustedAuthorities.h"

namespace resip {

namespace {

bool is_address(const std::string& host) {
    // 16 bytes hold the longer of the two forms, an IPv6 address.
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The errors OpenSSL queued for this thread, one text; cleared.
std::string queued_errors() {
    std::string text;
    // Each call removes the oldest entry and 0 means that none is left. Two entries A and B give
    // "A; B".
    while (const unsigned long e = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(e, line, sizeof line);
        text += text.empty() ? "" : "; ";
        text += line;
    }
    return text;
}

// What the client offers: TLS 1.2 and 1.3, forward-secret key exchange on
// elliptic curves only, and AEAD suites only (no static RSA, no CBC).
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

ssl_ctx_st* make_context() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kTls12Suites) != 1 ||
        SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1 ||
        SSL_CTX_set1_groups_list(context, kGroups) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // For a client this makes OpenSSL abort the handshake when the server's chain does not verify.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (X509_STORE* store = os::TrustedAuthorities::sharedStore()) {
        // The context takes a reference of its own, so the one obtained here is released right
        // after.
        SSL_CTX_set1_cert_store(context, store);
        X509_STORE_free(store);
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// The host-name check of the session: addresses and names apart.
bool check_host(SSL* ssl, const std::string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An address is compared with the certificate's IP entries and is not sent as the server name,
    // since that TLS extension carries host names only.
    if (is_address(host)) {
        return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    }
    // A pattern such as "w*.example.com" is not accepted; a whole label, "*.example.com", still
    // is.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, host.c_str()) == 1 &&
           SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

}  // namespace

std::unique_ptr<RsipTls> RsipTls::make(const std::string& host, std::string* error) {
    ERR_clear_error();
    if (host.empty()) {
        *error = "no host name to check the certificate against";
        return nullptr;
    }
    SSL_CTX* context = make_context();
    SSL* ssl = context ? SSL_new(context) : nullptr;
    BIO* in = ssl ? BIO_new(BIO_s_mem()) : nullptr;
    // Each object is made only if the one before it exists, so a null out stands for a failure at
    // any step, and the free functions below accept null.
    BIO* out = in ? BIO_new(BIO_s_mem()) : nullptr;
    if (!out || !check_host(ssl, host)) {
        *error = "no TLS session: " + queued_errors();
        // The BIOs are freed one by one because the session does not own them until SSL_set_bio().
        BIO_free(in);
        BIO_free(out);
        SSL_free(ssl);
        SSL_CTX_free(context);
        return nullptr;
    }
    BIO_set_mem_eof_return(in, -1);  // an empty input is "no bytes yet", not the end
    SSL_set_bio(ssl, in, out);       // the session owns both from here
    SSL_set_connect_state(ssl);
    return std::unique_ptr<RsipTls>(new RsipTls(context, ssl));
}

RsipTls::RsipTls(ssl_ctx_st* context, ssl_st* ssl) : context_(context), ssl_(ssl) {}

RsipTls::~RsipTls() {
    // Frees both BIOs along with the session.
    SSL_free(ssl_);
    SSL_CTX_free(context_);
}

// Appends, so whatever the caller already has in out stays in front.
void RsipTls::drain(std::string& out) {
    BIO* bio = SSL_get_wbio(ssl_);
    char chunk[4096];
    int n;
    while ((n = BIO_read(bio, chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<size_t>(n));
    }
}

void RsipTls::failed(const std::string& what) {
    state_ = state::failed;
    reason_ = what;
}

// Called again with each arrival of bytes until the handshake finishes or fails; OpenSSL keeps its
// place in between.
void RsipTls::handshake() {
    // SSL_get_error() also looks at the thread's error queue, so a leftover from an earlier call
    // could turn a plain "need more bytes" into a failure.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) {
        // With peer verification on, a finished handshake has a verified
        // chain; checked again so that nothing but a verified peer is open.
        const long verified = SSL_get_verify_result(ssl_);
        // The certificate itself is checked for as well, because the verify result is also OK when
        // the peer presented none.
        if (SSL_get0_peer_certificate(ssl_) == nullptr || verified != X509_V_OK) {
            failed(std::string("certificate not verified: ") +
                   X509_verify_cert_error_string(verified));
            return;
        }
        state_ = state::open;
        return;
    }
    const int error = SSL_get_error(ssl_, r);
    // The server's answer is not complete yet: the state stays handshaking and the next receive()
    // continues.
    if (error == SSL_ERROR_WANT_READ) {
        return;
    }
    const long verified = SSL_get_verify_result(ssl_);
    std::string what = "handshake failed";
    if (verified != X509_V_OK) {
        what +=
            std::string(", the server's certificate: ") + X509_verify_cert_error_string(verified);
    }
    const std::string queued = queued_errors();
    failed(queued.empty() ? what : what + " (" + queued + ")");
}

// Past the handshake stage this does nothing but return the state, leaving out untouched.
RsipTls::state RsipTls::start(std::string& out) {
    if (state_ == state::handshaking) {
        handshake();
        drain(out);
    }
    return state_;
}

RsipTls::state RsipTls::receive(std::string_view bytes, std::string& plain, std::string& out) {
    if (state_ == state::failed || state_ == state::closed) {
        return state_;
    }
    if (!bytes.empty() &&
        BIO_write(SSL_get_rbio(ssl_), bytes.data(), static_cast<int>(bytes.size())) !=
            static_cast<int>(bytes.size())) {
        failed("cannot buffer the received bytes");
        return state_;
    }
    if (state_ == state::handshaking) {
        handshake();
    }
    // Runs on in the same call when the handshake has just finished, since the bytes may already
    // carry application data. The loop reads until OpenSSL wants more; an incomplete record stays
    // in the input BIO for the next call.
    while (state_ == state::open) {
        char chunk[4096];
        ERR_clear_error();
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n > 0) {
            plain.append(chunk, static_cast<size_t>(n));
            continue;
        }
        const int error = SSL_get_error(ssl_, n);
        // The peer ended the session with a TLS close message. A connection that is merely cut
        // shows at the socket instead.
        if (error == SSL_ERROR_ZERO_RETURN) {
            state_ = state::closed;
        } else if (error != SSL_ERROR_WANT_READ) {
            const std::string queued = queued_errors();
            failed("broken TLS record" + (queued.empty() ? std::string() : " (" + queued + ")"));
        }
        break;
    }
    drain(out);
    return state_;
}

std::string RsipTls::description() const {
    return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

// Empty input succeeds without producing a record.
bool RsipTls::seal(std::string_view plain, std::string& out) {
    if (state_ != state::open) {
        return false;
    }
    ERR_clear_error();
    // The memory BIO takes everything, so one call covers the whole message. A record holds at
    // most 16384 plain bytes: a message of 20000 becomes two records, with 16384 and 3616 bytes,
    // returned together in out.
    if (!plain.empty() && SSL_write(ssl_, plain.data(), static_cast<int>(plain.size())) <= 0) {
        failed("cannot encrypt: " + queued_errors());
        return false;
    }
    drain(out);
    return true;
}

}  // namespace resip
