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
    static const auto none = std::make_shared<KLContactsScreenServices>();
    return none;
}

bool KLContactsScreenLinks::isUsersOwnContact(const KLContact& contact) {
    auto me = services()->messengerMe();
    if (!me) {
        return false;
    }
    auto mine = KLContactController::sharedController()->contactWithIdentity(me);
    return mine && mine->isEqual(contact);
}
