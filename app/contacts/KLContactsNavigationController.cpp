/*
 * Runs the contacts tab's screen stack and lends one details screen at a time to the merge flow.
 * The shared instance is built on first request and held in a function-local static until dispose.
 * Starting a merge stores the details screen that asked, and ending it takes that screen back out,
 * so the two calls work as a pair.
 */
#include "app/contacts/KLContactsNavigationController.h"

#include "app/contacts/KLContactChooserMergeIntoTableViewController.h"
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
    // After dispose the slot is empty again, so the next call builds a new controller with a new
    // list.
    if (!shared()) {
        shared() = std::make_shared<KLContactsNavigationController>(
            std::make_shared<KLContactsTableViewController>());
    }
    return shared();
}

void KLContactsNavigationController::dispose() {
    // Drops just this reference; the controller lives on while others hold it.
    shared().reset();
}

KLContactsNavigationController::KLContactsNavigationController(
    std::shared_ptr<KLContactsTableViewController> root)
    : KLContactsNavigationController(std::shared_ptr<ui::ViewController>(root)) {
    // The delegated constructor got a copy of the pointer, so it can be moved from here.
    contactsTableViewController_ = std::move(root);
}

KLContactsNavigationController::KLContactsNavigationController(
    std::shared_ptr<ui::ViewController> root)
    : KLNavigationController(std::move(root)) {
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

void KLContactsNavigationController::showMergeIntoNavigationControllerForContact(
    const std::shared_ptr<KLContact>& contact,
    const std::shared_ptr<KLContactDetailsViewController>& details) {
    if (!details) {
        return;
    }
    // Kept so that the end of the flow finds its screen; a second start replaces it.
    contactDetailsViewController_ = details;
    auto chooser = std::make_shared<KLContactChooserMergeIntoTableViewController>();
    chooser->setCurrentContact(contact);
    // Over the screen that asked, wherever it is shown.
    details->presentModalViewController(std::make_shared<KLNavigationController>(chooser), true);
}

void KLContactsNavigationController::hideMergeIntoNavigationControllerWithMergedContact(
    const std::shared_ptr<KLContact>& contact) {
    // The member is emptied before the calls below, so a repeated call finds nothing and returns,
    // while the local keeps the screen alive through its own dismissal.
    auto details = std::move(contactDetailsViewController_);
    contactDetailsViewController_.reset();
    if (!details) {
        return;
    }
    // Set before the dismissal, so the screen already has its contact when it is uncovered.
    details->setCurrentContact(contact);
    details->dismissModalViewControllerAnimated(true);
}
