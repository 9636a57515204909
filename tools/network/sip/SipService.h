#pragma once
// The SIP registrar and proxy of the network stand-in as a service of the
// program: SipServer (SipServer.h) on a TCP port of 127.0.0.1, one
// connection per client, with the users and sessions of the web services.
//
// Threads: start(), stop() and the accessors from any thread; the
// connections are served by one thread of the service's own, which holds
// the service's lock while it works on the server.
//
// Options: --sip-port N (0 for any free port).

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/network/common/NetworkService.h"
#include "tools/network/sip/SipServer.h"

namespace network {

class WebServiceRoutes;

class SipService : public NetworkService, private SipServer::Transport {
  public:
    static NetworkServiceEntry entry();
    // The accounts of the web services: their users and open sessions.
    static SipAccounts accountsOf(const WebServiceRoutes& routes);

    SipService(NetworkLog* log, SipSettings settings, SipAccounts accounts);
    ~SipService() override;

    // Listens on the port of the settings (0: any free one); after a stop,
    // a new start listens on the port it had.
    [[nodiscard]] bool start(std::string* error) override;
    // Closes every connection and the listener.
    void stop() override;
    std::vector<std::string> endpoints() const override;

    uint16_t port() const { return port_.load(); }
    // Whether a connection is registered for the user now.
    bool isRegistered(const std::string& user) const;
    // Client connections open now.
    size_t connections() const;

  private:
    struct Client {
        int fd = -1;
        std::string pending;  // bytes not yet written
    };

    void serve();
    // Reads what the client sent; false when it has gone.
    bool readFrom(SipServer::ConnectionId id, Client& client);
    bool flush(Client& client);
    void drop(SipServer::ConnectionId id);
    void send(SipServer::ConnectionId connection, const std::string& bytes) override;
    void close(SipServer::ConnectionId connection) override;

    NetworkLog* log_;
    SipSettings settings_;
    SipAccounts accounts_;
    std::atomic<uint16_t> port_{0};
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::unique_ptr<SipServer> server_;
    std::map<SipServer::ConnectionId, Client> clients_;
    SipServer::ConnectionId nextId_ = 1;
};

}  // namespace network
