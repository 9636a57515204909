/*
 * Answers the token login, session, presence, preference, push-token and notification requests out
 * of JSON records kept in one shared store. A client trades its password for a token, then the
 * token for a crumb and two cookies, and with these opens a session through login. Later requests
 * are tied to a user by check, which fills in the Caller that the handlers work with. Handlers
 * read inside store_.read and write through the member change, which bounds the caller's record
 * and sets the error answer itself; the success reply is made after the store's callback has
 * ended. Presence news travels as queued notifications, which the recipients fetch by sequence
 * number.
 */
#include "tools/network/web/WebServiceRoutes.h"

#include <httplib.h>

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Random.h"
#include "platform/os/Strings.h"
#include "tools/network/common/NetworkService.h"
#include "tools/network/web/WebServiceCall.h"
#include "tools/network/web/WebServiceModel.h"

namespace network {

using model::Change;
using model::Json;

namespace {

// Both cookies of a token login carry these same attributes. The user's own "expiration" does not
// alter them; it goes out as a separate line of the answer.
constexpr const char* kCookieAttributes =
    "; expires=Fri, 01 Jan 2038 00:00:00 GMT; path=/; domain=.zelvo.com";

// The token login's refusals are sent with status 200 too: the client reads the outcome from the
// number on the first line of the body, such as 0, 100 or 1212.
void answerText(httplib::Response& res, const std::string& body) {
    res.status = 200;
    res.set_content(body, "text/plain; charset=utf-8");
}

// An absent parameter and an empty one look alike here; where the difference matters, as for
// ".rand" and the "sid" of sessionGet, the caller asks has_param.
std::string param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : "";
}

// The value of one cookie of the request's Cookie header.
std::optional<std::string> cookie(const httplib::Request& req, const std::string& name) {
    // Without a Cookie header this is empty, the loop does not run and the answer is nothing.
    const std::string header = req.get_header_value("Cookie");
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        // In "Z=a; T=b" the first item is "Z=a"; the next search starts at index 4 and takes "
        // T=b", whose leading space has to go before the name can be compared.
        std::string item = header.substr(start, end - start);
        item.erase(0, item.find_first_not_of(' '));
        // rfind with position 0 tests the start of the item only, so a search for "T" is not met
        // by "XT=1", and the "=" keeps it from matching "T2=1".
        if (item.rfind(name + "=", 0) == 0) {
            return item.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Fields the record lacks come out as empty strings. The expiry stays unset unless an integer is
// stored, which keeps "no expiry" apart from an expiry of 0.
WebServiceRoutes::Credentials credentialsOf(const std::string& id, const Json& u) {
    WebServiceRoutes::Credentials c{
        id,          u.value("token", ""), u.value("z", ""), u.value("t", ""), u.value("crumb", ""),
        std::nullopt};
    if (auto e = u.find("expiration"); e != u.end() && e->is_number_integer()) {
        c.expiration = e->get<long>();
    }
    return c;
}

}  // namespace

// nlohmann's dump(), which the member change calls on the caller's record, throws by default on a
// string that is not UTF-8, so such text must be stopped before it can reach a record. For
// cpp-httplib, params holds the query's fields and those of a URL-encoded form.
bool isUTF8Request(const httplib::Request& req) {
    if (!os::isValidUTF8(req.path) || !os::isValidUTF8(req.get_header_value("Content-Type"))) {
        return false;
    }
    for (const auto& [name, value] : req.params) {
        if (!os::isValidUTF8(name) || !os::isValidUTF8(value)) {
            return false;
        }
    }
    return true;
}

// The fields flags a request asks for with its "fields" (or the login's
// "fieldsBuddyList") parameters.
uint32_t requestedFields(const httplib::Request& req, const char* name) {
    static constexpr std::pair<const char*, uint32_t> kFields[] = {
        {"+contacts", kZMContactInfoFlagContacts},
        {"+groups", kZMContactInfoFlagGroups},
        {"+addressbook", kZMContactInfoFlagAddressBook},
        {"+presence", kZMContactInfoFlagPresence},
        {"+clientcap", kZMContactInfoFlagClientCapabilities},
    };
    // The parameter may be repeated and each value is compared whole: the two values "+contacts"
    // and "+presence" set two bits, while the single value "+contacts+presence" sets none. Unknown
    // values are passed over.
    uint32_t flags = 0;
    for (size_t i = 0; i < req.get_param_value_count(name); ++i) {
        const std::string value = req.get_param_value(name, i);
        for (const auto& [text, bit] : kFields) {
            if (value == text) {
                flags |= bit;
            }
        }
    }
    return flags;
}

// throttle_ is built from the member settings_, since the parameter has been moved from by then.
// This needs settings_ to stay declared before throttle_ in the class, as members are initialised
// in the order of declaration.
WebServiceRoutes::WebServiceRoutes(WebServiceStore& store, NetworkLog* log,
                                   WebServiceSettings settings)
    : store_(store),
      log_(log),
      settings_(std::move(settings)),
      throttle_(settings_.loginThrottle) {}

// ---- users and sessions ----

WebServiceRoutes::Credentials WebServiceRoutes::addUser(const std::string& userID,
                                                        const std::string& password) {
    // The work is in two steps: a read copies the stored digest, then a change writes the record.
    // For an ID without a record the digest stays unset, so the password counts as new.
    const std::string id = model::normalizedUserID(userID);
    std::optional<Json> digest;
    store_.read([&](const Change& c) {
        if (const Json* u = model::user(c, id)) {
            digest = u->value("password", Json());
        }
    });
    // The digest is worked out outside the store's lock.
    const bool same = digest && WebServiceStore::passwordMatches(*digest, password);
    // When the password already matches, no new digest is made and the stored one is left as it
    // is.
    const Json fresh = same ? Json() : WebServiceStore::passwordDigest(password);
    Credentials made;
    (void)store_.change([&](Change& c) {
        Json& u = c.make(WebRecords::Users, id);
        // The token shows whether the record already has credentials. Calling again for an
        // existing user therefore changes at most the password, and cookies and crumb already
        // handed out go on working.
        if (!u.contains("token")) {
            u["token"] = "tok" + os::randomHex(32);
            u["z"] = "v=1&n=" + os::randomHex(24);
            u["t"] = "z=" + os::randomHex(24) + "&a=QA";
            u["crumb"] = "cr" + os::randomHex(16);
            u["expiration"] = settings_.cookieLifetime;
            u["presence"] = {{"state", kZMPresenceStateOffline}, {"message", ""}};
        }
        if (!same) {
            u["password"] = fresh;
        }
        // Copied while the record is still held, so the caller gets the existing credentials for
        // an old user and the new ones for a new user.
        made = credentialsOf(id, u);
        return true;
    });
    return made;
}

std::optional<WebServiceRoutes::Credentials> WebServiceRoutes::credentials(
    const std::string& userID) const {
    std::optional<Credentials> found;
    store_.read([&](const Change& c) {
        const std::string id = model::normalizedUserID(userID);
        if (const Json* u = model::user(c, id)) {
            found = credentialsOf(id, *u);
        }
    });
    return found;
}

void WebServiceRoutes::setCredentials(const Credentials& credentials) {
    (void)store_.change([&](Change& c) {
        // The user ID only selects the record and is not itself changed. For an unknown user the
        // callback returns false, so nothing is written and no user is created.
        Json* u = model::user(c, model::normalizedUserID(credentials.userID));
        if (!u) {
            return false;
        }
        (*u)["token"] = credentials.token;
        (*u)["z"] = credentials.z;
        (*u)["t"] = credentials.t;
        (*u)["crumb"] = credentials.crumb;
        // An unset expiry removes the stored key instead of leaving the old number, and tokenLogin
        // then leaves out its "Expiration=" line.
        if (credentials.expiration) {
            (*u)["expiration"] = *credentials.expiration;
        } else {
            u->erase("expiration");
        }
        return true;
    });
}

namespace {

// Opens a session of the user; one session per user: a new login ends the
// one before.
void openSessionIn(WebServiceStore::Change& c, const std::string& sessionId,
                   const std::string& userID) {
    // The IDs are gathered first, so that no session is removed while the loop is still walking
    // through them.
    std::vector<std::string> ended;
    for (const auto& [sid, s] : c.all(WebRecords::Sessions)) {
        if (s.value("user", "") == userID) {
            ended.push_back(sid);
        }
    }
    for (const auto& sid : ended) {
        c.remove(WebRecords::Sessions, sid);
    }
    // The record is assigned whole and holds just the user. It has no "handedOut" yet, which
    // notifications and logout read as -1, nothing handed out.
    c.make(WebRecords::Sessions, sessionId) = {{"user", userID}};
}

}  // namespace

// Opens the session without login's other effects: presence and capabilities stay as they were and
// no watcher is told. An ID without a user record still gets a session, with an empty crumb.
WebServiceRoutes::Session WebServiceRoutes::openSession(const std::string& userID) {
    const std::string id = model::normalizedUserID(userID);
    Session s{"sid" + os::randomHex(32), id, ""};
    (void)store_.change([&](Change& c) {
        const Json* u = model::user(std::as_const(c), id);
        s.crumb = u ? u->value("crumb", "") : "";
        openSessionIn(c, s.sessionId, id);
        return true;
    });
    return s;
}

std::optional<WebServiceRoutes::Session> WebServiceRoutes::session(
    const std::string& sessionId) const {
    std::optional<Session> found;
    store_.read([&](const Change& c) {
        const Json* s = c.get(WebRecords::Sessions, sessionId);
        if (!s) {
            return;
        }
        // The session record names only its user; the crumb is looked up in the user's record, so
        // a crumb changed by setCredentials shows in sessions already open.
        const std::string id = s->value("user", "");
        const Json* u = model::user(c, id);
        found = Session{sessionId, id, u ? u->value("crumb", "") : ""};
    });
    return found;
}

// Takes away the session record alone. Unlike logout, it drops no notifications and announces no
// presence.
void WebServiceRoutes::closeSession(const std::string& sessionId) {
    (void)store_.change([&](Change& c) { return c.remove(WebRecords::Sessions, sessionId); });
}

std::optional<std::string> WebServiceRoutes::sessionCrumb(const std::string& userID,
                                                          const std::string& z,
                                                          const std::string& t) const {
    std::optional<std::string> crumb;
    store_.read([&](const Change& c) {
        const std::string id = model::normalizedUserID(userID);
        const Json* u = model::user(c, id);
        // An unknown user, a wrong cookie and a user who is not online all give the same empty
        // answer, so the caller cannot tell which condition failed.
        if (u && sameSecret(u->value("z", ""), z) && sameSecret(u->value("t", ""), t) &&
            model::isOnline(c, id)) {
            crumb = u->value("crumb", "");
        }
    });
    return crumb;
}

// The levels build on each other: Cookies needs a user matching both cookies, Crumb also the
// crumb, Session also an open session of that user. The tests run in the order cookies, session,
// crumb. With good cookies, no "sid" and a wrong crumb, a Session check thus gives 28, not -1002.
// With None, the caller is left untouched.
std::optional<int> WebServiceRoutes::check(const httplib::Request& req, Check check,
                                           Caller* caller) const {
    if (check == Check::None) {
        return std::nullopt;
    }
    const auto z = cookie(req, "Z");
    const auto t = cookie(req, "T");
    // The result starts as the cookie failure and is cleared only by a match, so each early return
    // before that point reports 4.
    std::optional<int> failure = 4;
    store_.read([&](const Change& c) {
        if (!z || !t) {
            return;
        }
        const Json* found = nullptr;
        // The cookies do not name their user, so the records are searched until one holds both
        // values; a Z of one user with the T of another matches nobody.
        for (const auto& [id, u] : c.all(WebRecords::Users)) {
            if (sameSecret(u.value("z", ""), *z) && sameSecret(u.value("t", ""), *t)) {
                caller->userID = id;
                found = &u;
                failure.reset();
                break;
            }
        }
        if (!found) {
            return;
        }
        const std::string crumb = found->value("crumb", "");
        if (check == Check::Session) {
            const std::string sid = param(req, "sid");
            const Json* s = sid.empty() ? nullptr : c.get(WebRecords::Sessions, sid);
            // A session belonging to someone else gets the same code as one that is not open.
            if (!s || s->value("user", "") != caller->userID) {
                failure = 28;
                return;
            }
            caller->sessionId = sid;
        }
        // Reached by Session checks as well, once their session has been accepted.
        if (check != Check::Cookies && !sameSecret(param(req, "c"), crumb)) {
            failure = -1002;
        }
    });
    return failure;
}

// When this returns false the error answer has already been set, so a handler just returns. True
// means the handler still has to reply, and that includes the case where f found nothing to write
// and returned false.
bool WebServiceRoutes::change(Call& call, const std::function<bool(Change&)>& f) {
    bool tooLarge = false;
    const auto bounded = [&](Change& c) {
        if (!f(c)) {
            return false;
        }
        // The caller's own record stays within its bound, whatever changed it.
        const Json* own = c.get(WebRecords::Users, call.caller.userID);
        // Measured after f has run, as the length of the record's JSON text; a record of exactly
        // userDataLimit bytes still passes. Returning false has the whole change refused, not only
        // the part that grew the record.
        tooLarge = own && own->dump().size() > settings_.userDataLimit;
        return !tooLarge;
    };
    // False from the store is taken as a failed write. A callback that declines must therefore not
    // make the store answer false, or an oversized record would be reported as 500 instead of 413.
    if (!store_.change(bounded)) {
        if (log_) {
            log_->note("web", "cannot write the state");
        }
        call.fail(1, 500);
        return false;
    }
    if (tooLarge) {
        call.fail(-1005, 413);
        return false;
    }
    return true;
}

// ---- token login ----

void WebServiceRoutes::tokenGet(const httplib::Request& req, httplib::Response& res) {
    if (param(req, "src") != settings_.clientIdentifier || !req.has_param(".rand")) {
        answerText(res, "100\r\n");
        return;
    }
    // An unknown user is checked against a digest of its own, so that both
    // failures take the same time and give the same answer.
    static const Json kNobody = WebServiceStore::passwordDigest(os::randomHex(16));
    // The throttle counts by the normalised ID, so spellings of a name that normalise alike share
    // one count.
    const std::string id = model::normalizedUserID(param(req, "login"));
    if (!throttle_.allows(id, req.remote_addr)) {
        answerText(res, "1213\r\n");
        return;
    }
    // Digest and token are copied out so that the slow password comparison runs without holding
    // the store's lock.
    Json digest = kNobody;
    std::string token;
    store_.read([&](const Change& c) {
        if (const Json* u = model::user(c, id)) {
            digest = u->value("password", Json());
            token = u->value("token", "");
        }
    });
    // The password is compared before the token is looked at: with the order turned round, an
    // unknown user, whose token is empty, would skip the digest work and be answered faster.
    if (!WebServiceStore::passwordMatches(digest, param(req, "passwd")) || token.empty()) {
        throttle_.failed(id, req.remote_addr);
        answerText(res, "1212\r\n");
        return;
    }
    throttle_.succeeded(id, req.remote_addr);
    answerText(res, "0\r\n" + settings_.clientIdentifier + "=" + token + "\r\n");
}

void WebServiceRoutes::tokenLogin(const httplib::Request& req, httplib::Response& res) {
    if (param(req, "src") != settings_.clientIdentifier || !req.has_param(".rand")) {
        answerText(res, "100\r\n");
        return;
    }
    const std::string token = param(req, "token");
    // The refusal is the starting value and only a matching user replaces it.
    std::string body = "1212\r\n";
    store_.read([&](const Change& c) {
        // A record without a token reads as an empty string as well, so an empty parameter must
        // not get as far as the comparison.
        if (token.empty()) {
            return;
        }
        for (const auto& [id, u] : c.all(WebRecords::Users)) {
            if (sameSecret(u.value("token", ""), token)) {
                // The answer is one item to a line after the 0: crumb, Z, T and, when the record
                // holds an integer for it, the expiry in seconds.
                body = "0\r\ncrumb=" + u.value("crumb", "") + "\r\nZ=" + u.value("z", "") +
                       kCookieAttributes + "\r\nT=" + u.value("t", "") + kCookieAttributes + "\r\n";
                if (auto e = u.find("expiration"); e != u.end() && e->is_number_integer()) {
                    body += "Expiration=" + std::to_string(e->get<long>()) + "\r\n";
                }
                return;
            }
        }
    });
    answerText(res, body);
}

// ---- session ----

void WebServiceRoutes::sessionGet(Call& call) {
    // One route serves two requests, told apart by the mere presence of "sid". An empty "sid"
    // counts as present and fails the Session check with 28.
    if (call.req.has_param("sid")) {
        // Login info of an open session.
        if (auto failure = check(call.req, Check::Session, &call.caller)) {
            call.fail(*failure);
            return;
        }
        const std::string& id = call.caller.userID;
        call.reply(
            {{"profileLoginIds", Json::array({{{"profileLoginId", id}}})}, {"primaryLoginId", id}});
        return;
    }
    // The crumb request.
    bool online = false;
    // This branch makes no check of its own: it works on the user ID already in call.caller. It
    // also does not ask for the crumb, since this is where the client learns it.
    std::string crumb;
    store_.read([&](const Change& c) {
        online = model::isOnline(c, call.caller.userID);
        if (const Json* u = model::user(c, call.caller.userID)) {
            crumb = u->value("crumb", "");
        }
    });
    call.reply({{"crumb", crumb}, {"loggedIn", online}});
}

namespace {

// The entry of a "buddyInfo" notification to `owner` of the buddy: its
// presence and its client's capability bits; none unless the buddy is an
// authorised one of the home network.
std::optional<Json> buddyInfoEntry(const WebServiceStore::Change& c, const Json& owner,
                                   const model::Who& buddy) {
    // The two flags ask for the parts read further down. The record is const, and nlohmann's
    // operator[] on a const value requires the key to exist, so flags and reads must be kept in
    // step.
    const Json record = model::contactRecord(
        c, owner, buddy,
        kZMContactInfoFlagPresence | kZMContactInfoFlagClientCapabilities)["contact"];
    if (!buddy.isHome() || !record.value("authorized", false)) {
        return std::nullopt;
    }
    Json entry{{"sender", buddy.id}};
    // The presence fields are merged into the entry itself and stand beside "sender", not in an
    // object of their own.
    entry.update(record["presence"]);
    // The bits as a number, as the client takes them from a notification.
    entry["clientCapabilities"] = ZMService::capabilitiesForRawList(record["clientCapabilities"]);
    return entry;
}

void tellBuddyInfo(WebServiceStore::Change& c, const std::string& id, Json contacts, size_t limit) {
    // Without contacts no notification is queued, so a user with no authorised buddies does not
    // receive an empty one.
    if (!contacts.empty()) {
        model::notify(c, id, "buddyInfo",
                      {{"network", model::kHomeNetwork}, {"contact", std::move(contacts)}}, limit);
    }
}

// Tells the user the presence of every authorised buddy, in one notification.
void tellBuddiesPresence(WebServiceStore::Change& c, const std::string& id, size_t limit) {
    // The user's record must exist, as the pointer is not tested. Both callers, login and
    // subscribe, have called make for it earlier in the same change.
    const Json& u = *model::user(std::as_const(c), id);
    Json contacts = Json::array();
    for (const auto& g : u.value("groups", Json::array())) {
        for (const auto& listed : g.value("contacts", Json::array())) {
            const model::Who w{listed.value("network", ""), listed.value("id", "")};
            if (auto entry = buddyInfoEntry(c, u, w)) {
                contacts.push_back(std::move(*entry));
            }
        }
    }
    tellBuddyInfo(c, id, std::move(contacts), limit);
}

// Tells those who watch the user that a login of the user's has come: its
// presence with the capabilities the login posted (which a session taken
// up again may have changed), or "logOff" when it does not show.
void announceLogin(WebServiceStore::Change& c, const std::string& id, size_t limit) {
    const model::Who me{model::kHomeNetwork, id};
    // Read once for all watchers; it reflects the session and presence that login has stored just
    // before.
    const bool shows = model::visiblePresence(c, id)["presenceState"] != kZMPresenceStateOffline;
    for (const auto& watcher : model::watchers(c, id)) {
        const Json* owner = model::user(std::as_const(c), watcher);
        // The entry is built from the watcher's record, because whether the user is authorised is
        // a matter of the watcher's list. If the watcher has no record or the buddy is not
        // authorised there, tellPresence takes over.
        std::optional<Json> entry = owner ? buddyInfoEntry(c, *owner, me) : std::nullopt;
        if (shows && entry) {
            tellBuddyInfo(c, watcher, Json::array({std::move(*entry)}), limit);
        } else {
            model::tellPresence(c, id, watcher, limit);
        }
    }
}

}  // namespace

void WebServiceRoutes::login(Call& call) {
    if (!call.body.is_object()) {
        call.fail(-1005);
        return;
    }
    const std::string& id = call.caller.userID;
    const std::string sessionId = "sid" + os::randomHex(32);
    // Presence and capabilities are included whatever the client asks for; the parameter can only
    // add further parts to the contact records.
    const uint32_t flags = requestedFields(call.req, "fieldsBuddyList") |
                           kZMContactInfoFlagPresence | kZMContactInfoFlagClientCapabilities;
    Json contacts = Json::array();
    // Session, presence, capabilities and notices form one change, so a login refused for its size
    // does not leave a session behind. The contact list is collected inside it and sent after it.
    if (!change(call, [&](Change& c) {
            // The order matters: the session is opened and the new presence and capabilities are
            // stored before announceLogin, which builds its notices from the state as it then
            // stands.
            openSessionIn(c, sessionId, id);
            Json& u = c.make(WebRecords::Users, id);
            u["presence"] = {{"state", call.integer("presenceState", 0)},
                             {"message", call.text("presenceMessage")}};
            // The list is built anew, so capabilities of an earlier login do not linger, and a
            // login that posts none leaves an empty list.
            Json caps = Json::array();
            if (auto list = call.body.find("clientCapabilities");
                list != call.body.end() && list->is_array()) {
                for (const auto& c : *list) {
                    // In this loop c is the posted item and hides the Change of the same name. Of
                    // {"clientCapability": "x"}, {"clientCapability": 5} and "y" only the first is
                    // kept; the others are skipped without failing the login.
                    if (c.is_object() && c.value("clientCapability", Json()).is_string()) {
                        caps.push_back({{"clientCapability", c["clientCapability"]}});
                    }
                }
            }
            u["clientCapabilities"] = std::move(caps);
            announceLogin(c, id, settings_.notificationLimit);
            // The new session hears at once who of its buddies is there.
            tellBuddiesPresence(c, id, settings_.notificationLimit);
            const Json& owner = *model::user(std::as_const(c), id);
            std::vector<std::string> seen;
            for (const auto& g : owner.value("groups", Json::array())) {
                for (const auto& entry : g.value("contacts", Json::array())) {
                    const model::Who w{entry.value("network", ""), entry.value("id", "")};
                    // A buddy may be listed in several groups but appears once in the reply, at
                    // the place where it is first met.
                    if (std::find(seen.begin(), seen.end(), w.key()) == seen.end()) {
                        seen.push_back(w.key());
                        contacts.push_back(model::contactRecord(c, owner, w, flags));
                    }
                }
            }
            return true;
        })) {
        return;
    }
    call.reply({{"sessionId", sessionId},
                {"server", call.host()},
                {"contacts", std::move(contacts)},
                {"profileLoginIds", Json::array({{{"profileLoginId", id}}})},
                {"primaryLoginId", id}});
}

void WebServiceRoutes::logout(Call& call) {
    const std::string& id = call.caller.userID;
    if (change(call, [&](Change& c) {
            // A client forgets its sequence when it logs out and asks from 0
            // in its next session: what this session was handed (and had
            // yet to acknowledge with its next poll) goes, or the next
            // session would receive it again.
            if (const Json* s = c.get(WebRecords::Sessions, call.caller.sessionId)) {
                // The stored value is the highest sequence handed out, while dropBelow leaves the
                // given number itself in place, hence the + 1: with 7 handed out, everything below
                // 8 goes and 8 waits for the next session.
                if (const int64_t handed = s->value("handedOut", int64_t{-1}); handed >= 0) {
                    c.dropBelow(id, static_cast<uint64_t>(handed) + 1);
                }
            }
            // Removed after "handedOut" has been read from it and before the announcement, so that
            // the watchers are told the presence without this session.
            c.remove(WebRecords::Sessions, call.caller.sessionId);
            model::announcePresence(c, id, settings_.notificationLimit);
            return true;
        })) {
        call.reply(Json::object());
    }
}

// Touches no record; the empty answer is all there is.
void WebServiceRoutes::keepAlive(Call& call) {
    call.reply(Json::object());
}

// ---- presence ----

void WebServiceRoutes::presenceSet(Call& call) {
    // The state is required here, whereas login takes a missing one as 0.
    const auto state = call.integerOf("presenceState");
    if (!state) {
        call.fail(-1005);
        return;
    }
    const std::string& id = call.caller.userID;
    if (change(call, [&](Change& c) {
            // The presence object is replaced whole, so no part of the earlier one survives, and
            // it is stored before the announcement that reads it.
            c.make(WebRecords::Users, id)["presence"] = {{"state", *state},
                                                         {"message", call.text("presenceMessage")}};
            model::announcePresence(c, id, settings_.notificationLimit);
            return true;
        })) {
        call.reply(Json::object());
    }
}

void WebServiceRoutes::presenceGet(Call& call) {
    Json presence;
    store_.read([&](const Change& c) {
        if (const Json* u = model::user(c, call.caller.userID)) {
            // The presence as stored, not passed through visiblePresence, so the user gets back
            // its own setting.
            presence = u->value("presence", Json::object());
        }
    });
    call.reply({{"presenceState", presence.value("state", 0)},
                {"presenceMessage", presence.value("message", "")}});
}

void WebServiceRoutes::subscribe(Call& call) {
    const std::string& id = call.caller.userID;
    const bool refresh = param(call.req, "refresh") == "1";
    if (change(call, [&](Change& c) {
            // Poll answers carry this value as "@syncStatus". The make also ensures the record
            // that tellBuddiesPresence relies on.
            c.make(WebRecords::Users, id)["syncStatus"] = 0;
            if (!refresh) {
                // Returning true matters even without a refresh, as the reset status has to be
                // written.
                return true;
            }
            tellBuddiesPresence(c, id, settings_.notificationLimit);
            return true;
        })) {
        call.reply(Json::object());
    }
}

// ---- push alerts and preferences ----

void WebServiceRoutes::pushRegister(Call& call) {
    const std::string token = call.text("deviceToken");
    // Accepts 1 to 512 lower-case hexadecimal digits; "ab12" passes and "AB12" is refused. A user
    // has one device token, so registering again replaces the earlier one.
    if (token.empty() || token.size() > 512 ||
        token.find_first_not_of("0123456789abcdef") != std::string::npos) {
        call.fail(-1005);
        return;
    }
    if (change(call, [&](Change& c) {
            c.make(WebRecords::Users, call.caller.userID)["deviceToken"] = token;
            return true;
        })) {
        call.reply(Json::object());
    }
}

void WebServiceRoutes::preferencesSet(Call& call) {
    // A body that is not an object is given the end iterator, so one comparison covers both that
    // case and a missing "prefs".
    auto prefs = call.body.is_object() ? call.body.find("prefs") : call.body.end();
    if (prefs == call.body.end() || !prefs->is_array()) {
        call.fail(-1005);
        return;
    }
    if (change(call, [&](Change& c) {
            // The posted items are merged in: a key already stored is overwritten, and keys not
            // named in the request stay.
            Json& stored = c.make(WebRecords::Users, call.caller.userID)["preferences"];
            for (const auto& p : *prefs) {
                // Items without a string key and a string value are skipped, and the rest are
                // still stored.
                if (p.is_object() && p.value("key", Json()).is_string() &&
                    p.value("value", Json()).is_string()) {
                    // An item {"cat": "a", "key": "b", "value": "1"} ends up under "a" and there
                    // under "b"; without a string "cat" it goes under "general".
                    const std::string category = p.value("cat", Json()).is_string()
                                                     ? p["cat"].get<std::string>()
                                                     : "general";
                    stored[category][p["key"].get<std::string>()] = p["value"];
                }
            }
            return true;
        })) {
        call.reply(Json::object());
    }
}

void WebServiceRoutes::preferencesGet(Call& call) {
    // A missing or empty category falls back to the name preferencesSet uses for items without
    // one.
    const std::string category =
        param(call.req, "cat").empty() ? "general" : param(call.req, "cat");
    const std::string key = param(call.req, "key");
    Json list = Json::array();
    store_.read([&](const Change& c) {
        const Json* u = model::user(c, call.caller.userID);
        // An unknown category reads as an empty object, so the answer is an empty list and not an
        // error.
        const Json stored =
            u ? u->value("preferences", Json::object()).value(category, Json::object())
              : Json::object();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            // With no key given the whole category is listed.
            if (key.empty() || it.key() == key) {
                list.push_back({{"preference", {{"key", it.key()}, {"value", it.value()}}}});
            }
        }
    });
    call.reply({{"preferences", std::move(list)}});
}

void WebServiceRoutes::summaries(Call& call) {
    size_t waiting = 0;
    // Counts the whole queue, including notifications already handed out but not yet acknowledged
    // by a later poll.
    store_.read([&](const Change& c) { waiting = c.queue(call.caller.userID).size(); });
    call.reply({{"summaries", {{"notifications", waiting}}}});
}

// ---- notifications ----

void WebServiceRoutes::notifications(Call& call) {
    const auto seq = call.queryInteger("seq");
    const auto count = call.queryInteger("count");
    // Sequence 0 is valid and acknowledges nothing; a count below 1 is refused.
    if (!seq || *seq < 0 || !count || *count < 1) {
        call.fail(-1005);
        return;
    }
    Json responses = Json::array();
    int sync = 0;
    // What lies below the sequence asked for has been received: it goes.
    if (change(call, [&](Change& c) {
            const std::string& id = call.caller.userID;
            if (const Json* u = model::user(std::as_const(c), id)) {
                sync = u->value("syncStatus", 0);
            }
            // With 5, 6 and 7 queued, a poll for sequence 6 and count 1 drops 5 and hands out 6.
            // Asking for 6 again returns it again; asking for 7 acknowledges it.
            const size_t dropped = c.dropBelow(id, static_cast<uint64_t>(*seq));
            // However large the count asked for, one answer holds at most 1000 notifications.
            const auto most = static_cast<size_t>(std::min<int64_t>(*count, 1000));
            // Stays unset when the queue is empty, since 0 could itself be a sequence.
            std::optional<uint64_t> highest;
            for (const auto& [sequence, entry] : c.queue(id)) {
                if (responses.size() >= most) {
                    break;
                }
                responses.push_back(entry);
                highest = sequence;
            }
            // The session remembers how far it has been handed the queue:
            // its logout takes that much with it (see logout).
            bool handed = false;
            // The mark only moves up, so repeating a poll does not lower it, and the default of -1
            // lets sequence 0 be recorded.
            if (Json* session = c.edit(WebRecords::Sessions, call.caller.sessionId);
                session && highest &&
                session->value("handedOut", int64_t{-1}) < int64_t(*highest)) {
                (*session)["handedOut"] = *highest;
                handed = true;
            }
            // A poll that neither dropped nor newly handed out anything returns false, so idle
            // polling causes no write; the reply is still sent.
            return dropped > 0 || handed;
        })) {
        call.reply({{"@syncStatus", sync}, {"responses", std::move(responses)}});
    }
}

}  // namespace network
