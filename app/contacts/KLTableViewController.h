#pragma once
// A plain base of the screens that show one table: the table fills the
// application frame with the style given at creation, this controller is
// its delegate and data source, the selection is cleared (animated) when
// the screen appears and the scroll indicators flash once it has. A screen
// built on it gives the rows (by default there are none). Main thread.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLTableViewController : public ui::ViewController,
                              public ui::TableViewDataSource,
                              public ui::TableViewDelegate {
  public:
    explicit KLTableViewController(ui::TableViewStyle style = ui::TableViewStyle::Plain);

    ui::TableViewStyle tableViewStyle() const { return style_; }
    void setTableViewStyle(ui::TableViewStyle style) { style_ = style; }
    // Null until the view is loaded.
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void setEditing(bool editing, bool animated) override;

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 0; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView&, const ui::IndexPath&) override {
        return nullptr;
    }

  private:
    ui::TableViewStyle style_;
    std::shared_ptr<ui::TableView> tableView_;
};
