#include "tools/network/web/WebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "platform/os/Strings.h"
#include "tools/network/common/NetworkCertificate.h"
#include "tools/network/common/NetworkDescriptors.h"
#include "tools/network/common/NetworkLog.h"
#include "tools/network/web/WebRequestHead.h"
#include "tools/network/web/WebServerConnection.h"

namespace network {

namespace {

using Phase = WebConnection::Phase;
using Io = WebConnection::Io;

constexpr uint64_t kListenerId = 0;
constexpr uint64_t kWakeId = 1;
constexpr auto kSweepInterval = std::chrono::milliseconds(100);

// How long the serving thread's epoll_wait() may block: until the next
// sweep while a connection or a paused listener has a deadline, else
// until a descriptor wakes it.
int sweepWaitMillis(bool anyOpen, bool acceptPaused) {
    return anyOpen || acceptPaused ? static_cast<int>(kSweepInterval.count()) : -1;
}

constexpr size_t kBodyPiece = 256 * 1024;

const char* reasonOf(int status) {
    static constexpr std::pair<int, const char*> kReasons[] = {
        {100, "Continue"},
        {200, "OK"},
        {204, "No Content"},
        {302, "Found"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {413, "Payload Too Large"},
        {417, "Expectation Failed"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
    };
    for (const auto& [code, text] : kReasons) {
        if (code == status) {
            return text;
        }
    }
    return "Status";
}

// The answer's bytes: status line, fields, body.
std::string answerBytes(const httplib::Response& res, bool keepAlive) {
    const int status = res.status > 0 ? res.status : 500;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    for (const auto& [name, value] : res.headers) {
        // The length and the connection are the server's own to say.
        if (!os::equalsIgnoringASCIICase(name, "Content-Length") &&
            !os::equalsIgnoringASCIICase(name, "Connection")) {
            out += name + ": " + value + "\r\n";
        }
    }
    const size_t length = res.content_provider_ ? res.content_length_ : res.body.size();
    out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!res.content_provider_) {
        out += res.body;
    }
    return out;
}

}  // namespace

struct WebServer::Impl {
    Impl(const NetworkCertificate& certificate, NetworkLog* log, WebServerSettings given)
        : certificate(certificate), log(log), settings(std::move(given)) {
        if (!settings.accept) {
            settings.accept = ::accept4;
        }
    }

    struct Route {
        WebRoute route;
        std::regex pattern;
    };

    // ---- the workers ----
    void post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(jobsLock);
            jobs.push_back(std::move(job));
        }
        jobsReady.notify_one();
    }
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(jobsLock);
                jobsReady.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
    // A worker's step is over: the loop takes the connection on.
    void finished(uint64_t id) {
        {
            std::lock_guard<std::mutex> lock(jobsLock);
            done.push_back(id);
        }
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    bool listenOn(const std::string& host, int port, std::string* error);
    void loop();
    void accept();
    // Stops watching the listener (out of descriptors), or watches it
    // again.
    void pauseAccepting();
    void resumeAccepting();
    // Takes a connection on after an event of its socket, or after a
    // worker's step.
    void drive(WebConnection& c);
    void resume(WebConnection& c);
    void readHead(WebConnection& c);
    void admitted(WebConnection& c);
    void readBody(WebConnection& c);
    void answer(WebConnection& c, const httplib::Response& res, bool keepAlive);
    void answerStatus(WebConnection& c, int status);
    void writing(WebConnection& c);
    // The next piece of a body that streams from its provider; false when
    // the provider gives none.
    bool nextPiece(WebConnection& c);
    void watch(WebConnection& c);
    // The body's deadline: a byte within transferTimeout, and the average
    // rate since its start.
    os::MonoTime bodyDeadline(const WebConnection& c) const;
    // Closes the connection whose bytes moved longest ago, to make room;
    // false when every one is with a worker.
    bool closeLeastActive();
    void close(uint64_t id);
    void sweep();

    const NetworkCertificate& certificate;
    NetworkLog* log;
    WebServerSettings settings;
    // maxConnections within the server's share of descriptors.
    size_t maxConnections = 0;
    bool acceptPaused = false;
    std::vector<Route> routes;
    SSL_CTX* context = nullptr;
    int listener = -1;
    int epoll = -1;
    int wake = -1;
    int port = 0;
    std::thread thread;
    std::vector<std::thread> workers;
    std::atomic<bool> running{false};
    os::MonoTime nextSweep;

    std::mutex jobsLock;
    std::condition_variable jobsReady;
    std::deque<std::function<void()>> jobs;
    std::deque<uint64_t> done;
    bool stopping = false;

    // The loop's own.
    std::map<uint64_t, std::unique_ptr<WebConnection>> open;
    std::map<std::string, size_t> perAddress;
    uint64_t nextId = 2;
    std::atomic<size_t> openCount{0};
};

WebServer::WebServer(const NetworkCertificate& certificate, NetworkLog* log,
                     WebServerSettings settings)
    : impl_(std::make_unique<Impl>(certificate, log, settings)) {}

WebServer::~WebServer() {
    stop();
}

void WebServer::add(WebRoute route) {
    std::regex pattern(route.pattern);
    impl_->routes.push_back({std::move(route), std::move(pattern)});
}

int WebServer::port() const {
    return impl_->port;
}

size_t WebServer::connections() const {
    return impl_->openCount.load();
}

bool WebServer::start(const std::string& host, int port, std::string* error) {
    Impl& s = *impl_;
    s.context = static_cast<SSL_CTX*>(s.certificate.newServerContext());
    if (!s.context) {
        *error = "cannot set up TLS with the certificate";
        return false;
    }
    if (!s.listenOn(host, port, error)) {
        return false;
    }
    s.maxConnections = std::min(s.settings.maxConnections, descriptorShare(kWebDescriptorShare));
    s.acceptPaused = false;
    s.running = true;
    for (size_t i = 0; i < std::max<size_t>(s.settings.workers, 1); ++i) {
        s.workers.emplace_back([&s] { s.work(); });
    }
    s.thread = std::thread([&s] { s.loop(); });
    return true;
}

bool WebServer::Impl::listenOn(const std::string& host, int requested, std::string* error) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(requested));
    socklen_t size = sizeof a;
    if (listener < 0 || epoll < 0 || wake < 0 ||
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1024) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(requested);
        return false;
    }
    port = ntohs(a.sin_port);
    epoll_event listen{EPOLLIN, {.u64 = kListenerId}};
    epoll_event woken{EPOLLIN, {.u64 = kWakeId}};
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listen);
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &woken);
    return true;
}

void WebServer::stop() {
    Impl& s = *impl_;
    if (s.running.exchange(false)) {
        const uint64_t one = 1;
        (void)!::write(s.wake, &one, sizeof one);
        s.thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(s.jobsLock);
        s.stopping = true;
    }
    s.jobsReady.notify_all();
    for (auto& w : s.workers) {
        w.join();
    }
    s.workers.clear();
    s.open.clear();
    s.openCount = 0;
    for (int* fd : {&s.listener, &s.epoll, &s.wake}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    SSL_CTX_free(s.context);
    s.context = nullptr;
}

void WebServer::Impl::loop() {
    epoll_event events[256];
    while (running) {
        // Only connections and a paused listener have deadlines: a server
        // with neither waits for its descriptors alone.
        const int n = ::epoll_wait(epoll, events, std::size(events),
                                   sweepWaitMillis(!open.empty(), acceptPaused));
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kListenerId) {
                accept();
            } else if (id == kWakeId) {
                uint64_t count;
                (void)!::read(wake, &count, sizeof count);
                std::deque<uint64_t> ready;
                {
                    std::lock_guard<std::mutex> lock(jobsLock);
                    ready.swap(done);
                }
                for (uint64_t c : ready) {
                    if (auto found = open.find(c); found != open.end()) {
                        resume(*found->second);
                    }
                }
            } else if (auto found = open.find(id); found != open.end()) {
                drive(*found->second);
            }
        }
        sweep();
    }
    // What the workers still hold is theirs until they are joined.
    for (auto it = open.begin(); it != open.end();) {
        const Phase p = it->second->phase;
        it = p == Phase::Admitting || p == Phase::Handling ? std::next(it) : open.erase(it);
    }
}

void WebServer::Impl::accept() {
    for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = settings.accept(listener, reinterpret_cast<sockaddr*>(&from), &size,
                                       SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (outOfDescriptors(errno)) {
                pauseAccepting();
            }
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        const std::string address = text;
        const auto mine = perAddress.find(address);
        if ((mine != perAddress.end() && mine->second >= settings.connectionsPerAddress) ||
            (open.size() >= maxConnections && !closeLeastActive())) {
            ::close(fd);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = SSL_new(context);
        if (!ssl || SSL_set_fd(ssl, fd) != 1) {
            SSL_free(ssl);
            ::close(fd);
            continue;
        }
        const uint64_t id = nextId++;
        auto c = std::make_unique<WebConnection>(id, fd, ssl, address, ntohs(from.sin_port));
        c->lastProgress = os::Clock::shared().now();
        c->deadline = c->lastProgress + settings.handshakeTimeout;
        epoll_event e{EPOLLIN, {.u64 = id}};
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
        c->watched = true;
        ++perAddress[address];
        open.emplace(id, std::move(c));
        openCount = open.size();
    }
}

void WebServer::Impl::pauseAccepting() {
    if (!acceptPaused) {
        epoll_event none{0, {.u64 = kListenerId}};
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &none);
        acceptPaused = true;
        nextSweep = os::Clock::shared().now() + kSweepInterval;
    }
}

void WebServer::Impl::resumeAccepting() {
    if (acceptPaused) {
        epoll_event listen{EPOLLIN, {.u64 = kListenerId}};
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &listen);
        acceptPaused = false;
    }
}

void WebServer::Impl::drive(WebConnection& c) {
    const uint64_t id = c.id;
    switch (c.phase) {
        case Phase::Handshake: {
            const Io io = c.handshake();
            if (io == Io::Failed) {
                close(id);
                return;
            }
            if (io == Io::Done) {
                c.phase = Phase::Head;
                c.lastProgress = os::Clock::shared().now();
                c.deadline = c.lastProgress + settings.idleTimeout;
                readHead(c);
                return;
            }
            break;
        }
        case Phase::Head:
            readHead(c);
            return;
        case Phase::Body:
            readBody(c);
            return;
        case Phase::Writing:
            writing(c);
            return;
        case Phase::Admitting:
        case Phase::Handling:
            return;  // a worker has the request; it says when it is done
    }
    watch(c);
}

void WebServer::Impl::resume(WebConnection& c) {
    if (c.phase == Phase::Admitting) {
        admitted(c);
    } else if (c.phase == Phase::Handling) {
        answer(c, c.exchange->response, c.exchange->keepAlive);
    }
}

void WebServer::Impl::readHead(WebConnection& c) {
    if (c.readSome(settings.maxHeaderBytes + 4) == Io::Failed) {
        close(c.id);
        return;
    }
    if (!c.in.empty() && !c.headStarted) {
        c.headStarted = true;
        c.deadline = os::Clock::shared().now() + settings.headerTimeout;
    }
    size_t end = c.in.find("\r\n\r\n");
    size_t blank = 4;
    if (const size_t bare = c.in.find("\n\n"); bare < end) {
        end = bare;
        blank = 2;
    }
    if (end == std::string::npos) {
        if (c.in.size() > settings.maxHeaderBytes) {
            answerStatus(c, 431);
            return;
        }
        watch(c);
        return;
    }
    if (end > settings.maxHeaderBytes) {
        answerStatus(c, 431);
        return;
    }
    int status = 400;
    auto head = readWebRequestHead(std::string_view(c.in).substr(0, end), &status);
    c.in.erase(0, end + blank);
    if (!head) {
        answerStatus(c, status);
        return;
    }
    auto exchange = std::make_unique<WebExchange>();
    exchange->request = std::move(head->request);
    exchange->request.remote_addr = c.address;
    exchange->request.remote_port = c.port;
    exchange->contentLength = head->contentLength;
    exchange->expectsContinue = head->expectsContinue;
    exchange->keepAlive = head->keepAlive;
    for (const Route& r : routes) {
        if (r.route.method == exchange->request.method &&
            std::regex_match(exchange->request.path, exchange->request.matches, r.pattern)) {
            exchange->route = &r.route;
            break;
        }
    }
    c.exchange = std::move(exchange);
    if (!c.exchange->route) {
        c.exchange->response.status = 404;
        answer(c, c.exchange->response, c.exchange->keepAlive && c.exchange->contentLength == 0);
        return;
    }
    c.phase = Phase::Admitting;
    watch(c);
    WebExchange* x = c.exchange.get();
    const uint64_t id = c.id;
    post([this, x, id] {
        x->request.body.clear();
        if (!x->route->admit(x->request, x->response, x->admission)) {
            x->route = nullptr;  // refused: answered as it is
        }
        finished(id);
    });
}

void WebServer::Impl::admitted(WebConnection& c) {
    WebExchange& x = *c.exchange;
    if (!x.route) {
        // Refused before its body: the body is never read.
        answer(c, x.response, x.keepAlive && x.contentLength == 0);
        return;
    }
    if (x.contentLength > x.admission.bodyLimit) {
        answerStatus(c, 413);
        return;
    }
    if (!x.admission.bodyFile.empty()) {
        x.bodyFd =
            ::open(x.admission.bodyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (x.bodyFd < 0) {
            answerStatus(c, 500);
            return;
        }
    }
    // The body's time starts before the client hears it may send it.
    c.bodyStarted = os::Clock::shared().now();
    if (x.expectsContinue && x.contentLength > 0 && c.in.empty()) {
        c.out = "HTTP/1.1 100 Continue\r\n\r\n";
        c.sent = 0;
        if (c.writeOut() == Io::Failed) {
            close(c.id);
            return;
        }
    }
    c.phase = Phase::Body;
    c.deadline = bodyDeadline(c);
    readBody(c);
}

void WebServer::Impl::readBody(WebConnection& c) {
    WebExchange& x = *c.exchange;
    if (!c.out.empty() && c.writeOut() == Io::Failed) {
        close(c.id);
        return;
    }
    // Piece by piece, so no more than a piece is ever held here.
    while (x.received < x.contentLength) {
        if (c.in.empty()) {
            const Io io = c.readSome(kBodyPiece);
            if (io == Io::Failed) {
                close(c.id);
                return;
            }
            if (io == Io::Wait) {
                watch(c);
                return;
            }
        }
        const size_t take = std::min(c.in.size(), x.contentLength - x.received);
        if (x.bodyFd >= 0) {
            if (::write(x.bodyFd, c.in.data(), take) != static_cast<ssize_t>(take)) {
                answerStatus(c, 500);
                return;
            }
        } else {
            x.request.body.append(c.in, 0, take);
        }
        c.in.erase(0, take);
        x.received += take;
        c.deadline = bodyDeadline(c);
    }
    if (x.bodyFd >= 0) {
        ::close(x.bodyFd);
        x.bodyFd = -1;
    }
    if (x.request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) ==
        0) {
        readWebQuery(x.request.body, x.request.params);
    }
    c.phase = Phase::Handling;
    watch(c);
    WebExchange* ex = &x;
    const uint64_t id = c.id;
    post([this, ex, id] {
        ex->route->handle(ex->request, ex->admission, ex->response);
        finished(id);
    });
}

void WebServer::Impl::answerStatus(WebConnection& c, int status) {
    httplib::Response res;
    res.status = status;
    if (!c.exchange) {
        c.exchange = std::make_unique<WebExchange>();
    }
    answer(c, res, false);
}

void WebServer::Impl::answer(WebConnection& c, const httplib::Response& res, bool keepAlive) {
    if (log) {
        const httplib::Request& req = c.exchange->request;
        log->request("web", req.method.empty() ? "-" : req.method,
                     req.target.empty() ? "-" : req.target, res.status > 0 ? res.status : 500);
    }
    c.out += answerBytes(res, keepAlive);
    c.closeAfterWrite = !keepAlive;
    if (res.content_provider_ && res.content_length_ > 0) {
        c.bodySource = res.content_provider_;
        c.bodyOffset = 0;
        c.bodyLeft = res.content_length_;
    }
    if (c.exchange->bodyFd >= 0 || c.exchange->received < c.exchange->contentLength) {
        c.abandonExchange();
    } else {
        c.exchange.reset();
    }
    c.phase = Phase::Writing;
    c.lastProgress = os::Clock::shared().now();
    writing(c);
}

void WebServer::Impl::writing(WebConnection& c) {
    for (;;) {
        const Io io = c.writeOut();
        // The deadline is on progress, not on the whole answer.
        c.deadline = c.lastProgress + settings.transferTimeout;
        if (io == Io::Failed || (io == Io::Done && c.bodyLeft > 0 && !nextPiece(c))) {
            close(c.id);
            return;
        }
        if (io == Io::Wait) {
            watch(c);
            return;
        }
        if (c.out.empty()) {
            break;
        }
    }
    if (c.closeAfterWrite) {
        close(c.id);
        return;
    }
    // Kept alive: the next request, which may be here already.
    c.phase = Phase::Head;
    c.headStarted = false;
    c.deadline = os::Clock::shared().now() + settings.idleTimeout;
    readHead(c);
}

bool WebServer::Impl::nextPiece(WebConnection& c) {
    httplib::DataSink sink;
    sink.write = [&c](const char* data, size_t length) {
        c.out.append(data, std::min(length, c.bodyLeft - std::min(c.out.size(), c.bodyLeft)));
        return true;
    };
    sink.is_writable = [] { return true; };
    const size_t want = std::min(kBodyPiece, c.bodyLeft);
    if (!c.bodySource(c.bodyOffset, want, sink) || c.out.empty()) {
        return false;
    }
    c.bodyOffset += c.out.size();
    c.bodyLeft -= c.out.size();
    if (c.bodyLeft == 0) {
        c.bodySource = nullptr;
    }
    return true;
}

void WebServer::Impl::watch(WebConnection& c) {
    // A connection whose request is with a worker waits for nothing, not
    // even for its peer to hang up.
    if (c.phase == Phase::Admitting || c.phase == Phase::Handling) {
        if (c.watched) {
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            c.watched = false;
        }
        return;
    }
    epoll_event e{c.waitsToWrite() || !c.out.empty() ? EPOLLOUT : EPOLLIN, {.u64 = c.id}};
    ::epoll_ctl(epoll, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &e);
    c.watched = true;
}

os::MonoTime WebServer::Impl::bodyDeadline(const WebConnection& c) const {
    const size_t rate = std::max<size_t>(settings.bodyMinimumRate, 1);
    const auto earned = std::chrono::duration_cast<os::Duration>(std::chrono::duration<double>(
        static_cast<double>(c.exchange->received) / static_cast<double>(rate)));
    return std::min(os::Clock::shared().now(), c.bodyStarted + earned) + settings.transferTimeout;
}

bool WebServer::Impl::closeLeastActive() {
    const WebConnection* least = nullptr;
    for (const auto& [id, c] : open) {
        const bool busy = c->phase == Phase::Admitting || c->phase == Phase::Handling;
        if (!busy && (!least || c->lastProgress < least->lastProgress)) {
            least = c.get();
        }
    }
    if (!least) {
        return false;
    }
    close(least->id);
    return true;
}

void WebServer::Impl::close(uint64_t id) {
    const auto found = open.find(id);
    if (found == open.end()) {
        return;
    }
    if (found->second->watched) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, found->second->fd, nullptr);
    }
    if (--perAddress[found->second->address] == 0) {
        perAddress.erase(found->second->address);
    }
    open.erase(found);
    openCount = open.size();
    // A descriptor is free again.
    resumeAccepting();
}

void WebServer::Impl::sweep() {
    const os::MonoTime now = os::Clock::shared().now();
    if (now < nextSweep) {
        return;
    }
    nextSweep = now + kSweepInterval;
    // Descriptors the other servers held may have freed since.
    resumeAccepting();
    std::vector<uint64_t> late;
    for (const auto& [id, c] : open) {
        const bool busy = c->phase == Phase::Admitting || c->phase == Phase::Handling;
        if (!busy && now >= c->deadline) {
            late.push_back(id);
        }
    }
    for (uint64_t id : late) {
        close(id);
    }
}

}  // namespace network
