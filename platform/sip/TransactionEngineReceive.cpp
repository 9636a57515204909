// The transaction engine's receiving: the messages it refuses or cannot
// read and their answers, the transaction a received message belongs to
// (by key, see TransactionSupport.h), a new server transaction for a new
// request, delivery to the owner, and oSIP's message and transport-error
// events.

#include <osip2/osip.h>

#include <string>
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

void TransactionEngine::Impl::answerRefused(Message answer) {
    if (answer.cseqMethod() == Method::Ack) {
        return;
    }
    if (!transmit(nullptr, answer.raw())) {
        log(LogLevel::Error, __func__, "could not answer " + summary(answer));
    }
}

void TransactionEngine::Impl::answerMalformed(std::string_view text) {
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

bool TransactionEngine::Impl::refuse(const Message& msg) {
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

osip_transaction_t* TransactionEngine::Impl::rfc2543Transaction(const Message& request) const {
    const auto [first, last] = rfc2543Index.equal_range(rfc2543Key(request));
    for (auto it = first; it != last; ++it) {
        const osip_transaction_t* tr = txs.at(it->second).tr;
        if (matchesRfc2543(tr, request.raw())) {
            return const_cast<osip_transaction_t*>(tr);
        }
    }
    return nullptr;
}

std::string TransactionEngine::Impl::keyOf(const Message& msg, const std::optional<Via>& top) {
    if (!msg.isRequest()) {
        return clientKey(msg);
    }
    return serverKey(msg, top, msg.method() == Method::Ack ? "INVITE" : msg.cseqMethodName());
}

osip_transaction_t* TransactionEngine::Impl::transactionOf(const Message& msg,
                                                           const std::string& key) const {
    if (msg.isRequest() && msg.branch() == kBranchCookie) {
        // oSIP would take the bare cookie for a branch of RFC 3261.
        return rfc2543Transaction(msg);
    }
    const auto& index = msg.isRequest() ? serverIndex : clientIndex;
    const auto found = index.find(key);
    return found != index.end() ? txs.at(found->second).tr : nullptr;
}

bool TransactionEngine::Impl::makeTransaction(osip_transaction_t** tr, osip_fsm_type_t type,
                                              osip_message_t* request) {
    if (osip_transaction_init(tr, type, osip, request) != 0) {
        return false;
    }
    osip_remove_transaction(osip, *tr);
    return true;
}

void TransactionEngine::Impl::answerOverload(const Message& request) {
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

bool TransactionEngine::Impl::receiveNow(const std::string& text) {
    std::string error;
    auto parsed = Message::parse(text, &error);
    std::string why;
    std::optional<Via> top;
    if (!parsed || !wellFormed(*parsed, why, &top)) {
        ++stats.malformedReceived;
        log(LogLevel::Error, __func__,
            "refusing a malformed message (" + (parsed ? why : error) + "):\n" + text);
        answerMalformed(text);
        return false;
    }
    if (logs(LogLevel::Debug)) {
        log(LogLevel::Debug, __func__, "received message=\n" + text);
    }
    if (refuse(*parsed)) {
        return false;
    }
    Message msg = std::move(*parsed);
    const bool request = msg.isRequest();
    const Method method = request ? msg.method() : msg.cseqMethod();
    const int code = msg.statusCode();
    // A new server transaction takes the key it was looked for by: its
    // request is no ACK, and its CSeq method is its method.
    const std::string key = keyOf(msg, top);
    osip_transaction_t* tr = transactionOf(msg, key);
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
        ev->type = code < 200 ? RCV_STATUS_1XX : code < 300 ? RCV_STATUS_2XX : RCV_STATUS_3456XX;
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

void TransactionEngine::Impl::deliver(Message message, Origin origin) {
    stats.received(message);
    ready.push_back(Incoming{std::move(message), origin});
}

void TransactionEngine::Impl::messageEvent(int type, osip_transaction_t* tr, osip_message_t* msg) {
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

void TransactionEngine::Impl::transportError(osip_transaction_t* tr, int error) {
    log(LogLevel::Error, __func__,
        "transport error " + std::to_string(error) + " in transaction " +
            std::to_string(tr->transactionid));
    if (!isServer(tr) && tr->orig_request != nullptr) {
        const Borrowed request(tr->orig_request);
        deliver(makeResponse(*request, 503), Origin::TransportFailure);
    }
}

}  // namespace sip
