/*
 * Sets up the surroundings of the contact screens and writes down what they ask for as short
 * strings that a test can compare whole. One backend object serves both the chat controller and
 * the messenger connector, so a test sets the connection and reads the requests in one place. The
 * helpers store contacts and buddies through the real controllers, so SetUp has to run first, and
 * TearDown takes the shared objects down again so that the next test starts with new ones.
 */
#include "tests/app/contacts/ContactsFixture.h"

#include "app/contacts/KLContactsNavigationController.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/controllers/KLGroupSmartZMsgr.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "platform/ui/Application.h"

namespace contactstest {

gfx::ImagePtr FakeServices::displayImageForIdentity(const std::shared_ptr<KLIdentity>& identity) {
    // Noted before the lookup, so a request for an identity without an image is recorded as well.
    // If an ID is listed twice, the first entry wins.
    imageRequests.push_back(identity->rawID());
    for (const auto& [id, image] : images) {
        if (id == identity->rawID()) {
            return image;
        }
    }
    return nullptr;
}

bool FakeServices::performCapability(const std::string& capability,
                                     const std::shared_ptr<KLIdentity>& identity) {
    // Capability and raw ID are joined by a space, as in "kKLCapabilitySendInstantMessage ann",
    // and the call reports success.
    performed.push_back(capability + " " + identity->rawID());
    return true;
}

std::unique_ptr<KLSwipeMenu> FakeServices::makeSwipeMenu() {
    return offersSwipeMenus ? std::make_unique<FakeSwipeMenu>() : nullptr;
}

std::shared_ptr<ui::ViewController> FakeServices::newMessageScreen(
    KLAddChatViewControllerDelegate& delegate) {
    pickerDelegate = &delegate;
    auto picker = std::make_shared<ui::ViewController>();
    picker->setTitle("New Message");
    return picker;
}

std::shared_ptr<KLIdentityTelephone> phone(const char* number, const char* label) {
    auto identity = KLIdentityTelephone::identityWithIdentifier(number);
    identity->setLabel(label);
    return identity;
}

void Backend::removeBuddy(const std::shared_ptr<KLIdentity>& buddy,
                          const std::optional<std::string>& group) {
    // A "*" stands for a removal that names no group.
    requests.push_back("remove " + buddy->rawID() + " " + group.value_or("*"));
}

void Backend::setContactInfo(const os::Dictionary& info,
                             const std::shared_ptr<KLIdentity>& identity) {
    std::string line = "info " + identity->rawID();
    for (const auto& [key, value] : info) {
        line += " " + key + "=" + value.toString();
    }
    requests.push_back(line);
}

void Backend::addBuddy(const std::shared_ptr<KLIdentity>& buddy, const std::shared_ptr<KLIdentity>&,
                       const std::string& group, const std::string&,
                       const std::optional<os::Dictionary>& contactInfo) {
    requests.push_back("add " + buddy->rawID() + " " + group);
    // Overwritten by each call, so adding a buddy without contact info also clears what an earlier
    // one left here.
    addedInfo = contactInfo;
}

void ContactsFixture::SetUp() {
    // The base comes first here and last in TearDown, so its store is there for as long as the
    // objects built on it.
    ControllersFixture::SetUp();
    host = std::make_unique<ui::OffscreenHost>(1);
    services = std::make_shared<FakeServices>();
    KLContactsScreenLinks::setServices(services);
    backend = std::make_shared<Backend>();
    KLChatController::sharedController()->setBackend(backend);
    KLConnectorIMZelvo::setBackend(backend);
}

void ContactsFixture::TearDown() {
    // The windows go first and the queue is run once more while the host, the services and the
    // chat controller still exist, so work left over from a closing screen finds them. The shared
    // controllers are disposed after that, and the backend and services are unset near the end.
    windows.clear();
    KLContactsNavigationController::dispose();
    pump();
    host.reset();
    KLChatController::dispose();
    KLConnectorSMS::dispose();
    KLConnectorIMZelvo::dispose();
    KLConnectorIMZelvo::setBackend({});
    KLAppPreferences::dispose();
    KLContactsScreenLinks::setServices({});
    ControllersFixture::TearDown();
}

std::shared_ptr<ui::Window> ContactsFixture::showController(
    std::shared_ptr<ui::ViewController> root) {
    auto w = std::make_shared<ui::Window>();
    w->setRootViewController(std::move(root));
    w->makeKeyAndVisible();
    // Held here so that the window lives until TearDown even if the test drops the returned
    // pointer.
    windows.push_back(w);
    host->update();
    return w;
}

std::shared_ptr<KLContact> ContactsFixture::addPerson(const char* first, const char* last,
                                                      const KLIdentitySet& identities) {
    // Either name may be null: "Ann" and "Lee" give "Ann Lee", a missing first name gives "Lee"
    // without a leading space, and two nulls give an empty name.
    std::string display = first ? first : "";
    if (last) {
        display += display.empty() ? last : std::string(" ") + last;
    }
    // The first identity in the set's own order becomes the master, which need not be the one the
    // caller wrote first. The set must not be empty.
    const auto master = *identities.begin();
    return controller()->addContactWithIdentity(
        master, storetest::information(display.c_str(), first, last, identities));
}

std::shared_ptr<KLIdentityIM> ContactsFixture::buddy(const std::string& id, int32_t availability,
                                                     const std::string& group,
                                                     const std::string& first) {
    // The setters used below are called on the concrete list class, so the shared messenger group
    // has to be of that class.
    auto list =
        std::dynamic_pointer_cast<KLGroupSmartZMsgr>(KLGroupController::zelvoMessengerGroup());
    auto identity = KLIdentityZIM::identityWithIdentifier(id);
    identity->setFirstName(first);
    list->setAvailability(availability, nullptr, identity);
    list->setMessengerGroupNames(std::optional(std::vector<std::string>{group}), identity);
    // Stored now, as the list's writer would a moment later.
    list->_writePass();
    return identity;
}

}  // namespace contactstest
