#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "tools/network/relay/RelayServiceRequest.h"
#include "tools/network/sip/SipServer.h"
#include "tools/network/sip/SipServiceAuth.h"

namespace networkfuzz {

int fuzzRelayRequest(const uint8_t* data, size_t size) {
    // An exactly sized copy: the address checker sees any read past it.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto request = network::readRelayRequest(input);
    if (request &&
        (request->token.size() > size || request->sessionId.size() > size || size < 20)) {
        std::abort();
    }
    return 0;
}

namespace {

struct Recorder : network::SipServer::Transport {
    void send(network::SipServer::ConnectionId, const std::string& bytes) override { last = bytes; }
    void close(network::SipServer::ConnectionId) override {}
    std::string last;
};

void signIn(network::SipServer& server, Recorder& out, network::SipServer::ConnectionId id,
            const std::string& user) {
    server.opened(id);
    const auto to = sip::NameAddr::parse("<sip:" + user + "@127.0.0.1:5060;transport=tcp>");
    const auto from = sip::NameAddr::parse("<sip:" + user + "@127.0.0.1:5060>");
    sip::Message reg = sip::makeRegister(*to, *from, *to);
    server.received(id, reg.toString());
    const auto challenge = sip::Message::parse(out.last);
    if (!challenge) {
        std::abort();
    }
    uint32_t nc = 0;
    reg.setCSeq(2);
    if (!sip::addAuthorization(reg, *challenge, user, user, nc, "cafe") ||
        !reg.setHeader("Z-Cookie",
                       "Z=z" + user + "; T=t" + user + "; AT=2; CRUMB=" +
                           network::sipCrumbHash(
                               "crumb", sip::DigestChallenge::fromResponse(*challenge)->nonce))) {
        std::abort();
    }
    server.received(id, reg.toString());
    if (!server.binding(user)) {
        std::abort();
    }
}

}  // namespace

int fuzzSipServer(const uint8_t* data, size_t size) {
    network::SipAccounts accounts;
    accounts.known = [](const std::string& user) { return user == "alice" || user == "bob"; };
    accounts.sessionCrumb = [](const std::string& user, const std::string& z,
                               const std::string& t) -> std::optional<std::string> {
        if (z == "z" + user && t == "t" + user) {
            return std::string("crumb");
        }
        return std::nullopt;
    };
    network::SipSettings settings;
    settings.port = 5060;
    settings.maxMessageSize = 8192;
    Recorder out;
    network::SipServer server(settings, accounts, out, nullptr);
    signIn(server, out, 1, "alice");
    signIn(server, out, 2, "bob");

    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n--bob--\n");
    const std::string parts[2] = {input.substr(0, split),
                                  split == std::string::npos ? "" : input.substr(split + 9)};
    for (network::SipServer::ConnectionId id : {1, 2}) {
        const std::string& bytes = parts[id - 1];
        // Pieces of 1, 2, 3, ... bytes: messages cut anywhere.
        for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, ++piece) {
            server.received(id, std::string_view(bytes).substr(at, piece));
        }
    }
    server.expire();
    server.closed(2);
    if (server.binding("bob")) {
        std::abort();
    }
    server.closed(1);
    if (server.dialogs() != 0 || server.transactions() != 0) {
        std::abort();
    }
    return 0;
}

}  // namespace networkfuzz
