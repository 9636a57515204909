/*
 * Wraps one oSIP message in an owning C++ value and translates between oSIP's C structures and the
 * SIP layer's own types. Reads return copies, often by having oSIP write a field as text and
 * parsing that text again. Writes usually go through ensure(), which makes a blank message when
 * there is none, and end with touch(), so that the next toString() sees the change. A header can
 * stand in one of two stores, oSIP's parsed fields or its generic header list, and the by-name
 * accessors cover both. The typed header accessors further down are built on those by-name ones.
 */
#include "platform/sip/Message.h"

#include <osipparser2/osip_parser.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

#include "platform/sip/HeaderNames.h"
#include "platform/sip/OsipFields.h"
#include "platform/sip/OsipSupport.h"

namespace sip {

using namespace detail;

namespace {

// The leading digits of the text; a value too large for 32 bits reads as
// 2^32 - 1 (delta-seconds, RFC 3261 section 25.1).
std::optional<uint32_t> parseUInt(std::string_view text) {
    // Scanning stops at the first character that is not a digit, so "3600;x" gives 3600, while
    // "abc", "-5" and an empty text give nothing.
    text = trimBlanks(text);
    size_t end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == 0) {
        return std::nullopt;
    }
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    // from_chars leaves the value untouched when it overflows, so the cap is returned explicitly:
    // "4294967296" gives 4294967295, not 0.
    if (ec == std::errc::result_out_of_range) {
        return std::numeric_limits<uint32_t>::max();
    }
    if (ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// Splits "a, b ,c" into its trimmed, non-empty items.
void splitTokens(std::string_view value, std::vector<std::string>& out) {
    // Items are appended to what the list already holds, so a caller can gather several header
    // fields into one list.
    size_t pos = 0;
    // The position may equal the size once, after a trailing comma: "a," yields "a", then an empty
    // item that is skipped, and the position moves to 3 and ends the loop.
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos)
            comma = value.size();
        const std::string_view item = trimBlanks(value.substr(pos, comma - pos));
        if (!item.empty()) {
            out.emplace_back(item);
        }
        pos = comma + 1;
    }
}

std::string joinTokens(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out.append(", ");
        out.append(item);
    }
    return out;
}

// A Via as oSIP reads its text; null when oSIP refuses it.
osip_via_t* parsedVia(const Via& via) {
    // The caller owns the result and must free it or hand it to a message's list. A refusal by
    // oSIP returns null, while a failed allocation throws, so callers can skip the one and not
    // mistake it for the other.
    osip_via_t* v = nullptr;
    if (osip_via_init(&v) != 0) {
        throw std::bad_alloc();
    }
    const std::string text = via.toString();
    if (osip_via_parse(v, text.c_str()) != 0) {
        osip_via_free(v);
        return nullptr;
    }
    return v;
}

}  // namespace

// --- MimeType --------------------------------------------------------------

std::optional<MimeType> MimeType::parse(std::string_view text) {
    text = trimBlanks(text);
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    // The search starts at the slash so that the length below cannot go negative. For
    // "multipart/mixed;boundary=x" the slash is at 9 and the semicolon at 15, which makes the
    // subtype 5 characters, "mixed"; the parameters are parsed from the semicolon on.
    const size_t semi = text.find(';', slash);
    MimeType mt;
    mt.type = std::string(trimBlanks(text.substr(0, slash)));
    mt.subtype = std::string(trimBlanks(text.substr(
        slash + 1, semi == std::string_view::npos ? std::string_view::npos : semi - slash - 1)));
    if (!isToken(mt.type) || !isToken(mt.subtype)) {
        return std::nullopt;
    }
    if (semi != std::string_view::npos) {
        mt.params = parseParams(text.substr(semi));
    }
    return mt;
}

std::string MimeType::toString() const {
    std::string out = type + "/" + subtype;
    out.append(paramsToString(params));
    return out;
}

bool MimeType::is(std::string_view t, std::string_view s) const {
    return equalsIgnoreCase(type, t) && equalsIgnoreCase(subtype, s);
}

// --- Message ---------------------------------------------------------------

Message::Message() = default;

// The pointer is null after a move or release(), so a message that was handed on is not freed
// twice.
Message::~Message() {
    if (m_ != nullptr) {
        osip_message_free(m_);
    }
}

// A deep copy: the two messages share no oSIP memory afterwards. Copying an empty Message leaves
// the pointer at its in-class null.
Message::Message(const Message& other) {
    if (other.m_ != nullptr) {
        if (osip_message_clone(other.m_, &m_) != 0) {
            m_ = nullptr;
            throw std::bad_alloc();
        }
    }
}

Message& Message::operator=(const Message& other) {
    if (this != &other) {
        // The clone is made before the old message is given up, so a failed allocation throws with
        // this object unchanged. The move then frees the old message.
        Message copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Message::Message(Message&& other) noexcept : m_(other.m_) {
    other.m_ = nullptr;
}

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        if (m_ != nullptr) {
            osip_message_free(m_);
        }
        m_ = other.m_;
        other.m_ = nullptr;
    }
    return *this;
}

// The pointer is taken as it is, neither cloned nor checked, and the caller must not free it
// afterwards. Null gives an empty Message.
Message Message::adopt(osip_message* raw) {
    Message msg;
    msg.m_ = raw;
    return msg;
}

// The caller becomes the owner and has to free the result with osip_message_free, or pass it to
// something that does. It is null if the Message was empty.
osip_message* Message::release() {
    osip_message* raw = m_;
    m_ = nullptr;
    return raw;
}

// Creates the message on the first write. The library is initialized first because a
// default-constructed Message has not touched oSIP until then. The pointer returned still belongs
// to this object.
osip_message* Message::ensure() {
    if (m_ == nullptr) {
        detail::ensureOsipInitialized();
        if (osip_message_init(&m_) != 0) {
            m_ = nullptr;
            throw std::bad_alloc();
        }
    }
    return m_;
}

// oSIP keeps the text it last wrote for a message and may return it again. This marks that text as
// stale, so a method that changes a field must call it after the change or toString() can give the
// old wire form. It can be const because the change is in the oSIP message, not in the pointer.
void Message::touch() const {
    if (m_ != nullptr) {
        osip_message_force_update(m_);
    }
}

Message Message::request(std::string_view method, const Uri& requestUri) {
    Message msg;
    osip_message_t* m = msg.ensure();
    // oSIP stores the pointers given for the method and the version without copying them, which is
    // why each gets a string of its own that the message then owns.
    osip_message_set_method(m, dup(method));
    osip_message_set_version(m, dup("SIP/2.0"));
    msg.setRequestUri(requestUri);
    return msg;
}

Message Message::response(int statusCode, std::string_view reason) {
    Message msg;
    osip_message_t* m = msg.ensure();
    osip_message_set_version(m, dup("SIP/2.0"));
    msg.setStatus(statusCode, reason);
    return msg;
}

// The status code decides the kind of message. A blank one made by ensure() has code 0 and no
// method, so it is neither a request nor a response.
bool Message::isRequest() const {
    return m_ != nullptr && m_->status_code == 0 && m_->sip_method != nullptr;
}

bool Message::isResponse() const {
    return m_ != nullptr && m_->status_code != 0;
}

std::string Message::toString() const {
    if (m_ == nullptr) {
        return {};
    }
    char* out = nullptr;
    size_t length = 0;
    if (osip_message_to_str(m_, &out, &length) != 0) {
        osip_free(out);
        return {};
    }
    // The length oSIP reports is used instead of the terminator, since a body may contain NUL
    // bytes that would cut the text short.
    std::string text(out, length);
    osip_free(out);
    return text;
}

std::string Message::methodName() const {
    return (isRequest() && m_->sip_method != nullptr) ? std::string(m_->sip_method) : std::string();
}

Method Message::method() const {
    return isRequest() ? methodFromName(m_->sip_method) : Method::Unknown;
}

// The URI is written out and parsed again, so the result is independent of the message. Nothing is
// returned for a response, and also when Uri cannot read what oSIP wrote.
std::optional<Uri> Message::requestUri() const {
    if (!isRequest() || m_->req_uri == nullptr) {
        return std::nullopt;
    }
    char* out = nullptr;
    if (osip_uri_to_str(m_->req_uri, &out) != 0) {
        osip_free(out);
        return std::nullopt;
    }
    return Uri::parse(takeOsipString(out));
}

void Message::setRequestUri(const Uri& uri) {
    osip_message_t* m = ensure();
    osip_uri_t* u = nullptr;
    if (osip_uri_init(&u) != 0) {
        throw std::bad_alloc();
    }
    // The new URI is parsed before the old one is freed, so a text oSIP refuses leaves the present
    // Request-URI in place.
    const std::string text = uri.toString();
    if (osip_uri_parse(u, text.c_str()) != 0) {
        osip_uri_free(u);
        return;
    }
    if (m->req_uri != nullptr) {
        osip_uri_free(m->req_uri);
    }
    m->req_uri = u;
    touch();
}

std::string Message::sipVersion() const {
    return (m_ != nullptr && m_->sip_version != nullptr) ? std::string(m_->sip_version)
                                                         : std::string();
}

int Message::statusCode() const {
    return m_ != nullptr ? m_->status_code : 0;
}

std::string Message::reasonPhrase() const {
    return (m_ != nullptr && m_->reason_phrase != nullptr) ? std::string(m_->reason_phrase)
                                                           : std::string();
}

// A nonzero code set on a request makes it count as a response from then on, because isRequest()
// requires code 0; the stored method is not cleared.
void Message::setStatus(int code, std::string_view reason) {
    osip_message_t* m = ensure();
    osip_message_set_status_code(m, code);
    std::string_view phrase = reason.empty() ? defaultReasonPhrase(code) : reason;
    // A phrase that is not a safe header value would break the status line, so the code's default
    // phrase takes its place and the status is still set.
    if (!isSafeHeaderValue(phrase)) {
        phrase = defaultReasonPhrase(code);
    }
    osip_free(m->reason_phrase);
    m->reason_phrase = dup(phrase);
    touch();
}

std::string Message::callId() const {
    if (m_ == nullptr || m_->call_id == nullptr) {
        return {};
    }
    return toStr(toStrOf(&osip_call_id_to_str), m_->call_id);
}

void Message::setCallId(std::string_view callId) {
    // Checked before ensure(), so a refused value does not turn an empty Message into a blank one.
    if (callId.empty() || !isSafeHeaderValue(callId)) {
        return;
    }
    osip_message_t* m = ensure();
    osip_call_id_t* id = nullptr;
    if (osip_call_id_init(&id) != 0) {
        throw std::bad_alloc();
    }
    const std::string text(callId);
    if (osip_call_id_parse(id, text.c_str()) != 0) {
        osip_call_id_free(id);
        return;
    }
    osip_call_id_free(m->call_id);
    m->call_id = id;
    touch();
}

// oSIP keeps the number as text. A missing CSeq and one without leading digits both read as 0, so
// 0 does not prove that the header is there.
uint32_t Message::cseq() const {
    if (m_ == nullptr || m_->cseq == nullptr || m_->cseq->number == nullptr) {
        return 0;
    }
    return parseUInt(m_->cseq->number).value_or(0);
}

std::string Message::cseqMethodName() const {
    if (m_ == nullptr || m_->cseq == nullptr || m_->cseq->method == nullptr) {
        return {};
    }
    return m_->cseq->method;
}

Method Message::cseqMethod() const {
    return methodFromName(cseqMethodName());
}

// Keeps the method already in the CSeq and falls back to the request line's. On a response without
// a CSeq both are empty, so such a message needs the overload that names the method.
void Message::setCSeq(uint32_t sequence) {
    const std::string method = cseqMethodName();
    setCSeq(sequence, method.empty() ? methodName() : method);
}

void Message::setCSeq(uint32_t sequence, std::string_view method) {
    if (!isToken(method)) {
        return;
    }
    osip_message_t* m = ensure();
    if (m->cseq == nullptr && osip_cseq_init(&m->cseq) != 0) {
        throw std::bad_alloc();
    }
    replaceString(m->cseq->number, std::to_string(sequence));
    replaceString(m->cseq->method, method);
    touch();
}

std::optional<NameAddr> Message::from() const {
    return m_ ? nameAddrOf(m_->from) : std::nullopt;
}

std::optional<NameAddr> Message::to() const {
    return m_ ? nameAddrOf(m_->to) : std::nullopt;
}

// The new address is parsed first and the old one freed only once that has worked, so an address
// that cannot be parsed leaves the field as it was.
void Message::setFrom(const NameAddr& from) {
    osip_message_t* m = ensure();
    if (osip_from_t* f = parseNameAddr(from)) {
        osip_from_free(m->from);
        m->from = f;
        touch();
    }
}

// oSIP uses one structure for From and To, so the From parser and the From free function serve
// here too.
void Message::setTo(const NameAddr& to) {
    osip_message_t* m = ensure();
    if (osip_from_t* f = parseNameAddr(to)) {
        osip_from_free(m->to);
        m->to = f;
        touch();
    }
}

std::string Message::fromTag() const {
    return m_ ? tagOf(m_->from) : std::string();
}

std::string Message::toTag() const {
    return m_ ? tagOf(m_->to) : std::string();
}

// Does nothing on an empty Message, unlike setFrom(), which makes one: a tag needs an address to
// belong to.
void Message::setFromTag(std::string_view tag) {
    if (m_ != nullptr && isToken(tag)) {
        setTagOf(m_->from, tag);
        touch();
    }
}

void Message::setToTag(std::string_view tag) {
    if (m_ != nullptr && isToken(tag)) {
        setTagOf(m_->to, tag);
        touch();
    }
}

// Positions here need not match those in the message. If the first of three Vias cannot be read,
// the first element is the second Via, while topVia() gives nothing.
std::vector<Via> Message::vias() const {
    std::vector<Via> out;
    if (m_ == nullptr) {
        return out;
    }
    for (const auto& text : typedValues(m_, Typed::Via)) {
        if (auto via = Via::parse(text)) {
            out.push_back(std::move(*via));
        }
    }
    return out;
}

// The old list is freed before the new one is built, and a Via that oSIP refuses is left out while
// the rest keep their order. An empty vector removes all Vias.
void Message::setVias(const std::vector<Via>& vias) {
    osip_message_t* m = ensure();
    osip_list_special_free(&m->vias, freeOf(&osip_via_free));
    for (const auto& via : vias) {
        if (osip_via_t* v = parsedVia(via)) {
            osip_list_add(&m->vias, v, -1);
        }
    }
    touch();
}

namespace {

osip_via_t* clonedVia(const osip_via_t* via) {
    osip_via_t* copy = nullptr;
    if (osip_via_clone(via, &copy) != 0) {
        throw std::bad_alloc();
    }
    return copy;
}

osip_from_t* clonedAddress(const osip_from_t* address) {
    osip_from_t* copy = nullptr;
    if (osip_from_clone(address, &copy) != 0) {
        throw std::bad_alloc();
    }
    return copy;
}

// Where each field of names and addresses is kept: a single field or a list.
struct AddressSlot {
    // Pointers to members, so one piece of code can serve all four fields. In each row exactly one
    // of the two is set, and the code that uses a row picks its branch by testing which one is
    // null.
    osip_from_t* osip_message_t::*single;
    osip_list_t osip_message_t::*list;
};

// In the order of Message::AddressField.
constexpr AddressSlot kAddressSlots[] = {
    {&osip_message_t::from, nullptr},
    {&osip_message_t::to, nullptr},
    {nullptr, &osip_message_t::routes},
    {nullptr, &osip_message_t::record_routes},
};
// Compares the number of rows with the last enumerator, not their order. Rows and enumerators have
// to be kept in the same sequence by hand, with RecordRoute last.
static_assert(std::size(kAddressSlots) ==
              static_cast<size_t>(Message::AddressField::RecordRoute) + 1);

// The first `count` Vias of `from` (all of them for -1) as `to`'s, as read.
void cloneVias(osip_message_t* to, const osip_message_t* from, int count) {
    // The target list is emptied before anything is read, so the source must be a different
    // message, which both callers check. A null source leaves the target without Vias.
    osip_list_special_free(&to->vias, freeOf(&osip_via_free));
    if (from == nullptr) {
        return;
    }
    const int size = osip_list_size(&from->vias);
    // With three Vias in the source, -1 takes 3 and 1 takes 1; with none, 1 takes 0, so no index
    // runs past the end.
    const int taken = count < 0 ? size : std::min(count, size);
    for (int i = 0; i < taken; ++i) {
        const auto* via = static_cast<const osip_via_t*>(osip_list_get(&from->vias, i));
        osip_list_add(&to->vias, clonedVia(via), -1);
    }
}

}  // namespace

void Message::copyVias(const Message& other) {
    if (&other != this) {
        cloneVias(ensure(), other.m_, -1);
        touch();
    }
}

void Message::copyTopVia(const Message& other) {
    if (&other != this) {
        cloneVias(ensure(), other.m_, 1);
        touch();
    }
}

// Looks at the stored field and not at its parsed form, so it can be true where from() or routes()
// yields nothing readable.
bool Message::hasAddress(AddressField field) const {
    if (m_ == nullptr) {
        return false;
    }
    const AddressSlot& slot = kAddressSlots[static_cast<size_t>(field)];
    return slot.single != nullptr ? m_->*slot.single != nullptr
                                  : osip_list_size(&(m_->*slot.list)) > 0;
}

// The address is parsed before ensure() runs, so one that cannot be parsed neither changes the
// list nor makes a message.
void Message::prependAddress(AddressField field, const NameAddr& address) {
    const AddressSlot& slot = kAddressSlots[static_cast<size_t>(field)];
    if (slot.list == nullptr) {
        return;
    }
    if (osip_from_t* parsed = parseNameAddr(address)) {
        osip_list_add(&(ensure()->*slot.list), parsed, 0);
        touch();
    }
}

void Message::removeAddresses(AddressField field,
                              const std::function<bool(const NameAddr&)>& match) {
    const AddressSlot& slot = kAddressSlots[static_cast<size_t>(field)];
    if (m_ == nullptr || slot.list == nullptr) {
        return;
    }
    osip_list_t* list = &(m_->*slot.list);
    bool removed = false;
    // The index moves on only past an entry that stays, because a removal shifts the next one into
    // its place. With A, B, C and a match on A and B, index 0 is removed twice, then C is kept and
    // the loop ends.
    for (int i = 0; i < osip_list_size(list);) {
        auto* entry = static_cast<osip_from_t*>(osip_list_get(list, i));
        const std::optional<NameAddr> read = nameAddrOf(entry);
        if (read && match(*read)) {
            // Removing from an oSIP list drops the node and not the element, so the element is
            // freed separately.
            osip_from_free(entry);
            osip_list_remove(list, i);
            removed = true;
        } else {
            ++i;
        }
    }
    if (removed) {
        touch();
    }
}

// The field ends up as it is in the other message, which includes being cleared when the other
// lacks it. Copying from itself has to stop here, since the list branch frees the target before it
// reads the source.
void Message::copyAddress(const Message& other, AddressField field) {
    if (&other == this) {
        return;
    }
    osip_message_t* m = ensure();
    const AddressSlot& slot = kAddressSlots[static_cast<size_t>(field)];
    if (slot.single != nullptr) {
        const osip_from_t* source = other.m_ != nullptr ? other.m_->*slot.single : nullptr;
        // Cloned before the old address is freed, so a failed allocation leaves the field intact.
        osip_from_t* copy = source != nullptr ? clonedAddress(source) : nullptr;
        osip_from_free(m->*slot.single);
        m->*slot.single = copy;
    } else {
        osip_list_t* list = &(m->*slot.list);
        osip_list_special_free(list, freeOf(&osip_from_free));
        if (other.m_ != nullptr) {
            forEach<osip_from_t>(&(other.m_->*slot.list), [&](osip_from_t* address) {
                osip_list_add(list, clonedAddress(address), -1);
            });
        }
    }
    touch();
}

// Gives nothing both when there is no Via and when the first one cannot be read; it does not go on
// to the second.
std::optional<Via> Message::topVia() const {
    if (m_ == nullptr || osip_list_size(&m_->vias) == 0) {
        return std::nullopt;
    }
    return Via::parse(toStr(toStrOf(&osip_via_to_str), osip_list_get(&m_->vias, 0)));
}

// The old top Via goes first, so the new one can be put at position 0 above the rest. On an empty
// Message the removal does nothing and the addition makes the message.
void Message::setTopVia(const Via& via) {
    removeTopVia();
    addTopVia(via);
}

void Message::addTopVia(const Via& via) {
    osip_message_t* m = ensure();
    if (osip_via_t* v = parsedVia(via)) {
        osip_list_add(&m->vias, v, 0);
        touch();
    }
}

void Message::removeTopVia() {
    if (m_ == nullptr || osip_list_size(&m_->vias) == 0) {
        return;
    }
    osip_via_free(static_cast<osip_via_t*>(osip_list_get(&m_->vias, 0)));
    osip_list_remove(&m_->vias, 0);
    touch();
}

// An absent branch, one without a value and a message without Vias all give an empty string, so
// callers cannot tell them apart.
std::string Message::branch() const {
    if (m_ == nullptr || osip_list_size(&m_->vias) == 0) {
        return {};
    }
    auto* via = static_cast<osip_via_t*>(osip_list_get(&m_->vias, 0));
    osip_generic_param_t* b = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &b);
    return (b != nullptr && b->gvalue != nullptr) ? std::string(b->gvalue) : std::string();
}

// Changes the top Via in place and leaves its other parameters alone. Without a Via nothing is
// added, so the Via has to be set first.
void Message::setBranch(std::string_view branch) {
    if (m_ == nullptr || osip_list_size(&m_->vias) == 0 || !isToken(branch)) {
        return;
    }
    auto* via = static_cast<osip_via_t*>(osip_list_get(&m_->vias, 0));
    osip_generic_param_t* b = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &b);
    if (b != nullptr) {
        replaceString(b->gvalue, branch);
    } else {
        // oSIP takes over both strings and frees them with the Via, hence the separate copies.
        osip_via_param_add(via, dup("branch"), dup(branch));
    }
    touch();
}

// The name alone decides, so a parameter without a value, such as a bare "rport", counts as
// present.
bool Message::topViaHasParam(std::string_view name) const {
    if (m_ == nullptr || osip_list_size(&m_->vias) == 0) {
        return false;
    }
    auto* via = static_cast<osip_via_t*>(osip_list_get(&m_->vias, 0));
    bool found = false;
    forEach<osip_generic_param_t>(&via->via_params, [&](osip_generic_param_t* p) {
        found = found || (p->gname != nullptr && equalsIgnoreCase(p->gname, name));
    });
    return found;
}

void Message::removeTopViaParam(std::string_view name) {
    if (m_ == nullptr || osip_list_size(&m_->vias) == 0) {
        return;
    }
    auto* via = static_cast<osip_via_t*>(osip_list_get(&m_->vias, 0));
    // Via parameters and URI parameters are the same oSIP structure, which is why the URI
    // parameter's free function is the right one. Every parameter of that name goes, not just the
    // first.
    removeIf<osip_generic_param_t>(
        &via->via_params,
        [&](osip_generic_param_t* p) {
            return p->gname != nullptr && equalsIgnoreCase(p->gname, name);
        },
        &osip_uri_param_free);
    touch();
}

std::vector<NameAddr> Message::contacts() const {
    return m_ ? nameAddrList(&m_->contacts, true) : std::vector<NameAddr>{};
}

void Message::setContacts(const std::vector<NameAddr>& contacts) {
    setNameAddrList(&ensure()->contacts, contacts);
    touch();
}

std::vector<NameAddr> Message::routes() const {
    return m_ ? nameAddrList(&m_->routes, false) : std::vector<NameAddr>{};
}

void Message::setRoutes(const std::vector<NameAddr>& routes) {
    setNameAddrList(&ensure()->routes, routes);
    touch();
}

std::vector<NameAddr> Message::recordRoutes() const {
    return m_ ? nameAddrList(&m_->record_routes, false) : std::vector<NameAddr>{};
}

void Message::setRecordRoutes(const std::vector<NameAddr>& routes) {
    setNameAddrList(&ensure()->record_routes, routes);
    touch();
}

// A header present with an empty value counts, because headerValues() returns an empty string for
// it.
bool Message::hasHeader(std::string_view name) const {
    return !headerValues(name).empty();
}

// Values from the parsed fields come first, then those from the generic list. Both are searched
// because a header with a parsed form can still stand among the generic ones, as a multipart
// Content-Type does.
std::vector<std::string> Message::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    if (m_ == nullptr) {
        return values;
    }
    const Typed typed = typedHeader(name);
    if (typed != Typed::None) {
        values = typedValues(m_, typed);
    }
    const std::string_view full = expandCompactForm(name);
    forEach<osip_header_t>(&m_->headers, [&](osip_header_t* h) {
        if (h->hname != nullptr && equalsIgnoreCase(h->hname, full)) {
            values.emplace_back(h->hvalue != nullptr ? h->hvalue : "");
        }
    });
    return values;
}

std::optional<std::string> Message::header(std::string_view name) const {
    auto values = headerValues(name);
    if (values.empty()) {
        return std::nullopt;
    }
    return std::move(values.front());
}

bool Message::setHeader(std::string_view name, std::string_view value) {
    // The same checks as in addHeader(), made here so that a refused name or value is caught
    // before the existing headers are removed.
    if (!isToken(name) || !isSafeHeaderValue(value)) {
        return false;
    }
    removeHeader(name);
    return addHeader(name, value);
}

bool Message::addHeader(std::string_view name, std::string_view value) {
    if (!isToken(name) || !isSafeHeaderValue(value)) {
        return false;
    }
    osip_message_t* m = ensure();
    const std::string_view canonical = canonicalHeaderName(name);
    // An owned copy, because the oSIP calls need a terminated string and a string_view does not
    // promise one.
    const std::string text(trimBlanks(value));
    int rc;
    // A multipart Content-Type stands among the generic headers (see setBody).
    const bool multipartType = equalsIgnoreCase(canonical, "Content-Type") && text.size() >= 9 &&
                               equalsIgnoreCase(std::string_view(text).substr(0, 9), "multipart");
    if (typedHeader(canonical) != Typed::None && !multipartType) {
        // The oSIP call takes the name as a writable buffer, so it gets a local one. It also
        // splits list headers at their commas, so a single call with two routes adds two entries.
        std::string lower = toLower(canonical);
        rc = osip_message_set_multiple_header(m, lower.data(), const_cast<char*>(text.c_str()));
    } else {
        rc = osip_message_set_header(m, std::string(canonical).c_str(), text.c_str());
    }
    touch();
    return rc == 0;
}

// A header with a parsed form is refused, because the generic list this writes to is not where its
// other values stand and "front" would mean nothing.
bool Message::addHeaderFront(std::string_view name, std::string_view value) {
    if (!isToken(name) || !isSafeHeaderValue(value)) {
        return false;
    }
    const std::string_view canonical = canonicalHeaderName(name);
    if (typedHeader(canonical) != Typed::None) {
        return false;
    }
    const std::string text(trimBlanks(value));
    const int rc =
        osip_message_set_topheader(ensure(), std::string(canonical).c_str(), text.c_str());
    touch();
    return rc == 0;
}

// Clears both stores that headerValues() reads; clearing one would let an old value show up again.
// The generic list holds full names, so a compact name is expanded first.
void Message::removeHeader(std::string_view name) {
    if (m_ == nullptr) {
        return;
    }
    const Typed typed = typedHeader(name);
    if (typed != Typed::None) {
        clearTyped(m_, typed);
    }
    clearGeneric(m_, expandCompactForm(name));
    touch();
}

std::vector<HeaderField> Message::extensionHeaders() const {
    std::vector<HeaderField> out;
    if (m_ == nullptr) {
        return out;
    }
    forEach<osip_header_t>(&m_->headers, [&](osip_header_t* h) {
        if (h->hname != nullptr && isExtensionHeader(h->hname)) {
            out.push_back(HeaderField{h->hname, h->hvalue != nullptr ? h->hvalue : ""});
        }
    });
    return out;
}

std::vector<std::string> Message::removeExtensionHeaders() {
    std::vector<std::string> removed;
    if (m_ == nullptr) {
        return removed;
    }
    removeIf<osip_header_t>(
        &m_->headers,
        [&](osip_header_t* h) {
            if (h->hname == nullptr || !isExtensionHeader(h->hname)) {
                return false;
            }
            // The name is copied before the header is freed. A header that stood twice is
            // therefore listed twice.
            removed.emplace_back(h->hname);
            return true;
        },
        &osip_header_free);
    touch();
    return removed;
}

// Nothing means the header is missing or does not start with a digit. An explicit "0" is returned
// as 0, and callers need that difference because zero ends a registration or subscription.
std::optional<uint32_t> Message::expires() const {
    auto v = header("Expires");
    return v ? parseUInt(*v) : std::nullopt;
}

void Message::setExpires(uint32_t seconds) {
    (void)setHeader("Expires", std::to_string(seconds));
}

std::optional<uint32_t> Message::maxForwards() const {
    auto v = header("Max-Forwards");
    return v ? parseUInt(*v) : std::nullopt;
}

void Message::setMaxForwards(uint32_t hops) {
    (void)setHeader("Max-Forwards", std::to_string(hops));
}

std::optional<SessionExpires> Message::sessionExpires() const {
    auto v = header("Session-Expires");
    if (!v) {
        return std::nullopt;
    }
    // For "1800;refresher=uas" the semicolon is at 4, so "1800" is the interval and the rest is
    // parsed as parameters. Without a semicolon the position is npos and the whole value is read
    // as the interval.
    const size_t semi = v->find(';');
    auto interval = parseUInt(std::string_view(*v).substr(0, semi));
    if (!interval) {
        return std::nullopt;
    }
    SessionExpires se;
    se.interval = *interval;
    if (semi != std::string::npos) {
        se.refresher =
            paramValue(parseParams(std::string_view(*v).substr(semi)), "refresher").value_or("");
    }
    return se;
}

// 1800 with "uac" writes "1800;refresher=uac". The refresher is not compared with the known roles,
// so callers must pass one of them or nothing.
void Message::setSessionExpires(uint32_t interval, std::string_view refresher) {
    std::string value = std::to_string(interval);
    if (!refresher.empty()) {
        value.append(";refresher=").append(refresher);
    }
    (void)setHeader("Session-Expires", value);
}

std::optional<uint32_t> Message::minSE() const {
    auto v = header("Min-SE");
    return v ? parseUInt(*v) : std::nullopt;
}

void Message::setMinSE(uint32_t seconds) {
    (void)setHeader("Min-SE", std::to_string(seconds));
}

// Reading just the leading digits matters here, since the value may carry a comment or parameters:
// "120 (in a meeting)" gives 120.
std::optional<uint32_t> Message::retryAfter() const {
    auto v = header("Retry-After");
    return v ? parseUInt(*v) : std::nullopt;
}

// Fields "timer, 100rel" and "path" give three tags in that order. Duplicates are kept, and letter
// case is as received.
std::vector<std::string> Message::supported() const {
    std::vector<std::string> tags;
    for (const auto& v : headerValues("Supported")) {
        splitTokens(v, tags);
    }
    return tags;
}

// The old fields are removed first because addHeader() appends. The tags then go into one field,
// such as "timer, 100rel".
void Message::setSupported(const std::vector<std::string>& tags) {
    removeHeader("Supported");
    if (!tags.empty()) {
        (void)addHeader("Supported", joinTokens(tags));
    }
}

// A missing Allow and an empty one both give an empty list; hasHeader() can tell whether the
// header is there.
std::vector<std::string> Message::allow() const {
    std::vector<std::string> methods;
    for (const auto& v : headerValues("Allow")) {
        splitTokens(v, methods);
    }
    return methods;
}

void Message::setAllow(const std::vector<std::string>& methods) {
    removeHeader("Allow");
    if (!methods.empty()) {
        (void)addHeader("Allow", joinTokens(methods));
    }
}

std::string Message::userAgent() const {
    return header("User-Agent").value_or("");
}

void Message::setUserAgent(std::string_view userAgent) {
    (void)setHeader("User-Agent", userAgent);
}

// The value comes back whole, parameters included: "presence;id=1" is not cut at the semicolon, so
// a caller comparing package names has to split it.
std::string Message::event() const {
    return header("Event").value_or("");
}

void Message::setEvent(std::string_view event) {
    (void)setHeader("Event", event);
}

}  // namespace sip
