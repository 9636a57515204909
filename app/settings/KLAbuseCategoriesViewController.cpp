#include "app/settings/KLAbuseCategoriesViewController.h"

#include "app/settings/KLReportAbuseViewController.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/NotificationCenter.h"

namespace {
constexpr const char* kCellIdentifier = "KLAbuseCategoriesViewController";
}  // namespace

KLAbuseCategoriesViewController::KLAbuseCategoriesViewController(int64_t category)
    : ui::TableViewController(ui::TableViewStyle::Grouped), category_(category) {
    setTitle(os::localized("Type of Abuse"));
}

void KLAbuseCategoriesViewController::loadView() {
    ui::TableViewController::loadView();
    tableView().setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
}

int KLAbuseCategoriesViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(KLReportAbuseViewController::kAbuseCategoryCount);
}

void KLAbuseCategoriesViewController::configure(ui::TableViewCell& cell, int row) const {
    const bool chosen = row == category_;
    cell.textLabel().setTextColor(chosen ? UIColorKLAdditions::appleDetailTextColor()
                                         : ui::Color::blackColor());
    cell.setAccessoryType(chosen ? ui::TableViewCellAccessoryType::Checkmark
                                 : ui::TableViewCellAccessoryType::None);
}

std::shared_ptr<ui::TableViewCell> KLAbuseCategoriesViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) {
        cell =
            std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kCellIdentifier);
    }
    if (auto info = KLReportAbuseViewController::infoForAbuseCategory(ip.row())) {
        cell->textLabel().setText(info->localizedDescription);
    }
    configure(*cell, ip.row());
    return cell;
}

void KLAbuseCategoriesViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                       const ui::IndexPath& ip) {
    if (ip.row() != category_) {
        const int old = static_cast<int>(category_);
        category_ = ip.row();
        if (auto* previous = table.cellForRowAtIndexPath(ui::IndexPath(0, old))) {
            configure(*previous, old);
        }
        if (auto* cell = table.cellForRowAtIndexPath(ip)) {
            configure(*cell, ip.row());
        }
        os::NotificationCenter::defaultCenter().post(kAbuseCategoryChangedNotification,
                                                     os::unowned(this));
    }
    table.deselectRowAtIndexPath(ip, true);
}
