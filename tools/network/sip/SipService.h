#pragma once
// The SIP registrar and proxy of the network stand-in as a service of the
// program: SipServer (SipServer.h) on ports of 127.0.0.1, one with TLS
// (the stand-in's certificate) and, when the settings ask for it
// (plainTcp), one with plain TCP for a network that has no TLS, one
// connection per client, with the users and sessions of the web services.
// A TLS client reaches the server once its handshake has finished; one
// whose handshake fails, or has not finished within the settings'
// handshakeTimeout (time from os::Clock::shared()), is dropped without a
// word to it; handshakes under way are bounded in all and per address
// (SipSettings). Out of descriptors, the service accepts nothing until one
// of its connections closes (or a second has passed), and does not spin
// meanwhile. A client whose waiting bytes have not moved for the settings'
// sendTimeout has stopped reading and is dropped too.
//
// Threads: start(), stop() and the accessors from any thread; the
// connections are served by one thread of the service's own, which holds
// the service's lock while it works on the server.
//
// With a telephone gateway (SipPeer.h), the gateway is a connection of the
// server's that the serving thread feeds: what the server sends it, and
// what it has to do when it wakes the thread or its time comes.
//
// Options: --sip-tls-port N, --sip-port N (the plain TCP port, closed
// unless named; 0 for any free port),
// --sip-relay-only on|off (the fault that leaves only relayed candidates
// in the SDP the proxy relays).

#include <poll.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/network/common/NetworkService.h"
#include "tools/network/sip/SipServer.h"

namespace network {

class SipPeer;
class WebServiceRoutes;

class SipService : public NetworkService, private SipServer::Transport {
  public:
    static NetworkServiceEntry entry();
    // The accounts of the web services: their users and open sessions.
    static SipAccounts accountsOf(const WebServiceRoutes& routes);

    // Without a certificate there is no TLS listener.
    SipService(NetworkLog* log, SipSettings settings, SipAccounts accounts,
               const NetworkCertificate* certificate = nullptr, SipPeer* gateway = nullptr);
    ~SipService() override;

    // Listens on the port of the settings (0: any free one); after a stop,
    // a new start listens on the port it had.
    [[nodiscard]] bool start(std::string* error) override;
    // Closes every connection and the listener.
    void stop() override;
    std::vector<std::string> endpoints() const override;

    // The plain TCP port (0 when there is none) and the TLS port.
    uint16_t port() const { return port_.load(); }
    uint16_t tlsPort() const { return tlsPort_.load(); }
    // Whether a connection is registered for the user now.
    bool isRegistered(const std::string& user) const;
    // Client connections open now.
    size_t connections() const;
    // Whether the listeners wait for a descriptor to free.
    bool acceptingPaused() const;

  private:
    struct Client {
        int fd = -1;
        std::string pending;  // bytes not yet written
        void* tls = nullptr;  // OpenSSL's SSL* of a TLS client (owned)
        bool handshaken = false;
        bool wantsWrite = false;  // the handshake waits for room to write
        os::MonoTime handshakeDeadline{};
        std::string address;  // the peer's IP address
        // While bytes wait: when the client has stopped reading.
        os::MonoTime writeDeadline{};
        // Who the waiting bytes are of, in order (0: the server's own), and
        // how many of them each other connection has here.
        std::deque<std::pair<SipServer::ConnectionId, size_t>> origins;
        std::map<SipServer::ConnectionId, size_t> queuedFrom;
    };

    void serve();
    // Drops the TLS clients whose handshake is past its deadline and the
    // clients that have stopped reading; the earliest deadline of those left.
    std::optional<os::MonoTime> dropLateClients();
    // Accepts every connection waiting on a listener; out of descriptors,
    // stops until one of the service's frees (or kAcceptRetry has passed).
    void acceptAll(int listener, bool tls);
    // While out of descriptors: the listeners' poll entries passed over,
    // and `next` no later than the retry.
    void holdListeners(pollfd& plain, pollfd& tls, std::optional<os::MonoTime>& next);
    // Drops TLS handshakes under way past the settings' bounds, never
    // `opening`'s.
    void boundHandshakes(SipServer::ConnectionId opening);
    // Frees the client's TLS and descriptor.
    void closeClient(std::map<SipServer::ConnectionId, Client>::iterator it);
    // A TLS client's handshake step; false when it failed.
    bool handshake(SipServer::ConnectionId id, Client& client);
    // Reads what the client sent; false when it has gone.
    bool readFrom(SipServer::ConnectionId id, Client& client);
    bool readTls(SipServer::ConnectionId id, Client& client);
    bool flush(Client& client);
    // `n` of the client's waiting bytes have been written.
    void written(Client& client, size_t n);
    void drop(SipServer::ConnectionId id);
    // Hands the gateway what the server sent it and the server what the
    // gateway sent, until neither has more; under mutex_.
    void exchangeWithGateway();
    void send(SipServer::ConnectionId connection, const std::string& bytes) override;
    void relay(SipServer::ConnectionId connection, const std::string& bytes,
               SipServer::ConnectionId from) override;
    Queued queued(SipServer::ConnectionId connection, SipServer::ConnectionId from) const override;
    void close(SipServer::ConnectionId connection) override;

    NetworkLog* log_;
    SipSettings settings_;
    SipAccounts accounts_;
    std::atomic<uint16_t> port_{0};
    std::atomic<uint16_t> tlsPort_{0};
    const NetworkCertificate* certificate_;
    void* tlsContext_ = nullptr;  // OpenSSL's SSL_CTX* (owned)
    int listener_ = -1;
    int tlsListener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::unique_ptr<SipServer> server_;
    std::map<SipServer::ConnectionId, Client> clients_;
    SipServer::ConnectionId nextId_ = 1;
    // Set while the listeners are not polled: out of descriptors.
    std::optional<os::MonoTime> acceptResumes_;
    SipPeer* gateway_ = nullptr;
    SipServer::ConnectionId gatewayId_ = 0;
    std::string toGateway_;    // bytes the server sent the gateway, not yet handed on
    std::string fromGateway_;  // and the other way
};

}  // namespace network
