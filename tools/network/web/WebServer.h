#pragma once
// The HTTPS server of the stand-in's web services: HTTP/1.1 over TLS (the
// program's certificate) for many clients at once, none of which can hold
// it up.
//
// One thread drives every connection without blocking: the TLS handshake,
// the request head, the body, the answer, and the wait for the next request
// of a connection kept alive, each under a deadline (WebServerSettings); a
// connection past its deadline is closed. A body must also keep up an
// average of bodyMinimumRate from its start (after transferTimeout of
// grace), so bytes that trickle in do not hold a connection for ever. At
// most connectionsPerAddress connections from one address are open at once
// (one more is closed as soon as it is accepted); when maxConnections are
// open, a newcomer takes the place of the connection whose bytes moved
// longest ago (one whose request is with a worker is never closed).
// maxConnections is at most the server's share of the process's
// descriptors (NetworkDescriptors.h); when accepting fails for want of a
// descriptor, the server stops accepting until one of its connections
// closes or a sweep later, and the newcomer waits in the backlog.
//
// A request goes through its route in two steps, each on one of the
// worker threads: admit() once the head has arrived, before any of the body
// is read (the route checks the caller and refuses, or names the largest
// body it takes and where the body goes), then handle() once the body is
// there. A head past maxHeaderBytes is answered 431, a body past the
// route's limit 413, and either closes the connection; "Expect:
// 100-continue" is answered once the route has admitted the request. A
// form body (application/x-www-form-urlencoded) is read into the request's
// parameters, as the query is. A path no route takes is answered 404.
//
// Time for the deadlines comes from os::Clock::shared().
//
// Threads: add() before start(); start() and stop() on one thread; the
// routes' functions run on the workers, several at once.

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace network {

class NetworkCertificate;
class NetworkLog;

// Where a route takes the body of a request it admits.
struct WebAdmission {
    size_t bodyLimit = 0;
    // When set, the body goes to this file (made for the owner alone)
    // instead of the request; the server removes it when the body does not
    // arrive whole.
    std::string bodyFile;
};

struct WebRoute {
    std::string method;
    // A regular expression of the whole path; its groups are the
    // request's matches.
    std::string pattern;
    // The request without its body: true admits it, false means the route
    // has answered it (a refusal).
    std::function<bool(const httplib::Request&, httplib::Response&, WebAdmission&)> admit;
    std::function<void(const httplib::Request&, const WebAdmission&, httplib::Response&)> handle;
};

struct WebServerSettings {
    size_t workers = 8;
    size_t maxConnections = 4096;
    size_t connectionsPerAddress = 256;
    size_t maxHeaderBytes = 16 * 1024;
    std::chrono::milliseconds handshakeTimeout{10000};
    // From the first byte of a request to the end of its head.
    std::chrono::milliseconds headerTimeout{10000};
    // A connection kept alive, between requests.
    std::chrono::milliseconds idleTimeout{30000};
    // The longest a body or an answer may go without a byte moving.
    std::chrono::milliseconds transferTimeout{30000};
    // Bytes a second a body keeps up on average from its start.
    size_t bodyMinimumRate = 1024;
    // Takes the next connection off the listener as accept4() does (with
    // its flags); the default is accept4() itself.
    std::function<int(int listener, sockaddr* from, socklen_t* size, int flags)> accept;
};

class WebServer {
  public:
    WebServer(const NetworkCertificate& certificate, NetworkLog* log,
              WebServerSettings settings = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    void add(WebRoute route);
    // Listens on host:port (0: any free port) and serves; false with
    // `error` set when it cannot.
    [[nodiscard]] bool start(const std::string& host, int port, std::string* error);
    // Closes every connection; no route runs once it returns.
    void stop();
    int port() const;
    // The connections open now.
    size_t connections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace network
