#pragma once
// An HTTP server on 127.0.0.1 and a port picked at start, for tests that
// talk to a web service. Handlers are cpp-httplib handlers; every request
// that arrives is recorded so a test can check what the client sent.
//
// An HTTPS server presents a certificate for 127.0.0.1 and "localhost" made
// for this process; making one makes that certificate the authority that
// os::URLConnection trusts (alone: tests talk to no other server), so
// clients verify it like any other.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The HTTP library's types the server hands to handlers (a test that
// writes handlers includes <httplib.h>).
namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testsupport {

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
int unusedLoopbackPort();

class LoopbackHttpServer {
  public:
    enum class Scheme { Http, Https };

    struct Request {
        std::string method;
        std::string path;     // decoded
        std::string rawPath;  // as sent
        std::string query;    // the raw query text after "?", as sent
        // By name, ignoring case.
        std::vector<std::pair<std::string, std::string>> headers;
        // The first value of the header (its name in any case), "" if none.
        std::string body;
        std::string header(const std::string& name) const;
    };

    explicit LoopbackHttpServer(Scheme scheme = Scheme::Http);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& server() { return *server_; }
    Scheme scheme() const { return scheme_; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or "https://...")
    std::string baseUrl() const;
    // "127.0.0.1:<port>"
    std::string hostAndPort() const;

    std::vector<Request> requests() const;
    void clearRequests();
    // The server records a request before its body has been read; a route
    // that has the body calls this to complete the record.
    void recordBody(const httplib::Request& request);

    // Sees every request after it is recorded and before the routes; a
    // true answer means it has answered the request itself.
    using Interceptor = std::function<bool(const httplib::Request&, httplib::Response&)>;
    void setInterceptor(Interceptor interceptor);

    // Starts serving (after the handlers are set), once a request of the
    // server's own (neither recorded nor shown to the interceptor) has
    // been served alone: see the order of the library's tasks in the source.
    void start();
    void stop();

    // The PEM text of the certificate that HTTPS servers of this process present.
    static const std::string& certificatePEM();

    // The order of the library's tasks (see the source), counted as they end.
    struct Order {
        std::mutex mutex;
        std::condition_variable servedChanged;
        size_t served = 0;
    };

  private:
    // One request of the server's own, served alone (see start()).
    void warmUp();

    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    // The server's request object of each record whose body is still to
    // come (null once it has come).
    std::vector<const void*> awaitingBody_;
    Interceptor interceptor_;
    bool running_ = false;
    std::atomic<bool> warming_{false};
    Order order_;
};

// A server on 127.0.0.1 that answers each connection with a script of the
// test's own instead of a well-behaved HTTP library: for replies no such
// library writes (a CR inside a header line, a body trickled on the test's
// word, a reply far longer than it should be). One connection at a time, in
// the order they arrive; HTTPS with the certificate of LoopbackHttpServer
// (trusted the same way) or plain HTTP.
//
//   ScriptedHttpServer server(Scheme::Https, [](ScriptedHttpServer::Connection& c) {
//       c.readRequest();
//       c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nh");
//       if (c.waitForGate()) {  // until the test calls openGate()
//           c.write("i");
//       }
//   });
class ScriptedHttpServer {
  public:
    using Scheme = LoopbackHttpServer::Scheme;

    class Connection {
      public:
        // The request's head (up to and with the empty line) and its body
        // as long as Content-Length says; empty when the client went away.
        std::string readRequest();
        // False once the client has gone or the server stops.
        bool write(std::string_view bytes);
        // Waits until the test opens the gate once more; false when the
        // server stops first.
        bool waitForGate();

      private:
        friend class ScriptedHttpServer;
        Connection(ScriptedHttpServer& server, int fd, void* tls);
        bool readSome(std::string& into);
        ScriptedHttpServer& server_;
        int fd_;
        void* tls_;  // SSL*, or null for plain HTTP
    };
    using Script = std::function<void(Connection&)>;

    // Scripts that tests share. silent: takes the request and answers
    // nothing until the server stops. reply: answers `head`, then
    // `bodyBytes` bytes of body in pieces for as long as the client reads.
    // trickle: answers `head`, then `piece` each time the gate opens.
    static Script silent();
    static Script reply(std::string head, int64_t bodyBytes = 0);
    static Script trickle(std::string head, std::string piece);

    ScriptedHttpServer(Scheme scheme, Script script);
    // Stops: a script waiting at the gate or for the client is released.
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" (or "http://...")
    std::string baseUrl() const;
    // "127.0.0.1:<port>"
    std::string hostAndPort() const;
    // Connections whose script has begun, and those whose script has ended.
    int connectionsStarted() const { return started_.load(); }
    int connectionsEnded() const { return ended_.load(); }
    // Lets a script's waitForGate() go on once more.
    void openGate();

  private:
    void serve();
    void runScript(int fd);

    Scheme scheme_;
    Script script_;
    int listener_ = -1;
    int port_ = 0;
    void* context_ = nullptr;  // SSL_CTX*
    std::atomic<bool> stopping_{false};
    std::atomic<int> started_{0};
    std::atomic<int> ended_{0};
    std::mutex mutex_;
    std::condition_variable gateChanged_;
    int gatePasses_ = 0;
    int connection_ = -1;  // the socket of the script that runs
    std::thread thread_;
};

}  // namespace testsupport
