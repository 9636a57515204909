/*
 * Runs a one-field form from its settings to the answer given to the delegate. The initial value,
 * placeholder and keyboard choice are read when loadView creates the field, so later changes to
 * them do not reach it. From then on a text change leads to validateButtons, which switches Save,
 * while the bar buttons lead to performSave and performCancel.
 */
#include "app/contacts/KLStringFormViewController.h"

#include "app/contacts/KLStringFormBackgroundView.h"
#include "app/contacts/KLViewFrames.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Screen.h"

KLStringFormViewController::KLStringFormViewController(const std::string& title,
                                                       KLStringFormViewControllerDelegate* delegate)
    : delegate_(delegate) {
    setTitle(title);
    // Created here and not in loadView, so validateButtons can use the button without a null
    // check. The handlers hold a bare this, so the form has to be alive when a button is pressed.
    saveButton_ = std::make_shared<ui::BarButtonItem>(
        ui::BarButtonSystemItem::Save, [this](ui::BarButtonItem&) { performSave(); });
    navigationItem().setRightBarButtonItem(saveButton_);
    navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
        os::localized("Cancel"), ui::BarButtonItemStyle::Bordered,
        [this](ui::BarButtonItem&) { performCancel(); }));
}

KLStringFormViewController::~KLStringFormViewController() = default;

void KLStringFormViewController::loadView() {
    auto background =
        std::make_shared<KLStringFormBackgroundView>(ui::Screen::mainScreen().applicationFrame());
    background->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                    ui::ViewAutoresizingFlexibleHeight);
    // The background draws its container from its bounds, so it must be drawn again when its size
    // changes; otherwise the old picture would be stretched.
    background->setContentMode(ui::ContentMode::Redraw);
    // If the view is loaded a second time the field is kept, so the text typed so far survives and
    // the initial value does not overwrite it.
    if (!textField_) {
        const ui::Rect f = background->frame();
        textField_ =
            std::make_shared<ui::TextField>(ui::Rect(f.origin.x + 19, 64, f.size.width - 38, 44));
        textField_->setFont(ui::Font::systemFontOfSize(16));
        textField_->setTextColor(ui::Color::colorWithRed(0.2, 0.31, 0.52));
        textField_->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
        textField_->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Center);
        if (!initialValue_.empty()) {
            textField_->setText(initialValue_);
        }
        if (!placeholder_.empty()) {
            textField_->setPlaceholder(placeholder_);
        }
        if (phoneNumber_) {
            textField_->setKeyboardType(ui::KeyboardType::PhonePad);
            textField_->setAutocorrectionType(ui::TextAutocorrectionType::No);
        }
    }
    background->addSubview(textField_);
    // From here on the background sets the field's frame at each layout, in place of the one given
    // above, which does not allow for landscape.
    background->setTextField(textField_);
    background->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    setView(background);
    // Listens to this form's field alone, so typing in another field does not touch the Save
    // button.
    textChange_ = os::NotificationCenter::defaultCenter().addObserver(
        ui::TextFieldTextDidChangeNotification, textField_.get(),
        [this](const os::Notification&) { validateButtons(); });
    // Nothing has been typed yet, so Save is set once by hand: off for an empty field, on when
    // there is an initial value.
    validateButtons();
}

void KLStringFormViewController::validateButtons() {
    // When empty values are allowed the button's state is not touched at all. Spaces count as
    // text, since the field is tested for length and not for content.
    if (!allowsEmptyValue_ && textField_) {
        saveButton_->setEnabled(!textField_->text().empty());
    }
}

void KLStringFormViewController::performSave() {
    if (delegate_) {
        // Before the view is loaded there is no field, and the delegate gets an empty string. The
        // Save button's state is not checked here, so a direct call can pass an empty value even
        // when those are not allowed.
        delegate_->stringFormSaveValue(*this, textField_ ? textField_->text() : std::string());
    }
}

void KLStringFormViewController::performCancel() {
    if (delegate_) {
        delegate_->stringFormCancelWithAnimation(*this, true);
    }
}

void KLStringFormViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (textField_) {
        textField_->becomeFirstResponder();
    }
}

void KLStringFormViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (textField_) {
        textField_->resignFirstResponder();
    }
}

bool KLStringFormViewController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation o) const {
    return KLApplicationAdditions::shouldAutorotateToInterfaceOrientation(o);
}
