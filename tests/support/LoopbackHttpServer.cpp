#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "platform/os/URLConnection.h"

namespace testsupport {

namespace {

// The library's workers, each task between two takings of the server's
// order lock (LoopbackHttpServer::Order). The library builds a table of
// its own when it reads its first request; a worker that reads a later one
// sees the table through a load the thread checker cannot see. Once a
// first request has been served alone (the server's start waits for it),
// every later task takes the lock after that one let it go, which the
// checker sees as the order it is.
class OrderedPool final : public httplib::ThreadPool {
  public:
    explicit OrderedPool(LoopbackHttpServer::Order& order)
        : httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT), order_(order) {}

    // Wraps the task so that it takes the lock once before it runs and once after. The lock is not
    // held while fn runs, so tasks still run side by side.
    void enqueue(std::function<void()> fn) override {
        httplib::ThreadPool::enqueue([&order = order_, fn = std::move(fn)] {
            { std::lock_guard<std::mutex> lock(order.mutex); }
            fn();
            {
                std::lock_guard<std::mutex> lock(order.mutex);
                // Counted only after fn has returned, which can be later than the moment the
                // client has its reply; warmUp() therefore waits for this count and not just for
                // the answer.
                ++order.served;
            }
            order.servedChanged.notify_all();
        });
    }

  private:
    LoopbackHttpServer::Order& order_;
};

// The key and the self-signed certificate of this process's HTTPS servers:
// made once, kept for the life of the process.
struct Identity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pem;
};

// Adds one extension in OpenSSL's text form. The certificate is given as both issuer and subject,
// which suits a self-signed one. The "hash" value is computed from the subject's public key, so
// the key must be set before this is called.
void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) {
        throw std::runtime_error("test certificate extension");
    }
    // X509_add_ext stores a copy (-1 appends it), so the local extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

const Identity& identity() {
    // A function-local static is initialised once even when several threads arrive together; if
    // the lambda throws, the next call tries again.
    static const Identity id = [] {
        Identity made;
        made.key = EVP_EC_gen("P-256");
        made.cert = X509_new();
        if (!made.key || !made.cert) {
            throw std::runtime_error("test certificate");
        }
        // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
        X509_set_version(made.cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(made.cert), 1);
        // Valid from an hour ago until seven days after creation.
        X509_gmtime_adj(X509_getm_notBefore(made.cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(made.cert), 7 * 24 * 3600);
        X509_set_pubkey(made.cert, made.key);
        X509_NAME* name = X509_get_subject_name(made.cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // The same name as subject and issuer makes the certificate self-issued; with CA:TRUE and
        // keyCertSign below it can serve as its own trust anchor.
        X509_set_issuer_name(made.cert, name);
        addExtension(made.cert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(made.cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
        addExtension(made.cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(made.cert, NID_subject_key_identifier, "hash");
        // Signing comes last because the signature covers everything set above; a later change
        // would invalidate it.
        X509_sign(made.cert, made.key, EVP_sha256());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, made.cert);
        char* data = nullptr;
        // data points into the BIO's own memory, so the text is copied before BIO_free.
        const long n = BIO_get_mem_data(bio, &data);
        made.pem.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
        return made;
    }();
    return id;
}

}  // namespace

// Port 0 in the zeroed address makes the kernel pick a free port, which getsockname reads back.
// Closing the socket gives up the port, so another process may take it before the caller does.
int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string LoopbackHttpServer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return "";
}

const std::string& LoopbackHttpServer::certificatePEM() {
    return identity().pem;
}

LoopbackHttpServer::LoopbackHttpServer(Scheme scheme) : scheme_(scheme) {
    if (scheme == Scheme::Https) {
        const Identity& id = identity();
        server_ = std::make_unique<httplib::SSLServer>(id.cert, id.key);
        // Tests talk to no server but their own.
        os::URLConnection::setAdditionalTrustedCertificates(id.pem, false);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Binding here and not in start() makes port() and baseUrl() valid as soon as the object
    // exists, so handlers can be written with the address in them.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The library takes ownership of the pool it gets from this factory.
    server_->new_task_queue = [this] { return new OrderedPool(order_); };
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Handled ends the request here, so the warm-up needs no route for "/".
        if (warming_) {
            res.status = 204;
            return httplib::Server::HandlerResponse::Handled;
        }
        Request r;
        r.method = req.method;
        r.path = req.path;
        // For the target "/a%20b?x=1" the raw path is "/a%20b" and the query "x=1". Without a "?"
        // q is npos, and substr(0, npos) keeps the whole target.
        const auto q = req.target.find('?');
        r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        r.rawPath = req.target.substr(0, q);
        r.headers.assign(req.headers.begin(), req.headers.end());
        r.body = req.body;
        Interceptor interceptor;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // requests_ and awaitingBody_ grow under the same lock, so index i means the same
            // request in both; recordBody() relies on that.
            requests_.push_back(std::move(r));
            awaitingBody_.push_back(&req);
            // Copied so that it runs without the lock: an interceptor may then call requests() or
            // setInterceptor() without deadlocking on mutex_.
            interceptor = interceptor_;
        }
        // Replies go uncompressed: setting up a compressor would cost more
        // than a test's whole exchange. (The request is the server's own
        // object, handed over as const.)
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return interceptor && interceptor(req, res) ? httplib::Server::HandlerResponse::Handled
                                                    : httplib::Server::HandlerResponse::Unhandled;
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

void LoopbackHttpServer::start() {
    if (running_) {
        return;
    }
    running_ = true;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
    warmUp();
}

// One request of the server's own, served alone before any of the test's
// (see OrderedPool), neither recorded nor shown to the interceptor.
void LoopbackHttpServer::warmUp() {
    warming_ = true;
    // Read before the request is sent, so that its task cannot be counted already in the starting
    // value.
    size_t before = 0;
    {
        std::lock_guard<std::mutex> lock(order_.mutex);
        before = order_.served;
    }
    bool answered = false;
    if (scheme_ == Scheme::Https) {
        httplib::SSLClient client("127.0.0.1", port_);
        // The certificate is self-signed and this client is given no store that holds it, so
        // verification would fail the request.
        client.enable_server_certificate_verification(false);
        answered = static_cast<bool>(client.Get("/"));
    } else {
        httplib::Client client("127.0.0.1", port_);
        answered = static_cast<bool>(client.Get("/"));
    }
    // The client has gone out of scope by now, which closes its connection and lets the task
    // serving it end. The predicate also covers a task that ended before this wait began.
    std::unique_lock<std::mutex> lock(order_.mutex);
    const bool ended =
        answered && order_.servedChanged.wait_for(lock, std::chrono::seconds(10),
                                                  [&] { return order_.served > before; });
    if (!ended) {
        throw std::runtime_error("the loopback server did not answer its own first request");
    }
    // Cleared only once the warm-up task has ended; from here on requests are recorded.
    warming_ = false;
}

void LoopbackHttpServer::stop() {
    if (!running_) {
        return;
    }
    server_->stop();
    thread_.join();
    running_ = false;
}

std::string LoopbackHttpServer::baseUrl() const {
    return (scheme_ == Scheme::Https ? "https://" : "http://") + hostAndPort();
}

std::string LoopbackHttpServer::hostAndPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::setInterceptor(Interceptor interceptor) {
    std::lock_guard<std::mutex> lock(mutex_);
    interceptor_ = std::move(interceptor);
}

void LoopbackHttpServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    // Both lists are emptied together to keep their indexes aligned. A request still in progress
    // then finds no entry in recordBody(), which leaves the records as they are.
    awaitingBody_.clear();
}

void LoopbackHttpServer::recordBody(const httplib::Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Newest first, because a later request object can reuse the address of an earlier one whose
    // record never got its body and still holds that pointer.
    for (size_t i = awaitingBody_.size(); i-- > 0;) {
        if (awaitingBody_[i] == &request) {
            requests_[i].body = request.body;
            awaitingBody_[i] = nullptr;
            return;
        }
    }
}

// ---- scripted server ----

namespace {

SSL* tlsOf(void* p) {
    return static_cast<SSL*>(p);
}

// The value of a header in a request head, by a name in lower case.
std::string headValue(const std::string& head, const std::string& lowerName) {
    // The search runs on a lowered copy of equal length, so a position found there also fits the
    // original, from which the value is cut with its case intact.
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto at = lower.find("\r\n" + lowerName + ":");
    if (at == std::string::npos) {
        return "";
    }
    // The 3 skips the CR, the LF and the colon. The value keeps its leading space, which strtoul
    // ignores.
    const auto start = at + 3 + lowerName.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

ScriptedHttpServer::Connection::Connection(ScriptedHttpServer& server, int fd, void* tls)
    : server_(server), fd_(fd), tls_(tls) {}

bool ScriptedHttpServer::Connection::readSome(std::string& into) {
    char buffer[4096];
    const int n = tls_ ? SSL_read(tlsOf(tls_), buffer, sizeof buffer)
                       : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
    // Zero is an orderly close and a negative value an error; both count as the end of the
    // connection.
    if (n <= 0) {
        return false;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string ScriptedHttpServer::Connection::readRequest() {
    std::string data;
    size_t end = std::string::npos;
    // Searches all the data again after each read, since the empty line can be split between two
    // reads.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!readSome(data)) {
            return "";
        }
    }
    // Cutting at end + 2 keeps the CRLF of the last header line, which headValue() needs to find
    // the end of its value. A missing Content-Length gives "", hence 0 and no wait for a body.
    const size_t length =
        std::strtoul(headValue(data.substr(0, end + 2), "content-length").c_str(), nullptr, 10);
    while (data.size() < end + 4 + length) {
        if (!readSome(data)) {
            return "";
        }
    }
    return data;
}

bool ScriptedHttpServer::Connection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // Checked before each send, so a long reply ends soon after the destructor begins.
        if (server_.stopping_) {
            return false;
        }
        const int n = tls_
                          ? SSL_write(tlsOf(tls_), bytes.data(), static_cast<int>(bytes.size()))
                          : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        // A send may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Passes are counted, so a gate opened before the script gets here is not lost: two openGate()
// calls let two waits through. Stopping wins over passes that are left.
bool ScriptedHttpServer::Connection::waitForGate() {
    std::unique_lock<std::mutex> lock(server_.mutex_);
    server_.gateChanged_.wait(lock,
                              [&] { return server_.stopping_.load() || server_.gatePasses_ > 0; });
    if (server_.stopping_) {
        return false;
    }
    --server_.gatePasses_;
    return true;
}

// The port is known and the thread is accepting connections' scripts by the time the object is
// usable, so there is no separate start call.
ScriptedHttpServer::ScriptedHttpServer(Scheme scheme, Script script)
    : scheme_(scheme), script_(std::move(script)) {
    // A client that goes away mid-reply must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (scheme == Scheme::Https) {
        const Identity& id = identity();
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate(ctx, id.cert) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, id.key) != 1) {
            throw std::runtime_error("scripted server TLS context");
        }
        context_ = ctx;
        os::URLConnection::setAdditionalTrustedCertificates(id.pem, false);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("scripted server socket");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a script between testing its condition and going to sleep
        // cannot miss the notification. serve() checks the flag under the same lock, so a new
        // socket is either closed there or already in connection_ and shut down here.
        stopping_ = true;
        if (connection_ >= 0) {
            ::shutdown(connection_, SHUT_RDWR);
        }
    }
    gateChanged_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    ::close(listener_);
    // Freed after the join because a running script may still use it. For plain HTTP it is null,
    // which SSL_CTX_free ignores.
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string ScriptedHttpServer::baseUrl() const {
    return (scheme_ == Scheme::Https ? "https://" : "http://") + hostAndPort();
}

std::string ScriptedHttpServer::hostAndPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// The result of the wait is ignored, so the connection closes when the gate opens as well as when
// the server stops.
ScriptedHttpServer::Script ScriptedHttpServer::silent() {
    return [](Connection& c) {
        c.readRequest();
        c.waitForGate();
    };
}

// Sends head exactly as given: status line, Content-Length and the empty line are up to the
// caller, and the length announced need not match bodyBytes.
ScriptedHttpServer::Script ScriptedHttpServer::reply(std::string head, int64_t bodyBytes) {
    return [head = std::move(head), bodyBytes](Connection& c) {
        c.readRequest();
        if (!c.write(head)) {
            return;
        }
        const std::string piece(64 * 1024, 'x');
        // With 100000 bytes, the first round sends 65536 and the second 34464; left then drops
        // below zero and the loop ends.
        for (int64_t left = bodyBytes; left > 0; left -= static_cast<int64_t>(piece.size())) {
            const auto n = static_cast<size_t>(std::min<int64_t>(left, piece.size()));
            if (!c.write(std::string_view(piece).substr(0, n))) {
                return;
            }
        }
    };
}

ScriptedHttpServer::Script ScriptedHttpServer::trickle(std::string head, std::string piece) {
    return [head = std::move(head), piece = std::move(piece)](Connection& c) {
        c.readRequest();
        if (c.write(head)) {
            // A client that has gone is noticed only at a write, so after a further pass of the
            // gate.
            while (c.waitForGate() && c.write(piece)) {
            }
        }
    };
}

void ScriptedHttpServer::openGate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++gatePasses_;
    }
    gateChanged_.notify_all();
}

void ScriptedHttpServer::serve() {
    while (!stopping_) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two errors leave the listener usable. Any other ends the thread, including the
            // one that the destructor's shutdown of the listener causes.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            connection_ = fd;
        }
        runScript(fd);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Cleared before the close: the kernel may give the number to another descriptor at
            // once, and the destructor must not shut that one down.
            connection_ = -1;
        }
        ::close(fd);
        ++ended_;
    }
}

// For HTTPS the script runs only after a completed handshake. SSL_set_fd leaves the descriptor
// with the caller, so serve() closes it on every path.
void ScriptedHttpServer::runScript(int fd) {
    SSL* tls = nullptr;
    if (context_) {
        tls = SSL_new(static_cast<SSL_CTX*>(context_));
        if (!tls || SSL_set_fd(tls, fd) != 1 || SSL_accept(tls) != 1) {
            SSL_free(tls);
            return;
        }
    }
    Connection connection(*this, fd, tls);
    ++started_;
    script_(connection);
    if (tls) {
        SSL_shutdown(tls);
        SSL_free(tls);
    }
}

}  // namespace testsupport
