#include "platform/sip/Message.h"

#include <osipparser2/osip_parser.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/sip/Builders.h"
#include "platform/sip/HeaderNames.h"
#include "platform/sip/HeaderSection.h"
#include "platform/sip/Multipart.h"
#include "platform/sip/OsipFields.h"
#include "platform/sip/OsipSupport.h"
#include "platform/sip/ReasonPhrase.h"

namespace sip {

using namespace detail;

namespace {

void setHeaderName(osip_header_t* h, std::string_view name) {
    if (std::strlen(h->hname) == name.size()) {
        std::memcpy(h->hname, name.data(), name.size());
    } else {
        replaceString(h->hname, name);
    }
}

std::string_view nameOf(const osip_header_t* h) {
    return h->hname != nullptr ? h->hname : "";
}

// oSIP keeps the names of generic headers in lower case; this gives them
// back their spelling from the text, and the full name to compact forms.
void restoreHeaderNames(osip_message_t* m, const HeaderSection& section) {
    osip_list_iterator_t it;
    auto* h = static_cast<osip_header_t*>(osip_list_get_first(&m->headers, &it));
    for (size_t i = 0; i < section.fieldCount(); ++i) {
        const std::string_view written = section.name(i);
        if (h == nullptr) {
            break;
        }
        const std::string_view full = expandCompactForm(written);
        if (!equalsIgnoreCase(expandCompactForm(nameOf(h)), full)) {
            continue;  // a header oSIP keeps in parsed form
        }
        const std::string_view name = written.size() == 1 ? canonicalHeaderName(full) : written;
        // A known header may have been split at its commas into several
        // entries; an extension header never is.
        do {
            setHeaderName(h, name);
            h = static_cast<osip_header_t*>(osip_list_get_next(&it));
        } while (h != nullptr && equalsIgnoreCase(expandCompactForm(nameOf(h)), full) &&
                 isKnownHeader(full));
    }
    for (h = static_cast<osip_header_t*>(osip_list_get_first(&m->headers, &it)); h != nullptr;
         h = static_cast<osip_header_t*>(osip_list_get_next(&it))) {
        if (h->hname != nullptr && h->hname[0] != '\0' && h->hname[1] == '\0') {
            const std::string_view full = expandCompactForm(h->hname);
            if (full.size() > 1) {
                replaceString(h->hname, full);
            }
        }
    }
}

// CSeq numbers are below 2^31 (RFC 3261 section 8.1.1.5).
constexpr uint64_t kMaxCSeq = 0x7fffffff;
// No body the layer takes is larger.
constexpr uint64_t kMaxContentLength = 0xffffffff;

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of 1*DIGIT text when it is at most `max`.
std::optional<uint64_t> boundedNumber(std::string_view digits, uint64_t max) {
    if (!isDigits(digits)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > max) {
            return std::nullopt;
        }
    }
    return value;
}

// Whether the text holds an escape of NUL ("%00") outside quoted strings.
bool hasEscapedNul(std::string_view text) {
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '%' && i + 2 < text.size() && text[i + 1] == '0' &&
                   text[i + 2] == '0') {
            return true;
        }
    }
    return false;
}

template <size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](std::string_view n) { return equalsIgnoreCase(n, name); });
}

// The headers whose values are name-addresses or URIs.
bool carriesUris(std::string_view full) {
    static constexpr std::string_view kNames[] = {
        "From",
        "To",
        "Contact",
        "Route",
        "Record-Route",
        "Reply-To",
        "Refer-To",
        "Referred-By",
        "P-Asserted-Identity",
        "P-Preferred-Identity",
        "Path",
        "Service-Route",
    };
    return isOneOf(full, kNames);
}

// oSIP splits the values of a known header at its commas, into one entry
// each, except for these headers (whose values may hold commas).
bool splitAtCommas(std::string_view full) {
    static constexpr std::string_view kWhole[] = {
        "Date",
        "To",
        "From",
        "Call-ID",
        "CSeq",
        "Subject",
        "Expires",
        "Server",
        "User-Agent",
        "WWW-Authenticate",
        "Authentication-Info",
        "Proxy-Authenticate",
        "Proxy-Authorization",
        "Proxy-Authentication-Info",
        "Organization",
        "Authorization",
        "Refer-To",
        "Referred-By",
    };
    return isKnownHeader(full) && !isOneOf(full, kWhole);
}

// The authentication headers: the layer keeps them as written, among the
// generic headers, and counts their parameters (separated by commas).
constexpr std::string_view kAuthentication[] = {
    "Authorization",      "Proxy-Authorization", "WWW-Authenticate",
    "Proxy-Authenticate", "Authentication-Info", "Proxy-Authentication-Info",
};
bool isAuthentication(std::string_view full) {
    return isOneOf(full, kAuthentication);
}

// The headers of free text, where ';' is no separator.
bool isFreeText(std::string_view full) {
    static constexpr std::string_view kNames[] = {
        "Call-ID",
        "Date",
        "Subject",
        "Organization",
        "Server",
        "User-Agent",
        "Content-Description",
        "Warning",
        "In-Reply-To",
    };
    return isOneOf(full, kNames);
}

// Whether the value of a comma-separated list has more than
// kMaxParameters items (commas outside quoted strings).
bool tooManyItems(std::string_view value) {
    size_t items = 1;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted && ++items > Message::kMaxParameters) {
            return true;
        }
    }
    return false;
}

// Whether the text starts with the scheme "sip:" or "sips:".
bool startsWithSipScheme(std::string_view text) {
    const size_t colon = text.find(':');
    return colon != std::string_view::npos && (equalsIgnoreCase(text.substr(0, colon), "sip") ||
                                               equalsIgnoreCase(text.substr(0, colon), "sips"));
}

// What one pass over a URI or a header field value finds of parameters
// beyond their bounds, and of headers of a URI outside angle brackets.
//
// In a URI, what comes before its '@' is the user part (which may hold ';',
// '?' and '&'); after it, ';' starts a parameter, '?' the headers and '&'
// each further header. Outside angle brackets ';' starts a header
// parameter (the parameters of a URI written without brackets belong to
// the header); quoted strings hold none of them.
class ParameterScan {
  public:
    static constexpr const char* kTooMany = "too many parameters";
    static constexpr const char* kHeadersOutside = "headers in a URI outside angle brackets";

    // A Request-URI (only a sip or sips one may hold no headers).
    static const char* uri(std::string_view text) {
        ParameterScan scan;
        scan.inUri_ = true;
        for (const char c : text) {
            scan.uriChar(c);
        }
        scan.uriEnd();
        if (scan.error_ == nullptr && scan.uriHeaders_ > 0 && startsWithSipScheme(text)) {
            scan.error_ = kHeadersOutside;
        }
        return scan.error_;
    }

    // A header field value; `uris`: its values are name-addresses or URIs;
    // `split`: a comma outside quotes and brackets ends a value.
    static const char* field(std::string_view value, bool uris, bool split) {
        ParameterScan scan;
        scan.entryStart(value, 0, uris);
        for (size_t i = 0; i < value.size() && scan.error_ == nullptr; ++i) {
            const char c = value[i];
            if (scan.quoted_) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    scan.quoted_ = false;
                }
            } else if (scan.inUri_) {
                if (c == '>') {
                    scan.inUri_ = false;
                    scan.uriEnd();
                } else {
                    scan.uriChar(c);
                }
            } else if (c == '"') {
                scan.quoted_ = true;
            } else if (c == '<') {
                scan.inUri_ = true;
                scan.bracketed_ = true;
                scan.uriParams_ = scan.uriHeaders_ = 0;
            } else if (c == ';') {
                scan.count(scan.headerParams_);
            } else if (c == '@') {
                scan.question_ = false;  // a '?' before it was in the user part
            } else if (c == '?') {
                scan.question_ = true;
            } else if (c == ',' && split) {
                scan.entryEnd();
                scan.entryStart(value, i + 1, uris);
            }
        }
        if (scan.inUri_) {
            scan.uriEnd();
        }
        if (scan.error_ == nullptr) {
            scan.entryEnd();
        }
        return scan.error_;
    }

  private:
    size_t headerParams_ = 0;
    size_t uriParams_ = 0;
    size_t uriHeaders_ = 0;
    bool quoted_ = false;
    bool inUri_ = false;
    bool bracketed_ = false;    // the value has a URI in angle brackets
    bool sipAddrSpec_ = false;  // the value starts with a sip URI without brackets
    bool question_ = false;     // a '?' after the user part, outside brackets
    const char* error_ = nullptr;

    void count(size_t& n) {
        if (++n > Message::kMaxParameters && error_ == nullptr) {
            error_ = kTooMany;
        }
    }

    // What stands before a '@' is the user part: it is counted, and the
    // count is looked at once the URI ends.
    void uriChar(char c) {
        if (c == '@') {
            uriParams_ = uriHeaders_ = 0;
        } else if (c == '?' || (c == '&' && uriHeaders_ > 0)) {
            ++uriHeaders_;
        } else if (c == ';' && uriHeaders_ == 0) {
            ++uriParams_;
        }
    }

    void uriEnd() {
        if ((uriParams_ > Message::kMaxParameters || uriHeaders_ > Message::kMaxParameters) &&
            error_ == nullptr) {
            error_ = kTooMany;
        }
    }

    void entryStart(std::string_view value, size_t at, bool uris) {
        headerParams_ = uriParams_ = uriHeaders_ = 0;
        bracketed_ = question_ = false;
        sipAddrSpec_ = uris && startsWithSipScheme(trimBlanks(value.substr(at)));
    }

    void entryEnd() {
        if (sipAddrSpec_ && !bracketed_ && question_ && error_ == nullptr) {
            error_ = kHeadersOutside;
        }
    }
};

constexpr const char* kOtherVersion = "a version other than SIP/2.0";

// The start line's version: the last word of a request line, the first of
// a status line.
std::string_view versionOf(std::string_view line) {
    if (line.substr(0, 4) == "SIP/") {
        return line.substr(0, line.find(' '));
    }
    const size_t last = line.rfind(' ');
    return last == std::string_view::npos ? std::string_view() : line.substr(last + 1);
}

// Whether the start line names a SIP version other than 2.0 (what names
// none is left to oSIP, which refuses it).
bool otherVersion(std::string_view line) {
    const std::string_view version = versionOf(line);
    return version.size() > 4 && equalsIgnoreCase(version.substr(0, 4), "SIP/") &&
           !equalsIgnoreCase(version, "SIP/2.0");
}

// The start line: a status line with a status code of exactly three
// digits, 100 to 699; or a request line of a token method and a
// Request-URI without an escaped NUL.
const char* startLineError(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) {
        return "malformed start line";
    }
    if (otherVersion(line)) {
        return kOtherVersion;
    }
    if (line.substr(0, 4) == "SIP/") {
        const std::string_view code = line.substr(space + 1, 3);
        if (!isDigits(code) || code.size() != 3 || code[0] < '1' || code[0] > '6' ||
            line.size() < space + 5 || line[space + 4] != ' ') {
            return "invalid status code";
        }
        return nullptr;
    }
    if (!isToken(line.substr(0, space))) {
        return "malformed start line";
    }
    const size_t last = line.rfind(' ');
    if (last <= space || hasEscapedNul(line.substr(space + 1, last - space - 1))) {
        return "invalid Request-URI";
    }
    const std::string_view uri = line.substr(space + 1, last - space - 1);
    if (uri.find('?') == std::string_view::npos &&
        static_cast<size_t>(std::count(uri.begin(), uri.end(), ';')) <= Message::kMaxParameters) {
        return nullptr;
    }
    return ParameterScan::uri(uri);
}

// The headers a message holds at most once; the first four (and Via)
// every message holds.
constexpr std::string_view kSingle[] = {
    "From",
    "To",
    "Call-ID",
    "CSeq",
    "Max-Forwards",
    "Content-Length",
    "Content-Type",
    "Content-Disposition",
    "Expires",
    "Min-Expires",
    "MIME-Version",
    "Session-Expires",
    "Min-SE",
    "RSeq",
    "RAck",
    "Refer-To",
    "Replaces",
    "Event",
    "Subscription-State",
};
constexpr size_t kRequired = 4;

// The first letters (either case) of the headers the field checks single
// out: a header that starts with another is none of them.
constexpr std::array<bool, 256> kSingledOut = [] {
    std::array<bool, 256> letters{};
    auto mark = [&](std::string_view name) {
        const auto c = static_cast<unsigned char>(name[0]);
        letters[c] = letters[c | 0x20] = true;
    };
    for (const std::string_view name : kSingle)
        mark(name);
    for (const std::string_view name : kAuthentication)
        mark(name);
    mark("Via");
    return letters;
}();

// The index of a header in kSingle; none for the others.
std::optional<size_t> singleIndex(std::string_view full) {
    for (size_t i = 0; i < std::size(kSingle); ++i) {
        if (equalsIgnoreCase(kSingle[i], full)) {
            return i;
        }
    }
    return std::nullopt;
}

// The fields checked one by one, told apart by length first.
enum class Kind { Other, ContentType, ContentLength, CSeq, MaxForwards, Expires };
Kind kindOf(std::string_view full) {
    switch (full.size()) {
        case 4:
            return equalsIgnoreCase(full, "CSeq") ? Kind::CSeq : Kind::Other;
        case 7:
            return equalsIgnoreCase(full, "Expires") ? Kind::Expires : Kind::Other;
        case 12:
            if (full[0] == 'C' || full[0] == 'c') {
                return equalsIgnoreCase(full, "Content-Type") ? Kind::ContentType : Kind::Other;
            }
            return equalsIgnoreCase(full, "Max-Forwards") ? Kind::MaxForwards : Kind::Other;
        case 14:
            return equalsIgnoreCase(full, "Content-Length") ? Kind::ContentLength : Kind::Other;
        default:
            return Kind::Other;
    }
}

struct FieldCheck {
    std::vector<size_t> contentTypes;  // indices of the Content-Type fields
    std::vector<size_t> raw;           // indices of the authentication fields
    bool multipart = false;            // one of them names a multipart type
    const char* error = nullptr;
};

// What is wrong with the value of a field checked one by one (null when
// nothing); notes the Content-Type fields.
const char* valueError(Kind kind, std::string_view value, size_t index, FieldCheck& check) {
    switch (kind) {
        case Kind::ContentType:
            check.contentTypes.push_back(index);
            // oSIP's MIME parser runs for a type (the text before '/') of "multipart".
            if (equalsIgnoreCase(trimBlanks(value.substr(0, value.find('/'))), "multipart")) {
                check.multipart = true;
            }
            return nullptr;
        case Kind::ContentLength:
            return boundedNumber(value, kMaxContentLength) ? nullptr : "invalid Content-Length";
        case Kind::Expires:
            return boundedNumber(value, 0xffffffff) ? nullptr : "invalid Expires";
        case Kind::CSeq: {
            const size_t blank = value.find_first_of(" \t");
            const bool valid = blank != std::string_view::npos &&
                               boundedNumber(value.substr(0, blank), kMaxCSeq) &&
                               isToken(trimBlanks(value.substr(blank)));
            return valid ? nullptr : "invalid CSeq";
        }
        case Kind::MaxForwards:
            return boundedNumber(value, 255) ? nullptr : "invalid Max-Forwards";
        case Kind::Other:
            break;
    }
    return nullptr;
}

// The checks of the header fields that oSIP leaves out or gets wrong.
void checkFields(const HeaderSection& section, FieldCheck& check) {
    check.contentTypes.clear();
    check.raw.clear();
    check.multipart = false;
    check.error = nullptr;
    // Most messages hold few commas and no "%00" at all: one look at the
    // whole header text spares the look at each field.
    const std::string_view head = section.headerText();
    size_t commas = 0;
    for (size_t at = head.find(','); at != std::string_view::npos; at = head.find(',', at + 1))
        ++commas;
    const bool countCommas = section.fieldCount() + commas > Message::kMaxHeaderFields;
    const bool seekNul = head.find("%00") != std::string_view::npos;
    // The same for parameters: no field can hold more than the whole
    // header text, nor a URI headers without a '?'.
    const size_t separators = static_cast<size_t>(std::count(head.begin(), head.end(), ';') +
                                                  std::count(head.begin(), head.end(), '&'));
    const bool seekParams =
        separators > Message::kMaxParameters || head.find('?') != std::string_view::npos;
    size_t entries = 0;
    bool via = false;
    bool seen[std::size(kSingle)] = {};
    for (size_t i = 0; i < section.fieldCount(); ++i) {
        const std::string_view full = expandCompactForm(section.name(i));
        const std::string_view value = section.value(i);
        ++entries;
        const bool singledOut = kSingledOut[static_cast<unsigned char>(full[0])];
        if (const auto single = singledOut ? singleIndex(full) : std::nullopt) {
            if (seen[*single]) {
                check.error = "a single-valued header more than once";
                return;
            }
            seen[*single] = true;
        } else if (singledOut && !via && equalsIgnoreCase(full, "Via")) {
            via = true;
        }
        if (countCommas && splitAtCommas(full)) {
            entries += static_cast<size_t>(std::count(value.begin(), value.end(), ','));
        }
        const bool uris = (seekNul || seekParams) && carriesUris(full);
        if (seekNul && uris && hasEscapedNul(value)) {
            check.error = "an escaped NUL in a URI";
            return;
        }
        if (singledOut && isAuthentication(full)) {
            check.raw.push_back(i);
            if (commas >= Message::kMaxParameters && tooManyItems(value)) {
                check.error = ParameterScan::kTooMany;
                return;
            }
        } else if (seekParams && (uris || !isFreeText(full))) {
            if (const char* why = ParameterScan::field(value, uris, splitAtCommas(full))) {
                check.error = why;
                return;
            }
        }
        if (const char* why = valueError(kindOf(full), value, i, check)) {
            check.error = why;
            return;
        }
    }
    if (entries > Message::kMaxHeaderFields) {
        check.error = "too many header fields";
    } else if (!via || !std::all_of(seen, seen + kRequired, [](bool s) { return s; })) {
        check.error = "a required header missing";
    }
}

}  // namespace

std::optional<Message> Message::parse(std::string_view text, std::string* error) {
    detail::ensureOsipInitialized();
    auto fail = [&](std::string_view why) -> std::optional<Message> {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    // oSIP reads the canonical form of the header section, so that what it
    // takes for each header is what the checks here saw.
    thread_local HeaderSection section;
    thread_local FieldCheck check;
    if (!section.read(text)) {
        return fail("malformed SIP message: " + section.error());
    }
    if (const char* why = startLineError(section.startLine())) {
        return fail(why);
    }
    if (section.fieldCount() > kMaxHeaderFields) {
        return fail("too many header fields");
    }
    checkFields(section, check);
    if (check.error != nullptr) {
        return fail(check.error);
    }
    // A multipart body is split here; oSIP gets the message with a plain
    // type, and without the authentication fields, which are added as
    // written.
    std::string multipartType;
    std::string plainText;
    std::string_view toParse = section.canonical();
    if (check.multipart) {
        multipartType = std::string(section.value(check.contentTypes.back()));
    }
    if (check.multipart || !check.raw.empty()) {
        static const std::vector<size_t> kNone;
        plainText = section.canonicalWith(check.multipart ? check.contentTypes : kNone,
                                          "application/octet-stream", check.raw);
        toParse = plainText;
    }
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0) {
        throw std::bad_alloc();
    }
    Message msg = adopt(m);
    if (osip_message_parse(m, toParse.data(), toParse.size()) != 0) {
        return fail("malformed SIP message");
    }
    for (const size_t i : check.raw) {
        const std::string name(canonicalHeaderName(section.name(i)));
        const std::string value(section.value(i));
        if (osip_message_set_header(m, name.c_str(), value.c_str()) != 0) {
            throw std::bad_alloc();
        }
    }
    restoreHeaderNames(m, section);
    if (!multipartType.empty()) {
        const auto type = MimeType::parse(multipartType);
        const std::string boundary = boundaryOf(multipartType);
        const std::string raw = msg.hasBody() ? msg.body() : std::string();
        std::vector<RawPart> parts;
        if (!type || !equalsIgnoreCase(type->type, "multipart") || boundary.empty() ||
            !splitMultipart(raw, boundary, parts)) {
            return fail("malformed multipart body");
        }
        osip_content_type_free(m->content_type);
        m->content_type = nullptr;
        osip_message_set_header(m, "Content-Type", multipartType.c_str());
        msg.touch();
    }
    return msg;
}
namespace {

// Whether a header field value has a "tag" parameter (outside quotes and
// angle brackets).
bool hasTagParameter(std::string_view value) {
    bool quoted = false;
    bool bracketed = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (bracketed) {
            bracketed = c != '>';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            bracketed = true;
        } else if (c == ';') {
            const std::string_view rest = trimBlanks(value.substr(i + 1));
            if (rest.size() > 3 && equalsIgnoreCase(rest.substr(0, 3), "tag") &&
                trimBlanks(rest.substr(3)).substr(0, 1) == "=") {
                return true;
            }
        }
    }
    return false;
}

// Whether the text starts with a URI scheme (RFC 3986 section 3.1) and ':'.
bool hasScheme(std::string_view uri) {
    const size_t colon = uri.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return false;
    }
    return std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<std::string> Message::refusalAnswer(std::string_view text) {
    thread_local HeaderSection section;
    if (!section.read(text)) {
        return std::nullopt;
    }
    const std::string_view line = section.startLine();
    const size_t space = line.find(' ');
    const size_t last = line.rfind(' ');
    if (space == std::string_view::npos || last <= space || line.substr(0, 4) == "SIP/") {
        return std::nullopt;
    }
    const std::string_view method = line.substr(0, space);
    const std::string_view uri = line.substr(space + 1, last - space - 1);
    if (!isToken(method) || method == "ACK") {
        return std::nullopt;
    }
    // The fields a response copies: every Via, and the first of each of
    // the others. Without a Via and a CSeq the peer could not match it.
    std::string vias;
    std::string_view single[4];  // From, To, Call-ID, CSeq
    static constexpr std::string_view kCopied[4] = {"From", "To", "Call-ID", "CSeq"};
    for (size_t i = 0; i < section.fieldCount(); ++i) {
        const std::string_view full = expandCompactForm(section.name(i));
        if (equalsIgnoreCase(full, "Via")) {
            vias.append("Via: ").append(section.value(i)).append("\r\n");
            continue;
        }
        for (size_t k = 0; k < 4; ++k) {
            if (single[k].empty() && equalsIgnoreCase(full, kCopied[k])) {
                single[k] = section.value(i);
            }
        }
    }
    const std::string_view cseq = single[3];
    const size_t blank = cseq.find_first_of(" \t");
    if (vias.empty() || blank == std::string_view::npos ||
        !boundedNumber(cseq.substr(0, blank), kMaxCSeq) ||
        !isToken(trimBlanks(cseq.substr(blank))) || trimBlanks(cseq.substr(blank)) == "ACK") {
        return std::nullopt;
    }
    // The Vias route the answer back: copied as written, they may not read
    // (stray bytes), and then the answer would reach no one.
    const std::string probe = "SIP/2.0 400 Bad Request\r\n" + vias +
                              "From: <sip:a@a>;tag=a\r\nTo: <sip:a@a>\r\nCall-ID: a\r\n"
                              "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    if (!parse(probe)) {
        return std::nullopt;
    }
    int code = 400;
    if (otherVersion(line)) {
        code = 505;
    } else if (hasScheme(uri) && !startsWithSipScheme(uri)) {
        code = 416;
    }
    std::string out = "SIP/2.0 " + std::to_string(code) + " ";
    out.append(defaultReasonPhrase(code)).append("\r\n").append(vias);
    if (!single[0].empty()) {
        out.append("From: ").append(single[0]).append("\r\n");
    }
    if (!single[1].empty()) {
        out.append("To: ").append(single[1]);
        if (!hasTagParameter(single[1])) {
            out.append(";tag=").append(newTag());
        }
        out.append("\r\n");
    }
    if (!single[2].empty()) {
        out.append("Call-ID: ").append(single[2]).append("\r\n");
    }
    out.append("CSeq: ").append(cseq).append("\r\n");
    out.append("Content-Length: 0\r\n\r\n");
    return out;
}

}  // namespace sip
