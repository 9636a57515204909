// The web API's session, presence, push-alert and preferences operations.

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Log.h"

namespace {

using Json = nlohmann::ordered_json;

// A missing key and a value that is not a text both come back as an empty string, so callers test
// only for empty. A number is not converted.
std::string sessionReplyText(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The capability wire texts a login sends, in the order it sends them.
constexpr uint32_t kLoginCapabilityOrder[] = {
    kZMClientCapabilityRichText,    kZMClientCapabilityJolt,
    kZMClientCapabilitySmiley,      kZMClientCapabilityFileXfer,
    kZMClientCapabilityInterop,     kZMClientCapabilityContactsDisplayImage,
    kZMClientCapabilityVoice,       kZMClientCapabilityVideo,
    kZMClientCapabilityVideoDevice,
};

// {ZMServiceProfileLoginIdsKey: [...], ZMServicePrimaryLoginIdKey: ...} of
// a login or login-info reply.
os::Dictionary loginIdsOf(const Json& reply) {
    // The id array gets its key even when it stays empty, the primary id only if the reply holds
    // one. Entries that are not objects or lack a text id are passed over, so
    // [{"profileLoginId":"a"},7] gives just "a".
    os::Array ids;
    if (auto list = reply.find("profileLoginIds"); list != reply.end() && list->is_array()) {
        for (const auto& entry : *list) {
            if (entry.is_object()) {
                if (std::string id = sessionReplyText(entry, "profileLoginId"); !id.empty()) {
                    ids.emplace_back(std::move(id));
                }
            }
        }
    }
    os::Dictionary result{{ZMServiceProfileLoginIdsKey, std::move(ids)}};
    if (std::string primary = sessionReplyText(reply, "primaryLoginId"); !primary.empty()) {
        result[ZMServicePrimaryLoginIdKey] = std::move(primary);
    }
    return result;
}

// A null presence stands for available, so login and setPresence can read state and message
// without a null check.
std::shared_ptr<ZMPresence> presenceOrAvailable(const std::shared_ptr<ZMPresence>& presence) {
    return presence ? presence : std::make_shared<ZMPresence>(kZMPresenceStateAvailable);
}

}  // namespace

// ---- login ----

void ZMService::loginWithPresence(std::shared_ptr<ZMPresence> presence, uint32_t contactInfoFlags,
                                  uint32_t clientCapabilities) {
    addOperation([presence, contactInfoFlags, clientCapabilities](ZMService& s) {
        s.operationLogin(presence, contactInfoFlags, clientCapabilities);
    });
}

// Gets a crumb if none is held, posts presence and capabilities, then takes server, session id,
// login ids and contacts from the reply. The session fields are stored before DidBeginLogin is
// called, so the delegate can already read them there. The crumb step may call DidReceiveCrumb
// earlier.
void ZMService::operationLogin(const std::shared_ptr<ZMPresence>& presence, uint32_t flags,
                               uint32_t capabilities) {
    const auto fail = [this](const os::Error& error) {
        callDelegate(
            [&](ZMServiceDelegate& d) { d.messengerServiceDidFailBeginLogin(*this, error); });
    };
    if (crumb().empty()) {
        // The returned flag is ignored: it tells whether a login already exists, not whether a
        // crumb came. The crumb itself is tested again instead.
        os::Error error;
        (void)operationRequestCrumb(&error);
        if (crumb().empty()) {
            fail(error);
            return;
        }
    }
    std::string parameters;
    // %2B is an encoded plus sign, because a bare plus in a query is commonly read as a space.
    // With both flags set, fieldsBuddyList appears three times: +groups, -uri and +addressbook.
    if (flags & kZMContactInfoFlagGroups) {
        parameters += "&fieldsBuddyList=%2Bgroups&fieldsBuddyList=-uri";
    }
    if (flags & kZMContactInfoFlagAddressBook) {
        parameters += "&fieldsBuddyList=%2Baddressbook";
    }
    // urlStringForPath would add a sid, but the session id only comes with the reply to this
    // request.
    const std::string url = baseUrl() +
                            "/session?c=" + stringByURLEncodingAsStringParameter(crumb()) +
                            parameters + randParameter();
    const auto p = presenceOrAvailable(presence);
    Json body{{"presenceState", p->state()}, {"presenceMessage", p->message()}};
    Json list = Json::array();
    // Walking the table, not the mask, keeps the order of the list fixed. The optional is
    // dereferenced unchecked, so a bit added to kLoginCapabilityOrder needs a row in kCapabilities
    // too. Bits outside the order table are left out silently.
    for (uint32_t bit : kLoginCapabilityOrder) {
        if (capabilities & bit) {
            list.push_back({{"clientCapability", *identifierForCapability(bit)}});
        }
    }
    body["clientCapabilities"] = std::move(list);

    os::Error error;
    const auto reply =
        fetchDictionaryForRequest(requestForUrlString(url, "POST", body.dump()), &error);
    if (!reply) {
        fail(error);
        return;
    }
    // The reply may move the session to another host. A missing name keeps the current one, and a
    // refused name is only logged; the login goes on either way. This has to be settled before
    // DidBeginLogin, as later URLs are built from it.
    const std::string server = sessionReplyText(*reply, "server");
    if (!server.empty()) {
        if (isAcceptableSessionServer(this->server(), server)) {
            setServer(server);
        } else {
            os::log(
                "web service: the login reply names a server outside the network's domain; "
                "the session stays on " +
                this->server());
        }
    }
    setSessionId(sessionReplyText(*reply, "sessionId"));
    os::Dictionary result = loginIdsOf(*reply);
    // Without an array in the reply the key stays absent, so the delegate can tell "no list sent"
    // from an empty list. The request's flags also steer how each contact is read.
    if (auto contacts = reply->find("contacts"); contacts != reply->end() && contacts->is_array()) {
        os::Array infos;
        for (const auto& entry : *contacts) {
            if (entry.is_object()) {
                infos.emplace_back(infoDictionaryForRawContact(entry, flags));
            }
        }
        result[ZMServiceContactsKey] = std::move(infos);
    }
    callDelegate([&](ZMServiceDelegate& d) { d.messengerServiceDidBeginLogin(*this, result); });
}

// Stores a crumb and returns whether the reply reports a login. False can mean a failed request or
// no login; only a failure fills in the error.
bool ZMService::operationRequestCrumb(os::Error* error) {
    // randParameter starts with "&", which is cut off because this is the first parameter after
    // the question mark.
    const auto reply = fetchDictionaryForRequest(
        requestForUrlString(baseUrl() + "/session?" + randParameter().substr(1)), error);
    if (!reply) {
        return false;
    }
    const std::string crumb = sessionReplyText(*reply, "crumb");
    setCrumb(crumb);
    callDelegate([&](ZMServiceDelegate& d) { d.messengerServiceDidReceiveCrumb(*this, crumb); });
    auto loggedIn = reply->find("loggedIn");
    if (loggedIn == reply->end()) {
        return false;
    }
    // Both forms are taken: true and 1 give true, while 0 or a text gives false.
    if (loggedIn->is_boolean()) {
        return loggedIn->get<bool>();
    }
    return loggedIn->is_number() && loggedIn->get<double>() != 0;
}

void ZMService::checkForExistingLogin() {
    addOperation([](ZMService& s) {
        os::Error error;
        const bool loggedIn = s.operationRequestCrumb(&error);
        s.callDelegate([&](ZMServiceDelegate& d) {
            // An empty domain marks an error that was never filled in. Going by the flag alone
            // would report a failed request as "not logged in".
            if (!error.domain().empty()) {
                d.messengerServiceDidFailCheckForExistingLogin(s, error);
            } else {
                d.messengerServiceDidCheckForExistingLogin(s, loggedIn);
            }
        });
    });
}

void ZMService::requestLoginInfo() {
    addOperation([](ZMService& s) { s.operationRequestLoginInfo(); });
}

void ZMService::operationRequestLoginInfo() {
    fetchAndReport(
        urlStringForPath("/session"),
        [this](ZMServiceDelegate& d, const Json& reply) {
            d.messengerServiceDidReceiveLoginInfo(*this, loginIdsOf(reply));
        },
        [this](ZMServiceDelegate& d, const os::Error& e) {
            d.messengerServiceDidFailReceiveLoginInfo(*this, e);
        });
}

void ZMService::logout(bool synchronous) {
    // The synchronous form bypasses the queue, so it does not wait for operations queued earlier,
    // and it returns once the fields are reset.
    if (synchronous) {
        operationLogout();
    } else {
        addOperation([](ZMService& s) { s.operationLogout(); });
    }
}

void ZMService::operationLogout() {
    executeAndReport(
        requestForUrlString(urlStringForPath("/session"), "DELETE"),
        [this](ZMServiceDelegate& d) { d.messengerServiceDidLogout(*this); },
        [this](ZMServiceDelegate& d, const os::Error& e) {
            d.messengerServiceDidFailLogout(*this, e);
        });
    // This runs after a failed request as well, so the client drops the session whatever the
    // server answered. The delegate was called before the reset. One lock covers the whole change,
    // so no reader finds the old session id beside the new base URL. The crumb stays, and a later
    // login uses it without asking for another.
    const std::string server = defaultServer();
    fields_.withLocked([&](Fields& f) {
        f.sessionId.clear();
        f.sequence = 0;
        f.unreadablePolls = 0;
        f.server = server;
        f.baseUrl = "https://" + server + "/v1";
    });
}

void ZMService::sendKeepAlive() {
    // The result is discarded, so the delegate hears nothing of a failed keep-alive.
    addOperation([](ZMService& s) {
        (void)s.executeUrl(s.requestForUrlString(s.urlStringForPath("/session/keepalive"), "PUT"));
    });
}

// ---- presence ----

void ZMService::setPresence(std::shared_ptr<ZMPresence> presence, bool synchronous) {
    if (synchronous) {
        operationSetPresence(presence);
    } else {
        addOperation([presence](ZMService& s) { s.operationSetPresence(presence); });
    }
}

void ZMService::operationSetPresence(const std::shared_ptr<ZMPresence>& presence) {
    const auto p = presenceOrAvailable(presence);
    // An empty message is left out here, whereas login sends presenceMessage even when it is
    // empty.
    Json body{{"presenceState", p->state()}};
    if (!p->message().empty()) {
        body["presenceMessage"] = p->message();
    }
    // The callback hands over p and not the argument, so after a null argument the delegate still
    // gets the presence that was sent.
    executeAndReport(
        requestForUrlString(urlStringForPath("/presence"), "PUT", body.dump()),
        [this, p](ZMServiceDelegate& d) { d.messengerServiceDidSetPresence(*this, p); },
        [this](ZMServiceDelegate& d, const os::Error& e) {
            d.messengerServiceDidFailSetPresenceState(*this, e);
        });
}

void ZMService::requestPresence() {
    addOperation([](ZMService& s) {
        s.fetchAndReport(
            s.urlStringForPath("/presence"),
            [&s](ZMServiceDelegate& d, const Json& reply) {
                // A state that is missing or not a whole number is read as 0, so any JSON object
                // leads to a presence for the delegate.
                auto state = reply.find("presenceState");
                const int32_t value =
                    state != reply.end() && state->is_number_integer() ? state->get<int32_t>() : 0;
                d.messengerServiceDidReceivePresence(
                    s, std::make_shared<ZMPresence>(value,
                                                    sessionReplyText(reply, "presenceMessage")));
            },
            [&s](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailReceivePresence(s, e);
            });
    });
}

void ZMService::subscribePresenceWithRefresh(bool refresh) {
    addOperation([refresh](ZMService& s) { s.operationSubscribePresence(refresh); });
}

// Also called directly by operationRequestNotifications, which already runs inside an operation.
// The delegate hears only of a failure.
void ZMService::operationSubscribePresence(bool refresh) {
    // The one operation without ".rand".
    const auto [base, c, sid] = fields_.withLocked(
        [](const Fields& f) { return std::tuple(f.baseUrl, f.crumb, f.sessionId); });
    const std::string url =
        base + "/subscription/presence?c=" + stringByURLEncodingAsStringParameter(c) +
        "&sid=" + stringByURLEncodingAsStringParameter(sid) + (refresh ? "&refresh=1" : "");
    os::Error error;
    if (!fetchDictionaryForRequest(requestForUrlString(url, "PUT"), &error)) {
        callDelegate([&](ZMServiceDelegate& d) {
            d.messengerServiceDidFailSubscribePresence(*this, error);
        });
    }
}

// ---- push alerts ----

void ZMService::registerForNotifications(const std::string& deviceToken) {
    // Sends the token as lower-case hex, so the bytes 0A FF become "0aff". The loop variable must
    // be unsigned: a signed char holding AB would print as ffffffab and be cut to "ff" by the
    // buffer, which has room for two digits and the closing zero.
    addOperation([deviceToken](ZMService& s) {
        std::string hex;
        for (unsigned char byte : deviceToken) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        s.executeAndReport(
            s.requestForUrlString(s.urlStringForPath("/alertchannel/apns"), "POST",
                                  Json{{"deviceToken", hex}}.dump()),
            [&s, &deviceToken](ZMServiceDelegate& d) {
                d.messengerServiceDidRegisterForNotifications(s, deviceToken);
            },
            [&s](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailRegisterForNotifications(s, e);
            });
    });
}

// ---- preferences ----

void ZMService::setPreferences(const os::Dictionary& preferences) {
    // Only preferences present in the dictionary are sent. With neither present, a request with an
    // empty list still goes out.
    addOperation([preferences](ZMService& s) {
        Json prefs = Json::array();
        if (const os::Value* image = preferences.get(ZMServiceDisplayImagePreferenceKey)) {
            // This mapping and the one in requestPreferencesForCategory must change together.
            // Numbers other than 1 and 2 become "none", so a 7 set here is read back as 0.
            const int64_t which = image->toInteger();
            prefs.push_back({{"key", "displayImage"},
                             {"value", which == 1   ? "avatar"
                                       : which == 2 ? "custom"
                                                    : "none"},
                             {"cat", "general"}});
        }
        if (const os::Value* filter = preferences.get(ZMServiceFilterIMNonBuddiesPreferenceKey)) {
            prefs.push_back({{"key", "filterIMNonBuddies"},
                             {"value", filter->toBool() ? "yes" : "no"},
                             {"cat", "general"}});
        }
        s.executeAndReport(
            s.requestForUrlString(s.urlStringForPath("/preferences"), "PUT",
                                  Json{{"prefs", std::move(prefs)}}.dump()),
            [&](ZMServiceDelegate& d) { d.messengerServiceDidSetPreferences(s, preferences); },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailSetPreferences(s, e);
            });
    });
}

void ZMService::requestPreferencesForCategory(const std::string& category, const std::string& key) {
    addOperation([category, key](ZMService& s) {
        // Escaped, unlike the text they were once pasted in as: a category
        // or key holding "&" cannot add parameters of its own.
        std::string parameters =
            "&cat=" + stringByURLEncodingAsStringParameter(category.empty() ? "general" : category);
        if (!key.empty()) {
            parameters += "&key=" + stringByURLEncodingAsStringParameter(key);
        }
        s.fetchAndReport(
            s.urlStringForPath("/preferences", parameters),
            [&s](ZMServiceDelegate& d, const Json& reply) {
                // Each item has the form {"preference": {"key": ..., "value": ...}}. Items of
                // another shape and unknown keys are skipped, so an empty result still counts as
                // success.
                os::Dictionary result;
                auto list = reply.find("preferences");
                if (list != reply.end() && list->is_array()) {
                    for (const auto& entry : *list) {
                        auto p = entry.is_object() ? entry.find("preference") : entry.end();
                        if (p == entry.end() || !p->is_object()) {
                            continue;
                        }
                        const std::string k = sessionReplyText(*p, "key");
                        const std::string v = sessionReplyText(*p, "value");
                        if (k == "displayImage") {
                            result[ZMServiceDisplayImagePreferenceKey] = v == "avatar"   ? 1
                                                                         : v == "custom" ? 2
                                                                                         : 0;
                        } else if (k == "filterIMNonBuddies") {
                            result[ZMServiceFilterIMNonBuddiesPreferenceKey] = v == "yes";
                        }
                    }
                }
                d.messengerServiceDidReceivePreferences(s, result);
            },
            [&s](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailReceivePreferences(s, e);
            });
    });
}

void ZMService::requestSummaries() {
    // The outcome is only logged; neither the content nor a failure reaches the delegate.
    addOperation([](ZMService& s) {
        os::Error error;
        const auto reply = s.fetchDictionaryForRequest(
            s.requestForUrlString(s.urlStringForPath("/summaries")), &error);
        os::log(reply ? "web service: summaries received"
                      : "web service: summaries failed: " + error.localizedDescription());
    });
}
