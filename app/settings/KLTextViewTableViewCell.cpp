#include "app/settings/KLTextViewTableViewCell.h"

#include "app/shell/UIColor+KLAdditions.h"

KLTextViewTableViewCell::KLTextViewTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier),
      textView_(std::make_shared<ui::TextView>(ui::Rect(12, 6, 296, 90))) {
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    textView_->setFont(ui::Font::systemFontOfSize(ui::Font::labelFontSize()));
    textView_->setTextColor(UIColorKLAdditions::appleDetailTextColor());
    addSubview(textView_);
}
