#include "platform/sip/TransactionEngine.h"

#include <osip2/osip.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/HeaderNames.h"
#include "platform/sip/Log.h"
#include "platform/sip/OsipSupport.h"
#include "platform/sip/TransactionSupport.h"

namespace sip {

using detail::Borrowed;
using detail::clientKey;
using detail::cloneOf;
using detail::matchesRfc2543;
using detail::rfc2543Key;
using detail::serverKey;
using detail::summary;
using detail::wellFormed;

namespace {

bool isServer(const osip_transaction_t* tr) {
    return tr->ctx_type == IST || tr->ctx_type == NIST;
}

}  // namespace

// The transactions are kept out of oSIP's own lists, which it walks for
// every message and every step: each one is found here by key, runs its
// events when it has some (the work queue) and its timer from one queue
// ordered by deadline.
struct TransactionEngine::Impl {
    using Deadline = std::pair<os::MonoTime, int>;  // when, transaction id
    struct Tx {
        osip_transaction_t* tr = nullptr;
        state_t state{};
        os::MonoTime created;
        os::MonoTime stateSince;
        std::string key;
        std::string rfc2543;              // server transactions: the candidates' key
        std::optional<os::MonoTime> due;  // its entry in `timers`
        bool queued = false;              // in `work`
        const osip_message_t* lastSent = nullptr;
    };
    using Pending = std::variant<std::string, Message>;  // received text, or a message to send

    Transport transport;
    Settings settings;
    osip_t* osip = nullptr;
    StreamFramer framer;
    std::unordered_map<int, Tx> txs;
    std::unordered_map<std::string, int> serverIndex;
    std::unordered_map<std::string, int> clientIndex;
    std::unordered_multimap<std::string, int> rfc2543Index;
    std::set<Deadline> timers;
    std::deque<int> work;  // transactions with events to run
    uint64_t servers = 0;
    std::deque<Incoming> ready;
    std::vector<osip_transaction_t*> killed;
    std::deque<Pending> pending;
    Statistics stats;
    int depth = 0;
    size_t transmitFailures = 0;
    os::MonoTime now;

    Impl(Transport t, Settings s) : transport(std::move(t)), settings(s), framer(s.maxMessageSize) {
        detail::ensureOsipInitialized();
        if (osip_init(&osip) != 0) {
            throw std::bad_alloc();
        }
        osip_set_application_context(osip, this);
        osip_set_cb_send_message(osip, &Impl::onSend);
        for (int type = 0; type < OSIP_MESSAGE_CALLBACK_COUNT; ++type) {
            osip_set_message_callback(osip, type, &Impl::onMessage);
        }
        for (int type = 0; type < OSIP_KILL_CALLBACK_COUNT; ++type) {
            osip_set_kill_transaction_callback(osip, type, &Impl::onKill);
        }
        for (int type = 0; type < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++type) {
            osip_set_transport_error_callback(osip, type, &Impl::onTransportError);
        }
    }

    ~Impl() {
        for (auto& [id, tx] : txs) {
            osip_transaction_free2(tx.tr);
        }
        txs.clear();
        osip_release(osip);
    }

    static Impl* of(osip_transaction_t* tr) {
        return tr != nullptr ? static_cast<Impl*>(
                                   osip_get_application_context(static_cast<osip_t*>(tr->config)))
                             : nullptr;
    }

    // --- oSIP callbacks ----------------------------------------------------

    static int onSend(osip_transaction_t* tr, osip_message_t* msg, char*, int, int) {
        Impl* self = of(tr);
        if (self == nullptr) {
            return -1;
        }
        return self->transmit(tr, msg) ? 0 : -1;
    }

    static void onMessage(int type, osip_transaction_t* tr, osip_message_t* msg) {
        if (Impl* self = of(tr)) {
            self->messageEvent(type, tr, msg);
        }
    }

    static void onKill(int, osip_transaction_t* tr) {
        if (Impl* self = of(tr)) {
            self->killed.push_back(tr);
        }
    }

    static void onTransportError(int, osip_transaction_t* tr, int error) {
        if (Impl* self = of(tr)) {
            self->transportError(tr, error);
        }
    }

    // --- sending -----------------------------------------------------------

    bool transmit(osip_transaction_t* tr, osip_message_t* msg) {
        char* buffer = nullptr;
        size_t length = 0;
        osip_message_force_update(msg);
        if (osip_message_to_str(msg, &buffer, &length) != 0) {
            osip_free(buffer);
            log(LogLevel::Error, __func__, "could not write a message");
            ++transmitFailures;
            return false;
        }
        const std::string bytes(buffer, length);
        osip_free(buffer);

        bool retransmission = false;
        if (tr != nullptr) {
            auto it = txs.find(tr->transactionid);
            if (it != txs.end()) {
                retransmission = it->second.lastSent == msg;
                it->second.lastSent = msg;
            }
        }
        if (hasLogSink()) {
            log(LogLevel::Debug, __func__, "sending message=\n" + bytes);
        }
        const bool ok = transport && transport(bytes);
        if (!ok) {
            ++transmitFailures;
            log(LogLevel::Error, __func__,
                "the transport could not send " + summary(*Borrowed(msg)));
            return false;
        }
        const Borrowed view(msg);
        stats.sent(view->isRequest(), view->cseqMethod(), view->statusCode(), retransmission);
        return true;
    }

    bool sendNow(const Message& message) {
        std::string why;
        if (!wellFormed(message, why)) {
            log(LogLevel::Error, __func__, "refusing to send a message: " + why);
            return false;
        }
        const size_t failuresBefore = transmitFailures;
        if (message.isRequest()) {
            if (message.method() == Method::Ack) {
                Message copy = message;
                return transmit(nullptr, copy.raw());
            }
            if (message.branch().empty()) {
                log(LogLevel::Error, __func__, "refusing to send a request without a branch");
                return false;
            }
            const std::string key = clientKey(message);
            if (clientIndex.count(key) != 0) {
                log(LogLevel::Error, __func__,
                    "refusing to send a request whose branch belongs to a running transaction: " +
                        summary(message));
                return false;
            }
            Message copy = message;
            osip_message_t* raw = copy.release();
            osip_transaction_t* tr = nullptr;
            const bool invite = message.method() == Method::Invite;
            if (!makeTransaction(&tr, invite ? ICT : NICT, raw)) {
                osip_message_free(raw);
                log(LogLevel::Error, __func__,
                    "could not make a client transaction for " + summary(message));
                return false;
            }
            track(tr, key, {});
            clientIndex.emplace(key, tr->transactionid);
            osip_event_t* ev = osip_new_outgoing_sipmessage(raw);
            ev->transactionid = tr->transactionid;
            feed(tr, ev);
            log(LogLevel::Debug, __func__,
                "client transaction " + std::to_string(tr->transactionid) + " for " +
                    summary(message));
            run();
            return transmitFailures == failuresBefore;
        }
        // A response: through its server transaction, or directly.
        auto found = serverIndex.find(serverKey(message));
        if (found == serverIndex.end()) {
            log(LogLevel::Debug, __func__,
                "no server transaction; sending directly " + summary(message));
            Message copy = message;
            return transmit(nullptr, copy.raw());
        }
        Tx& tx = txs.at(found->second);
        const state_t s = tx.tr->state;
        const bool finalSent = s == IST_COMPLETED || s == IST_CONFIRMED || s == IST_TERMINATED ||
                               s == NIST_COMPLETED || s == NIST_TERMINATED;
        if (finalSent) {
            log(LogLevel::Error, __func__,
                "refusing a response after the final one: " + summary(message));
            return false;
        }
        Message copy = message;
        osip_event_t* ev = osip_new_outgoing_sipmessage(copy.release());
        ev->transactionid = tx.tr->transactionid;
        feed(tx.tr, ev);
        run();
        return transmitFailures == failuresBefore;
    }

    // --- receiving ---------------------------------------------------------

    // Answers a request the engine refuses, outside any transaction (an
    // ACK is never answered).
    void answerRefused(Message answer) {
        if (answer.cseqMethod() == Method::Ack) {
            return;
        }
        if (!transmit(nullptr, answer.raw())) {
            log(LogLevel::Error, __func__, "could not answer " + summary(answer));
        }
    }

    // Answers a request the engine cannot read (400, or 416 for a scheme
    // it does not serve) from the fields it could read, when it has them.
    void answerMalformed(std::string_view text) {
        const auto answer = Message::refusalAnswer(text);
        if (!answer) {
            return;
        }
        if (!transport || !transport(*answer)) {
            ++transmitFailures;
            log(LogLevel::Error, __func__, "could not answer a malformed request");
            return;
        }
        const int code = std::atoi(answer->substr(8, 3).c_str());
        stats.sent(false, methodFromName(text.substr(0, text.find(' '))), code, false);
    }

    // What the engine does not take of a well-formed message: a Request-URI
    // it cannot serve, an extension it does not support, a response that is
    // not for this element (RFC 3261 section 8.1.3.3). Requests are
    // answered (the parser refuses another version).
    bool refuse(const Message& msg) {
        const char* why = nullptr;
        int answer = 0;
        std::optional<Uri> uri;
        const auto unsupported = unsupportedRequirements(msg, settings.supported);
        if (!unsupported.empty()) {
            why = "an extension it does not support";
            answer = 420;
        } else if (msg.isResponse() && msg.vias().size() != 1) {
            why = "a response with more than one Via";
        } else if (msg.isRequest() && (!(uri = msg.requestUri()) || !uri->isSip())) {
            why = "a Request-URI scheme other than sip and sips";
            answer = 416;
        } else {
            return false;
        }
        ++stats.rejectedReceived;
        log(LogLevel::Status, __func__, std::string("refusing ") + why + ": " + summary(msg));
        if (msg.isRequest()) {
            answerRefused(answer == 420 ? makeUnsupportedResponse(msg, unsupported)
                                        : makeResponse(msg, answer));
        }
        return true;
    }

    // The server transaction of a request whose branch is the bare magic
    // cookie, matched the RFC 2543 way; null when there is none.
    osip_transaction_t* rfc2543Transaction(const Message& request) const {
        const auto [first, last] = rfc2543Index.equal_range(rfc2543Key(request));
        for (auto it = first; it != last; ++it) {
            const osip_transaction_t* tr = txs.at(it->second).tr;
            if (matchesRfc2543(tr, request.raw())) {
                return const_cast<osip_transaction_t*>(tr);
            }
        }
        return nullptr;
    }

    // The transaction a received message belongs to; null when there is none.
    osip_transaction_t* transactionOf(const Message& msg) const {
        if (msg.isRequest() && msg.branch() == kBranchCookie) {
            // oSIP would take the bare cookie for a branch of RFC 3261.
            return rfc2543Transaction(msg);
        }
        const auto& index = msg.isRequest() ? serverIndex : clientIndex;
        const auto found = index.find(!msg.isRequest()              ? clientKey(msg)
                                      : msg.method() == Method::Ack ? serverKey(msg, "INVITE")
                                                                    : serverKey(msg));
        return found != index.end() ? txs.at(found->second).tr : nullptr;
    }

    // Makes a transaction kept out of oSIP's lists.
    bool makeTransaction(osip_transaction_t** tr, osip_fsm_type_t type, osip_message_t* request) {
        if (osip_transaction_init(tr, type, osip, request) != 0) {
            return false;
        }
        osip_remove_transaction(osip, *tr);
        return true;
    }

    // Answers a request past the bound of open server transactions.
    void answerOverload(const Message& request) {
        ++stats.rejectedReceived;
        log(LogLevel::Status, __func__,
            "too many open server transactions; 503 for " + summary(request));
        Message answer = makeResponse(request, 503);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(settings.overloadRetryAfter);
        if (!answer.setHeader("Retry-After", std::to_string(seconds.count())) ||
            !transmit(nullptr, answer.raw())) {
            log(LogLevel::Error, __func__, "could not answer " + summary(request));
        }
    }

    bool receiveNow(const std::string& text) {
        std::string error;
        auto parsed = Message::parse(text, &error);
        std::string why;
        if (!parsed || !wellFormed(*parsed, why)) {
            ++stats.malformedReceived;
            log(LogLevel::Error, __func__,
                "refusing a malformed message (" + (parsed ? why : error) + "):\n" + text);
            answerMalformed(text);
            return false;
        }
        if (hasLogSink()) {
            log(LogLevel::Debug, __func__, "received message=\n" + text);
        }
        if (refuse(*parsed)) {
            return false;
        }
        Message msg = std::move(*parsed);
        const bool request = msg.isRequest();
        const Method method = request ? msg.method() : msg.cseqMethod();
        const int code = msg.statusCode();
        osip_transaction_t* tr = transactionOf(msg);
        if (tr == nullptr && !request) {
            if (code >= 200 && code < 300 && method == Method::Invite) {
                log(LogLevel::Debug, __func__,
                    "passing up a 2xx of an ended transaction: " + summary(msg));
                deliver(std::move(msg), Origin::Network);
            } else {
                ++stats.strayResponsesDropped;
                log(LogLevel::Status, __func__,
                    "dropping a response that matches no transaction: " + summary(msg));
            }
            return true;
        }
        if (tr == nullptr && method == Method::Ack) {
            deliver(std::move(msg), Origin::Network);
            return true;
        }
        if (tr == nullptr && servers >= settings.maxServerTransactions) {
            answerOverload(msg);
            return true;
        }
        const std::string key = tr == nullptr ? serverKey(msg) : std::string();
        const std::string candidates = tr == nullptr ? rfc2543Key(msg) : std::string();

        auto* ev = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
        if (ev == nullptr) {
            throw std::bad_alloc();
        }
        if (request) {
            ev->type = method == Method::Invite ? RCV_REQINVITE
                       : method == Method::Ack  ? RCV_REQACK
                                                : RCV_REQUEST;
        } else {
            ev->type = code < 200   ? RCV_STATUS_1XX
                       : code < 300 ? RCV_STATUS_2XX
                                    : RCV_STATUS_3456XX;
        }
        ev->sip = msg.release();
        if (tr == nullptr) {
            if (!makeTransaction(&tr, method == Method::Invite ? IST : NIST, ev->sip)) {
                ++stats.malformedReceived;
                log(LogLevel::Error, __func__, "could not make a server transaction");
                osip_event_free(ev);
                return false;
            }
            track(tr, key, candidates);
            serverIndex[key] = tr->transactionid;
        }
        ev->transactionid = tr->transactionid;
        feed(tr, ev);
        run();
        return true;
    }

    void deliver(Message message, Origin origin) {
        stats.received(message);
        ready.push_back(Incoming{std::move(message), origin});
    }

    void messageEvent(int type, osip_transaction_t* tr, osip_message_t* msg) {
        // Received messages that reach the owner; the other events are of
        // sent messages and absorbed retransmissions.
        static constexpr int kDelivered[] = {
            OSIP_ICT_STATUS_1XX_RECEIVED,
            OSIP_ICT_STATUS_2XX_RECEIVED,
            OSIP_ICT_STATUS_3XX_RECEIVED,
            OSIP_ICT_STATUS_4XX_RECEIVED,
            OSIP_ICT_STATUS_5XX_RECEIVED,
            OSIP_ICT_STATUS_6XX_RECEIVED,
            OSIP_NICT_STATUS_1XX_RECEIVED,
            OSIP_NICT_STATUS_2XX_RECEIVED,
            OSIP_NICT_STATUS_3XX_RECEIVED,
            OSIP_NICT_STATUS_4XX_RECEIVED,
            OSIP_NICT_STATUS_5XX_RECEIVED,
            OSIP_NICT_STATUS_6XX_RECEIVED,
            OSIP_IST_INVITE_RECEIVED,
            OSIP_NIST_REGISTER_RECEIVED,
            OSIP_NIST_BYE_RECEIVED,
            OSIP_NIST_OPTIONS_RECEIVED,
            OSIP_NIST_INFO_RECEIVED,
            OSIP_NIST_CANCEL_RECEIVED,
            OSIP_NIST_NOTIFY_RECEIVED,
            OSIP_NIST_SUBSCRIBE_RECEIVED,
            OSIP_NIST_UNKNOWN_REQUEST_RECEIVED,
        };
        if (std::find(std::begin(kDelivered), std::end(kDelivered), type) != std::end(kDelivered)) {
            deliver(cloneOf(msg), Origin::Network);
        } else if (type == OSIP_ICT_STATUS_TIMEOUT || type == OSIP_NICT_STATUS_TIMEOUT) {
            const Borrowed request(tr->orig_request);
            log(LogLevel::Status, __func__,
                "no final answer in time; local 408 for " + summary(*request));
            deliver(makeResponse(*request, 408), Origin::Timeout);
        }
    }

    void transportError(osip_transaction_t* tr, int error) {
        log(LogLevel::Error, __func__,
            "transport error " + std::to_string(error) + " in transaction " +
                std::to_string(tr->transactionid));
        if (!isServer(tr) && tr->orig_request != nullptr) {
            const Borrowed request(tr->orig_request);
            deliver(makeResponse(*request, 503), Origin::TransportFailure);
        }
    }

    // --- the machines and the timers ---------------------------------------

    void inject(osip_transaction_t* tr, type_t type) {
        auto* ev = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
        if (ev == nullptr) {
            throw std::bad_alloc();
        }
        ev->type = type;
        ev->transactionid = tr->transactionid;
        ev->sip = nullptr;
        feed(tr, ev);
    }

    // Queues an event of a transaction, to run at the next run().
    void feed(osip_transaction_t* tr, osip_event_t* ev) {
        osip_transaction_add_event(tr, ev);
        Tx& tx = txs.at(tr->transactionid);
        if (!tx.queued) {
            tx.queued = true;
            work.push_back(tr->transactionid);
        }
    }

    // Keeps a new transaction, made now for `key`; its index entry is the caller's.
    void track(osip_transaction_t* tr, const std::string& key, const std::string& candidates) {
        Tx tx;
        tx.tr = tr;
        tx.state = tr->state;
        tx.created = now;
        tx.stateSince = now;
        tx.key = key;
        tx.rfc2543 = candidates;
        const int id = tr->transactionid;
        if (isServer(tr)) {
            ++servers;
            rfc2543Index.emplace(candidates, id);
        }
        schedule(txs.emplace(id, std::move(tx)).first->second);
    }

    void forget(int id) {
        auto it = txs.find(id);
        if (it == txs.end()) {
            return;
        }
        Tx& tx = it->second;
        const bool server = isServer(tx.tr);
        auto& index = server ? serverIndex : clientIndex;
        auto k = index.find(tx.key);
        if (k != index.end() && k->second == id) {
            index.erase(k);
        }
        if (server) {
            --servers;
            const auto [first, last] = rfc2543Index.equal_range(tx.rfc2543);
            for (auto c = first; c != last; ++c) {
                if (c->second == id) {
                    rfc2543Index.erase(c);
                    break;
                }
            }
        }
        if (tx.due) {
            timers.erase({*tx.due, id});
        }
        log(LogLevel::Debug, "forget",
            std::string(server ? "server" : "client") + " transaction " + std::to_string(id) +
                " ended");
        txs.erase(it);
    }

    void drop(int id) {
        osip_transaction_t* tr = txs.at(id).tr;
        forget(id);
        osip_transaction_free2(tr);
    }

    void reap() {
        while (!killed.empty()) {
            std::vector<osip_transaction_t*> batch;
            batch.swap(killed);
            for (osip_transaction_t* tr : batch) {
                if (txs.count(tr->transactionid) != 0) {  // not freed already
                    drop(tr->transactionid);
                }
            }
        }
    }

    // Puts the transaction's timer, for the deadline of its state, in the queue.
    void schedule(Tx& tx) {
        const auto due = deadline(tx);
        if (due == tx.due) {
            return;
        }
        const int id = tx.tr->transactionid;
        if (tx.due) {
            timers.erase({*tx.due, id});
        }
        tx.due = due;
        if (due) {
            timers.insert({*due, id});
        }
    }

    // The timer a reliable transport makes fire at once in a state (D, I,
    // J, K), if any.
    static std::optional<type_t> immediateTimer(state_t s) {
        switch (s) {
            case ICT_COMPLETED:
                return TIMEOUT_D;
            case NICT_COMPLETED:
                return TIMEOUT_K;
            case IST_CONFIRMED:
                return TIMEOUT_I;
            case NIST_COMPLETED:
                return TIMEOUT_J;
            default:
                return std::nullopt;
        }
    }

    // Runs the queued events of one transaction, then notes its new state.
    void runEvents(Tx& tx) {
        tx.queued = false;
        while (auto* ev = static_cast<osip_event_t*>(osip_fifo_tryget(tx.tr->transactionff))) {
            osip_transaction_execute(tx.tr, ev);
        }
        const state_t s = tx.tr->state;
        if (s != tx.state) {
            tx.state = s;
            tx.stateSince = now;
        }
        schedule(tx);
        if (const auto timer = immediateTimer(s)) {
            inject(tx.tr, *timer);
        }
    }

    // Runs every queued event, with the timers that fire at once, until
    // nothing is left to do.
    void run() {
        while (!work.empty()) {
            const int id = work.front();
            work.pop_front();
            const auto it = txs.find(id);
            if (it != txs.end()) {
                runEvents(it->second);
            }
            reap();
        }
        updateGauges();
    }

    // The timer of each state that has one: from when it runs (the
    // transaction's start or the state's), how long, and what it injects
    // (none: a server transaction whose request was never answered is
    // dropped).
    struct StateTimer {
        state_t state;
        bool fromState;
        os::Duration Settings::*after;
        std::optional<type_t> timer;
    };
    static constexpr StateTimer kStateTimers[] = {
        {ICT_CALLING, false, &Settings::timerB, TIMEOUT_B},
        {NICT_TRYING, false, &Settings::timerF, TIMEOUT_F},
        {NICT_PROCEEDING, false, &Settings::timerF, TIMEOUT_F},
        {IST_COMPLETED, true, &Settings::timerH, TIMEOUT_H},
        {IST_PRE_PROCEEDING, false, &Settings::staleInviteServer, std::nullopt},
        {IST_PROCEEDING, false, &Settings::staleInviteServer, std::nullopt},
        {NIST_PRE_TRYING, false, &Settings::staleServer, std::nullopt},
        {NIST_TRYING, false, &Settings::staleServer, std::nullopt},
        {NIST_PROCEEDING, false, &Settings::staleServer, std::nullopt},
    };

    static const StateTimer* timerOf(state_t s) {
        for (const StateTimer& t : kStateTimers) {
            if (t.state == s) {
                return &t;
            }
        }
        return nullptr;
    }

    std::optional<os::MonoTime> deadline(const Tx& tx) const {
        const StateTimer* t = timerOf(tx.tr->state);
        if (t == nullptr) {
            return std::nullopt;
        }
        return (t->fromState ? tx.stateSince : tx.created) + settings.*(t->after);
    }

    void processNow() {
        std::vector<int> due;
        while (!timers.empty() && timers.begin()->first <= now) {
            const int id = timers.begin()->second;
            timers.erase(timers.begin());
            txs.at(id).due.reset();
            due.push_back(id);
        }
        for (const int id : due) {
            const auto it = txs.find(id);
            if (it == txs.end()) {
                continue;
            }
            const StateTimer* t = timerOf(it->second.tr->state);
            if (t != nullptr && t->timer) {
                inject(it->second.tr, *t->timer);
                continue;
            }
            log(LogLevel::Status, __func__,
                "dropping server transaction " + std::to_string(id) +
                    " whose request was never answered");
            drop(id);
        }
        run();
    }

    std::optional<os::MonoTime> nextDeadline() const {
        if (!pending.empty()) {
            return os::Clock::shared().now();
        }
        if (timers.empty()) {
            return std::nullopt;
        }
        return timers.begin()->first;
    }

    void updateGauges() {
        stats.clientTransactions = txs.size() - servers;
        stats.serverTransactions = servers;
        stats.timers = timers.size();
    }

    // --- re-entrance ---------------------------------------------------------

    // Runs `f` as the outermost operation; work handed to the engine while
    // it runs (from inside the transport) waits until it is done.
    template <typename F>
    bool outermost(F&& f) {
        ++depth;
        now = os::Clock::shared().now();
        bool ok;
        try {
            ok = f();
        } catch (...) {
            --depth;
            throw;
        }
        while (!pending.empty()) {
            Pending next = std::move(pending.front());
            pending.pop_front();
            now = os::Clock::shared().now();
            if (auto* text = std::get_if<std::string>(&next)) {
                receiveNow(*text);
            } else {
                sendNow(std::get<Message>(next));
            }
        }
        --depth;
        return ok;
    }
};

TransactionEngine::TransactionEngine(Transport transport)
    : TransactionEngine(std::move(transport), Settings{}) {}

TransactionEngine::TransactionEngine(Transport transport, Settings settings)
    : impl_(std::make_unique<Impl>(std::move(transport), settings)) {}

TransactionEngine::~TransactionEngine() = default;

bool TransactionEngine::send(const Message& message) {
    if (impl_->depth > 0) {
        impl_->pending.emplace_back(message);
        return true;
    }
    return impl_->outermost([&] { return impl_->sendNow(message); });
}

bool TransactionEngine::receiveBytes(std::string_view bytes) {
    std::vector<std::string> messages;
    const bool framed = impl_->framer.feed(bytes, messages);
    if (!framed) {
        ++impl_->stats.malformedReceived;
        log(LogLevel::Error, __func__, "the stream cannot be framed: " + impl_->framer.error());
    }
    bool ok = framed;
    for (auto& text : messages) {
        if (!receiveMessage(text)) {
            ok = false;
        }
    }
    return ok;
}

bool TransactionEngine::receiveMessage(std::string_view text) {
    if (impl_->depth > 0) {
        impl_->pending.emplace_back(std::string(text));
        return true;
    }
    const std::string copy(text);
    return impl_->outermost([&] { return impl_->receiveNow(copy); });
}

void TransactionEngine::resetStream() {
    impl_->framer.reset();
}

void TransactionEngine::process() {
    if (impl_->depth > 0) {
        return;
    }
    impl_->outermost([&] {
        impl_->processNow();
        return true;
    });
}

std::optional<os::MonoTime> TransactionEngine::nextDeadline() const {
    return impl_->nextDeadline();
}

std::optional<TransactionEngine::Incoming> TransactionEngine::receiveAny() {
    if (impl_->ready.empty()) {
        return std::nullopt;
    }
    Incoming next = std::move(impl_->ready.front());
    impl_->ready.pop_front();
    return next;
}

size_t TransactionEngine::readyCount() const {
    return impl_->ready.size();
}

const Statistics& TransactionEngine::statistics() const {
    return impl_->stats;
}

size_t TransactionEngine::clientTransactionCount() const {
    return impl_->stats.clientTransactions;
}

size_t TransactionEngine::serverTransactionCount() const {
    return impl_->stats.serverTransactions;
}

}  // namespace sip
