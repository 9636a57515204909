#pragma once
// The editor of a contact's first and last name: two fields (Return moves
// from the first to the last, and saves from the last) and a Save button.
// Saving writes the names with the contact's title, company, labels and
// identities unchanged and the display name made from them, takes the
// contact again from the store, posts KLContactDidChangeNotification and
// goes back; without a contact it only goes back. Main thread.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class KLContact;

class KLEditIdentityContactViewController : public ui::ViewController,
                                            public ui::TableViewDataSource,
                                            public ui::TableViewDelegate,
                                            public ui::TextFieldDelegate {
  public:
    KLEditIdentityContactViewController();
    ~KLEditIdentityContactViewController() override;

    const std::shared_ptr<KLContact>& currentContact() const { return currentContact_; }
    void setCurrentContact(std::shared_ptr<KLContact> contact) {
        currentContact_ = std::move(contact);
    }
    const std::shared_ptr<ui::TextField>& firstNameTextField() const { return firstName_; }
    const std::shared_ptr<ui::TextField>& lastNameTextField() const { return lastName_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }

    // The Save button's action.
    void saveContactIdentity();

    void loadView() override;
    void viewDidAppear(bool animated) override;

    int numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 1; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    bool textFieldShouldReturn(ui::TextField& field) override;

  private:
    std::shared_ptr<ui::TextField> makeField(const std::string& placeholder);

    std::shared_ptr<KLContact> currentContact_;
    std::shared_ptr<ui::TextField> firstName_;
    std::shared_ptr<ui::TextField> lastName_;
    std::shared_ptr<ui::TableView> tableView_;
};
