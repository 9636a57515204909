#include "tools/network/web/WebServerConnection.h"

#include <openssl/err.h>
#include <unistd.h>

#include <algorithm>

namespace network {

namespace {

constexpr size_t kReadSize = 16 * 1024;

}  // namespace

WebConnection::~WebConnection() {
    abandonExchange();
    SSL_free(ssl);
    ::close(fd);
}

void WebConnection::abandonExchange() {
    if (exchange && exchange->bodyFd >= 0) {
        ::close(exchange->bodyFd);
        exchange->bodyFd = -1;
        ::unlink(exchange->admission.bodyFile.c_str());
    }
    exchange.reset();
}

WebConnection::Io WebConnection::fromSSL(int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            wantsWrite = false;
            return Io::Wait;
        case SSL_ERROR_WANT_WRITE:
            wantsWrite = true;
            return Io::Wait;
        default:
            ERR_clear_error();
            return Io::Failed;
    }
}

WebConnection::Io WebConnection::handshake() {
    const int result = SSL_accept(ssl);
    return result == 1 ? Io::Done : fromSSL(result);
}

WebConnection::Io WebConnection::readSome(size_t most) {
    char buffer[kReadSize];
    bool any = false;
    while (in.size() < most) {
        size_t n = 0;
        const int result = SSL_read_ex(ssl, buffer, std::min(sizeof buffer, most - in.size()), &n);
        if (result == 1) {
            in.append(buffer, n);
            any = true;
            lastProgress = os::Clock::shared().now();
            continue;
        }
        const Io io = fromSSL(result);
        return io == Io::Wait && any ? Io::Done : io;
    }
    return Io::Done;
}

WebConnection::Io WebConnection::writeOut() {
    while (sent < out.size()) {
        size_t n = 0;
        const int result = SSL_write_ex(ssl, out.data() + sent, out.size() - sent, &n);
        if (result != 1) {
            return fromSSL(result);
        }
        sent += n;
        lastProgress = os::Clock::shared().now();
    }
    out.clear();
    sent = 0;
    return Io::Done;
}

}  // namespace network
