#pragma once
// The contacts sort-order picker ("Sort Order"): "First, Last" or "Last,
// First", stored at once in the preferences and announced with
// KLContactsSortOrderChangedNotification. Main thread.

#include <cstdint>

#include "platform/ui/TableViewController.h"

class KLNameOrderingTableViewController : public ui::TableViewController {
  public:
    // Mode 0: the contacts sort order.
    explicit KLNameOrderingTableViewController(int64_t mode = 0);
    int64_t mode() const { return mode_; }

    void loadView() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 2; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

  private:
    int64_t mode_;
};
