#pragma once
// The network's SIP servers, without their sockets: a registrar and a
// proxy for clients that each keep one TCP connection to the server and
// send everything over it.
//
// - REGISTER: a request without Authorization is challenged with 401
//   (Digest, MD5, qop "auth", a new nonce valid for `nonceLifetime` on
//   that connection). The authorised REGISTER must answer the challenge
//   for the user of its To (also its From and the digest's username), and
//   carry a "Z-Cookie" (SipServiceAuth.h) whose Z and T cookies are that
//   user's and whose crumb hash answers the nonce with the crumb of the
//   user's open messenger session; then the connection is bound to the
//   user for the expiry asked (at most `maxExpires`) and the 200 names the
//   keep-alive intervals ("Z-Ping-Expires", at most the expiry,
//   "Z-Keepalive", "Z-Keepalive-Expires"). A wrong digest, cookie or crumb hash is
//   refused with 403; a stale nonce is challenged again. The digest's
//   password is empty (the calling SDK has none to give) or the user's
//   ID; the cookie is the proof. A de-registration (expiry 0) on the connection
//   that holds the user's binding needs no new challenge. One binding per
//   user: a new registration replaces the one before. A user holds at most
//   `maxConnectionsPerUser` connections through the challenge (registered
//   or not): the REGISTER of one more is refused 503 with Retry-After
//   `busyRetryAfter` (the user's client tries again once one of its own
//   has gone) and none of the user's connections is closed for it.
// - INFO outside a dialog (no To tag, no relayed dialog of its Call-ID)
//   keeps the registration alive (its expiry starts again): 200 on a
//   registered connection, 403 otherwise.
// - SUBSCRIBE to "billing" is answered 200 and followed by a NOTIFY with
//   the account information (`billing`, "application/billing+xml");
//   another package gets 489. A subscription lasts its Expires (at most
//   `maxSubscriptionExpires`) unless it is renewed (a SUBSCRIBE of its
//   Call-ID; one in its dialog, with the server's tag, is refused 500
//   when its CSeq is lower than the last one's, or the same in another
//   transaction), then ends with a NOTIFY
//   "terminated;reason=timeout". At most
//   `maxSubscriptionsPerConnection` on a connection and
//   `maxSubscriptionsPerUser` of a user are open; one more is refused 503.
// - An INVITE outside a dialog with "Z-Need-Token: Yes" asks for a relay
//   allocation towards the user of its Request-URI, and is not relayed: it
//   is answered 401 with "Z-Token-Num" (1 when missing, at most
//   `maxRelayTokens`; 400 when not a positive number) relay tokens of the
//   asking user, each made from one of the relay's tokens (those in turn,
//   again from the first when more are asked for) and good for 12 hours
//   (NetworkRelayToken.h), as <token> elements of an
//   "application/zelvo+xml" body, "Z-Server-Info" naming the relay's host
//   and "Z-Peer-User-Agent" the User-Agent that user registered with (empty
//   when not registered); 404 for a user the network does not know, 503
//   while the relay has no tokens, 500 for an asker whose ID is too long
//   for a token. Tokens are never logged.
// - Every other request is relayed. A request outside a dialog (no To
//   tag) goes to the connection bound to the user of its Request-URI: 404
//   for a user the network does not know, 480 for one not registered. An
//   INVITE opens a dialog (by Call-ID) between the two connections and is
//   record-routed, so each later request of the dialog (re-INVITE,
//   UPDATE, INFO, BYE, ACK of a 2xx) goes to the other side; 481 from a
//   connection that is neither. A request of a dialog the server has no
//   record of (one begun before it started) goes, as without dialog state,
//   to the connection registered for the user of its Request-URI when its
//   To names that user and the sender is another; 481 otherwise. The proxy
//   is transaction stateful: it answers CANCEL itself and cancels its own
//   INVITE downstream, acknowledges failures of INVITEs downstream and
//   takes their ACK from upstream, and answers 408 upstream for a request
//   without final answer after `transactionTimeout` (or 480 when the other
//   side's connection closes; an INVITE whose caller's connection closes
//   is cancelled downstream).
//   A sender cannot fill another's connection: a request past its share
//   of the receiver's queue, or past its bound of requests without a final
//   answer, is refused 503 with Retry-After (SipSettings), and its
//   provisional answers past its share are not passed on.
//   Every relayed request carries the server's "P-Asserted-Identity": the
//   user its connection registered as (one the client wrote is removed).
//   An INVITE outside a dialog carries "Z-Peer-User-Agent": the User-Agent
//   its caller registered with (none when that was empty, or for the
//   gateway's calls; one the client wrote is removed), so that the callee
//   knows what kind of client calls before any allocation answers.
//   A Request-URI whose user is a telephone number that belongs to a user
//   (SipAccounts::numberOwner) reaches that user.
//   An INVITE for a user who forwards their calls (SipAccounts::forwarding)
//   goes where the forwarding says instead: to the user who owns the
//   number forwarded to (whose own forwarding is followed in turn), else to
//   the telephone gateway with the number as its Request-URI (404 without a
//   gateway or for a number of no form). A forwarding that leads back to a
//   user already on the way (the caller included) is a loop, answered 482;
//   past `maxForwardingSteps` the call is answered 483. The provisional
//   answers of a forwarded call reach the caller with "Z-Call-Forward:
//   dest=<number>"; an allocation towards such a user is answered for
//   where the call will go (the gateway's answer for a number it takes).
//   Each INVITE dialog, once it ends (BYE, a failure, a cancel, a time-out
//   or a closed connection), is reported to SipAccounts::callEnded with its
//   parties, whether it was answered and how long it lasted from the answer.
// - A request outside a dialog for a telephone number (isTelephoneNumber)
//   that neither names a user nor belongs to one goes to the telephone
//   gateway, when one is attached (attachPeer): a connection of the
//   network's own that needs no registration and whose requests carry no
//   asserted identity. Its calls reach the call log with the number and no
//   callee. An allocation towards such a number is answered as one towards
//   a user, with "Z-PSTN-Info: pstn=yes" and an empty "Z-Peer-User-Agent".
// - With `relayOnly` (a fault of the network), the SDP of every request and
//   answer the proxy relays loses its direct candidates (channel types 1
//   and 2, local and mapped addresses): the media must take the relay.
// - Only a registered connection may send anything but REGISTER, and only
//   as the user it is registered for (From); others get 403. Connections
//   bound to no user that have never answered a challenge are idle: at
//   most `maxIdleConnections` of them are kept, and
//   `maxIdleConnectionsPerAddress` from one address. Past its address's
//   bound an idle connection of that address is closed, past the bound in
//   all one of the address that holds the most; one that has sent nothing
//   before one that has, then the oldest, and never the one being
//   opened. A request that cannot be read is answered 400 (416 for a
//   Request-URI of another scheme) when its fields allow. A request the
//   server serves itself (REGISTER, the keep-alive INFO, SUBSCRIBE, an
//   allocation) whose Require names an extension is answered 420 with
//   Unsupported naming them: the server supports none.
//
// Time comes from os::Clock::shared(); expire() drops what has run out.
// Threads: one at a time (the owner serialises every call).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/sip/Message.h"
#include "platform/sip/StreamFramer.h"
#include "tools/network/common/NetworkLog.h"
#include "tools/network/common/NetworkService.h"

namespace network {

struct SipSettings {
    // Where the server says it is (Via, Record-Route, Contact).
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    // Whether the service opens a plain TCP listener, on `port` (0: any
    // free port); without one the server says it is at `tlsPort`.
    bool plainTcp = false;
    // The port of the TLS listener (0: any free port); with a plain
    // listener the server says it is at `port` whichever listener a client
    // came through.
    uint16_t tlsPort = 0;
    // How long a TLS client may take over its handshake (the web server's
    // deadline); one that has not finished by then is dropped.
    os::Duration handshakeTimeout = std::chrono::seconds(10);
    // TLS handshakes under way: in all, and from one address; past either
    // the oldest of the address that holds the most is dropped.
    size_t maxHandshakes = 256;
    size_t maxHandshakesPerAddress = 64;
    std::string realm = "zelvo.test";
    os::Duration nonceLifetime = std::chrono::seconds(60);
    uint32_t maxExpires = 7200;
    // What the answer 200 to a REGISTER tells the client.
    uint32_t pingExpires = 3600;
    uint32_t keepaliveMin = 60;
    uint32_t keepaliveMax = 600;
    uint32_t keepaliveExpires = 270;
    // The account information of the billing NOTIFY.
    std::string billing =
        "<accountinfo><account>Active</account><farline><balance><currency>$</currency>"
        "<amount>0.00</amount></balance></farline><nearline><numbers/></nearline></accountinfo>";
    uint32_t maxSubscriptionExpires = 3600;
    size_t maxSubscriptionsPerConnection = 4;
    size_t maxSubscriptionsPerUser = 8;
    // Connections bound to no user that never answered a challenge: in all,
    // and from one address.
    size_t maxIdleConnections = 256;
    size_t maxIdleConnectionsPerAddress = 64;
    // Connections through the challenge that one user may hold.
    size_t maxConnectionsPerUser = 16;
    os::Duration transactionTimeout = std::chrono::seconds(32);
    // The bounds that keep one sender from filling another's connection: a
    // request relayed to a connection whose queue holds `maxQueuedRelayed`
    // bytes, or `maxQueuedPerSender` passed on from its sender,
    // or one more than `maxPendingPerSender` relayed requests of a sender
    // without a final answer, is refused 503 with Retry-After
    // `busyRetryAfter` seconds.
    size_t maxQueuedRelayed = 1 << 20;
    size_t maxQueuedPerSender = 256 << 10;
    size_t maxPendingPerSender = 32;
    uint32_t busyRetryAfter = 5;
    // A connection whose queue has not moved for this long has stopped
    // reading: it is closed.
    os::Duration sendTimeout = std::chrono::seconds(30);
    // The media relay of the allocation answers: its host and the tokens it
    // accepts.
    std::string relayHost = "127.0.0.1";
    std::vector<std::string> relayTokens;
    uint32_t maxRelayTokens = 16;
    size_t maxMessageSize = sip::StreamFramer::kDefaultMaxMessageSize;
    // The fault that leaves only relayed candidates in the SDP relayed.
    bool relayOnly = false;
    // The forwardings one call may follow, one user's to the next.
    uint32_t maxForwardingSteps = 8;
};

// What the server asks of the messenger network about its users.
struct SipAccounts {
    // Whether the network has the user (any form of the ID).
    std::function<bool(const std::string& user)> known;
    // The crumb of the user's open session when `z` and `t` are that
    // user's cookies; nothing otherwise.
    std::function<std::optional<std::string>(const std::string& user, const std::string& z,
                                             const std::string& t)>
        sessionCrumb;
    // The form of an ID the network keys its users by.
    std::function<std::string(const std::string& user)> normalized;
    // The user a telephone number belongs to (none: no number reaches a user).
    std::function<std::optional<std::string>(const std::string& number)> numberOwner;
    // The account information of a user's billing NOTIFY (none: the
    // settings' `billing`).
    std::function<std::string(const std::string& user)> billing;
    // Told of every call relayed between two users once it has ended
    // (answered or not).
    std::function<void(const NetworkCall&)> callEnded;
    // The number a user's calls are forwarded to (none: they ring the user).
    std::function<std::optional<std::string>(const std::string& user)> forwarding;
};

class SipServer {
  public:
    using ConnectionId = uint64_t;
    // Where the server's bytes go.
    class Transport {
      public:
        virtual ~Transport() = default;
        virtual void send(ConnectionId connection, const std::string& bytes) = 0;
        // Bytes of another connection's (`from`) the server passes on: they
        // count against that sender's share of the connection's queue.
        virtual void relay(ConnectionId connection, const std::string& bytes, ConnectionId from) {
            (void)from;
            send(connection, bytes);
        }
        // The server gives up on a connection (its stream cannot be framed).
        virtual void close(ConnectionId connection) = 0;
        // What waits to be written to the connection: all of it, and the
        // part relayed from `from`.
        struct Queued {
            size_t total = 0;
            size_t from = 0;
        };
        virtual Queued queued(ConnectionId connection, ConnectionId from) const {
            (void)connection;
            (void)from;
            return {};
        }
    };

    SipServer(SipSettings settings, SipAccounts accounts, Transport& transport, NetworkLog* log);
    ~SipServer();

    // A connection from the peer's `address` (its IP address as text).
    void opened(ConnectionId connection, std::string address = {});
    // The connection of the telephone gateway (one at most; a second one
    // replaces the first).
    void attachPeer(ConnectionId connection);
    // Bytes that arrived on the connection.
    void received(ConnectionId connection, std::string_view bytes);
    void closed(ConnectionId connection);
    // Drops bindings, nonces and transactions whose time has run out.
    void expire();
    // When expire() next has something to do.
    std::optional<os::MonoTime> nextExpiry() const;

    const SipSettings& settings() const { return settings_; }
    // The connection bound to the user, if any.
    std::optional<ConnectionId> binding(const std::string& user) const;
    size_t dialogs() const { return dialogs_.size(); }
    size_t transactions() const { return transactions_.size(); }

  private:
    struct Connection {
        sip::StreamFramer framer;
        // Nonces given to this connection, with their deadlines and the
        // highest nonce count used with each.
        struct Nonce {
            os::MonoTime deadline;
            uint64_t count = 0;
        };
        std::map<std::string, Nonce> nonces;
        // The user it is registered for ("" while none).
        std::string user;
        std::string address;  // of the peer
        bool spoken = false;  // it has sent a message
        std::string proven;   // the user whose challenge it answered ("" none)
        // Billing subscriptions by Call-ID: the subscriber's user, the
        // server's tag, the last NOTIFY's CSeq, the SUBSCRIBE that made or
        // renewed it (its NOTIFYs are built from it) and its end.
        struct Subscription {
            std::string user;
            std::string tag;
            uint32_t cseq = 0;
            sip::Message request;
            os::MonoTime deadline;
        };
        std::map<std::string, Subscription> subscriptions;
        explicit Connection(size_t maxMessageSize) : framer(maxMessageSize) {}
    };
    struct Binding {
        ConnectionId connection = 0;
        sip::NameAddr contact;
        uint32_t expires = 0;
        os::MonoTime deadline;
        std::string userAgent;  // of the REGISTER
    };
    struct Dialog {
        ConnectionId caller = 0;
        ConnectionId callee = 0;
        bool confirmed = false;
        // What the call log is told when it ends.
        NetworkCall call;
        std::optional<os::MonoTime> answered;
    };
    // A request relayed downstream under the server's own branch.
    struct Transaction {
        ConnectionId upstream = 0;
        ConnectionId downstream = 0;
        sip::Message received;   // as it came from upstream
        sip::Message forwarded;  // as it went downstream
        bool answered = false;   // a final answer went upstream
        bool absorb = false;     // a CANCEL of the server's own: nothing goes upstream
        os::MonoTime deadline;
        std::string forwardedTo;  // the number a forwarded call went to
    };
    // Where a call outside a dialog goes.
    struct CallTarget {
        std::string user;         // the user it reaches ("" at the gateway)
        std::string number;       // the number it reaches them by, if any
        bool gateway = false;     // it goes to the telephone gateway
        std::string forwardedTo;  // the number it was forwarded to last, if any
    };

    // A message read from a connection, `size` bytes as it came.
    void handle(ConnectionId from, sip::Message message, size_t size);
    // Answers 420 to a request the server serves itself whose Require names
    // an extension; true when it did. Relayed requests keep their Require
    // for the other end.
    bool requiresUnsupported(ConnectionId from, const sip::Message& request);
    void reply(ConnectionId to, const sip::Message& request, int status,
               const std::vector<sip::HeaderField>& extra = {});
    void send(ConnectionId to, const sip::Message& message);
    // Sends a message of `from`'s on, under its share of `to`'s queue.
    void relay(ConnectionId from, ConnectionId to, const sip::Message& message);
    void note(const std::string& text);

    // Registrar (SipServerRegistrar.cpp).
    void registerRequest(ConnectionId from, Connection& connection, const sip::Message& request);
    void challenge(ConnectionId from, Connection& connection, const sip::Message& request,
                   bool stale);
    void bind(ConnectionId from, Connection& connection, const sip::Message& request,
              const std::string& user, uint32_t expires);
    // The connections that answered the user's challenge.
    size_t provenConnections(const std::string& user) const;
    void subscribe(ConnectionId from, Connection& connection, const sip::Message& request);
    // Sends the subscription's NOTIFY: active for `expires` seconds, or terminated.
    void notify(ConnectionId to, Connection::Subscription& subscription, uint32_t expires,
                const char* terminated);
    void endSubscription(Connection& connection, const std::string& callId);
    // Closes the oldest idle connections past the bound, but `opening`.
    void closeIdleConnections(ConnectionId opening);
    std::string userOf(const sip::Uri& uri) const;
    // The user a request is meant for: the user of the URI, or the owner of
    // the telephone number it names (then `number` is set to it).
    std::string calleeOf(const sip::Uri& uri, std::string* number) const;
    // Whether the URI names a telephone number the gateway takes: no user
    // has it and a gateway is attached.
    bool forGateway(const sip::Uri& uri) const;

    // Forwarding (SipServerForwarding.cpp): follows the forwarding of the
    // target's user for a call of `caller`; 0 when the call goes on to the
    // target as it is then, else the status that refuses it.
    int followForwarding(const std::string& caller, CallTarget& target);

    // Relay allocations (SipServerAllocation.cpp).
    static bool asksForAllocation(const sip::Message& request);
    void allocate(ConnectionId from, const sip::Message& request);

    // Proxy (SipServer.cpp).
    void relayRequest(ConnectionId from, sip::Message request, size_t size);
    void relayResponse(ConnectionId from, sip::Message response, size_t size);
    void cancel(ConnectionId from, const sip::Message& request);
    // Where an in-dialog request of a dialog without record goes (0: nowhere).
    ConnectionId unrecordedTarget(ConnectionId from, const sip::Message& request) const;
    // Writes "Z-Peer-User-Agent" on an INVITE from `from` (see the top).
    void writeCallerAgent(ConnectionId from, sip::Message& invite);
    // Gives the transaction it opened (none for an ACK, or when refused),
    // which takes both messages.
    Transaction* forward(ConnectionId from, ConnectionId to, sip::Message received,
                         sip::Message request, bool recordRoute);
    bool isOwnRoute(const sip::NameAddr& route) const;
    sip::Via ownVia(std::string branch) const;
    // The relay-only fault: the message's SDP without direct candidates.
    void stripDirectCandidates(sip::Message& message);
    // Whether `to`'s queue has room for a message of `size` bytes under
    // `from`'s share. The size is the message's as it was received, known
    // without writing it again: the proxy's own changes to it (a Via, a
    // Record-Route, the asserted identity) are small beside the shares.
    bool hasRoom(ConnectionId to, ConnectionId from, size_t size) const;
    // Refuses (503) a request of `size` bytes whose sender has passed its
    // bounds towards `to`.
    bool busy(ConnectionId from, ConnectionId to, const sip::Message& request, size_t size);
    using TransactionKey = std::pair<std::string, std::string>;
    using Transactions = std::map<TransactionKey, Transaction>;
    // A transaction, counted to its upstream until it is dropped.
    Transaction& newTransaction(TransactionKey key, ConnectionId upstream);
    Transactions::iterator dropTransaction(Transactions::iterator it);
    // Answers upstream for a transaction downstream that cannot end.
    void fail(Transaction& transaction, int status);
    void endDialog(const std::string& callId);

    SipSettings settings_;
    SipAccounts accounts_;
    Transport& transport_;
    NetworkLog* log_;
    std::map<ConnectionId, std::unique_ptr<Connection>> connections_;
    std::map<std::string, Binding> bindings_;
    std::map<std::string, Dialog> dialogs_;
    // Open subscriptions of each user, on all connections.
    std::map<std::string, size_t> userSubscriptions_;
    // By the server's branch and the CSeq method.
    Transactions transactions_;
    // Transactions of each upstream connection.
    std::map<ConnectionId, size_t> pendingOf_;
    // Branches of requests the server sends itself (NOTIFY, the ACK of a
    // failure); their answers stop here.
    std::map<std::string, os::MonoTime> ownRequests_;
    std::optional<ConnectionId> peer_;
};

}  // namespace network
