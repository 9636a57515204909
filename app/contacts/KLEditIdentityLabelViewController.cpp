/*
 * Shows the labels as a checked list and holds the choice for the editor that pushed it. A tap
 * changes selectedRow_ at once, which moves the check, but currentLabel_ only after the delay,
 * just before the pop. The editor reads currentLabel() when it reappears, so leaving without a tap
 * hands back the label it passed in.
 */
#include "app/contacts/KLEditIdentityLabelViewController.h"

#include <chrono>

#include "app/contacts/KLFormViews.h"
#include "app/contacts/KLViewFrames.h"
#include "platform/os/Bundle.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/NavigationController.h"

namespace {

const char* const kReuseIdentifier = "AddEditValueCell";

}  // namespace

KLEditIdentityLabelViewController::KLEditIdentityLabelViewController(
    std::vector<std::string> labels, std::string currentLabel, int selectedRow)
    : labels_(std::move(labels)),
      currentLabel_(std::move(currentLabel)),
      selectedRow_(selectedRow) {
    setTitle(os::localized("Label"));
}

KLEditIdentityLabelViewController::~KLEditIdentityLabelViewController() {
    KLFormViews::detach(tableView_.get());
}

void KLEditIdentityLabelViewController::loadView() {
    auto root = KLFormViews::rootView(KLTabBarViewFrame());
    tableView_ = KLFormViews::groupedTable(root->bounds(), this);
    root->addSubview(tableView_);
    setView(root);
}

std::shared_ptr<ui::TableViewCell>
KLEditIdentityLabelViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                  const ui::IndexPath& ip) {
    auto cell = table.dequeueReusableCellWithIdentifier(kReuseIdentifier);
    if (!cell) {
        cell =
            std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kReuseIdentifier);
    }
    const auto row = static_cast<size_t>(ip.row());
    cell->textLabel().setText(row < labels_.size() ? labels_[row] : std::string());
    // A selectedRow_ of -1, passed when the current label is not among those offered, matches no
    // row and leaves the list without a check.
    cell->setAccessoryType(ip.row() == selectedRow_ ? ui::TableViewCellAccessoryType::Checkmark
                                                    : ui::TableViewCellAccessoryType::None);
    return cell;
}

void KLEditIdentityLabelViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                         const ui::IndexPath& ip) {
    const auto row = static_cast<size_t>(ip.row());
    // The cast turns a negative row into a very large number, so this one test covers both ends.
    if (row >= labels_.size()) {
        return;
    }
    selectedRow_ = ip.row();
    table.reloadData();
    // The delayed block holds a plain this pointer. alive_ dies with the controller, so a failed
    // lock tells the block that the picker is gone.
    std::weak_ptr<bool> alive = alive_;
    os::RunLoop::main().performAfter(
        std::chrono::milliseconds(static_cast<int>(kPopDelaySeconds * 1000)), [this, alive, row] {
            if (!alive.lock()) {
                return;
            }
            // Must come before the pop, because the editor takes the label in its viewWillAppear.
            currentLabel_ = labels_[row];
            if (auto* nav = navigationController()) {
                nav->popViewControllerAnimated(true);
            }
        });
}
