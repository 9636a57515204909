#pragma once
// Internal to the SIP layer: what the transaction engine uses around its
// transactions: views and copies of oSIP messages, a one-line summary for
// the log, and how it finds the transaction of a received message by key
// (RFC 3261 sections 17.1.3 and 17.2.3) without walking its transactions.
//
//   - A server transaction is keyed by branch, sent-by and method (an ACK
//     looks for its INVITE's), and for a branch that is not of RFC 3261 also
//     by Call-ID, CSeq number and From tag.
//   - A client transaction is keyed by branch and CSeq method.
//   - A request with the bare magic cookie for branch is matched the RFC
//     2543 way: the server transactions of its Call-ID and CSeq number are
//     the candidates, and matchesRfc2543() picks among them.

#include <sys/time.h>

#include <ctime>
#include <optional>

#include <osip2/osip.h>

#include <string>

#include "platform/sip/Message.h"

namespace sip::detail {

// A view of an oSIP message that the engine does not own.
class Borrowed {
  public:
    explicit Borrowed(osip_message_t* raw) : message_(Message::adopt(raw)) {}
    ~Borrowed() { message_.release(); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    const Message& operator*() const { return message_; }
    const Message* operator->() const { return &message_; }

  private:
    Message message_;
};

// A copy of an oSIP message (empty when it cannot be made).
Message cloneOf(const osip_message_t* raw);
// "INVITE call-id=… branch=…" or "200 OK (INVITE) call-id=… branch=…".
std::string summary(const Message& m);

// What a message must have for the transaction layer to take it; `why`
// says what it lacks. `top`, where given, gets the top Via read, which the
// keys below then take without reading it again. A message read from the
// network must have a From and a To that read as names and addresses; one
// the engine sends (`sent`), built by this side, need only have them.
bool wellFormed(const Message& m, std::string& why, std::optional<Via>* top = nullptr,
                bool sent = false);

// The key of the server transaction of a request (or of a response to it).
std::string serverKey(const Message& m);
// The key of the server transaction that a request whose top Via and
// CSeq are `m`'s but whose method is `method` belongs to (an ACK's INVITE).
std::string serverKey(const Message& m, std::string_view method);
// The same with `m`'s top Via read already (as `top`).
std::string serverKey(const Message& m, const std::optional<Via>& top, std::string_view method);
std::string clientKey(const Message& m);
// The candidates' key of the RFC 2543 matching: Call-ID and CSeq number.
std::string rfc2543Key(const Message& m);

// Whether a request matches the server transaction the RFC 2543 way:
// Request-URI (in its escaped form), To tag (of the response sent, for an
// ACK), From tag, Call-ID, CSeq and top Via.
bool matchesRfc2543(const osip_transaction_t* tr, const osip_message_t* request);

}  // namespace sip::detail
