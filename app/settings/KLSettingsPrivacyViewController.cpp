/*
 * Builds a one-row grouped table whose switch controls the filter for messages from non-contacts.
 * The stored preference is the single source of truth: the switch is set from it whenever the cell
 * is built, and a change by the user is written to it and then passed on to the messenger backend.
 * The explanation under the row is the table's footer view.
 */
#include "app/settings/KLSettingsPrivacyViewController.h"

#include "app/settings/KLSwitchTableViewCell.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Label.h"

KLSettingsPrivacyViewController::KLSettingsPrivacyViewController()
    : ui::TableViewController(ui::TableViewStyle::Grouped) {
    setTitle(os::localized("Privacy"));
}

void KLSettingsPrivacyViewController::loadView() {
    ui::TableViewController::loadView();
    tableView().setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    auto footer = std::make_shared<ui::Label>(ui::Rect(0, 0, 260, 64));
    footer->setFont(ui::Font::boldSystemFontOfSize(13));
    // The localized sentence may wrap to three lines within the 260 by 64 label.
    footer->setNumberOfLines(3);
    footer->setTextColor(UIColorKLAdditions::darkBlueInfoTextColor());
    footer->setTextAlignment(ui::TextAlignment::Center);
    footer->setBackgroundColor(ui::Color::clearColor());
    footer->setText(
        os::localized("Ignore incoming messages from anyone who is not in my Messenger List."));
    tableView().setTableFooterView(footer);
}

std::string KLSettingsPrivacyViewController::tableViewTitleForHeaderInSection(ui::TableView&, int) {
    return os::localized("Ignore List");
}

std::shared_ptr<ui::TableViewCell> KLSettingsPrivacyViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath&) {
    auto cell = std::dynamic_pointer_cast<KLSwitchTableViewCell>(
        table.dequeueReusableCellWithIdentifier("SwitchCell"));
    // The cast gives null both when the queue has no cell and when the cell is of another type;
    // either way a new one is made. The target is added only here, since adding it on each reuse
    // would run the handler several times for one change.
    if (!cell) {
        cell = std::make_shared<KLSwitchTableViewCell>("SwitchCell");
        cell->switchControl().addTarget(
            this,
            [](ui::Control& sender, const ui::Event*) {
                // The store comes first because the backend call below is given no value of its
                // own. The cast holds because this handler is attached only to the cell's switch.
                KLAppPreferences::sharedPreferences()->setFilterNonBuddyIMs(
                    static_cast<ui::Switch&>(sender).isOn());
                KLBackendIMZelvo::sharedBackend()->updateFilterNonBuddyIMsPreference();
            },
            ui::ControlEventValueChanged);
    }
    cell->textLabel().setText(os::localized("Ignore Non-Contacts"));
    cell->switchControl().setTag(0);
    cell->switchControl().setOn(KLAppPreferences::sharedPreferences()->filterNonBuddyIMs());
    return cell;
}
