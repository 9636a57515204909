/*
 * Registers clients on long-lived connections and passes SIP requests and answers between them.
 * Bytes enter at received(), which frames and parses them, and handle() sends each message on to
 * the registrar, the allocation or the proxy. The proxy keeps a dialog per Call-ID to know both
 * ends of a call, and a transaction per relayed request other than an ACK to bring answers back by
 * branch. closed() and expire() take these records down, so the owner must report closed
 * connections and call expire() by the time nextExpiry() gives.
 */
#include "tools/network/sip/SipServer.h"

#include <algorithm>

#include "platform/os/Assert.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Sdp.h"
#include "sdk/zcl/log/call_trace.h"
#include "tools/network/common/SipPeer.h"
#include "tools/network/sip/SipAddressShares.h"

namespace network {

namespace {

constexpr const char* kService = "sip";
constexpr const char* kAssertedIdentity = "P-Asserted-Identity";
// The caller's client, as it registered, on the INVITE its callee gets.
constexpr const char* kPeerUserAgent = "Z-Peer-User-Agent";
// Tells the caller where a forwarded call went.
constexpr const char* kCallForward = "Z-Call-Forward";

// How long an INVITE may ring once the other side has answered with a
// provisional response.
constexpr auto kRingingTimeout = std::chrono::minutes(3);

// Every deadline is set and tested on this one monotonic clock, so a change of the wall clock
// neither ends nor prolongs a registration.
os::MonoTime now() {
    return os::Clock::shared().now();
}

}  // namespace

// The transport is held by reference and the log by pointer, so both must outlive the server. The
// log may be null; note() tests for it.
SipServer::SipServer(SipSettings settings, SipAccounts accounts, Transport& transport,
                     NetworkLog* log)
    : settings_(std::move(settings)),
      accounts_(std::move(accounts)),
      transport_(transport),
      log_(log) {}

SipServer::~SipServer() = default;

void SipServer::opened(ConnectionId connection, std::string address) {
    auto made = std::make_unique<Connection>(settings_.maxMessageSize);
    made->address = std::move(address);
    connections_[connection] = std::move(made);
    // Runs after the entry is stored, because the new connection counts against the idle bounds as
    // well.
    closeIdleConnections(connection);
}

void SipServer::attachPeer(ConnectionId connection) {
    if (peer_) {
        // The old gateway is taken down in full first, so its calls and transactions end while
        // `peer_` still names it; closed() then resets `peer_`.
        closed(*peer_);
    }
    connections_[connection] = std::make_unique<Connection>(settings_.maxMessageSize);
    peer_ = connection;
}

void SipServer::closeIdleConnections(ConnectionId opening) {
    // Idle: bound to no user and never through a challenge. Those that have
    // sent nothing go first, then the oldest (their numbers grow).
    std::vector<HeldPlace> idle;
    // Only the candidates are gathered here. closed() below erases from connections_, which must
    // not happen while this loop walks it.
    for (const auto& [id, connection] : connections_) {
        if (connection->user.empty() && connection->proven.empty() && id != peer_) {
            idle.push_back({id, connection->address, !connection->spoken});
        }
    }
    // Never the one being opened: its owner is still at work on it.
    for (const ConnectionId id : placesToGiveUp(
             idle, opening, settings_.maxIdleConnectionsPerAddress, settings_.maxIdleConnections)) {
        note("connection " + std::to_string(id) + " closed: too many connections not registered");
        transport_.close(id);
        // The records go at once, without waiting for the transport to report the close. A later
        // report does no harm: closed() returns when the connection is unknown.
        closed(id);
    }
}

void SipServer::received(ConnectionId connection, std::string_view bytes) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) {
        return;
    }
    std::vector<std::string> messages;
    const bool framed = it->second->framer.feed(bytes, messages);
    // The messages that feed() gave are handled even when it reports a failure, and the connection
    // is closed only after them, so the reason is copied out beforehand.
    const std::string error = framed ? std::string() : it->second->framer.error();
    for (auto& text : messages) {
        it->second->spoken = true;
        std::string why;
        auto message = sip::Message::parse(text, &why);
        if (!message) {
            note("connection " + std::to_string(connection) + ": a message that cannot be read (" +
                 why + ")");
            // The framing still holds, so an unreadable message costs only itself: the connection
            // stays open and the next message is read.
            if (const auto refusal = sip::Message::refusalAnswer(text)) {
                transport_.send(connection, *refusal);
            }
            continue;
        }
        if (!connections_.count(connection)) {
            return;
        }
        handle(connection, std::move(*message), text.size());
    }
    if (!framed && connections_.count(connection)) {
        note("connection " + std::to_string(connection) + " closed: " + error);
        transport_.close(connection);
        closed(connection);
    }
}

void SipServer::closed(ConnectionId connection) {
    auto gone = connections_.find(connection);
    if (gone == connections_.end()) {
        return;
    }
    // endSubscription() must remove the entry, or this loop would not end. It runs before the
    // connection is erased because it works on the connection's own records.
    while (!gone->second->subscriptions.empty()) {
        endSubscription(*gone->second, gone->second->subscriptions.begin()->first);
    }
    // From here on reply() and send() to this connection do nothing, so the steps below can answer
    // and cancel without testing which side has gone.
    connections_.erase(gone);
    if (peer_ == connection) {
        peer_.reset();
    }
    for (auto it = bindings_.begin(); it != bindings_.end();) {
        if (it->second.connection == connection) {
            note(it->first + " is no longer registered: its connection closed");
            it = bindings_.erase(it);
        } else {
            ++it;
        }
    }
    // Call-IDs are copied first, since endDialog() erases from the map walked here.
    std::vector<std::string> ended;
    for (const auto& [callId, dialog] : dialogs_) {
        if (dialog.caller == connection || dialog.callee == connection) {
            ended.push_back(callId);
        }
    }
    for (const std::string& callId : ended) {
        endDialog(callId);
    }
    for (auto it = transactions_.begin(); it != transactions_.end();) {
        Transaction& t = it->second;
        if (t.downstream == connection) {
            // The side that should have answered has gone, so the sender is told now instead of
            // waiting for the deadline. fail() leaves alone a transaction already answered and the
            // server's own CANCEL.
            fail(t, 480);
        } else if (t.upstream == connection && !t.answered && !t.absorb &&
                   t.forwarded.method() == sip::Method::Invite) {
            // The caller has gone: the callee stops ringing.
            send(t.downstream, sip::makeCancel(t.forwarded));
        }
        const bool gone = it->second.downstream == connection || it->second.upstream == connection;
        it = gone ? dropTransaction(it) : std::next(it);
    }
}

void SipServer::expire() {
    const os::MonoTime t = now();
    for (auto it = bindings_.begin(); it != bindings_.end();) {
        if (it->second.deadline <= t) {
            note(it->first + " is no longer registered: the registration expired");
            if (auto c = connections_.find(it->second.connection); c != connections_.end()) {
                // The connection stays open without a user, so handle() turns away its requests
                // other than REGISTER. `proven` is kept, and with it the connection does not count
                // as idle.
                c->second->user.clear();
            }
            it = bindings_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [id, connection] : connections_) {
        std::erase_if(connection->nonces, [&](const auto& n) { return n.second.deadline <= t; });
        std::vector<std::string> ended;
        for (auto& [callId, subscription] : connection->subscriptions) {
            if (subscription.deadline <= t) {
                // The NOTIFY goes out while the subscription still exists, since it is built from
                // it; the removal waits until the walk over the map is done.
                notify(id, subscription, 0, "timeout");
                ended.push_back(callId);
            }
        }
        for (const std::string& callId : ended) {
            endSubscription(*connection, callId);
        }
    }
    for (auto it = transactions_.begin(); it != transactions_.end();) {
        Transaction& transaction = it->second;
        if (transaction.deadline > t) {
            ++it;
            continue;
        }
        // An answered transaction was only waiting for its ACK, and an absorbed one is the
        // server's own CANCEL: both run out in silence.
        if (!transaction.answered && !transaction.absorb) {
            note("no final answer to " + transaction.received.methodName() + " " +
                 transaction.received.callId());
            if (transaction.forwarded.method() == sip::Method::Invite &&
                connections_.count(transaction.downstream)) {
                send(transaction.downstream, sip::makeCancel(transaction.forwarded));
            }
            fail(transaction, 408);
        }
        it = dropTransaction(it);
    }
    // A request of the server's own that got no final answer is simply forgotten.
    std::erase_if(ownRequests_, [&](const auto& r) { return r.second <= t; });
}

// Takes the earliest of the deadlines that expire() tests. A new kind of deadline must be added in
// both places, or it would run out unnoticed until something else was due. Empty when nothing is
// waiting.
std::optional<os::MonoTime> SipServer::nextExpiry() const {
    std::optional<os::MonoTime> next;
    auto consider = [&](os::MonoTime t) {
        if (!next || t < *next) {
            next = t;
        }
    };
    for (const auto& [user, binding] : bindings_) {
        consider(binding.deadline);
    }
    for (const auto& [id, connection] : connections_) {
        for (const auto& [nonce, n] : connection->nonces) {
            consider(n.deadline);
        }
        for (const auto& [callId, subscription] : connection->subscriptions) {
            consider(subscription.deadline);
        }
    }
    for (const auto& [key, transaction] : transactions_) {
        consider(transaction.deadline);
    }
    for (const auto& [branch, deadline] : ownRequests_) {
        consider(deadline);
    }
    return next;
}

std::optional<SipServer::ConnectionId> SipServer::binding(const std::string& user) const {
    // The bindings are looked up by the network's own form of an ID, so another form of it finds
    // the same connection. Without a `normalized` function the ID is used as given.
    auto it = bindings_.find(accounts_.normalized ? accounts_.normalized(user) : user);
    if (it == bindings_.end()) {
        return std::nullopt;
    }
    return it->second.connection;
}

// Checks run from the general to the particular: answers go straight to the proxy, then come the
// mandatory fields, REGISTER, the sender's identity, and the requests the server serves itself.
// What is left is relayed. The later steps rely on the earlier ones, for instance on From and To
// being present when they are dereferenced.
void SipServer::handle(ConnectionId from, sip::Message message, size_t size) {
    if (message.isResponse()) {
        relayResponse(from, std::move(message), size);
        return;
    }
    Connection& connection = *connections_.at(from);
    const sip::Method method = message.method();
    if (!message.from() || !message.to() || message.callId().empty() || message.vias().empty() ||
        message.cseqMethodName() != message.methodName()) {
        // SIP has no answer to an ACK, so a bad one is dropped in silence here and in the checks
        // below.
        if (method != sip::Method::Ack) {
            reply(from, message, 400);
        }
        return;
    }
    if (method == sip::Method::Register) {
        if (!requiresUnsupported(from, message)) {
            registerRequest(from, connection, message);
        }
        return;
    }
    const bool peer = from == peer_;
    // REGISTER is handled above because it is the one request that a connection without a user may
    // make.
    if (!peer && (connection.user.empty() || userOf(message.from()->uri) != connection.user)) {
        if (method != sip::Method::Ack) {
            reply(from, message, 403);
        }
        return;
    }
    const bool inDialog = dialogs_.count(message.callId()) > 0;
    if (peer && !inDialog && method != sip::Method::Ack) {
        // The gateway only answers calls: it starts nothing of its own.
        reply(from, message, 403);
        return;
    }
    // The same INFO inside a dialog belongs to a call and must reach the other side, hence the
    // tests of both the Call-ID and the To tag.
    const bool keepAlive = method == sip::Method::Info && !inDialog && message.toTag().empty();
    const bool served =
        keepAlive || (!inDialog && (method == sip::Method::Subscribe ||
                                    (method == sip::Method::Invite && asksForAllocation(message))));
    if (served && requiresUnsupported(from, message)) {
        return;
    }
    if (keepAlive) {
        // The keep-alive of the registration: it lives on.
        auto binding = bindings_.find(connection.user);
        // A user is certain to be set here, because the gateway's requests outside a dialog were
        // refused above. The assertion states the rule that a connection's user and its binding go
        // together.
        ZELVO_ASSERT(binding != bindings_.end() && binding->second.connection == from);
        if (binding != bindings_.end()) {
            // The full period starts again from now: with an expiry of 3600 seconds, a keep-alive
            // after 3000 seconds moves the end to 6600 seconds after the registration.
            binding->second.deadline = now() + std::chrono::seconds(binding->second.expires);
        }
        reply(from, message, 200);
        return;
    }
    if (method == sip::Method::Subscribe && !inDialog) {
        subscribe(from, connection, message);
        return;
    }
    if (method == sip::Method::Invite && !inDialog && asksForAllocation(message)) {
        allocate(from, message);
        return;
    }
    relayRequest(from, std::move(message), size);
}

bool SipServer::requiresUnsupported(ConnectionId from, const sip::Message& request) {
    // The server's own answers use no extension: it supports none.
    const std::vector<std::string> unsupported = sip::unsupportedRequirements(request, {});
    if (unsupported.empty()) {
        return false;
    }
    note(request.methodName() + " " + request.callId() + " refused: it requires an extension");
    send(from, sip::makeUnsupportedResponse(request, unsupported));
    return true;
}

// ---- the proxy ----

void SipServer::relayRequest(ConnectionId from, sip::Message request, size_t size) {
    // The order of the cases matters. ACKs of failures and CANCELs belong to a transaction and are
    // matched by branch; a request with a To tag follows its dialog; only the rest is routed by
    // user or number.
    const sip::Method method = request.method();
    if (method == sip::Method::Ack) {
        // The ACK of a failure the server has acknowledged downstream.
        for (auto it = transactions_.begin(); it != transactions_.end(); ++it) {
            const Transaction& t = it->second;
            // The ACK of a failure carries the branch of its INVITE, so it matches here and stops.
            // The ACK of a 2xx has a branch of its own, finds no match and goes on to the dialog's
            // other side.
            if (t.upstream == from && t.answered && t.received.method() == sip::Method::Invite &&
                t.received.branch() == request.branch()) {
                dropTransaction(it);
                return;
            }
        }
    }
    if (method == sip::Method::Cancel) {
        cancel(from, request);
        return;
    }
    if (!request.toTag().empty()) {
        auto dialog = dialogs_.find(request.callId());
        ConnectionId to = 0;
        if (dialog != dialogs_.end()) {
            // 0 means no target, so no connection may be numbered 0. A connection that is neither
            // side of the dialog gets 0 too, and is answered 481.
            to = dialog->second.caller == from   ? dialog->second.callee
                 : dialog->second.callee == from ? dialog->second.caller
                                                 : 0;
        } else {
            to = unrecordedTarget(from, request);
        }
        if (to == 0) {
            if (method != sip::Method::Ack) {
                reply(from, request, 481);
            }
            return;
        }
        if (busy(from, to, request, size)) {
            return;
        }
        sip::Message received = request;
        forward(from, to, std::move(received), std::move(request), false);
        return;
    }
    // An ACK without a To tag that matched no transaction belongs to no call known here.
    if (method == sip::Method::Ack) {
        return;
    }
    const auto uri = request.requestUri();
    const bool invite = method == sip::Method::Invite;
    CallTarget target;
    target.user = uri ? calleeOf(*uri, &target.number) : std::string();
    // The Request-URI decides; the user of To is used only when the URI gives none.
    if (target.user.empty()) {
        target.user = userOf(request.to()->uri);
    }
    // Tested before the lookup of the user, because a number without an owner is no known user and
    // would be answered 404. The number goes on as the Request-URI has it.
    if (uri && forGateway(*uri)) {
        target = CallTarget{"", uri->user, true, ""};
    } else if (target.user.empty() || !accounts_.known || !accounts_.known(target.user)) {
        reply(from, request, 404);
        return;
    } else if (invite) {
        const std::string& caller = connections_.at(from)->user;
        // Only an INVITE follows a forwarding; other requests go to the user they name. A result
        // of 0 lets the call go on to `target` as changed, and another value is the status to
        // answer.
        if (const int refusal = followForwarding(caller, target)) {
            reply(from, request, refusal);
            return;
        }
        if (!target.forwardedTo.empty()) {
            request.setRequestUri(sip::Uri::sip(target.forwardedTo, settings_.realm));
        }
    }
    const std::string& user = target.user;
    const std::string& number = target.number;
    ConnectionId to = 0;
    if (target.gateway) {
        // `peer_` must be set whenever `gateway` is: forGateway() tests it, and followForwarding()
        // has to keep to the same rule.
        to = *peer_;
    } else if (auto binding = bindings_.find(user); binding != bindings_.end()) {
        to = binding->second.connection;
    } else {
        reply(from, request, 480);
        return;
    }
    // Tested before the dialog is opened, so a refusal leaves no record to take back.
    if (busy(from, to, request, size)) {
        return;
    }
    if (invite) {
        // One Call-ID can name only one open dialog. Going on would overwrite the record of the
        // first call, and its end would never be reported.
        if (dialogs_.count(request.callId())) {
            reply(from, request, 482);
            return;
        }
        Dialog& dialog = dialogs_[request.callId()];
        dialog = Dialog{from, to, false, {}, std::nullopt};
        dialog.call.caller = from == peer_ ? std::string() : connections_.at(from)->user;
        dialog.call.callee = user;
        dialog.call.number = number;
        dialog.call.video = request.body().find("m=video") != std::string::npos;
        // The start is a wall-clock time for the call log, while the length of the call is
        // measured between two monotonic times in endDialog().
        dialog.call.started = os::Clock::shared().wallNow();
    }
    // Copied before the server's own headers are written, because the answers the server makes for
    // upstream are built from this copy.
    sip::Message received = request;
    if (invite) {
        writeCallerAgent(from, request);
    }
    if (Transaction* t = forward(from, to, std::move(received), std::move(request), invite)) {
        t->forwardedTo = target.forwardedTo;
    }
}

SipServer::ConnectionId SipServer::unrecordedTarget(ConnectionId from,
                                                    const sip::Message& request) const {
    // A dialog the server has no record of (it began before the server
    // started): the request goes where a proxy without dialog state sends
    // it, to the connection registered for the user of its Request-URI,
    // when that user is the one its To names and not the sender.
    const auto uri = request.requestUri();
    const std::string user = uri ? userOf(*uri) : std::string();
    if (user.empty() || user != userOf(request.to()->uri)) {
        return 0;
    }
    auto binding = bindings_.find(user);
    if (binding == bindings_.end() || binding->second.connection == from) {
        return 0;
    }
    return binding->second.connection;
}

void SipServer::writeCallerAgent(ConnectionId from, sip::Message& invite) {
    // Removed before the early return below, so that a value written by the client does not pass
    // when the server has none of its own.
    invite.removeHeader(kPeerUserAgent);
    const std::string& caller = connections_.at(from)->user;
    const auto binding = caller.empty() ? bindings_.end() : bindings_.find(caller);
    if (binding == bindings_.end() || binding->second.userAgent.empty()) {
        return;
    }
    if (!invite.addHeader(kPeerUserAgent, binding->second.userAgent)) {
        note("the user agent of " + caller + " cannot be written");
    }
}

// Rewrites `request` for the next hop and records it together with `received`. The server's Via on
// top brings the answers back here, and its Record-Route, asked for when a dialog begins, keeps
// the later requests of the dialog coming through.
SipServer::Transaction* SipServer::forward(ConnectionId from, ConnectionId to,
                                           sip::Message received, sip::Message request,
                                           bool recordRoute) {
    const sip::Method method = request.method();
    const auto hops = request.maxForwards();
    if (hops && *hops == 0) {
        if (method != sip::Method::Ack) {
            reply(from, received, 483);
        }
        return nullptr;
    }
    // One hop is used up: 70 leaves as 69 and 1 leaves as 0, which the next proxy may not pass on.
    // Without the header the count starts at 70.
    request.setMaxForwards(hops ? *hops - 1 : 70);
    // The identity the server vouches for: the user the sending connection
    // registered as, never one the client wrote itself.
    request.removeHeader(kAssertedIdentity);
    if (const std::string& user = connections_.at(from)->user; !user.empty()) {
        const sip::NameAddr asserted(sip::Uri::sip(user, settings_.realm));
        if (!request.addHeader(kAssertedIdentity, asserted.toString())) {
            note("the asserted identity of " + user + " cannot be written");
        }
    }
    // The server's own entries go on or off; every other Via, Route and
    // Record-Route passes on as the sender wrote it.
    using Field = sip::Message::AddressField;
    request.removeAddresses(Field::Route, [&](const sip::NameAddr& r) { return isOwnRoute(r); });
    if (recordRoute) {
        sip::Uri own = sip::Uri::sip("", settings_.host, settings_.port);
        own.setParam("transport", "tcp");
        own.setParam("lr");
        request.prependAddress(Field::RecordRoute, sip::NameAddr(own));
    }
    const std::string branch = sip::newBranch();
    request.addTopVia(ownVia(branch));
    if (settings_.relayOnly) {
        stripDirectCandidates(request);
    }
    Transaction* t = nullptr;
    if (method != sip::Method::Ack) {
        t = &newTransaction({branch, request.methodName()}, from);
        t->downstream = to;
        t->received = std::move(received);
        t->forwarded = std::move(request);
        t->deadline = now() + settings_.transactionTimeout;
    }
    if (method == sip::Method::Invite) {
        zcl::call_trace::step("invite-proxied", this);
    }
    // The transaction has taken the message over by now, so `request` may be read only for an ACK,
    // which opens none.
    relay(from, to, t != nullptr ? t->forwarded : request);
    return t;
}

void SipServer::relayResponse(ConnectionId from, sip::Message response, size_t size) {
    // The top Via is the server's own; the others go back as they came.
    const std::optional<sip::Via> top = response.topVia();
    if (!top) {
        return;
    }
    const std::string branch = top->branch();
    const int status = response.statusCode();
    // Answers to requests of the server's own have no upstream. A provisional one leaves the
    // branch in place for the final answer to come.
    if (auto own = ownRequests_.find(branch); own != ownRequests_.end()) {
        if (status >= 300) {
            note(response.cseqMethodName() + " of the server answered " + std::to_string(status));
        }
        if (status >= 200) {
            ownRequests_.erase(own);
        }
        return;
    }
    auto it = transactions_.find({branch, response.cseqMethodName()});
    // Only the connection the request was sent to may answer it; a matching branch from elsewhere
    // is ignored.
    if (it == transactions_.end() || it->second.downstream != from) {
        return;
    }
    Transaction& t = it->second;
    // Nothing more goes upstream for these. The final answer to the server's CANCEL ends that
    // transaction here.
    if (t.absorb || t.answered) {
        if (status >= 200) {
            dropTransaction(it);
        }
        return;
    }
    // Final answers skip this test, since losing one would leave the sender waiting until the
    // deadline.
    if (status < 200 && !hasRoom(t.upstream, from, size)) {
        // A provisional answer may be lost: the sender's share is full.
        return;
    }
    response.removeTopVia();
    if (settings_.relayOnly) {
        stripDirectCandidates(response);
    }
    if (status > 100 && status < 200 && !t.forwardedTo.empty()) {
        response.removeHeader(kCallForward);
        if (!response.addHeader(kCallForward, "dest=" + t.forwardedTo)) {
            note("the forwarding of " + t.forwarded.callId() + " cannot be written");
        }
    }
    const sip::Method method = t.forwarded.method();
    const std::string callId = t.forwarded.callId();
    if (method == sip::Method::Invite) {
        if (status < 200) {
            // Extends the wait and never shortens it: with a limit of 32 seconds, an INVITE that
            // first rings after 5 seconds may now wait until second 185. Each further provisional
            // answer moves the end again.
            t.deadline = std::max(t.deadline, now() + kRingingTimeout);
        } else if (status < 300) {
            if (auto d = dialogs_.find(callId); d != dialogs_.end()) {
                d->second.confirmed = true;
                // Only the first 2xx sets the time, so that a re-INVITE later in the call does not
                // restart its length.
                if (!d->second.answered) {
                    d->second.answered = now();
                }
            }
        } else {
            // The ACK of a failure goes hop by hop: the server sends its own downstream at once
            // and takes the one from upstream separately.
            sip::Message ack = sip::makeFailureAck(t.forwarded, response);
            send(t.downstream, ack);
            // Without a To tag it was the INVITE that opened the call. A re-INVITE that fails
            // leaves the call standing.
            if (t.received.toTag().empty()) {
                endDialog(callId);
            }
        }
    }
    // Any final answer to a BYE ends the call, a refusal included. Until then the dialog must
    // stay, so that its other requests still find their way.
    if (method == sip::Method::Bye && status >= 200) {
        endDialog(callId);
    }
    relay(from, t.upstream, response);
    if (status >= 300 && method == sip::Method::Invite) {
        // Kept until the ACK from upstream is taken.
        t.answered = true;
        // A fresh period for the ACK, because the old deadline may be minutes away after ringing.
        t.deadline = now() + settings_.transactionTimeout;
    } else if (status >= 200) {
        dropTransaction(it);
    }
}

void SipServer::cancel(ConnectionId from, const sip::Message& request) {
    for (auto& [key, t] : transactions_) {
        if (t.upstream != from || t.answered || t.absorb ||
            t.received.method() != sip::Method::Invite || t.received.branch() != request.branch()) {
            continue;
        }
        // The CANCEL is answered by itself. The INVITE's transaction stays open, and its final
        // answer from the callee still goes upstream in the usual way.
        reply(from, request, 200);
        sip::Message downstream = sip::makeCancel(t.forwarded);
        // A CANCEL shares the branch of its INVITE, so the method in the key keeps the two apart.
        // Adding to the map during the walk is possible because references into a std::map stay
        // valid and the loop is left right after.
        Transaction& c = newTransaction({key.first, "CANCEL"}, from);
        c.downstream = t.downstream;
        c.forwarded = downstream;
        c.absorb = true;
        c.deadline = now() + settings_.transactionTimeout;
        send(c.downstream, downstream);
        return;
    }
    reply(from, request, 481);
}

// Gives upstream the final answer that downstream did not. It does not erase the transaction: the
// callers walk the map and drop the entry themselves.
void SipServer::fail(Transaction& transaction, int status) {
    if (transaction.answered || transaction.absorb) {
        return;
    }
    transaction.answered = true;
    // As with a failure from downstream, only the INVITE that opened the call ends its dialog.
    if (transaction.received.method() == sip::Method::Invite &&
        transaction.received.toTag().empty()) {
        endDialog(transaction.received.callId());
    }
    if (connections_.count(transaction.upstream)) {
        reply(transaction.upstream, transaction.received, status);
    }
}

void SipServer::endDialog(const std::string& callId) {
    auto it = dialogs_.find(callId);
    if (it == dialogs_.end()) {
        return;
    }
    NetworkCall call = std::move(it->second.call);
    if (const auto answered = it->second.answered) {
        call.answered = true;
        // Counted from the answer and cut to whole seconds: 95.7 seconds are reported as 95. An
        // unanswered call keeps the default.
        call.seconds = std::chrono::duration_cast<std::chrono::seconds>(now() - *answered).count();
    }
    // Erased before the callback, so that the call is reported once and the callback finds the
    // server without it.
    dialogs_.erase(it);
    if (accounts_.callEnded && !call.caller.empty() &&
        (!call.callee.empty() || !call.number.empty())) {
        accounts_.callEnded(call);
    }
}

bool SipServer::forGateway(const sip::Uri& uri) const {
    if (!peer_ || !isTelephoneNumber(uri.user)) {
        return false;
    }
    std::string number;
    const std::string user = calleeOf(uri, &number);
    // An empty `number` means that calleeOf() found no owner. The second test covers an ID that
    // looks like a telephone number but names a user.
    return number.empty() && !(accounts_.known && accounts_.known(user));
}

void SipServer::stripDirectCandidates(sip::Message& message) {
    // A cheap test first, so that a body without candidates is not parsed and written anew.
    if (message.body().find("a=candidate") == std::string::npos) {
        return;
    }
    auto sdp = sip::SdpSession::parse(message.body());
    // A body that cannot be parsed as SDP goes on as it is.
    if (!sdp) {
        return;
    }
    // "<tid> <component> <key> UDP 1 <address> <port> channel-type <type>":
    // types 1 and 2 are the direct ones.
    const auto direct = [](const sip::SdpAttribute& a) {
        if (a.name != "candidate") {
            return false;
        }
        // The type is read from the last character that is not a space, so a value ending in
        // "channel-type 2" is removed and one ending in "channel-type 3" stays.
        const size_t last = a.value.find_last_not_of(' ');
        const char type = last == std::string::npos ? '\0' : a.value[last];
        return type == '1' || type == '2';
    };
    for (sip::SdpMedium& medium : sdp->media) {
        std::erase_if(medium.attributes, direct);
    }
    const std::string type = message.header("Content-Type").value_or("application/sdp");
    if (!message.setBody(type, sdp->toString())) {
        note("an SDP body could not be written without its direct candidates");
    }
}

// Must agree with the Record-Route that forward() writes, which has no user and the host and port
// of the settings. Otherwise the server's own entry would stay on the route.
bool SipServer::isOwnRoute(const sip::NameAddr& route) const {
    return route.uri.user.empty() && route.uri.host == settings_.host &&
           route.uri.port == settings_.port;
}

sip::Via SipServer::ownVia(std::string branch) const {
    sip::Via via;
    via.protocol = "TCP";
    via.host = settings_.host;
    via.port = settings_.port;
    via.setBranch(std::move(branch));
    return via;
}

// ---- the bounds of each sender ----

bool SipServer::hasRoom(ConnectionId to, ConnectionId from, size_t size) const {
    const Transport::Queued queued = transport_.queued(to, from);
    // A message that fills a bound exactly still fits. With a share of 262144 bytes and 260000
    // waiting, one of 2144 is taken and one of 2145 is not, however empty the rest of the queue
    // is.
    return queued.from + size <= settings_.maxQueuedPerSender &&
           queued.total + size <= settings_.maxQueuedRelayed;
}

bool SipServer::busy(ConnectionId from, ConnectionId to, const sip::Message& request, size_t size) {
    // An ACK cannot be answered, so it cannot be refused either; it also opens no transaction to
    // count.
    if (request.method() == sip::Method::Ack) {
        return false;
    }
    const auto pending = pendingOf_.find(from);
    // No entry means that nothing is pending. With a bound of 32, a sender with 32 open
    // transactions has its next request refused.
    const bool full =
        pending != pendingOf_.end() && pending->second >= settings_.maxPendingPerSender;
    if (!full && hasRoom(to, from, size)) {
        return false;
    }
    note(request.methodName() + " " + request.callId() + " refused: " +
         (full ? "too many requests of its sender wait for an answer"
               : "its sender's share of the receiver's queue is full"));
    reply(from, request, 503, {{"Retry-After", std::to_string(settings_.busyRetryAfter)}});
    return true;
}

// Keeps `pendingOf_` equal to the number of transactions of each upstream connection, which busy()
// relies on. Transactions must therefore be added only here and removed only through
// dropTransaction().
SipServer::Transaction& SipServer::newTransaction(TransactionKey key, ConnectionId upstream) {
    auto [it, made] = transactions_.try_emplace(std::move(key));
    // The key can exist already, as when an INVITE is cancelled twice. The old entry is taken off
    // its sender's count and reset, so that it is not counted double.
    if (!made) {
        --pendingOf_[it->second.upstream];
        it->second = Transaction{};
    }
    ++pendingOf_[upstream];
    it->second.upstream = upstream;
    return it->second;
}

// Returns the next position, so that a loop can drop entries as it walks. A count that reaches 0
// is erased, which keeps no entry for senders that have gone.
SipServer::Transactions::iterator SipServer::dropTransaction(Transactions::iterator it) {
    auto pending = pendingOf_.find(it->second.upstream);
    if (pending != pendingOf_.end() && --pending->second == 0) {
        pendingOf_.erase(pending);
    }
    return transactions_.erase(it);
}

// ---- sending ----

void SipServer::reply(ConnectionId to, const sip::Message& request, int status,
                      const std::vector<sip::HeaderField>& extra) {
    sip::Message response = sip::makeResponse(request, status);
    for (const auto& field : extra) {
        const bool added = response.addHeader(field.name, field.value);
        // The extra fields come from the server itself, so one that cannot be written is a mistake
        // in the calling code.
        ZELVO_ASSERT(added);
        (void)added;
    }
    send(to, response);
}

// For messages the server makes itself, which count against no sender's share. A connection that
// has gone is passed over, and callers rely on that.
void SipServer::send(ConnectionId to, const sip::Message& message) {
    if (connections_.count(to)) {
        transport_.send(to, message.toString());
    }
}

// Names the sender to the transport, so that the bytes count against its share in hasRoom().
// Messages passed on from a peer must go this way and not through send().
void SipServer::relay(ConnectionId from, ConnectionId to, const sip::Message& message) {
    if (connections_.count(to)) {
        transport_.relay(to, message.toString(), from);
    }
}

void SipServer::note(const std::string& text) {
    if (log_) {
        log_->note(kService, text);
    }
}

}  // namespace network
