/*
 * Connects the contact screens to services that other parts supply. Only a weak reference is kept,
 * and it is locked anew on each request, so a set of services that has been destroyed is replaced
 * by the do-nothing defaults.
 */
#include "app/contacts/KLContactsScreenLinks.h"

#include "app/model/KLContact.h"
#include "app/model/controllers/KLContactController.h"

namespace {

std::weak_ptr<KLContactsScreenServices>& given() {
    static std::weak_ptr<KLContactsScreenServices> services;
    return services;
}

}  // namespace

gfx::ImagePtr KLImageObject::imageInUserInfo(const os::Dictionary& userInfo,
                                             const std::string& key) {
    const os::Value* value = userInfo.get(key);
    if (!value) {
        return nullptr;
    }
    // A missing key and an entry that yields no KLImageObject both end as null.
    auto object = value->getObjectAs<KLImageObject>();
    return object ? object->image() : nullptr;
}

void KLContactsScreenLinks::setServices(std::weak_ptr<KLContactsScreenServices> services) {
    given() = std::move(services);
}

std::shared_ptr<KLContactsScreenServices> KLContactsScreenLinks::services() {
    if (auto services = given().lock()) {
        return services;
    }
    // One shared instance of the base class, whose methods do nothing or return empty values, so
    // callers can use the result without a null check.
    static const auto none = std::make_shared<KLContactsScreenServices>();
    return none;
}

std::vector<os::ObserverToken> KLContactsScreenLinks::observeDisplayImages(
    std::function<void(const os::Notification&)> changed,
    std::function<void(const os::Notification&)> updated) {
    auto& center = os::NotificationCenter::defaultCenter();
    std::vector<os::ObserverToken> tokens;
    tokens.push_back(
        center.addObserver(KLDisplayImageDidChangeNotification, nullptr, std::move(changed)));
    tokens.push_back(center.addObserver(kKLBackendIMZelvoDisplayImageUpdateNotification, nullptr,
                                        std::move(updated)));
    return tokens;
}

bool KLContactsScreenLinks::isUsersOwnContact(const KLContact& contact) {
    auto me = services()->messengerMe();
    if (!me) {
        return false;
    }
    // The comparison is between contacts, not identities, so the contact also matches when reached
    // through another of its identities.
    auto mine = KLContactController::sharedController()->contactWithIdentity(me);
    return mine && mine->isEqual(contact);
}
