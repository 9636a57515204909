#pragma once
// The alert that shows an error with its ways out: one button per recovery
// option of the error, in order (one "Continue" button when it has none),
// the last being the cancel button, so that a button's index is its
// option's. The alert is its own delegate: the cancel button does
// nothing, any other runs the recovery attempter with the error and the
// button's index. Errors of the media kit's domain get the media kit's
// attempter. The program's log gets the error's code and the buttons
// offered for each alert made. Main thread only.
//
//   KLErrorAlertView::alertForError(error)->show();

#include <memory>

#include "platform/os/Error.h"
#include "platform/ui/AlertView.h"

class KLErrorRecoveryAttempter;

class KLErrorAlertView : public ui::AlertView, public ui::AlertViewDelegate {
  public:
    // The alert for `error`, titled with its description, its recovery
    // suggestion (else its failure reason) as the message. It keeps itself
    // alive while it is shown.
    static std::shared_ptr<KLErrorAlertView> alertForError(const os::Error& error);

    KLErrorAlertView(const os::Error& error, std::vector<std::string> buttons);
    ~KLErrorAlertView() override;

    const os::Error& error() const { return error_; }
    void setError(os::Error error) { error_ = std::move(error); }
    // Not owned: the attempter outlives the alert.
    KLErrorRecoveryAttempter* recoveryAttempter() const { return recoveryAttempter_; }
    void setRecoveryAttempter(KLErrorRecoveryAttempter* attempter) {
        recoveryAttempter_ = attempter;
    }

    // ui::AlertViewDelegate
    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) override;
    void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int index) override;

  private:
    os::Error error_;
    KLErrorRecoveryAttempter* recoveryAttempter_ = nullptr;
    std::shared_ptr<KLErrorAlertView> keptWhileShown_;
};
