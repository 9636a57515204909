#pragma once
// One client connection of the web server (private to WebServer's
// sources): its TLS session over a socket that never blocks, the phase its
// current request is in, its deadline, and the bytes either way.
//
// Threads: the server's loop thread, except the exchange, which a worker
// holds while the connection is Admitting or Handling.

#include <openssl/ssl.h>

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/Clock.h"
#include "tools/network/web/WebServer.h"

namespace network {

// One request and its answer.
struct WebExchange {
    httplib::Request request;
    httplib::Response response;
    const WebRoute* route = nullptr;
    WebAdmission admission;
    size_t contentLength = 0;
    size_t received = 0;
    bool expectsContinue = false;
    bool keepAlive = true;
    int bodyFd = -1;
};

struct WebConnection {
    enum class Phase { Handshake, Head, Admitting, Body, Handling, Writing };
    enum class Io { Done, Wait, Failed };

    WebConnection(uint64_t id, int fd, SSL* ssl, std::string address, int port)
        : id(id), fd(fd), ssl(ssl), address(std::move(address)), port(port) {}
    ~WebConnection();
    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;

    // Reads what the TLS session has, until `in` holds `most` bytes: Done
    // after some bytes, Wait when there are none yet, Failed when the peer
    // closed or failed.
    Io readSome(size_t most);
    // Writes what `out` holds from `sent` on: Done when all of it went.
    Io writeOut();
    // The TLS handshake: Done once it is over.
    Io handshake();
    // Whether the last Wait waits for room to write (else for bytes).
    bool waitsToWrite() const { return wantsWrite; }
    // Drops the body file of an exchange that did not finish.
    void abandonExchange();

    const uint64_t id;
    const int fd;
    SSL* const ssl;
    const std::string address;
    const int port;
    Phase phase = Phase::Handshake;
    os::MonoTime deadline;
    // When bytes last moved either way (or the connection was accepted):
    // the least active is the first closed when the server is full.
    os::MonoTime lastProgress;
    // When the current body began to arrive.
    os::MonoTime bodyStarted;
    bool headStarted = false;
    bool watched = false;
    bool wantsWrite = false;
    bool closeAfterWrite = false;
    std::string in;
    std::string out;
    size_t sent = 0;
    // The rest of an answer's body that its provider gives piece by piece
    // (a file read from disk as the client takes it).
    httplib::ContentProvider bodySource;
    size_t bodyOffset = 0;
    size_t bodyLeft = 0;
    std::unique_ptr<WebExchange> exchange;

  private:
    Io fromSSL(int result);
};

}  // namespace network
