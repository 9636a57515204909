#pragma once
// A small form that asks for one line of text in a settings-style rounded
// box, with Cancel (left) and Save (right) in the navigation bar; the
// contact details and conversation screens ask for a text-message number
// with it. It tells its delegate and never dismisses itself.
//
// Save is enabled exactly while the field holds text, unless empty values
// are allowed. The field takes the keyboard once the form has appeared and
// gives it up when the form is about to go. Main thread.

#include <memory>
#include <string>

#include "platform/os/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class KLStringFormViewController;

class KLStringFormViewControllerDelegate {
  public:
    virtual ~KLStringFormViewControllerDelegate() = default;
    virtual void stringFormSaveValue(KLStringFormViewController& form,
                                     const std::string& value) = 0;
    virtual void stringFormCancelWithAnimation(KLStringFormViewController& form, bool animated) = 0;
};

class KLStringFormViewController : public ui::ViewController {
  public:
    // initWithTitle:delegate: (the delegate is not owned).
    KLStringFormViewController(const std::string& title,
                               KLStringFormViewControllerDelegate* delegate);
    ~KLStringFormViewController() override;

    // Null until the view is loaded.
    const std::shared_ptr<ui::TextField>& textField() const { return textField_; }
    // Set before the view loads.
    const std::string& initialValue() const { return initialValue_; }
    void setInitialValue(std::string value) { initialValue_ = std::move(value); }
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
    // The phone keypad, without correction.
    bool phoneNumber() const { return phoneNumber_; }
    void setPhoneNumber(bool on) { phoneNumber_ = on; }
    bool allowsEmptyValue() const { return allowsEmptyValue_; }
    void setAllowsEmptyValue(bool on) { allowsEmptyValue_ = on; }
    KLStringFormViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(KLStringFormViewControllerDelegate* delegate) { delegate_ = delegate; }

    const std::shared_ptr<ui::BarButtonItem>& saveButton() const { return saveButton_; }

    void performSave();
    void performCancel();
    void validateButtons();

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;

  private:
    KLStringFormViewControllerDelegate* delegate_;
    std::shared_ptr<ui::TextField> textField_;
    std::shared_ptr<ui::BarButtonItem> saveButton_;
    std::string initialValue_;
    std::string placeholder_;
    bool phoneNumber_ = false;
    bool allowsEmptyValue_ = false;
    os::ObserverToken textChange_;
};
