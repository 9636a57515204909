/*
 * Sends messages through oSIP's transaction state machines and holds the engine's public calls. A
 * message to send becomes an event of its transaction; run() lets the machine act on it, and oSIP
 * calls back into transmit(), which writes the bytes through the owner's transport. Received bytes
 * pass the framer and go one message at a time to receiveNow(). Sending and receiving run inside
 * outermost(), and while depth shows that an operation is under way, further messages wait in
 * pending.
 */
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
#include "platform/sip/TransactionEngineImpl.h"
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

TransactionEngine::Impl::Impl(Transport t, Settings s)
    : transport(std::move(t)), settings(s), framer(s.maxMessageSize) {
    detail::ensureOsipInitialized();
    if (osip_init(&osip) != 0) {
        throw std::bad_alloc();
    }
    // The static callbacks reach the engine through this pointer: of() follows tr->config to osip
    // and reads it back.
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

// Transactions go first, as each refers to osip through its config. osip_transaction_free2 does
// not unlink them from oSIP's lists, where these are not kept.
TransactionEngine::Impl::~Impl() {
    for (auto& [id, tx] : txs) {
        osip_transaction_free2(tx.tr);
    }
    txs.clear();
    osip_release(osip);
}

TransactionEngine::Impl* TransactionEngine::Impl::of(osip_transaction_t* tr) {
    return tr != nullptr
               ? static_cast<Impl*>(osip_get_application_context(static_cast<osip_t*>(tr->config)))
               : nullptr;
}

// A nonzero result makes oSIP handle a transport error, which comes back through
// onTransportError().
int TransactionEngine::Impl::onSend(osip_transaction_t* tr, osip_message_t* msg, char*, int, int) {
    Impl* self = of(tr);
    if (self == nullptr) {
        return -1;
    }
    return self->transmit(tr, msg) ? 0 : -1;
}

void TransactionEngine::Impl::onMessage(int type, osip_transaction_t* tr, osip_message_t* msg) {
    if (Impl* self = of(tr)) {
        self->messageEvent(type, tr, msg);
    }
}

// oSIP calls this while it is still running the transaction, so the pointer is only noted; freeing
// it here would leave oSIP working on freed memory.
void TransactionEngine::Impl::onKill(int, osip_transaction_t* tr) {
    if (Impl* self = of(tr)) {
        self->killed.push_back(tr);
    }
}

void TransactionEngine::Impl::onTransportError(int, osip_transaction_t* tr, int error) {
    if (Impl* self = of(tr)) {
        self->transportError(tr, error);
    }
}

bool TransactionEngine::Impl::transmit(osip_transaction_t* tr, osip_message_t* msg) {
    char* buffer = nullptr;
    size_t length = 0;
    // Makes oSIP build the text anew instead of returning text cached before a change to the
    // message.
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
            // A repeat is known by its address: a 180 and then a 200 are two message objects,
            // while the same 200 handed over again is one. lastSent is compared here, not read
            // through.
            retransmission = it->second.lastSent == msg;
            it->second.lastSent = msg;
        }
    }
    // The bytes go out before their record is cleaned of secrets and
    // logged: a call's next step should not wait for the log.
    const bool ok = transport && transport(bytes);
    if (logs(LogLevel::Debug)) {
        log(LogLevel::Debug, __func__, "sending message=\n" + bytes);
    }
    // An empty transport function counts as a failure too. run() returns nothing, so sendNow()
    // learns of a failed write by comparing transmitFailures before and after.
    if (!ok) {
        ++transmitFailures;
        log(LogLevel::Error, __func__, "the transport could not send " + summary(*Borrowed(msg)));
        return false;
    }
    const Borrowed view(msg);
    stats.sent(view->isRequest(), view->cseqMethod(), view->statusCode(), retransmission);
    return true;
}

bool TransactionEngine::Impl::sendNow(const Message& message) {
    std::string why;
    std::optional<Via> top;
    if (!wellFormed(message, why, &top, true)) {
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
        // With a duplicate key, the emplace() below would keep the old entry, and the new
        // transaction could not be found by its key.
        if (clientIndex.count(key) != 0) {
            log(LogLevel::Error, __func__,
                "refusing to send a request whose branch belongs to a running transaction: " +
                    summary(message));
            return false;
        }
        Message copy = message;
        // release() gives up ownership: raw is freed here if no transaction can be made, and
        // otherwise passes to the event. The logs use message because copy no longer holds it.
        osip_message_t* raw = copy.release();
        osip_transaction_t* tr = nullptr;
        const bool invite = message.method() == Method::Invite;
        if (!makeTransaction(&tr, invite ? ICT : NICT, raw)) {
            osip_message_free(raw);
            log(LogLevel::Error, __func__,
                "could not make a client transaction for " + summary(message));
            return false;
        }
        // The transaction must be kept and indexed before run(), since transmit() looks it up by
        // id while the request goes out.
        track(tr, key, {});
        clientIndex.emplace(key, tr->transactionid);
        osip_event_t* ev = osip_new_outgoing_sipmessage(raw);
        ev->transactionid = tr->transactionid;
        feed(tr, ev);
        if (logs(LogLevel::Debug)) {
            log(LogLevel::Debug, __func__,
                "client transaction " + std::to_string(tr->transactionid) + " for " +
                    summary(message));
        }
        run();
        // False here is not a refusal: the transaction was made, but a write failed during run().
        return transmitFailures == failuresBefore;
    }
    // A response: through its server transaction, or directly.
    auto found = serverIndex.find(serverKey(message, top, message.cseqMethodName()));
    // A response is looked up by its CSeq method: a 200 with "CSeq: 1 INVITE" finds the INVITE's
    // transaction.
    if (found == serverIndex.end()) {
        log(LogLevel::Debug, __func__,
            "no server transaction; sending directly " + summary(message));
        Message copy = message;
        return transmit(nullptr, copy.raw());
    }
    Tx& tx = txs.at(found->second);
    const state_t s = tx.tr->state;
    // A 2xx terminates an INVITE server transaction at once and a 3xx to 6xx completes it; for
    // other requests any final answer completes it. So after a 486, neither a 200 nor a 180 is
    // sent.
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

TransactionEngine::TransactionEngine(Transport transport)
    : TransactionEngine(std::move(transport), Settings{}) {}

TransactionEngine::TransactionEngine(Transport transport, Settings settings)
    : impl_(std::make_unique<Impl>(std::move(transport), settings)) {}

// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
TransactionEngine::~TransactionEngine() = default;

bool TransactionEngine::send(const Message& message) {
    if (impl_->depth > 0) {
        // True means queued, not sent: outermost() ignores the result of queued work, so a later
        // refusal shows in the log but not to the caller.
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
    // Messages completed before a framing error are still handled, and a bad one does not stop the
    // rest: if the second of three is refused, the third is still received and the result is
    // false.
    for (auto& text : messages) {
        if (!receiveMessage(text)) {
            ok = false;
        }
    }
    return ok;
}

bool TransactionEngine::receiveMessage(std::string_view text) {
    if (impl_->depth > 0) {
        // The queue needs its own copy, as the caller's view may be gone by the time it is read.
        impl_->pending.emplace_back(std::string(text));
        return true;
    }
    const std::string copy(text);
    return impl_->outermost([&] { return impl_->receiveNow(copy); });
}

void TransactionEngine::resetStream() {
    // Open transactions, their timers and messages waiting in ready are left as they are.
    impl_->framer.reset();
}

void TransactionEngine::process() {
    if (impl_->depth > 0) {
        // The timers are left untouched, so those due can still run at a later call.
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
    // Taken from the statistics because txs holds client and server transactions together.
    return impl_->stats.clientTransactions;
}

size_t TransactionEngine::serverTransactionCount() const {
    return impl_->stats.serverTransactions;
}

}  // namespace sip
