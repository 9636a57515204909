#include "app/contacts/KLContactsNavigationController.h"

#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactsTableViewController.h"
#include "platform/os/Bundle.h"
#include "platform/ui/TabBarController.h"

namespace {

std::shared_ptr<KLContactsNavigationController>& shared() {
    static std::shared_ptr<KLContactsNavigationController> instance;
    return instance;
}

}  // namespace

std::shared_ptr<KLContactsNavigationController> KLContactsNavigationController::sharedController() {
    if (!shared()) {
        shared() = std::make_shared<KLContactsNavigationController>(
            std::make_shared<KLContactsTableViewController>());
    }
    return shared();
}

void KLContactsNavigationController::dispose() {
    shared().reset();
}

KLContactsNavigationController::KLContactsNavigationController(
    std::shared_ptr<KLContactsTableViewController> root)
    : KLNavigationController(root), contactsTableViewController_(std::move(root)) {
    setTitle(os::localized("Contacts"));
    tabBarItem().setImage(ui::Image::imageNamed("contact-default.png"));
}

void KLContactsNavigationController::viewWillAppear(bool animated) {
    if (auto* tabs = tabBarController(); tabs && tabs->selectedIndex() != 0) {
        popToRootViewControllerAnimated(animated);
    }
    KLNavigationController::viewWillAppear(animated);
}

void KLContactsNavigationController::showDetailsForContact(
    const std::shared_ptr<KLContact>& contact, bool animated) {
    detailsViewController_ = std::make_shared<KLContactDetailsViewController>();
    detailsViewController_->setMode(KLContactDetailsViewController::kModeDisplay);
    detailsViewController_->setCurrentContact(contact);
    pushViewController(detailsViewController_, animated);
}
