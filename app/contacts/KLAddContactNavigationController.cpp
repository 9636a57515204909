/*
 * Hands a details screen the contact it is to edit, either one newly added through the shared
 * contact controller or one passed in.
 */
#include "app/contacts/KLAddContactNavigationController.h"

#include "app/contacts/KLContactDetailsViewController.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/controllers/KLContactController.h"

KLAddContactNavigationController::KLAddContactNavigationController(
    std::shared_ptr<KLContactDetailsViewController> root)
    : KLContactsNavigationController(std::shared_ptr<ui::ViewController>(root)) {
    contactDetailsViewController_ = root;
    auto master = std::make_shared<KLIdentityContact>();
    // The contact is added even when root is null; only handing it over is skipped. The key's
    // presence marks the placeholder, as its value is null.
    auto contact = KLContactController::sharedController()->addContactWithIdentity(
        master, os::Dictionary{{kKLContactInfoDummyPlaceholder, os::Value()}});
    if (root) {
        root->setPlaceholderContact(contact);
        root->setCurrentContact(contact);
    }
}

KLAddContactNavigationController::KLAddContactNavigationController(
    std::shared_ptr<KLContactDetailsViewController> root,
    const std::shared_ptr<KLContact>& newContact)
    : KLContactsNavigationController(std::shared_ptr<ui::ViewController>(root)) {
    contactDetailsViewController_ = root;
    if (root) {
        // No placeholder is set here, so the screen can tell this contact from a newly stored one.
        root->setCurrentContact(newContact);
    }
}
