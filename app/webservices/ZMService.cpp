/*
 * Carries a web client's requests from a queued operation to its delegate. Work started through
 * addOperation builds a URL and a request from fields_, exchange sends it, and the fetch and
 * execute methods turn the outcome into JSON or an os::Error, which callDelegate reports on the
 * main thread. Server, session id, crumb and sequence are shared between threads, so they are kept
 * behind the lock of fields_, and values that belong together change in one locked step. Helpers
 * beside this path translate contact records, capabilities and error codes between their wire form
 * and dictionaries.
 */
#include "app/webservices/ZMService.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMReleaseOnMain.h"
#include "platform/os/Bundle.h"
#include "platform/os/Date.h"
#include "platform/os/Device.h"
#include "platform/os/JsonText.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/Reachability.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Strings.h"
#include "platform/os/URLConnection.h"
#include "platform/os/ValueJson.h"
#include "platform/ui/NetworkActivity.h"

namespace {

using Json = nlohmann::ordered_json;

// These texts are passed as lookup keys into the bundle's "URLs" table, so editing one also
// changes which entry is looked up.
constexpr const char* kBuiltInRestServer = "rest.messenger.zelvo.com";
constexpr const char* kBuiltInRelayHost = "relay.msg.zelvo.com";
constexpr const char* kBuiltInProblemReportAddress = "https://reports.zelvo.com/upload";

struct CodeText {
    int64_t code;
    const char* text;
};

// Searched from the top by descriptionForErrorCode. A code without a row, such as 5, still makes
// an error, but serviceError then leaves its user info empty, without description or underlying
// error.
constexpr CodeText kErrorTexts[] = {
    {1, "general failure"},
    {2, "user already exists"},
    {3, "user does not exist"},
    {4, "invalid cookies"},
    {6, "max buddies"},
    {7, "max groups"},
    {8, "group exists"},
    {9, "user not deleted"},
    {10, "ignore list full"},
    {12, "user is buddy"},
    {15, "SMS not delivered"},
    {16, "SMS number blocked"},
    {17, "SMS system down"},
    {18, "SMS system busy"},
    {19, "SMS wait for response"},
    {22, "SMS invalid number"},
    {23, "ZPC parent auth failed"},
    {28, "session expired"},
    {30, "user is banned"},
    {32, "invalid group"},
    {33, "user is in ignore list"},
    {42, "max pending authorizations"},
    {50, "hidden alias only login"},
    {51, "hidden alias with zid login"},
    {-1000, "invalid sender"},
    {-1001, "invalid target"},
    {-1002, "invalid crumb"},
    {-1003, "unsupported content type"},
    {-1004, "unsupported user agent"},
    {-1005, "invalid arguments"},
    {-1006, "underage error"},
    {kZMServiceErrorUnexpectedObjectType, "unexpected object type"},
    {kZMServiceErrorObjectNotFound, "object not found"},
    {kZMServiceErrorHTTPFailure, "http failure"},
};

// One table serves both directions. A row with readInReplies false still gives its text for a
// login, but the same text in a reply sets no bit.
struct CapabilityText {
    uint32_t bit;
    const char* text;
    bool readInReplies;
};

constexpr CapabilityText kCapabilities[] = {
    {kZMClientCapabilityRichText, "richText", true},
    {kZMClientCapabilitySmiley, "smiley", true},
    {kZMClientCapabilityJolt, "jolt", true},
    {kZMClientCapabilityContactsDisplayImage, "contactsDisplayImage", false},
    {kZMClientCapabilityInterop, "interop", true},
    {kZMClientCapabilityFileXfer, "fileXfer", true},
    {kZMClientCapabilityVoice, "voice", true},
    {kZMClientCapabilityVideo, "video", true},
    {kZMClientCapabilityVideoDevice, "videoDevice", true},
};

os::Error serviceError(int64_t code, const os::Error* underlying) {
    os::Dictionary info;
    if (auto text = ZMService::descriptionForErrorCode(code)) {
        info[os::Error::kLocalizedDescriptionKey] = *text;
        if (underlying) {
            info[os::Error::kUnderlyingErrorKey] =
                os::Dictionary{{"domain", underlying->domain()},
                               {"code", underlying->code()},
                               {"userInfo", underlying->userInfo()}};
        }
    }
    return os::Error(ZMServiceErrorDomain, code, std::move(info));
}

// A JSON text as a string: texts as they are, numbers in decimal; else empty.
std::string text(const Json& object, const char* key) {
    // Checked here so that callers can pass array entries of unknown type.
    if (!object.is_object()) {
        return "";
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return "";
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // An id sent as the number 42 and one sent as "42" thus give the same text.
    if (it->is_number_integer()) {
        return std::to_string(it->get<int64_t>());
    }
    if (it->is_number()) {
        return it->dump();
    }
    return "";
}

void setText(os::Dictionary& info, const char* key, const std::string& value) {
    if (!value.empty()) {
        info[key] = value;
    }
}

// The number is stored as a telephone identity, not as text; rawContactForInfoDictionary turns it
// back through uid().
void setPhone(os::Dictionary& info, const char* key, const std::string& number) {
    if (!number.empty()) {
        info[key] = std::make_shared<ZMIdentity>(number, kZMCloudTelephone);
    }
}

}  // namespace

// ---- the client ----

ZMService::ZMService(const os::Dictionary& cookies)
    : queue_(std::make_unique<os::OperationQueue>("ZMService")),
      logger_(ZMSessionLogger::sharedLogger()),
      logFileHandle_(logger_->logFileHandle()) {
    setCookies(cookies);
    setServer(defaultServer());
    setDeviceUUID(os::Device::uniqueIdentifier());
    setRelayServerHost(os::Bundle::main().localizedString(kBuiltInRelayHost, "", "URLs"));
    setProblemReportAddress(
        os::Bundle::main().localizedString(kBuiltInProblemReportAddress, "", "URLs"));
    logger_->logClientHeader();
}

ZMService::~ZMService() = default;

std::string ZMService::defaultServer() {
    return os::Bundle::main().localizedString(kBuiltInRestServer, "", "URLs");
}

void ZMService::setCookies(const os::Dictionary& cookies) {
    std::string header = "Z=" + cookies.stringFor("Z") + "; T=" + cookies.stringFor("T");
    // The dictionary and the header made from it are replaced together, so a request never carries
    // a header that differs from the stored cookies.
    fields_.withLocked([&](Fields& f) {
        f.cookies = cookies;
        f.cookiesString = std::move(header);
    });
}

// The host and the base URL must stay in step. setSessionInfo and operationLogout write the same
// pair themselves, so a change to the URL form has to be made there too.
void ZMService::setServer(const std::string& host) {
    fields_.withLocked([&](Fields& f) {
        f.server = host;
        f.baseUrl = "https://" + host + "/v1";
    });
}

// Gives nothing until both session id and crumb are held, because urlStringForPath puts both into
// its URLs.
std::optional<os::Dictionary> ZMService::sessionInfo() const {
    return fields_.withLocked([](const Fields& f) -> std::optional<os::Dictionary> {
        if (f.sessionId.empty() || f.crumb.empty()) {
            return std::nullopt;
        }
        return os::Dictionary{{kZMServiceSessionServerKey, f.server},
                              {kZMServiceSessionIdKey, f.sessionId},
                              {kZMServiceSessionSequenceKey, static_cast<int64_t>(f.sequence)},
                              {kZMServiceSessionCrumbKey, f.crumb}};
    });
}

// Takes up a session saved by sessionInfo without a new login. A missing server name falls back to
// the default one. The cookies are not part of the dictionary and have to be set separately.
void ZMService::setSessionInfo(const os::Dictionary& info) {
    std::string server = info.stringFor(kZMServiceSessionServerKey);
    if (server.empty()) {
        server = defaultServer();
    }
    fields_.withLocked([&](Fields& f) {
        f.server = server;
        f.baseUrl = "https://" + server + "/v1";
        f.sessionId = info.stringFor(kZMServiceSessionIdKey);
        f.sequence = static_cast<uint32_t>(info.integerFor(kZMServiceSessionSequenceKey));
        f.crumb = info.stringFor(kZMServiceSessionCrumbKey);
    });
}

// ---- requests and replies ----

os::URLRequest ZMService::requestForUrlString(const std::string& url, const std::string& method,
                                              const std::string& body) const {
    // One copy serves the whole request, so another thread changing the fields meanwhile cannot
    // mix old and new values in it.
    const Fields f = fields_.copy();
    os::URLRequest request(url, f.timeout);
    // The request carries the session cookies, hence the limit on where a redirect may lead.
    request.setRedirectPolicy(os::URLRedirectPolicy::SameOrigin);
    request.setMaximumReplyLength(kZMServiceMaximumReplyLength);
    request.setValue(f.cookiesString, "Cookie");
    if (!method.empty()) {
        request.setHTTPMethod(method);
    }
    if (!body.empty()) {
        request.setHTTPBody(body);
        request.setValue("application/json; charset=utf-8", "Content-Type");
    }
    if (!f.userAgent.empty()) {
        request.setValue(f.userAgent, "User-Agent");
    }
    if (!f.deviceUUID.empty()) {
        request.setValue(f.deviceUUID, "X-Client-ID");
    }
    return request;
}

// Names the methods whose repetition has the same effect as sending them once. POST is not among
// them, so a login or a device registration goes out a single time even if the server answers 503.
bool ZMService::isSafeToResend(const os::URLRequest& request) {
    const std::string method = os::asciiLowercase(request.httpMethod());
    return method == "get" || method == "head" || method == "put" || method == "delete" ||
           method == "options";
}

ZMService::Exchange ZMService::exchange(const os::URLRequest& request) {
    const ui::NetworkActivity activity;  // the indicator shows while it runs
    // retryCount is the total number of sends, not of extra ones: 3 allows three sends, and 0
    // still gives one.
    const uint32_t sends = isSafeToResend(request) ? std::max<uint32_t>(1, retryCount()) : 1;
    Exchange ex;
    for (uint32_t i = 0; i < sends; ++i) {
        // Starting afresh keeps the reply of an earlier 503 from standing beside the error of a
        // later send.
        ex = Exchange{};
        os::Error error;
        ex.body = os::URLConnection::sendSynchronousRequest(request, &ex.response, &error);
        if (!ex.body) {
            ex.error = error;  // a transport failure is not resent
            break;
        }
        // Only 5xx replies are sent again; a 404 is final. If the last send also gets a 5xx, that
        // reply is kept and errorForResponse turns it into an error.
        if (ex.response.statusCode() < 500) {
            break;
        }
    }
    // Logged once for each call, with the last reply only, however many sends there were.
    logger_->logExchange(request, ex.response, ex.body, ex.error ? &*ex.error : nullptr);
    return ex;
}

std::optional<nlohmann::ordered_json> ZMService::fetchObjectForRequest(
    const os::URLRequest& request, os::Error* error) {
    Exchange ex = exchange(request);
    const std::string body = ex.body.value_or("");
    std::optional<os::Error> failure = ex.error;
    // This one transport code is set aside and the response judged instead. exchange sets an error
    // only when there is no body, so the data is empty here: a 401 becomes
    // kZMServiceErrorHTTPFailure, and a failure is still returned.
    if (!failure || failure->code() == os::kURLErrorUserCancelledAuthentication) {
        failure = errorForResponse(ex.response, body);
    }
    if (failure) {
        if (error) {
            *error = *failure;
        }
        return std::nullopt;
    }
    return objectForReturnedData(body, error);
}

std::optional<nlohmann::ordered_json> ZMService::fetchDictionaryForRequest(
    const os::URLRequest& request, os::Error* error) {
    // A local error shows whether a cause was given. objectForReturnedData sets none for text that
    // is not UTF-8, and a reply that is a JSON array has none either; both become "unexpected
    // object type", which the notification poll counts as unreadable.
    os::Error failure;
    auto object = fetchObjectForRequest(request, &failure);
    if (object && object->is_object()) {
        return object;
    }
    if (error) {
        *error = failure.domain().empty()
                     ? serviceError(kZMServiceErrorUnexpectedObjectType, nullptr)
                     : failure;
    }
    return std::nullopt;
}

std::optional<os::Error> ZMService::executeUrl(const os::URLRequest& request, std::string* reply) {
    Exchange ex = exchange(request);
    if (ex.error && (!ex.body || ex.body->empty())) {
        return ex.error;
    }
    // Success needs a body: a 200 with an empty one is returned as kZMServiceErrorObjectNotFound.
    // The reply text is handed out only on success.
    auto error =
        errorForResponse(ex.response, ex.body.value_or(""), ex.error ? &*ex.error : nullptr);
    if (!error && reply) {
        *reply = ex.body.value_or("");
    }
    return error;
}

std::optional<os::Error> ZMService::errorForResponse(const os::HTTPURLResponse& response,
                                                     const std::string& data,
                                                     const os::Error* underlyingError) {
    const int status = response.statusCode();
    // Status 0 falls outside this range and is treated as a failure below.
    if (status >= 1 && status <= 399) {
        if (!data.empty()) {
            return std::nullopt;
        }
        return serviceError(kZMServiceErrorObjectNotFound, underlyingError);
    }
    int64_t code = 0;
    const Json body = os::parseJSON(data);
    if (!body.is_discarded() && body.is_object()) {
        const auto error = body.find("error");
        // The code may sit inside an "error" object or at the top level: {"error":{"code":28}} and
        // {"code":28} both give 28, "session expired". A code sent as text is converted further
        // down.
        const Json& holder = error != body.end() && error->is_object() ? *error : body;
        const auto c = holder.find("code");
        if (c != holder.end() && c->is_number()) {
            // A code past the 64-bit range (or not finite) names none.
            const double value = c->is_number_float() ? c->get<double>() : 0;
            code = !c->is_number_float()                               ? c->get<int64_t>()
                   : std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<int64_t>(value)
                                                                       : 0;
        } else if (c != holder.end() && c->is_string()) {
            code = os::intValue(c->get<std::string>());
        }
    }
    // 0 covers a body that is not JSON, one without a code, and a code that is itself 0.
    if (code == 0) {
        code = kZMServiceErrorHTTPFailure;
    }
    return serviceError(code, underlyingError);
}

std::optional<nlohmann::ordered_json> ZMService::objectForReturnedData(const std::string& data,
                                                                       os::Error* error) {
    // The error is deliberately not touched here; fetchDictionaryForRequest depends on that to
    // supply its own.
    if (data.empty() || !os::isValidUTF8(data)) {
        return std::nullopt;
    }
    // Measured on the raw text, so a reply that nests too deep is turned away before the parser
    // builds anything.
    if (!os::isJSONNestingWithin(data)) {
        if (error) {
            *error = os::Error::make(
                ZMServiceJSONReaderErrorDomain, kZMServiceJSONReaderNestingError,
                "the reply nests deeper than " + std::to_string(os::kJSONNestingLimit) + " levels");
        }
        return std::nullopt;
    }
    try {
        return Json::parse(data);
    } catch (const nlohmann::json::exception& e) {
        // The library's exception id becomes the code; a syntax error, for example, has id 101.
        if (error) {
            *error = os::Error::make(ZMServiceJSONReaderErrorDomain, e.id, e.what());
        }
        return std::nullopt;
    }
}

std::optional<std::string> ZMService::descriptionForErrorCode(int64_t code) {
    for (const auto& e : kErrorTexts) {
        if (e.code == code) {
            return std::string(e.text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ZMService::ipAddressForHost(const std::string& host) {
    return os::Reachability::ipv4AddressOf(host);
}

std::optional<std::string> ZMService::ipAddressForHostAndPort(const std::string& address) {
    const size_t colon = address.find(':');
    if (colon == std::string::npos) {
        return ipAddressForHost(address);
    }
    const std::string port = address.substr(colon + 1);
    // At most five digits are let through, so stoi sees 99999 at the highest and cannot overflow;
    // the next check then narrows the range to 1 to 65535. "host:" and "host:70000" give nothing.
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        return std::nullopt;
    }
    auto ip = ipAddressForHost(address.substr(0, colon));
    return ip ? std::optional<std::string>(*ip + ":" + port) : std::nullopt;
}

// ---- contact records ----

uint32_t ZMService::capabilitiesForRawList(const nlohmann::ordered_json& list) {
    uint32_t bits = 0;
    if (!list.is_array()) {
        return bits;
    }
    for (const auto& entry : list) {
        const std::string name = text(entry, "clientCapability");
        // Names without a readable row are ignored: "voice" together with "contactsDisplayImage"
        // sets only the voice bit. The result 0 makes infoDictionaryForRawContact leave the
        // capabilities key out.
        for (const auto& c : kCapabilities) {
            if (c.readInReplies && name == c.text) {
                bits |= c.bit;
            }
        }
    }
    return bits;
}

// The result is empty for a bit without a row, and also for several bits combined, since a row
// must match the whole value.
std::optional<std::string> ZMService::identifierForCapability(uint32_t capability) {
    for (const auto& c : kCapabilities) {
        if (c.bit == capability) {
            return std::string(c.text);
        }
    }
    return std::nullopt;
}

os::Dictionary ZMService::infoDictionaryForRawContact(const nlohmann::ordered_json& rawContact,
                                                      uint32_t contactInfoFlags) {
    os::Dictionary info;
    // A contact may come wrapped as {"contact": {...}} or bare; the rest of the method reads both
    // through one reference.
    const auto c = rawContact.is_object() ? rawContact.find("contact") : rawContact.end();
    const Json& contact = c != rawContact.end() && c->is_object() ? *c : rawContact;
    if (!contact.is_object()) {
        return info;
    }
    const std::string id = text(contact, "id");
    if (!id.empty()) {
        info[ZMServiceIdentityKey] = std::make_shared<ZMIdentity>(id, text(contact, "network"));
    }
    if (auto a = contact.find("authorized"); a != contact.end() && !a->is_null()) {
        info[ZMServiceAuthorizedKey] = os::fromJson(*a);
    }
    // With the flag set, a presence is stored even if the record has none, as offline. An absent
    // key therefore means that presence was not asked for.
    if (contactInfoFlags & kZMContactInfoFlagPresence) {
        int32_t state = kZMPresenceStateOffline;
        std::string message;
        if (auto p = contact.find("presence"); p != contact.end() && p->is_object()) {
            const auto s = p->find("presenceState");
            // A number past the 32-bit range (or a fraction) names no state.
            const double n = s != p->end() && s->is_number() ? s->get<double>() : 0;
            // The range test must come before the cast, which is undefined for a double that does
            // not fit. 3000000000 gives offline, while a state sent as text goes through intValue.
            state = s == p->end() || !s->is_number()   ? os::intValue(text(*p, "presenceState"))
                    : n >= INT32_MIN && n <= INT32_MAX ? static_cast<int32_t>(n)
                                                       : kZMPresenceStateOffline;
            message = text(*p, "presenceMessage");
        }
        info[ZMServicePresenceKey] = std::make_shared<ZMPresence>(state, message);
    }
    if (auto l = contact.find("clientCapabilities"); l != contact.end()) {
        if (const uint32_t bits = capabilitiesForRawList(*l)) {
            info[ZMServiceCapabilitiesKey] = static_cast<int64_t>(bits);
        }
    }
    if (auto b = contact.find("addressbook"); b != contact.end() && b->is_object()) {
        setText(info, ZMServiceAddressBookIdKey, text(*b, "id"));
        setText(info, ZMServiceFirstNameKey, text(*b, "firstname"));
        setText(info, ZMServiceLastNameKey, text(*b, "lastname"));
        setText(info, ZMServiceNickNameKey, text(*b, "nickname"));
        setPhone(info, ZMServiceMobilePhoneKey, text(*b, "mobileno"));
        setPhone(info, ZMServiceHomePhoneKey, text(*b, "homeno"));
        setPhone(info, ZMServiceWorkPhoneKey, text(*b, "workno"));
        setText(info, ZMServiceEmailKey, text(*b, "email"));
        if (auto m = b->find("lastModified"); m != b->end() && m->is_number()) {
            info[ZMServiceLastModifiedKey] =
                os::Date::fromUnix(m->get<double>()).clampedToCalendarYears();
        }
    }
    if (auto g = contact.find("groups"); g != contact.end() && g->is_array()) {
        os::Array names;
        // A group name may come as {"name":"A"}, {"group":"A"} or {"group":{"name":"A"}}, tried in
        // that order. Nameless entries are dropped, but the key is set even if no name remains, so
        // an empty list differs from no list.
        for (const auto& entry : *g) {
            std::string name = text(entry, "name");
            if (name.empty()) {
                name = text(entry, "group");
            }
            if (name.empty()) {
                if (auto nested = entry.find("group");
                    entry.is_object() && nested != entry.end() && nested->is_object()) {
                    name = text(*nested, "name");
                }
            }
            if (!name.empty()) {
                names.emplace_back(name);
            }
        }
        info[ZMServiceGroupsKey] = std::move(names);
    }
    return info;
}

nlohmann::ordered_json ZMService::rawContactForInfoDictionary(const os::Dictionary& info) {
    static constexpr std::pair<const char*, const char*> kFields[] = {
        {ZMServiceFirstNameKey, "firstname"}, {ZMServiceLastNameKey, "lastname"},
        {ZMServiceNickNameKey, "nickname"},   {ZMServiceMobilePhoneKey, "mobileno"},
        {ZMServiceHomePhoneKey, "homeno"},    {ZMServiceWorkPhoneKey, "workno"},
        {ZMServiceEmailKey, "email"},
    };
    // The reverse of infoDictionaryForRawContact for the listed fields only; identity, presence,
    // groups and the rest are not written. A key that is absent leaves its field out of the
    // record.
    Json raw = Json::object();
    for (const auto& [key, field] : kFields) {
        const os::Value* v = info.get(key);
        if (!v) {
            continue;
        }
        if (auto identity = v->getObjectAs<ZMIdentity>()) {
            raw[field] = identity->uid();
        } else {
            raw[field] = os::toJson(*v);
        }
    }
    return raw;
}

// ---- URLs ----

std::string ZMService::fieldsParametersForContactInfoFlags(uint32_t contactInfoFlags) {
    // %2B is an encoded plus sign. Each flag adds its own fields parameter, so groups and presence
    // together give "&fields=%2Bgroups&fields=%2Bpresence".
    static constexpr std::pair<uint32_t, const char*> kFields[] = {
        {kZMContactInfoFlagContacts, "&fields=%2Bcontacts"},
        {kZMContactInfoFlagGroups, "&fields=%2Bgroups"},
        {kZMContactInfoFlagAddressBook, "&fields=%2Baddressbook"},
        {kZMContactInfoFlagPresence, "&fields=%2Bpresence"},
        {kZMContactInfoFlagClientCapabilities, "&fields=%2Bclientcap"},
    };
    std::string parameters;
    for (const auto& [bit, text] : kFields) {
        if (contactInfoFlags & bit) {
            parameters += text;
        }
    }
    return parameters;
}

std::string ZMService::randParameter() {
    return "&.rand=" + randParameterValue();
}

std::string ZMService::urlStringForPath(const std::string& path,
                                        const std::string& parameters) const {
    // Read under one lock, so base URL, crumb and session id come from the same session.
    const auto [base, crumb, sid] = fields_.withLocked(
        [](const Fields& f) { return std::tuple(f.baseUrl, f.crumb, f.sessionId); });
    // Only crumb and session id are encoded here. The parameters are pasted in as they are, so the
    // caller must encode their values and begin with "&".
    return base + path + "?c=" + stringByURLEncodingAsStringParameter(crumb) +
           "&sid=" + stringByURLEncodingAsStringParameter(sid) + parameters + randParameter();
}

std::optional<std::string> ZMService::pathForIdentity(const ZMIdentity& identity) {
    const std::optional<std::string> network = identity.cloudIdentifier();
    const std::string& uid = identity.uid();
    // URL handling resolves "." and ".." segments away, and percent-encoding leaves dots as they
    // are, so such an id would make the path name another resource. The uid is tested both as held
    // and as ZMIdentity rebuilds it.
    const std::string normal = ZMIdentity(uid, identity.cloud()).uid();
    const auto isDots = [](const std::string& s) { return s == "." || s == ".."; };
    if (!network || uid.empty() || isDots(uid) || isDots(normal)) {
        return std::nullopt;
    }
    return stringByURLEncodingAsPathSegment(*network) + "/" + stringByURLEncodingAsPathSegment(uid);
}

os::Error ZMService::errorWithCode(int64_t code) {
    return serviceError(code, nullptr);
}

bool ZMService::isAcceptableSessionServer(const std::string& current, const std::string& offered) {
    const auto hostOf = [](const std::string& server) -> std::optional<std::string> {
        const auto colon = server.find(':');
        const std::string host = server.substr(0, colon);
        if (colon != std::string::npos) {
            const std::string port = server.substr(colon + 1);
            if (port.empty() || port.size() > 5 ||
                port.find_first_not_of("0123456789") != std::string::npos) {
                return std::nullopt;
            }
        }
        const bool plain =
            !host.empty() && host.front() != '.' && host.back() != '.' &&
            host.find("..") == std::string::npos &&
            host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos;
        return plain ? std::optional<std::string>(host) : std::nullopt;
    };
    const auto now = hostOf(os::asciiLowercase(current));
    const auto next = hostOf(os::asciiLowercase(offered));
    if (!now || !next) {
        return false;
    }
    // An identical name is accepted before domains are compared; otherwise a server given as a
    // numeric address could never name itself.
    if (os::asciiLowercase(current) == os::asciiLowercase(offered)) {
        return true;
    }
    // The domain: the last two labels of a name (an address has none).
    const auto domainOf = [](const std::string& host) -> std::optional<std::string> {
        if (host.find_first_not_of("0123456789.") == std::string::npos) {
            return std::nullopt;
        }
        const auto last = host.rfind('.');
        if (last == std::string::npos || last == 0) {
            return std::nullopt;
        }
        // For rest.messenger.zelvo.com this finds the dot before "zelvo" and returns "zelvo.com".
        // A name with a single dot is returned whole.
        const auto before = host.rfind('.', last - 1);
        return host.substr(before == std::string::npos ? 0 : before + 1);
    };
    const auto domain = domainOf(*now);
    return domain && domainOf(*next) == domain;
}

void ZMService::fetchAndReport(
    const std::string& url,
    const std::function<void(ZMServiceDelegate&, const nlohmann::ordered_json&)>& succeed,
    const std::function<void(ZMServiceDelegate&, const os::Error&)>& fail) {
    os::Error error;
    const auto reply = fetchDictionaryForRequest(requestForUrlString(url), &error);
    callDelegate([&](ZMServiceDelegate& d) {
        if (reply) {
            succeed(d, *reply);
        } else {
            fail(d, error);
        }
    });
}

void ZMService::executeAndReport(
    const os::URLRequest& request, const std::function<void(ZMServiceDelegate&)>& succeed,
    const std::function<void(ZMServiceDelegate&, const os::Error&)>& fail) {
    const auto error = executeUrl(request);
    // With no error and no success callback the trip to the main thread is skipped. The fail
    // callback is called unchecked, so it must be given.
    if (error || succeed) {
        callDelegate([&](ZMServiceDelegate& d) {
            if (error) {
                fail(d, *error);
            } else {
                succeed(d);
            }
        });
    }
}

// ---- the calling pattern ----

void ZMService::addOperation(std::function<void(ZMService&)> work) {
    // Needs a client already owned by a shared_ptr, so it cannot be used from the constructor. The
    // reference keeps the client alive until the work has run.
    auto self = shared_from_this();
    queue_->addOperation([self, work]() mutable {
        // Both captures are moved out, so the queue's closure keeps no reference and can run only
        // once. run is declared after hold and so destroyed first: whatever the work captured is
        // gone before ZMReleaseOnMain lets go of the client.
        ZMReleaseOnMain<ZMService> hold{std::move(self)};
        auto run = std::move(work);
        run(*hold.client);
    });
}

void ZMService::callDelegate(const std::function<void(ZMServiceDelegate&)>& call) {
    // The call must finish before this returns, because it is held by reference and callers
    // capture their own locals; the notification poll reads handedOver right afterwards. The
    // delegate is looked up at the moment of the call, and without one nothing happens, which
    // makes the poll keep its sequence.
    os::performOnMainThread(
        [this, &call] {
            if (ZMServiceDelegate* d = delegate()) {
                call(*d);
            }
        },
        true);
}
