#pragma once
// The SIP transaction layer over oSIP's four transaction state machines,
// driven entirely by its owner: the owner gives it a transport (a function
// that writes the bytes of one message to the one TCP connection), feeds it
// the bytes it receives, takes the messages it delivers with receiveAny(),
// and calls process() when nextDeadline() has come. It owns no socket, runs
// no thread and reads time from os::Clock::shared(). One engine belongs to
// one protocol service and is used on that service's thread only.
//
// Sending: a request gets a client transaction (an ACK is sent without
// one); a response goes out through the server transaction of its request,
// or directly when that transaction is gone (a 2xx sent again). The
// transport is reliable, so nothing is retransmitted.
//
// Delivery: every request that opens a server transaction, every response
// that reaches its client transaction, stray ACKs (the ACK of a 2xx) and
// 2xx answers to an INVITE whose transaction has ended (retransmitted 2xx)
// are delivered; retransmitted requests and responses are absorbed. A
// client transaction that gets no final answer in time (Timer B for an
// INVITE still without any answer, Timer F for the others; 16 s by
// default) delivers a local 408 made from its request, and one whose
// request could not be sent delivers a local 503.
//
// Cost: a received message finds its transaction by key (branch, sent-by
// and method; see TransactionSupport.h), only transactions with events run,
// and timers wait in one queue ordered by deadline, so the cost of a
// message does not grow with the number of open transactions.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/sip/Message.h"
#include "platform/sip/Statistics.h"
#include "platform/sip/StreamFramer.h"

namespace sip {

class TransactionEngine {
  public:
    struct Settings {
        os::Duration timerB = std::chrono::seconds(16);
        os::Duration timerF = std::chrono::seconds(16);
        // An INVITE server transaction that sent a failure waits this long for its ACK.
        os::Duration timerH = std::chrono::seconds(32);
        // Server transactions whose request the owner never answered are
        // dropped after these times (a late answer still goes out, directly).
        os::Duration staleInviteServer = std::chrono::seconds(180);
        os::Duration staleServer = std::chrono::seconds(32);
        size_t maxMessageSize = StreamFramer::kDefaultMaxMessageSize;
        // At most this many server transactions are open at once; a request
        // that would open one more is answered 503 with a Retry-After of
        // overloadRetryAfter (whole seconds) and goes no further.
        size_t maxServerTransactions = 1024;
        os::Duration overloadRetryAfter = std::chrono::seconds(10);
        // The option tags the owner supports: a request (but an ACK or a
        // CANCEL) whose Require names another is answered 420 with an
        // Unsupported header naming them, and goes no further.
        std::vector<std::string> supported;
    };

    // Writes the bytes of one message; false when they could not be written.
    using Transport = std::function<bool(std::string_view bytes)>;

    enum class Origin {
        Network,           // received from the peer
        Timeout,           // a local 408: no final answer in time
        TransportFailure,  // a local 503: the request could not be sent
    };
    struct Incoming {
        Message message;
        Origin origin = Origin::Network;
    };

    explicit TransactionEngine(Transport transport);
    TransactionEngine(Transport transport, Settings settings);
    ~TransactionEngine();
    TransactionEngine(const TransactionEngine&) = delete;
    TransactionEngine& operator=(const TransactionEngine&) = delete;

    // Sends a request or a response. False when the message is refused (a
    // request without Via branch, Call-ID, CSeq, From or To, or with the
    // branch of a client transaction still running; a response after the
    // final one of its transaction) or could not be written. A message
    // handed over while the engine is busy (from inside its transport) is
    // queued, sent as soon as the engine is done, and the call gives true.
    [[nodiscard]] bool send(const Message& message);

    // Feeds bytes of the stream. False on a framing error (the stream is
    // broken: resetStream() before using another connection) or when a
    // framed message is malformed or refused (that message is dropped).
    // Refused are messages of a version other than SIP/2.0, requests whose
    // Request-URI is not a sip or sips URI or whose Require names what is
    // not supported (answered 505, 416 and 420 at once, outside any
    // transaction, but an ACK) and responses with more than one Via. A request whose branch is the
    // bare magic cookie is matched to its server transaction the RFC 2543 way (Request-URI, To tag,
    // From tag, Call-ID, CSeq and top Via). A request past the bound of open server transactions is
    // answered 503 and dropped, the call giving true (the stream is sound).
    [[nodiscard]] bool receiveBytes(std::string_view bytes);
    // Feeds one framed message.
    [[nodiscard]] bool receiveMessage(std::string_view text);
    // Forgets partial stream data and a framing error (a new connection).
    void resetStream();

    // Runs the timers that are due now.
    void process();
    // When process() must run next; none while no timer is running.
    std::optional<os::MonoTime> nextDeadline() const;

    // The next delivered message, in order of delivery.
    std::optional<Incoming> receiveAny();
    size_t readyCount() const;

    const Statistics& statistics() const;
    size_t clientTransactionCount() const;
    size_t serverTransactionCount() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sip
