#pragma once
// The web services of the network stand-in as a service of the program:
// one HTTPS server on 127.0.0.1 (WebServer, the program's certificate)
// serving the routes of WebServiceRoutes, with its state in "<state
// folder>/web", and the routes other services put in the context's
// webRoutes. The users the program is given are added (or given their
// password) at start.
//
// Options: --web-port N (0 for any free port), --relay-limit BYTES,
// --client-id TEXT (the token service's client identifier),
// --web-connections-per-address N.

#include <memory>
#include <string>
#include <vector>

#include "tools/network/common/NetworkService.h"
#include "tools/network/web/WebServer.h"
#include "tools/network/web/WebServiceRoutes.h"

namespace network {

class WebService : public NetworkService {
  public:
    static NetworkServiceEntry entry();

    WebService(NetworkContext& context, int port, WebServiceSettings settings,
               WebServerSettings server = {});
    ~WebService() override;

    [[nodiscard]] bool start(std::string* error) override;
    void stop() override;
    std::vector<std::string> endpoints() const override;

    int port() const { return port_; }
    // The connections open now.
    size_t connections() const { return server_ ? server_->connections() : 0; }
    WebServiceRoutes* routes() { return routes_.get(); }

  private:
    NetworkContext& context_;
    int requestedPort_;
    int port_ = 0;
    WebServiceSettings settings_;
    WebServerSettings serverSettings_;
    std::unique_ptr<WebServiceStore> store_;
    std::unique_ptr<WebServiceRoutes> routes_;
    std::unique_ptr<WebServer> server_;
};

}  // namespace network
