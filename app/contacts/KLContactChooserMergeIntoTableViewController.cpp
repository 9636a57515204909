#include "app/contacts/KLContactChooserMergeIntoTableViewController.h"

#include <algorithm>

#include "app/contacts/KLContactMergeViewController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/contacts/KLLocalization.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/Bundle.h"
#include "platform/ui/NavigationController.h"

KLContactChooserMergeIntoTableViewController::KLContactChooserMergeIntoTableViewController() =
    default;

void KLContactChooserMergeIntoTableViewController::loadView() {
    KLContactChooserTableViewController::loadView();
    setTitle(KLLocalizedFormat("Merge %@ With\u2026",
                               currentContact_ ? currentContact_->displayName() : std::string()));
}

void KLContactChooserMergeIntoTableViewController::setupBarButtonItems() {
    navigationItem().setLeftBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                            [this](ui::BarButtonItem&) { cancelButtonPressed(); }));
    // The back button of the pushed merge screen.
    navigationItem().setBackBarButtonItem(std::make_shared<ui::BarButtonItem>(
        os::localized("Cancel"), ui::BarButtonItemStyle::Plain, nullptr));
}

void KLContactChooserMergeIntoTableViewController::cancelButtonPressed() {
    KLContactsNavigationController::sharedController()
        ->hideMergeIntoNavigationControllerWithMergedContact(currentContact_);
}

void KLContactChooserMergeIntoTableViewController::updateTableViewForSearchString() {
    KLContactChooserTableViewController::updateTableViewForSearchString();
    auto master = currentContact_ ? currentContact_->identity() : nullptr;
    auto& sections = mutableFilteredContactIdentities();
    const auto isSource = [&](const std::shared_ptr<KLIdentity>& identity) {
        return master && identity && identity->isEqual(*master);
    };
    if (!searchText().empty()) {
        for (auto& section : sections) {
            auto& ids = section.identities;
            ids.erase(std::remove_if(ids.begin(), ids.end(), isSource), ids.end());
        }
        indexPathOfCurrentContact_ = ui::IndexPath(-1, -1);
    } else {
        for (size_t s = 0; s < sections.size(); ++s) {
            auto& ids = sections[s].identities;
            const auto it = std::find_if(ids.begin(), ids.end(), isSource);
            if (it == ids.end()) {
                continue;
            }
            const int row = static_cast<int>(it - ids.begin());
            ids.erase(it);
            const int section = static_cast<int>(s);
            if (row > 0) {
                indexPathOfCurrentContact_ = ui::IndexPath(section, row - 1);
            } else if (section == 0) {
                indexPathOfCurrentContact_ = ui::IndexPath(0, 0);
            } else {
                const int last = static_cast<int>(sections[s - 1].identities.size()) - 1;
                indexPathOfCurrentContact_ = ui::IndexPath(section - 1, last);
            }
            break;
        }
    }
    auto table = tableView();
    if (!table) {
        return;
    }
    table->reloadData();
    const auto& ip = indexPathOfCurrentContact_;
    if (ip && ip->row() >= 0 && ip->section() >= 0 && !(ip->section() == 0 && ip->row() == 0) &&
        ip->section() < table->numberOfSections() &&
        ip->row() < table->numberOfRowsInSection(ip->section())) {
        table->scrollToRowAtIndexPath(*ip, ui::TableViewScrollPosition::Top, false);
    }
}

void KLContactChooserMergeIntoTableViewController::tableViewDidSelectRowAtIndexPath(
    ui::TableView&, const ui::IndexPath& ip) {
    const auto& sections = mutableFilteredContactIdentities();
    if (ip.section() < 0 || static_cast<size_t>(ip.section()) >= sections.size()) {
        return;
    }
    const auto& ids = sections[static_cast<size_t>(ip.section())].identities;
    if (ip.row() < 0 || static_cast<size_t>(ip.row()) >= ids.size()) {
        return;
    }
    auto controller = KLContactController::sharedController();
    auto picked = controller->contactWithIdentity(ids[static_cast<size_t>(ip.row())]);
    if (!picked || !picked->identity()) {
        return;
    }
    auto merge = std::make_shared<KLContactMergeViewController>();
    merge->setCurrentContact(controller->coalescedContactWithIdentity(picked->identity()));
    merge->setOtherContact(currentContact_);
    if (auto* nav = navigationController()) {
        nav->pushViewController(merge, true);
    }
}
