#pragma once
// The TLS client session of the SIP connection, run over memory: the
// connection hands in the bytes its socket read and writes out the bytes
// the session gives, so one session works the same over a plain socket and
// through a proxy tunnel, and under the connection's own queue and
// short-write handling.
//
// TLS 1.2 or later, with ECDHE key exchange (X25519, P-256, P-384) and
// AEAD suites (AES-GCM, ChaCha20-Poly1305) only. The server's certificate is verified against the
// process's authorities (os::TrustedAuthorities: the system's plus the
// network's extra one) and checked for the host name: a dotted address
// against the certificate's address entries, a name against its name
// entries (and sent as the server name). The session is open once the
// handshake has finished and both checks have passed; application bytes
// are taken only then.
//
// A failure (the handshake refused or broken off, a certificate that does
// not verify or names another host, bytes that are no TLS records) leaves
// the session failed for good, with its reason.
//
// No lock: the owner serialises every call (the connection's write lock).

#include <memory>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;

namespace resip {

class RsipTls {
  public:
    enum class state { handshaking, open, closed, failed };

    // A session that will check `host`; null with `error` set when none
    // can be made (no host to check, no TLS context).
    static std::unique_ptr<RsipTls> make(const std::string& host, std::string* error);
    ~RsipTls();
    RsipTls(const RsipTls&) = delete;
    RsipTls& operator=(const RsipTls&) = delete;

    // Starts the handshake: its first bytes for the server go to `out`.
    state start(std::string& out);
    // Takes bytes from the server: the handshake goes on, or application
    // bytes are appended to `plain`; what the session has for the server
    // is appended to `out`. closed: the server ended the session.
    state receive(std::string_view bytes, std::string& plain, std::string& out);
    // Encrypts application bytes into `out`; false unless open (or when
    // the session fails doing it).
    [[nodiscard]] bool seal(std::string_view plain, std::string& out);

    state current() const { return state_; }
    // The protocol version and cipher of an open session ("TLSv1.3
    // TLS_AES_256_GCM_SHA384").
    std::string description() const;
    const std::string& reason() const { return reason_; }

  private:
    RsipTls(ssl_ctx_st* context, ssl_st* ssl);
    // Moves what the session wrote into `out`.
    void drain(std::string& out);
    // The handshake step; open once it has finished and the checks passed.
    void handshake();
    void failed(const std::string& what);

    ssl_ctx_st* context_;
    ssl_st* ssl_;
    state state_ = state::handshaking;
    std::string reason_;
};

}  // namespace resip
