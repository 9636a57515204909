/*
 * Links a cell's text field to the cell's own delegate and places the field inside the cell.
 * AddNewTableViewCell is the field's delegate: it puts the start of editing to the cell's
 * delegate, gives up first responder on Return, and reports the end with the cell itself, so the
 * listener can read editableText() from it. CancellableTextField is independent of the cells and
 * leaves its button's action to its owner.
 */
#include "app/calls/EditableTableViewCell.h"

#include "platform/gfx/Font.h"
#include "platform/ui/Button.h"

namespace {

constexpr double kFieldLeft = 8;
constexpr double kFieldTop = 12;
constexpr double kFieldHeight = 30;

}  // namespace

EditableTableViewCell::EditableTableViewCell(const ui::Rect& frame, std::string reuseIdentifier)
    : ui::TableViewCell(frame, std::move(reuseIdentifier)) {}

AddNewTableViewCell::AddNewTableViewCell(const ui::Rect& frame, std::string reuseIdentifier)
    : EditableTableViewCell(frame, std::move(reuseIdentifier)),
      textField_(std::make_shared<ui::TextField>()) {
    textField_->setFont(gfx::Font::boldSystemFontOfSize(16));
    textField_->setClearsOnBeginEditing(true);
    textField_->setReturnKeyType(ui::ReturnKeyType::Done);
    textField_->setDelegate(this);
    contentView().addSubview(textField_);
}

void AddNewTableViewCell::layoutSubviews() {
    EditableTableViewCell::layoutSubviews();
    const ui::Rect bounds = contentView().bounds();
    // The side margin is taken off twice, once for each edge: bounds 320 wide at x 0 give a field
    // from 8 to 312, 304 wide.
    textField_->setFrame(ui::Rect(bounds.x() + kFieldLeft, bounds.y() + kFieldTop,
                                  bounds.width() - 2 * kFieldLeft, kFieldHeight));
}

bool AddNewTableViewCell::textFieldShouldBeginEditing(ui::TextField&) {
    return delegate() == nullptr || delegate()->cellShouldBeginEditing(*this);
}

bool AddNewTableViewCell::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void AddNewTableViewCell::textFieldDidEndEditing(ui::TextField&) {
    if (delegate() != nullptr) {
        delegate()->cellDidEndEditing(*this);
    }
}

CancellableTextField::CancellableTextField(const ui::Rect& frame)
    : ui::TextField(frame), cancelButton_(ui::Button::buttonWithType(ui::ButtonType::RoundedRect)) {
    cancelButton_->setTitle("Cancel", ui::ControlStateNormal);
    setRightView(cancelButton_);
    setRightViewMode(ui::TextFieldViewMode::WhileEditing);
}

ui::Rect CancellableTextField::rightViewRectForBounds(const ui::Rect& bounds) const {
    // For bounds 300 wide at x 0 the button starts at 200 and is 100 wide.
    return ui::Rect(bounds.x() + 2 * bounds.width() / 3, bounds.y(), bounds.width() / 3,
                    bounds.height());
}
