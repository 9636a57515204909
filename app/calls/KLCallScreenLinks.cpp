/*
 * Answers the call screens' requests by forwarding each one to a shared controller, delegate or
 * image store, and holds the one registered set of services. Callers reach them through
 * KLCallScreenLinks::services(), which locks a weak pointer and otherwise returns a plain
 * KLCallScreenServices, so the result can be used without a null check. An implementation that
 * overrides only some methods inherits the forwards below for the rest.
 */
#include "app/calls/KLCallScreenLinks.h"

#include "app/contacts/KLContactsScreenLinks.h"
#include "app/mediakit/KLMediaControllerDelegate.h"
#include "app/mediakit/ZMediaCall.h"
#include "app/mediakit/ZMediaController.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/store/KLDataCacheImages.h"
#include "platform/gfx/Image.h"

namespace {

// Built on first use, so it is ready even if setServices runs during static initialisation. It is
// returned by reference because setServices assigns through it.
std::weak_ptr<KLCallScreenServices>& given() {
    static std::weak_ptr<KLCallScreenServices> services;
    return services;
}

}  // namespace

int32_t KLCallScreenServices::deviceFeatures() {
    return UIDeviceKLAdditions::deviceFeatures();
}

std::shared_ptr<KLContact> KLCallScreenServices::contactForCaller(const std::string& displayID) {
    return KLContactController::sharedController()->contactWithIdentity(
        KLIdentityZIM::identityWithIdentifier(displayID));
}

std::shared_ptr<KLContact> KLCallScreenServices::contactForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return KLContactController::sharedController()->contactWithIdentity(identity, false, true);
}

std::shared_ptr<const gfx::Image> KLCallScreenServices::iconForContact(const KLContact& contact) {
    return KLContactController::sharedController()->iconForContact(contact);
}

bool KLCallScreenServices::identitySupportsInteraction(const std::shared_ptr<KLIdentity>& identity,
                                                       int32_t kind) {
    return KLContactController::sharedController()->identitySupportsInteraction(identity, kind);
}

void KLCallScreenServices::makePstnCallFor(const std::string& number) {
    KLMediaControllerDelegate::sharedDelegate()->makePstnCallFor(number);
}

void KLCallScreenServices::makeVoiceCallFor(const std::string& userID, const std::string& localID) {
    KLMediaControllerDelegate::sharedDelegate()->makeVoiceCallFor(userID, localID);
}

void KLCallScreenServices::makeVideoCallFor(const std::string& userID, const std::string& localID) {
    KLMediaControllerDelegate::sharedDelegate()->makeVideoCallFor(userID, localID);
}

std::shared_ptr<ZMediaAccount> KLCallScreenServices::userAccount() {
    return ZMediaController::sharedController()->userAccount();
}

std::shared_ptr<const gfx::Image> KLCallScreenServices::displayImageFromMemory(
    const std::shared_ptr<KLIdentity>& identity, bool* cached) {
    // Cleared first because with no image store nothing else would write it, and the caller would
    // read whatever was there before.
    if (cached != nullptr) {
        *cached = false;
    }
    const std::shared_ptr<KLDataCacheImages> images =
        KLContactController::sharedController()->imageCache();
    return images ? images->displayImageFromMemoryForIdentity(identity, cached) : nullptr;
}

std::shared_ptr<const gfx::Image> KLCallScreenServices::displayImageForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return KLContactsScreenLinks::services()->displayImageForIdentity(identity);
}

void KLCallScreenLinks::setServices(std::weak_ptr<KLCallScreenServices> services) {
    given() = std::move(services);
}

std::shared_ptr<KLCallScreenServices> KLCallScreenLinks::services() {
    // An expired pointer counts the same as none given. The lock also gives the caller a share, so
    // the services survive the call made on them.
    if (auto services = given().lock()) {
        return services;
    }
    // One instance serves all callers, since the class has no state of its own.
    static const auto none = std::make_shared<KLCallScreenServices>();
    return none;
}
