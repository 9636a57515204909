/*
 * Shows the choices of a select field as a plain one-section table and hands the tapped row to the
 * field's drawable. A tap and the back button both end in goBack, which asks the rich text view to
 * redraw and its app delegate to pop the page. The view is held weakly, so it has to be looked up
 * for each use and may be gone.
 */
#include "loomkit/LKSelectOneViewController.h"

#include "loomkit/LKBackButton.h"
#include "loomkit/LKRTVSelectOneDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "platform/os/Bundle.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

LKSelectOneViewController::LKSelectOneViewController(
    std::shared_ptr<LKRTVSelectOneDrawable> target,
    std::vector<std::shared_ptr<LKRTVSelectItem>> items, const std::string& name,
    LKRichTextView* view)
    : ui::TableViewController(ui::TableViewStyle::Plain),
      target_(std::move(target)),
      items_(std::move(items)),
      richTextView_(view ? view->weak_from_this() : std::weak_ptr<ui::View>()) {
    setTitle(name);
}

LKRichTextView* LKSelectOneViewController::richTextView() const {
    // The cast is valid because the constructor stores nothing but an LKRichTextView here. The
    // result owns nothing, so use it at once and do not keep it.
    return static_cast<LKRichTextView*>(richTextView_.lock().get());
}

void LKSelectOneViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    navigationItem().setLeftBarButtonItem(
        LKBackButton::barItemWithTitle(os::localized("Back"), [this] { goBack(); }));
}

int LKSelectOneViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    return section == 0 ? static_cast<int>(items_.size()) : 0;
}

std::shared_ptr<ui::TableViewCell> LKSelectOneViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& tableView, const ui::IndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier("SelectOne");
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "SelectOne");
    }
    const auto row = static_cast<size_t>(indexPath.row());
    // Cells are reused, so the text is set even for a row past the end; otherwise an old name
    // would remain.
    cell->textLabel().setText(row < items_.size() ? items_[row]->name() : std::string());
    return cell;
}

void LKSelectOneViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                                                 const ui::IndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    setValueAndReturn(static_cast<size_t>(indexPath.row()));
}

// The choice must reach the drawable before goBack, which requests the redraw.
void LKSelectOneViewController::setValueAndReturn(size_t index) {
    if (target_) {
        target_->selectItem(index);
    }
    goBack();
}

// Once the view is gone this does nothing, not even pop the page, since the app delegate is
// reached through the view.
void LKSelectOneViewController::goBack() {
    LKRichTextView* view = richTextView();
    if (!view) {
        return;
    }
    view->setNeedsDisplay();
    if (view->appDelegate()) {
        view->appDelegate()->popPage();
    }
}
