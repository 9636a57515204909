/*
 * Hosts the thumbnail row in a table cell and refits it to the content view whenever the cell is
 * resized or laid out.
 */
#include "app/settings/KLMyDisplayImageSelectionCell.h"

KLMyDisplayImageSelectionCell::KLMyDisplayImageSelectionCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier),
      selectionView_(std::make_shared<KLMyDisplayImageSelectionView>(ui::Rect(0, 0, 300, 96))) {
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    contentView().addSubview(selectionView_);
}

void KLMyDisplayImageSelectionCell::setFrame(const ui::Rect& frame) {
    ui::TableViewCell::setFrame(frame);
    selectionView_->setFrame(contentView().bounds());
}

void KLMyDisplayImageSelectionCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    selectionView_->setFrame(contentView().bounds());
}
