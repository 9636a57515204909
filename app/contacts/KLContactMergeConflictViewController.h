#pragma once
// The conflicts of a merge: one section per conflict key ("Name", "Title",
// "Company") with the chosen contact's value in row 0 and the source
// contact's in row 1, the preferred one checked. A tap prefers that row's
// contact for the key (the check moves) and the selection goes 0.3 s
// later. Without conflicts: one untitled empty section. The state is the
// merge screen's, which owns this sub-screen. Main thread.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLContact;
class KLContactMergeViewController;

class KLContactMergeConflictViewController : public ui::ViewController,
                                             public ui::TableViewDataSource,
                                             public ui::TableViewDelegate {
  public:
    static constexpr double kDeselectDelaySeconds = 0.3;

    // `merge` owns this screen and outlives it.
    explicit KLContactMergeConflictViewController(KLContactMergeViewController* merge);
    ~KLContactMergeConflictViewController() override;

    KLContactMergeViewController* mergeViewController() const { return merge_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    int numberOfSectionsInTableView(ui::TableView& tableView) override;
    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

  private:
    const std::string* keyOfSection(int section) const;
    std::shared_ptr<KLContact> contactOfRow(int row) const;

    KLContactMergeViewController* merge_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
