// The web services' contacts, groups, buddy requests and ignore list.

#include <algorithm>
#include <utility>

#include "app/webservices/ZMService.h"
#include "platform/os/Date.h"
#include "tools/network/web/WebServiceCall.h"

namespace network {

using model::Change;
using model::Json;
using model::Who;

namespace {

// Every contact of the owner, once, in the order of the groups.
std::vector<Who> contactsOf(const Json& owner) {
    std::vector<Who> out;
    for (const auto& g : owner.value("groups", Json::array())) {
        for (const auto& c : g.value("contacts", Json::array())) {
            Who w{c.value("network", ""), c.value("id", "")};
            if (std::none_of(out.begin(), out.end(),
                             [&](const Who& o) { return o.key() == w.key(); })) {
                out.push_back(std::move(w));
            }
        }
    }
    return out;
}

Json groupRecord(const Change& state, const Json& owner, const Json& g, uint32_t flags) {
    Json record{{"name", g.value("name", "")}};
    if (flags & kZMContactInfoFlagContacts) {
        Json contacts = Json::array();
        for (const auto& c : g.value("contacts", Json::array())) {
            contacts.push_back(model::contactRecord(
                state, owner, Who{c.value("network", ""), c.value("id", "")}, flags));
        }
        record["contacts"] = std::move(contacts);
    }
    return Json{{"group", std::move(record)}};
}

bool removeFrom(Json& list, const Who& w) {
    if (!list.is_array()) {
        return false;
    }
    const size_t before = list.size();
    for (auto it = list.begin(); it != list.end();) {
        it = it->value("network", "") == w.network && it->value("id", "") == w.id ? list.erase(it)
                                                                                  : std::next(it);
    }
    return list.size() != before;
}

bool listHas(const Json& list, const Who& w) {
    return list.is_array() && std::any_of(list.begin(), list.end(), [&](const Json& e) {
               return e.value("network", "") == w.network && e.value("id", "") == w.id;
           });
}

// Tells `receiver` of a buddy request of `sender`'s on the home network, or
// of its answer: authState 0 asks (with the request's message), 1 accepts,
// 2 denies.
void notifyBuddyAuthorize(Change& state, const std::string& receiver, const std::string& sender,
                          int authState, size_t limit, const std::string* message = nullptr) {
    Json fields = {{"sender", sender},
                   {"network", model::kHomeNetwork},
                   {"receiver", receiver},
                   {"authState", authState}};
    if (message) {
        fields["message"] = *message;
    }
    model::notify(state, receiver, "buddyAuthorize", std::move(fields), limit);
}

Json whoJson(const Who& w) {
    return Json{{"id", w.id}, {"network", w.network}};
}

}  // namespace

// ---- contacts ----

void WebServiceRoutes::contactsGet(Call& call) {
    const uint32_t flags = requestedFields(call.req, "fields");
    const auto since =
        call.req.has_param("time")
            ? std::optional<double>(std::atof(call.req.get_param_value("time").c_str()))
            : std::nullopt;
    Json contacts = Json::array();
    store_.read([&](const Change& c) {
        const Json* found = model::user(c, call.caller.userID);
        if (!found) {
            return;
        }
        const Json& owner = *found;
        for (const auto& w : contactsOf(owner)) {
            const double modified = owner.value("contacts", Json::object())
                                        .value(w.key(), Json::object())
                                        .value("modified", 0.0);
            if (!since || modified >= *since) {
                contacts.push_back(model::contactRecord(c, owner, w, flags));
            }
        }
    });
    call.reply({{"contacts", std::move(contacts)}});
}

void WebServiceRoutes::contactGet(Call& call) {
    const auto w = call.whoAt(1);
    if (!w) {
        call.fail(-1005);
        return;
    }
    std::optional<Json> record;
    store_.read([&](const Change& c) {
        const Json* owner = model::user(c, call.caller.userID);
        if (owner && model::hasContact(*owner, *w)) {
            record = model::contactRecord(c, *owner, *w, requestedFields(call.req, "fields"));
        }
    });
    if (!record) {
        call.fail(3);
        return;
    }
    call.reply(*record);
}

void WebServiceRoutes::contactSet(Call& call) {
    const auto w = call.whoAt(1);
    auto book = call.body.is_object() ? call.body.find("addressbook") : call.body.end();
    if (!w || !call.body.is_object() || (book != call.body.end() && !book->is_object())) {
        call.fail(-1005);
        return;
    }
    bool known = false;
    if (change(call, [&](Change& c) {
            Json& owner = c.make(WebRecords::Users, call.caller.userID);
            known = model::hasContact(owner, *w);
            if (!known || book == call.body.end()) {
                return false;
            }
            Json& info = owner["contacts"][w->key()];
            const double now = os::Date::now().timeIntervalSince1970();
            // The fields sent change the stored record, the others stay;
            // a field sent as null goes.
            Json& stored = info["addressbook"];
            if (!stored.is_object()) {
                stored = Json::object();
            }
            stored.merge_patch(*book);
            stored["lastModified"] = now;
            info["modified"] = now;
            return true;
        })) {
        known ? call.reply(Json::object()) : call.fail(3);
    }
}

void WebServiceRoutes::contactDelete(Call& call) {
    const auto w = call.whoAt(1);
    if (!w) {
        call.fail(-1005);
        return;
    }
    bool removed = false;
    if (change(call, [&](Change& c) {
            Json& owner = c.make(WebRecords::Users, call.caller.userID);
            for (auto& g : owner["groups"]) {
                removed = removeFrom(g["contacts"], *w) || removed;
            }
            if (owner.contains("contacts")) {
                owner["contacts"].erase(w->key());
            }
            return removed;
        })) {
        removed ? call.reply(Json::object()) : call.fail(3);
    }
}

void WebServiceRoutes::buddyAdd(Call& call) {
    const std::string name = call.match(1);
    const auto w = call.whoAt(2);
    const std::string addAs = call.text("addAs");
    auto book = call.body.is_object() ? call.body.find("addressbook") : call.body.end();
    if (name.empty() || !w || !call.body.is_object() ||
        (book != call.body.end() && !book->is_object())) {
        call.fail(-1005);
        return;
    }
    const std::string& me = call.caller.userID;
    if (!addAs.empty() && model::normalizedUserID(addAs) != me) {
        call.fail(-1000);
        return;
    }
    if (w->isHome() && w->id == me) {
        call.fail(-1001);
        return;
    }
    int failure = 0;
    if (!change(call, [&](Change& c) {
            if (w->isHome() && !model::user(std::as_const(c), w->id)) {
                failure = 3;
                return false;
            }
            Json& owner = c.make(WebRecords::Users, me);
            Json* g = model::group(owner, name);
            if (g && listHas((*g)["contacts"], *w)) {
                failure = 12;
                return false;
            }
            if (!g && owner["groups"].size() >= settings_.maxGroups) {
                failure = 7;
                return false;
            }
            const bool known = model::hasContact(owner, *w);
            if (!known && contactsOf(owner).size() >= settings_.maxBuddies) {
                failure = 6;
                return false;
            }
            if (!g) {
                owner["groups"].push_back({{"name", name}, {"contacts", Json::array()}});
                g = &owner["groups"].back();
            }
            (*g)["contacts"].push_back(whoJson(*w));
            Json& info = owner["contacts"][w->key()];
            info["modified"] = os::Date::now().timeIntervalSince1970();
            if (book != call.body.end()) {
                info["addressbook"] = *book;
            }
            if (!info.contains("authorized")) {
                info["authorized"] = !w->isHome();
            }
            // A buddy on the home network is asked, unless it ignores the user.
            if (w->isHome() && !info["authorized"].get<bool>()) {
                Json& target = c.make(WebRecords::Users, w->id);
                const Who requester{model::kHomeNetwork, me};
                if (!listHas(target.value("ignored", Json::array()), requester)) {
                    const std::string message = call.text("message");
                    Json request = whoJson(requester);
                    request["message"] = message;
                    removeFrom(target["requests"], requester);
                    target["requests"].push_back(request);
                    notifyBuddyAuthorize(c, w->id, me, 0, settings_.notificationLimit, &message);
                }
            }
            return true;
        })) {
        return;
    }
    failure ? call.fail(failure) : call.reply(Json::object());
}

void WebServiceRoutes::buddyRemove(Call& call) {
    const std::string name = call.match(1);
    const auto w = call.whoAt(2);
    if (name.empty() || !w) {
        call.fail(-1005);
        return;
    }
    int failure = 0;
    if (change(call, [&](Change& c) {
            Json& owner = c.make(WebRecords::Users, call.caller.userID);
            Json* g = model::group(owner, name);
            if (!g) {
                failure = 32;
                return false;
            }
            if (!removeFrom((*g)["contacts"], *w)) {
                failure = 3;
                return false;
            }
            if (!model::hasContact(owner, *w) && owner.contains("contacts")) {
                owner["contacts"].erase(w->key());
            }
            return true;
        })) {
        failure ? call.fail(failure) : call.reply(Json::object());
    }
}

// ---- groups ----

void WebServiceRoutes::groupsGet(Call& call) {
    std::vector<std::string> names;
    if (call.req.has_param("groupnames")) {
        const std::string list = call.req.get_param_value("groupnames");
        size_t start = 0;
        while (start <= list.size()) {
            const size_t comma = std::min(list.find(',', start), list.size());
            if (comma > start) {
                names.push_back(list.substr(start, comma - start));
            }
            start = comma + 1;
        }
    }
    const uint32_t flags = requestedFields(call.req, "fields");
    Json groups = Json::array();
    store_.read([&](const Change& c) {
        const Json* owner = model::user(c, call.caller.userID);
        for (const auto& g : owner ? owner->value("groups", Json::array()) : Json::array()) {
            const std::string name = g.value("name", "");
            if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) {
                groups.push_back(groupRecord(c, *owner, g, flags));
            }
        }
    });
    call.reply({{"groups", std::move(groups)}});
}

void WebServiceRoutes::groupGet(Call& call) {
    std::optional<Json> record;
    store_.read([&](const Change& c) {
        const Json* owner = model::user(c, call.caller.userID);
        for (const auto& g : owner ? owner->value("groups", Json::array()) : Json::array()) {
            if (g.value("name", "") == call.match(1)) {
                record = groupRecord(c, *owner, g, requestedFields(call.req, "fields"));
            }
        }
    });
    record ? call.reply(*record) : call.fail(32);
}

void WebServiceRoutes::groupCreate(Call& call) {
    const std::string name = call.match(1);
    int failure = 0;
    if (change(call, [&](Change& c) {
            Json& owner = c.make(WebRecords::Users, call.caller.userID);
            if (model::group(owner, name)) {
                failure = 8;
            } else if (owner["groups"].size() >= settings_.maxGroups) {
                failure = 7;
            } else {
                owner["groups"].push_back({{"name", name}, {"contacts", Json::array()}});
                return true;
            }
            return false;
        })) {
        failure ? call.fail(failure) : call.reply(Json::object());
    }
}

void WebServiceRoutes::groupDelete(Call& call) {
    const std::string name = call.match(1);
    bool found = false;
    if (change(call, [&](Change& c) {
            Json& owner = c.make(WebRecords::Users, call.caller.userID);
            Json& groups = owner["groups"];
            for (auto it = groups.begin(); it != groups.end(); ++it) {
                if (it->value("name", "") == name) {
                    const Json members = it->value("contacts", Json::array());
                    groups.erase(it);
                    for (const auto& c : members) {
                        const Who w{c.value("network", ""), c.value("id", "")};
                        if (!model::hasContact(owner, w) && owner.contains("contacts")) {
                            owner["contacts"].erase(w.key());
                        }
                    }
                    found = true;
                    return true;
                }
            }
            return false;
        })) {
        found ? call.reply(Json::object()) : call.fail(32);
    }
}

void WebServiceRoutes::groupRename(Call& call) {
    const std::string name = call.match(1);
    const std::string to = call.text("groupName");
    if (to.empty()) {
        call.fail(-1005);
        return;
    }
    int failure = 0;
    if (change(call, [&](Change& c) {
            Json& owner = c.make(WebRecords::Users, call.caller.userID);
            Json* g = model::group(owner, name);
            if (!g) {
                failure = 32;
            } else if (to != name && model::group(owner, to)) {
                failure = 8;
            } else {
                (*g)["name"] = to;
                return true;
            }
            return false;
        })) {
        failure ? call.fail(failure) : call.reply(Json::object());
    }
}

// ---- buddy requests ----

void WebServiceRoutes::requestAccept(Call& call) {
    const auto w = call.whoAt(1);
    if (!w || !w->isHome()) {
        call.fail(-1005);
        return;
    }
    const std::string& me = call.caller.userID;
    bool pending = false;
    if (change(call, [&](Change& c) {
            Json& mine = c.make(WebRecords::Users, me);
            pending = removeFrom(mine["requests"], *w);
            Json* requester = model::user(c, w->id);
            if (!pending || !requester) {
                return pending;
            }
            const Who self{model::kHomeNetwork, me};
            (*requester)["contacts"][self.key()]["authorized"] = true;
            (*requester)["syncStatus"] = 1;
            notifyBuddyAuthorize(c, w->id, me, 1, settings_.notificationLimit);
            // The requester sees the user from now on: the presence as it is
            // now, not only its next change.
            model::tellPresence(c, me, w->id, settings_.notificationLimit);
            return true;
        })) {
        pending ? call.reply(Json::object()) : call.fail(3);
    }
}

void WebServiceRoutes::requestDeny(Call& call) {
    const auto w = call.whoAt(1);
    if (!w || !w->isHome()) {
        call.fail(-1005);
        return;
    }
    const std::string& me = call.caller.userID;
    bool pending = false;
    if (change(call, [&](Change& c) {
            pending = removeFrom(c.make(WebRecords::Users, me)["requests"], *w);
            if (pending) {
                notifyBuddyAuthorize(c, w->id, me, 2, settings_.notificationLimit);
            }
            return pending;
        })) {
        pending ? call.reply(Json::object()) : call.fail(3);
    }
}

// ---- the ignore list ----

void WebServiceRoutes::ignoreListGet(Call& call) {
    Json list = Json::array();
    store_.read([&](const Change& c) {
        const Json* u = model::user(c, call.caller.userID);
        for (const auto& e : u ? u->value("ignored", Json::array()) : Json::array()) {
            list.push_back({{"ignoredUser", e}});
        }
    });
    call.reply({{"ignoredUsers", std::move(list)}});
}

void WebServiceRoutes::ignoreAdd(Call& call) {
    const auto w = call.whoAt(1);
    if (!w) {
        call.fail(-1005);
        return;
    }
    int failure = 0;
    if (change(call, [&](Change& c) {
            Json& list = c.make(WebRecords::Users, call.caller.userID)["ignored"];
            if (!list.is_array()) {
                list = Json::array();
            }
            if (listHas(list, *w)) {
                return false;
            }
            if (list.size() >= settings_.maxIgnored) {
                failure = 10;
                return false;
            }
            list.push_back(whoJson(*w));
            return true;
        })) {
        failure ? call.fail(failure) : call.reply(Json::object());
    }
}

void WebServiceRoutes::ignoreDelete(Call& call) {
    const auto w = call.whoAt(1);
    if (!w) {
        call.fail(-1005);
        return;
    }
    bool removed = false;
    if (change(call, [&](Change& c) {
            removed = removeFrom(c.make(WebRecords::Users, call.caller.userID)["ignored"], *w);
            return removed;
        })) {
        removed ? call.reply(Json::object()) : call.fail(3);
    }
}

}  // namespace network
