#pragma once
// A SIP message: an owning, copyable wrapper of an oSIP message with the
// accessors the protocol service uses.
//
// Header names are kept as written (an extension header received as
// "Z-Ping-Expires" is read back as "Z-Ping-Expires"); compact forms ("i",
// "k", "x", …) are stored under their full names. Any header can be read
// and written by name; "extension headers" are those that isKnownHeader()
// (HeaderNames.h) does not list, and they are read with their raw values.
//
// A default-constructed Message holds no message: it is neither a request
// nor a response, its accessors give empty values, and the first mutator
// makes a blank message to change.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sip/Method.h"
#include "platform/sip/NameAddr.h"
#include "platform/sip/ReasonPhrase.h"
#include "platform/sip/Uri.h"
#include "platform/sip/Via.h"

struct osip_message;

namespace sip {

struct HeaderField {
    std::string name;
    std::string value;

    bool operator==(const HeaderField&) const = default;
};

// A MIME type "type/subtype;params" (type and subtype compare without regard to case).
struct MimeType {
    std::string type;
    std::string subtype;
    Params params;

    static std::optional<MimeType> parse(std::string_view text);
    std::string toString() const;
    bool is(std::string_view t, std::string_view s) const;

    bool operator==(const MimeType&) const = default;
};

// One part of a multipart body (or the whole of a single body).
struct BodyPart {
    MimeType type;
    std::string body;
    std::vector<HeaderField> headers;  // part headers other than Content-Type

    bool operator==(const BodyPart&) const = default;
};

// The value of a Session-Expires header.
struct SessionExpires {
    uint32_t interval = 0;
    std::string refresher;  // "uac", "uas" or empty when absent
};

class Message {
  public:
    Message();
    ~Message();
    Message(const Message& other);
    Message& operator=(const Message& other);
    Message(Message&& other) noexcept;
    Message& operator=(Message&& other) noexcept;

    // A request with only its request line ("SIP/2.0").
    static Message request(std::string_view method, const Uri& requestUri);
    // A response with only its status line; an empty reason gives the
    // default phrase of the code.
    static Message response(int statusCode, std::string_view reason = {});
    // At most this many header field values (counted after oSIP splits a
    // header at its commas) are taken; a message with more is refused.
    static constexpr size_t kMaxHeaderFields = 256;
    // At most this many parameters are taken in one header field value (in
    // each value of a header split at its commas; an authentication header,
    // Authorization, WWW-Authenticate, Authentication-Info and their proxy
    // forms, counts the items of its comma-separated list), and at most
    // this many parameters and as many headers in one URI; a message with
    // more is refused. The authentication headers are kept as written.
    static constexpr size_t kMaxParameters = 64;

    // Parses one complete message (as the stream framer delivers it).
    // Refused, besides what oSIP refuses: a start line across lines, a
    // version other than SIP/2.0, a status code other than three digits
    // 100 to 699, a CSeq number of 2^31 or more, a Content-Length, Expires
    // (below 2^32) or Max-Forwards (0 to 255) that is not all digits, a
    // message without From, To, Call-ID, CSeq or Via, a single-valued
    // header (From, To, Call-ID, CSeq, Max-Forwards, Content-Length,
    // Content-Type, Expires, …) written twice, an escaped NUL ("%00") in
    // the Request-URI or in a URI of a name-address header, NUL in a header
    // (but as a quoted-pair, which is left out), more than kMaxHeaderFields
    // header fields, parameters past kMaxParameters, and headers in a sip
    // URI outside angle brackets (in the Request-URI, or in a name-address
    // header written without them).
    static std::optional<Message> parse(std::string_view text, std::string* error = nullptr);
    // The wire form of the answer to a request text that parse() refused:
    // 505 for another version, 416 when its Request-URI has a scheme other
    // than sip and sips, else 400, made from the request's own Via, From,
    // To, Call-ID and CSeq fields as written (the first of each; a tag
    // added to a To without one; a field the request lacks left out). None
    // for a text that is no request, an ACK, or a request without a Via or
    // a CSeq that can be read.
    static std::optional<std::string> refusalAnswer(std::string_view text);

    bool empty() const { return m_ == nullptr; }
    bool isRequest() const;
    bool isResponse() const;
    // The wire form; "" for an empty message.
    std::string toString() const;

    // Start line.
    std::string methodName() const;  // request line method; "" for a response
    Method method() const;
    std::optional<Uri> requestUri() const;
    void setRequestUri(const Uri& uri);
    std::string sipVersion() const;
    int statusCode() const;  // 0 for a request
    std::string reasonPhrase() const;
    void setStatus(int code, std::string_view reason = {});

    // Call-ID and CSeq.
    std::string callId() const;
    void setCallId(std::string_view callId);
    uint32_t cseq() const;
    std::string cseqMethodName() const;
    Method cseqMethod() const;
    void setCSeq(uint32_t sequence);
    void setCSeq(uint32_t sequence, std::string_view method);

    // From and To.
    std::optional<NameAddr> from() const;
    void setFrom(const NameAddr& from);
    std::optional<NameAddr> to() const;
    void setTo(const NameAddr& to);
    std::string fromTag() const;
    std::string toTag() const;
    void setFromTag(std::string_view tag);
    void setToTag(std::string_view tag);
    // A field of names and addresses of `other` as it was read, none where
    // it has none: an answer, an ACK or a CANCEL repeats its request's
    // From, To and routes as they stand, without reading them over.
    enum class AddressField { From, To, Route, RecordRoute };
    void copyAddress(const Message& other, AddressField field);
    // Whether the message has the field (at least one, for a list), read or not.
    bool hasAddress(AddressField field) const;
    // `address` first in a list field (Route, Record-Route; nothing for
    // From and To, which setFrom and setTo write); the entries already
    // there stay as read.
    void prependAddress(AddressField field, const NameAddr& address);
    // The entries of a list field that read as names and addresses and
    // that `match`; the others stay as read.
    void removeAddresses(AddressField field, const std::function<bool(const NameAddr&)>& match);

    // Via. The branch of the top Via is the transaction identifier.
    std::vector<Via> vias() const;
    void setVias(const std::vector<Via>& vias);
    // Every Via of `other` as it was read, in order, those that Via does not
    // read too (vias() leaves them out): a response repeats its request's.
    void copyVias(const Message& other);
    // The top Via of `other` alone, as it was read (an ACK of a failure
    // answer and a CANCEL carry their request's); none where it has none.
    void copyTopVia(const Message& other);
    std::optional<Via> topVia() const;
    // The top Via replaced (or one added), added above the others, or
    // taken off; the others stay as they were read (a proxy's own Via).
    void setTopVia(const Via& via);
    void addTopVia(const Via& via);
    void removeTopVia();
    std::string branch() const;
    void setBranch(std::string_view branch);
    bool topViaHasParam(std::string_view name) const;
    void removeTopViaParam(std::string_view name);
    std::string transactionId() const { return branch(); }

    // Contact, Route and Record-Route, in order.
    std::vector<NameAddr> contacts() const;
    void setContacts(const std::vector<NameAddr>& contacts);
    std::vector<NameAddr> routes() const;
    void setRoutes(const std::vector<NameAddr>& routes);
    std::vector<NameAddr> recordRoutes() const;
    void setRecordRoutes(const std::vector<NameAddr>& routes);

    // Any header by name (compact forms and letter case do not matter).
    // The writers refuse a name that is not a token or a value holding CR,
    // LF or NUL, and return false.
    bool hasHeader(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;               // the first value
    [[nodiscard]] bool setHeader(std::string_view name, std::string_view value);  // replaces all
    [[nodiscard]] bool addHeader(std::string_view name,
                                 std::string_view value);  // after the others
    // Before the other values of that header; only for headers that are
    // not stored in a parsed form (Via, From, To, Contact, Route, … are).
    [[nodiscard]] bool addHeaderFront(std::string_view name, std::string_view value);
    void removeHeader(std::string_view name);

    // Extension headers in the order they stand, each value as written.
    std::vector<HeaderField> extensionHeaders() const;
    // Removes every extension header; gives the names removed, in order.
    std::vector<std::string> removeExtensionHeaders();

    // Typed access to the headers the dialogs and registrations use. A
    // setter given a value the writers refuse leaves the message as it was.
    std::optional<uint32_t> expires() const;
    void setExpires(uint32_t seconds);
    std::optional<uint32_t> maxForwards() const;
    void setMaxForwards(uint32_t hops);
    std::optional<SessionExpires> sessionExpires() const;
    void setSessionExpires(uint32_t interval, std::string_view refresher = {});
    std::optional<uint32_t> minSE() const;
    void setMinSE(uint32_t seconds);
    std::optional<uint32_t> retryAfter() const;
    std::vector<std::string> supported() const;  // the option tags of every Supported header
    void setSupported(const std::vector<std::string>& tags);  // an empty list removes the header
    std::vector<std::string> allow() const;
    void setAllow(const std::vector<std::string>& methods);
    std::string userAgent() const;
    void setUserAgent(std::string_view userAgent);
    std::string event() const;
    void setEvent(std::string_view event);

    // Body.
    std::optional<MimeType> contentType() const;
    bool hasBody() const;
    // The body as it goes on the wire (a multipart body with its boundaries).
    std::string body() const;
    size_t contentLength() const { return body().size(); }
    [[nodiscard]] bool setBody(std::string_view contentType, std::string_view body);
    void clearBody();
    bool isMultipart() const;
    // The parts of a multipart body in order; a single body gives one part;
    // no body gives none.
    std::vector<BodyPart> bodyParts() const;
    // Makes a multipart body ("multipart/<subtype>") of the parts, in order,
    // with a random boundary that occurs in none of them.
    [[nodiscard]] bool setMultipartBody(const std::vector<BodyPart>& parts,
                                        std::string_view subtype = "mixed");

    // The oSIP message (for the transaction engine); null when empty.
    osip_message* raw() const { return m_; }
    // Takes ownership of an oSIP message.
    static Message adopt(osip_message* raw);
    // Gives up ownership; the Message is empty afterwards.
    osip_message* release();

  private:
    osip_message* m_ = nullptr;

    osip_message* ensure();
    void touch() const;
};

}  // namespace sip
