#include "tools/network/web/WebService.h"

#include <httplib.h>

#include "platform/os/Files.h"

namespace network {

NetworkServiceEntry WebService::entry() {
    return {"web",
            {{"web-port", "port of the web services (0: any free port)"},
             {"relay-limit", "largest relayed file in bytes (52428800)"},
             {"client-id", "client identifier of the token service (qbtrnk)"}},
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
                return std::make_unique<WebService>(context, port, settings);
            }};
}

WebService::WebService(NetworkContext& context, int port, WebServiceSettings settings)
    : context_(context), requestedPort_(port), settings_(std::move(settings)) {}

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
    server_ = std::make_unique<httplib::SSLServer>(
        static_cast<X509*>(context_.certificate->x509()),
        static_cast<EVP_PKEY*>(context_.certificate->privateKey()));
    if (!server_->is_valid()) {
        *error = "cannot set up TLS with the certificate";
        return false;
    }
    routes_->mount(*server_);
    context_.web = routes_.get();
    port_ = requestedPort_ == 0
                ? server_->bind_to_any_port("127.0.0.1")
                : (server_->bind_to_port("127.0.0.1", requestedPort_) ? requestedPort_ : -1);
    if (port_ <= 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(requestedPort_);
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
    return true;
}

void WebService::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::vector<std::string> WebService::endpoints() const {
    return {"web https://127.0.0.1:" + std::to_string(port_)};
}

}  // namespace network
