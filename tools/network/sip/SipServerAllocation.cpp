// The relay allocations of SipServer: an INVITE that asks for relay tokens
// is answered by the server itself, never relayed. The tokens are the
// asking user's own (NetworkRelayToken.h), so that the relay can bound what
// each user takes of it.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "platform/sip/Builders.h"
#include "tools/network/common/NetworkRelayToken.h"
#include "tools/network/sip/SipServer.h"

namespace network {

namespace {

// How long a token handed out stays good: the relay requests of a long
// call (its re-connects) are made with the tokens it was allocated.
constexpr auto kRelayTokenLifetime = std::chrono::hours(12);

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "Z-Token-Num": 1 when missing, nothing when it is not a positive number.
std::optional<uint32_t> tokensAsked(const sip::Message& request) {
    const auto text = request.header("Z-Token-Num");
    if (!text) {
        return 1;
    }
    uint32_t n = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (error != std::errc() || end != text->data() + text->size() || n == 0) {
        return std::nullopt;
    }
    return n;
}

}  // namespace

bool SipServer::asksForAllocation(const sip::Message& request) {
    const auto need = request.header("Z-Need-Token");
    return request.toTag().empty() && need && sameWord(*need, "yes");
}

void SipServer::allocate(ConnectionId from, const sip::Message& request) {
    const auto uri = request.requestUri();
    CallTarget target;
    target.gateway = uri && forGateway(*uri);
    target.user = target.gateway ? std::string() : uri ? calleeOf(*uri, &target.number) : "";
    if (!target.gateway &&
        (target.user.empty() || !accounts_.known || !accounts_.known(target.user))) {
        reply(from, request, 404);
        return;
    }
    // Towards where the call will go: a forwarded user's calls go on.
    if (const int refusal =
            target.gateway ? 0 : followForwarding(connections_.at(from)->user, target)) {
        reply(from, request, refusal);
        return;
    }
    const bool phone = target.gateway;
    const std::string user =
        phone ? (target.forwardedTo.empty() ? uri->user : target.number) : target.user;
    const std::optional<uint32_t> asked = tokensAsked(request);
    if (!asked) {
        reply(from, request, 400);
        return;
    }
    if (settings_.relayTokens.empty()) {
        note("a relay allocation towards " + user + " refused: the relay has no tokens");
        reply(from, request, 503);
        return;
    }
    // The asker is signed in (SipServer::handle): its tokens name it.
    const std::string& asker = connections_.at(from)->user;
    const os::WallTime expiry = os::Clock::shared().wallNow() + kRelayTokenLifetime;
    const uint32_t count = std::min(*asked, settings_.maxRelayTokens);
    std::string body = "<tokens>";
    for (uint32_t i = 0; i < count; ++i) {
        const std::string& key = settings_.relayTokens[i % settings_.relayTokens.size()];
        const std::optional<std::string> token = userRelayToken(key, asker, expiry);
        if (!token) {
            note("a relay allocation towards " + user + " refused: no token for its asker");
            reply(from, request, 500);
            return;
        }
        body += "<token>" + *token + "</token>";
    }
    body += "</tokens>";
    const auto binding = phone ? bindings_.end() : bindings_.find(user);
    const std::string peer = binding != bindings_.end() ? binding->second.userAgent : "";

    sip::Message response = sip::makeResponse(request, 401);
    const bool written = response.addHeader("Z-Server-Info", settings_.relayHost) &&
                         response.addHeader("Z-Peer-User-Agent", peer) &&
                         (!phone || response.addHeader("Z-PSTN-Info", "pstn=yes")) &&
                         response.setBody("application/zelvo+xml", body);
    if (!written) {
        note("the allocation answer towards " + user + " cannot be written");
        reply(from, request, 500);
        return;
    }
    // The answer leaves first: the caller's set-up waits for it, not for the note.
    send(from, response);
    note("a relay allocation of " + std::to_string(count) + " tokens towards " + user);
}

}  // namespace network
