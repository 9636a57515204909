#include "app/contacts/KLAlertTableViewCell.h"

KLAlertTableViewCell::KLAlertTableViewCell(const ui::Rect& frame,
                                           const std::string& reuseIdentifier)
    : ui::TableViewCell(frame, reuseIdentifier) {
    const ui::Rect badge(262, 12, 22, 22);
    auto background = ui::Image::imageNamed("itemcount_background.png");
    itemCountBackground_ =
        std::make_shared<ui::ImageView>(background ? background->stretchableImage(10, 0) : nullptr);
    itemCountBackground_->setFrame(badge);
    itemCountLabel_ = std::make_shared<ui::Label>(badge);
    itemCountLabel_->setTextAlignment(ui::TextAlignment::Center);
    itemCountLabel_->setFont(ui::Font::boldSystemFontOfSize(12));
    itemCountLabel_->setTextColor(ui::Color::whiteColor());
    itemCountLabel_->setBackgroundColor(ui::Color::clearColor());
    contentView().addSubview(itemCountBackground_);
    contentView().addSubview(itemCountLabel_);
    setItemCount(0);
}

void KLAlertTableViewCell::setItemCount(int64_t count) {
    itemCount_ = count;
    itemCountBackground_->setHidden(count == 0);
    itemCountLabel_->setHidden(count == 0);
    itemCountLabel_->setText(count == 0 ? std::string() : std::to_string(count));
}
