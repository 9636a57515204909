#pragma once
// A row with a count badge at the right ("itemcount_background.png" with
// the count in white bold 12 points); a count of 0 hides the badge. Main
// thread.

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

class KLAlertTableViewCell : public ui::TableViewCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLAlertTableViewCell";

    explicit KLAlertTableViewCell(const ui::Rect& frame = ui::Rect(),
                                  const std::string& reuseIdentifier = kReuseIdentifier);

    int64_t itemCount() const { return itemCount_; }
    void setItemCount(int64_t count);
    ui::Label& itemCountLabel() { return *itemCountLabel_; }
    ui::ImageView& itemCountBackgroundImageView() { return *itemCountBackground_; }

  private:
    int64_t itemCount_ = 0;
    std::shared_ptr<ui::Label> itemCountLabel_;
    std::shared_ptr<ui::ImageView> itemCountBackground_;
};
