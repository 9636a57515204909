#pragma once
// Table cells whose text the user edits in place.
//
// EditableTableViewCell is the base: a delegate (not owned) that is asked
// before editing begins (editing is allowed when there is no delegate) and
// told when it has ended, and the text being edited (none in the base).
// AddNewTableViewCell holds a text field in a bold system font of 16 that
// clears itself when editing begins, has the return key "Done" and ends
// editing with it. CancellableTextField is a text field with a rounded
// "Cancel" button as its right view, shown while editing. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"

namespace ui {
class Button;
}

class EditableTableViewCell;

class EditableTableViewCellDelegate {
  public:
    virtual ~EditableTableViewCellDelegate() = default;
    virtual void cellDidEndEditing(EditableTableViewCell& cell) {}
    virtual bool cellShouldBeginEditing(EditableTableViewCell& cell) { return true; }
};

class EditableTableViewCell : public ui::TableViewCell {
  public:
    EditableTableViewCell(const ui::Rect& frame, std::string reuseIdentifier);

    EditableTableViewCellDelegate* delegate() const { return delegate_; }
    void setDelegate(EditableTableViewCellDelegate* delegate) { delegate_ = delegate; }
    virtual std::string editableText() const { return ""; }
    virtual void setEditableText(const std::string&) {}

  private:
    EditableTableViewCellDelegate* delegate_ = nullptr;
};

class AddNewTableViewCell : public EditableTableViewCell, public ui::TextFieldDelegate {
  public:
    AddNewTableViewCell(const ui::Rect& frame, std::string reuseIdentifier);

    ui::TextField& textField() { return *textField_; }
    std::string editableText() const override { return textField_->text(); }
    void setEditableText(const std::string& text) override { textField_->setText(text); }

    void layoutSubviews() override;

    // ui::TextFieldDelegate
    bool textFieldShouldBeginEditing(ui::TextField& field) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;

  private:
    std::shared_ptr<ui::TextField> textField_;
};

class CancellableTextField : public ui::TextField {
  public:
    explicit CancellableTextField(const ui::Rect& frame = ui::Rect());

    ui::Button& cancelButton() { return *cancelButton_; }
    // The right third of the field, its full height.
    ui::Rect rightViewRectForBounds(const ui::Rect& bounds) const override;

  private:
    std::shared_ptr<ui::Button> cancelButton_;
};
