#pragma once
// The contacts tab's navigation controller: the contacts list at its root,
// titled "Contacts" with the tab image "contact-default.png"; it pushes a
// contact's details on request and goes back to the list whenever the tab
// comes on screen while another tab is selected. It also runs the merge
// flow for a details screen: the chooser of the contact to merge with,
// presented modally over that screen in a navigation controller of its own;
// the flow ends by giving the details screen the contact it shows from
// then on (the merged contact, or its own again when cancelled) and
// dismissing the flow. Main thread.

#include <memory>

#include "app/contacts/KLNavigationController.h"

class KLContact;
class KLContactDetailsViewController;
class KLContactsTableViewController;

class KLContactsNavigationController : public KLNavigationController {
  public:
    // Made with its list on first use; dispose() lets it go.
    static std::shared_ptr<KLContactsNavigationController> sharedController();
    static void dispose();

    explicit KLContactsNavigationController(std::shared_ptr<KLContactsTableViewController> root);

    const std::shared_ptr<KLContactsTableViewController>& contactsTableViewController() const {
        return contactsTableViewController_;
    }
    // The details screen pushed last by showDetailsForContact.
    const std::shared_ptr<KLContactDetailsViewController>& detailsViewController() const {
        return detailsViewController_;
    }

    void showDetailsForContact(const std::shared_ptr<KLContact>& contact, bool animated);

    // The details screen that started the merge flow, while it runs.
    const std::shared_ptr<KLContactDetailsViewController>& contactDetailsViewController() const {
        return contactDetailsViewController_;
    }
    void showMergeIntoNavigationControllerForContact(
        const std::shared_ptr<KLContact>& contact,
        const std::shared_ptr<KLContactDetailsViewController>& details);
    void hideMergeIntoNavigationControllerWithMergedContact(
        const std::shared_ptr<KLContact>& contact);

    void viewWillAppear(bool animated) override;

  protected:
    // A navigation controller of this kind over another root (the add-contact flow).
    explicit KLContactsNavigationController(std::shared_ptr<ui::ViewController> root);

    std::shared_ptr<KLContactDetailsViewController> contactDetailsViewController_;

  private:
    std::shared_ptr<KLContactsTableViewController> contactsTableViewController_;
    std::shared_ptr<KLContactDetailsViewController> detailsViewController_;
};
