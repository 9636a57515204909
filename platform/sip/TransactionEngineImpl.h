#pragma once
// Internal to the SIP layer: the inside of the transaction engine
// (TransactionEngine.h), shared by its three files: TransactionEngine.cpp
// (making the engine, oSIP's callbacks, sending, the engine's own calls),
// TransactionEngineReceive.cpp (what comes in: refusals, finding the
// transaction of a message, delivery) and TransactionEngineMachines.cpp
// (running the transactions' state machines, keeping and dropping
// transactions, their timers).
//
// The transactions are kept out of oSIP's own lists, which it walks for
// every message and every step: each one is found here by key, runs its
// events when it has some (the work queue) and its timer from one queue
// ordered by deadline.

#include <osip2/osip.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sip/TransactionEngine.h"

namespace sip {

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

    Impl(Transport t, Settings s);
    ~Impl();
    static Impl* of(osip_transaction_t* tr);

    // --- oSIP callbacks ----------------------------------------------------

    static int onSend(osip_transaction_t* tr, osip_message_t* msg, char*, int, int);
    static void onMessage(int type, osip_transaction_t* tr, osip_message_t* msg);
    static void onKill(int, osip_transaction_t* tr);
    static void onTransportError(int, osip_transaction_t* tr, int error);

    // --- sending -----------------------------------------------------------

    bool transmit(osip_transaction_t* tr, osip_message_t* msg);
    bool sendNow(const Message& message);

    // --- receiving ---------------------------------------------------------

    // Answers a request the engine refuses, outside any transaction (an
    // ACK is never answered).
    void answerRefused(Message answer);

    // Answers a request the engine cannot read (400, or 416 for a scheme
    // it does not serve) from the fields it could read, when it has them.
    void answerMalformed(std::string_view text);

    // What the engine does not take of a well-formed message: a Request-URI
    // it cannot serve, an extension it does not support, a response that is
    // not for this element (RFC 3261 section 8.1.3.3). Requests are
    // answered (the parser refuses another version).
    bool refuse(const Message& msg);

    // The server transaction of a request whose branch is the bare magic
    // cookie, matched the RFC 2543 way; null when there is none.
    osip_transaction_t* rfc2543Transaction(const Message& request) const;

    // The key of a received message's transaction (TransactionSupport.h),
    // `top` its top Via read already.
    static std::string keyOf(const Message& msg, const std::optional<Via>& top);
    // The transaction a received message of that key belongs to; null when
    // there is none.
    osip_transaction_t* transactionOf(const Message& msg, const std::string& key) const;

    // Makes a transaction kept out of oSIP's lists.
    bool makeTransaction(osip_transaction_t** tr, osip_fsm_type_t type, osip_message_t* request);

    // Answers a request past the bound of open server transactions.
    void answerOverload(const Message& request);
    bool receiveNow(const std::string& text);
    void deliver(Message message, Origin origin);
    void messageEvent(int type, osip_transaction_t* tr, osip_message_t* msg);
    void transportError(osip_transaction_t* tr, int error);

    // --- the machines and the timers ---------------------------------------

    void inject(osip_transaction_t* tr, type_t type);

    // Queues an event of a transaction, to run at the next run().
    void feed(osip_transaction_t* tr, osip_event_t* ev);

    // Keeps a new transaction, made now for `key`; its index entry is the caller's.
    void track(osip_transaction_t* tr, const std::string& key, const std::string& candidates);
    void forget(int id);
    void drop(int id);
    void reap();

    // Puts the transaction's timer, for the deadline of its state, in the queue.
    void schedule(Tx& tx);

    // The timer a reliable transport makes fire at once in a state (D, I,
    // J, K), if any.
    static std::optional<type_t> immediateTimer(state_t s);

    // Runs the queued events of one transaction, then notes its new state.
    void runEvents(Tx& tx);

    // Runs every queued event, with the timers that fire at once, until
    // nothing is left to do.
    void run();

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

    static const StateTimer* timerOf(state_t s);
    std::optional<os::MonoTime> deadline(const Tx& tx) const;
    void processNow();
    std::optional<os::MonoTime> nextDeadline() const;
    void updateGauges();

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

    static bool isServer(const osip_transaction_t* tr) {
        return tr->ctx_type == IST || tr->ctx_type == NIST;
    }
};

}  // namespace sip
