// The SIP service's connections over TLS, for networkfuzz::fuzzSipConnections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"
#include "tools/network/common/NetworkCertificate.h"
#include "tools/network/sip/SipService.h"
#include "tools/network/web/WebServiceRoutes.h"
#include "tools/network/web/WebServiceStore.h"

namespace networkfuzz {

namespace {

// The most clients of one input.
constexpr size_t kMostClients = 8;
// How long a client waits for the service to close its connection once it
// has closed its side: past it, the connection has leaked.
constexpr timeval kSettle{10, 0};

// One service for the whole run, with small bounds so that inputs reach
// them: its users, sessions and certificate in a folder of its own.
struct ServiceState {
    ServiceState() : folder(os::makeTemporaryDirectory("zelvo-fuzz-sip")) {
        // As the program does: a client's write to a connection the
        // service has closed is an error of that client, not the end of
        // the process.
        std::signal(SIGPIPE, SIG_IGN);
        std::string error;
        store = network::WebServiceStore::open(folder + "/web", &error);
        certificate = network::NetworkCertificate::loadOrMake(folder, &error);
        if (!store || !certificate) {
            std::abort();
        }
        routes = std::make_unique<network::WebServiceRoutes>(*store, nullptr);
        routes->addUser("alice", "pw");
        routes->openSession("alice");
        network::SipSettings settings;
        settings.maxIdleConnections = 3;
        settings.maxIdleConnectionsPerAddress = 2;
        settings.maxHandshakes = 3;
        settings.maxHandshakesPerAddress = 2;
        settings.maxMessageSize = 8192;
        sip = std::make_unique<network::SipService>(
            nullptr, settings, network::SipService::accountsOf(*routes), certificate.get());
        if (!sip->start(&error)) {
            std::abort();
        }
        client = SSL_CTX_new(TLS_client_method());
        if (!client) {
            std::abort();
        }
    }
    ~ServiceState() {
        sip.reset();
        routes.reset();
        store.reset();
        SSL_CTX_free(client);
        os::removeTree(folder);
    }
    std::string folder;
    std::unique_ptr<network::WebServiceStore> store;
    std::unique_ptr<network::WebServiceRoutes> routes;
    std::unique_ptr<network::NetworkCertificate> certificate;
    std::unique_ptr<network::SipService> sip;
    SSL_CTX* client = nullptr;
};

// A client of the TLS port from 127.0.0.<host>: with its handshake done,
// not begun (plain bytes on the TLS port), or done all but its last flight.
struct Client {
    enum class Kind { Tls, Plain, Held };
    Client(ServiceState& state, Kind kind, int host) : kind(kind) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(host));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(state.sip->tlsPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::abort();
        }
        // A second at most for any step: the service may drop the client.
        const timeval limit{1, 0};
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (kind == Kind::Plain) {
            return;
        }
        ssl = SSL_new(state.client);
        if (kind == Kind::Tls) {
            SSL_set_fd(ssl, fd);
            (void)SSL_connect(ssl);  // the service may have dropped it
            return;
        }
        BIO* in = BIO_new(BIO_s_mem());
        held = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, held);
        SSL_set_connect_state(ssl);
        for (int r = SSL_do_handshake(ssl); r != 1; r = SSL_do_handshake(ssl)) {
            if (!flushHeld() || SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) {
                return;
            }
            char buffer[8192];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            (void)BIO_write(in, buffer, static_cast<int>(n));
        }
    }
    ~Client() {
        SSL_free(ssl);
        ::close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Writes what the memory holds of the TLS output to the socket.
    bool flushHeld() {
        char buffer[8192];
        for (int n = BIO_read(held, buffer, sizeof buffer); n > 0;
             n = BIO_read(held, buffer, sizeof buffer)) {
            if (::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                return false;
            }
        }
        return true;
    }
    void send(const std::string& bytes) {
        if (kind == Kind::Held && held) {
            // The last flight goes, then TLS writes the socket itself.
            (void)flushHeld();
            held = nullptr;
            BIO* socketBio = BIO_new_socket(fd, BIO_NOCLOSE);
            SSL_set_bio(ssl, socketBio, socketBio);
        }
        if (kind == Kind::Plain) {
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            return;
        }
        size_t n = 0;
        (void)SSL_write_ex(ssl, bytes.data(), bytes.size(), &n);
    }
    // Closes the client's side and reads until the service has closed its
    // own; false when it does not.
    bool finish() {
        (void)::shutdown(fd, SHUT_WR);
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kSettle, sizeof kSettle);
        char buffer[8192];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                return true;
            }
            if (n < 0) {
                return false;
            }
        }
    }
    // Reads what has come, without waiting.
    void drain() {
        char buffer[8192];
        while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

    Kind kind;
    int fd = -1;
    SSL* ssl = nullptr;
    BIO* held = nullptr;  // the TLS output not yet sent, while held back
};

}  // namespace

int fuzzSipConnections(const uint8_t* data, size_t size) {
    static ServiceState state;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::unique_ptr<Client>> clients;
    // Blocks apart by a line "--"; each block's first line is its step.
    size_t start = 0;
    while (start <= input.size()) {
        const size_t end = std::min(input.find("\n--\n", start), input.size());
        const std::string block = input.substr(start, end - start);
        start = end + 4;
        const size_t lineEnd = std::min(block.find('\n'), block.size());
        const std::string step = block.substr(0, lineEnd);
        const std::string body = lineEnd < block.size() ? block.substr(lineEnd + 1) : "";
        const int n = step.size() > 1 ? (step.back() - '0') : 0;
        if (step.rfind("tls", 0) == 0 || step.rfind("plain", 0) == 0 ||
            step.rfind("held", 0) == 0) {
            if (clients.size() < kMostClients) {
                const auto kind = step[0] == 't'   ? Client::Kind::Tls
                                  : step[0] == 'p' ? Client::Kind::Plain
                                                   : Client::Kind::Held;
                clients.push_back(std::make_unique<Client>(state, kind, n & 3));
                if (!body.empty()) {
                    clients.back()->send(body);
                }
            }
        } else if (!clients.empty()) {
            Client& c = *clients[static_cast<size_t>(n & 7) % clients.size()];
            if (step.rfind("close", 0) == 0) {
                (void)::shutdown(c.fd, SHUT_WR);
            } else {
                c.send(body);
            }
        }
        for (auto& c : clients) {
            c->drain();
        }
    }
    // Every connection of the input closes at the service.
    for (auto& c : clients) {
        if (!c->finish()) {
            std::abort();
        }
    }
    clients.clear();
    if (state.sip->connections() != 0) {
        std::abort();
    }
    return 0;
}

}  // namespace networkfuzz
