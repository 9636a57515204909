#include "tools/network/web/WebServiceRoutes.h"

#include "tools/network/common/NetworkService.h"
#include "tools/network/web/PartnerCredentialRoutes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Random.h"
#include "tools/network/web/WebServiceCall.h"
#include "tools/network/web/WebServiceModel.h"

namespace network {

using model::Json;

namespace {

constexpr const char* kCookieAttributes =
    "; expires=Fri, 01 Jan 2038 00:00:00 GMT; path=/; domain=.zelvo.com";

void answerText(httplib::Response& res, const std::string& body) {
    res.status = 200;
    res.set_content(body, "text/plain; charset=utf-8");
}

std::string param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : "";
}

// The value of one cookie of the request's Cookie header.
std::optional<std::string> cookie(const httplib::Request& req, const std::string& name) {
    const std::string header = req.get_header_value("Cookie");
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string item = header.substr(start, end - start);
        item.erase(0, item.find_first_not_of(' '));
        if (item.rfind(name + "=", 0) == 0) {
            return item.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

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

WebServiceRoutes::WebServiceRoutes(WebServiceStore& store, NetworkLog* log,
                                   WebServiceSettings settings)
    : store_(store), log_(log), settings_(std::move(settings)) {}

// ---- users and sessions ----

WebServiceRoutes::Credentials WebServiceRoutes::addUser(const std::string& userID,
                                                        const std::string& password) {
    const std::string id = model::normalizedUserID(userID);
    Credentials made;
    (void)store_.change([&](Json& doc) {
        Json& u = doc["users"][id];
        if (!u.contains("token")) {
            u["token"] = "tok" + os::randomHex(32);
            u["z"] = "v=1&n=" + os::randomHex(24);
            u["t"] = "z=" + os::randomHex(24) + "&a=QA";
            u["crumb"] = "cr" + os::randomHex(16);
            u["expiration"] = settings_.cookieLifetime;
            u["presence"] = {{"state", kZMPresenceStateOffline}, {"message", ""}};
        }
        if (!WebServiceStore::passwordMatches(u.value("password", Json()), password)) {
            u["password"] = WebServiceStore::passwordDigest(password);
        }
        made = credentialsOf(id, u);
        return true;
    });
    return made;
}

std::optional<WebServiceRoutes::Credentials> WebServiceRoutes::credentials(
    const std::string& userID) const {
    std::optional<Credentials> found;
    store_.read([&](const Json& doc) {
        const std::string id = model::normalizedUserID(userID);
        if (const Json* u = model::user(doc, id)) {
            found = credentialsOf(id, *u);
        }
    });
    return found;
}

void WebServiceRoutes::setCredentials(const Credentials& c) {
    (void)store_.change([&](Json& doc) {
        Json* u = model::user(doc, model::normalizedUserID(c.userID));
        if (!u) {
            return false;
        }
        (*u)["token"] = c.token;
        (*u)["z"] = c.z;
        (*u)["t"] = c.t;
        (*u)["crumb"] = c.crumb;
        if (c.expiration) {
            (*u)["expiration"] = *c.expiration;
        } else {
            u->erase("expiration");
        }
        return true;
    });
}

WebServiceRoutes::Session WebServiceRoutes::openSession(const std::string& userID) {
    const std::string id = model::normalizedUserID(userID);
    Session s{"sid" + os::randomHex(32), id, ""};
    (void)store_.change([&](Json& doc) {
        const Json* u = model::user(doc, id);
        s.crumb = u ? u->value("crumb", "") : "";
        // One session per user: a new login ends the one before.
        Json& sessions = doc["sessions"];
        for (auto it = sessions.begin(); it != sessions.end();) {
            it = it.value().value("user", "") == id ? sessions.erase(it) : std::next(it);
        }
        sessions[s.sessionId] = {{"user", id}};
        return true;
    });
    return s;
}

std::optional<WebServiceRoutes::Session> WebServiceRoutes::session(
    const std::string& sessionId) const {
    std::optional<Session> found;
    store_.read([&](const Json& doc) {
        auto sessions = doc.find("sessions");
        if (sessions == doc.end() || !sessions->contains(sessionId)) {
            return;
        }
        const std::string id = (*sessions)[sessionId].value("user", "");
        const Json* u = model::user(doc, id);
        found = Session{sessionId, id, u ? u->value("crumb", "") : ""};
    });
    return found;
}

void WebServiceRoutes::closeSession(const std::string& sessionId) {
    (void)store_.change([&](Json& doc) {
        auto sessions = doc.find("sessions");
        return sessions != doc.end() && sessions->erase(sessionId) > 0;
    });
}

std::optional<std::string> WebServiceRoutes::sessionCrumb(const std::string& userID,
                                                          const std::string& z,
                                                          const std::string& t) const {
    std::optional<std::string> crumb;
    store_.read([&](const Json& doc) {
        const std::string id = model::normalizedUserID(userID);
        const Json* u = model::user(doc, id);
        if (u && sameSecret(u->value("z", ""), z) && sameSecret(u->value("t", ""), t) &&
            model::isOnline(doc, id)) {
            crumb = u->value("crumb", "");
        }
    });
    return crumb;
}

std::optional<int> WebServiceRoutes::check(const httplib::Request& req, Check check,
                                           Caller* caller) const {
    if (check == Check::None) {
        return std::nullopt;
    }
    const auto z = cookie(req, "Z");
    const auto t = cookie(req, "T");
    std::optional<int> failure = 4;
    store_.read([&](const Json& doc) {
        if (!z || !t || !doc.contains("users")) {
            return;
        }
        for (auto it = doc["users"].begin(); it != doc["users"].end(); ++it) {
            if (sameSecret(it.value().value("z", ""), *z) &&
                sameSecret(it.value().value("t", ""), *t)) {
                caller->userID = it.key();
                failure.reset();
                break;
            }
        }
        if (failure) {
            return;
        }
        const std::string crumb = doc["users"][caller->userID].value("crumb", "");
        if (check == Check::Session) {
            const std::string sid = param(req, "sid");
            auto sessions = doc.find("sessions");
            if (sid.empty() || sessions == doc.end() || !sessions->contains(sid) ||
                (*sessions)[sid].value("user", "") != caller->userID) {
                failure = 28;
                return;
            }
            caller->sessionId = sid;
        }
        if (check != Check::Cookies && !sameSecret(param(req, "c"), crumb)) {
            failure = -1002;
        }
    });
    return failure;
}

// ---- the routes ----

void WebServiceRoutes::route(httplib::Server& server, const char* method,
                             const std::string& pattern, Check check, Handler handler) {
    auto run = [this, check, handler](const httplib::Request& req, httplib::Response& res) {
        if (hook_ && hook_(req, res)) {
            return;
        }
        Call call{req, res, {}, Json::parse(req.body, nullptr, false)};
        if (auto failure = this->check(req, check, &call.caller)) {
            call.fail(*failure);
            return;
        }
        (this->*handler)(call);
    };
    const std::string full = pattern;
    const std::string m = method;
    if (m == "GET") {
        server.Get(full, run);
    } else if (m == "POST") {
        server.Post(full, run);
    } else if (m == "PUT") {
        server.Put(full, run);
    } else {
        server.Delete(full, run);
    }
}

void WebServiceRoutes::mount(httplib::Server& server) {
    server.set_payload_max_length(static_cast<size_t>(settings_.relayFileLimit) + 64 * 1024);
    if (log_) {
        server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            log_->request("web", req.method, req.target, res.status);
        });
    }
    // The routes that are no web API requests.
    using Raw = void (WebServiceRoutes::*)(const httplib::Request&, httplib::Response&);
    const auto raw = [this](Raw handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            if (!hook_ || !hook_(req, res)) {
                (this->*handler)(req, res);
            }
        };
    };
    server.Get("/config/pwtoken_get", raw(&WebServiceRoutes::tokenGet));
    server.Get("/config/pwtoken_login", raw(&WebServiceRoutes::tokenLogin));
    server.Post("/relay", raw(&WebServiceRoutes::relayUpload));
    server.Get("/", raw(&WebServiceRoutes::relayDownload));
    server.Post("/upload", raw(&WebServiceRoutes::problemReport));
    mountPartnerCredentialRoutes(server, *this, store_, hook_);
    const std::string seg = "([^/]+)";
    const std::string who = seg + "/" + seg;
    using R = WebServiceRoutes;
    struct Entry {
        const char* method;
        std::string pattern;
        Check check;
        Handler handler;
    };
    const Entry entries[] = {
        {"GET", "/session", Check::Cookies, &R::sessionGet},
        {"POST", "/session", Check::Crumb, &R::login},
        {"DELETE", "/session", Check::Session, &R::logout},
        {"PUT", "/session/keepalive", Check::Session, &R::keepAlive},
        {"PUT", "/presence", Check::Session, &R::presenceSet},
        {"GET", "/presence", Check::Session, &R::presenceGet},
        {"PUT", "/subscription/presence", Check::Session, &R::subscribe},
        {"POST", "/alertchannel/apns", Check::Session, &R::pushRegister},
        {"PUT", "/preferences", Check::Session, &R::preferencesSet},
        {"GET", "/preferences", Check::Session, &R::preferencesGet},
        {"GET", "/summaries", Check::Session, &R::summaries},
        {"GET", "/notifications", Check::Session, &R::notifications},
        {"GET", "/contacts", Check::Session, &R::contactsGet},
        {"GET", "/contact/" + who, Check::Session, &R::contactGet},
        {"PUT", "/contact/" + who, Check::Session, &R::contactSet},
        {"DELETE", "/contact/" + who, Check::Session, &R::contactDelete},
        {"PUT", "/group/" + seg + "/contact/" + who, Check::Session, &R::buddyAdd},
        {"DELETE", "/group/" + seg + "/contact/" + who, Check::Session, &R::buddyRemove},
        {"GET", "/groups", Check::Session, &R::groupsGet},
        {"GET", "/group/" + seg, Check::Session, &R::groupGet},
        {"PUT", "/group/" + seg, Check::Session, &R::groupCreate},
        {"DELETE", "/group/" + seg, Check::Session, &R::groupDelete},
        {"POST", "/group/" + seg, Check::Session, &R::groupRename},
        {"POST", "/buddyrequest/" + who, Check::Session, &R::requestAccept},
        {"DELETE", "/buddyrequest/" + who, Check::Session, &R::requestDeny},
        {"GET", "/ignorelist", Check::Session, &R::ignoreListGet},
        {"PUT", "/ignorelist/" + who, Check::Session, &R::ignoreAdd},
        {"DELETE", "/ignorelist/" + who, Check::Session, &R::ignoreDelete},
        {"POST", "/message/" + who, Check::Session, &R::message},
        {"POST", "/filetransfer/relay", Check::Session, &R::fileTransfer},
        {"POST", "/abuse/spim", Check::Session, &R::abuseReport},
        {"GET", "/displayImage/(avatar/|custom/)?" + who, Check::None, &R::imageGet},
        {"POST", "/displayImage/custom/" + who, Check::Crumb, &R::imageUpload},
    };
    for (const auto& e : entries) {
        route(server, e.method, "/v1" + e.pattern, e.check, e.handler);
    }
    route(server, "POST", "/app/abuse/1.0/report", Check::Crumb, &R::abuseForm);
}

bool WebServiceRoutes::change(Call& call, const std::function<bool(Json&)>& f) {
    if (!store_.change(f)) {
        if (log_) {
            log_->note("web", "cannot write the state");
        }
        call.fail(1, 500);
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
    std::string body = "1235\r\n";
    store_.read([&](const Json& doc) {
        const Json* u = model::user(doc, model::normalizedUserID(param(req, "login")));
        if (!u) {
            return;
        }
        body = WebServiceStore::passwordMatches(u->value("password", Json()), param(req, "passwd"))
                   ? "0\r\n" + settings_.clientIdentifier + "=" + u->value("token", "") + "\r\n"
                   : "1212\r\n";
    });
    answerText(res, body);
}

void WebServiceRoutes::tokenLogin(const httplib::Request& req, httplib::Response& res) {
    if (param(req, "src") != settings_.clientIdentifier || !req.has_param(".rand")) {
        answerText(res, "100\r\n");
        return;
    }
    const std::string token = param(req, "token");
    std::string body = "1212\r\n";
    store_.read([&](const Json& doc) {
        if (token.empty() || !doc.contains("users")) {
            return;
        }
        for (const auto& u : doc["users"]) {
            if (sameSecret(u.value("token", ""), token)) {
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
    std::string crumb;
    store_.read([&](const Json& doc) {
        online = model::isOnline(doc, call.caller.userID);
        crumb = model::user(doc, call.caller.userID)->value("crumb", "");
    });
    call.reply({{"crumb", crumb}, {"loggedIn", online}});
}

void WebServiceRoutes::login(Call& call) {
    if (!call.body.is_object()) {
        call.fail(-1005);
        return;
    }
    const std::string& id = call.caller.userID;
    const Session s = openSession(id);
    const uint32_t flags = requestedFields(call.req, "fieldsBuddyList") |
                           kZMContactInfoFlagPresence | kZMContactInfoFlagClientCapabilities;
    Json contacts = Json::array();
    if (!change(call, [&](Json& doc) {
            Json& u = doc["users"][id];
            u["presence"] = {{"state", call.integer("presenceState", 0)},
                             {"message", call.text("presenceMessage")}};
            Json caps = Json::array();
            if (auto list = call.body.find("clientCapabilities");
                list != call.body.end() && list->is_array()) {
                for (const auto& c : *list) {
                    if (c.is_object() && c.value("clientCapability", Json()).is_string()) {
                        caps.push_back({{"clientCapability", c["clientCapability"]}});
                    }
                }
            }
            u["clientCapabilities"] = std::move(caps);
            model::announcePresence(doc, id, settings_.notificationLimit);
            std::vector<std::string> seen;
            for (const auto& g : u.value("groups", Json::array())) {
                for (const auto& c : g.value("contacts", Json::array())) {
                    const model::Who w{c.value("network", ""), c.value("id", "")};
                    if (std::find(seen.begin(), seen.end(), w.key()) == seen.end()) {
                        seen.push_back(w.key());
                        contacts.push_back(model::contactRecord(doc, u, w, flags));
                    }
                }
            }
            return true;
        })) {
        return;
    }
    call.reply({{"sessionId", s.sessionId},
                {"server", call.host()},
                {"contacts", std::move(contacts)},
                {"profileLoginIds", Json::array({{{"profileLoginId", id}}})},
                {"primaryLoginId", id}});
}

void WebServiceRoutes::logout(Call& call) {
    const std::string& id = call.caller.userID;
    if (change(call, [&](Json& doc) {
            doc["sessions"].erase(call.caller.sessionId);
            model::announcePresence(doc, id, settings_.notificationLimit);
            return true;
        })) {
        call.reply(Json::object());
    }
}

void WebServiceRoutes::keepAlive(Call& call) {
    call.reply(Json::object());
}

// ---- presence ----

void WebServiceRoutes::presenceSet(Call& call) {
    const auto state = call.integerOf("presenceState");
    if (!state) {
        call.fail(-1005);
        return;
    }
    const std::string& id = call.caller.userID;
    if (change(call, [&](Json& doc) {
            doc["users"][id]["presence"] = {{"state", *state},
                                            {"message", call.text("presenceMessage")}};
            model::announcePresence(doc, id, settings_.notificationLimit);
            return true;
        })) {
        call.reply(Json::object());
    }
}

void WebServiceRoutes::presenceGet(Call& call) {
    Json presence;
    store_.read([&](const Json& doc) {
        presence = model::user(doc, call.caller.userID)->value("presence", Json::object());
    });
    call.reply({{"presenceState", presence.value("state", 0)},
                {"presenceMessage", presence.value("message", "")}});
}

void WebServiceRoutes::subscribe(Call& call) {
    const std::string& id = call.caller.userID;
    const bool refresh = param(call.req, "refresh") == "1";
    if (change(call, [&](Json& doc) {
            Json& u = doc["users"][id];
            u["syncStatus"] = 0;
            if (!refresh) {
                return true;
            }
            // The presence of every authorised buddy, in one notification.
            Json contacts = Json::array();
            for (const auto& g : u.value("groups", Json::array())) {
                for (const auto& c : g.value("contacts", Json::array())) {
                    const model::Who w{c.value("network", ""), c.value("id", "")};
                    const Json record =
                        model::contactRecord(doc, u, w,
                                             kZMContactInfoFlagPresence |
                                                 kZMContactInfoFlagClientCapabilities)["contact"];
                    if (!w.isHome() || !record.value("authorized", false)) {
                        continue;
                    }
                    Json entry{{"sender", w.id}};
                    entry.update(record["presence"]);
                    entry["clientCapabilities"] = record["clientCapabilities"];
                    contacts.push_back(std::move(entry));
                }
            }
            if (!contacts.empty()) {
                model::notify(doc, id, "buddyInfo",
                              {{"network", model::kHomeNetwork}, {"contact", std::move(contacts)}},
                              settings_.notificationLimit);
            }
            return true;
        })) {
        call.reply(Json::object());
    }
}

// ---- push alerts and preferences ----

void WebServiceRoutes::pushRegister(Call& call) {
    const std::string token = call.text("deviceToken");
    if (token.empty() || token.size() > 512 ||
        token.find_first_not_of("0123456789abcdef") != std::string::npos) {
        call.fail(-1005);
        return;
    }
    if (change(call, [&](Json& doc) {
            doc["users"][call.caller.userID]["deviceToken"] = token;
            return true;
        })) {
        call.reply(Json::object());
    }
}

void WebServiceRoutes::preferencesSet(Call& call) {
    auto prefs = call.body.is_object() ? call.body.find("prefs") : call.body.end();
    if (prefs == call.body.end() || !prefs->is_array()) {
        call.fail(-1005);
        return;
    }
    if (change(call, [&](Json& doc) {
            Json& stored = doc["users"][call.caller.userID]["preferences"];
            for (const auto& p : *prefs) {
                if (p.is_object() && p.value("key", Json()).is_string() &&
                    p.value("value", Json()).is_string()) {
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
    const std::string category =
        param(call.req, "cat").empty() ? "general" : param(call.req, "cat");
    const std::string key = param(call.req, "key");
    Json list = Json::array();
    store_.read([&](const Json& doc) {
        const Json stored = model::user(doc, call.caller.userID)
                                ->value("preferences", Json::object())
                                .value(category, Json::object());
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (key.empty() || it.key() == key) {
                list.push_back({{"preference", {{"key", it.key()}, {"value", it.value()}}}});
            }
        }
    });
    call.reply({{"preferences", std::move(list)}});
}

void WebServiceRoutes::summaries(Call& call) {
    size_t waiting = 0;
    store_.read([&](const Json& doc) {
        waiting =
            model::user(doc, call.caller.userID)->value("notifications", Json::array()).size();
    });
    call.reply({{"summaries", {{"notifications", waiting}}}});
}

// ---- notifications ----

void WebServiceRoutes::notifications(Call& call) {
    const auto seq = call.queryInteger("seq");
    const auto count = call.queryInteger("count");
    if (!seq || *seq < 0 || !count || *count < 1) {
        call.fail(-1005);
        return;
    }
    Json responses = Json::array();
    int sync = 0;
    // What lies below the sequence asked for has been received: it goes.
    if (change(call, [&](Json& doc) {
            Json& u = doc["users"][call.caller.userID];
            sync = u.value("syncStatus", 0);
            Json& queue = u["notifications"];
            if (!queue.is_array()) {
                queue = Json::array();
            }
            const size_t before = queue.size();
            for (auto it = queue.begin(); it != queue.end();) {
                const int64_t s = it->begin().value().value("sequence", int64_t{0});
                it = s < *seq ? queue.erase(it) : std::next(it);
            }
            for (const auto& n : queue) {
                if (static_cast<int64_t>(responses.size()) >= std::min<int64_t>(*count, 1000)) {
                    break;
                }
                responses.push_back(n);
            }
            return queue.size() != before;
        })) {
        call.reply({{"@syncStatus", sync}, {"responses", std::move(responses)}});
    }
}

}  // namespace network
