/*
 * Shows the merge screen's conflicts as a grouped table and writes taps back to it. The table
 * callbacks read keys, contacts and preferences through merge_ and cache nothing, so a reload is
 * enough to show a change. Section numbers become conflict keys in keyOfSection and row numbers
 * become contacts in contactOfRow, for drawing and for taps alike.
 */
#include "app/contacts/KLContactMergeConflictViewController.h"

#include <algorithm>
#include <chrono>

#include "app/contacts/KLContactMergeViewController.h"
#include "app/contacts/KLFormViews.h"
#include "app/model/KLContact.h"
#include "platform/os/Bundle.h"
#include "platform/os/RunLoop.h"

namespace {

// Returns an unlocalized text for os::localized. Any key but the first two counts as the company,
// which holds while checkForConflicts yields just its three keys; a new conflict key needs its own
// branch here.
const char* titleForKey(const std::string& key) {
    if (key == kKLContactInfoDisplayName) {
        return "Name";
    }
    if (key == kKLContactInfoTitle) {
        return "Title";
    }
    return "Company";
}

}  // namespace

KLContactMergeConflictViewController::KLContactMergeConflictViewController(
    KLContactMergeViewController* merge)
    : merge_(merge) {}

// The table was created with this object and is shared through tableView(), so it can outlive the
// screen and has to be detached first.
KLContactMergeConflictViewController::~KLContactMergeConflictViewController() {
    KLFormViews::detach(tableView_.get());
}

void KLContactMergeConflictViewController::loadView() {
    auto root = KLFormViews::rootView(KLContactMergeViewController::subScreenFrame());
    ui::Rect frame = root->bounds();
    tableView_ = KLFormViews::groupedTable(frame, this);
    tableView_->setBackgroundColor(ui::Color::clearColor());
    root->addSubview(tableView_);
    setView(root);
}

void KLContactMergeConflictViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Called for its side effect: it loads the view if needed, so that tableView_ is set for the
    // reload.
    view();
    tableView_->reloadData();
}

// Null for a section without a key, which includes section 0 when there are no conflicts. The
// pointer goes into the merge screen's vector, so don't hold it across checkForConflicts, which
// clears that vector.
const std::string* KLContactMergeConflictViewController::keyOfSection(int section) const {
    const auto& keys = merge_->conflictKeys();
    return section >= 0 && static_cast<size_t>(section) < keys.size()
               ? &keys[static_cast<size_t>(section)]
               : nullptr;
}

std::shared_ptr<KLContact> KLContactMergeConflictViewController::contactOfRow(int row) const {
    return row == 0 ? merge_->currentContact() : merge_->otherContact();
}

int KLContactMergeConflictViewController::numberOfSectionsInTableView(ui::TableView&) {
    return std::max(1, static_cast<int>(merge_->conflictKeys().size()));
}

int KLContactMergeConflictViewController::tableViewNumberOfRowsInSection(ui::TableView&,
                                                                         int section) {
    return keyOfSection(section) ? 2 : 0;
}

std::string KLContactMergeConflictViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                   int section) {
    const auto* key = keyOfSection(section);
    return key ? os::localized(titleForKey(*key)) : std::string();
}

std::shared_ptr<ui::TableViewCell>
KLContactMergeConflictViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                     const ui::IndexPath& ip) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "");
    const auto* key = keyOfSection(ip.section());
    auto contact = contactOfRow(ip.row());
    if (!key || !contact) {
        return cell;
    }
    cell->textLabel().setText(KLContactMergeViewController::valueForKey(*contact, *key));
    const auto& preferred = merge_->preferredContactForConflicts();
    const auto it = preferred.find(*key);
    const bool checked = it != preferred.end() && it->second && it->second->isEqual(*contact);
    cell->setAccessoryType(checked ? ui::TableViewCellAccessoryType::Checkmark
                                   : ui::TableViewCellAccessoryType::None);
    return cell;
}

void KLContactMergeConflictViewController::tableViewDidSelectRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    const auto* key = keyOfSection(ip.section());
    if (!key || ip.row() < 0 || ip.row() > 1) {
        return;
    }
    // The preference is stored before the reload because the cells compare against it to place the
    // checkmark.
    merge_->setPreferredContact(*key, contactOfRow(ip.row()));
    table.reloadData();
    // alive_ has no other owner, so the weak pointer expires with this object. The delayed block
    // holds a raw this and must test it before touching tableView_.
    std::weak_ptr<bool> alive = alive_;
    os::RunLoop::main().performAfter(
        std::chrono::milliseconds(static_cast<int>(kDeselectDelaySeconds * 1000)), [this, alive] {
            if (alive.lock() && tableView_) {
                // Asks for the selection when the delay ends, not for the row tapped, so a later
                // tap's row may be the one deselected.
                if (auto selected = tableView_->indexPathForSelectedRow()) {
                    tableView_->deselectRowAtIndexPath(*selected, true);
                }
            }
        });
}
