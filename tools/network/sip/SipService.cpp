/*
 * Runs a SIP registrar and proxy on loopback TCP and TLS sockets, doing the socket work for a
 * SipServer that sees only connection ids and bytes. start opens the listeners and launches one
 * thread, whose loop in serve expires timers, polls, accepts, feeds received bytes to the server
 * and writes out what the server hands back through send and relay. The server hears of a plain
 * connection once it is accepted, of a TLS one once its handshake is done. An optional gateway
 * takes part as one more connection id, its bytes carried in strings instead of a socket. mutex_
 * guards server_ and clients_, and the server's calls back into this class come while it is held.
 */
#include "tools/network/sip/SipService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "tools/network/common/SipPeer.h"
#include "tools/network/sip/SipAddressShares.h"
#include "tools/network/web/WebServiceModel.h"
#include "tools/network/web/WebServiceRoutes.h"

namespace network {

namespace {

// The most a client's unwritten bytes may come to: the server refuses
// others' requests to it long before (SipSettings::maxQueuedRelayed), so
// only a client that sends without reading what it is answered gets here;
// it is dropped.
constexpr size_t kMaxPending = 4 << 20;

// Connections that may wait to be accepted; every one waiting is accepted
// at each turn of the serving loop.
constexpr int kBacklog = 128;

// How long the serving thread blocks at most before it looks at the clock.
constexpr auto kLongestWait = std::chrono::seconds(1);

// Out of descriptors, the listeners wait this long at most for one of the
// service's own to free (another part of the process may free one).
constexpr auto kAcceptRetry = std::chrono::seconds(1);

// Returns a non-blocking listening descriptor that the caller must close, or -1 with *bound
// untouched. Port 0 lets the kernel choose, which is why the address is read back with
// getsockname: a request for 0 might leave 40001 in *bound.
int listenOn(int port, uint16_t* bound) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    // Lets a restart bind the same port while connections of the previous run still linger in
    // TIME_WAIT.
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Loopback only: clients on other machines cannot reach either listener.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, kBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

}  // namespace

NetworkServiceEntry SipService::entry() {
    return {"sip",
            {{"sip-port",
              "port of the SIP registrar and proxy over plain TCP, closed unless named (0: any "
              "free port)"},
             {"sip-tls-port", "port of the SIP registrar and proxy over TLS (0: any free port)"},
             {"sip-relay-only",
              "on: the proxy removes the direct candidates from the SDP it relays (a fault)"}},
            [](const NetworkOptions& options, NetworkContext& context,
               std::string* error) -> std::unique_ptr<NetworkService> {
                // Each option is checked before anything is built, so a bad value leaves just
                // *error and a null result. An absent sip-relay-only keeps the default in
                // SipSettings.
                SipSettings settings;
                if (options.has("sip-relay-only")) {
                    const std::string on = options.value("sip-relay-only");
                    if (on != "on" && on != "off") {
                        *error = "--sip-relay-only takes on or off";
                        return nullptr;
                    }
                    settings.relayOnly = on == "on";
                }
                int port = 0;
                int tlsPort = 0;
                if (options.has("sip-port") && !options.port("sip-port", &port)) {
                    *error = "--sip-port takes a port number";
                    return nullptr;
                }
                if (options.has("sip-tls-port") && !options.port("sip-tls-port", &tlsPort)) {
                    *error = "--sip-tls-port takes a port number";
                    return nullptr;
                }
                if (!context.web) {
                    *error = "the SIP servers need the web services";
                    return nullptr;
                }
                // Whether the option was given decides this, not its value: 0 is a valid request
                // for any free port, so it cannot also stand for a closed one.
                settings.plainTcp = options.has("sip-port");
                settings.port = static_cast<uint16_t>(port);
                settings.tlsPort = static_cast<uint16_t>(tlsPort);
                if (context.relay) {
                    settings.relayHost = context.relay->host;
                    settings.relayTokens = context.relay->tokens;
                }
                SipAccounts accounts = accountsOf(*context.web);
                // Without voice these callbacks stay as accountsOf left them, unset by this code.
                if (context.voice) {
                    accounts.numberOwner = context.voice->numberOwner;
                    accounts.billing = context.voice->accountInformation;
                    accounts.callEnded = context.voice->callEnded;
                    accounts.forwarding = context.voice->forwarding;
                }
                return std::make_unique<SipService>(context.log, settings, std::move(accounts),
                                                    context.certificate, context.gateway);
            }};
}

// The first two callbacks hold a reference to routes, not a copy, so the routes must outlive each
// SipService built from these accounts.
SipAccounts SipService::accountsOf(const WebServiceRoutes& routes) {
    SipAccounts accounts;
    accounts.known = [&routes](const std::string& user) {
        return routes.credentials(user).has_value();
    };
    accounts.sessionCrumb = [&routes](const std::string& user, const std::string& z,
                                      const std::string& t) {
        return routes.sessionCrumb(user, z, t);
    };
    accounts.normalized = [](const std::string& user) { return model::normalizedUserID(user); };
    return accounts;
}

SipService::SipService(NetworkLog* log, SipSettings settings, SipAccounts accounts,
                       const NetworkCertificate* certificate, SipPeer* gateway)
    : log_(log),
      settings_(std::move(settings)),
      accounts_(std::move(accounts)),
      certificate_(certificate),
      gateway_(gateway) {}

// stop comes first because every SSL object was made from this context; the context itself lives
// through stop so that a later start can use it again.
SipService::~SipService() {
    stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

// Does nothing when already running. Each failure after the first check goes through stop, which
// closes whatever was opened up to then, so start can be called again.
bool SipService::start(std::string* error) {
    if (running_) {
        return true;
    }
    if (!settings_.plainTcp && !certificate_) {
        *error = "the SIP servers need a certificate or a plain TCP port";
        return false;
    }
    uint16_t bound = 0;
    // The pipe's read end sits in the poll set; a byte written to the other end ends a poll that
    // has no deadline. Non-blocking matters at both ends: the loop drains the pipe until it is
    // empty, and a writer must not hang when it is full.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = "cannot make the SIP servers' wake-up pipe";
        stop();
        return false;
    }
    if (settings_.plainTcp) {
        listener_ = listenOn(settings_.port, &bound);
        if (listener_ < 0) {
            *error = "cannot listen on 127.0.0.1:" + std::to_string(settings_.port);
            stop();
            return false;
        }
        // A restart comes back on the same ports.
        settings_.port = bound;
        port_ = bound;
    }
    if (certificate_) {
        // Made on the first start and kept across stop, so a restart does not build a second
        // context.
        if (!tlsContext_) {
            tlsContext_ = certificate_->newServerContext();
        }
        tlsListener_ = tlsContext_ ? listenOn(settings_.tlsPort, &bound) : -1;
        if (tlsListener_ < 0) {
            *error = tlsContext_ ? "cannot listen on 127.0.0.1:" + std::to_string(settings_.tlsPort)
                                 : "cannot set up TLS with the certificate";
            stop();
            return false;
        }
        settings_.tlsPort = bound;
        tlsPort_ = bound;
        if (!settings_.plainTcp) {
            // With TLS alone the server below is given the TLS port as its main port too. If the
            // kernel chose 40001, both settings hold 40001 rather than a port nobody listens on.
            settings_.port = bound;
        }
    }
    {
        // The thread does not exist yet, but isRegistered and connections may be called from other
        // threads while the server is being put in place.
        std::lock_guard<std::mutex> lock(mutex_);
        SipServer::Transport& transport = *this;
        server_ = std::make_unique<SipServer>(settings_, accounts_, transport, log_);
        if (gateway_) {
            // Taken from the same counter as the clients' ids, so relay can tell the gateway from
            // a client by the id alone.
            gatewayId_ = nextId_++;
            server_->attachPeer(gatewayId_);
            // Bytes left from an earlier run belong to a connection the new server knows nothing
            // of.
            toGateway_.clear();
            fromGateway_.clear();
            // The first callback only collects bytes; exchangeWithGateway passes them on later, so
            // the server is not entered again from inside one of its own calls. The second wakes
            // the serving thread out of poll.
            gateway_->attach([this](const std::string& bytes) { fromGateway_ += bytes; },
                             [this] {
                                 const char byte = 0;
                                 (void)!write(wake_[1], &byte, 1);
                             });
        }
    }
    // Set before the thread starts, since serve leaves its loop as soon as it finds this false.
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

// Each step checks that there is something to undo, so this also serves a start that failed
// halfway, a second stop and the destructor.
void SipService::stop() {
    running_ = false;
    if (wake_[1] >= 0) {
        const char byte = 0;
        (void)!write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) {
        // Joined before the mutex is taken, as the loop needs that mutex to finish its turn, and
        // before any descriptor is closed, as the thread may still be polling them.
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // server_ exists only once start has got as far as attaching the gateway, so a start that
    // failed earlier does not detach what was never attached.
    if (gateway_ && server_) {
        gateway_->detach();
    }
    // The server is not told of these closings one by one, because it is destroyed right after.
    for (auto& [id, client] : clients_) {
        SSL_free(static_cast<SSL*>(client.tls));
        ::close(client.fd);
    }
    clients_.clear();
    server_.reset();
    for (int* fd : {&listener_, &tlsListener_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

std::vector<std::string> SipService::endpoints() const {
    std::vector<std::string> lines;
    if (settings_.plainTcp) {
        lines.push_back("sip 127.0.0.1:" + std::to_string(port_.load()));
    }
    if (certificate_) {
        lines.push_back("sip-tls 127.0.0.1:" + std::to_string(tlsPort_.load()));
    }
    return lines;
}

// False while stopped, when there is no server to ask.
bool SipService::isRegistered(const std::string& user) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_ && server_->binding(user).has_value();
}

size_t SipService::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

void SipService::serve() {
    // A TLS write to a client that has gone raises SIGPIPE on this thread:
    // blocked, the write fails with EPIPE and the client is dropped, whatever
    // the process does with the signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (running_) {
        // A listener that is not open (-1) is passed over by poll.
        std::vector<pollfd> entries = {
            {wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {tlsListener_, POLLIN, 0}};
        constexpr size_t kFirstClient = 3;
        // ids[i] belongs to entries[i + kFirstClient]; the two vectors must grow together in the
        // loop below.
        std::vector<SipServer::ConnectionId> ids;
        // -1 makes poll wait without limit. It stays so when nothing has a deadline, and then only
        // a socket or the wake-up pipe ends the wait.
        int timeout = -1;
        {
            // Held while the turn is prepared and released before poll, so that isRegistered and
            // the other queries are not kept waiting while the thread sleeps.
            std::lock_guard<std::mutex> lock(mutex_);
            server_->expire();
            // Comes after expire so that whatever expiry sends to the gateway is delivered before
            // the thread blocks.
            exchangeWithGateway();
            std::optional<os::MonoTime> next = server_->nextExpiry();
            if (const auto due = gateway_ ? gateway_->nextDue() : std::nullopt;
                due && (!next || *due < *next)) {
                next = due;
            }
            // From here to the timeout, next is narrowed to the earliest of the server's, the
            // gateway's, the clients' and the paused listeners' deadlines. With the server due in
            // 800 ms and a client's write deadline in 300 ms, 300 ms is what counts.
            if (const auto late = dropLateClients(); late && (!next || *late < *next)) {
                next = late;
            }
            holdListeners(entries[1], entries[2], next);
            for (const auto& [id, client] : clients_) {
                // POLLOUT is asked for only with something to write: an idle socket is nearly
                // always writable, and poll would return at once every time.
                const bool write = !client.pending.empty() || client.wantsWrite;
                const short events = write ? POLLIN | POLLOUT : POLLIN;
                entries.push_back({client.fd, events, 0});
                ids.push_back(id);
            }
            if (next) {
                const os::Clock& clock = os::Clock::shared();
                const auto wanted = clock.blockingWait(*next - clock.now());
                timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::min<os::Duration>(wanted, kLongestWait))
                                               .count());
            }
        }
        // After a failure, such as a signal's EINTR, revents cannot be relied on, so the turn
        // starts over.
        if (poll(entries.data(), entries.size(), timeout) < 0) {
            continue;
        }
        if (entries[0].revents != 0) {
            char drain[64];
            // Several wake-ups may have piled up; one turn answers them all.
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // stop may have cleared the flag during the poll; no new work is begun then.
        if (!running_) {
            break;
        }
        if (entries[1].revents & POLLIN) {
            acceptAll(listener_, false);
        }
        if (entries[2].revents & POLLIN) {
            acceptAll(tlsListener_, true);
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            const short revents = entries[i + kFirstClient].revents;
            // Looked up again by id, since accepting or serving an earlier client in this turn may
            // have closed this one. Ids are not reused as descriptors are, so a newly accepted
            // connection with the same descriptor is not mistaken for it.
            auto it = clients_.find(ids[i]);
            if (revents == 0 || it == clients_.end()) {
                continue;
            }
            // During a handshake, writable means that OpenSSL can go on with its own records;
            // there is no SIP data to flush yet.
            if ((revents & POLLOUT) && it->second.tls && !it->second.handshaken) {
                if (!handshake(ids[i], it->second)) {
                    drop(ids[i]);
                }
                // The iterator must not be used past this point: finishing the handshake tells the
                // server, which may close the client.
                continue;
            }
            // Writing comes before reading because reading can close the client and leave the
            // iterator dangling.
            if ((revents & POLLOUT) && !flush(it->second)) {
                drop(ids[i]);
                continue;
            }
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && !readFrom(ids[i], it->second)) {
                drop(ids[i]);
            }
        }
        exchangeWithGateway();
    }
}

// While accepting is paused, takes both listeners out of this turn's poll set and makes sure the
// thread wakes when the pause ends. The pause ends at its deadline or earlier, when closeClient
// frees a descriptor.
void SipService::holdListeners(pollfd& plain, pollfd& tls, std::optional<os::MonoTime>& next) {
    if (acceptResumes_ && *acceptResumes_ <= os::Clock::shared().now()) {
        acceptResumes_.reset();
    }
    if (acceptResumes_) {
        // Not polled: a listener with connections waiting that cannot be
        // taken would wake the thread at once, again and again.
        plain.fd = tls.fd = -1;
        next = next ? std::min(*next, *acceptResumes_) : *acceptResumes_;
    }
}

// Passes bytes back and forth until both sides are silent. A request in toGateway_ may make the
// gateway put an answer in fromGateway_, which may in turn make the server write to toGateway_
// again, all within one call.
void SipService::exchangeWithGateway() {
    if (!gateway_) {
        return;
    }
    gateway_->poll();
    while (!toGateway_.empty() || !fromGateway_.empty()) {
        if (!toGateway_.empty()) {
            // The buffer is emptied before the call because the receiver may append to the same
            // string while it runs; clearing it afterwards would lose those bytes.
            const std::string bytes = std::move(toGateway_);
            toGateway_.clear();
            gateway_->received(bytes);
        }
        if (!fromGateway_.empty()) {
            const std::string bytes = std::move(fromGateway_);
            fromGateway_.clear();
            server_->received(gatewayId_, bytes);
        }
    }
}

void SipService::acceptAll(int listener, bool tls) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (!acceptResumes_ && log_) {
                    log_->note("sip",
                               "out of descriptors: no connection is accepted until one frees");
                }
                // holdListeners reads this on the next turn and leaves the listeners out until
                // then.
                acceptResumes_ = os::Clock::shared().now() + kAcceptRetry;
            }
            return;  // none left waiting, or none can be taken now
        }
        char address[INET_ADDRSTRLEN] = "";
        (void)inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        // SIP messages are small and often wait for an answer, so they are sent without Nagle's
        // delay.
        const int on = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
            if (!ssl || SSL_set_fd(ssl, fd) != 1) {
                // The descriptor is not in clients_ yet, so it has to be closed by hand here;
                // SSL_free accepts null.
                SSL_free(ssl);
                ::close(fd);
                continue;
            }
            SSL_set_accept_state(ssl);
        }
        const SipServer::ConnectionId id = nextId_++;
        Client client{fd, {}, ssl, false, false};
        // Set for every client but consulted only for TLS ones still in their handshake.
        client.handshakeDeadline = os::Clock::shared().now() + settings_.handshakeTimeout;
        client.address = address;
        clients_[id] = std::move(client);
        if (tls) {
            // Runs after the insertion, so the new connection is counted against the limits too.
            boundHandshakes(id);
        } else {
            server_->opened(id, address);
        }
    }
}

// Counts only TLS clients still in their handshake, per address and in total. The victims are
// chosen from a copied list, so drop can erase from clients_ freely.
void SipService::boundHandshakes(SipServer::ConnectionId opening) {
    std::vector<HeldPlace> pending;
    for (const auto& [id, client] : clients_) {
        if (client.tls && !client.handshaken) {
            pending.push_back({id, client.address, false});
        }
    }
    for (const SipServer::ConnectionId id : placesToGiveUp(
             pending, opening, settings_.maxHandshakesPerAddress, settings_.maxHandshakes)) {
        if (log_) {
            log_->note("sip", "a TLS handshake dropped: too many under way");
        }
        drop(id);
    }
}

// Frees the session, the descriptor and the entry without telling the server. drop adds that
// notice; close does not need to, as there the server itself asked.
void SipService::closeClient(std::map<SipServer::ConnectionId, Client>::iterator it) {
    SSL_free(static_cast<SSL*>(it->second.tls));
    ::close(it->second.fd);
    clients_.erase(it);
    // A descriptor has freed: the listeners are polled again.
    acceptResumes_.reset();
}

bool SipService::acceptingPaused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acceptResumes_.has_value();
}

// Drops the clients whose deadline has come and returns the earliest one still ahead, or nothing.
// A client has one deadline at most: its handshake's, or its write's while bytes are pending. One
// that is merely idle has none here.
std::optional<os::MonoTime> SipService::dropLateClients() {
    const os::MonoTime now = os::Clock::shared().now();
    std::optional<os::MonoTime> next;
    // Collected first, because drop erases from the map that the loop is walking.
    std::vector<std::pair<SipServer::ConnectionId, const char*>> late;
    const auto check = [&](SipServer::ConnectionId id, os::MonoTime deadline, const char* why) {
        if (deadline <= now) {
            late.emplace_back(id, why);
        } else if (!next || deadline < *next) {
            next = deadline;
        }
    };
    for (const auto& [id, client] : clients_) {
        if (client.tls && !client.handshaken) {
            check(id, client.handshakeDeadline, "a TLS handshake did not finish in time");
        } else if (!client.pending.empty()) {
            check(id, client.writeDeadline, "a client has stopped reading");
        }
    }
    for (const auto& [id, why] : late) {
        if (log_) {
            log_->note("sip", why);
        }
        drop(id);
    }
    return next;
}

// Takes the handshake as far as the socket allows. True means finished or still under way, so
// callers must look at client.handshaken; false means failed, and the caller drops the client.
bool SipService::handshake(SipServer::ConnectionId id, Client& client) {
    SSL* ssl = static_cast<SSL*>(client.tls);
    // SSL_get_error also looks at this thread's error queue, where an entry left by another
    // connection would make a mere wait look like a failure.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl);
    if (r == 1) {
        // Both flags are set before the server is told, since it may send at once or close the
        // client, after which the reference is no longer valid.
        client.handshaken = true;
        client.wantsWrite = false;
        server_->opened(id, client.address);
        return true;
    }
    const int error = SSL_get_error(ssl, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Tells serve to poll for POLLOUT; otherwise the next step waits for the client's bytes.
        client.wantsWrite = error == SSL_ERROR_WANT_WRITE;
        return true;
    }
    char reason[256] = "the client went away";
    if (const unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, reason, sizeof reason);
    }
    ERR_clear_error();
    if (log_) {
        log_->note("sip", "a TLS handshake failed: " + std::string(reason));
    }
    return false;
}

// Returns false when the client is to be dropped. A plain socket is read once per turn, because
// poll reports again what is left: 40 KiB waiting is taken as 16, 16 and 8 over three turns if it
// is all there.
bool SipService::readFrom(SipServer::ConnectionId id, Client& client) {
    if (client.tls) {
        return readTls(id, client);
    }
    char buffer[16 * 1024];
    const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    // Zero means the client has ended its side; that too ends the connection.
    if (n <= 0) {
        return false;
    }
    // The server may answer (send) and give up on the connection (close).
    server_->received(id, std::string_view(buffer, static_cast<size_t>(n)));
    return true;
}

bool SipService::readTls(SipServer::ConnectionId id, Client& client) {
    SSL* ssl = static_cast<SSL*>(client.tls);
    if (!client.handshaken) {
        if (!handshake(id, client)) {
            return false;
        }
        // The server, told of the connection, may have closed it.
        if (clients_.count(id) == 0 || !client.handshaken) {
            return true;  // gone, or more of the handshake to come
        }
    }
    char buffer[16 * 1024];
    // Reads until OpenSSL has no more to give. Decrypted bytes may sit inside the session, where
    // poll, which sees only the socket, would not report them.
    for (;;) {
        size_t n = 0;
        ERR_clear_error();
        if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) != 1) {
            const int error = SSL_get_error(ssl, 0);
            return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
        }
        // The server may answer (send) and give up on the connection (close).
        server_->received(id, std::string_view(buffer, n));
        if (clients_.count(id) == 0) {
            return true;
        }
    }
}

// Writes until pending is empty or the socket takes no more. A full socket still gives true: the
// rest stays in pending and serve polls for POLLOUT. False means that the connection is broken.
bool SipService::flush(Client& client) {
    if (client.tls) {
        SSL* ssl = static_cast<SSL*>(client.tls);
        while (!client.pending.empty()) {
            size_t n = 0;
            ERR_clear_error();
            if (SSL_write_ex(ssl, client.pending.data(), client.pending.size(), &n) != 1) {
                const int error = SSL_get_error(ssl, 0);
                return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
            }
            written(client, n);
        }
        return true;
    }
    while (!client.pending.empty()) {
        const ssize_t n =
            ::send(client.fd, client.pending.data(), client.pending.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        written(client, static_cast<size_t>(n));
    }
    return true;
}

void SipService::drop(SipServer::ConnectionId id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) {
        return;
    }
    // The server hears of an end only if it heard of the beginning, and a TLS client in its
    // handshake was never announced.
    const bool opened = !it->second.tls || it->second.handshaken;
    closeClient(it);
    if (opened) {
        server_->closed(id);
    }
}

// Takes n sent bytes off pending and off the senders' accounts, oldest first. With origins (5,
// 100) and (0, 50) and n = 120, the first entry goes and client 5's count falls by 100, then the
// second shrinks to (0, 30). The sizes in origins must add up to pending.size().
void SipService::written(Client& client, size_t n) {
    client.pending.erase(0, n);
    // Any progress renews the deadline, so a slow reader is kept and only one that takes nothing
    // for sendTimeout is dropped.
    client.writeDeadline = os::Clock::shared().now() + settings_.sendTimeout;
    while (n > 0 && !client.origins.empty()) {
        auto& [from, size] = client.origins.front();
        const size_t part = std::min(n, size);
        size -= part;
        n -= part;
        if (auto q = client.queuedFrom.find(from); q != client.queuedFrom.end()) {
            q->second -= std::min(q->second, part);
            if (q->second == 0) {
                client.queuedFrom.erase(q);
            }
        }
        if (size == 0) {
            client.origins.pop_front();
        }
    }
}

void SipService::send(SipServer::ConnectionId connection, const std::string& bytes) {
    // 0 marks the server's own bytes, which are charged to no client.
    relay(connection, bytes, 0);
}

// Queues bytes for a connection, charged to the client they came from, and writes at once what the
// socket takes. Bytes for an unknown id are discarded without a word.
void SipService::relay(SipServer::ConnectionId connection, const std::string& bytes,
                       SipServer::ConnectionId from) {
    if (gateway_ && connection == gatewayId_) {
        toGateway_ += bytes;
        return;
    }
    auto it = clients_.find(connection);
    if (it == clients_.end() || bytes.empty()) {
        return;
    }
    Client& client = it->second;
    // The deadline starts with the first waiting byte; adding to an existing queue must not extend
    // it, or steady traffic would keep a stalled client alive.
    if (client.pending.empty()) {
        client.writeDeadline = os::Clock::shared().now() + settings_.sendTimeout;
    }
    client.pending += bytes;
    // Consecutive bytes from one sender share an entry: 300 and then 200 from client 7, with
    // nothing written between, make (7, 500).
    if (!client.origins.empty() && client.origins.back().first == from) {
        client.origins.back().second += bytes.size();
    } else {
        client.origins.emplace_back(from, bytes.size());
    }
    if (from != 0) {
        client.queuedFrom[from] += bytes.size();
    }
    if (client.pending.size() > kMaxPending || !flush(client)) {
        // Closed by the serving loop: the server may be in the middle of
        // its work on this connection.
        ::shutdown(client.fd, SHUT_RDWR);
        client.pending.clear();
        client.origins.clear();
        client.queuedFrom.clear();
    }
}

// Gives the connection's whole backlog and the part of it that came from one sender. Takes no
// lock, as the server calls it while the mutex is already held, and std::mutex cannot be locked
// twice by one thread.
SipServer::Transport::Queued SipService::queued(SipServer::ConnectionId connection,
                                                SipServer::ConnectionId from) const {
    auto it = clients_.find(connection);
    if (it == clients_.end()) {
        return {};
    }
    auto q = it->second.queuedFrom.find(from);
    return {it->second.pending.size(), q == it->second.queuedFrom.end() ? 0 : q->second};
}

// Called by the server in the midst of its work, so the entry may vanish under readFrom, readTls
// or handshake; they must not touch the client afterwards without looking it up again.
void SipService::close(SipServer::ConnectionId connection) {
    if (auto it = clients_.find(connection); it != clients_.end()) {
        closeClient(it);
    }
}

}  // namespace network
