#pragma once
// LKSelectOneViewController: the chooser of a single-choice form control:
// a plain table of the control's items; choosing a row hands its index to
// the control (selectItem), marks the rich-text view for redisplay and goes
// back one page on the view's page stack. A back button ("Back") goes back
// without a choice.
//
// Threads: main thread. Ownership: the page stack keeps the screen; the
// screen keeps the control, not the view.

#include <memory>
#include <string>
#include <vector>

#include "loomkit/TessaformAppDelegate.h"
#include "platform/ui/TableViewController.h"

class LKRichTextView;
class LKRTVSelectItem;
class LKRTVSelectOneDrawable;

class LKSelectOneViewController : public ui::TableViewController, public TessaformController {
  public:
    LKSelectOneViewController(std::shared_ptr<LKRTVSelectOneDrawable> target,
                              std::vector<std::shared_ptr<LKRTVSelectItem>> items,
                              const std::string& name, LKRichTextView* view);

    const std::shared_ptr<LKRTVSelectOneDrawable>& target() const { return target_; }
    const std::vector<std::shared_ptr<LKRTVSelectItem>>& items() const { return items_; }
    LKRichTextView* richTextView() const;
    bool isTransient() const override { return true; }

    void viewDidLoad() override;
    int numberOfSectionsInTableView(ui::TableView& tableView) override { return 1; }
    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& indexPath) override;

    // Chooses the item at `index`, then goes back.
    void setValueAndReturn(size_t index);
    void goBack();

  private:
    std::shared_ptr<LKRTVSelectOneDrawable> target_;
    std::vector<std::shared_ptr<LKRTVSelectItem>> items_;
    std::weak_ptr<ui::View> richTextView_;
};
