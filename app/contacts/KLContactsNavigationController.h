#pragma once
// The contacts tab's navigation controller: the contacts list at its root,
// titled "Contacts" with the tab image "contact-default.png"; it pushes a
// contact's details on request and goes back to the list whenever the tab
// comes on screen while another tab is selected. Main thread.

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

    void viewWillAppear(bool animated) override;

  private:
    std::shared_ptr<KLContactsTableViewController> contactsTableViewController_;
    std::shared_ptr<KLContactDetailsViewController> detailsViewController_;
};
