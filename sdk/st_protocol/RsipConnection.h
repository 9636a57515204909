#pragma once
// The one connection of a protocol service to its SIP server, over the
// peer-to-peer library's sockets and its own network manager (one network
// thread per connection).
//
// connect() arms a 10 ms timer; on the network thread the timer makes a
// non-blocking TCP socket and starts the connect to the server, directly
// or through the proxy of the profile (SOCKS4, SOCKS5 with its user and
// password, HTTP CONNECT) with the library's tunnels; through a proxy the
// socket is connected once the proxy has opened the tunnel.
//
// The road. TLS (RsipTls) unless the transport names plain TCP: the
// handshake starts once the socket is connected, and the road is open
// once it has finished and the server's certificate and host name have
// been checked. Plain TCP is open at the connect, and logs a warning once
// for the connection: nothing on it is protected.
//
// Writing. Every message handed to write() is taken whole, in order: while
// the road is not open it is held (nothing of it reaches the socket before
// the handshake and its checks); from then on it goes, sealed into TLS
// records on the TLS road, into the queue of bytes for the socket. The
// queue is written out as the socket takes it: a write the socket takes
// only in part keeps its tail at the head of the queue, and the rest
// follows when the socket is writable again. So no message is replaced,
// half-sent or interleaved with another. The held messages, the queue,
// the TLS session and the socket writes are under the write lock; the
// socket never blocks.
//
// Failures (connect refused or failed, connection reset, end of stream or
// a read error, a write error, a socket that cannot be made, a proxy that
// cannot be reached or refuses the tunnel; on the TLS road a handshake
// refused or cut off, a certificate that does not verify, has expired or
// names another host, bytes that are no TLS records) raise code 3 on the
// service's system with an integer 0, once, on the thread that found them
// (outside the write lock), and log their reason; after a failure the
// connection takes no more writes. Nothing reconnects here: the owner
// stops the run loop and starts a new one.
//
// Received bytes (the plain text of the TLS records on the TLS road) go
// to the service's thread as api_events running the run loop's
// process_incoming_data, which logs them; the local address, once
// connected, as set_local_ip then set_tuple. Logged message texts have
// their credentials masked; the proxy user and password are never logged. A
// message written on an open road is logged once its bytes have gone to
// the socket (as far as it takes them), not before, and outside the write
// lock; no text is masked for a log that would not write it.
//
// Threads: connect, write and close run on the service's thread (close
// also on the destroying thread); on_timer_event and processEvent on the
// network thread. close() joins the network thread; once it has returned
// no callback of this connection runs.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/st_protocol/RsipTls.h"
#include "sdk/st_protocol/records.h"

class P2PCENetManager;
class P2PCESocketImp_NSPR;
class st_protocol_rsip_runloop;

namespace st_protocol {
class service;
}

namespace resip {

class RsipConnection : public virtual P2PCETimer, public virtual IP2PCEGenericCB {
  public:
    struct settings {
        int connect_delay_ms = 10;
        size_t read_size = 4096;
        // Makes the socket (tests hand in their own kinds); null: the library's socket.
        std::function<std::shared_ptr<P2PCESocketImp_NSPR>()> make_socket;
    };

    RsipConnection(st_protocol::service* service, std::weak_ptr<st_protocol_rsip_runloop> runloop,
                   uint64_t id, settings s);
    // close().
    ~RsipConnection() override;
    RsipConnection(const RsipConnection&) = delete;
    RsipConnection& operator=(const RsipConnection&) = delete;

    // Where a connection goes: the server's address and port, the name its
    // certificate is checked against, and the transport.
    struct destination {
        std::string server;  // dotted IPv4
        uint16_t port = 0;
        std::string host;  // the server's host name, or its address
        tag_st_transport transport = st_transport_tls;
    };

    // Stores the destination and the proxy and arms the connect timer.
    bool connect(const rmp::proxy_profile& proxy, const destination& to);
    void on_timer_event() override;
    void processEvent(void* socket, int event) override;
    // Received bytes; a length below 1 is the end of the stream.
    void processReceived(const char* data, int length);
    // Queues the message (see above): its length, or -1 once the
    // connection has failed or is closed.
    [[nodiscard]] int write(const char* data, int length);
    // Stops the network thread and releases the socket; a second call does nothing.
    void close();

    // Whether the road is open: connected, and on TLS the handshake done and checked.
    bool connected() const;
    bool failed() const;
    // Bytes of messages held or queued and not yet taken by the socket.
    size_t pending_bytes() const;
    // Bytes the socket has taken so far.
    uint64_t bytes_written() const;

  private:
    // Writes from the queue until it is empty or the socket takes no more,
    // and sets the socket's write interest while a tail is left (`wake`:
    // the network thread must be told); false on a write error. Under the
    // write lock.
    bool flush_locked(bool& wake);
    // Outside the lock: wakes the network thread, raises a write failure.
    void after_flush(bool written, bool wake);
    // Marks the connection failed and raises code 3 (not under the lock).
    void fail(const std::string& what);
    // The socket connected: the TLS handshake starts, or the plain road opens.
    void on_connected(P2PCESocketImp_NSPR& socket);
    // Bytes read from the socket: through the TLS session, or as they are.
    void on_bytes(P2PCESocketImp_NSPR& socket, const char* data, int length);
    // Under the write lock: a message into the socket's queue (sealed on
    // the TLS road); false when it cannot be sealed.
    bool enqueue_locked(std::string_view message);
    // Under the write lock: the road opens and the held messages follow.
    bool open_road_locked();

    st_protocol::service* service_;
    std::weak_ptr<st_protocol_rsip_runloop> runloop_;
    const uint64_t id_;
    settings settings_;
    std::unique_ptr<P2PCENetManager> net_manager_;
    std::shared_ptr<P2PCESocketImp_NSPR> socket_;
    rmp::proxy_profile proxy_;
    destination to_;
    std::unique_ptr<char[]> buffer_;

    mutable std::mutex write_lock_;
    std::deque<std::string> held_;   // messages before the road is open; under write_lock_
    std::deque<std::string> queue_;  // bytes for the socket; under write_lock_
    size_t head_written_ = 0;        // bytes of the queue's head already written
    uint64_t bytes_written_ = 0;     // bytes the socket took
    std::unique_ptr<RsipTls> tls_;   // the TLS road's session; under write_lock_
    bool connected_ = false;         // the socket
    bool open_ = false;              // the road
    bool failed_ = false;
    bool closed_ = false;
};

// The stack's transport: everything it sends goes to the one connection.
class RsipTransport {
  public:
    // Creates the connection and asks it to connect to the server.
    RsipTransport(st_protocol::service* service, std::weak_ptr<st_protocol_rsip_runloop> runloop,
                  uint64_t connection_id, const RsipConnection::destination& to,
                  const rmp::proxy_profile& proxy, RsipConnection::settings s);
    ~RsipTransport();

    bool isFinished() const { return finished_; }
    bool isReliable() const { return true; }
    // Writes one message to the connection; false when it cannot take it.
    bool transmit(std::string_view bytes);
    // Finished; closes the connection.
    void shutdown();
    RsipConnection* connection() const { return connection_.get(); }

  private:
    std::shared_ptr<RsipConnection> connection_;
    bool finished_ = false;
    rmp::proxy_profile proxy_;
};

}  // namespace resip
