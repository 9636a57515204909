/*
 * Shows two rows whose row number doubles as the stored sort value, 0 for "First, Last" and 1 for
 * "Last, First". The screen keeps no copy of the choice. Building a cell reads it from the
 * preferences, and a tap writes it there and reloads the table.
 */
#include "app/settings/KLNameOrderingTableViewController.h"

#include "app/contacts/KLContactsScreenLinks.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/NotificationCenter.h"

KLNameOrderingTableViewController::KLNameOrderingTableViewController(int64_t mode)
    : ui::TableViewController(ui::TableViewStyle::Grouped), mode_(mode) {
    setTitle(os::localized("Sort Order"));
}

void KLNameOrderingTableViewController::loadView() {
    ui::TableViewController::loadView();
    tableView().setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
}

std::shared_ptr<ui::TableViewCell>
KLNameOrderingTableViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                  const ui::IndexPath& ip) {
    const bool second = ip.row() == 1;
    const char* identifier = second ? "LastFirst" : "FirstLast";
    auto cell = table.dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
    }
    cell->textLabel().setText(os::localized(second ? "Last, First" : "First, Last"));
    // The accessory and the colour are set in both cases, because a reused cell may still carry
    // the mark of the earlier choice.
    const bool chosen = ip.row() == KLAppPreferences::sharedPreferences()->contactsSortOrdering();
    cell->setAccessoryType(chosen ? ui::TableViewCellAccessoryType::Checkmark
                                  : ui::TableViewCellAccessoryType::None);
    cell->textLabel().setTextColor(chosen ? UIColorKLAdditions::appleDetailTextColor()
                                          : ui::Color::blackColor());
    return cell;
}

void KLNameOrderingTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                         const ui::IndexPath& ip) {
    KLAppPreferences::sharedPreferences()->setContactsSortOrdering(ip.row() == 1 ? 1 : 0);
    // Posted after the write, so an observer that reads the preference gets the new order. The
    // reload then rebuilds both rows, which takes the check mark off the old one.
    os::NotificationCenter::defaultCenter().post(KLContactsSortOrderChangedNotification);
    table.reloadData();
    table.deselectRowAtIndexPath(ip, true);
}
