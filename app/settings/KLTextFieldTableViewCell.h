#pragma once
// A form row holding a text field (x 20, y 10, 280 x 25) in the label font
// and the detail colour, with a bold label (100 x 25) as the field's left
// view, always shown; without selection highlight. Main thread.

#include <memory>

#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"

class KLTextFieldTableViewCell : public ui::TableViewCell {
  public:
    explicit KLTextFieldTableViewCell(const std::string& reuseIdentifier);
    ui::TextField& textField() { return *textField_; }
    ui::Label& label() { return *label_; }

  private:
    std::shared_ptr<ui::TextField> textField_;
    std::shared_ptr<ui::Label> label_;
};
