#pragma once
// A form row holding a text view (x 12, y 6, 296 x 90) in the label font
// and the detail colour, without selection highlight. Main thread.

#include <memory>

#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextView.h"

class KLTextViewTableViewCell : public ui::TableViewCell {
  public:
    explicit KLTextViewTableViewCell(const std::string& reuseIdentifier);
    ui::TextView& textView() { return *textView_; }

  private:
    std::shared_ptr<ui::TextView> textView_;
};
