// The registrar of SipServer: REGISTER with its challenge and the checks
// of the answer, and the billing subscription.

#include <algorithm>
#include <cstdlib>

#include "platform/os/Assert.h"
#include "platform/os/Random.h"
#include "platform/sip/Builders.h"
#include "tools/network/common/NetworkService.h"
#include "tools/network/sip/SipServer.h"
#include "tools/network/sip/SipServiceAuth.h"

namespace network {

namespace {

// At most this many open challenges per connection (the oldest go first).
constexpr size_t kMaxNonces = 16;

// The nonce, binding, subscription and transaction deadlines below are all set from this clock.
// Compare them with the same clock, not with the wall time that token expiry uses.
os::MonoTime registrarNow() {
    return os::Clock::shared().now();
}

// The nonce count of a digest answer: 8 hexadecimal digits.
std::optional<uint64_t> nonceCount(const std::string& nc) {
    // The form is checked first because strtoull alone would take signs, leading blanks or "0x"
    // and stop quietly at other text. Eight digits always fit in 64 bits, so there is no overflow
    // to handle: "0000000a" gives 10.
    if (nc.size() != 8 || nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(nc.c_str(), nullptr, 16);
}

// The package of an Event value ("billing;id=1" is "billing").
std::string package(const std::string& event) {
    // Without a ';', find gives npos and substr takes the whole value.
    std::string name = event.substr(0, event.find(';'));
    name.erase(0, name.find_first_not_of(" \t"));
    // For a name left empty, npos + 1 wraps to 0 and the erase does nothing, so a blank Event
    // comes out as "".
    name.erase(name.find_last_not_of(" \t") + 1);
    return name;
}

}  // namespace

// Gives the user part in the form the accounts use, or "" when the URI has none; callers treat ""
// as an unknown user.
std::string SipServer::userOf(const sip::Uri& uri) const {
    if (uri.user.empty()) {
        return {};
    }
    return accounts_.normalized ? accounts_.normalized(uri.user) : uri.user;
}

// Tries the user part as an account first, and as a telephone number only when no known account
// has it. *number is written only when an owner is found, so the caller's value otherwise stays as
// it was.
std::string SipServer::calleeOf(const sip::Uri& uri, std::string* number) const {
    const std::string user = userOf(uri);
    if (user.empty() || (accounts_.known && accounts_.known(user)) || !accounts_.numberOwner) {
        return user;
    }
    // The number is looked up as it was dialled, not in its normalized form.
    const auto owner = accounts_.numberOwner(uri.user);
    if (!owner) {
        return user;
    }
    *number = uri.user;
    return *owner;
}

// Runs the checks in order and answers at the first that fails; bind() is reached only at the end
// or for a plain de-registration. The request must have a To and a From, as both are dereferenced
// here.
void SipServer::registerRequest(ConnectionId from, Connection& connection,
                                const sip::Message& request) {
    const std::string user = userOf(request.to()->uri);
    if (user.empty() || !accounts_.known || !accounts_.known(user)) {
        reply(from, request, 404);
        return;
    }
    // A user can register only themselves: From and To must name the same account once normalized.
    if (userOf(request.from()->uri) != user) {
        reply(from, request, 403);
        return;
    }
    // The lifetime comes from the first contact's "expires" parameter, else from the Expires
    // header, else from the settings. With Expires 600 and a contact of expires=60, 60 is asked
    // for.
    uint32_t expires = request.expires().value_or(settings_.pingExpires);
    const auto contacts = request.contacts();
    if (!contacts.empty()) {
        if (auto e = paramValue(contacts.front().params, "expires")) {
            expires = static_cast<uint32_t>(std::strtoul(e->c_str(), nullptr, 10));
        }
    }
    // Only the upper end is bounded; 0 stays 0 and means de-registration.
    expires = std::min(expires, settings_.maxExpires);
    auto bound = bindings_.find(user);
    // The connection that holds the user's binding may drop it without a new challenge. An Expires
    // 0 from any other connection has to pass the full proof below.
    if (expires == 0 && connection.user == user && bound != bindings_.end() &&
        bound->second.connection == from) {
        bind(from, connection, request, user, 0);
        return;
    }
    const auto authorization = request.header("Authorization");
    if (!authorization) {
        challenge(from, connection, request, false);
        return;
    }
    const auto answer = SipDigestAnswer::parse(*authorization);
    if (!answer) {
        reply(from, request, 400);
        return;
    }
    auto nonce = connection.nonces.find(answer->nonce);
    // Nonces are kept per connection, so one handed out on another connection counts as unknown
    // here. Both cases get a fresh nonce marked stale, which tells the client to answer again with
    // the same credentials.
    if (nonce == connection.nonces.end() || nonce->second.deadline <= registrarNow()) {
        challenge(from, connection, request, true);
        return;
    }
    // Each answer to a nonce counts up; an answer without qop is used once.
    const auto count = answer->qop.empty() ? std::optional<uint64_t>(1) : nonceCount(answer->nc);
    const auto uri = sip::Uri::parse(answer->uri);
    auto refuse = [&](const std::string& why) {
        note("REGISTER of " + user + " refused: " + why);
        reply(from, request, 403);
    };
    // A new nonce starts at count 0, so its first answer needs at least 1. After 00000002, a
    // second 00000002 is refused and 00000003 is taken. Without qop the count is 1 each time, so a
    // second answer fails as 1 <= 1.
    if (!count || *count <= nonce->second.count) {
        refuse("a nonce count used before");
        return;
    }
    // The username goes through a URI so that userOf() normalizes it just as it did the To user.
    if (answer->realm != settings_.realm || userOf(sip::Uri::sip(answer->username, "")) != user ||
        !uri || *uri != request.requestUri()) {
        refuse("the digest is not for this user, realm and request");
        return;
    }
    // The count is taken before the digest is checked: an answer with a wrong digest uses it up
    // too, and the next try on this nonce needs a higher one.
    nonce->second.count = *count;
    // The calling SDK has no password to give (the cookie is its proof) and
    // answers with an empty one; other clients give the user's ID.
    if (!answer->matches("", "REGISTER") && !answer->matches(answer->username, "REGISTER")) {
        refuse("a wrong digest");
        return;
    }
    const auto cookieText = request.header("Z-Cookie");
    const auto cookie = cookieText ? SipSessionCookie::parse(*cookieText) : std::nullopt;
    if (!cookie) {
        refuse("no session cookie");
        return;
    }
    // Without a sessionCrumb callback there is no crumb, and every registration that gets this far
    // is refused.
    const auto crumb =
        accounts_.sessionCrumb ? accounts_.sessionCrumb(user, cookie->z, cookie->t) : std::nullopt;
    if (!crumb) {
        refuse("the cookies name no open session of the user");
        return;
    }
    // The hash covers the crumb and the nonce just answered, so a hash made for an earlier
    // challenge does not match.
    if (!sameSecret(cookie->crumbHash, sipCrumbHash(*crumb, answer->nonce))) {
        refuse("a wrong crumb hash");
        return;
    }
    // A connection already proven for this user is let through, so refreshes work at the limit.
    // This connection is not yet in the count, hence >=: with a limit of 4, four proven
    // connections stay and a fifth gets 503.
    if (connection.proven != user && provenConnections(user) >= settings_.maxConnectionsPerUser) {
        // The user's own connections stay: the newcomer waits for one to go.
        note("REGISTER of " + user + " refused: too many connections of the user");
        reply(from, request, 503, {{"Retry-After", std::to_string(settings_.busyRetryAfter)}});
        return;
    }
    bind(from, connection, request, user, expires);
}

// Counts by proven, not by user: a connection that de-registered, or lost its binding to a newer
// one, still holds a place here.
size_t SipServer::provenConnections(const std::string& user) const {
    return static_cast<size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [&](const auto& entry) { return entry.second->proven == user; }));
}

// Stores a new nonce on the connection and sends it in a 401; registerRequest() later looks the
// answer up by that nonce.
void SipServer::challenge(ConnectionId from, Connection& connection, const sip::Message& request,
                          bool stale) {
    // Makes room before the insert: at 16 open nonces one goes, and the new one brings the number
    // back to 16.
    while (connection.nonces.size() >= kMaxNonces) {
        auto oldest = connection.nonces.begin();
        for (auto it = connection.nonces.begin(); it != connection.nonces.end(); ++it) {
            // Nonces get the same lifetime from the settings, so the nearest deadline marks the
            // oldest.
            if (it->second.deadline < oldest->second.deadline) {
                oldest = it;
            }
        }
        connection.nonces.erase(oldest);
    }
    const std::string nonce = os::randomHex(32);
    connection.nonces[nonce] = Connection::Nonce{registrarNow() + settings_.nonceLifetime, 0};
    std::string value = "Digest realm=\"" + settings_.realm + "\", nonce=\"" + nonce +
                        "\", algorithm=MD5, qop=\"auth\"";
    if (stale) {
        value += ", stale=true";
    }
    reply(from, request, 401, {{"WWW-Authenticate", value}});
}

// Creates, refreshes or (with expires 0) removes the user's binding and answers 200. It keeps two
// sides in step: a binding names its connection, and that connection's user names the binding. It
// checks nothing itself, so the caller must have proved the user.
void SipServer::bind(ConnectionId from, Connection& connection, const sip::Message& request,
                     const std::string& user, uint32_t expires) {
    // Through the challenge: never taken for an idle connection again.
    connection.proven = user;
    auto bound = bindings_.find(user);
    // The newest registration wins: the connection that held the user before is no longer signed
    // in, though it stays open and proven.
    if (bound != bindings_.end() && bound->second.connection != from) {
        if (auto other = connections_.find(bound->second.connection); other != connections_.end()) {
            other->second->user.clear();
        }
    }
    // A connection carries one user at a time. The former user's binding has to go before
    // connection.user is overwritten below, or nothing here would find it again.
    if (!connection.user.empty() && connection.user != user) {
        bindings_.erase(connection.user);
    }
    sip::Message response = sip::makeResponse(request, 200);
    const auto contacts = request.contacts();
    if (expires == 0) {
        bindings_.erase(user);
        connection.user.clear();
        note(user + " de-registered");
    } else {
        Binding& binding = bindings_[user];
        binding.connection = from;
        // A REGISTER without a Contact is bound to its To address. The parameters are dropped from
        // the stored contact; "expires" is set on the copy that goes into the answer.
        binding.contact = contacts.empty() ? *request.to() : contacts.front();
        binding.contact.params.clear();
        binding.expires = expires;
        binding.deadline = registrarNow() + std::chrono::seconds(expires);
        binding.userAgent = request.userAgent();
        connection.user = user;
        sip::NameAddr contact = binding.contact;
        setParam(contact.params, "expires", std::to_string(expires));
        response.setContacts({contact});
        note(user + " registered for " + std::to_string(expires) + " s");
    }
    response.setExpires(expires);
    // The client refreshes its registration (with an INFO) before it runs out.
    const uint32_t pingExpires =
        expires == 0 ? settings_.pingExpires : std::min(settings_.pingExpires, expires);
    const bool added =
        response.addHeader("Z-Ping-Expires", std::to_string(pingExpires)) &&
        response.addHeader("Z-Keepalive", "min=" + std::to_string(settings_.keepaliveMin) +
                                              ", max=" + std::to_string(settings_.keepaliveMax)) &&
        response.addHeader("Z-Keepalive-Expires", std::to_string(settings_.keepaliveExpires));
    ZELVO_ASSERT(added);
    (void)added;
    send(from, response);
}

// Opens, renews or ends a billing subscription, kept per connection under its Call-ID. An accepted
// request gets a 200 and then a NOTIFY.
void SipServer::subscribe(ConnectionId from, Connection& connection, const sip::Message& request) {
    if (package(request.event()) != "billing") {
        reply(from, request, 489);
        return;
    }
    const uint32_t expires = std::min(request.expires().value_or(settings_.maxSubscriptionExpires),
                                      settings_.maxSubscriptionExpires);
    auto found = connection.subscriptions.find(request.callId());
    if (found != connection.subscriptions.end() && request.toTag() == found->second.tag) {
        // A renewal in the subscription's dialog keeps its order: one whose
        // CSeq is lower than the last taken, or that number in another
        // transaction, is out of order.
        const sip::Message& last = found->second.request;
        // With 5 as the last CSeq, 4 is refused, and so is 5 on another branch; 5 on the same
        // branch is a retransmission and is answered again, and 6 is taken.
        if (request.cseq() < last.cseq() ||
            (request.cseq() == last.cseq() && request.branch() != last.branch())) {
            note("a SUBSCRIBE of " + connection.user + " out of order refused");
            reply(from, request, 500);
            return;
        }
    }
    if (found == connection.subscriptions.end()) {
        // One of Expires 0 (a fetch) ends at once: it takes no place.
        const auto user = userSubscriptions_.find(connection.user);
        // Two limits hold for a new subscription: one for this connection, one for the user over
        // all connections. Renewals do not come here and so cannot be refused for lack of room.
        if (expires != 0 &&
            (connection.subscriptions.size() >= settings_.maxSubscriptionsPerConnection ||
             (user != userSubscriptions_.end() &&
              user->second >= settings_.maxSubscriptionsPerUser))) {
            note("a subscription of " + connection.user + " refused: too many open");
            reply(from, request, 503);
            return;
        }
        found =
            connection.subscriptions.emplace(request.callId(), Connection::Subscription{}).first;
        // The user is copied because bind() can change or clear connection.user while the
        // subscription stands; endSubscription() must lower the count of the same user that is
        // raised here.
        found->second.user = connection.user;
        found->second.tag = sip::newTag();
        ++userSubscriptions_[connection.user];
    }
    Connection::Subscription& subscription = found->second;
    // The request is kept whole: notify() builds its dialog from it, and the next renewal's CSeq
    // and branch are compared with it.
    subscription.request = request;
    subscription.deadline = registrarNow() + std::chrono::seconds(expires);
    sip::Uri own = sip::Uri::sip("", settings_.host, settings_.port);
    own.setParam("transport", "tcp");
    sip::Message response = sip::makeResponse(request, 200);
    response.setToTag(subscription.tag);
    response.setExpires(expires);
    response.setContacts({sip::NameAddr(own)});
    // The 200 leaves first, giving the subscriber the tag that the NOTIFY then carries in its
    // From.
    send(from, response);
    notify(from, subscription, expires, expires == 0 ? "timeout" : nullptr);
    // Ended only after notify(), which works on a reference into the map that the erase would
    // leave dangling.
    if (expires == 0) {
        endSubscription(connection, request.callId());
    }
}

// Sends a request of the server's own inside the subscriber's dialog, so the sides swap: the
// SUBSCRIBE's To, with our tag, becomes From, and its From becomes To. A null terminated means the
// subscription is active; otherwise it is the reason given, and expires is not used.
void SipServer::notify(ConnectionId to, Connection::Subscription& subscription, uint32_t expires,
                       const char* terminated) {
    const sip::Message& request = subscription.request;
    sip::Uri own = sip::Uri::sip("", settings_.host, settings_.port);
    own.setParam("transport", "tcp");
    const auto contacts = request.contacts();
    sip::Message notify =
        sip::Message::request("NOTIFY", contacts.empty() ? request.from()->uri : contacts[0].uri);
    const std::string branch = sip::newBranch();
    notify.setVias({ownVia(branch)});
    sip::NameAddr server = *request.to();
    server.setTag(subscription.tag);
    notify.setFrom(server);
    notify.setTo(*request.from());
    notify.setCallId(request.callId());
    // The server numbers its own requests in the dialog, apart from the subscriber's CSeq.
    notify.setCSeq(++subscription.cseq, "NOTIFY");
    notify.setMaxForwards(70);
    notify.setContacts({sip::NameAddr(own)});
    notify.setEvent("billing");
    // && binds tighter than ?:, so the billing body belongs to the active case alone; a terminated
    // NOTIFY has no body.
    const bool written =
        terminated != nullptr
            ? notify.setHeader("Subscription-State", std::string("terminated;reason=") + terminated)
            : notify.setHeader("Subscription-State", "active;expires=" + std::to_string(expires)) &&
                  notify.setBody(
                      "application/billing+xml",
                      accounts_.billing ? accounts_.billing(subscription.user) : settings_.billing);
    if (!written) {
        note("the billing NOTIFY cannot be written");
        return;
    }
    // Recorded before sending, under the branch in our Via: a SIP response repeats it, and so can
    // be matched to this request.
    ownRequests_[branch] = registrarNow() + settings_.transactionTimeout;
    send(to, notify);
}

// Removes the subscription and gives back its place in the user's count; an unknown Call-ID
// changes nothing.
void SipServer::endSubscription(Connection& connection, const std::string& callId) {
    auto it = connection.subscriptions.find(callId);
    if (it == connection.subscriptions.end()) {
        return;
    }
    auto count = userSubscriptions_.find(it->second.user);
    // An entry that falls to 0 is erased, so the map holds only users with open subscriptions.
    if (count != userSubscriptions_.end() && --count->second == 0) {
        userSubscriptions_.erase(count);
    }
    connection.subscriptions.erase(it);
}

}  // namespace network
