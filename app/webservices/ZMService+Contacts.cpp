// The web API's contact, group, buddy-request and ignore-list operations.

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMService.h"

namespace {

using Json = nlohmann::ordered_json;
using Fail = std::function<void(ZMServiceDelegate&, const os::Error&)>;

std::optional<std::string> identityPath(const ZMIdentityRef& identity) {
    return identity ? ZMService::pathForIdentity(*identity) : std::nullopt;
}

// A group name as one path segment; nothing for the empty name.
std::optional<std::string> groupPath(const std::string& name) {
    return name.empty() ? std::nullopt
                        : std::optional<std::string>(stringByURLEncodingAsPathSegment(name));
}

// The contact info dictionaries of a reply's list.
os::Array contactsOf(const Json& holder, const char* key, uint32_t flags) {
    os::Array contacts;
    auto list = holder.is_object() ? holder.find(key) : holder.end();
    if (list == holder.end() || !list->is_array()) {
        return contacts;
    }
    for (const auto& entry : *list) {
        if (!entry.is_object()) {
            continue;
        }
        os::Dictionary info = ZMService::infoDictionaryForRawContact(entry, flags);
        if (!info.empty()) {
            contacts.emplace_back(std::move(info));
        }
    }
    return contacts;
}

// A read of the resource at `path` (nothing is sent when the arguments
// name none: that fails at once).
void readFrom(ZMService& s, const std::optional<std::string>& path, const std::string& parameters,
              const std::function<void(ZMServiceDelegate&, const Json&)>& succeed,
              const Fail& fail) {
    if (!path) {
        s.callDelegate([&](ZMServiceDelegate& d) {
            fail(d, ZMService::errorWithCode(kZMServiceErrorInvalidArguments));
        });
        return;
    }
    s.fetchAndReport(s.urlStringForPath(*path, parameters), succeed, fail);
}

std::vector<os::Dictionary> dictionariesOf(const os::Array& values) {
    std::vector<os::Dictionary> out;
    for (const auto& v : values) {
        if (const os::Dictionary* d = v.getDictionary()) {
            out.push_back(*d);
        }
    }
    return out;
}

}  // namespace

// ---- contacts ----

std::vector<os::Dictionary> ZMService::contactsOfReply(const Json& reply,
                                                       uint32_t contactInfoFlags) {
    return dictionariesOf(contactsOf(reply, "contacts", contactInfoFlags));
}

os::Dictionary ZMService::groupInfoOfReply(const Json& reply, uint32_t contactInfoFlags) {
    const Json none = Json::object();
    const auto group = reply.is_object() ? reply.find("group") : reply.end();
    const Json& holder = group != reply.end() && group->is_object() ? *group : none;
    return os::Dictionary{{ZMServiceContactsKey, contactsOf(holder, "contacts", contactInfoFlags)}};
}

std::vector<os::Dictionary> ZMService::groupsOfReply(const Json& reply, uint32_t contactInfoFlags) {
    std::vector<os::Dictionary> groups;
    const auto list = reply.is_object() ? reply.find("groups") : reply.end();
    if (list == reply.end() || !list->is_array()) {
        return groups;
    }
    for (const auto& entry : *list) {
        const auto group = entry.is_object() ? entry.find("group") : entry.end();
        if (group == entry.end() || !group->is_object()) {
            continue;
        }
        const auto name = group->find("name");
        groups.push_back(os::Dictionary{
            {ZMServiceGroupNameKey,
             name != group->end() && name->is_string() ? name->get<std::string>() : std::string()},
            {ZMServiceContactsKey, contactsOf(*group, "contacts", contactInfoFlags)}});
    }
    return groups;
}

void ZMService::requestContacts(const std::optional<os::Date>& changedSince,
                                uint32_t contactInfoFlags) {
    addOperation([changedSince, contactInfoFlags](ZMService& s) {
        std::string parameters =
            fieldsParametersForContactInfoFlags(contactInfoFlags & ~kZMContactInfoFlagContacts);
        if (changedSince) {
            const double seconds = std::floor(changedSince->timeIntervalSince1970());
            parameters +=
                "&time=" + std::to_string(static_cast<uint32_t>(std::max(0.0, seconds))) + "l";
        }
        parameters += "&fields=-uri";
        s.fetchAndReport(
            s.urlStringForPath("/contacts", parameters),
            [&](ZMServiceDelegate& d, const Json& reply) {
                d.messengerServiceDidReceiveContacts(s, contactsOfReply(reply, contactInfoFlags));
            },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailReceiveContacts(s, e);
            });
    });
}

void ZMService::requestContactInfo(ZMIdentityRef identity, uint32_t contactInfoFlags) {
    addOperation([identity, contactInfoFlags](ZMService& s) {
        const auto path = identityPath(identity);
        readFrom(
            s, path ? std::optional<std::string>("/contact/" + *path) : std::nullopt,
            fieldsParametersForContactInfoFlags(contactInfoFlags & ~kZMContactInfoFlagContacts),
            [&](ZMServiceDelegate& d, const Json& reply) {
                d.messengerServiceDidReceiveContactInfo(
                    s, infoDictionaryForRawContact(reply, contactInfoFlags), identity);
            },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailReceiveContactInfo(s, identity, e);
            });
    });
}

namespace {

// The common shape of a write to the resource of one identity (and group):
// nothing is sent when the arguments name no resource.
void writeTo(ZMService& s, const std::optional<std::string>& path, const std::string& method,
             const Json* body, const std::function<void(ZMServiceDelegate&)>& succeed,
             const Fail& fail) {
    if (!path) {
        s.callDelegate([&](ZMServiceDelegate& d) {
            fail(d, ZMService::errorWithCode(kZMServiceErrorInvalidArguments));
        });
        return;
    }
    s.executeAndReport(
        s.requestForUrlString(s.urlStringForPath(*path), method, body ? body->dump() : ""), succeed,
        fail);
}

std::optional<std::string> joined(const char* prefix, const std::optional<std::string>& a) {
    return a ? std::optional<std::string>(prefix + *a) : std::nullopt;
}

std::optional<std::string> groupContactPath(const std::string& group,
                                            const ZMIdentityRef& identity) {
    const auto g = groupPath(group);
    const auto i = identityPath(identity);
    return g && i ? std::optional<std::string>("/group/" + *g + "/contact/" + *i) : std::nullopt;
}

}  // namespace

void ZMService::setContactInfo(const std::optional<os::Dictionary>& info, ZMIdentityRef identity) {
    addOperation([info, identity](ZMService& s) {
        const os::Dictionary given = info.value_or(os::Dictionary{});
        const Json body =
            info ? Json{{"addressbook", rawContactForInfoDictionary(*info)}} : Json::object();
        writeTo(
            s, joined("/contact/", identityPath(identity)), "PUT", &body,
            [&](ZMServiceDelegate& d) { d.messengerServiceDidSetContactInfo(s, given, identity); },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailSetContactInfo(s, given, identity, e);
            });
    });
}

void ZMService::deleteBuddy(ZMIdentityRef identity) {
    addOperation([identity](ZMService& s) {
        writeTo(
            s, joined("/contact/", identityPath(identity)), "DELETE", nullptr,
            [&](ZMServiceDelegate& d) { d.messengerServiceDidDeleteBuddy(s, identity); },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailDeleteBuddy(s, identity, e);
            });
    });
}

void ZMService::addBuddy(ZMIdentityRef buddy, ZMIdentityRef from, const std::string& groupName,
                         const std::string& message,
                         const std::optional<os::Dictionary>& contactInfo) {
    addOperation([buddy, from, groupName, message, contactInfo](ZMService& s) {
        Json body = Json::object();
        if (from && !from->uid().empty()) {
            body["addAs"] = from->uid();
        }
        if (!message.empty()) {
            body["message"] = message;
        }
        if (contactInfo) {
            body["addressbook"] = rawContactForInfoDictionary(*contactInfo);
        }
        std::function<void(ZMServiceDelegate&)> succeed;
        if (buddy && buddy->cloud() == kZMCloudZelvo) {
            succeed = [&](ZMServiceDelegate& d) {
                d.messengerServiceDidAddBuddy(s, buddy, from, groupName);
            };
        }
        writeTo(s, groupContactPath(groupName, buddy), "PUT", &body, succeed,
                [&](ZMServiceDelegate& d, const os::Error& e) {
                    d.messengerServiceDidFailAddBuddy(s, buddy, from, groupName, e);
                });
    });
}

void ZMService::deleteBuddyFromGroupName(ZMIdentityRef identity, const std::string& groupName) {
    addOperation([identity, groupName](ZMService& s) {
        writeTo(
            s, groupContactPath(groupName, identity), "DELETE", nullptr,
            [&](ZMServiceDelegate& d) {
                d.messengerServiceDidDeleteBuddyFromGroupName(s, identity, groupName);
            },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailDeleteBuddyFromGroupName(s, identity, groupName, e);
            });
    });
}

// ---- groups ----

void ZMService::requestGroups(const std::vector<std::string>& groupNames,
                              uint32_t contactInfoFlags) {
    addOperation([groupNames, contactInfoFlags](ZMService& s) {
        std::string parameters =
            fieldsParametersForContactInfoFlags(contactInfoFlags & ~kZMContactInfoFlagGroups);
        bool first = true;
        for (const auto& name : groupNames) {
            if (!name.empty()) {
                parameters +=
                    (first ? "&groupnames=" : ",") + stringByURLEncodingAsStringParameter(name);
                first = false;
            }
        }
        s.fetchAndReport(
            s.urlStringForPath("/groups", parameters),
            [&](ZMServiceDelegate& d, const Json& reply) {
                d.messengerServiceDidReceiveGroups(s, groupsOfReply(reply, contactInfoFlags));
            },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailReceiveGroups(s, e);
            });
    });
}

void ZMService::requestGroupInfo(const std::string& groupName, uint32_t contactInfoFlags) {
    addOperation([groupName, contactInfoFlags](ZMService& s) {
        const auto path = groupPath(groupName);
        readFrom(
            s, path ? std::optional<std::string>("/group/" + *path) : std::nullopt,
            fieldsParametersForContactInfoFlags(contactInfoFlags & ~kZMContactInfoFlagGroups),
            [&](ZMServiceDelegate& d, const Json& reply) {
                d.messengerServiceDidReceiveGroupInfo(s, groupInfoOfReply(reply, contactInfoFlags),
                                                      groupName);
            },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailReceiveGroupInfo(s, groupName, e);
            });
    });
}

void ZMService::createGroupName(const std::string& groupName) {
    addOperation([groupName](ZMService& s) {
        writeTo(
            s, joined("/group/", groupPath(groupName)), "PUT", nullptr,
            [&](ZMServiceDelegate& d) { d.messengerServiceDidCreateGroup(s, groupName); },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailCreateGroup(s, groupName, e);
            });
    });
}

void ZMService::deleteGroupName(const std::string& groupName) {
    addOperation([groupName](ZMService& s) {
        writeTo(
            s, joined("/group/", groupPath(groupName)), "DELETE", nullptr,
            [&](ZMServiceDelegate& d) { d.messengerServiceDidDeleteGroup(s, groupName); },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailDeleteGroup(s, groupName, e);
            });
    });
}

void ZMService::renameGroupName(const std::string& groupName, const std::string& newName) {
    addOperation([groupName, newName](ZMService& s) {
        const Json body{{"groupName", newName}};
        writeTo(
            s, joined("/group/", groupPath(groupName)), "POST", &body,
            [&](ZMServiceDelegate& d) { d.messengerServiceDidRenameGroup(s, groupName, newName); },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailRenameGroup(s, groupName, newName, e);
            });
    });
}

// ---- buddy requests ----

namespace {

Json authorizationBody(const ZMIdentityRef& user, const std::string& reason) {
    Json body = Json::object();
    if (user && !user->uid().empty()) {
        body["authAs"] = user->uid();
    }
    if (!reason.empty()) {
        body["authReason"] = reason;
    }
    return body;
}

}  // namespace

void ZMService::acceptBuddyAuthorization(ZMIdentityRef requester, ZMIdentityRef user,
                                         const std::string& reason) {
    addOperation([requester, user, reason](ZMService& s) {
        const Json body = authorizationBody(user, reason);
        writeTo(
            s, joined("/buddyrequest/", identityPath(requester)), "POST", &body,
            [&](ZMServiceDelegate& d) {
                d.messengerServiceDidAcceptBuddyAuthorization(s, requester);
            },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailAcceptBuddyAuthorization(s, requester, e);
            });
    });
}

void ZMService::denyBuddyAuthorization(ZMIdentityRef requester, ZMIdentityRef user,
                                       const std::string& reason) {
    addOperation([requester, user, reason](ZMService& s) {
        const Json body = authorizationBody(user, reason);
        writeTo(
            s, joined("/buddyrequest/", identityPath(requester)), "DELETE", &body,
            [&](ZMServiceDelegate& d) {
                d.messengerServiceDidDenyBuddyAuthorization(s, requester);
            },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailDenyBuddyAuthorization(s, requester, e);
            });
    });
}

// ---- the ignore list ----

void ZMService::requestIgnoreList() {
    addOperation([](ZMService& s) {
        s.fetchAndReport(
            s.urlStringForPath("/ignorelist"),
            [&](ZMServiceDelegate& d, const Json& reply) {
                std::vector<ZMIdentityRef> ignored;
                auto list = reply.find("ignoredUsers");
                if (list != reply.end() && list->is_array()) {
                    for (const auto& entry : *list) {
                        auto user = entry.is_object() ? entry.find("ignoredUser") : entry.end();
                        if (user == entry.end() || !user->is_object()) {
                            continue;
                        }
                        auto id = user->find("id");
                        auto network = user->find("network");
                        if (id != user->end() && id->is_string() &&
                            !id->get<std::string>().empty()) {
                            ignored.push_back(std::make_shared<ZMIdentity>(
                                id->get<std::string>(),
                                network != user->end() && network->is_string()
                                    ? network->get<std::string>()
                                    : std::string()));
                        }
                    }
                }
                d.messengerServiceDidReceiveIgnoreList(s, ignored);
            },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailReceiveIgnoreList(s, e);
            });
    });
}

void ZMService::addToIgnoreList(ZMIdentityRef identity) {
    addOperation([identity](ZMService& s) {
        writeTo(
            s, joined("/ignorelist/", identityPath(identity)), "PUT", nullptr,
            [&](ZMServiceDelegate& d) { d.messengerServiceDidAddToIgnoreList(s, identity); },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailAddToIgnoreList(s, identity, e);
            });
    });
}

void ZMService::deleteFromIgnoreList(ZMIdentityRef identity) {
    addOperation([identity](ZMService& s) {
        writeTo(
            s, joined("/ignorelist/", identityPath(identity)), "DELETE", nullptr,
            [&](ZMServiceDelegate& d) { d.messengerServiceDidDeleteFromIgnoreList(s, identity); },
            [&](ZMServiceDelegate& d, const os::Error& e) {
                d.messengerServiceDidFailDeleteFromIgnoreList(s, identity, e);
            });
    });
}
