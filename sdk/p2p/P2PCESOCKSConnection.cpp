/*
 * Speaks the client side of SOCKS4 and SOCKS5 to open a tunnel through a proxy. SOCKS4 sends its
 * CONNECT at once; SOCKS5 first sends a hello and, if the proxy picks that method, a user name and
 * password. tunnelState_ records which request was sent last, and from it follow both the length
 * of the reply awaited and the handler that judges it. Each handler sends the next request or
 * opens the tunnel, and clears ok on failure.
 */
#include "sdk/p2p/P2PCESOCKSConnection.h"

#include <arpa/inet.h>

#include "sdk/p2p/names.h"
#include "sdk/zcl/log/zlog.h"

using namespace znet::socket;

namespace {

using p2p::kModule;
constexpr unsigned char kMethodNone = 0x00;
constexpr unsigned char kMethodUserPassword = 0x02;
// SOCKS4 reports success as 0x5A in the second reply byte, where SOCKS5 uses 0.
constexpr unsigned char kGranted4 = 0x5A;
constexpr unsigned char kAddressIPv4 = 1;
constexpr unsigned char kAddressName = 3;
constexpr unsigned char kAddressIPv6 = 4;

// Plain char may be signed, so a byte of 0xFF could read as -1 without the cast. The index is not
// checked: callers wait for a complete reply first.
unsigned char byteAt(const std::vector<char>& bytes, size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// Gives six bytes in network order, IPv4 address and port; port 443 becomes 01 BB. SOCKS4 wants
// the port first, SOCKS5 the address.
std::string addressAndPort(const std::string& host, unsigned short port, bool portFirst) {
    NetAddr address;
    P2PCESocketImp_NSPR::createNetAddr(host, port, address);
    const uint32_t ip = htonl(address.ip);
    const uint16_t p = htons(port);
    std::string ipBytes(reinterpret_cast<const char*>(&ip), 4);
    std::string portBytes(reinterpret_cast<const char*>(&p), 2);
    return portFirst ? portBytes + ipBytes : ipBytes + portBytes;
}

}  // namespace

P2PCESOCKSConnection::P2PCESOCKSConnection(const std::string& proxyHost,
                                           const unsigned short& proxyPort,
                                           IP2PCEGenericCB* receiver, P2PCENetManager* manager)
    : P2PCEProxyTunnel(proxyHost, proxyPort, receiver, manager, SS5_OPEN) {}

P2PCESOCKSConnection::~P2PCESOCKSConnection() = default;

// Every type but 1 gives SOCKS5, even 0 or 3, so the caller must already know that the proxy is a
// SOCKS one.
P2PCESOCKSConnection::P2PCESOCKSVersion P2PCESOCKSConnection::versionForProxyType(int type) {
    return type == 1 ? SOCKS4 : SOCKS5;
}

void P2PCESOCKSConnection::setUsername(P2PString user, bool& ok) {
    if (!ok) {
        return;
    }
    // authBytes() sends the length as a single byte, which cannot express more than 255. A refused
    // name leaves the earlier user_ in place.
    if (user.size() > kMaxCredential) {
        zlog_error(kModule, __func__, "user name of %zu bytes is too long", user.size());
        ok = false;
        return;
    }
    user_ = std::move(user);
}

void P2PCESOCKSConnection::setPassword(P2PString password, bool& ok) {
    if (!ok) {
        return;
    }
    if (password.size() > kMaxCredential) {
        zlog_error(kModule, __func__, "password is too long");
        ok = false;
        return;
    }
    password_ = std::move(password);
}

void P2PCESOCKSConnection::connect(const NetAddr& destination, bool asynchronous, bool& ok,
                                   IntervalTime timeout) {
    // An unresolved relay address arrives here with ok already false, and no connection is
    // started.
    if (!ok) {
        return;
    }
    connectThroughProxy(destination, asynchronous, ok, timeout, SS5_OPEN);
}

// A user name decides what is offered: without one only "no authentication", with one that and
// user/password. The explicit lengths are needed because the literals contain zero bytes.
std::string P2PCESOCKSConnection::helloBytes() const {
    return user_.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
}

// The leading 1 is the version of the user/password exchange, not of SOCKS. A 3-byte name and a
// 4-byte password make 1+1+3+1+4 = 10 bytes.
std::string P2PCESOCKSConnection::authBytes() const {
    std::string bytes(1, '\x01');
    bytes += static_cast<char>(user_.size());
    bytes += user_;
    bytes += static_cast<char>(password_.size());
    bytes += password_;
    return bytes;
}

// The host is turned into an IPv4 address on this side, so the proxy never gets a name to resolve.
// The SOCKS4 request is 2+6+1 = 9 bytes, its last zero ending an empty user ID: user_ is not sent
// there. The SOCKS5 request is 4+6 = 10 bytes.
std::string P2PCESOCKSConnection::connectBytes() const {
    if (version_ == SOCKS4) {
        return std::string("\x04\x01", 2) +
               addressAndPort(destinationHost_, destinationPort_, true) + std::string(1, '\0');
    }
    return std::string("\x05\x01\x00\x01", 4) +
           addressAndPort(destinationHost_, destinationPort_, false);
}

void P2PCESOCKSConnection::sendHello(bool& ok) {
    const std::string hello = helloBytes();
    sendAll(hello.data(), static_cast<int>(hello.size()), "FAILED TO SEND PROXY CONN STRING", ok);
    // The state moves on only after a successful send, as it determines how the next bytes
    // received are read.
    if (ok) {
        tunnelState_ = SS5_HELLO_SENT;
    }
}

void P2PCESOCKSConnection::sendAuth(bool& ok) {
    if (!ok) {
        return;
    }
    if (user_.size() > kMaxCredential) {
        zlog_error(kModule, __func__, "INVALID USERNAME");
        ok = false;
        return;
    }
    if (password_.size() > kMaxCredential) {
        zlog_error(kModule, __func__, "FAILED TO SEND AUTH RESPONSE");
        ok = false;
        return;
    }
    // One write for the whole record: a proxy may read it in one piece.
    const std::string auth = authBytes();
    sendAll(auth.data(), static_cast<int>(auth.size()), "FAILED TO SEND AUTH", ok);
    if (ok) {
        tunnelState_ = SS5_AUTH_SENT;
    }
}

void P2PCESOCKSConnection::sendConnect(bool& ok) {
    const std::string request = connectBytes();
    sendAll(request.data(), static_cast<int>(request.size()), "CONNECT SEND FAILED", ok);
    if (ok) {
        // Used for SOCKS4 too; replyLengthFor() tells the two replies apart by version.
        tunnelState_ = SS5_CONNECT_SENT;
    }
}

void P2PCESOCKSConnection::onProxyConnected(bool& ok) {
    if (version_ == SOCKS4) {
        sendConnect(ok);
    } else {
        sendHello(ok);
    }
}

// The length can grow as bytes arrive. A SOCKS5 CONNECT reply first asks for 4 bytes to learn the
// address type; IPv4 then makes it 10 and IPv6 22. A name needs a fifth byte for its length, so an
// 11-byte name gives 4+1+11+2 = 18. States that await no reply give 0.
size_t P2PCESOCKSConnection::replyLengthFor(int state, P2PCESOCKSVersion version, const char* data,
                                            size_t have) {
    switch (state) {
        case SS5_HELLO_SENT:
        case SS5_AUTH_SENT:
            return 2;
        case SS5_CONNECT_SENT: {
            if (version == SOCKS4) {
                return 8;
            }
            if (have < 4) {
                return 4;
            }
            switch (static_cast<unsigned char>(data[3])) {
                case kAddressIPv4:
                    return 4 + 4 + 2;
                case kAddressIPv6:
                    return 4 + 16 + 2;
                case kAddressName:
                    return have < 5 ? 5 : 4 + 1 + static_cast<unsigned char>(data[4]) + 2;
                default:
                    return 4;  // unknown: judged as it stands
            }
        }
        default:
            return 0;
    }
}

size_t P2PCESOCKSConnection::replyLength() const {
    return replyLengthFor(tunnelState_, version_, reply().data(), reply().size());
}

// Bytes still missing from the current reply. A reader that takes no more than this leaves
// whatever follows the reply, which belongs to the tunnel, in the socket.
int P2PCESOCKSConnection::replyRoom() const {
    const size_t wanted = replyLength();
    return wanted > reply().size() ? static_cast<int>(wanted - reply().size()) : 0;
}

void P2PCESOCKSConnection::onReplyBytes(bool& ok) {
    if (replyRoom() > 0) {
        return;  // the rest of the reply is still to come
    }
    switch (tunnelState_.load()) {
        case SS5_HELLO_SENT:
            handleHelloResponse(ok);
            break;
        case SS5_AUTH_SENT:
            handleAuthResponse(ok);
            break;
        case SS5_CONNECT_SENT:
            handleConnectResponse(ok);
            break;
        default:
            break;
    }
}

void P2PCESOCKSConnection::handleHelloResponse(bool& ok) {
    const unsigned char method = byteAt(reply(), 1);
    // Cleared before the next request: two old bytes left here would already pass for a complete
    // authentication reply.
    reply().clear();
    if (method == kMethodUserPassword && !user_.empty()) {
        sendAuth(ok);
        return;
    }
    if (method == kMethodUserPassword) {
        zlog_error(kModule, __func__, "AUTHENTICATION REQUIRED");
        ok = false;
        return;
    }
    if (method != kMethodNone) {
        // 0xFF (nothing acceptable) or a method that was never offered.
        zlog_error(kModule, __func__, "FAILED TO PARSE PROXY RESPONSE");
        ok = false;
        return;
    }
    // If the CONNECT cannot be sent the state stays here, where no reply is expected.
    tunnelState_ = SS5_READY;
    sendConnect(ok);
}

void P2PCESOCKSConnection::handleAuthResponse(bool& ok) {
    const unsigned char status = byteAt(reply(), 1);
    reply().clear();
    if (status != 0) {
        zlog_error(kModule, __func__, "AUTH FAILED");
        ok = false;
        return;
    }
    tunnelState_ = SS5_READY;
    sendConnect(ok);
}

void P2PCESOCKSConnection::handleConnectResponse(bool& ok) {
    const std::vector<char>& r = reply();
    // The size test turns down a SOCKS5 reply of unknown address type: its length ends at 4, so
    // even a status of 0 does not open the tunnel.
    const bool granted =
        version_ == SOCKS4 ? byteAt(r, 1) == kGranted4 : byteAt(r, 1) == 0 && r.size() > 4;
    if (!granted) {
        zlog_error(kModule, __func__, "CONNECT  FAILED");
        ok = false;
        return;
    }
    // A synchronous connect only has its state set to open here; an asynchronous one goes through
    // openTunnel().
    if (synchronous()) {
        tunnelState_ = SS5_OPEN;
        reply().clear();
        return;
    }
    openTunnel();
}
