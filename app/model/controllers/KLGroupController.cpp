#include "app/model/controllers/KLGroupController.h"

#include <algorithm>

#include "app/model/controllers/KLGroup.h"
#include "app/model/controllers/KLGroupSmartZMsgr.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/Bundle.h"
#include "platform/os/SharedInstance.h"

namespace {

os::SharedInstance<KLGroupController>& groupControllerInstance() {
    static os::SharedInstance<KLGroupController> h;
    return h;
}

const char* kAllContacts = "All Contacts";
const char* kRecentContacts = "Recent Contacts";
const char* kZelvoMessenger = "Zelvo! Messenger";

os::Error nameExists() {
    return os::Error(kKLGroupControllerErrorDomain, kKLGroupControllerErrorNameExists);
}

}  // namespace

std::shared_ptr<KLGroupController> KLGroupController::sharedGroupController() {
    return groupControllerInstance().get();
}

void KLGroupController::dispose() {
    groupControllerInstance().dispose();
}

std::shared_ptr<KLGroup> KLGroupController::allContactsGroup() {
    return sharedGroupController()->smartGroupWithName(os::localized(kAllContacts));
}

std::shared_ptr<KLGroup> KLGroupController::zelvoMessengerGroup() {
    return sharedGroupController()->smartGroupWithName(os::localized(kZelvoMessenger));
}

KLGroupController::KLGroupController() : KLGroupController(Settings{}) {}

KLGroupController::KLGroupController(Settings settings)
    : settings_(settings),
      smartGroupNames_{os::localized(kAllContacts), os::localized(kRecentContacts),
                       os::localized(kZelvoMessenger)} {
    const auto names = KLDataCacheContacts::defaultCache()->groupNames();
    groupNames_.assign(names.begin(), names.end());
}

std::shared_ptr<KLGroup> KLGroupController::smartGroupWithName(const std::string& name) {
    for (const auto& group : smartGroupsCache_) {
        if (group->name() == name) {
            return group;
        }
    }
    std::shared_ptr<KLGroup> group;
    if (name == os::localized(kAllContacts)) {
        group = std::make_shared<KLGroupSmartAll>(name);
    } else if (name == os::localized(kZelvoMessenger)) {
        group = KLGroupSmartZMsgr::make(name);
    }
    if (group) {
        smartGroupsCache_.push_back(group);
    }
    return group;
}

std::shared_ptr<KLGroup> KLGroupController::groupWithName(const std::string& name) {
    if (auto smart = smartGroupWithName(name)) {
        return smart;
    }
    for (const auto& group : groupsCache_) {
        if (group->name() == name) {
            return group;
        }
    }
    auto group = std::make_shared<KLGroup>(name);
    cachePlainGroup(group);
    return group;
}

void KLGroupController::cachePlainGroup(const std::shared_ptr<KLGroup>& group) {
    if (groupsCache_.size() >= std::max<size_t>(1, settings_.plainGroupCacheLimit)) {
        auto victim = std::find_if(groupsCache_.begin(), groupsCache_.end(),
                                   [&](const auto& g) { return !groupExistsWithName(g->name()); });
        groupsCache_.erase(victim != groupsCache_.end() ? victim : groupsCache_.begin());
    }
    groupsCache_.push_back(group);
}

bool KLGroupController::addGroup(const std::shared_ptr<KLGroup>& group, os::Error* error) {
    if (!group || groupExistsWithName(group->name())) {
        if (error) {
            *error = nameExists();
        }
        return false;
    }
    groupNames_.push_back(group->name());
    return true;
}

bool KLGroupController::renameGroup(const std::shared_ptr<KLGroup>& group,
                                    const std::string& newName, os::Error* error) {
    if (!group || groupExistsWithName(newName)) {
        if (error) {
            *error = nameExists();
        }
        return false;
    }
    std::replace(groupNames_.begin(), groupNames_.end(), group->name(), newName);
    group->setName(newName);
    return true;
}

void KLGroupController::deleteGroupAtIndex(size_t index) {
    if (index >= groupNames_.size()) {
        return;
    }
    const std::string name = groupNames_[index];
    auto cached = std::find_if(groupsCache_.begin(), groupsCache_.end(),
                               [&](const auto& g) { return g->name() == name; });
    if (cached != groupsCache_.end()) {
        groupsCache_.erase(cached);
    }
    groupNames_.erase(groupNames_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool KLGroupController::groupExistsWithName(const std::string& name) const {
    return std::find(groupNames_.begin(), groupNames_.end(), name) != groupNames_.end();
}

void KLGroupController::updateGroupsFromSet(const std::set<std::string>& names) {
    groupNames_.assign(names.begin(), names.end());
    (void)KLDataCacheContacts::defaultCache()->setGroupNames(names);
}
