#include "tools/network/web/WebService.h"

#include "platform/os/Files.h"

namespace network {

NetworkServiceEntry WebService::entry() {
    return {"web",
            {{"web-port", "port of the web services (0: any free port)"},
             {"relay-limit", "largest relayed file in bytes (52428800)"},
             {"client-id", "client identifier of the token service (qbtrnk)"},
             {"web-connections-per-address", "open connections one address may have (256)"}},
            [](const NetworkOptions& options, NetworkContext& context,
               std::string* error) -> std::unique_ptr<NetworkService> {
                int port = 0;
                if (options.has("web-port") && !options.port("web-port", &port)) {
                    *error = "--web-port takes a port number";
                    return nullptr;
                }
                WebServiceSettings settings;
                if (options.has("relay-limit")) {
                    const std::string limit = options.value("relay-limit");
                    if (limit.empty() || limit.size() > 12 ||
                        limit.find_first_not_of("0123456789") != std::string::npos) {
                        *error = "--relay-limit takes a number of bytes";
                        return nullptr;
                    }
                    settings.relayFileLimit = std::stoll(limit);
                }
                settings.clientIdentifier = options.value("client-id", settings.clientIdentifier);
                WebServerSettings server;
                if (options.has("web-connections-per-address")) {
                    const std::string most = options.value("web-connections-per-address");
                    if (most.empty() || most.size() > 6 ||
                        most.find_first_not_of("0123456789") != std::string::npos ||
                        std::stoul(most) == 0) {
                        *error = "--web-connections-per-address takes a number";
                        return nullptr;
                    }
                    server.connectionsPerAddress = std::stoul(most);
                }
                return std::make_unique<WebService>(context, port, settings, server);
            }};
}

WebService::WebService(NetworkContext& context, int port, WebServiceSettings settings,
                       WebServerSettings server)
    : context_(context),
      requestedPort_(port),
      settings_(std::move(settings)),
      serverSettings_(server) {}

WebService::~WebService() {
    stop();
}

bool WebService::start(std::string* error) {
    store_ = WebServiceStore::open(os::joinPath(context_.stateFolder, "web"), error);
    if (!store_) {
        return false;
    }
    routes_ = std::make_unique<WebServiceRoutes>(*store_, context_.log, settings_);
    for (const auto& user : context_.users) {
        routes_->addUser(user.id, user.password);
    }
    server_ = std::make_unique<WebServer>(*context_.certificate, context_.log, serverSettings_);
    routes_->mount(*server_);
    for (const auto& mount : context_.webRoutes) {
        mount(*server_, *routes_);
    }
    context_.web = routes_.get();
    if (!server_->start("127.0.0.1", requestedPort_, error)) {
        return false;
    }
    port_ = server_->port();
    return true;
}

void WebService::stop() {
    if (server_) {
        server_->stop();
    }
}

std::vector<std::string> WebService::endpoints() const {
    return {"web https://127.0.0.1:" + std::to_string(port_)};
}

}  // namespace network
