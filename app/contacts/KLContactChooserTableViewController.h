#pragma once
// The base of the screens that let the user pick one contact of the
// address book: a search field above an alphabetical list of all contacts
// with a section index ("A" to "Z" and "#"), narrowed to the contacts
// whose display, first or last name begins with the typed text (at most
// 100). What a picked row does and which bar buttons there are belong to
// the screens built on it. While the search field is edited the list is
// shortened by the keyboard's height (half a second after editing begins)
// so that its last rows stay above the keyboard. The list is worked out
// again each time the chooser appears and after each change of the text.
// Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/controllers/KLGroup.h"
#include "loomkit/LKSemiTransparentSearchField.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLContactChooserTableViewController : public ui::ViewController,
                                            public ui::TableViewDataSource,
                                            public ui::TableViewDelegate,
                                            public ui::TextFieldDelegate {
  public:
    static constexpr size_t kSearchLimit = 100;
    static constexpr double kSearchFieldHeight = 43;
    // The pause between the start of editing and the shortening of the list.
    static constexpr double kReduceDelaySeconds = 0.5;

    KLContactChooserTableViewController();
    ~KLContactChooserTableViewController() override;

    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<LKSemiTransparentSearchField>& searchField() const {
        return searchField_;
    }
    const std::vector<KLGroup::Section>& filteredContactIdentities() const { return filtered_; }
    double keyboardHeight() const { return keyboardHeight_; }

    // Empty here; the screens built on it put their buttons in.
    virtual void setupBarButtonItems() {}
    // Works the list out again from the search text and reloads it.
    virtual void updateTableViewForSearchString();
    // Shortens the list by the keyboard's height.
    void reduceTableHeight();

    // The section an index title leads to.
    int sectionForSectionIndexTitle(const std::string& title) const;
    static const std::vector<std::string>& indexTitles();

    // ---- view controller ----
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // ---- table ----
    int numberOfSectionsInTableView(ui::TableView& tableView) override;
    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    std::vector<std::string> sectionIndexTitlesForTableView(ui::TableView& tableView) override;
    int tableViewSectionForSectionIndexTitle(ui::TableView& tableView, const std::string& title,
                                             int index) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {}

    // ---- search field ----
    void textFieldDidBeginEditing(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;

  protected:
    // For the screens built on it: the sections to show.
    std::vector<KLGroup::Section>& mutableFilteredContactIdentities() { return filtered_; }
    // The lower-case search text.
    std::string searchText() const;

  private:
    const KLGroup::Section* sectionAt(int section) const;

    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<LKSemiTransparentSearchField> searchField_;
    std::vector<KLGroup::Section> filtered_;
    // The search text of the rows shown; other rows start from the top.
    std::string shownSearchText_;
    double keyboardHeight_ = 0;
    os::ObserverToken textChange_;
    os::ObserverToken keyboard_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
