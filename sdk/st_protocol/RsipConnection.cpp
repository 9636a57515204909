/*
 * Moves SIP bytes between the service's thread and one non-blocking socket. The connect timer's
 * event builds the TLS session and the socket on the network thread, and the socket's events then
 * drive the handshake, the reads and the queued writes. Outgoing messages pass from held_ to
 * queue_ to the socket; received bytes are copied and posted to the service. Both threads meet at
 * write_lock_, which is not recursive: the helpers ending in _locked expect it held, while fail()
 * and after_flush() expect it free. The transport at the end hands the stack's messages to such a
 * connection.
 */
#include "sdk/st_protocol/RsipConnection.h"

#include <cerrno>
#include <vector>

#include "platform/sip/Log.h"
#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/P2PCEProxySocket.h"
#include "sdk/p2p/P2PCESocketImp_NSPR.h"
#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/runloop.h"
#include "sdk/st_protocol/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/znet/socket.h"

namespace resip {

namespace {

using st_protocol::kModule;

// An interrupted call (EINTR) counts as "not now" like a full or empty socket: the caller gives up
// this round and tries again at the next readiness event, instead of dropping the connection.
bool would_block(int error) {
    return error == znet::socket::WOULD_BLOCK_ERROR || error == EAGAIN || error == EINTR;
}

}  // namespace

// The buffer's size comes from settings_, not from s, which has been moved from by then. That
// relies on settings_ being declared before buffer_ in the class, since members are initialized in
// declaration order.
RsipConnection::RsipConnection(st_protocol::service* service,
                               std::weak_ptr<st_protocol_rsip_runloop> runloop, uint64_t id,
                               settings s)
    : service_(service),
      runloop_(std::move(runloop)),
      id_(id),
      settings_(std::move(s)),
      net_manager_(std::make_unique<P2PCENetManager>(1)),
      buffer_(std::make_unique<char[]>(settings_.read_size)) {}

// The network thread calls back into this object, so it has to be joined before the members are
// destroyed.
RsipConnection::~RsipConnection() {
    close();
}

// The result is true in every case; a bad address, a refused proxy or a failed connect shows up
// later through fail().
bool RsipConnection::connect(const rmp::proxy_profile& proxy, const destination& to) {
    // Both are stored before the timer is armed, because on_timer_event() reads them on the
    // network thread without taking the lock.
    to_ = to;
    proxy_ = proxy;
    if (net_manager_) {
        net_manager_->startTimer(settings_.connect_delay_ms, this);
    }
    return true;
}

void RsipConnection::on_timer_event() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "proxy type=%d address=%s port=%d", proxy_.type,
                proxy_.address.c_str(), proxy_.port);
    znet::socket::NetAddr address;
    // No name lookup happens here: a host name in to_.server ends in fail(), and to_.host serves
    // the certificate check alone.
    if (znet::socket::StringToNetAddr(to_.server.c_str(), &address) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "not an IPv4 address: server=%s:%d",
                   to_.server.c_str(), to_.port);
        fail("bad server address");
        return;
    }
    address.port = to_.port;
    if (to_.transport == st_transport_tcp) {
        zlog_warning(kModule, __PRETTY_FUNCTION__,
                     "plain TCP to %s:%d as the settings name it: the signalling, its cookies "
                     "and credentials included, is not encrypted",
                     to_.server.c_str(), to_.port);
    } else {
        std::string error;
        // The session is made before the socket exists, so a TLS set-up that fails does not open a
        // connection to the server first.
        auto tls = RsipTls::make(to_.host, &error);
        if (!tls) {
            fail("TLS: " + error);
            return;
        }
        std::lock_guard<std::mutex> lock(write_lock_);
        tls_ = std::move(tls);
    }
    // Any other type is no proxy.
    const bool tunnel = proxy_.type == st_proxy_socks4 || proxy_.type == st_proxy_socks5 ||
                        proxy_.type == st_proxy_https;
    std::shared_ptr<P2PCESocketImp_NSPR> socket;
    bool ok = true;
    if (tunnel) {
        // The tunnel connects to the proxy, runs the handshake and registers
        // itself with the network manager; it reports once: connected or closed.
        socket = P2PCEProxySocket(P2PCEProxyInfoOf(proxy_), this, net_manager_.get(), kModule);
    } else {
        socket = settings_.make_socket ? settings_.make_socket()
                                       : std::make_shared<P2PCESocketImp_NSPR>();
        // A make_socket function may return null; that takes the same failure path as a socket
        // whose initialize() clears ok.
        ok = socket != nullptr;
        if (ok) {
            socket->initialize(P2PCESocketImp_NSPR::ST_TCP, true, ok);
        }
    }
    if (!ok) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "to initialize failed for server=%s:%d",
                   to_.server.c_str(), to_.port);
        fail("socket set-up failed");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(write_lock_);
        // close() may have run on the other thread since the timer fired. It then copied an empty
        // socket_ and has nothing to stop, so a socket stored and started now would escape it.
        if (closed_) {
            return;
        }
        socket_ = socket;
    }
    if (!tunnel) {
        // The callback is registered before processing starts, and processing starts before
        // connect(), so that the first event already has a receiver.
        socket->registerCallback(this);
        net_manager_->startProcessing(socket.get());
    }
    socket->connect(address, true, ok, znet::socket::INTERVAL_NO_TIMEOUT);
    if (!ok) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "failed to connect server=%s:%d%s",
                   to_.server.c_str(), to_.port, tunnel ? " through the proxy" : "");
        (void)net_manager_->stopProcessing(socket.get());
        fail(tunnel ? "proxy connect failed" : "connect failed");
    }
}

void RsipConnection::processEvent(void* /*socket*/, int event) {
    std::shared_ptr<P2PCESocketImp_NSPR> socket;
    {
        // The copy keeps the socket alive for the whole event even if close() resets the member.
        // The lock is let go at once because the handlers below take it themselves and would
        // otherwise deadlock.
        std::lock_guard<std::mutex> lock(write_lock_);
        socket = socket_;
    }
    if (!socket) {
        return;
    }
    switch (event) {
        case P2PCESocketImp_NSPR::EV_READ: {
            const int n = socket->read(buffer_.get(), static_cast<int>(settings_.read_size));
            // For example, 300 is data, -1 with EAGAIN is ignored, and 0 (the peer has finished
            // sending) or -1 with another error ends the stream.
            if (n > 0) {
                on_bytes(*socket, buffer_.get(), n);
            } else if (n < 0 && would_block(znet::socket::GetError())) {
                // Nothing after all; the next readiness report reads again.
            } else {
                zlog_error(kModule, __PRETTY_FUNCTION__, "Error reading from connection nBytes=%d",
                           n);
                processReceived(nullptr, -1);
            }
            break;
        }
        case P2PCESocketImp_NSPR::EV_CONNECTED:
            on_connected(*socket);
            break;
        case P2PCESocketImp_NSPR::EV_WRITABLE: {
            bool written;
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(write_lock_);
                // After a failure the queue has been cleared and the failure raised, so this
                // counts as written and the socket is left alone.
                written = failed_ || flush_locked(wake);
            }
            after_flush(written, wake);
            break;
        }
        case P2PCESocketImp_NSPR::EV_CONNECT_ERROR:
        case P2PCESocketImp_NSPR::EV_ERROR:
            zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "Connection failed/reset");
            (void)net_manager_->stopProcessing(socket.get());
            fail("connection failed");
            break;
        case P2PCESocketImp_NSPR::EV_CLOSED:
            // The socket left the network manager: after a failure or close,
            // or because the proxy refused the tunnel (its only report then).
            fail("connection closed");
            break;
        default:
            break;
    }
}

void RsipConnection::on_connected(P2PCESocketImp_NSPR& socket) {
    bool ok = true;
    // The outcome in ok is not looked at: a socket that refuses the option is still used.
    socket.setNoDelay(true, ok);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Connected to server");
    std::string local;
    unsigned short local_port = 0;
    socket.getLocalInfo(local, local_port);
    (void)socket.markSocketVOIP();
    // The address, then the tuple, for this connection only (a later start
    // may have replaced it by the time they run).
    std::weak_ptr<st_protocol_rsip_runloop> runloop = runloop_;
    st_protocol::service* svc = service_;
    const uint64_t id = id_;
    (void)service_->post_call([runloop, svc, id, local] {
        auto r = runloop.lock();
        if (r && r->connection_id() == id) {
            svc->get_system().set_local_ip(local);
        }
    });
    (void)service_->post_call([runloop, id, local, local_port] {
        auto r = runloop.lock();
        if (r && r->connection_id() == id) {
            r->set_tuple(st_protocol_rsip_runloop::tuple{local, local_port});
        }
    });
    bool written = true;
    bool wake = false;
    std::string refused;
    {
        std::lock_guard<std::mutex> lock(write_lock_);
        // Has to be set before flush_locked() below, which leaves the queue untouched while the
        // socket is not connected.
        connected_ = true;
        if (!failed_ && tls_) {
            std::string hello;
            if (tls_->start(hello) == RsipTls::state::failed) {
                refused = tls_->reason();
            } else {
                // The first handshake bytes go straight into the queue: they are already TLS
                // records, and seal() refuses to work before the session is open.
                queue_.push_back(std::move(hello));
            }
        } else if (!failed_) {
            written = open_road_locked();
        }
        // A refused handshake counts as written so that after_flush() does not raise "write
        // failed" first; fail() keeps the first reason, which should be the TLS one.
        written = failed_ || !refused.empty() || (written && flush_locked(wake));
    }
    after_flush(written, wake);
    if (!refused.empty()) {
        (void)net_manager_->stopProcessing(&socket);
        fail("TLS " + refused);
    }
}

void RsipConnection::on_bytes(P2PCESocketImp_NSPR& socket, const char* data, int length) {
    std::string plain;
    std::string refused;
    bool closed = false;
    bool written = true;
    bool wake = false;
    {
        // The session is shared with write(), which seals messages on the service's thread, so
        // decrypting needs the lock as well.
        std::lock_guard<std::mutex> lock(write_lock_);
        if (!tls_) {
            plain.assign(data, static_cast<size_t>(length));
        } else if (!failed_) {
            std::string out;
            const RsipTls::state state =
                tls_->receive(std::string_view(data, static_cast<size_t>(length)), plain, out);
            // The session's own records are queued before the road opens, because the server must
            // get the end of the handshake ahead of the first message. With two held messages the
            // queue becomes: handshake answer, sealed message one, sealed message two.
            if (!out.empty()) {
                queue_.push_back(std::move(out));
            }
            if (state == RsipTls::state::failed) {
                refused = tls_->reason();
            } else if (state == RsipTls::state::open && !open_) {
                zlog_status(kModule, __PRETTY_FUNCTION__, "TLS session open (%s), %s checked",
                            tls_->description().c_str(), to_.host.c_str());
                written = open_road_locked();
            }
            closed = state == RsipTls::state::closed;
            written = !refused.empty() || (written && flush_locked(wake));
        }
    }
    after_flush(written, wake);
    if (!refused.empty()) {
        (void)net_manager_->stopProcessing(&socket);
        fail("TLS " + refused);
        return;
    }
    // Plain text is passed on before the closing is handled: a last message that came in the same
    // read as the server's close is posted before the failure is raised.
    if (!plain.empty()) {
        processReceived(plain.data(), static_cast<int>(plain.size()));
    }
    if (closed) {
        processReceived(nullptr, -1);
    }
}

void RsipConnection::processReceived(const char* data, int length) {
    if (length < 1 || data == nullptr) {
        std::shared_ptr<P2PCESocketImp_NSPR> socket;
        {
            std::lock_guard<std::mutex> lock(write_lock_);
            socket = socket_;
        }
        if (socket) {
            (void)net_manager_->stopProcessing(socket.get());
        }
        zlog_error(kModule, __PRETTY_FUNCTION__, "Remote end closed connection; bytes read=%d",
                   length);
        fail("end of stream");
        return;
    }
    // Logged by the run loop once its receivers have had the messages.
    std::vector<char> bytes(data, data + length);
    // The terminator is not counted in length: 5 received bytes travel as a vector of 6 with
    // length 5.
    bytes.push_back('\0');
    std::weak_ptr<st_protocol_rsip_runloop> runloop = runloop_;
    const uint64_t id = id_;
    (void)service_->post_call([runloop, id, bytes = std::move(bytes), length]() mutable {
        if (auto r = runloop.lock()) {
            r->process_incoming_data(id, std::move(bytes), length);
        }
    });
}

// An empty message is no error and returns 0. Otherwise a result equal to length means that the
// message was accepted, not that it was sent: it may be held, queued or partly written.
int RsipConnection::write(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return 0;
    }
    bool written = true;
    bool wake = false;
    const std::string_view message(data, static_cast<size_t>(length));
    {
        std::lock_guard<std::mutex> lock(write_lock_);
        if (failed_ || closed_) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "connection lost; message not sent");
            return -1;
        }
        if (!open_) {
            held_.emplace_back(message);
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Connection pending");
            return length;
        }
        // Sealing and queueing happen under one hold of the lock. TLS numbers its records
        // implicitly, so they must reach the socket in the order in which they were sealed, even
        // with both threads sending.
        written = enqueue_locked(message) && flush_locked(wake);
    }
    // The bytes leave first: masking and logging a whole message costs
    // more than writing it, nothing on the wire waits for the log, and the
    // network thread (reading the answer) does not wait for the lock.
    if (zlog_writes(ZLOG_LEVEL_STATUS)) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "sending message=%s",
                    sip::redactSecrets(message).c_str());
    }
    // Comes after the lock is released, since fail() takes it again.
    after_flush(written, wake);
    return written ? length : -1;
}

void RsipConnection::after_flush(bool written, bool wake) {
    if (wake && net_manager_) {
        net_manager_->wake();
    }
    if (!written) {
        fail("write failed");
    }
}

// Only queues; the caller has to call flush_locked() afterwards to get the bytes moving.
bool RsipConnection::enqueue_locked(std::string_view message) {
    if (!tls_) {
        queue_.emplace_back(message);
        return true;
    }
    std::string sealed;
    if (!tls_->seal(message, sealed)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "TLS: %s", tls_->reason().c_str());
        return false;
    }
    queue_.push_back(std::move(sealed));
    return true;
}

// The caller's lock covers the whole move, so a message written meanwhile waits and lands behind
// the held ones. If sealing fails, the rest stays in held_ until the caller's failure path clears
// it.
bool RsipConnection::open_road_locked() {
    open_ = true;
    const bool logged = zlog_writes(ZLOG_LEVEL_STATUS);
    for (const std::string& message : held_) {
        if (logged) {
            zlog_status(kModule, __PRETTY_FUNCTION__, "sending message=%s",
                        sip::redactSecrets(message).c_str());
        }
        if (!enqueue_locked(message)) {
            return false;
        }
    }
    held_.clear();
    return true;
}

bool RsipConnection::flush_locked(bool& wake) {
    // Not being connected is no error: the queue stays as it is and on_connected() flushes it.
    if (!socket_ || !connected_) {
        return true;
    }
    while (!queue_.empty()) {
        const std::string& head = queue_.front();
        const size_t left = head.size() - head_written_;
        // Resumes behind what was already taken. With a head of 1000 bytes of which the socket
        // takes 600, head_written_ becomes 600 and the loop stops; the next call offers the
        // remaining 400 and then removes the head.
        const int n = socket_->write(head.data() + head_written_, static_cast<int>(left));
        if (n < 0) {
            const int error = znet::socket::GetError();
            if (would_block(error)) {
                break;
            }
            zlog_error(kModule, __PRETTY_FUNCTION__,
                       "Remote end closed connection/buffer full (error %d)", error);
            // The queue and the write interest stay as they are here; the false result leads to
            // fail(), which empties the queue.
            return false;
        }
        head_written_ += static_cast<size_t>(n);
        bytes_written_ += static_cast<uint64_t>(n);
        if (head_written_ < head.size()) {
            // Only a part: the message's own line does not tell it.
            zlog_status(kModule, __PRETTY_FUNCTION__, "sent %d of %d bytes", n,
                        static_cast<int>(left));
            break;  // the socket takes no more for now: the tail waits
        }
        queue_.pop_front();
        head_written_ = 0;
    }
    // A tail left: ask the network thread for the socket's writability.
    const bool interest = !queue_.empty();
    // The network thread is woken only when the interest changes. A second message queued behind a
    // waiting tail finds the interest set and causes no further wake.
    if (socket_->writeInterest() != interest) {
        socket_->setWriteInterest(interest);
        wake = true;
    }
    return true;
}

// The first failure wins. Later ones, such as the closed event that follows a reset, return early,
// and so does everything after close(), because an intended close is not a failure. The socket and
// the session stay in place until close() releases them.
void RsipConnection::fail(const std::string& what) {
    {
        std::lock_guard<std::mutex> lock(write_lock_);
        if (closed_ || failed_) {
            return;
        }
        failed_ = true;
        held_.clear();
        queue_.clear();
        // The offset belongs to the head just dropped; pending_bytes() subtracts it, so it must go
        // to zero with the queue.
        head_written_ = 0;
    }
    zlog_error(kModule, __PRETTY_FUNCTION__, "connection failure: %s", what.c_str());
    // Raised without the lock, so that a handler calling back into write() or failed() does not
    // block on it.
    service_->get_system().signal_connection_fail();
}

// Must not run on the network thread, which would then be joining itself.
void RsipConnection::close() {
    std::shared_ptr<P2PCESocketImp_NSPR> socket;
    {
        std::lock_guard<std::mutex> lock(write_lock_);
        if (closed_) {
            return;
        }
        // Set before the socket is stopped, so that events caused by the stopping are not raised
        // as failures and write() refuses new messages.
        closed_ = true;
        socket = socket_;
    }
    // The network thread may still use the manager and the socket until
    // shutdown() has joined it; both are released after that.
    if (net_manager_) {
        net_manager_->stopTimer(this);
        if (socket) {
            (void)net_manager_->stopProcessing(socket.get());
        }
        // The lock is not held here: a callback still running on the network thread may be waiting
        // for it, and the join would then never end.
        net_manager_->shutdown();
    }
    {
        std::lock_guard<std::mutex> lock(write_lock_);
        socket_.reset();
        held_.clear();
        queue_.clear();
        tls_.reset();
    }
    net_manager_.reset();
}

// Reports open_, not connected_. fail() and close() leave open_ as it is, so true does not promise
// that write() still takes messages.
bool RsipConnection::connected() const {
    std::lock_guard<std::mutex> lock(write_lock_);
    return open_;
}

bool RsipConnection::failed() const {
    std::lock_guard<std::mutex> lock(write_lock_);
    return failed_;
}

size_t RsipConnection::pending_bytes() const {
    std::lock_guard<std::mutex> lock(write_lock_);
    size_t total = 0;
    for (const auto* messages : {&held_, &queue_}) {
        for (const std::string& m : *messages) {
            total += m.size();
        }
    }
    // The head counts with its unwritten part: queued entries of 1000 and 200 bytes with 600
    // already written give 600. On the TLS road queued entries count at their sealed size, which
    // is larger than the message.
    return total - head_written_;
}

// On the TLS road this includes handshake and record overhead, so it exceeds the sum of the
// message lengths.
uint64_t RsipConnection::bytes_written() const {
    std::lock_guard<std::mutex> lock(write_lock_);
    return bytes_written_;
}

// ---- Transport --------------------------------------------------------------

RsipTransport::RsipTransport(st_protocol::service* service,
                             std::weak_ptr<st_protocol_rsip_runloop> runloop,
                             uint64_t connection_id, const RsipConnection::destination& to,
                             const rmp::proxy_profile& proxy, RsipConnection::settings s)
    : connection_(std::make_shared<RsipConnection>(service, std::move(runloop), connection_id,
                                                   std::move(s))),
      proxy_(proxy) {
    (void)connection_->connect(proxy_, to);
}

// Lets go of connection_; when that was the last owner, the connection's destructor closes it,
// even if shutdown() was not called.
RsipTransport::~RsipTransport() = default;

bool RsipTransport::transmit(std::string_view bytes) {
    // Zero counts as success, so empty input returns true, as does a message that is merely held
    // until the road opens.
    return connection_ && connection_->write(bytes.data(), static_cast<int>(bytes.size())) >= 0;
}

void RsipTransport::shutdown() {
    // The connection object is kept after closing, so a pointer got from connection() stays valid
    // and a later non-empty transmit() returns false.
    finished_ = true;
    if (connection_) {
        connection_->close();
    }
}

}  // namespace resip
