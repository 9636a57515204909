#pragma once
// The first screen of the merge flow, titled "Merge <name> With…": the
// contact chooser without the source contact (the contact the user merges
// from), neither in the full list nor in the search results. The full list
// opens scrolled so that the row above where the source contact stood is
// at the top. Picking a contact pushes the merge screen for it; Cancel
// leaves the flow with nothing merged. Main thread.

#include <memory>
#include <optional>

#include "app/contacts/KLContactChooserTableViewController.h"

class KLContact;

class KLContactChooserMergeIntoTableViewController : public KLContactChooserTableViewController {
  public:
    KLContactChooserMergeIntoTableViewController();

    const std::shared_ptr<KLContact>& currentContact() const { return currentContact_; }
    void setCurrentContact(std::shared_ptr<KLContact> contact) {
        currentContact_ = std::move(contact);
    }
    // Where the list scrolls; a negative row for nowhere.
    const std::optional<ui::IndexPath>& indexPathOfCurrentContact() const {
        return indexPathOfCurrentContact_;
    }

    void cancelButtonPressed();

    void loadView() override;
    void setupBarButtonItems() override;
    void updateTableViewForSearchString() override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

  private:
    std::shared_ptr<KLContact> currentContact_;
    std::optional<ui::IndexPath> indexPathOfCurrentContact_;
};
