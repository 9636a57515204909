#include "app/contacts/KLAddNewIdentityTableViewCell.h"

#include "app/contacts/KLFavoritableTableViewCell.h"

KLAddNewIdentityTableViewCell::KLAddNewIdentityTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier) {
    textLabel().setTextColor(ui::Color::lightGrayColor());
    setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
}

void KLAddNewIdentityTableViewCell::touchesEnded(const ui::TouchSet& touches,
                                                 const ui::Event& event) {
    KLFavoritableTableViewCell::reportTap(*this);
    ui::TableViewCell::touchesEnded(touches, event);
}
