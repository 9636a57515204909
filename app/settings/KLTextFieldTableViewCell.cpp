#include "app/settings/KLTextFieldTableViewCell.h"

#include "app/shell/UIColor+KLAdditions.h"

KLTextFieldTableViewCell::KLTextFieldTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier),
      textField_(std::make_shared<ui::TextField>(ui::Rect(20, 10, 280, 25))),
      label_(std::make_shared<ui::Label>(ui::Rect(0, 0, 100, 25))) {
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    const double size = ui::Font::labelFontSize();
    textField_->setFont(ui::Font::systemFontOfSize(size));
    textField_->setTextColor(UIColorKLAdditions::appleDetailTextColor());
    textField_->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Center);
    label_->setFont(ui::Font::boldSystemFontOfSize(size));
    textField_->setLeftView(label_);
    textField_->setLeftViewMode(ui::TextFieldViewMode::Always);
    addSubview(textField_);
}
