// The transaction engine's machines: events fed to oSIP's transaction
// state machines and run for the transactions that have some, the
// transactions kept, forgotten and dropped, and their timers in one queue
// ordered by deadline (the timers of a reliable transport fire at once).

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

void TransactionEngine::Impl::inject(osip_transaction_t* tr, type_t type) {
    auto* ev = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
    if (ev == nullptr) {
        throw std::bad_alloc();
    }
    ev->type = type;
    ev->transactionid = tr->transactionid;
    ev->sip = nullptr;
    feed(tr, ev);
}

void TransactionEngine::Impl::feed(osip_transaction_t* tr, osip_event_t* ev) {
    osip_transaction_add_event(tr, ev);
    Tx& tx = txs.at(tr->transactionid);
    if (!tx.queued) {
        tx.queued = true;
        work.push_back(tr->transactionid);
    }
}

void TransactionEngine::Impl::track(osip_transaction_t* tr, const std::string& key,
                                    const std::string& candidates) {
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

void TransactionEngine::Impl::forget(int id) {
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

void TransactionEngine::Impl::drop(int id) {
    osip_transaction_t* tr = txs.at(id).tr;
    forget(id);
    osip_transaction_free2(tr);
}

void TransactionEngine::Impl::reap() {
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

void TransactionEngine::Impl::schedule(Tx& tx) {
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

std::optional<type_t> TransactionEngine::Impl::immediateTimer(state_t s) {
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

void TransactionEngine::Impl::runEvents(Tx& tx) {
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

void TransactionEngine::Impl::run() {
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

const TransactionEngine::Impl::StateTimer* TransactionEngine::Impl::timerOf(state_t s) {
    for (const StateTimer& t : kStateTimers) {
        if (t.state == s) {
            return &t;
        }
    }
    return nullptr;
}

std::optional<os::MonoTime> TransactionEngine::Impl::deadline(const Tx& tx) const {
    const StateTimer* t = timerOf(tx.tr->state);
    if (t == nullptr) {
        return std::nullopt;
    }
    return (t->fromState ? tx.stateSince : tx.created) + settings.*(t->after);
}

void TransactionEngine::Impl::processNow() {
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

std::optional<os::MonoTime> TransactionEngine::Impl::nextDeadline() const {
    if (!pending.empty()) {
        return os::Clock::shared().now();
    }
    if (timers.empty()) {
        return std::nullopt;
    }
    return timers.begin()->first;
}

void TransactionEngine::Impl::updateGauges() {
    stats.clientTransactions = txs.size() - servers;
    stats.serverTransactions = servers;
    stats.timers = timers.size();
}

}  // namespace sip
