#pragma once
// The table row that holds the display-image thumbnails: a selection view
// stretched over the content view, over the row's background picture,
// without selection highlight. Main thread.

#include <memory>

#include "app/settings/KLMyDisplayImageSelectionView.h"
#include "platform/ui/TableViewCell.h"

class KLMyDisplayImageSelectionCell : public ui::TableViewCell {
  public:
    explicit KLMyDisplayImageSelectionCell(const std::string& reuseIdentifier);
    KLMyDisplayImageSelectionView& selectionView() { return *selectionView_; }
    void setFrame(const ui::Rect& frame) override;
    void layoutSubviews() override;

  private:
    std::shared_ptr<KLMyDisplayImageSelectionView> selectionView_;
};
